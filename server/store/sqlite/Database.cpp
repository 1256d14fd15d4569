#include "store/sqlite/Database.h"

#include <sqlite3.h>

#include "store/Store.h"
#include "store/sqlite/Statement.h"

namespace dunmere::sqlite {

Database::~Database() {
    close();
}

void Database::open(const std::filesystem::path& file, const char* vfs) {
    const int rc = sqlite3_open_v2(file.c_str(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, vfs);
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open database " + file.string() + ": " + message);
    }
}

void Database::close(bool foldLog) {
    if (!m_db) {
        return;
    }
    // Statements prepared so far must go first, or the connection stays open and leaks.
    m_statements.clear();
    if (foldLog) {
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_close(m_db); // the last connection also removes the -wal and -shm files
    m_db = nullptr;
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw StoreError(std::string("database error: ") + text);
    }
}

void Database::run(const char* sql) {
    Statement s(*this, sql);
    s.step();
}

sqlite3_stmt* Database::prepared(const char* sql) {
    requireOpen();
    if (sqlite3_stmt* stmt = m_statements.find(sql)) {
        return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        fail("cannot prepare statement");
    }
    m_statements.add(sql, stmt);
    return stmt;
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const {
    return sqlite3_changes(m_db);
}

void Database::fail(const std::string& what) const {
    throw StoreError(what + ": " + (m_db ? sqlite3_errmsg(m_db) : "database closed"));
}

void Database::requireOpen() const {
    if (!m_db) {
        throw StoreError("database closed");
    }
}

} // namespace dunmere::sqlite
