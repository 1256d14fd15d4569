#include "store/sqlite/Database.h"

#include <sqlite3.h>

#include "ServerLog.h"
#include "store/Store.h"
#include "store/sqlite/Statement.h"

namespace dunmere::sqlite {

Database::~Database() {
    close();
}

void Database::open(const std::string& file, const char* vfs) {
    const int rc = sqlite3_open_v2(file.c_str(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, vfs);
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open database " + file + ": " + message);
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
    refuseWhenDamaged();
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        noteDamage();
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        if (sqlite3_errcode(m_db) == SQLITE_FULL) {
            throw StoreFullError(std::string("database error: ") + text);
        }
        throw StoreError(std::string("database error: ") + text);
    }
}

void Database::run(const char* sql) {
    Statement s(*this, sql);
    s.step();
}

sqlite3_stmt* Database::prepared(const char* sql) {
    requireOpen();
    refuseWhenDamaged();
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

void Database::noteDamage() const {
    const int code = m_db ? sqlite3_errcode(m_db) : SQLITE_OK;
    if ((code == SQLITE_CORRUPT || code == SQLITE_NOTADB) && !m_damaged) {
        m_damaged = true;
        logLine("the database %s is damaged (%s); Dunmere neither reads nor writes it any more: stop "
                "it and restore a backup", sqlite3_db_filename(m_db, "main"), sqlite3_errmsg(m_db));
    }
}

void Database::refuseWhenDamaged() const {
    if (m_damaged) {
        throw StoreError("the database is damaged; Dunmere neither reads nor writes it until it is restored");
    }
}

void Database::fail(const std::string& what) const {
    noteDamage();
    if (m_db && sqlite3_errcode(m_db) == SQLITE_FULL) {
        throw StoreFullError(what + ": " + sqlite3_errmsg(m_db));
    }
    throw StoreError(what + ": " + (m_db ? sqlite3_errmsg(m_db) : "database closed"));
}

void Database::requireOpen() const {
    if (!m_db) {
        throw StoreError("database closed");
    }
}

} // namespace dunmere::sqlite
