// Billing: a billed range keeps the project totals it had when billed.
#include "Clock.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

std::vector<BilledRange> SqliteStore::billedRanges() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, first_day, last_day, billed_ms FROM billed_ranges ORDER BY first_day");
    std::vector<BilledRange> result;
    while (s.step()) {
        result.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3)});
    }
    return result;
}

std::optional<std::int64_t> SqliteStore::addBilledRange(const std::string& firstDay, const std::string& lastDay,
                                                        const std::vector<BilledTotal>& totals) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    {
        Statement overlap(m_db, "SELECT 1 FROM billed_ranges WHERE first_day <= ? AND last_day >= ?");
        overlap.bind(lastDay).bind(firstDay);
        if (overlap.step()) {
            transaction.commit();
            return std::nullopt;
        }
    }
    Statement s(m_db, "INSERT INTO billed_ranges(first_day, last_day, billed_ms) VALUES(?, ?, ?)");
    s.bind(firstDay).bind(lastDay).bind(nowMillis());
    s.step();
    const std::int64_t id = m_db.lastInsertId();
    for (const BilledTotal& total : totals) {
        Statement put(m_db, "INSERT INTO billed_totals(day, project, ms) VALUES(?, ?, ?) "
                            "ON CONFLICT(day, project) DO UPDATE SET ms = ms + excluded.ms");
        put.bind(total.day).bind(total.project).bind(total.ms);
        put.step();
    }
    transaction.commit();
    return id;
}

std::vector<BilledTotal> SqliteStore::billedTotals(const std::string& firstDay, const std::string& lastDay) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT day, project, ms FROM billed_totals WHERE day >= ? AND day <= ? ORDER BY day, project");
    s.bind(firstDay).bind(lastDay);
    std::vector<BilledTotal> result;
    while (s.step()) {
        result.push_back({s.text(0), s.text(1), s.integer(2)});
    }
    return result;
}

} // namespace dunmere
