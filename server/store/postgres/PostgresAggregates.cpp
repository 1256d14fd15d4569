// Daily figures, computed from the rows whenever they are asked for: with several processes
// writing, a figure kept by one would miss what another stored since.
#include <algorithm>

#include "Clock.h"
#include "DunmereText.h"
#include "store/DaySummaries.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;

DaySummary PostgresStore::computeDay(const DaySpan& day, Millis now) {
    const Millis to = std::min(day.to, std::max(now, day.from));
    std::vector<Interval> claimed;
    Rows rows = m_db.run("SELECT start_ms, end_ms FROM activities WHERE start_ms < $1 AND (end_ms IS NULL OR end_ms > $2)",
                         {to, day.from});
    for (int r = 0; r < rows.count(); ++r) {
        claimed.push_back(
            {std::max(rows.integer(r, 0), day.from), std::min(rows.optionalInteger(r, 1).value_or(to), to)});
    }
    // Time assigned by hand is no window's either.
    for (const ManualEntry& e : readManualEntries(day.from, to)) {
        claimed.push_back({std::max(e.start, day.from), std::min(e.end, to)});
    }
    return summarizeDay(day.key, readTimeline(day.from, to, now), std::move(claimed));
}

std::vector<DaySummary> PostgresStore::daySummaries(const std::vector<DaySpan>& days, Millis now, bool withWindows) {
    std::lock_guard lock(m_mutex);
    m_db.requireOpen();
    std::vector<DaySummary> result;
    for (const DaySpan& day : days) {
        DaySummary summary = computeDay(day, now);
        if (!withWindows) {
            summary.windows.clear();
        }
        result.push_back(std::move(summary));
    }
    return result;
}

std::vector<DaySummary> PostgresStore::daysOver(const std::string& first, const std::string& last, Millis now) {
    const auto firstDay = dayNamed(first);
    const auto lastDay = dayNamed(last);
    std::vector<DaySummary> result;
    if (!firstDay || !lastDay || first > last) {
        return result;
    }
    for (const DaySpan& day : daysBetween(*firstDay, *lastDay)) {
        if (day.to > now) {
            break; // only days that are over have figures a report may take as settled
        }
        std::lock_guard lock(m_mutex);
        m_db.requireOpen();
        result.push_back(computeDay(day, now));
    }
    return result;
}

void PostgresStore::forEachWindow(const std::string& first, const std::string& last,
                                  const std::function<void(const std::string& day, const WindowTime&)>& visit) {
    // A day at a time, visited without the lock.
    const auto firstDay = dayNamed(first);
    const auto lastDay = dayNamed(last);
    if (!firstDay || !lastDay || first > last) {
        return;
    }
    const Millis now = nowMillis();
    for (const DaySpan& day : daysBetween(*firstDay, *lastDay)) {
        if (day.to > now) {
            break;
        }
        for (const DaySummary& summary : daysOver(day.key, day.key, now)) {
            for (const WindowTime& window : summary.windows) {
                visit(summary.day, window);
            }
        }
    }
}

std::vector<WindowMatch> PostgresStore::searchWindows(const std::string& first, const std::string& last,
                                                      const std::string& folded) {
    std::vector<WindowMatch> result;
    for (const DaySummary& summary : daysOver(first, last, nowMillis())) {
        std::map<std::string, Millis> byName;
        for (const WindowTime& w : summary.windows) {
            if (containsFolded(w.title, folded) || containsFolded(w.path, folded)) {
                byName[w.title.empty() ? w.path : w.title] += w.ms;
            }
        }
        for (const auto& [name, ms] : byName) {
            result.push_back({summary.day, name, ms});
        }
    }
    return result;
}

std::map<std::string, std::map<std::string, Millis>> PostgresStore::keptDayProjects(const std::string&,
                                                                                    const std::string&) {
    return {}; // nothing is kept: the reports compute every day's totals
}

void PostgresStore::keepDayProjects(const std::map<std::string, std::map<std::string, Millis>>&, std::int64_t) {}

} // namespace dunmere
