// Dunmere's reports against a real store (no HTTP): SQLite in a temporary folder, or a database of a
// real PostgreSQL server (storeUnderTest()): the project
// rules over stored days, how focus time is read from stored events, which claim wins (activities over rules), daily
// aggregates, billing, timesheets and the schema migration, and that none of it alters an event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include <sqlite3.h>

#include "DunmereAggregator.h"
#include "DunmereFocus.h"
#include "DunmereProcess.h"
#include "DunmereReports.h"
#include "DunmereRuleSet.h"
#include "PostgresServer.h"
#include "store/postgres/PostgresStore.h"
#include "store/sqlite/SqliteStore.h"
#include "ServerTestSupport.h"

namespace dunmere::test {
namespace {

using nlohmann::json;


// All stored events, every column, in order: what must never change.
std::string sqliteEventsDump(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM events ORDER BY id", -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot read " << database << ": " << sqlite3_errmsg(db);
    }
    std::string dump;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
            dump.append(text ? text : "<null>", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            dump += '|';
        }
        dump += '\n';
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return dump;
}

class DunmereReportsTest : public InUtc {
protected:
    void SetUp() override {
        InUtc::SetUp();
        if (storeUnderTest() == TestStore::Sqlite) {
            m_store = std::make_unique<SqliteStore>(m_folder.path(), SqliteStore::Access::Shared);
            return;
        }
        std::string whyNot;
        PostgresServer* server = PostgresServer::shared(whyNot);
        ASSERT_NE(server, nullptr) << whyNot;
        m_database = server->freshDatabase();
        m_store = std::make_unique<PostgresStore>(m_database, m_folder.path());
    }
    // All stored events, every column, in order: what must never change.
    std::string eventsDump() const {
        if (m_database.empty()) {
            return sqliteEventsDump(m_folder.path() / "dunmere.sqlite");
        }
        return PostgresServer::query(m_database, "SELECT string_agg(e::text, '|' ORDER BY id) FROM events e");
    }
    void focus(Millis at, const std::string& app, const std::string& path, const std::string& title) {
        EventRecord e;
        e.type = "applicationDidGetFocus";
        e.sensor = e.device = e.user = "s";
        e.application = app;
        e.timestamp = at;
        e.timestampText = std::to_string(at);
        e.path = path;
        e.title = title;
        e.payloadJson = "{}";
        e.dedupKey = "key" + std::to_string(++m_events);
        m_store->addEvent(e);
    }
    void idle(Millis at, const char* type = "userIdleStart") {
        EventRecord e;
        e.type = type;
        e.sensor = e.device = e.user = "s";
        e.timestamp = at;
        e.timestampText = std::to_string(at);
        e.payloadJson = R"({"idlesinceseconds": 0})";
        e.dedupKey = "key" + std::to_string(++m_events);
        m_store->addEvent(e);
    }
    static DaySpan day(const char* key) { return *dayNamed(key); }
    std::map<std::string, Millis> projectsOn(const char* key) {
        return DunmereReports(*m_store).report(day(key), day(key), kNow).days.at(0).projects;
    }
    std::int64_t addRule(const std::string& project, std::vector<RuleCondition> conditions) {
        return m_store->addRule(rule(project, std::move(conditions)));
    }

    static constexpr Millis kNow = kMay1 + 30 * kDay;
    TempDir m_folder;
    std::string m_database; // the PostgreSQL store's; empty on SQLite
    std::unique_ptr<Store> m_store;
    int m_events = 0;
};

// On 1 May: Code on "acme" 9:00–11:00, Firefox on the Acme board 11:00–12:00, then idle.
TEST_F(DunmereReportsTest, ActivitiesFromTheTrayKeepPriorityOverRules) {
    focus(kMay1 + 9 * kHour, "Code", "/src/acme/main.cpp", "main.cpp");
    focus(kMay1 + 11 * kHour, "Firefox", "https://board.acme.com/x", "Board");
    idle(kMay1 + 12 * kHour);
    addRule("Acme", {contains(RuleField::Application, "code")});
    const std::int64_t call = m_store->addProject("Calls", "#123456");
    m_store->addActivity(call, "Standup", kMay1 + 10 * kHour, kMay1 + 10 * kHour + 30 * kMinute);

    const auto projects = projectsOn("2024-05-01");
    EXPECT_EQ(projects, (std::map<std::string, Millis>{{"Acme", 90 * kMinute}, {"Calls", 30 * kMinute}}));
    const auto report = DunmereReports(*m_store).report(day("2024-05-01"), day("2024-05-01"), kNow);
    EXPECT_EQ(report.days[0].unassigned, kHour); // the board hour no rule claims
    EXPECT_EQ(report.focus, 3 * kHour);
    EXPECT_EQ(report.sites, (std::vector<std::pair<std::string, Millis>>{{"board.acme.com", kHour}}));
}

// The client died at 17:20 on 1 May without ending Code's window (begun at 17:00) and was started
// again on 3 May. Its checks were heard until 17:20.
TEST_F(DunmereReportsTest, AWindowTheClientNeverEndedCountsUntilItsLastContactOnly) {
    focus(kMay1 + 17 * kHour, "Code", "", "main.cpp");
    for (Millis at = kMay1 + 16 * kHour; at <= kMay1 + 17 * kHour + 20 * kMinute; at += 10'000) {
        m_store->noteClientContact(at);
    }
    focus(kMay1 + 2 * kDay + 9 * kHour, "Mail", "", "Inbox");
    idle(kMay1 + 2 * kDay + 10 * kHour);
    const std::string before = eventsDump();

    const auto report = DunmereReports(*m_store).report(day("2024-05-01"), day("2024-05-03"), kNow);
    ASSERT_EQ(report.days.size(), 3u);
    EXPECT_EQ(report.days[0].focus, 50 * kMinute) << "20 min of contact and the 30 min grace";
    EXPECT_EQ(report.days[1].focus, 0) << "nothing on the day the client was not running";
    EXPECT_EQ(report.days[2].focus, kHour) << "nor before the first focus of the next start";
    // The day view reads the same blocks.
    const FocusTimeline shown = m_store->timeline(kMay1, kMay1 + kDay, kNow);
    ASSERT_EQ(shown.blocks.size(), 1u);
    EXPECT_EQ(shown.blocks[0].end, kMay1 + 17 * kHour + 50 * kMinute);
    EXPECT_EQ(eventsDump(), before);
}

// On 1 May: Code 9:00–10:00, away 10:00–11:30 (answered: a break until 10:20, then a meeting for
// Acme, of which a tray activity already holds 11:00–11:15), Code 11:30–13:30 but for 12:00–12:03
// away: 2 h 57 min for "Dev".
TEST_F(DunmereReportsTest, AwayAnswersCountInEveryReportAndChangeNoEvent) {
    focus(kMay1 + 9 * kHour, "Code", "", "a.cpp");
    idle(kMay1 + 10 * kHour);
    idle(kMay1 + 11 * kHour + 30 * kMinute, "userIdleEnd");
    idle(kMay1 + 12 * kHour);
    idle(kMay1 + 12 * kHour + 3 * kMinute, "userIdleEnd");
    focus(kMay1 + 13 * kHour, "Code", "", "a.cpp");
    idle(kMay1 + 13 * kHour + 30 * kMinute);
    addRule("Dev", {contains(RuleField::Application, "code")});
    m_store->addActivity(m_store->addProject("Acme", "#aa0000"), "Call", kMay1 + 11 * kHour,
                         kMay1 + 11 * kHour + 15 * kMinute);
    const std::string before = eventsDump();
    DunmereReports reports(*m_store);
    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Acme", 15 * kMinute}, {"Dev", 177 * kMinute}}));

    const Millis away = kMay1 + 10 * kHour;
    // The whole period as a break, then its later part as the meeting: the later answer wins there.
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        reports.answerAway(away, away + 90 * kMinute, std::nullopt, kNow)));
    const auto meeting = reports.answerAway(away + 20 * kMinute, away + 90 * kMinute, "Acme", kNow);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(meeting));
    const auto answers = m_store->awayAnswersBetween(kMay1, kMay1 + kDay);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].end, away + 20 * kMinute);
    EXPECT_FALSE(answers[0].project);

    // 70 min of meeting, 15 of them the activity's already: 55 + 15 for Acme.
    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Acme", 70 * kMinute}, {"Dev", 177 * kMinute}}));
    const json sheet = reports.timesheet(day("2024-05-01"), day("2024-05-01"), kNow, {});
    EXPECT_EQ(sheet["total"], 247 * kMinute);
    const FocusStats stats = reports.focusStats(day("2024-05-01"), day("2024-05-01"), kNow);
    ASSERT_FALSE(stats.projects.empty());
    EXPECT_EQ(stats.projects[0].project, "Dev");
    EXPECT_EQ(stats.projects[1].project, "Acme");
    EXPECT_EQ(stats.projects[1].longest, 70 * kMinute);

    const struct {
        const char* what;
        Millis start, end;
        int status;
    } refused[] = {
        {"outside any away period", kMay1 + 9 * kHour, kMay1 + 9 * kHour + 10 * kMinute, 409},
        {"reaching past the period", away + kHour, away + 2 * kHour, 409},
        {"a period shorter than five minutes", kMay1 + 12 * kHour, kMay1 + 12 * kHour + 3 * kMinute, 409},
        {"an empty range", away, away, 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto answer = reports.answerAway(c.start, c.end, "Acme", kNow);
        ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
        EXPECT_EQ(std::get<Refusal>(answer).status, c.status);
    }
    // A billed day keeps its answers as they were, and its totals (counted once).
    ASSERT_TRUE(reports.markBilled(day("2024-05-01"), day("2024-05-01"), kNow));
    EXPECT_EQ(reports.removeAwayAnswer(std::get<std::int64_t>(meeting))->status, 409);
    EXPECT_EQ(std::get<Refusal>(reports.answerAway(away, away + 10 * kMinute, "Other", kNow)).status, 409);
    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Acme", 70 * kMinute}, {"Dev", 177 * kMinute}}));

    EXPECT_EQ(eventsDump(), before);
}

// A bulk load (three days at once), then a late event and a rule change: each time, once it is
// quiet, the days are built without any report asking for them.
// Storing events never waits for the disk until the write-ahead log is very long: the log is folded
// into the database at a quiet moment (the aggregator's), once it is long, and within a commit only
// when that commit makes it very long, so that it never grows past that.
TEST_F(InUtc, TheLogIsFoldedWhenQuietAndWithinACommitOnlyWhenVeryLong) {
    if (storeUnderTest() == TestStore::Postgres) {
        GTEST_SKIP() << "about the SQLite file";
    }
    TempDir folder;
    auto store = std::make_unique<SqliteStore>(folder.path(), SqliteStore::Access::Exclusive,
                                                SqliteStore::LogLimits{.quietFold = 20, .commitFold = 90});
    const std::filesystem::path log = folder.path() / "dunmere.sqlite-wal";
    // The log file's length in pages; a folded log is written again from its start, so this is the
    // longest the log was since the last time it was emptied.
    auto logPages = [&] { return std::filesystem::file_size(log) / (4096 + 24); };
    int stored = 0;
    auto storeOne = [&] {
        EventRecord e;
        e.type = "applicationDidGetFocus";
        e.sensor = e.device = e.user = e.application = "s";
        e.timestamp = kMay1 + stored * 1000;
        e.timestampText = std::to_string(e.timestamp);
        e.payloadJson = "{}";
        e.dedupKey = "key" + std::to_string(++stored);
        store->addEvent(e);
    };

    store->foldLogWhenLong(); // the new database's tables filled more than 20 pages
    ASSERT_EQ(std::filesystem::file_size(log), 0u);
    storeOne();
    store->foldLogWhenLong();
    EXPECT_GT(std::filesystem::file_size(log), 0u) << "a short log was folded";
    while (logPages() < 20 && stored < 1000) {
        storeOne();
    }
    store->foldLogWhenLong();
    EXPECT_EQ(std::filesystem::file_size(log), 0u) << "a long log was not folded";

    std::uintmax_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        storeOne();
        longest = std::max(longest, logPages());
    }
    EXPECT_GE(longest, 60u) << "folded within commits before the log was very long";
    EXPECT_LE(longest, 90u + 4) << "the log grew past the length a commit folds";
    EXPECT_EQ(store->eventCount(), stored);

    // The aggregator's quiet moment folds a long log.
    store.reset();
    store = std::make_unique<SqliteStore>(folder.path(), SqliteStore::Access::Exclusive,
                                           SqliteStore::LogLimits{.quietFold = 20, .commitFold = 90});
    while (logPages() < 20 && stored < 2000) {
        storeOne();
    }
    DunmereAggregator aggregator(*store, std::chrono::milliseconds(0), [] { return kMay1 + 30 * kDay; });
    ASSERT_TRUE(aggregator.waitUntilBuilt(std::chrono::seconds(60)));
    // Building the aggregates afterwards writes a few pages again.
    EXPECT_LT(logPages(), 20u) << "the quiet moment left a long log";
    EXPECT_EQ(store->eventCount(), stored);
}

TEST_F(DunmereReportsTest, AggregatesAreBuiltInTheBackgroundOnceItIsQuiet) {
    if (!m_database.empty()) {
        GTEST_SKIP() << "the PostgreSQL store keeps no aggregates";
    }
    for (int d = 0; d < 3; ++d) {
        focus(kMay1 + d * kDay + 9 * kHour, "Code", "", "a.cpp");
        idle(kMay1 + d * kDay + 11 * kHour);
    }
    const auto database = m_folder.path() / "dunmere.sqlite";
    const std::string kept = "SELECT group_concat(day || ' ' || focus_ms, ', ') FROM "
                             "(SELECT * FROM day_summaries ORDER BY day)";
    const std::string projects = "SELECT group_concat(day || ' ' || project || ' ' || ms, ', ') FROM "
                                 "(SELECT * FROM day_projects WHERE ms > 0 ORDER BY day, project)";
    EXPECT_EQ(queryDatabase(database, kept), "");
    {
        DunmereAggregator aggregator(*m_store, std::chrono::milliseconds(0), [] { return kNow; });
        m_store->setChangeObserver([&](std::optional<Millis> from) { aggregator.poke(from); });
        ASSERT_TRUE(aggregator.waitUntilBuilt(std::chrono::seconds(60)));
        EXPECT_EQ(queryDatabase(database, kept),
                  "2024-05-01 7200000, 2024-05-02 7200000, 2024-05-03 7200000");
        EXPECT_EQ(queryDatabase(database, projects),
                  "2024-05-01  7200000, 2024-05-02  7200000, 2024-05-03  7200000"); // unassigned

        focus(kMay1 + kDay + 10 * kHour, "Mail", "", "Inbox");
        addRule("Dev", {contains(RuleField::Application, "code")});
        ASSERT_TRUE(aggregator.waitUntilBuilt(std::chrono::seconds(60)));
        EXPECT_EQ(queryDatabase(database, kept),
                  "2024-05-01 7200000, 2024-05-02 7200000, 2024-05-03 7200000");
        EXPECT_EQ(
            queryDatabase(database, projects),
            "2024-05-01 Dev 7200000, 2024-05-02  3600000, 2024-05-02 Dev 3600000, 2024-05-03 Dev 7200000");
        m_store->setChangeObserver({});
    }
}

// On 1 May: Code 9:00–11:00 ("Dev" by rule), a tray activity "Calls" 10:00–10:30, away 11:00–12:00
// answered "Acme". Then by hand: 9:30–10:15 to "Client", 11:30–11:45 to "Client" (inside the answered
// away time), and a block 14:00–15:00 added with a note.
TEST_F(DunmereReportsTest, TimeAssignedByHandWinsOverEverythingAndChangesNoEvent) {
    focus(kMay1 + 9 * kHour, "Code", "", "a.cpp");
    idle(kMay1 + 11 * kHour);
    idle(kMay1 + 12 * kHour, "userIdleEnd");
    idle(kMay1 + 12 * kHour + 30 * kMinute);
    addRule("Dev", {contains(RuleField::Application, "code")});
    m_store->addActivity(m_store->addProject("Calls", "#00aa00"), "Standup", kMay1 + 10 * kHour,
                         kMay1 + 10 * kHour + 30 * kMinute);
    DunmereReports reports(*m_store);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        reports.answerAway(kMay1 + 11 * kHour, kMay1 + 12 * kHour, "Acme", kNow)));
    const std::string before = eventsDump();
    EXPECT_EQ(
        projectsOn("2024-05-01"),
        (std::map<std::string, Millis>{{"Acme", kHour}, {"Calls", 30 * kMinute}, {"Dev", 120 * kMinute}}));

    auto assign = [&](Millis start, Millis end, const char* project, const char* note = "") {
        return reports.assignTime({0, kMay1 + start, kMay1 + end, project, note}, kNow);
    };
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        assign(9 * kHour + 30 * kMinute, 10 * kHour + 15 * kMinute, "Client")));
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        assign(11 * kHour + 30 * kMinute, 11 * kHour + 45 * kMinute, "Client")));
    const auto added = assign(14 * kHour, 15 * kHour, "Client", "Workshop, on paper");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(added));
    // Client: 45 + 15 + 60 min. Calls: 10:15–10:30. Dev: 9:00–9:30 and 10:30–11:00 (12:00–12:30 too).
    // Acme: the away hour less the quarter assigned by hand.
    EXPECT_EQ(projectsOn("2024-05-01"), (std::map<std::string, Millis>{{"Acme", 45 * kMinute},
                                                                       {"Calls", 15 * kMinute},
                                                                       {"Client", 120 * kMinute},
                                                                       {"Dev", 90 * kMinute}}));
    const FocusStats stats = reports.focusStats(day("2024-05-01"), day("2024-05-01"), kNow);
    ASSERT_FALSE(stats.projects.empty());
    EXPECT_EQ(stats.projects[0].project, "Client");
    EXPECT_EQ(stats.projects[0].longest, kHour);

    // A later edit over an earlier one takes the overlap; removing it gives the time back.
    const auto later = assign(9 * kHour, 9 * kHour + 45 * kMinute, "Other");
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(later));
    EXPECT_EQ(projectsOn("2024-05-01").at("Client"), 105 * kMinute);
    EXPECT_EQ(projectsOn("2024-05-01").at("Other"), 45 * kMinute);
    EXPECT_FALSE(reports.removeAssignedTime(std::get<std::int64_t>(later)));
    EXPECT_EQ(projectsOn("2024-05-01").count("Other"), 0u);
    EXPECT_EQ(projectsOn("2024-05-01").at("Dev"), 105 * kMinute)
        << "9:00–9:45 back to the rule: the earlier entry kept only what lay outside the later one";

    const struct {
        const char* what;
        Millis start, end;
        const char* project;
        int status;
    } refused[] = {
        {"an empty range", 9 * kHour, 9 * kHour, "P", 400},
        {"longer than a day", 0, kDay + kMinute, "P", 400},
        {"ahead of now", 29 * kDay, 31 * kDay, "P", 400},
        {"no project", 9 * kHour, 10 * kHour, "", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const auto answer = assign(c.start, c.end, c.project);
        ASSERT_TRUE(std::holds_alternative<Refusal>(answer));
        EXPECT_EQ(std::get<Refusal>(answer).status, c.status);
    }
    ASSERT_TRUE(reports.markBilled(day("2024-05-01"), day("2024-05-01"), kNow));
    EXPECT_EQ(std::get<Refusal>(assign(16 * kHour, 17 * kHour, "P")).status, 409);
    EXPECT_EQ(reports.removeAssignedTime(std::get<std::int64_t>(added))->status, 409);

    EXPECT_EQ(eventsDump(), before);
}

TEST_F(DunmereReportsTest, ChangedRulesRecolourPastDaysButNotBilledOnes) {
    for (int d = 0; d < 3; ++d) {
        focus(kMay1 + d * kDay + 9 * kHour, "Firefox", "https://github.com/acme/app", "PR #1 · acme/app");
        idle(kMay1 + d * kDay + 11 * kHour);
    }
    const std::string before = eventsDump();
    const std::int64_t id = addRule("GitHub", {contains(RuleField::Host, "github.com")});
    EXPECT_EQ(projectsOn("2024-05-01"), (std::map<std::string, Millis>{{"GitHub", 2 * kHour}}));
    EXPECT_EQ(projectsOn("2024-05-03"), (std::map<std::string, Millis>{{"GitHub", 2 * kHour}})); // now kept

    ASSERT_TRUE(DunmereReports(*m_store).markBilled(day("2024-05-01"), day("2024-05-02"), kNow));
    EXPECT_FALSE(DunmereReports(*m_store).markBilled(day("2024-05-02"), day("2024-05-03"), kNow))
        << "a day may be billed only once";

    // A later rule takes the time of unbilled days only.
    m_store->replaceRule(id, rule("Client: $1", {regex(RuleField::UrlPath, "^/(\\w+)/")}));
    EXPECT_EQ(projectsOn("2024-05-01"), (std::map<std::string, Millis>{{"GitHub", 2 * kHour}}));
    EXPECT_EQ(projectsOn("2024-05-02"), (std::map<std::string, Millis>{{"GitHub", 2 * kHour}}));
    EXPECT_EQ(projectsOn("2024-05-03"), (std::map<std::string, Millis>{{"Client: acme", 2 * kHour}}));
    const auto report = DunmereReports(*m_store).report(day("2024-05-01"), day("2024-05-03"), kNow);
    EXPECT_TRUE(report.days[0].billed);
    EXPECT_FALSE(report.days[2].billed);

    EXPECT_EQ(eventsDump(), before);
}

TEST_F(DunmereReportsTest, PreviewTellsWhatARuleWouldClaimBeforeItIsSaved) {
    for (int d = 0; d < 9; ++d) {
        focus(kMay1 + d * kDay + 9 * kHour, "Code", "", "report.tex - Thesis");
        focus(kMay1 + d * kDay + 9 * kHour + (d == 0 ? 140 : 90) * kMinute, "Mail", "", "Inbox");
        idle(kMay1 + d * kDay + 12 * kHour);
    }
    addRule("Writing", {contains(RuleField::Title, "report"), contains(RuleField::Application, "code")});
    const RulePreview preview =
        DunmereReports(*m_store).preview(rule("Thesis", {contains(RuleField::Title, "thesis")}), kNow);
    EXPECT_EQ(preview.ms, 14 * kHour + 20 * kMinute); // 2 h 20 min on the first day, 1 h 30 min on 8 more
    EXPECT_EQ(preview.days, 9);
    EXPECT_EQ(preview.unassigned, 0) << "the rule \"Writing\" claims all of it today";
    EXPECT_TRUE(m_store->rules().size() == 1) << "a preview saves nothing";
}

TEST_F(DunmereReportsTest, DailyAggregatesFollowLateEventsAndActivities) {
    focus(kMay1 + 9 * kHour, "Code", "", "a");
    idle(kMay1 + 10 * kHour);
    focus(kMay1 + kDay + 9 * kHour, "Code", "", "a");
    idle(kMay1 + kDay + 10 * kHour);
    addRule("Dev", {contains(RuleField::Application, "code")});
    EXPECT_EQ(projectsOn("2024-05-01").at("Dev"), kHour); // computed, then kept

    // An event that arrives late for a kept day changes it.
    focus(kMay1 + 9 * kHour + 30 * kMinute, "Mail", "", "b");
    EXPECT_EQ(projectsOn("2024-05-01").at("Dev"), 30 * kMinute);
    // So does an activity recorded afterwards.
    m_store->addActivity(m_store->addProject("Call", "#000000"), "Call", kMay1 + 9 * kHour,
                         kMay1 + 9 * kHour + 10 * kMinute);
    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Call", 10 * kMinute}, {"Dev", 20 * kMinute}}));
    EXPECT_EQ(projectsOn("2024-05-02").at("Dev"), kHour);
}

TEST_F(DunmereReportsTest, TimesheetRoundsAndLeavesTitlesOutUnlessAsked) {
    focus(kMay1 + 9 * kHour, "Firefox", "https://acme.com/secret-plan", "Secret plan");
    idle(kMay1 + 9 * kHour + 52 * kMinute);
    addRule("Acme", {contains(RuleField::Host, "acme")});
    DunmereReports reports(*m_store);
    TimesheetOptions options;
    options.stepMinutes = 15;
    options.rates = {{"Acme", 80.0}};
    const json sheet = reports.timesheet(day("2024-05-01"), day("2024-05-02"), kNow, options);
    EXPECT_EQ(sheet["projects"][0]["days"], json({45 * kMinute, 0}));
    EXPECT_EQ(sheet["projects"][0]["amount"], 60.0);
    const std::string csv = DunmereReports::timesheetCsv(sheet);
    EXPECT_EQ(csv, "\"Project\",\"2024-05-01\",\"2024-05-02\",\"Total hours\",\"Rate\",\"Amount\"\r\n"
                   "\"Acme\",0.75,0.00,0.75,80.0,60.0\r\n"
                   "\"Total\",0.75,0.00,0.75,,60.0\r\n");
    options.details = true;
    const std::string detailed =
        DunmereReports::timesheetCsv(reports.timesheet(day("2024-05-01"), day("2024-05-01"), kNow, options));
    EXPECT_NE(detailed.find("\"Secret plan\",\"https://acme.com/secret-plan\""), std::string::npos)
        << detailed;
}

// A database written before reports existed opens, gains the new tables and keeps every event.
TEST_F(InUtc, MigratesAnExistingDatabaseAndKeepsItsEvents) {
    if (storeUnderTest() == TestStore::Postgres) {
        GTEST_SKIP() << "about the SQLite file";
    }
    TempDir folder;
    const auto file = folder.path() / "dunmere.sqlite";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const char* v1 = R"sql(
            CREATE TABLE events(id INTEGER PRIMARY KEY, type TEXT NOT NULL, sensor TEXT NOT NULL,
                device TEXT NOT NULL, user TEXT NOT NULL, application TEXT NOT NULL, timestamp TEXT NOT NULL,
                ts_ms INTEGER NOT NULL, path TEXT NOT NULL, title TEXT NOT NULL, payload TEXT NOT NULL,
                screenshot TEXT, received_ms INTEGER NOT NULL, dedup BLOB NOT NULL UNIQUE);
            CREATE INDEX events_ts ON events(ts_ms);
            CREATE TABLE projects(id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL);
            CREATE TABLE activities(id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects(id),
                name TEXT NOT NULL, start_ms INTEGER NOT NULL, end_ms INTEGER);
            CREATE INDEX activities_start ON activities(start_ms);
            CREATE TABLE observations(id INTEGER PRIMARY KEY, ts_ms INTEGER NOT NULL, text TEXT NOT NULL,
                created_ms INTEGER NOT NULL);
            CREATE INDEX observations_ts ON observations(ts_ms);
            INSERT INTO events VALUES(1, 'applicationDidGetFocus', 's', 'd', 'u', 'Code', '2024-05-01T09:00:00Z',
                1714554000000, '/src/a.cpp', 'a.cpp', '{}', NULL, 1714554000001, x'01');
            INSERT INTO events VALUES(2, 'userIdleStart', 's', 'd', 'u', '', '2024-05-01T10:00:00Z',
                1714557600000, '', '', '{"idlesinceseconds":0}', NULL, 1714557600001, x'02');
            PRAGMA user_version = 1;)sql";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string before = sqliteEventsDump(file);
    {
        SqliteStore store(folder.path());
        store.addRule(rule("Dev", {contains(RuleField::Application, "code")}));
        DunmereReports reports(store);
        EXPECT_EQ(reports.report(*dayNamed("2024-05-01"), *dayNamed("2024-05-01"), kMay1 + 9 * kDay).projects,
                  (std::vector<std::pair<std::string, Millis>>{{"Dev", kHour}}));
        EXPECT_TRUE(reports.markBilled(*dayNamed("2024-05-01"), *dayNamed("2024-05-01"), kMay1 + 9 * kDay));
    }
    EXPECT_EQ(sqliteEventsDump(file), before);
    EXPECT_EQ(queryDatabase(file, "PRAGMA user_version"), std::to_string(SqliteStore::kSchemaVersion));
}

TEST_F(DunmereReportsTest, SearchFindsTitlesAddressesAndNotesByDay) {
    focus(kMay1 + 9 * kHour, "Firefox", "https://wiki.acme.com/Budget", "Budget 2024 — Wiki");
    focus(kMay1 + 10 * kHour, "Code", "/src/budget.cpp", "budget.cpp");
    focus(kMay1 + 11 * kHour, "Mail", "", "Inbox");
    idle(kMay1 + 12 * kHour);
    focus(kMay1 + 2 * kDay + 9 * kHour, "Mail", "", "Re: BUDGET");
    idle(kMay1 + 2 * kDay + 9 * kHour + 30 * kMinute);
    m_store->addObservation(kMay1 + kDay + 15 * kHour, "Budget meeting went long");
    m_store->addObservation(kMay1 + kDay + 16 * kHour, "Lunch");

    const auto days = DunmereReports(*m_store).search("budget", day("2024-05-01"), day("2024-05-31"), kNow);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].day, "2024-05-01");
    EXPECT_EQ(days[0].ms, 2 * kHour); // the wiki page (by title and address) and the source file
    EXPECT_EQ(days[1].day, "2024-05-02");
    EXPECT_EQ(days[1].ms, 0);
    ASSERT_EQ(days[1].notes.size(), 1u);
    EXPECT_EQ(days[1].notes[0].text, "Budget meeting went long");
    EXPECT_EQ(days[2].windows, (std::vector<std::pair<std::string, Millis>>{{"Re: BUDGET", 30 * kMinute}}));
}

TEST_F(DunmereReportsTest, FocusFiguresFollowProjectsNotWindows) {
    // 9:00 Code (Dev) 20 min, 9:20 Terminal (Dev) 20 min, 9:40 Mail 10 min, 9:50 Code (Dev) 10 min, idle.
    focus(kMay1 + 9 * kHour, "Code", "", "a.cpp");
    focus(kMay1 + 9 * kHour + 20 * kMinute, "Terminal", "", "make");
    focus(kMay1 + 9 * kHour + 40 * kMinute, "Mail", "", "Inbox");
    focus(kMay1 + 9 * kHour + 50 * kMinute, "Code", "", "b.cpp");
    idle(kMay1 + 10 * kHour);
    addRule("Dev", {regex(RuleField::Application, "^(Code|Terminal)$")});
    const FocusStats stats = DunmereReports(*m_store).focusStats(day("2024-05-01"), day("2024-05-01"), kNow);
    EXPECT_EQ(stats.switches, 4);
    EXPECT_EQ(stats.focus, kHour);
    ASSERT_EQ(stats.projects.size(), 2u);
    EXPECT_EQ(stats.projects[0].project, "Dev");
    EXPECT_EQ(stats.projects[0].longest, 40 * kMinute) << "two windows of one project make one block";
    EXPECT_EQ(stats.projects[0].inLongBlocks, 40 * kMinute);
    EXPECT_EQ(stats.projects[1].project, ""); // Mail: unassigned
    EXPECT_EQ(stats.inLongBlocks, 40 * kMinute);
}

} // namespace
} // namespace dunmere::test

namespace dunmere::test {
namespace {

// On 1 May: Code 9:00–10:00 (a rule names it "ACME WEBSITE"), away 10:00–11:00 (answered for
// "globex"), Code again 11:00–11:30; an hour assigned by hand on 2 May to "acme website", and a
// Globex activity that day. Names in any case are one project; a rename and a merge carry the
// history along, and a billed day keeps its sum under the new name.
TEST_F(DunmereReportsTest, ProjectNamesInAnyCaseAreOneProjectAndRenamesAndMergesKeepTheirHistory) {
    const std::int64_t acme = m_store->addProject("Acme Website", "#aa0000");
    const std::int64_t globex = m_store->addProject("Globex", "#00aa00");
    focus(kMay1 + 9 * kHour, "Code", "", "a.cpp");
    idle(kMay1 + 10 * kHour);
    idle(kMay1 + 11 * kHour, "userIdleEnd");
    idle(kMay1 + 11 * kHour + 30 * kMinute);
    addRule("ACME WEBSITE", {contains(RuleField::Application, "code")});
    m_store->addActivity(globex, "Call", kMay1 + kDay + 14 * kHour, kMay1 + kDay + 14 * kHour + 20 * kMinute);
    DunmereReports reports(*m_store);
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        reports.answerAway(kMay1 + 10 * kHour, kMay1 + 11 * kHour, "globex", kNow)));
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(
        reports.assignTime({0, kMay1 + kDay + 9 * kHour, kMay1 + kDay + 10 * kHour, "acme website", ""}, kNow)));
    EXPECT_EQ(projectByName(*m_store, "ACME WEBSİTE"), std::nullopt) << "a dotted capital I is no i";
    const std::string before = eventsDump();

    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Acme Website", 90 * kMinute}, {"Globex", kHour}}));
    EXPECT_EQ(projectsOn("2024-05-02"),
              (std::map<std::string, Millis>{{"Acme Website", kHour}, {"Globex", 20 * kMinute}}));
    ASSERT_TRUE(reports.markBilled(day("2024-05-01"), day("2024-05-01"), kNow));

    EXPECT_EQ(m_store->renameProject(acme, "Acme Site"), acme);
    EXPECT_EQ(projectsOn("2024-05-01"),
              (std::map<std::string, Millis>{{"Acme Site", 90 * kMinute}, {"Globex", kHour}}));
    EXPECT_EQ(projectsOn("2024-05-02"),
              (std::map<std::string, Millis>{{"Acme Site", kHour}, {"Globex", 20 * kMinute}}));

    // Globex into "acme site": the project that remains is Acme's, under its own name.
    EXPECT_EQ(m_store->renameProject(globex, "acme site"), acme);
    EXPECT_EQ(projectsOn("2024-05-01"), (std::map<std::string, Millis>{{"Acme Site", 150 * kMinute}}));
    EXPECT_EQ(projectsOn("2024-05-02"), (std::map<std::string, Millis>{{"Acme Site", 80 * kMinute}}));
    ASSERT_EQ(m_store->projects().size(), 1u);
    EXPECT_EQ(m_store->activitiesBetween(kMay1, kMay1 + 2 * kDay).at(0).projectName, "Acme Site");
    EXPECT_EQ(m_store->rules().at(0).project, "Acme Site");
    EXPECT_EQ(m_store->renameProject(globex, "Again"), std::nullopt) << "merged away";
    EXPECT_EQ(eventsDump(), before);
}

} // namespace
} // namespace dunmere::test
