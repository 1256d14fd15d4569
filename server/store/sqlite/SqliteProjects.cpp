// Projects and the activities the tray starts and ends.
#include <algorithm>

#include "Clock.h"
#include "DunmereText.h"
#include "store/StoredSettings.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

namespace {

constexpr const char* kActivityColumns =
    "SELECT a.id, a.project_id, p.name, p.color, a.name, a.start_ms, a.end_ms "
    "FROM activities a JOIN projects p ON p.id = a.project_id ";

Activity activityFrom(const Statement& s) {
    return Activity{s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.integer(5), s.optionalInteger(6)};
}

} // namespace

std::vector<Project> SqliteStore::projects() {
    std::lock_guard lock(m_mutex);
    std::vector<Project> result;
    Statement s(m_db, "SELECT id, name, color FROM projects ORDER BY id");
    while (s.step()) {
        result.push_back({s.integer(0), s.text(1), s.text(2)});
    }
    return result;
}

std::int64_t SqliteStore::addProject(const std::string& name, const std::string& color) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "INSERT INTO projects(name, color) VALUES(?, ?)");
    s.bind(name).bind(color);
    s.step();
    ++m_projectsVersion;
    return m_db.lastInsertId();
}

bool SqliteStore::projectExists(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT 1 FROM projects WHERE id = ?");
    s.bind(id);
    return s.step();
}

std::optional<std::int64_t> SqliteStore::renameProject(std::int64_t id, const std::string& name) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::string oldName;
    std::int64_t into = id;
    std::string newName = name;
    {
        const std::string folded = foldCase(name);
        bool found = false;
        Statement s(m_db, "SELECT id, name FROM projects ORDER BY id");
        while (s.step()) {
            if (s.integer(0) == id) {
                oldName = s.text(1);
                found = true;
            } else if (into == id && foldCase(s.text(1)) == folded) {
                into = s.integer(0);
                newName = s.text(1);
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    if (into != id) {
        Statement move(m_db, "UPDATE activities SET project_id = ? WHERE project_id = ?");
        move.bind(into).bind(id);
        move.step();
        Statement drop(m_db, "DELETE FROM projects WHERE id = ?");
        drop.bind(id);
        drop.step();
    } else {
        Statement rename(m_db, "UPDATE projects SET name = ? WHERE id = ?");
        rename.bind(newName).bind(id);
        rename.step();
    }
    // Names written in any case are the same project's.
    for (const char* sql : {"UPDATE manual_entries SET project = ?1 WHERE casefold(project) = casefold(?2)",
                            "UPDATE away_answers SET project = ?1 WHERE casefold(project) = casefold(?2)",
                            // A day billed for both keeps their sum.
                            "INSERT INTO billed_totals(day, project, ms) SELECT day, ?1, ms FROM billed_totals "
                            "WHERE casefold(project) = casefold(?2) AND project != ?1 "
                            "ON CONFLICT(day, project) DO UPDATE SET ms = ms + excluded.ms",
                            "DELETE FROM billed_totals WHERE casefold(project) = casefold(?2) AND project != ?1"}) {
        Statement s(m_db, sql);
        s.bind(newName).bind(oldName);
        s.step();
    }
    std::vector<std::pair<std::int64_t, std::string>> renamedRules;
    {
        Statement s(m_db, "SELECT id, body FROM rules");
        while (s.step()) {
            auto body = nlohmann::json::parse(s.text(1), nullptr, false);
            if (body.is_object() && body["project"].is_string() &&
                foldCase(body["project"].get<std::string>()) == foldCase(oldName)) {
                body["project"] = newName;
                renamedRules.emplace_back(s.integer(0), body.dump());
            }
        }
    }
    for (const auto& [ruleId, body] : renamedRules) {
        Statement s(m_db, "UPDATE rules SET body = ? WHERE id = ?");
        s.bind(body).bind(ruleId);
        s.step();
    }
    // The hourly rates kept for the timesheet name projects too.
    std::optional<std::string> settings;
    {
        Statement s(m_db, "SELECT body FROM web_settings WHERE id = 1");
        if (s.step()) {
            settings = settingsWithRateRenamed(s.text(0), oldName, newName);
        }
    }
    if (settings) {
        Statement s(m_db, "UPDATE web_settings SET body = ? WHERE id = 1");
        s.bind(*settings);
        s.step();
    }
    rulesChanged(); // the kept project totals name projects
    if (into != id) {
        // The merged project may have been the highest id; a record above the database would keep
        // Dunmere from starting.
        recordHeld();
        ++m_projectsVersion;
    }
    transaction.commit();
    return into;
}

std::int64_t SqliteStore::addActivity(std::int64_t projectId, const std::string& name, Millis start,
                                      std::optional<Millis> end) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    Millis changedFrom = start;
    if (!end) {
        Statement running(m_db, "SELECT min(start_ms) FROM activities WHERE end_ms IS NULL");
        if (running.step() && !running.isNull(0)) {
            changedFrom = std::min(changedFrom, running.integer(0));
        }
    }
    if (!end) {
        Statement close(m_db, "UPDATE activities SET end_ms = max(start_ms, ?) WHERE end_ms IS NULL");
        close.bind(start);
        close.step();
    }
    Statement s(m_db, "INSERT INTO activities(project_id, name, start_ms, end_ms) VALUES(?, ?, ?, ?)");
    s.bind(projectId).bind(name).bind(start).bind(end);
    s.step();
    const std::int64_t id = m_db.lastInsertId();
    dropAggregatesFrom(changedFrom);
    transaction.commit();
    ++m_projectsVersion;
    return id;
}

bool SqliteStore::endActivity(std::int64_t id, Millis end) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Millis> start;
    {
        Statement find(m_db, "SELECT start_ms FROM activities WHERE id = ?");
        find.bind(id);
        if (find.step()) {
            start = find.integer(0);
        }
    }
    if (start) {
        Statement s(m_db, "UPDATE activities SET end_ms = ? WHERE id = ?");
        s.bind(end).bind(id);
        s.step();
        dropAggregatesFrom(std::min(*start, end));
    }
    transaction.commit();
    if (start) {
        ++m_projectsVersion;
    }
    return start.has_value();
}

std::optional<Activity> SqliteStore::runningActivity() {
    std::lock_guard lock(m_mutex);
    static const std::string sql =
        std::string(kActivityColumns) + "WHERE a.end_ms IS NULL ORDER BY a.start_ms DESC, a.id DESC LIMIT 1";
    Statement s(m_db, sql.c_str());
    if (!s.step()) {
        return std::nullopt;
    }
    return activityFrom(s);
}

std::vector<Activity> SqliteStore::activitiesBetween(Millis from, Millis to) {
    std::lock_guard lock(m_mutex);
    static const std::string sql = std::string(kActivityColumns) +
                                   "WHERE a.start_ms <= ? AND (a.end_ms IS NULL OR a.end_ms >= ?) "
                                   "ORDER BY a.start_ms, a.id";
    Statement s(m_db, sql.c_str());
    s.bind(to).bind(from);
    std::vector<Activity> result;
    while (s.step()) {
        result.push_back(activityFrom(s));
    }
    return result;
}

std::optional<Activity> SqliteStore::activity(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    static const std::string sql = std::string(kActivityColumns) + "WHERE a.id = ?";
    Statement s(m_db, sql.c_str());
    s.bind(id);
    if (!s.step()) {
        return std::nullopt;
    }
    return activityFrom(s);
}

bool SqliteStore::updateActivity(const Activity& changed) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Interval> old; // its span before, a running one's up to now
    {
        Statement find(m_db, "SELECT start_ms, end_ms FROM activities WHERE id = ?");
        find.bind(changed.id);
        if (find.step()) {
            old = Interval{find.integer(0), find.optionalInteger(1).value_or(nowMillis())};
        }
    }
    if (old) {
        Statement s(m_db, "UPDATE activities SET project_id = ?, name = ?, start_ms = ?, end_ms = ? WHERE id = ?");
        s.bind(changed.projectId).bind(changed.name).bind(changed.start).bind(changed.end).bind(changed.id);
        s.step();
        dropActivitySpan(std::min(old->start, changed.start), std::max(old->end, changed.end.value_or(old->end)),
                         false);
    }
    transaction.commit();
    if (old) {
        ++m_projectsVersion;
    }
    return old.has_value();
}

bool SqliteStore::deleteActivity(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::optional<Activity> found;
    {
        Statement find(m_db, "SELECT start_ms, end_ms FROM activities WHERE id = ?");
        find.bind(id);
        if (find.step()) {
            found = Activity{id, 0, {}, {}, {}, find.integer(0), find.optionalInteger(1)};
        }
    }
    if (found) {
        Statement remove(m_db, "DELETE FROM activities WHERE id = ?");
        remove.bind(id);
        remove.step();
        dropActivitySpan(found->start, found->end.value_or(found->start), !found->end);
    }
    transaction.commit();
    if (found) {
        ++m_projectsVersion;
    }
    return found.has_value();
}

void SqliteStore::dropActivitySpan(Millis start, Millis end, bool open) {
    // The days it claimed time on, before and after, and (as any change at its start) the days a
    // window open at its start reaches.
    dropAggregatesFrom(start);
    deleteAggregates(dayOf(start).key, dayOf(open ? std::max(end, nowMillis()) : end).key);
}

std::optional<Millis> SqliteStore::latestActivityStart() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT max(start_ms) FROM activities");
    if (!s.step() || s.isNull(0)) {
        return std::nullopt;
    }
    return s.integer(0);
}

} // namespace dunmere
