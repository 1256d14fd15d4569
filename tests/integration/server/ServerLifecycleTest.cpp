// How dunmere stops, and how it refuses to start.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include "DunmereProcess.h"
#include "Wait.h"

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
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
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

// Every answered event is committed before its answer: dunmere killed right after an answer starts
// again with that event stored (a resent copy gets the first one's id), and the file is intact.
// Events of one page, of several pages (a long title) and with a screenshot, since each commit writes
// a different number of pages to the write-ahead log.
TEST(ServerCrashTest, EveryAnsweredEventSurvivesAKillRightAfterItsAnswer) {
    TempDir home;
    DunmereProcess::Options options;
    options.dataHome = home.path();
    auto server = std::make_unique<DunmereProcess>(options);
    const std::string shot =
        R"({"heightInPixel":2.0,"widthInPixel":2.0,"imageFormat":"jpg","pixelDataBase64Encoded":"/9j/4AAQ"})";
    constexpr int kEvents = 9;
    for (int i = 0; i < kEvents; ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const std::string at = "2024-05-01T10:00:0" + std::to_string(i) + ".000Z";
        json payload = focusPayload(at, "App", "/doc", i % 3 == 1 ? std::string(9000, 'a' + i) : "t");
        if (i % 3 == 2) {
            payload["screenshot"] = json::parse(shot);
        }
        const std::string body = envelope("applicationDidGetFocus", payload, at, "App").dump(2);
        auto result = RestClient(server->port()).post("/events/applicationDidGetFocus", body);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201) << result->body;
        const std::string id = json::parse(result->body)["id"];

        server->signal(SIGKILL);
        ASSERT_TRUE(server->waitForExit(kStopLimit));
        server = std::make_unique<DunmereProcess>(options);
        auto again = RestClient(server->port()).post("/events/applicationDidGetFocus", body);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200) << again->body;
        EXPECT_EQ(json::parse(again->body)["id"], id);
    }

    server->writeStdin("close\n");
    ASSERT_EQ(server->waitForExit(kStopLimit), 0) << server->standardError();
    if (server->database().empty()) {
        EXPECT_EQ(server->query("PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(server->query("SELECT count(*) FROM events"), std::to_string(kEvents));
    EXPECT_EQ(server->query("SELECT group_concat(n, ',') FROM "
                            "(SELECT CAST(length(title) AS TEXT) AS n FROM events ORDER BY id) AS titles"),
              "1,9000,1,1,9000,1,1,9000,1");
}

// The database is dunmere's alone while it runs (each commit then takes no file locks); with
// DUNMERE_SHARE_DATABASE=1 other programs read it alongside.
TEST(ServerStartTest, TheDatabaseIsKeptToItselfUnlessShared) {
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
    for (bool share : {false, true}) {
        SCOPED_TRACE(share ? "shared" : "kept");
        DunmereProcess server({.shareDatabase = share});
        auto result =
            RestClient(server.port())
                .post("/events/userIdleStart", envelope("userIdleStart", json{{"idlesinceseconds", 0}},
                                                        "2024-05-01T10:00:00.000Z", "App")
                                                   .dump());
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 201) << result->body;
        if (share) {
            EXPECT_EQ(queryDatabase(server.databaseFile(), "SELECT count(*) FROM events"), "1");
        } else {
            EXPECT_THROW(queryDatabase(server.databaseFile(), "SELECT count(*) FROM events"),
                         std::runtime_error);
        }
    }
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
    // What a Dunmere that serves holds anyway, on this store and under this build's sanitizers.
    std::optional<long> baseline;
    {
        DunmereProcess plain;
        RestClient rest(plain.port());
        ASSERT_TRUE(rest.get("/mirror/RMProjects"));
        baseline = plain.peakMemoryKiB();
        ASSERT_TRUE(baseline);
    }
    // Standard input fed from /dev/zero by mistake: bytes without end and never a line feed.
    DunmereProcess server({.standardInput = "/dev/zero"});
    EXPECT_TRUE(tr::test::waitUntil(
        [&] { return server.standardError().find("no longer reading") != std::string::npos; }))
        << server.standardError();
    const auto peak = server.peakMemoryKiB();
    ASSERT_TRUE(peak) << "dunmere is gone: " << server.standardError();
    EXPECT_LT(*peak, *baseline + 32 * 1024) << "KiB held at the peak, against " << *baseline << " KiB without the input";
    RestClient rest(server.port());
    auto result = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(kStopLimit), 0) << server.standardError();
}

// As a service (DUNMERE_READ_STDIN=0) standard input is /dev/null, whose end stops nothing: only
// SIGTERM does, cleanly. Any other value is refused at start.
TEST(ServerStartTest, AsAServiceTheEndOfStandardInputStopsNothing) {
    DunmereProcess server({.standardInput = "/dev/null", .environment = {"DUNMERE_READ_STDIN=0"}});
    EXPECT_FALSE(server.waitForExit(std::chrono::milliseconds(300))) << server.standardError();
    RestClient rest(server.port());
    auto result = rest.get("/api/health");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(kStopLimit), 0) << server.standardError();
    EXPECT_NE(server.standardError().find("stopped (signal TERM)"), std::string::npos) << server.standardError();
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

TEST(ServerStartTest, AnUnknownStandardInputSettingIsOneClearErrorLine) {
    expectOneLineError(refusedStart({.environment = {"DUNMERE_READ_STDIN=no"}}), "DUNMERE_READ_STDIN must be 0 or 1");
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
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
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

TEST(ServerStartTest, ADatabaseAnotherProgramHoldsIsOneClearErrorLine) {
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
    TempDir home;
    {
        DunmereProcess first({.dataHome = home.path()});
        first.writeStdin("close\n");
        ASSERT_EQ(first.waitForExit(kStopLimit), 0);
    }
    const fs::path file = home.path() / "orvella" / "dunmere" / "dunmere.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // A reader of a database in write-ahead-log mode keeps it open (locked for sharing) until it closes.
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM events", nullptr, nullptr, nullptr), SQLITE_OK);
    expectOneLineError(refusedStart({.dataHome = home.path()}), "is in use by another program");
    sqlite3_close(db);
    DunmereProcess after({.dataHome = home.path()});
    EXPECT_EQ(RestClient(after.port()).get("/mirror/RMProjects")->status, 200);
}

TEST(ServerStartTest, DataFolderAndFilesArePrivate) {
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
    DunmereProcess server;
    server.writeStdin("close\n");
    ASSERT_EQ(server.waitForExit(kStopLimit), 0);
    auto perms = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(perms(server.dataFolder()), fs::perms::owner_all);
    EXPECT_EQ(perms(server.databaseFile()), fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace dunmere::test

namespace dunmere::test {
namespace {

// A data folder with a day of events, a project and a long title (so the file has many pages); the
// server is stopped cleanly or killed as `stop` says.
void fillDataFolder(const fs::path& home, const std::function<void(DunmereProcess&)>& stop) {
    DunmereProcess server({.dataHome = home});
    RestClient rest(server.port());
    ASSERT_EQ(rest.post("/mirror/RMProjects", R"({"name":"P","color":"#000000"})")->status, 201);
    for (int i = 0; i < 30; ++i) {
        const std::string at = "2024-05-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z";
        const std::string title = i == 5 ? std::string(200'000, 'x') : "window " + std::to_string(i);
        const auto result = rest.post("/events/applicationDidGetFocus",
                                      envelope("applicationDidGetFocus", focusPayload(at, "App", "/doc", title), at,
                                               "App")
                                          .dump());
        ASSERT_EQ(result->status, 201);
    }
    stop(server);
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Size and hash of a file, to tell in a message whether it changed.
std::string fingerprint(const fs::path& file) {
    const std::string bytes = fileBytes(file);
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

struct Damage {
    const char* name;
    std::function<void(DunmereProcess&)> stop;
    std::function<void(const fs::path& database)> damage;
    const char* said;
};

class ServerDamagedDatabaseTest : public ::testing::TestWithParam<Damage> {};

// A database that lost what it held, or is damaged, is refused in one line and left as it is.
TEST_P(ServerDamagedDatabaseTest, IsRefusedInOneLineAndLeftAlone) {
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
    const Damage& c = GetParam();
    TempDir home;
    fillDataFolder(home.path(), c.stop);
    const fs::path database = home.path() / "orvella" / "dunmere" / "dunmere.sqlite";
    c.damage(database);
    const std::string before = fingerprint(database);
    expectOneLineError(refusedStart({.dataHome = home.path()}), c.said);
    EXPECT_EQ(fingerprint(database), before) << "the damaged file was written to";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDamagedDatabaseTest,
    ::testing::Values(
        Damage{"Emptied", [](DunmereProcess& p) { p.writeStdin("close\n"); ASSERT_EQ(p.waitForExit(kStopLimit), 0); },
               [](const fs::path& database) { fs::resize_file(database, 0); }, "no longer has"},
        Damage{"LogDeletedAfterAKill",
               [](DunmereProcess& p) {
                   // Once the record beside the database names the last event (a quiet moment), a kill.
                   const fs::path record = p.databaseFile().string() + ".held";
                   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                   while (fileBytes(record).find("events 30\n") == std::string::npos &&
                          std::chrono::steady_clock::now() < deadline) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   }
                   ASSERT_NE(fileBytes(record).find("events 30\n"), std::string::npos);
                   p.signal(SIGKILL);
                   ASSERT_TRUE(p.waitForExit(kStopLimit));
               },
               [](const fs::path& database) {
                   ASSERT_TRUE(fs::remove(database.string() + "-wal"));
               },
               "no longer has"},
        Damage{"PageDamagedMidFile",
               [](DunmereProcess& p) { p.writeStdin("close\n"); ASSERT_EQ(p.waitForExit(kStopLimit), 0); },
               [](const fs::path& database) {
                   std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
                   const auto pages = static_cast<long>(fs::file_size(database) / 4096);
                   ASSERT_GT(pages, 8);
                   // The header of a page in the middle of the file.
                   file.seekp(pages / 2 * 4096);
                   file.write(std::string(64, '\x5a').data(), 64);
               },
               "is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

// dunmere --backup FILE copies the database with what its log holds; a database that a running
// dunmere keeps to itself is one clear line.
TEST(ServerBackupTest, CopiesTheDatabaseWithItsLog) {
    if (storeUnderTest() != TestStore::Sqlite) {
        GTEST_SKIP() << "about the SQLite file";
    }
    TempDir home, target;
    const fs::path copy = target.path() / "copy.sqlite";
    auto runBackup = [&] {
        const std::string command = "XDG_DATA_HOME='" + home.path().string() + "' '" DUNMERE_EXECUTABLE "' --backup '" +
                                    copy.string() + "' 2>'" + (target.path() / "stderr").string() + "'";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileBytes(target.path() / "stderr"));
    };
    fillDataFolder(home.path(), [](DunmereProcess& p) {
        p.writeStdin("close\n");
        ASSERT_EQ(p.waitForExit(kStopLimit), 0);
    });
    {
        // Kept to itself: refused in one line, nothing written.
        DunmereProcess server({.dataHome = home.path()});
        const auto [status, log] = runBackup();
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find("kept to itself by a running Dunmere"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(copy));
    }
    DunmereProcess server({.dataHome = home.path(), .shareDatabase = true});
    RestClient rest(server.port());
    ASSERT_EQ(rest.post("/mirror/RMProjects", R"({"name":"Q","color":"#000000"})")->status, 201);
    const auto [status, log] = runBackup();
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(queryDatabase(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryDatabase(copy, "SELECT count(*) FROM events"), "30");
    EXPECT_EQ(queryDatabase(copy, "SELECT group_concat(name) FROM projects"), "P,Q");
}

} // namespace
} // namespace dunmere::test
