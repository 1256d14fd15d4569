// Dunmere under input and conditions a friendly client never produces: writes larger than one
// file-layer call, numbers at the edges of their types, and the like.
#include <gtest/gtest.h>

#include <functional>
#include <string>


#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DunmereProcess.h"
#include "core/TRUtils.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

std::string timestampAt(int hour, int minute, int second, int milli) {
    char text[64];
    std::snprintf(text, sizeof text, "2024-05-01T%02d:%02d:%02d.%03dZ", hour, minute, second, milli);
    return text;
}

httplib::Result postFocus(RestClient& rest, const std::string& timestamp, const std::string& title) {
    return rest.post("/events/applicationDidGetFocus",
                     envelope("applicationDidGetFocus", focusPayload(timestamp, "Editor", "/usr/bin/editor", title),
                              timestamp, "Editor")
                         .dump());
}

// Transactions of well over 128 KiB reach the database: one huge title, a busy day's aggregates
// rebuilt after late events, and the billing that freezes that day.
TEST(ServerLargeWriteTest, BigTitlesBusyDaysAndTheirBillingAreStored) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());

    auto huge = postFocus(rest, timestampAt(0, 0, 0, 0), std::string(1'000'000, 'x'));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 201) << huge->body;
    EXPECT_EQ(server.query("SELECT max(length(title)) FROM events"), "1000000");

    // 5,000 distinct windows, two seconds apart, from 01:00 on.
    constexpr int kWindows = 5000;
    for (int i = 0; i < kWindows; ++i) {
        const int seconds = 3600 + 2 * i;
        auto result = postFocus(rest, timestampAt(seconds / 3600, seconds / 60 % 60, seconds % 60, 0),
                                "Window " + std::to_string(i) + " of a busy day");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201) << "window " << i << ": " << result->body;
    }
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200) << report->body;

    // Late events for the same day, between windows already stored.
    for (int i = 0; i < 50; ++i) {
        const int seconds = 3600 + 2 * i * 50 + 1;
        auto result = postFocus(rest, timestampAt(seconds / 3600, seconds / 60 % 60, seconds % 60, 500),
                                "Late window " + std::to_string(i));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 201) << "late window " << i << ": " << result->body;
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM events"),
              std::to_string(1 + kWindows + 50));

    report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200) << report->body;
    auto billed = rest.post("/api/billed", R"({"from":"2024-05-01","to":"2024-05-01"})");
    ASSERT_TRUE(billed);
    EXPECT_EQ(billed->status, 201) << billed->body;
    EXPECT_EQ(server.standardError().find("disk is full"), std::string::npos) << server.standardError();
}

// Every number that comes in is checked against its range before it is used: none of these may
// store anything or change the hand entry already there.
TEST(ServerNumbersTest, NumbersOutsideTheirRangesAreRefusedAndChangeNothing) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    const long long day = 1714521600000; // 2024-05-01T00:00:00Z
    auto first = rest.post("/api/edits", json{{"start", day + 3'600'000}, {"end", day + 7'200'000},
                                              {"project", "Kept"}}.dump());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;

    const std::string minimum = "-9223372036854775808", maximum = "9223372036854775807";
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"edit from the smallest number", "POST", "/api/edits",
         R"({"start":)" + minimum + R"(,"end":)" + std::to_string(day + 5'400'000) + R"(,"project":"X"})"},
        {"edit up to the largest number", "POST", "/api/edits",
         R"({"start":)" + std::to_string(day) + R"(,"end":)" + maximum + R"(,"project":"X"})"},
        {"edit beyond the signed range", "POST", "/api/edits",
         R"({"start":)" + std::to_string(day) + R"(,"end":18446744073709551615,"project":"X"})"},
        {"edit before 1970", "POST", "/api/edits", R"({"start":-3600000,"end":0,"project":"X"})"},
        {"edit with a fraction", "POST", "/api/edits",
         R"({"start":)" + std::to_string(day) + R"(.5,"end":)" + std::to_string(day + 60'000) +
             R"(,"project":"X"})"},
        {"edit ending before it starts", "POST", "/api/edits",
         R"({"start":)" + std::to_string(day + 60'000) + R"(,"end":)" + std::to_string(day) +
             R"(,"project":"X"})"},
        {"away answer from the smallest number", "POST", "/api/away",
         R"({"start":)" + minimum + R"(,"end":)" + std::to_string(day) + R"(,"project":null})"},
        {"observation at the largest number", "POST", "/api/observations",
         R"({"text":"note","timestamp":)" + maximum + "}"},
        {"rule moved beyond the signed range", "PUT", "/api/rules/1", R"({"position":18446744073709551615})"},
        {"activity of a project id beyond the signed range", "POST", "/mirror/RMActivities",
         R"({"activity":"a","start_date":"2024-05-01T10:00:00.000Z","end_date":"null","id":"",)"
         R"("project":18446744073709551615})"},
        {"day view from the smallest number", "GET", "/api/day?from=" + minimum + "&to=" + std::to_string(day), ""},
        {"day view ending before it starts", "GET",
         "/api/day?from=" + std::to_string(day) + "&to=" + std::to_string(day - 1), ""},
        {"billing of centuries", "POST", "/api/billed", R"({"from":"2024-05-01","to":"7614-05-01"})"},
        {"search for bytes that are no UTF-8", "GET", "/api/search?q=no%EBtes&from=2024-05-01&to=2024-05-01", ""},
        {"timesheet at an endless rate", "GET",
         "/api/timesheet?from=2024-05-01&to=2024-05-01&rates=%7B%22Kept%22%3A1e308%7D", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Result result = std::string(c.method) == "GET"   ? rest.get(c.path)
                                 : std::string(c.method) == "PUT" ? rest.put(c.path, c.body)
                                                                  : rest.post(c.path, c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << result->body;
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM manual_entries"), "1");
    EXPECT_EQ(server.query("SELECT count(*) FROM away_answers"), "0");
    EXPECT_EQ(server.query("SELECT count(*) FROM observations"), "0");
    EXPECT_EQ(server.query("SELECT count(*) FROM activities"), "0");
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(json::parse(report->body)["projects"].dump(), R"([["Kept",3600000]])");
}

// Rules whose patterns would backtrack for ever answer at once; constructs that need backtracking
// are refused by name, and a stored rule that uses one is reported and claims nothing.
TEST(ServerRuleTest, PatternsRunInLinearTimeAndUnusableOnesAreReported) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    ASSERT_EQ(postFocus(rest, timestampAt(9, 0, 0, 0), "Quarterly planning notes for the product team (draft)")->status,
              201);
    ASSERT_EQ(postFocus(rest, timestampAt(9, 30, 0, 0), std::string(2000, 'a'))->status, 201);
    for (const char* pattern : {R"(^(\w+\s?)+$)", "(a+)+$"}) {
        auto added = rest.post("/api/rules", json{{"project", "Spin"},
                                                  {"conditions", {{{"field", "title"}, {"match", "regex"},
                                                                   {"value", pattern}}}}}
                                                 .dump());
        ASSERT_TRUE(added);
        EXPECT_EQ(added->status, 201) << added->body;
    }
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200) << report->body;

    auto refused = rest.post("/api/rules", json{{"project", "Ahead"},
                                                {"conditions", {{{"field", "title"}, {"match", "regex"},
                                                                 {"value", "notes(?= for)"}}}}}
                                               .dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("(?="), std::string::npos) << refused->body;

    // A rule stored before patterns were checked this way.
    server.execute(R"(INSERT INTO rules(position, body, created_ms) VALUES(9, '{"project":"Old","conditions":)"
                   R"([{"field":"title","match":"regex","value":"(\\w)\\1","not":false}]}', 0))",
                   {});
    auto list = rest.get("/api/rules");
    ASSERT_TRUE(list);
    const json rules = json::parse(list->body);
    ASSERT_EQ(rules.size(), 3u) << list->body;
    EXPECT_EQ(rules[2]["project"], "Old");
    EXPECT_NE(rules[2].value("error", "").find("\\1"), std::string::npos) << list->body;
    report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200) << report->body;
    EXPECT_EQ(report->body.find("\"Old\""), std::string::npos) << report->body;
    EXPECT_NE(server.standardError().find("is not used"), std::string::npos) << server.standardError();
}

httplib::Result postFocusWithScreenshot(RestClient& rest, const std::string& timestamp, const std::string& jpeg) {
    json payload = focusPayload(timestamp, "Editor", "/usr/bin/editor", "With a picture");
    payload["screenshot"] = {{"pixelDataBase64Encoded", tr::TRUtils::base64Encode(jpeg)}};
    return rest.post("/events/applicationDidGetFocus",
                     envelope("applicationDidGetFocus", payload, timestamp, "Editor").dump());
}

// A screenshot is served only for an event that has one, and only to pages of the same origin.
TEST(ServerScreenshotTest, OnlyRealScreenshotsAreServedAndOnlyToTheSameOrigin) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    ASSERT_EQ(postFocusWithScreenshot(rest, timestampAt(9, 0, 0, 0), "\xff\xd8jpeg bytes")->status, 201);
    ASSERT_EQ(postFocusWithScreenshot(rest, timestampAt(9, 1, 0, 0), "")->status, 201);
    ASSERT_EQ(postFocus(rest, timestampAt(9, 2, 0, 0), "No picture")->status, 201);
    const std::string withPicture = server.query("SELECT min(id) FROM events");

    auto served = rest.get("/api/screenshots/" + withPicture);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "\xff\xd8jpeg bytes");
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(served->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");

    const long long first = std::stoll(withPicture);
    for (const std::string& id : {std::to_string(first + 1), std::to_string(first + 2), std::string("4711"),
                                  std::string("99999999999999999999"), std::string("x")}) {
        SCOPED_TRACE(id);
        auto missing = rest.get("/api/screenshots/" + id);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->status, 404);
        EXPECT_NE(missing->get_header_value("Content-Type"), "image/jpeg");
    }
}

// With the data on a full disk, writes answer 503 (the client keeps its events and resends), the
// log says so once, and reads go on.
TEST(ServerFullDiskTest, WritesAnswer503AndTheLogSaysSoOnce) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small file system of its own needs root (CI runs the tests as root)";
    }
    if (storeUnderTest() == TestStore::Postgres) {
        GTEST_SKIP() << "PostgreSQL keeps its records on the disk of its own server";
    }
    TempDir dataHome;
    // The server runs in a mount namespace of its own with a 2 MiB file system as its data home.
    DunmereProcess server({.dataHome = dataHome.path(),
                           .launcher = {"unshare", "-m", "--", "sh", "-c",
                                        "mount -t tmpfs -o size=2m tmpfs \"$0\" && exec \"$@\"",
                                        dataHome.path().string(), "env"}});
    RestClient rest(server.port());
    int full = 0;
    for (int i = 0; i < 60 && full < 5; ++i) {
        auto result = postFocus(rest, timestampAt(10, i / 60, i % 60, 0), std::string(100'000, 'a' + i % 26));
        ASSERT_TRUE(result);
        if (result->status == 503) {
            ++full;
            EXPECT_NE(result->body.find("full"), std::string::npos) << result->body;
        } else {
            EXPECT_EQ(result->status, 201) << result->body;
        }
    }
    EXPECT_EQ(full, 5) << "2 MiB should fill up within 60 events of 100 kB";
    auto read = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    const std::string log = server.standardError();
    const auto first = log.find("the disk holding the data is full");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("the disk holding the data is full", first + 1), std::string::npos) << log;
}

// The client's polls of the project list, the activities and the running activity cost a 304 while
// nothing changed, and a full answer after any change of projects or activities.
TEST(ServerUnchangedListTest, PollsAnswer304UntilProjectsOrActivitiesChange) {
    DunmereProcess server;
    RestClient rest(server.port());
    const std::vector<std::string> polls = {
        "/mirror/RMProjects", "/mirror/RMActivities",
        "/mirror/RMActivities?end_date=2100-01-01T00%3A00%3A00.000Z&start_date=0001-01-01T00%3A00%3A00.000Z"};
    auto pollWith = [&](const std::string& path, const std::string& tag) {
        return rest.raw().Get(path, {{"Content-Type", "application/json"}, {"If-None-Match", tag}});
    };
    // Each change below must give every poll a new tag and a full answer.
    const std::vector<std::function<void()>> changes = {
        [&] { ASSERT_EQ(rest.post("/mirror/RMProjects", R"({"name":"P","color":"#000000"})")->status, 201); },
        [&] {
            ASSERT_EQ(rest.post("/mirror/RMActivities", R"({"activity":"a","start_date":"2024-05-01T10:00:00.000Z",)"
                                                         R"("end_date":"null","id":"","project":"1"})")
                          ->status,
                      201);
        },
        [&] { ASSERT_EQ(rest.put("/mirror/RMActivities/1", R"({"end_date":"2024-05-01T11:00:00.000Z"})")->status, 200); },
    };
    std::vector<std::string> tags(polls.size());
    for (std::size_t round = 0; round <= changes.size(); ++round) {
        SCOPED_TRACE(round);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            SCOPED_TRACE(polls[i]);
            auto full = pollWith(polls[i], tags[i].empty() ? "\"none\"" : tags[i]);
            ASSERT_TRUE(full);
            EXPECT_EQ(full->status, 200);
            const std::string tag = full->get_header_value("ETag");
            EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
            EXPECT_NE(tag, tags[i]);
            tags[i] = tag;
            for (const std::string& named : {tag, "\"other\", W/" + tag}) {
                auto same = pollWith(polls[i], named);
                ASSERT_TRUE(same);
                EXPECT_EQ(same->status, 304);
                EXPECT_EQ(same->body, "");
                EXPECT_EQ(same->get_header_value("ETag"), tag);
            }
        }
        if (round < changes.size()) {
            changes[round]();
        }
    }
    // An event is no change of the lists.
    ASSERT_EQ(postFocus(rest, timestampAt(12, 0, 0, 0), "t")->status, 201);
    auto same = pollWith(polls[0], tags[0]);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 304);
}

// --- Connections that are slow, idle or oversized.

int connectTo(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// What arrives on the socket within `limit`, up to the first 512 bytes.
std::string replyWithin(int sock, std::chrono::milliseconds limit) {
    pollfd wanted{sock, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0) {
        return {};
    }
    char buffer[512];
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// An ordinary client's requests, each on a fresh connection as well as on one kept alive, all
// answered; the client waits at most 5 s for each (the slow connections would hold it far longer).
void expectOrdinaryClientServed(int port) {
    httplib::Client kept("127.0.0.1", port);
    kept.set_keep_alive(true);
    kept.set_read_timeout(std::chrono::seconds(5));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto result = kept.Get("/mirror/RMProjects");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
        httplib::Client fresh("127.0.0.1", port);
        fresh.set_read_timeout(std::chrono::seconds(5));
        auto again = fresh.Get("/mirror/RMProjects");
        ASSERT_TRUE(again) << httplib::to_string(again.error());
        EXPECT_EQ(again->status, 200);
    }
}

// 200 connections that send the start of a request and then a byte now and then hold no worker:
// an ordinary client is served meanwhile, and a head that does not complete in time is answered 408.
TEST(ServerConnectionTest, SlowConnectionsHoldNoWorkerAndIncompleteHeadsTimeOut) {
    DunmereProcess server;
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int sock = connectTo(server.port());
        ASSERT_GE(sock, 0);
        const std::string start = "POST /events/userIdleStart HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        ASSERT_EQ(::send(sock, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
        slow.push_back(sock);
    }
    expectOrdinaryClientServed(server.port());
    for (int sock : slow) {
        ::send(sock, "a", 1, MSG_NOSIGNAL);
    }
    expectOrdinaryClientServed(server.port());
    // The time for a head is bounded: the first slow connection is told so and closed.
    EXPECT_TRUE(replyWithin(slow.front(), std::chrono::seconds(60)).starts_with("HTTP/1.1 408 Request Timeout\r\n"));
    for (int sock : slow) {
        ::close(sock);
    }
}

// A body too large to arrive before a worker takes it must keep a least pace: one that trickles in
// is given up (answered and closed) instead of holding its worker for as long as it likes.
TEST(ServerConnectionTest, ALargeBodyThatTricklesIsGivenUp) {
    DunmereProcess server;
    const int sock = connectTo(server.port());
    ASSERT_GE(sock, 0);
    const std::string head = "POST /mirror/RMProjects HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1100000\r\n\r\n{\"name\":\"";
    ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
        pollfd wanted{sock, POLLIN, 0};
        ended = ::poll(&wanted, 1, 500) > 0 || ::send(sock, "a", 1, MSG_NOSIGNAL) <= 0;
    }
    EXPECT_TRUE(ended) << "a body of one byte every half second still held its worker after 90 s";
    expectOrdinaryClientServed(server.port());
    ::close(sock);
}

// A client that waits for "100 Continue" before its body gets it: the body is not awaited first.
TEST(ServerConnectionTest, AClientWaitingToContinueIsToldTo) {
    DunmereProcess server;
    const std::string body = R"({"name":"P","color":"#000000"})";
    const int sock = connectTo(server.port());
    ASSERT_GE(sock, 0);
    const std::string head = "POST /mirror/RMProjects HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    EXPECT_TRUE(replyWithin(sock, std::chrono::seconds(30)).starts_with("HTTP/1.1 100 Continue\r\n"));
    ASSERT_EQ(::send(sock, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    EXPECT_TRUE(replyWithin(sock, std::chrono::seconds(30)).starts_with("HTTP/1.1 201 Created\r\n"));
    ::close(sock);
}

// Connections of another account are refused when accepted, before anything they send is read,
// however many there are and however slowly they send.
TEST(ServerConnectionTest, AnotherAccountsSlowConnectionsCannotHoldTheServer) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as a second account needs root (CI runs the tests as root)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    DunmereProcess server;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As nobody: 200 connections, each sending a byte of a header every half second.
        if (::setgid(nobody ? nobody->pw_gid : 65534) != 0 || ::setuid(nobody ? nobody->pw_uid : 65534) != 0) {
            ::_exit(2);
        }
        std::vector<int> socks;
        for (int i = 0; i < 200; ++i) {
            socks.push_back(connectTo(server.port()));
            ::send(socks.back(), "GET / HTTP/1.1\r\nX: ", 19, MSG_NOSIGNAL);
        }
        [[maybe_unused]] auto written = ::write(ready[1], "r", 1);
        while (true) {
            for (int sock : socks) {
                ::send(sock, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ::usleep(500'000);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    expectOrdinaryClientServed(server.port());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(server.standardError().find("refused a connection from 127.0.0.1:"), std::string::npos);
}

// Idle keep-alive connections (browser tabs of the web app) hold no worker: with more of them than
// there are workers, a new request is answered at once.
TEST(ServerConnectionTest, IdleKeepAliveConnectionsHoldNoWorker) {
    DunmereProcess server;
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
        idle.back()->set_keep_alive(true);
        auto result = idle.back()->Get("/mirror/RMProjects");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_header_value("Connection"), "");
    }
    httplib::Client fresh("127.0.0.1", server.port());
    fresh.set_read_timeout(std::chrono::seconds(2)); // the idle ones would hold a worker for 5 s each
    auto result = fresh.Get("/mirror/RMProjects");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    // And the idle ones are still open and served.
    for (auto& client : idle) {
        auto again = client->Get("/mirror/RMProjects");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
    }
}

// Heads are bounded in count and size: a million headers are refused with 431 once the limit is
// passed, without the server holding them, and the connection after it is served.
TEST(ServerConnectionTest, TooManyOrTooLargeHeadersAreRefusedWithoutBeingHeld) {
    DunmereProcess server;
    const long before = server.peakMemoryKiB().value_or(0);
    struct Case {
        const char* name;
        std::string line;
        std::size_t count;
    };
    const Case cases[] = {{"a million headers", "X-Many: b\r\n", 1'000'000},
                          {"one header of 30 MB", "X-Huge: " + std::string(30u << 20, 'h'), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sock = connectTo(server.port());
        ASSERT_GE(sock, 0);
        std::string head = "GET /mirror/RMProjects HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
        std::string block;
        for (std::size_t i = 0; i < c.count && block.size() < (1u << 20); ++i) {
            block += c.line;
        }
        for (std::size_t sent = 0; sent < c.line.size() * c.count; sent += block.size()) {
            if (::send(sock, block.data(), block.size(), MSG_NOSIGNAL) <= 0) {
                break; // refused and closed
            }
        }
        const std::string reply = replyWithin(sock, std::chrono::seconds(30));
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << reply;
        ::close(sock);
    }
    const long after = server.peakMemoryKiB().value_or(0);
    EXPECT_LT(after - before, 20 * 1024) << "peak memory grew from " << before << " to " << after << " KiB";
    expectOrdinaryClientServed(server.port());
}

} // namespace
} // namespace dunmere::test
