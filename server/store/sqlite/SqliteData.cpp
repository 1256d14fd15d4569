// The whole history at once (export and import), and the web app's settings.
#include <map>

#include "Clock.h"
#include "DunmereText.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

DataSet SqliteStore::exportData() {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    // One read transaction: the parts agree with each other even while events arrive.
    Transaction transaction(m_db);
    DataSet data;
    {
        Statement s(m_db, "SELECT type, sensor, device, user, application, timestamp, ts_ms, path, title, payload, "
                          "dedup FROM events ORDER BY ts_ms, id");
        while (s.step()) {
            EventRecord e;
            e.type = s.text(0);
            e.sensor = s.text(1);
            e.device = s.text(2);
            e.user = s.text(3);
            e.application = s.text(4);
            e.timestampText = s.text(5);
            e.timestamp = s.integer(6);
            e.path = s.text(7);
            e.title = s.text(8);
            e.payloadJson = s.text(9);
            e.dedupKey = s.text(10);
            data.events.push_back(std::move(e));
        }
    }
    {
        Statement s(m_db, "SELECT id, name, color FROM projects ORDER BY id");
        while (s.step()) {
            data.projects.push_back({s.integer(0), s.text(1), s.text(2)});
        }
    }
    {
        Statement s(m_db, "SELECT a.id, a.project_id, p.name, p.color, a.name, a.start_ms, a.end_ms "
                          "FROM activities a JOIN projects p ON p.id = a.project_id ORDER BY a.start_ms, a.id");
        while (s.step()) {
            data.activities.push_back(
                {s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5), s.optionalInteger(6)});
        }
    }
    {
        Statement s(m_db, "SELECT body FROM rules ORDER BY position, id");
        while (s.step()) {
            data.rules.push_back(s.text(0));
        }
    }
    {
        Statement s(m_db, "SELECT id, start_ms, end_ms, project FROM away_answers ORDER BY start_ms, id");
        while (s.step()) {
            data.awayAnswers.push_back({s.integer(0), s.integer(1), s.integer(2), s.optionalText(3)});
        }
    }
    {
        Statement s(m_db, "SELECT id, start_ms, end_ms, project, note FROM manual_entries ORDER BY start_ms, id");
        while (s.step()) {
            data.manualEntries.push_back({s.integer(0), s.integer(1), s.integer(2), s.text(3), s.text(4)});
        }
    }
    {
        Statement s(m_db, "SELECT id, ts_ms, text FROM observations ORDER BY ts_ms, id");
        while (s.step()) {
            data.observations.push_back({s.integer(0), s.integer(1), s.text(2)});
        }
    }
    transaction.commit();
    return data;
}

namespace {

// Whether a query with its parameters bound finds a row.
bool found(Statement& s) {
    return s.step();
}

// The projects by folded name, mapped to their ids; adds the set's projects not there yet.
std::map<std::string, std::int64_t> importProjects(sqlite::Database& db, const DataSet& data, ImportCounts& counts) {
    std::map<std::string, std::int64_t> byName;
    {
        Statement s(db, "SELECT id, name FROM projects ORDER BY id");
        while (s.step()) {
            byName.emplace(foldCase(s.text(1)), s.integer(0));
        }
    }
    auto ensure = [&](const std::string& name, const std::string& color) {
        const std::string folded = foldCase(name);
        if (byName.contains(folded)) {
            return;
        }
        Statement insert(db, "INSERT INTO projects(name, color) VALUES(?, ?)");
        insert.bind(name).bind(color);
        insert.step();
        byName.emplace(folded, db.lastInsertId());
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

void importEvents(sqlite::Database& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const EventRecord& e : data.events) {
        // Screenshots stay behind on the machine that took them.
        Statement insert(db, "INSERT INTO events(type, sensor, device, user, application, timestamp, ts_ms, path, "
                             "title, payload, screenshot, received_ms, dedup) "
                             "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?) ON CONFLICT(dedup) DO NOTHING");
        insert.bindStatic(e.type).bindStatic(e.sensor).bindStatic(e.device).bindStatic(e.user);
        insert.bindStatic(e.application).bindStatic(e.timestampText).bind(e.timestamp).bindStatic(e.path);
        insert.bindStatic(e.title).bindStatic(e.payloadJson).bind(now).bindBlob(e.dedupKey);
        insert.step();
        counts.events += db.changes() != 0 ? 1 : 0;
    }
}

void importActivities(sqlite::Database& db, const DataSet& data, const std::map<std::string, std::int64_t>& projects,
                      ImportCounts& counts) {
    for (const Activity& a : data.activities) {
        const std::int64_t projectId = projects.at(foldCase(a.projectName));
        Statement same(db, "SELECT 1 FROM activities WHERE project_id = ? AND name = ? AND start_ms = ?");
        same.bind(projectId).bind(a.name).bind(a.start);
        if (found(same)) {
            continue;
        }
        std::optional<Millis> end = a.end;
        if (!end) {
            // At most one activity runs: of two open ones, the earlier ends where the later starts.
            Statement later(db, "SELECT min(start_ms) FROM activities WHERE end_ms IS NULL AND start_ms > ?");
            later.bind(a.start);
            if (later.step() && !later.isNull(0)) {
                end = later.integer(0);
            }
            Statement earlier(db, "UPDATE activities SET end_ms = ? WHERE end_ms IS NULL AND start_ms <= ?");
            earlier.bind(a.start).bind(a.start);
            earlier.step();
        }
        Statement insert(db, "INSERT INTO activities(project_id, name, start_ms, end_ms) VALUES(?, ?, ?, ?)");
        insert.bind(projectId).bind(a.name).bind(a.start).bind(end);
        insert.step();
        ++counts.activities;
    }
}

// Answers and hand edits never overlap each other; one that overlaps what is here already (the
// same one imported before, or an edit made on this machine) is left out, and what is here stays.
void importEdits(sqlite::Database& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const AwayAnswer& a : data.awayAnswers) {
        Statement overlap(db, "SELECT 1 FROM away_answers WHERE start_ms < ? AND end_ms > ?");
        overlap.bind(a.end).bind(a.start);
        if (found(overlap)) {
            continue;
        }
        Statement insert(db, "INSERT INTO away_answers(start_ms, end_ms, project, created_ms) VALUES(?, ?, ?, ?)");
        insert.bind(a.start).bind(a.end).bind(a.project).bind(now);
        insert.step();
        ++counts.awayAnswers;
    }
    for (const ManualEntry& m : data.manualEntries) {
        Statement overlap(db, "SELECT 1 FROM manual_entries WHERE start_ms < ? AND end_ms > ?");
        overlap.bind(m.end).bind(m.start);
        if (found(overlap)) {
            continue;
        }
        Statement insert(db, "INSERT INTO manual_entries(start_ms, end_ms, project, note, created_ms) "
                             "VALUES(?, ?, ?, ?, ?)");
        insert.bind(m.start).bind(m.end).bind(m.project).bind(m.note).bind(now);
        insert.step();
        ++counts.manualEntries;
    }
}

void importRulesAndObservations(sqlite::Database& db, const DataSet& data, ImportCounts& counts) {
    const Millis now = nowMillis();
    for (const std::string& body : data.rules) {
        Statement same(db, "SELECT 1 FROM rules WHERE body = ?");
        same.bind(body);
        if (found(same)) {
            continue;
        }
        Statement insert(db, "INSERT INTO rules(position, body, created_ms) "
                             "VALUES((SELECT coalesce(max(position), -1) + 1 FROM rules), ?, ?)");
        insert.bind(body).bind(now);
        insert.step();
        ++counts.rules;
    }
    for (const Observation& o : data.observations) {
        Statement same(db, "SELECT 1 FROM observations WHERE ts_ms = ? AND text = ?");
        same.bind(o.timestamp).bind(o.text);
        if (found(same)) {
            continue;
        }
        Statement insert(db, "INSERT INTO observations(ts_ms, text, created_ms) VALUES(?, ?, ?)");
        insert.bind(o.timestamp).bind(o.text).bind(now);
        insert.step();
        ++counts.observations;
    }
}

} // namespace

ImportCounts SqliteStore::importData(const DataSet& data) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    ImportCounts counts;
    Transaction transaction(m_db);
    importEvents(m_db, data, counts);
    const auto projects = importProjects(m_db, data, counts);
    importActivities(m_db, data, projects, counts);
    importEdits(m_db, data, counts);
    importRulesAndObservations(m_db, data, counts);
    m_db.exec("DELETE FROM day_summaries; DELETE FROM day_windows; DELETE FROM day_totals; DELETE FROM day_projects;");
    transaction.commit();
    m_summariesNoneFrom.reset();
    ++m_rulesVersion;
    ++m_projectsVersion;
    changed(std::nullopt);
    return counts;
}

void SqliteStore::dropAllAggregates() {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    Transaction transaction(m_db);
    m_db.exec("DELETE FROM day_summaries; DELETE FROM day_windows; DELETE FROM day_totals; DELETE FROM day_projects;");
    transaction.commit();
    m_summariesNoneFrom.reset();
    m_changedDay = DaySpan{}; // its bounds may be the old ones
    ++m_rulesVersion;
    changed(std::nullopt);
}

std::string SqliteStore::settingsJson() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT body FROM web_settings WHERE id = 1");
    return s.step() ? s.text(0) : std::string("{}");
}

void SqliteStore::setSettingsJson(const std::string& json) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "INSERT INTO web_settings(id, body) VALUES(1, ?) ON CONFLICT(id) DO UPDATE SET body = excluded.body");
    s.bind(json);
    s.step();
}

} // namespace dunmere
