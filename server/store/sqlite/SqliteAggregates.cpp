// Daily aggregates: a day's summary, windows and totals kept once the day is over, and the
// project totals the reports keep beside them.
#include <algorithm>

#include "store/DaySummaries.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

DaySummary SqliteStore::computeDay(const DaySpan& day, Millis now) {
    const Millis to = std::min(day.to, std::max(now, day.from));
    std::vector<Interval> claimed;
    {
        Statement s(m_db, "SELECT start_ms, end_ms FROM activities "
                          "WHERE start_ms < ? AND (end_ms IS NULL OR end_ms > ?)");
        s.bind(to).bind(day.from);
        while (s.step()) {
            claimed.push_back({std::max(s.integer(0), day.from), std::min(s.optionalInteger(1).value_or(to), to)});
        }
    }
    // Time assigned by hand is no window's either.
    for (const ManualEntry& e : readManualEntries(day.from, to)) {
        claimed.push_back({std::max(e.start, day.from), std::min(e.end, to)});
    }
    return summarizeDay(day.key, readTimeline(day.from, to, now), std::move(claimed));
}

std::vector<WindowTime> SqliteStore::readDayWindows(const std::string& day) {
    Statement s(m_db, "SELECT application, path, title, ms, free_ms FROM day_windows WHERE day = ?");
    s.bind(day);
    std::vector<WindowTime> windows;
    while (s.step()) {
        windows.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4)});
    }
    return windows;
}

std::map<std::string, DaySummary> SqliteStore::readKeptDays(const std::string& first, const std::string& last,
                                                            bool withWindows) {
    std::map<std::string, DaySummary> kept;
    {
        Statement s(m_db, "SELECT day, focus_ms, idle_ms, switches FROM day_summaries WHERE day >= ? AND day <= ?");
        s.bind(first).bind(last);
        while (s.step()) {
            DaySummary summary;
            summary.day = s.text(0);
            summary.focus = s.integer(1);
            summary.idle = s.integer(2);
            summary.switches = s.integer(3);
            kept.emplace(summary.day, std::move(summary));
        }
    }
    if (!kept.empty()) {
        Statement s(m_db, "SELECT day, kind, name, ms FROM day_totals WHERE day >= ? AND day <= ?");
        s.bind(first).bind(last);
        while (s.step()) {
            if (auto it = kept.find(s.text(0)); it != kept.end()) {
                (s.integer(1) == 0 ? it->second.applications : it->second.sites).emplace_back(s.text(2), s.integer(3));
            }
        }
    }
    if (withWindows) {
        for (auto& [day, summary] : kept) {
            summary.windows = readDayWindows(day);
        }
    }
    return kept;
}

void SqliteStore::keepDay(const DaySummary& summary) {
    m_summariesNoneFrom.reset();
    Statement put(m_db, "INSERT OR REPLACE INTO day_summaries(day, focus_ms, idle_ms, switches) VALUES(?, ?, ?, ?)");
    put.bind(summary.day).bind(summary.focus).bind(summary.idle).bind(summary.switches);
    put.step();
    for (const WindowTime& w : summary.windows) {
        Statement window(m_db, "INSERT OR REPLACE INTO day_windows(day, application, path, title, ms, free_ms) "
                               "VALUES(?, ?, ?, ?, ?, ?)");
        window.bind(summary.day).bind(w.application).bind(w.path).bind(w.title).bind(w.ms).bind(w.free);
        window.step();
    }
    for (int kind = 0; kind < 2; ++kind) {
        for (const auto& [name, ms] : kind == 0 ? summary.applications : summary.sites) {
            Statement total(m_db, "INSERT OR REPLACE INTO day_totals(day, kind, name, ms) VALUES(?, ?, ?, ?)");
            total.bind(summary.day).bind(static_cast<std::int64_t>(kind)).bind(name).bind(ms);
            total.step();
        }
    }
}

std::vector<DaySummary> SqliteStore::daySummaries(const std::vector<DaySpan>& days, Millis now, bool withWindows) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    std::vector<DaySummary> result;
    if (days.empty()) {
        return result;
    }
    std::map<std::string, DaySummary> kept = readKeptDays(days.front().key, days.back().key, withWindows);
    // Begun with the first day that is kept now.
    std::optional<Transaction> writing;
    for (const DaySpan& day : days) {
        if (auto it = kept.find(day.key); it != kept.end()) {
            result.push_back(std::move(it->second));
            continue;
        }
        DaySummary summary = computeDay(day, now);
        if (day.to + m_openGrace <= now) { // a day that is over keeps its aggregate
            if (!writing) {
                writing.emplace(m_db);
            }
            keepDay(summary);
        }
        if (!withWindows) {
            summary.windows.clear();
        }
        result.push_back(std::move(summary));
    }
    if (writing) {
        writing->commit();
    }
    return result;
}

void SqliteStore::forEachWindow(const std::string& first, const std::string& last,
                                const std::function<void(const std::string& day, const WindowTime&)>& visit) {
    std::vector<std::string> days;
    {
        std::lock_guard lock(m_mutex);
        Statement s(m_db, "SELECT day FROM day_summaries WHERE day >= ? AND day <= ? ORDER BY day");
        s.bind(first).bind(last);
        while (s.step()) {
            days.push_back(s.text(0));
        }
    }
    std::vector<WindowTime> windows;
    for (const std::string& day : days) {
        {
            std::lock_guard lock(m_mutex);
            windows = readDayWindows(day);
        }
        for (const WindowTime& w : windows) {
            visit(day, w);
        }
    }
}

std::vector<WindowMatch> SqliteStore::searchWindows(const std::string& first, const std::string& last,
                                                    const std::string& folded) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT day, CASE WHEN title != '' THEN title ELSE path END, sum(ms) FROM day_windows "
                      "WHERE day >= ? AND day <= ? AND (instr(casefold(title), ?) > 0 OR instr(casefold(path), ?) > 0) "
                      "GROUP BY 1, 2 ORDER BY 1");
    s.bind(first).bind(last).bind(folded).bind(folded);
    std::vector<WindowMatch> result;
    while (s.step()) {
        result.push_back({s.text(0), s.text(1), s.integer(2)});
    }
    return result;
}

std::map<std::string, std::map<std::string, Millis>> SqliteStore::keptDayProjects(const std::string& first,
                                                                                  const std::string& last) {
    std::lock_guard lock(m_mutex);
    std::map<std::string, std::map<std::string, Millis>> result;
    Statement s(m_db, "SELECT day, project, ms FROM day_projects WHERE day >= ? AND day <= ?");
    s.bind(first).bind(last);
    while (s.step()) {
        result[s.text(0)][s.text(1)] = s.integer(2);
    }
    return result;
}

void SqliteStore::keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>& days,
                                  std::int64_t rulesVersion) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    if (rulesVersion != m_rulesVersion) {
        return;
    }
    Transaction transaction(m_db);
    for (const auto& [day, projects] : days) {
        // Only over a day whose aggregate is there: one dropped meanwhile must be recomputed.
        Statement present(m_db, "SELECT 1 FROM day_summaries WHERE day = ?");
        present.bind(day);
        if (!present.step()) {
            continue;
        }
        // A row even for a day with no time at all, so that the day counts as kept.
        Statement marker(m_db, "INSERT OR REPLACE INTO day_projects(day, project, ms) VALUES(?, '', ?)");
        marker.bind(day).bind(projects.count("") ? projects.at("") : 0);
        marker.step();
        for (const auto& [project, ms] : projects) {
            if (project.empty()) {
                continue;
            }
            Statement put(m_db, "INSERT OR REPLACE INTO day_projects(day, project, ms) VALUES(?, ?, ?)");
            put.bind(day).bind(project).bind(ms);
            put.step();
        }
    }
    transaction.commit();
}

} // namespace dunmere
