// Project rules, in the order they apply.
#include "Clock.h"
#include "store/StoredRules.h"
#include "store/postgres/PostgresStore.h"

namespace dunmere {

using postgres::Rows;
using postgres::Transaction;

namespace {

// Writers of rules take turns, so that positions stay a plain order when two processes change them.
constexpr const char* kLockRules = "LOCK TABLE rules IN SHARE ROW EXCLUSIVE MODE";

} // namespace

std::vector<Rule> PostgresStore::rules() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, body FROM rules ORDER BY position, id");
    std::vector<Rule> result;
    for (int r = 0; r < rows.count(); ++r) {
        if (auto rule = storedRule(rows.integer(r, 0), rows.text(r, 1), m_reportedUnusableRules)) {
            result.push_back(std::move(*rule));
        }
    }
    return result;
}

std::vector<Store::UnusableRule> PostgresStore::unusableRules() {
    std::lock_guard lock(m_mutex);
    Rows rows = m_db.run("SELECT id, body FROM rules ORDER BY position, id");
    std::vector<UnusableRule> result;
    for (int r = 0; r < rows.count(); ++r) {
        std::string body = rows.text(r, 1);
        if (auto problem = storedRuleProblem(body)) {
            result.push_back({rows.integer(r, 0), std::move(body), std::move(*problem)});
        }
    }
    return result;
}

std::int64_t PostgresStore::addRule(const Rule& rule) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockRules);
    const std::int64_t id = m_db.run("INSERT INTO rules(position, body, created_ms) "
                                     "VALUES((SELECT coalesce(max(position), -1) + 1 FROM rules), $1, $2) RETURNING id",
                                     {ruleToJson(rule).dump(), nowMillis()})
                                .integer(0, 0);
    transaction.commit();
    ++m_rulesVersion;
    changed(std::nullopt);
    return id;
}

bool PostgresStore::replaceRule(std::int64_t id, const Rule& rule) {
    std::lock_guard lock(m_mutex);
    const bool found = m_db.run("UPDATE rules SET body = $1 WHERE id = $2", {ruleToJson(rule).dump(), id}).changed() > 0;
    ++m_rulesVersion;
    changed(std::nullopt);
    return found;
}

bool PostgresStore::deleteRule(std::int64_t id) {
    std::lock_guard lock(m_mutex);
    const bool found = m_db.run("DELETE FROM rules WHERE id = $1", {id}).changed() > 0;
    ++m_rulesVersion;
    changed(std::nullopt);
    return found;
}

bool PostgresStore::moveRule(std::int64_t id, std::int64_t position) {
    std::lock_guard lock(m_mutex);
    Transaction transaction(m_db);
    m_db.exec(kLockRules);
    std::vector<std::int64_t> order;
    {
        Rows rows = m_db.run("SELECT id FROM rules ORDER BY position, id");
        for (int r = 0; r < rows.count(); ++r) {
            order.push_back(rows.integer(r, 0));
        }
    }
    if (!moveInOrder(order, id, position)) {
        transaction.commit();
        return false;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        m_db.run("UPDATE rules SET position = $1 WHERE id = $2", {static_cast<std::int64_t>(i), order[i]});
    }
    transaction.commit();
    ++m_rulesVersion;
    changed(std::nullopt);
    return true;
}

std::int64_t PostgresStore::rulesVersion() {
    std::lock_guard lock(m_mutex);
    return m_rulesVersion;
}

} // namespace dunmere
