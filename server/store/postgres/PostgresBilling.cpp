// Billing: a billed range keeps the project totals it had when billed.
#include "Clock.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;
using postgres::Transaction;

std::vector<BilledRange> PostgresStore::billedRanges() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, first_day, last_day, billed_ms FROM billed_ranges ORDER BY first_day");
    std::vector<BilledRange> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back({rows.integer(r, 0), rows.text(r, 1), rows.text(r, 2), rows.integer(r, 3)});
    }
    return result;
}

std::optional<std::int64_t> PostgresStore::addBilledRange(const std::string& firstDay, const std::string& lastDay,
                                                          const std::vector<BilledTotal>& totals) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    // Two processes billing overlapping ranges at once: the second sees the first's range.
    m_db.exec("LOCK TABLE billed_ranges IN SHARE ROW EXCLUSIVE MODE");
    if (!m_db.run("SELECT 1 FROM billed_ranges WHERE first_day <= $1 AND last_day >= $2", {lastDay, firstDay}).empty()) {
        transaction.commit();
        return std::nullopt;
    }
    const std::int64_t id = m_db.run("INSERT INTO billed_ranges(first_day, last_day, billed_ms) VALUES($1, $2, $3) "
                                     "RETURNING id",
                                     {firstDay, lastDay, nowMillis()})
                                .integer(0, 0);
    for (const BilledTotal& total : totals) {
        m_db.run("INSERT INTO billed_totals(day, project, ms) VALUES($1, $2, $3) "
                 "ON CONFLICT(day, project) DO UPDATE SET ms = billed_totals.ms + excluded.ms",
                 {total.day, total.project, total.ms});
    }
    transaction.commit();
    return id;
}

std::vector<BilledTotal> PostgresStore::billedTotals(const std::string& firstDay, const std::string& lastDay) {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT day, project, ms FROM billed_totals WHERE day >= $1 AND day <= $2 ORDER BY day, project",
                         {firstDay, lastDay});
    std::vector<BilledTotal> result;
    for (int r = 0; r < rows.count(); ++r) {
        result.push_back({rows.text(r, 0), rows.text(r, 1), rows.integer(r, 2)});
    }
    return result;
}

} // namespace dunmere
