#include "store/sqlite/StatementCache.h"

#include <cstring>

#include <sqlite3.h>

namespace dunmere::sqlite {

StatementCache::~StatementCache() {
    clear();
}

sqlite3_stmt* StatementCache::find(const char* sql) const {
    for (const auto& [key, stmt] : m_statements) {
        if (key == sql || std::strcmp(key, sql) == 0) {
            return stmt;
        }
    }
    return nullptr;
}

void StatementCache::add(const char* sql, sqlite3_stmt* stmt) {
    m_statements.emplace_back(sql, stmt);
}

void StatementCache::clear() {
    for (auto& [sql, stmt] : m_statements) {
        sqlite3_finalize(stmt);
    }
    m_statements.clear();
}

} // namespace dunmere::sqlite
