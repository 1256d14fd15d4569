// Bad requests get a 4xx with a JSON error, store nothing, and leave the server serving.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DunmereProcess.h"
#include "core/TRUtils.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

struct BadRequest {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    httplib::Headers headers = {{"charset", "UTF-8"}};
    std::string contentType = "application/json";
};

std::string validEnvelope(const std::function<void(json&)>& change) {
    json e = envelope("applicationDidGetFocus", focusPayload("2024-05-01T10:00:00.000Z", "Firefox", "", "t"),
                      "2024-05-01T10:00:00.000Z", "Firefox");
    change(e);
    return e.dump(2);
}

// Sends raw bytes (then `padding` more bytes of body) on a fresh connection and answers the status line
// of the reply.
std::string rawExchange(int port, const std::string& request, std::size_t padding = 0) {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval limit{10, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const std::string chunk(1 << 20, ' ');
        while (padding > 0) {
            const std::size_t part = std::min(padding, chunk.size());
            const ssize_t sent = ::send(sock, chunk.data(), part, MSG_NOSIGNAL);
            if (sent <= 0) {
                break;
            }
            padding -= static_cast<std::size_t>(sent);
        }
        char buffer[512];
        ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.assign(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(sock);
    return reply.substr(0, reply.find("\r\n"));
}

TEST(ServerRobustnessTest, EveryBadRequestIsRefusedWithAJsonErrorAndNothingIsStored) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    const std::string project =
        json::parse(rest.post("/mirror/RMProjects", R"({"name":"P","color":"#000000"})")->body)["id"];

    const std::vector<BadRequest> cases = {
        {"malformed JSON", "POST", "/events/applicationDidGetFocus", "{\"data\": ", 400},
        {"array instead of envelope", "POST", "/events/applicationDidGetFocus", "[]", 400},
        {"missing member", "POST", "/events/applicationDidGetFocus",
         validEnvelope([](json& e) { e.erase("deviceid"); }), 400},
        {"number where text belongs", "POST", "/events/applicationDidGetFocus",
         validEnvelope([](json& e) { e["timestamp"] = 12; }), 400},
        {"bad Base64", "POST", "/events/applicationDidGetFocus",
         validEnvelope([](json& e) { e["data"] = "@@not base64@@"; }), 400},
        {"data not JSON", "POST", "/events/applicationDidGetFocus",
         validEnvelope([](json& e) { e["data"] = tr::TRUtils::base64Encode("hello"); }), 400},
        {"type against path", "POST", "/events/userIdleStart", validEnvelope([](json&) {}), 400},
        {"invalid UTF-8", "POST", "/events/applicationDidGetFocus", "{\"data\": \"\xff\xfe\"}", 400},
        {"unknown event type", "POST", "/events/somethingElse", validEnvelope([](json&) {}), 404},
        {"project name not text", "POST", "/mirror/RMProjects", R"({"name": 5, "color": "#000000"})", 400},
        {"activity of unknown project", "POST", "/mirror/RMActivities",
         R"({"activity":"a","start_date":"2024-05-01T10:00:00.000Z","end_date":"null","id":"","project":"999"})",
         400},
        {"activity start not a timestamp", "POST", "/mirror/RMActivities",
         R"({"activity":"a","start_date":"yesterday","end_date":"null","id":"","project":")" + project +
             "\"}",
         400},
        {"stop of unknown activity", "PUT", "/mirror/RMActivities/4711",
         R"({"end_date":"2024-05-01T10:00:00.000Z"})", 404},
        {"stop with a text id", "PUT", "/mirror/RMActivities/abc",
         R"({"end_date":"2024-05-01T10:00:00.000Z"})", 404},
        {"history with a broken date", "GET",
         "/mirror/RMActivities?end_date=soon&start_date=2024-01-01T00%3A00%3A00Z", "", 400},
        {"unknown path", "GET", "/mirror/RMUnknown", "", 404},
        {"foreign Host header", "GET", "/mirror/RMProjects", "", 403, {{"Host", "attacker.example:8182"}}},
        {"form post",
         "POST",
         "/mirror/RMProjects",
         "name=x&color=y",
         415,
         {},
         "application/x-www-form-urlencoded"},
        {"text post", "POST", "/events/userIdleStart", validEnvelope([](json&) {}), 415, {}, "text/plain"},
    };
    httplib::Client client("127.0.0.1", server.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Result result = c.method == "GET"   ? client.Get(c.path, c.headers)
                                 : c.method == "PUT" ? client.Put(c.path, c.headers, c.body, c.contentType)
                                                     : client.Post(c.path, c.headers, c.body, c.contentType);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        json error = json::parse(result->body, nullptr, false);
        EXPECT_TRUE(error.is_object() && error["error"].is_string()) << result->body;
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM events"), "0");
    EXPECT_EQ(server.query("SELECT count(*) FROM activities"), "0");
    EXPECT_EQ(rest.get("/mirror/RMProjects")->status, 200);
}

TEST(ServerRobustnessTest, HugeBodyIsDroppedUnreadAndRefusedAndTheServerGoesOn) {
    DunmereProcess server({.shareDatabase = true});
    // The body is read and dropped as it comes, never held, and then refused.
    const std::size_t size = 65u * 1024u * 1024u;
    const std::string status = rawExchange(server.port(),
                                           "POST /events/userIdleStart HTTP/1.1\r\n"
                                           "Host: 127.0.0.1\r\n"
                                           "Content-Type: application/json\r\n"
                                           "Content-Length: " +
                                               std::to_string(size) + "\r\n\r\n",
                                           size);
    EXPECT_EQ(status, "HTTP/1.1 413 Payload Too Large");
    // Bytes that are not HTTP at all (a TLS greeting) get an error too.
    EXPECT_EQ(rawExchange(server.port(),
                          std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    RestClient rest(server.port());
    auto result = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST(ServerRobustnessTest, LoopbackNamesInTheHostHeaderAreAccepted) {
    DunmereProcess server({.shareDatabase = true});
    httplib::Client client("127.0.0.1", server.port());
    for (std::string host : {"127.0.0.1", "localhost", "LOCALHOST:8182", "[::1]:8182"}) {
        SCOPED_TRACE(host);
        auto result = client.Get("/mirror/RMProjects", {{"Host", host}});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
    }
}

// Arrays nested `depth` deep, as JSON text.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ServerRobustnessTest, DeeplyNestedJsonIsRefusedAndTheServerGoesOn) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    // A million levels take 2 MB, far within the body limit; writing such a value back (the stored
    // payload of a screenshot event) recursed once per level.
    const std::string deep = nestedArrays(1000000);
    json screenshotPayload = focusPayload("2024-05-01T10:00:00.000Z", "Editor", "", "t");
    screenshotPayload["screenshot"] = {{"pixelDataBase64Encoded", tr::TRUtils::base64Encode("jpeg")}};
    std::string payloadText = screenshotPayload.dump();
    payloadText.insert(1, "\"extra\":" + deep + ",");
    json deepData =
        envelope("applicationDidGetFocus", screenshotPayload, "2024-05-01T10:00:00.000Z", "Editor");
    deepData["data"] = tr::TRUtils::base64Encode(payloadText);
    std::string deepEnvelope = validEnvelope([](json&) {});
    deepEnvelope.insert(1, "\"extra\":" + deep + ",");

    struct Case {
        const char* name;
        std::string path;
        std::string body;
        std::string named; // what the error must name
    };
    const std::vector<Case> cases = {
        {"payload in data", "/events/applicationDidGetFocus", deepData.dump(), "\"data\""},
        {"envelope", "/events/applicationDidGetFocus", deepEnvelope, "request body"},
        {"project", "/mirror/RMProjects", "{\"name\":\"P\",\"more\":" + deep + "}", "request body"},
        {"observation", "/api/observations", "{\"text\":\"t\",\"more\":" + deep + "}", "request body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = rest.post(c.path, c.body);
        ASSERT_TRUE(result) << "no answer: " << server.standardError();
        EXPECT_EQ(result->status, 400) << result->body;
        EXPECT_NE(json::parse(result->body).value("error", "").find(c.named), std::string::npos)
            << result->body;
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM events"), "0");
    EXPECT_EQ(server.query("SELECT count(*) FROM projects"), "0");

    // Nesting of a sane depth is stored and read back, the day view included.
    json modest = focusPayload("2024-05-01T10:00:00.000Z", "Editor", "", "t");
    modest["extra"] = json::parse(nestedArrays(100));
    auto stored =
        rest.post("/events/applicationDidGetFocus",
                  envelope("applicationDidGetFocus", modest, "2024-05-01T10:00:00.000Z", "Editor").dump());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 201) << stored->body;
    auto day = rest.get("/api/day?from=1714521600000&to=1714608000000");
    ASSERT_TRUE(day);
    EXPECT_EQ(day->status, 200) << day->body;
}

TEST(ServerRobustnessTest, ProjectColourMustBeAColourText) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    // What the client sends ("#" and six lower-case digits) and the other colour forms.
    for (const char* color : {"#1a2b3c", "#7f7f7f", "#FF0000", "#abc", "#1a2b3c80"}) {
        SCOPED_TRACE(color);
        auto result = rest.post("/mirror/RMProjects", json{{"name", "P"}, {"color", color}}.dump());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 201) << result->body;
    }
    const std::string stored = server.query("SELECT count(*) FROM projects");
    for (const char* color : {"red\"><img src=x onerror=alert(1)>", "red", "#12345", "#1a2b3g", "#1a2b3c;x:y",
                              "", "%231a2b3c", " #1a2b3c", "#1a2b3c\n", "#1a2b3c80ff"}) {
        SCOPED_TRACE(color);
        auto result = rest.post("/mirror/RMProjects", json{{"name", "P"}, {"color", color}}.dump());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << result->body;
        EXPECT_NE(json::parse(result->body).value("error", "").find("\"color\""), std::string::npos)
            << result->body;
    }
    EXPECT_EQ(server.query("SELECT count(*) FROM projects"), stored);
}

TEST(ServerRobustnessTest, StorageErrorOnAResentCopyKeepsTheOriginalsScreenshot) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "original" + std::string("\xff\xd9", 2);
    auto screenshotEvent = [&](const std::string& at) {
        json payload = focusPayload(at, "Editor", "/home/u/a.txt", "a.txt");
        payload["screenshot"] = {{"imageFormat", "jpg"},
                                 {"pixelDataBase64Encoded", tr::TRUtils::base64Encode(jpeg)}};
        return envelope("applicationDidGetFocus", payload, at, "Editor").dump(2);
    };
    const std::string original = screenshotEvent("2024-05-01T10:00:00.000Z");
    auto first = rest.post("/events/applicationDidGetFocus", original);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
    const std::string id = json::parse(first->body)["id"];
    auto screenshotFiles = [&] {
        auto files = std::filesystem::directory_iterator(server.dataFolder() / "screenshots");
        return std::distance(begin(files), end(files));
    };

    {
        // Storing anything fails for now: on SQLite another writer holds the database's write
        // lock, on PostgreSQL the table refuses new rows.
        sqlite3* db = nullptr;
        if (server.database().empty()) {
            ASSERT_EQ(sqlite3_open(server.databaseFile().c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            server.query("ALTER TABLE events ADD CONSTRAINT refused CHECK (false) NOT VALID");
        }
        auto again = rest.post("/events/applicationDidGetFocus", original);
        auto other = rest.post("/events/applicationDidGetFocus", screenshotEvent("2024-05-01T10:05:00.000Z"));
        if (db) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            server.query("ALTER TABLE events DROP CONSTRAINT refused");
        }
        ASSERT_TRUE(again);
        // The copy may be recognised without writing, or fail like any write; either way it is safe.
        if (again->status == 200) {
            EXPECT_EQ(json::parse(again->body)["id"], id);
        } else {
            EXPECT_EQ(again->status, 503) << again->body;
        }
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 503) << other->body;
    }

    auto image = rest.raw().Get("/api/screenshots/" + id);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->body, jpeg);
    EXPECT_EQ(screenshotFiles(), 1) << "a failed event left its file behind";
    auto resent = rest.post("/events/applicationDidGetFocus", original);
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->status, 200);
    EXPECT_EQ(rest.raw().Get("/api/screenshots/" + id)->body, jpeg);
}

// Sends one GET from a forked child that runs as another account; answers the status line ("" when
// there was no answer).
std::string getAsAccount(uid_t uid, gid_t gid, int port, const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "";
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: this process is a copy of a threaded one.
        ::close(fds[0]);
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
            ::_exit(2);
        }
        int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::write(sock, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            ::_exit(3);
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(sock, buffer, sizeof buffer)) > 0) {
            if (::write(fds[1], buffer, static_cast<std::size_t>(n)) != n) {
                ::_exit(4);
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reply.substr(0, reply.find("\r\n"));
}

TEST(ServerRobustnessTest, ConnectionsFromAnotherAccountAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as a second account needs root (CI runs the tests as root)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t otherUid = nobody ? nobody->pw_uid : 65534;
    const gid_t otherGid = nobody ? nobody->pw_gid : 65534;
    DunmereProcess server({.shareDatabase = true});

    for (const char* path : {"/mirror/RMProjects", "/", "/api/day?from=0&to=86400000",
                             "/Resources/Images/btn_first_highlighted.png"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(getAsAccount(otherUid, otherGid, server.port(), path), "HTTP/1.1 403 Forbidden");
        // This account, on a fresh connection too, is served as before.
        EXPECT_EQ(getAsAccount(::geteuid(), ::getegid(), server.port(), path), "HTTP/1.1 200 OK");
    }
    const std::string log = server.standardError();
    EXPECT_NE(log.find("refused a connection from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("user " + std::to_string(otherUid)), std::string::npos) << log;
    RestClient rest(server.port());
    auto result = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

} // namespace
} // namespace dunmere::test
