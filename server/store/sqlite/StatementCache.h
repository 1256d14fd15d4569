#pragma once
// Prepared statements kept for the life of a connection, found by their SQL text. A store has a
// few dozen texts, all literals, so a list searched by address first is quicker than hashing.
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace dunmere::sqlite {

class StatementCache {
public:
    StatementCache() = default;
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement prepared for this text, or null.
    sqlite3_stmt* find(const char* sql) const;
    // Keeps `stmt` for `sql`, whose text must outlive the cache.
    void add(const char* sql, sqlite3_stmt* stmt);
    // Finalizes every statement (before the connection closes).
    void clear();

private:
    std::vector<std::pair<const char*, sqlite3_stmt*>> m_statements;
};

} // namespace dunmere::sqlite
