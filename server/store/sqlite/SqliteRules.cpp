// Project rules, in the order they apply. Every change of them drops the kept project totals.
#include "Clock.h"
#include "store/StoredRules.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"
#include "store/sqlite/Transaction.h"

namespace dunmere {

using sqlite::Statement;
using sqlite::Transaction;

std::vector<Rule> SqliteStore::rules() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, body FROM rules ORDER BY position, id");
    std::vector<Rule> result;
    while (s.step()) {
        if (auto rule = storedRule(s.integer(0), s.text(1), m_reportedUnusableRules)) {
            result.push_back(std::move(*rule));
        }
    }
    return result;
}

std::vector<Store::UnusableRule> SqliteStore::unusableRules() {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT id, body FROM rules ORDER BY position, id");
    std::vector<UnusableRule> result;
    while (s.step()) {
        std::string body = s.text(1);
        if (auto problem = storedRuleProblem(body)) {
            result.push_back({s.integer(0), std::move(body), std::move(*problem)});
        }
    }
    return result;
}

void SqliteStore::rulesChanged() {
    m_db.exec("DELETE FROM day_projects");
    ++m_rulesVersion;
    changed(std::nullopt);
}

std::int64_t SqliteStore::addRule(const Rule& rule) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "INSERT INTO rules(position, body, created_ms) "
                      "VALUES((SELECT coalesce(max(position), -1) + 1 FROM rules), ?, ?)");
    s.bind(ruleToJson(rule).dump()).bind(nowMillis());
    s.step();
    const std::int64_t id = m_db.lastInsertId();
    rulesChanged();
    return id;
}

bool SqliteStore::replaceRule(std::int64_t id, const Rule& rule) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "UPDATE rules SET body = ? WHERE id = ?");
    s.bind(ruleToJson(rule).dump()).bind(id);
    s.step();
    const bool found = m_db.changes() > 0;
    rulesChanged();
    return found;
}

bool SqliteStore::deleteRule(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "DELETE FROM rules WHERE id = ?");
    s.bind(id);
    s.step();
    const bool found = m_db.changes() > 0;
    rulesChanged();
    return found;
}

bool SqliteStore::moveRule(std::int64_t id, std::int64_t position) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    std::vector<std::int64_t> order;
    {
        Statement s(m_db, "SELECT id FROM rules ORDER BY position, id");
        while (s.step()) {
            order.push_back(s.integer(0));
        }
    }
    if (!moveInOrder(order, id, position)) {
        transaction.commit();
        return false;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        Statement s(m_db, "UPDATE rules SET position = ? WHERE id = ?");
        s.bind(static_cast<std::int64_t>(i)).bind(order[i]);
        s.step();
    }
    rulesChanged();
    transaction.commit();
    return true;
}

std::int64_t SqliteStore::rulesVersion() {
    std::lock_guard lock(m_mutex);
    return m_rulesVersion;
}

} // namespace dunmere
