// Projects and the activities the tray starts and ends.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "DunmereText.h"
#include "store/StoredSettings.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;
using postgres::Transaction;

namespace {

constexpr const char* kActivityColumns =
    "SELECT a.id, a.project_id, p.name, p.color, a.name, a.start_ms, a.end_ms "
    "FROM activities a JOIN projects p ON p.id = a.project_id ";

Activity activityFrom(const Rows& rows, int r) {
    return Activity{rows.integer(r, 0), rows.integer(r, 1), rows.text(r, 2),          rows.text(r, 3),
                    rows.text(r, 4),    rows.integer(r, 5), rows.optionalInteger(r, 6)};
}

// Writers of activities take turns, so that two processes starting activities at once still leave
// at most one running. Readers are not held up.
constexpr const char* kLockActivities = "LOCK TABLE activities IN SHARE ROW EXCLUSIVE MODE";

} // namespace

std::vector<Project> PostgresStore::projects() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, name, color FROM projects ORDER BY id");
    std::vector<Project> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back({rows.integer(r, 0), rows.text(r, 1), rows.text(r, 2)});
    }
    return result;
}

std::int64_t PostgresStore::addProject(const std::string& name, const std::string& color) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    const std::int64_t id =
        m_db.run("INSERT INTO projects(name, color) VALUES($1, $2) RETURNING id", {name, color}).integer(0, 0);
    bumpProjectsVersion();
    transaction.commit();
    return id;
}

bool PostgresStore::projectExists(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    return !m_db.run("SELECT 1 FROM projects WHERE id = $1", {id}).empty();
}

std::optional<std::int64_t> PostgresStore::renameProject(std::int64_t id, const std::string& name) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    // Renames and merges take turns, so that two processes never make two projects of one name.
    m_db.exec("LOCK TABLE projects IN SHARE ROW EXCLUSIVE MODE");
    std::string oldName;
    std::int64_t into = id;
    std::string newName = name;
    {
        const std::string folded = foldCase(name);
        bool found = false;
        Rows rows = m_db.run("SELECT id, name FROM projects ORDER BY id");
        for (int r = 0; r < rows.count(); ++r) {
            if (rows.integer(r, 0) == id) {
                oldName = rows.text(r, 1);
                found = true;
            } else if (into == id && foldCase(rows.text(r, 1)) == folded) {
                into = rows.integer(r, 0);
                newName = rows.text(r, 1);
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    if (into != id) {
        m_db.run("UPDATE activities SET project_id = $1 WHERE project_id = $2", {into, id});
        m_db.run("DELETE FROM projects WHERE id = $1", {id});
    } else {
        m_db.run("UPDATE projects SET name = $1 WHERE id = $2", {newName, id});
    }
    renameProjectIn(oldName, newName);
    bumpProjectsVersion();
    transaction.commit();
    ++m_rulesVersion;
    changed(std::nullopt);
    return into;
}

void PostgresStore::renameProjectIn(const std::string& oldName, const std::string& newName) {
    // Names written in any case are the same project's; the folding is this program's, so the
    // names are compared here rather than in SQL.
    const std::string folded = foldCase(oldName);
    for (const char* table : {"manual_entries", "away_answers", "billed_totals"}) {
        Rows names = m_db.run(std::string("SELECT DISTINCT project FROM ") + table + " WHERE project IS NOT NULL");
        for (int r = 0; r < names.count(); ++r) {
            const std::string project = names.text(r, 0);
            if (project == newName || foldCase(project) != folded) {
                continue;
            }
            if (std::string(table) == "billed_totals") {
                // A day billed for both keeps their sum.
                m_db.run("INSERT INTO billed_totals(day, project, ms) SELECT day, $1, ms FROM billed_totals "
                         "WHERE project = $2 ON CONFLICT(day, project) DO UPDATE SET ms = billed_totals.ms + excluded.ms",
                         {newName, project});
                m_db.run("DELETE FROM billed_totals WHERE project = $1", {project});
            } else {
                m_db.run(std::string("UPDATE ") + table + " SET project = $1 WHERE project = $2", {newName, project});
            }
        }
    }
    // The hourly rates kept for the timesheet name projects too.
    Rows settings = m_db.run("SELECT body FROM web_settings WHERE id = 1");
    if (!settings.empty()) {
        if (auto renamed = settingsWithRateRenamed(settings.text(0, 0), oldName, newName)) {
            m_db.run("UPDATE web_settings SET body = $1 WHERE id = 1", {*renamed});
        }
    }
    Rows rules = m_db.run("SELECT id, body FROM rules");
    for (int r = 0; r < rules.count(); ++r) {
        auto body = nlohmann::json::parse(rules.text(r, 1), nullptr, false);
        if (body.is_object() && body["project"].is_string() && foldCase(body["project"].get<std::string>()) == folded) {
            body["project"] = newName;
            m_db.run("UPDATE rules SET body = $1 WHERE id = $2", {body.dump(), rules.integer(r, 0)});
        }
    }
}

std::int64_t PostgresStore::addActivity(std::int64_t projectId, const std::string& name, Millis start,
                                        std::optional<Millis> end) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockActivities);
    Millis changedFrom = start;
    if (!end) {
        Rows running = m_db.run("SELECT min(start_ms) FROM activities WHERE end_ms IS NULL");
        if (!running.isNull(0, 0)) {
            changedFrom = std::min(changedFrom, running.integer(0, 0));
        }
        m_db.run("UPDATE activities SET end_ms = GREATEST(start_ms, $1) WHERE end_ms IS NULL", {start});
    }
    const std::int64_t id = m_db.run("INSERT INTO activities(project_id, name, start_ms, end_ms) "
                                     "VALUES($1, $2, $3, $4) RETURNING id",
                                     {projectId, name, start, end})
                                .integer(0, 0);
    bumpProjectsVersion();
    transaction.commit();
    changed(changedFrom);
    return id;
}

bool PostgresStore::endActivity(std::int64_t id, Millis end) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockActivities);
    Rows found = m_db.run("SELECT start_ms FROM activities WHERE id = $1", {id});
    if (found.empty()) {
        transaction.commit();
        return false;
    }
    const Millis start = found.integer(0, 0);
    m_db.run("UPDATE activities SET end_ms = $1 WHERE id = $2", {end, id});
    bumpProjectsVersion();
    transaction.commit();
    changed(std::min(start, end));
    return true;
}

std::optional<Activity> PostgresStore::runningActivity() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run(std::string(kActivityColumns) +
                         "WHERE a.end_ms IS NULL ORDER BY a.start_ms DESC, a.id DESC LIMIT 1");
    if (rows.empty()) {
        return std::nullopt;
    }
    return activityFrom(rows, 0);
}

std::vector<Activity> PostgresStore::activitiesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run(std::string(kActivityColumns) +
                             "WHERE a.start_ms <= $1 AND (a.end_ms IS NULL OR a.end_ms >= $2) ORDER BY a.start_ms, a.id",
                         {to, from});
    std::vector<Activity> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back(activityFrom(rows, r));
    }
    return result;
}

std::optional<Activity> PostgresStore::activity(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run(std::string(kActivityColumns) + "WHERE a.id = $1", {id});
    if (rows.empty()) {
        return std::nullopt;
    }
    return activityFrom(rows, 0);
}

bool PostgresStore::updateActivity(const Activity& changed) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockActivities);
    Rows found = m_db.run("SELECT start_ms FROM activities WHERE id = $1", {changed.id});
    if (found.empty()) {
        transaction.commit();
        return false;
    }
    const Millis oldStart = found.integer(0, 0);
    m_db.run("UPDATE activities SET project_id = $1, name = $2, start_ms = $3, end_ms = $4 WHERE id = $5",
             {changed.projectId, changed.name, changed.start, changed.end, changed.id});
    bumpProjectsVersion();
    transaction.commit();
    this->changed(std::min(oldStart, changed.start));
    return true;
}

bool PostgresStore::deleteActivity(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockActivities);
    Rows removed = m_db.run("DELETE FROM activities WHERE id = $1 RETURNING start_ms", {id});
    if (removed.empty()) {
        transaction.commit();
        return false;
    }
    bumpProjectsVersion();
    transaction.commit();
    changed(removed.integer(0, 0));
    return true;
}

std::optional<Millis> PostgresStore::latestActivityStart() {
    std::lock_guard lock(m_mutex);
    return m_db.run("SELECT max(start_ms) FROM activities").optionalInteger(0, 0);
}

} // namespace dunmere
