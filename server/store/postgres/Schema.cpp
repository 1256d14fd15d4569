#include "store/postgres/Schema.h"

#include <iterator>
#include <string>

#include "store/Store.h"
#include "store/postgres/Connection.h"

namespace dunmere::postgres {

namespace {

// Schema steps; step i brings the database from version i to i + 1. The tables are those of the
// SQLite store, with PostgreSQL's types.
const char* const kMigrations[] = {
    R"sql(
    CREATE TABLE events(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        type TEXT NOT NULL,
        sensor TEXT NOT NULL,
        device TEXT NOT NULL,
        "user" TEXT NOT NULL,
        application TEXT NOT NULL,
        timestamp TEXT NOT NULL,
        ts_ms BIGINT NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        payload TEXT NOT NULL,
        screenshot TEXT,
        received_ms BIGINT NOT NULL,
        dedup BYTEA NOT NULL UNIQUE);
    CREATE INDEX events_ts ON events(ts_ms);
    CREATE TABLE projects(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        name TEXT NOT NULL,
        color TEXT NOT NULL);
    CREATE TABLE activities(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        project_id BIGINT NOT NULL REFERENCES projects(id),
        name TEXT NOT NULL,
        start_ms BIGINT NOT NULL,
        end_ms BIGINT);
    CREATE INDEX activities_start ON activities(start_ms);
    CREATE TABLE observations(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        ts_ms BIGINT NOT NULL,
        text TEXT NOT NULL,
        created_ms BIGINT NOT NULL);
    CREATE INDEX observations_ts ON observations(ts_ms);
    CREATE TABLE rules(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        position BIGINT NOT NULL,
        body TEXT NOT NULL,
        created_ms BIGINT NOT NULL);
    CREATE TABLE day_summaries(
        day TEXT PRIMARY KEY,
        focus_ms BIGINT NOT NULL,
        idle_ms BIGINT NOT NULL,
        switches BIGINT NOT NULL);
    CREATE TABLE day_windows(
        day TEXT NOT NULL,
        application TEXT NOT NULL,
        path TEXT NOT NULL,
        title TEXT NOT NULL,
        ms BIGINT NOT NULL,
        free_ms BIGINT NOT NULL,
        PRIMARY KEY(day, application, path, title));
    CREATE TABLE day_totals(
        day TEXT NOT NULL,
        kind INTEGER NOT NULL,
        name TEXT NOT NULL,
        ms BIGINT NOT NULL,
        PRIMARY KEY(day, kind, name));
    CREATE TABLE day_projects(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms BIGINT NOT NULL,
        PRIMARY KEY(day, project));
    CREATE TABLE billed_ranges(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        first_day TEXT NOT NULL,
        last_day TEXT NOT NULL,
        billed_ms BIGINT NOT NULL);
    CREATE TABLE billed_totals(
        day TEXT NOT NULL,
        project TEXT NOT NULL,
        ms BIGINT NOT NULL,
        PRIMARY KEY(day, project));
    CREATE TABLE client_contacts(
        start_ms BIGINT PRIMARY KEY,
        end_ms BIGINT NOT NULL);
    CREATE TABLE away_answers(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        start_ms BIGINT NOT NULL,
        end_ms BIGINT NOT NULL,
        project TEXT,
        created_ms BIGINT NOT NULL);
    CREATE INDEX away_answers_start ON away_answers(start_ms);
    CREATE TABLE manual_entries(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        start_ms BIGINT NOT NULL,
        end_ms BIGINT NOT NULL,
        project TEXT NOT NULL,
        note TEXT NOT NULL,
        created_ms BIGINT NOT NULL);
    CREATE INDEX manual_entries_start ON manual_entries(start_ms);
    -- Every change of the projects or activities, by any process, takes the next number.
    CREATE SEQUENCE projects_version;
    )sql",
    // The daily figures are computed from the rows on this store, where several processes write:
    // the tables that would keep them were never filled, and go.
    R"sql(
    DROP TABLE day_summaries;
    DROP TABLE day_windows;
    DROP TABLE day_totals;
    DROP TABLE day_projects;
    )sql",
    // Time whose events the user deleted: nothing is known of it, not even that they were away.
    R"sql(
    CREATE TABLE erased_spans(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        start_ms BIGINT NOT NULL,
        end_ms BIGINT NOT NULL,
        resume_event BIGINT,
        erased_ms BIGINT NOT NULL);
    CREATE INDEX erased_spans_start ON erased_spans(start_ms);
    )sql",
    // The web app's settings (first day of the week, the hour a day begins, the look), one JSON text.
    R"sql(
    CREATE TABLE web_settings(
        id BIGINT PRIMARY KEY,
        body TEXT NOT NULL);
    )sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// Any number that all of Dunmere's processes agree on names the lock that orders their migrations.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7406318)";

} // namespace

void migrate(Connection& connection, int target) {
    Transaction transaction(connection);
    connection.run(kMigrationLock);
    connection.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    int version = 0;
    {
        Rows rows = connection.run("SELECT version FROM schema_version");
        if (rows.empty()) {
            connection.run("INSERT INTO schema_version(version) VALUES(0)");
        } else {
            version = static_cast<int>(rows.integer(0, 0));
        }
    }
    if (version > kSchemaVersion) {
        throw StoreError("database version " + std::to_string(version) + " is newer than this dunmere supports (" +
                         std::to_string(kSchemaVersion) + ")");
    }
    for (int step = version; step < target; ++step) {
        connection.exec(kMigrations[step]);
        connection.run("UPDATE schema_version SET version = $1", {std::int64_t{step + 1}});
    }
    transaction.commit();
}

} // namespace dunmere::postgres
