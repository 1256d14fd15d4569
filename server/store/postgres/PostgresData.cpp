// The whole history at once (export and import), and the web app's settings.
#include <map>

#include "Clock.h"
#include "DunmereText.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Connection;
using postgres::Param;
using postgres::Rows;
using postgres::Transaction;

namespace {

// The bytes of encode(…, 'hex').
std::string fromHex(const std::string& hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

// The projects by folded name, mapped to their ids; adds the set's projects not there yet.
std::map<std::string, std::int64_t> importProjects(Connection& db, const DataSet& data, ImportCounts& counts) {
    std::map<std::string, std::int64_t> byName;
    {
        Rows rows = db.run("SELECT id, name FROM projects ORDER BY id");
        for (int r = 0; r < rows.count(); ++r) {
            byName.emplace(foldCase(rows.text(r, 1)), rows.integer(r, 0));
        }
    }
    auto ensure = [&](const std::string& name, const std::string& color) {
        const std::string folded = foldCase(name);
        if (byName.contains(folded)) {
            return;
        }
        const std::int64_t id =
            db.run("INSERT INTO projects(name, color) VALUES($1, $2) RETURNING id", {name, color}).integer(0, 0);
        byName.emplace(folded, id);
        ++counts.projects;
    };
    for (const Project& project : data.projects) {
        ensure(project.name, project.color);
    }
    // An activity may name a project the list left out.
    for (const Activity& activity : data.activities) {
        ensure(activity.projectName, activity.projectColor.empty() ? "#888888" : activity.projectColor);
    }
    return byName;
}

void importEvents(Connection& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const EventRecord& e : data.events) {
        // Screenshots stay behind on the machine that took them.
        Rows inserted = db.run("INSERT INTO events(type, sensor, device, \"user\", application, timestamp, ts_ms, path, "
                               "title, payload, screenshot, received_ms, dedup) "
                               "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, NULL, $11, $12) "
                               "ON CONFLICT(dedup) DO NOTHING",
                               {e.type, e.sensor, e.device, e.user, e.application, e.timestampText, e.timestamp, e.path,
                                e.title, e.payloadJson, now, Param::bytes(e.dedupKey)});
        counts.events += inserted.changed();
    }
}

void importActivities(Connection& db, const DataSet& data, const std::map<std::string, std::int64_t>& projects,
                      ImportCounts& counts) {
    for (const Activity& a : data.activities) {
        const std::int64_t projectId = projects.at(foldCase(a.projectName));
        if (!db.run("SELECT 1 FROM activities WHERE project_id = $1 AND name = $2 AND start_ms = $3",
                    {projectId, a.name, a.start})
                 .empty()) {
            continue;
        }
        std::optional<Millis> end = a.end;
        if (!end) {
            // At most one activity runs: of two open ones, the earlier ends where the later starts.
            end = db.run("SELECT min(start_ms) FROM activities WHERE end_ms IS NULL AND start_ms > $1", {a.start})
                      .optionalInteger(0, 0);
            db.run("UPDATE activities SET end_ms = $1 WHERE end_ms IS NULL AND start_ms <= $2", {a.start, a.start});
        }
        db.run("INSERT INTO activities(project_id, name, start_ms, end_ms) VALUES($1, $2, $3, $4)",
               {projectId, a.name, a.start, end});
        ++counts.activities;
    }
}

// Answers and hand edits never overlap each other; one that overlaps what is here already (the
// same one imported before, or an edit made on this machine) is left out, and what is here stays.
void importEdits(Connection& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const AwayAnswer& a : data.awayAnswers) {
        if (!db.run("SELECT 1 FROM away_answers WHERE start_ms < $1 AND end_ms > $2", {a.end, a.start}).empty()) {
            continue;
        }
        db.run("INSERT INTO away_answers(start_ms, end_ms, project, created_ms) VALUES($1, $2, $3, $4)",
               {a.start, a.end, a.project, now});
        ++counts.awayAnswers;
    }
    for (const ManualEntry& m : data.manualEntries) {
        if (!db.run("SELECT 1 FROM manual_entries WHERE start_ms < $1 AND end_ms > $2", {m.end, m.start}).empty()) {
            continue;
        }
        db.run("INSERT INTO manual_entries(start_ms, end_ms, project, note, created_ms) VALUES($1, $2, $3, $4, $5)",
               {m.start, m.end, m.project, m.note, now});
        ++counts.manualEntries;
    }
}

void importRulesAndObservations(Connection& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const std::string& body : data.rules) {
        if (!db.run("SELECT 1 FROM rules WHERE body = $1", {body}).empty()) {
            continue;
        }
        db.run("INSERT INTO rules(position, body, created_ms) "
               "VALUES((SELECT coalesce(max(position), -1) + 1 FROM rules), $1, $2)",
               {body, now});
        ++counts.rules;
    }
    for (const Observation& o : data.observations) {
        if (!db.run("SELECT 1 FROM observations WHERE ts_ms = $1 AND text = $2", {o.timestamp, o.text}).empty()) {
            continue;
        }
        db.run("INSERT INTO observations(ts_ms, text, created_ms) VALUES($1, $2, $3)", {o.timestamp, o.text, now});
        ++counts.observations;
    }
}

} // namespace

DataSet PostgresStore::exportData() {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    // One snapshot: the parts agree with each other even while other processes write.
    Transaction transaction(m_db, Transaction::Isolation::Serializable);
    DataSet data;
    {
        Rows rows = m_db.run("SELECT type, sensor, device, \"user\", application, timestamp, ts_ms, path, title, "
                             "payload, encode(dedup, 'hex') FROM events ORDER BY ts_ms, id");
        data.events.reserve(static_cast<std::size_t>(rows.count()));
        for (int r = 0; r < rows.count(); ++r) {
            EventRecord e;
            e.type = rows.text(r, 0);
            e.sensor = rows.text(r, 1);
            e.device = rows.text(r, 2);
            e.user = rows.text(r, 3);
            e.application = rows.text(r, 4);
            e.timestampText = rows.text(r, 5);
            e.timestamp = rows.integer(r, 6);
            e.path = rows.text(r, 7);
            e.title = rows.text(r, 8);
            e.payloadJson = rows.text(r, 9);
            e.dedupKey = fromHex(rows.text(r, 10));
            data.events.push_back(std::move(e));
        }
    }
    {
        Rows rows = m_db.run("SELECT id, name, color FROM projects ORDER BY id");
        for (int r = 0; r < rows.count(); ++r) {
            data.projects.push_back({rows.integer(r, 0), rows.text(r, 1), rows.text(r, 2)});
        }
    }
    {
        Rows rows = m_db.run("SELECT a.id, a.project_id, p.name, p.color, a.name, a.start_ms, a.end_ms "
                             "FROM activities a JOIN projects p ON p.id = a.project_id ORDER BY a.start_ms, a.id");
        for (int r = 0; r < rows.count(); ++r) {
            data.activities.push_back({rows.integer(r, 0), rows.integer(r, 1), rows.text(r, 2), rows.text(r, 3),
                                       rows.text(r, 4), rows.integer(r, 5), rows.optionalInteger(r, 6)});
        }
    }
    {
        Rows rows = m_db.run("SELECT body FROM rules ORDER BY position, id");
        for (int r = 0; r < rows.count(); ++r) {
            data.rules.push_back(rows.text(r, 0));
        }
    }
    {
        Rows rows = m_db.run("SELECT id, start_ms, end_ms, project FROM away_answers ORDER BY start_ms, id");
        for (int r = 0; r < rows.count(); ++r) {
            std::optional<std::string> project;
            if (!rows.isNull(r, 3)) {
                project = rows.text(r, 3);
            }
            data.awayAnswers.push_back({rows.integer(r, 0), rows.integer(r, 1), rows.integer(r, 2), project});
        }
    }
    {
        Rows rows = m_db.run("SELECT id, start_ms, end_ms, project, note FROM manual_entries ORDER BY start_ms, id");
        for (int r = 0; r < rows.count(); ++r) {
            data.manualEntries.push_back(
                {rows.integer(r, 0), rows.integer(r, 1), rows.integer(r, 2), rows.text(r, 3), rows.text(r, 4)});
        }
    }
    {
        Rows rows = m_db.run("SELECT id, ts_ms, text FROM observations ORDER BY ts_ms, id");
        for (int r = 0; r < rows.count(); ++r) {
            data.observations.push_back({rows.integer(r, 0), rows.integer(r, 1), rows.text(r, 2)});
        }
    }
    transaction.commit();
    return data;
}

ImportCounts PostgresStore::importData(const DataSet& data) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    ImportCounts counts;
    Transaction transaction(m_db);
    // Writers of projects, activities and rules elsewhere wait until the import is in, so that
    // neither a project name nor a running activity is made twice.
    m_db.exec("LOCK TABLE projects, activities, rules IN SHARE ROW EXCLUSIVE MODE");
    importEvents(m_db, data, counts);
    const auto projects = importProjects(m_db, data, counts);
    importActivities(m_db, data, projects, counts);
    importEdits(m_db, data, counts);
    importRulesAndObservations(m_db, data, counts);
    bumpProjectsVersion();
    transaction.commit();
    ++m_rulesVersion;
    changed(std::nullopt);
    return counts;
}

void PostgresStore::dropAllAggregates() {
    // Nothing is kept: every day's figures are computed from the rows with the day's bounds of now.
    std::lock_guard lock(m_mutex);
    ++m_rulesVersion;
    changed(std::nullopt);
}

std::string PostgresStore::settingsJson() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT body FROM web_settings WHERE id = 1");
    return rows.empty() ? std::string("{}") : rows.text(0, 0);
}

void PostgresStore::setSettingsJson(const std::string& json) {
    std::lock_guard lock(m_mutex);
    m_db.run("INSERT INTO web_settings(id, body) VALUES(1, $1) ON CONFLICT(id) DO UPDATE SET body = excluded.body",
             {json});
}

} // namespace dunmere
