#include "store/sqlite/Schema.h"

#include <iterator>
#include <string>

#include "store/Store.h"
#include "store/sqlite/Database.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere::sqlite {

namespace {

// Schema steps; step i brings the database from user_version i to i + 1.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE events(
        id INTEGER PRIMARY KEY,
        type TEXT NOT NULL,
        sensor TEXT NOT NULL,
        device TEXT NOT NULL,
        user TEXT NOT NULL,
        application TEXT NOT NULL,
        timestamp TEXT NOT NULL,
        ts_ms INTEGER NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        payload TEXT NOT NULL,
        screenshot TEXT,
        received_ms INTEGER NOT NULL,
        dedup BLOB NOT NULL UNIQUE);
    CREATE INDEX events_ts ON events(ts_ms);
    CREATE TABLE projects(
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL,
        color TEXT NOT NULL);
    CREATE TABLE activities(
        id INTEGER PRIMARY KEY,
        project_id INTEGER NOT NULL REFERENCES projects(id),
        name TEXT NOT NULL,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER);
    CREATE INDEX activities_start ON activities(start_ms);
    CREATE TABLE observations(
        id INTEGER PRIMARY KEY,
        ts_ms INTEGER NOT NULL,
        text TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE INDEX observations_ts ON observations(ts_ms);
    )sql",
    // Reports: project rules, daily aggregates (derived, dropped and rebuilt at will) and billing.
    R"sql(
    CREATE TABLE rules(
        id INTEGER PRIMARY KEY,
        position INTEGER NOT NULL,
        body TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE TABLE day_summaries(
        day TEXT PRIMARY KEY,
        focus_ms INTEGER NOT NULL,
        idle_ms INTEGER NOT NULL,
        switches INTEGER NOT NULL) WITHOUT ROWID;
    CREATE TABLE day_windows(
        day TEXT NOT NULL,
        application TEXT NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        ms INTEGER NOT NULL,
        free_ms INTEGER NOT NULL,
        PRIMARY KEY(day, application, path, title)) WITHOUT ROWID;
    CREATE TABLE day_totals(
        day TEXT NOT NULL,
        kind INTEGER NOT NULL,
        name TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, kind, name)) WITHOUT ROWID;
    CREATE TABLE day_projects(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, project)) WITHOUT ROWID;
    CREATE TABLE billed_ranges(
        id INTEGER PRIMARY KEY,
        first_day TEXT NOT NULL,
        last_day TEXT NOT NULL,
        billed_ms INTEGER NOT NULL);
    CREATE TABLE billed_totals(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms INTEGER NOT NULL,
        PRIMARY KEY(day, project)) WITHOUT ROWID;
    )sql",
    // When the client was heard from without a pause: bounds focus windows it never ended.
    R"sql(
    CREATE TABLE client_contacts(
        start_ms INTEGER PRIMARY KEY,
        end_ms INTEGER NOT NULL);
    DELETE FROM day_summaries;
    DELETE FROM day_windows;
    DELETE FROM day_totals;
    DELETE FROM day_projects;
    )sql",
    // What the user said an away period was: a break (no project) or time for a project. Kept apart
    // from the recorded events, which stay as they are.
    R"sql(
    CREATE TABLE away_answers(
        id INTEGER PRIMARY KEY,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER NOT NULL,
        project TEXT,
        created_ms INTEGER NOT NULL);
    CREATE INDEX away_answers_start ON away_answers(start_ms);
    )sql",
    // Time the user assigned by hand: a range of the timeline, part of a block or a block added
    // afterwards, with a note. Kept apart from the recorded events, which stay as they are.
    R"sql(
    CREATE TABLE manual_entries(
        id INTEGER PRIMARY KEY,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER NOT NULL,
        project TEXT NOT NULL,
        note TEXT NOT NULL,
        created_ms INTEGER NOT NULL);
    CREATE INDEX manual_entries_start ON manual_entries(start_ms);
    )sql",
    // Windows keep their own end past midnight and nights make no idle time: the kept figures are
    // read again from the events.
    R"sql(
    DELETE FROM day_summaries;
    DELETE FROM day_windows;
    DELETE FROM day_totals;
    DELETE FROM day_projects;
    )sql",
    // Time whose events the user deleted: nothing is known of it, not even that they were away.
    R"sql(
    CREATE TABLE erased_spans(
        id INTEGER PRIMARY KEY,
        start_ms INTEGER NOT NULL,
        end_ms INTEGER NOT NULL,
        resume_event INTEGER,
        erased_ms INTEGER NOT NULL);
    CREATE INDEX erased_spans_start ON erased_spans(start_ms);
    )sql",
    // The web app's settings (first day of the week, the hour a day begins, the look), one JSON text.
    R"sql(
    CREATE TABLE web_settings(
        id INTEGER PRIMARY KEY,
        body TEXT NOT NULL);
    )sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

} // namespace

void migrate(Database& db) {
    int version = 0;
    {
        Statement s(db, "PRAGMA user_version");
        if (s.step()) {
            version = static_cast<int>(s.integer(0));
        }
    }
    if (version > kSchemaVersion) {
        throw StoreError("database version " + std::to_string(version) +
                         " is newer than this dunmere supports (" + std::to_string(kSchemaVersion) + ")");
    }
    for (int step = version; step < kSchemaVersion; ++step) {
        Transaction transaction(db);
        db.exec(kMigrations[step]);
        db.exec(("PRAGMA user_version=" + std::to_string(step + 1)).c_str());
        transaction.commit();
    }
}

} // namespace dunmere::sqlite
