#pragma once
// A cached prepared statement in use: binds by position, steps, and resets itself when done.
#include <cstdint>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "store/sqlite/Database.h"

namespace dunmere::sqlite {

class Statement {
public:
    Statement(Database& db, const char* sql) : m_db(db), m_stmt(db.prepared(sql)) {}
    ~Statement() {
        sqlite3_reset(m_stmt);
        // A use that bound every parameter leaves nothing for the next use, which binds them all again.
        if (m_index > 0 && m_index < sqlite3_bind_parameter_count(m_stmt)) {
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(std::int64_t value) {
        check(sqlite3_bind_int64(m_stmt, ++m_index, value));
        return *this;
    }
    Statement& bind(const std::string& value) {
        check(sqlite3_bind_text(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // Binds a text that stays unchanged until the statement is done (no copy is made).
    Statement& bindStatic(const std::string& value) {
        check(sqlite3_bind_text(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_STATIC));
        return *this;
    }
    Statement& bindBlob(const std::string& value) {
        check(sqlite3_bind_blob(m_stmt, ++m_index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(const std::optional<std::int64_t>& value) {
        if (value) {
            return bind(*value);
        }
        return bindNull();
    }
    Statement& bind(const std::optional<std::string>& value) {
        if (value) {
            return bind(*value);
        }
        return bindNull();
    }
    Statement& bindNull() {
        check(sqlite3_bind_null(m_stmt, ++m_index));
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            m_db.fail("database step failed");
        }
        return false;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (isNull(column)) {
            return std::nullopt;
        }
        return integer(column);
    }
    std::optional<std::string> optionalText(int column) const {
        if (isNull(column)) {
            return std::nullopt;
        }
        return text(column);
    }
    double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    std::string text(int column) const {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
                    : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            m_db.fail("database bind failed");
        }
    }
    Database& m_db;
    sqlite3_stmt* m_stmt;
    int m_index = 0;
};

} // namespace dunmere::sqlite
