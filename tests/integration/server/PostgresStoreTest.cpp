// Dunmere on PostgreSQL where it differs from one process on SQLite: several processes on one
// database, the schema's version, and a server that cannot be reached. A real PostgreSQL server
// from Debian, started for this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "DunmereProcess.h"
#include "PostgresServer.h"
#include "TestProcess.h"
#include "store/postgres/PostgresStore.h"
#include "store/postgres/Schema.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        m_server = PostgresServer::shared(whyNot);
        ASSERT_NE(m_server, nullptr) << whyNot;
        m_database = m_server->freshDatabase();
    }
    PostgresServer* m_server = nullptr;
    std::string m_database;
};

// Two devices each send their events in order, and every event reaches both processes at once (a
// resent copy that took the other way): each is stored once, answered 201 by one process and 200
// with the same id by the other, and each device's events keep their order.
TEST_F(PostgresStoreTest, TwoProcessesStoreEachResentEventOnceInEachDevicesOrder) {
    DunmereProcess first({.database = m_database});
    DunmereProcess second({.database = m_database});
    constexpr int kEvents = 60;
    auto device = [&](const std::string& name, std::vector<std::string>& problems) {
        RestClient toFirst(first.port());
        RestClient toSecond(second.port());
        for (int i = 0; i < kEvents; ++i) {
            char at[32];
            std::snprintf(at, sizeof at, "2024-05-01T10:%02d:%02d.000Z", i / 60, i % 60);
            json body = envelope("applicationDidGetFocus", focusPayload(at, "Editor", "", name), at, "Editor");
            body["deviceid"] = name;
            const std::string text = body.dump();
            std::optional<httplib::Result> viaSecond;
            std::thread other([&] { viaSecond.emplace(toSecond.post("/events/applicationDidGetFocus", text)); });
            httplib::Result viaFirst = toFirst.post("/events/applicationDidGetFocus", text);
            other.join();
            if (!viaFirst || !*viaSecond) {
                problems.push_back(name + " event " + std::to_string(i) + ": no answer");
                continue;
            }
            const int statuses = viaFirst->status + (*viaSecond)->status;
            const json a = json::parse(viaFirst->body, nullptr, false);
            const json b = json::parse((*viaSecond)->body, nullptr, false);
            if (statuses != 401 || a.value("id", "") != b.value("id", "") ||
                a.value("duplicate", false) == b.value("duplicate", false)) {
                problems.push_back(name + " event " + std::to_string(i) + ": " + viaFirst->body + " / " +
                                   (*viaSecond)->body);
            }
        }
    };
    std::vector<std::string> laptopProblems, desktopProblems;
    std::thread laptop([&] { device("laptop", laptopProblems); });
    device("desktop", desktopProblems);
    laptop.join();
    EXPECT_EQ(laptopProblems, std::vector<std::string>{});
    EXPECT_EQ(desktopProblems, std::vector<std::string>{});

    EXPECT_EQ(first.query("SELECT count(*) FROM events"), std::to_string(2 * kEvents));
    EXPECT_EQ(first.query("SELECT count(DISTINCT (device, ts_ms)) FROM events"), std::to_string(2 * kEvents));
    EXPECT_EQ(first.query("SELECT count(*) FROM (SELECT ts_ms, lag(ts_ms) OVER (PARTITION BY device ORDER BY id) "
                          "AS before FROM events) t WHERE before >= ts_ms"),
              "0");
    // Both processes read the same hour from the rows.
    RestClient one(first.port());
    RestClient two(second.port());
    auto hourOf = [](RestClient& rest) {
        auto answer = rest.get("/api/day?from=1714557600000&to=1714561200000");
        return answer && answer->status == 200 ? json::parse(answer->body) : json();
    };
    const json viaOne = hourOf(one);
    const json viaTwo = hourOf(two);
    EXPECT_EQ(viaOne.value("eventCount", 0), 2 * kEvents);
    EXPECT_EQ(viaOne["events"], viaTwo["events"]);
    EXPECT_EQ(viaOne["blocks"], viaTwo["blocks"]);
}

// A project made through one process is in the other's list at once, and the list's tag changes
// for both, so that a client polling either one is not told "unchanged".
TEST_F(PostgresStoreTest, AProjectMadeThroughOneProcessChangesTheOthersList) {
    DunmereProcess first({.database = m_database});
    DunmereProcess second({.database = m_database});
    RestClient one(first.port());
    RestClient two(second.port());
    auto before = two.get("/mirror/RMProjects");
    ASSERT_TRUE(before);
    const std::string tag = before->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    auto made = one.post("/mirror/RMProjects", R"({"name":"Acme","color":"#336699"})");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    httplib::Headers ifTag{{"If-None-Match", tag}};
    auto after = two.raw().Get("/mirror/RMProjects", ifTag);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_NE(after->body.find("Acme"), std::string::npos) << after->body;
}

// A day that is over, read through one process, then changed through the other: the next report
// through the first one has the new time (nothing it read before is kept stale).
TEST_F(PostgresStoreTest, AReportThroughOneProcessFollowsEventsStoredThroughTheOther) {
    DunmereProcess first({.environment = {"TZ=UTC"}, .database = m_database});
    DunmereProcess second({.environment = {"TZ=UTC"}, .database = m_database});
    RestClient writer(first.port());
    RestClient reader(second.port());
    auto focusAt = [&](const std::string& at, const std::string& app) {
        auto answer = writer.post("/events/applicationDidGetFocus",
                                  envelope("applicationDidGetFocus", focusPayload(at, app, "", app), at, app).dump());
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 201) << answer->body;
    };
    auto focusOfTheDay = [&] {
        auto report = reader.get("/api/report?from=2024-05-01&to=2024-05-01");
        return report && report->status == 200 ? json::parse(report->body).value("focus", -1) : -1;
    };
    focusAt("2024-05-01T09:00:00.000Z", "Code");
    focusAt("2024-05-01T10:00:00.000Z", "Mail");
    auto idle = writer.post("/events/userIdleStart",
                            envelope("userIdleStart", {{"timestamp", "2024-05-01T11:00:00.000Z"}, {"idlesinceseconds", 0}},
                                     "2024-05-01T11:00:00.000Z", "Idle Sensor", "IdleSensor")
                                .dump());
    ASSERT_TRUE(idle);
    ASSERT_EQ(idle->status, 201) << idle->body;
    EXPECT_EQ(focusOfTheDay(), 2 * 3'600'000);
    focusAt("2024-05-01T08:00:00.000Z", "Terminal"); // late: an hour earlier than the rest
    EXPECT_EQ(focusOfTheDay(), 3 * 3'600'000);
}

TEST_F(PostgresStoreTest, TwoStoresOpeningANewDatabaseAtOnceMigrateItOnce) {
    TempDir folder;
    std::vector<std::string> problems(4);
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        openers.emplace_back([&, i] {
            try {
                PostgresStore store(m_database, folder.path().string());
                store.close();
            } catch (const std::exception& error) {
                problems[i] = error.what();
            }
        });
    }
    for (auto& opener : openers) {
        opener.join();
    }
    EXPECT_EQ(problems, std::vector<std::string>(4));
    EXPECT_EQ(PostgresServer::query(m_database, "SELECT string_agg(version::text, ',') FROM schema_version"),
              std::to_string(postgres::kSchemaVersion));
}

// While the database takes no connections (the server ended this one), the health route says so
// with PostgreSQL's reason, and the other routes answer 503; once it takes them again, both serve
// again without a restart.
TEST_F(PostgresStoreTest, HealthFollowsTheDatabaseGoingAwayAndComingBack) {
    DunmereProcess server({.database = m_database});
    RestClient rest(server.port());
    auto health = [&] {
        auto answer = rest.get("/api/health");
        return answer ? std::make_pair(answer->status, json::parse(answer->body, nullptr, false))
                      : std::make_pair(0, json());
    };
    ASSERT_EQ(health().first, 200);

    const std::string name = PostgresServer::databaseName(m_database);
    const std::string admin = m_server->url("postgres");
    PostgresServer::query(admin, "ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS false");
    PostgresServer::execute(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1",
                            {name});
    const auto [status, body] = health();
    EXPECT_EQ(status, 503);
    EXPECT_EQ(body["status"], "unavailable");
    EXPECT_EQ(body["store"]["engine"], "postgresql");
    EXPECT_EQ(body["store"]["reachable"], false);
    EXPECT_NE(body["store"].value("error", "").find("not currently accepting connections"), std::string::npos)
        << body.dump();
    auto projects = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->status, 503);

    PostgresServer::query(admin, "ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS true");
    EXPECT_EQ(health().first, 200);
    auto made = rest.post("/mirror/RMProjects", R"({"name":"Acme"})");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 201) << made->body;
}

// What a program writes to standard output and error, and its exit status.
tr::test::CommandResult runWithOutput(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    return tr::test::runCommand(argv);
}

// dunmere --database … --backup FILE while that database is being served: pg_restore brings the
// copy back into an empty database, where a Dunmere finds every record and stores new ones after
// them. A database that cannot be reached is one line, and no file is left behind.
TEST_F(PostgresStoreTest, ABackupRestoresIntoAnEmptyDatabaseWithEveryRecord) {
    DunmereProcess server({.database = m_database});
    RestClient rest(server.port());
    ASSERT_EQ(rest.post("/mirror/RMProjects", R"({"name":"Acme","color":"#336699"})")->status, 201);
    for (const char* at : {"2024-05-01T09:00:00.000Z", "2024-05-01T10:00:00.000Z"}) {
        auto stored = rest.post("/events/applicationDidGetFocus",
                                envelope("applicationDidGetFocus", focusPayload(at, "Code", "", at), at, "Code").dump());
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->status, 201) << stored->body;
    }
    TempDir target;
    const std::filesystem::path copy = target.path() / "dunmere.dump";
    const auto backup = runWithOutput({DUNMERE_EXECUTABLE, "--database", m_database, "--backup", copy.string()});
    ASSERT_EQ(backup.status, 0) << backup.output;
    EXPECT_NE(backup.output.find("backed up the PostgreSQL database to " + copy.string()), std::string::npos)
        << backup.output;
    EXPECT_EQ(backup.output.find("passfile"), std::string::npos) << backup.output;
    EXPECT_FALSE(std::filesystem::exists(copy.string() + ".part"));
    const auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(std::filesystem::status(copy).permissions() & others, std::filesystem::perms::none)
        << "the copy holds every record: the user's alone";

    const std::string restored = m_server->emptyDatabase();
    const auto restore = runWithOutput({"pg_restore", "--no-owner", "--dbname=" + restored, copy.string()});
    ASSERT_EQ(restore.status, 0) << restore.output;
    DunmereProcess again({.database = restored});
    EXPECT_EQ(again.query("SELECT count(*) FROM events"), "2");
    EXPECT_EQ(again.query("SELECT name FROM projects"), "Acme");
    RestClient restAgain(again.port());
    const std::string at = "2024-05-01T11:00:00.000Z";
    auto later = restAgain.post("/events/applicationDidGetFocus",
                                envelope("applicationDidGetFocus", focusPayload(at, "Mail", "", at), at, "Mail").dump());
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 201) << later->body;
    EXPECT_EQ(again.query("SELECT count(DISTINCT id) FROM events"), "3");

    const std::string nobody = "postgresql://dunmere@127.0.0.1:" + std::to_string(freePort()) + "/none";
    const std::filesystem::path none = target.path() / "none.dump";
    const auto failed = runWithOutput({DUNMERE_EXECUTABLE, "--database", nobody, "--backup", none.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("backup failed: pg_dump failed:"), std::string::npos) << failed.output;
    EXPECT_EQ(std::count(failed.output.begin(), failed.output.end(), '\n'), 1) << failed.output;
    EXPECT_FALSE(std::filesystem::exists(none));
    EXPECT_FALSE(std::filesystem::exists(none.string() + ".part"));
}

// A database an older Dunmere made and filled is brought to this schema when Dunmere starts on it:
// its records stay and are served, the day is read from its events, and the tables of kept daily
// figures (never filled on this store) are gone.
TEST_F(PostgresStoreTest, ADatabaseOfTheFirstSchemaIsMigratedWithItsRecords) {
    {
        postgres::Connection older;
        older.open(m_database);
        postgres::migrate(older, 1);
    }
    PostgresServer::execute(m_database, "INSERT INTO projects(name, color) VALUES($1, $2)", {"Acme", "#336699"});
    const char* insertEvent =
        "INSERT INTO events(type, sensor, device, \"user\", application, timestamp, ts_ms, path, title, payload, "
        "received_ms, dedup) VALUES($1, 'FocusSensor', 'laptop', 'ann', $2, $3, $4, '', $2, '{}', $4, $5)";
    PostgresServer::execute(m_database, insertEvent,
                            {"applicationDidGetFocus", "Code", "2024-05-01T09:00:00Z", "1714554000000", "a"});
    PostgresServer::execute(m_database, insertEvent,
                            {"userIdleStart", "", "2024-05-01T10:00:00Z", "1714557600000", "b"});

    DunmereProcess server({.environment = {"TZ=UTC"}, .database = m_database});
    EXPECT_EQ(server.query("SELECT version FROM schema_version"), std::to_string(postgres::kSchemaVersion));
    EXPECT_EQ(server.query("SELECT count(*) FROM events"), "2");
    EXPECT_EQ(server.query("SELECT to_regclass('day_summaries') IS NULL"), "t");
    RestClient rest(server.port());
    auto projects = rest.get("/mirror/RMProjects");
    ASSERT_TRUE(projects);
    EXPECT_NE(projects->body.find("Acme"), std::string::npos) << projects->body;
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200) << report->body;
    EXPECT_EQ(json::parse(report->body).value("focus", -1), 3'600'000);
}

// Refused at start in one line, and the database is left as it was: a schema newer than this
// dunmere, a server that does not answer, an address that is no PostgreSQL address.
TEST_F(PostgresStoreTest, AStoreThatCannotBeUsedIsOneLineAtStart) {
    { PostgresStore made(m_database, TempDir().path().string()); }
    PostgresServer::query(m_database, "UPDATE schema_version SET version = 99");
    const std::string nobody = "postgres://dunmere@127.0.0.1:" + std::to_string(freePort()) + "/none";
    const struct {
        const char* name;
        std::string database;
        std::string says;
    } cases[] = {
        {"newer schema", m_database, "database version 99 is newer than this dunmere supports"},
        {"no server", nobody, "cannot connect to PostgreSQL:"},
        {"not an address", "mysql://x/y", "--database takes a PostgreSQL address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DunmereProcess server({.waitUntilServing = false, .database = c.database});
        ASSERT_EQ(server.waitForExit(std::chrono::seconds(30)), 1);
        const std::string said = server.standardError();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    EXPECT_EQ(PostgresServer::query(m_database, "SELECT version FROM schema_version"), "99");
}

} // namespace
} // namespace dunmere::test
