// Dunmere under input and conditions a friendly client never produces: writes larger than one
// file-layer call, numbers at the edges of their types, and the like.
#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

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
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT max(length(title)) FROM events"), "1000000");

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
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM events"),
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
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM manual_entries"), "1");
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM away_answers"), "0");
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM observations"), "0");
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM activities"), "0");
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    EXPECT_EQ(json::parse(report->body)["projects"].dump(), R"([["Kept",3600000]])");
}

void executeSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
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
    executeSql(server.databaseFile(),
               R"(INSERT INTO rules(position, body, created_ms) VALUES(9, '{"project":"Old","conditions":)"
               R"([{"field":"title","match":"regex","value":"(\\w)\\1","not":false}]}', 0))");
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
    const std::string withPicture = queryDatabase(server.databaseFile(), "SELECT min(id) FROM events");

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

} // namespace
} // namespace dunmere::test
