// How dunmere stops, and how it refuses to start.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include "DunmereProcess.h"

namespace dunmere::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Generous against a loaded machine; the server itself stops in a few milliseconds.
constexpr std::chrono::milliseconds kStopLimit(2000);

struct StopWay {
    const char* name;
    std::function<void(DunmereProcess&)> stop;
};

class ServerStopTest : public ::testing::TestWithParam<StopWay> {};

TEST_P(ServerStopTest, EndsWithStatusZeroAndACheckpointedIntactDatabase) {
    DunmereProcess server;
    RestClient rest(server.port());
    for (int i = 0; i < 50; ++i) {
        const std::string at =
            "2024-05-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
        auto result = rest.post(
            "/events/applicationDidGetFocus",
            envelope("applicationDidGetFocus", focusPayload(at, "App", "", "t"), at, "App").dump(2));
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201);
    }
    ASSERT_EQ(rest.get("/mirror/RMProjects")->status, 200); // the kept-alive connection stays open

    GetParam().stop(server);
    auto status = server.waitForExit(kStopLimit);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0) << server.standardError();

    std::error_code ignored;
    EXPECT_EQ(fs::exists(fs::path(server.databaseFile().string() + "-wal"), ignored) &&
                  fs::file_size(fs::path(server.databaseFile().string() + "-wal"), ignored) > 0,
              false)
        << "write-ahead log not folded into the database";
    EXPECT_EQ(queryDatabase(server.databaseFile(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM events"), "50");
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerStopTest,
                         ::testing::Values(StopWay{"CloseLine",
                                                   [](DunmereProcess& p) { p.writeStdin("close\n"); }},
                                           StopWay{"EndOfInput", [](DunmereProcess& p) { p.closeStdin(); }},
                                           StopWay{"Sigterm", [](DunmereProcess& p) { p.signal(SIGTERM); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every answered event is committed: another process reads it right after the answer, it survives
// a kill of dunmere, and after a restart a resent copy is still recognised. Events of one page, of
// several pages (a long title) and with a screenshot, since each commit writes a different number of
// pages to the write-ahead log.
TEST(ServerCrashTest, EveryAnsweredEventIsReadableAtOnceAndSurvivesAKill) {
    TempDir home;
    DunmereProcess::Options options;
    options.dataHome = home.path();
    auto server = std::make_unique<DunmereProcess>(options);
    RestClient rest(server->port());
    const std::string shot =
        R"({"heightInPixel":2.0,"widthInPixel":2.0,"imageFormat":"jpg","pixelDataBase64Encoded":"/9j/4AAQ"})";
    std::vector<std::pair<std::string, std::string>> answered; // body, id
    for (int i = 0; i < 30; ++i) {
        const std::string at =
            "2024-05-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
        json payload = focusPayload(at, "App", "/doc", i % 3 == 1 ? std::string(9000, 'a' + i % 26) : "t");
        if (i % 3 == 2) {
            payload["screenshot"] = json::parse(shot);
        }
        const std::string body = envelope("applicationDidGetFocus", payload, at, "App").dump(2);
        auto result = rest.post("/events/applicationDidGetFocus", body);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201) << result->body;
        answered.emplace_back(body, json::parse(result->body)["id"]);
        ASSERT_EQ(queryDatabase(server->databaseFile(), "SELECT count(*) FROM events"),
                  std::to_string(i + 1));
        ASSERT_EQ(queryDatabase(server->databaseFile(),
                                "SELECT length(title) FROM events WHERE id = " + answered.back().second),
                  i % 3 == 1 ? "9000" : "1");
    }

    server->signal(SIGKILL);
    ASSERT_TRUE(server->waitForExit(kStopLimit));
    server = std::make_unique<DunmereProcess>(options);
    EXPECT_EQ(queryDatabase(server->databaseFile(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryDatabase(server->databaseFile(), "SELECT count(*) FROM events"), "30");
    RestClient again(server->port());
    for (std::size_t i = answered.size() - 3; i < answered.size(); ++i) {
        auto result = again.post("/events/applicationDidGetFocus", answered[i].first);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
        EXPECT_EQ(json::parse(result->body)["id"], answered[i].second);
    }
    EXPECT_EQ(queryDatabase(server->databaseFile(), "SELECT count(*) FROM events"), "30");
}

TEST(ServerStartTest, OtherLinesOnStandardInputAreIgnored) {
    DunmereProcess server;
    server.writeStdin("hello\nclosed\n");
    EXPECT_FALSE(server.waitForExit(std::chrono::milliseconds(200)));
    server.writeStdin("close\n");
    EXPECT_EQ(server.waitForExit(kStopLimit), 0);
}

TEST(ServerStartTest, OverlongLineIsDroppedAndTheNextCloseStillStops) {
    DunmereProcess server;
    // Longer than any command, and "close" at its end: the whole line is not a command.
    server.writeStdin(std::string(300000, 'x') + "close\n");
    EXPECT_FALSE(server.waitForExit(std::chrono::milliseconds(200)));
    server.writeStdin("close\n");
    EXPECT_EQ(server.waitForExit(kStopLimit), 0) << server.standardError();
}

TEST(ServerStartTest, EndlessInputWithoutLineFeedsIsNotKeptInMemory) {
    // Standard input fed from /dev/zero by mistake: bytes without end and never a line feed.
    DunmereProcess server({.standardInput = "/dev/zero"});
    bool gaveUp = false;
    for (int i = 0; i < 500 && !gaveUp; ++i) {
        gaveUp = server.standardError().find("no longer reading") != std::string::npos;
        if (!gaveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(gaveUp) << server.standardError();
    const auto peak = server.peakMemoryKiB();
    ASSERT_TRUE(peak) << "dunmere is gone: " << server.standardError();
    EXPECT_LT(*peak, 64 * 1024) << "KiB held at the peak";
    RestClient rest(server.port());
    auto result = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(kStopLimit), 0) << server.standardError();
}

// Starts a dunmere that must refuse to run; answers its exit status and its standard error.
std::pair<std::optional<int>, std::string> refusedStart(DunmereProcess::Options options) {
    options.waitUntilServing = false;
    DunmereProcess server(options);
    auto status = server.waitForExit(std::chrono::seconds(10));
    return {status, server.standardError()};
}

void expectOneLineError(const std::pair<std::optional<int>, std::string>& outcome, const std::string& words) {
    ASSERT_TRUE(outcome.first) << "still running";
    EXPECT_NE(*outcome.first, 0);
    EXPECT_GT(*outcome.first, 0) << "crashed instead of exiting";
    EXPECT_NE(outcome.second.find(words), std::string::npos) << outcome.second;
    EXPECT_EQ(std::count(outcome.second.begin(), outcome.second.end(), '\n'), 1) << outcome.second;
}

TEST(ServerStartTest, PortInUseIsOneClearErrorLine) {
    DunmereProcess first;
    expectOneLineError(refusedStart({.port = first.port()}),
                       "cannot listen on 127.0.0.1:" + std::to_string(first.port()));
    RestClient rest(first.port());
    EXPECT_EQ(rest.get("/mirror/RMProjects")->status, 200);
}

TEST(ServerStartTest, UnwritableDataFolderIsOneClearErrorLine) {
    TempDir home;
    // A file where the data folder's parent should be: no user, root included, can create it.
    std::ofstream(home.path() / "orvella") << "in the way";
    expectOneLineError(refusedStart({.dataHome = home.path()}), "data folder");
}

TEST(ServerStartTest, NewerDatabaseVersionIsOneClearErrorLineAndTheFileIsLeftAlone) {
    TempDir home;
    fs::create_directories(home.path() / "orvella" / "dunmere");
    const fs::path file = home.path() / "orvella" / "dunmere" / "dunmere.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE future(x); PRAGMA user_version = 99;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    expectOneLineError(refusedStart({.dataHome = home.path()}), "newer");
    EXPECT_EQ(queryDatabase(file, "PRAGMA user_version"), "99");
    EXPECT_EQ(queryDatabase(file, "SELECT count(*) FROM sqlite_master WHERE name = 'events'"), "0");
}

TEST(ServerStartTest, DataFolderAndFilesArePrivate) {
    DunmereProcess server;
    server.writeStdin("close\n");
    ASSERT_EQ(server.waitForExit(kStopLimit), 0);
    auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(perms(server.dataFolder()), fs::perms::owner_all);
    EXPECT_EQ(perms(server.databaseFile()), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace dunmere::test
