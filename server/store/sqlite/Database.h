#pragma once
// One SQLite connection with its cache of prepared statements. Not safe to share between threads
// by itself: the store that owns it holds its own lock around every use.
#include <cstdint>
#include <string>

#include "store/sqlite/StatementCache.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dunmere::sqlite {

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens or creates `file` through the VFS named `vfs`; throws StoreError when that fails.
    void open(const std::string& file, const char* vfs);
    // Finalizes the cached statements and closes the connection; nothing when it is not open. With
    // `foldLog`, the write-ahead log is first folded into the database and emptied.
    void close(bool foldLog = false);
    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }

    // Runs SQL text that may hold several statements, compiling it anew (schema steps, pragmas).
    void exec(const char* sql);
    // Runs one statement without parameters, compiled once (BEGIN IMMEDIATE, COMMIT).
    void run(const char* sql);
    // The cached statement for this SQL text, prepared on first use.
    sqlite3_stmt* prepared(const char* sql);

    std::int64_t lastInsertId() const;
    // Rows the last statement changed.
    int changes() const;

    // Throws StoreError with `what` and SQLite's last message.
    [[noreturn]] void fail(const std::string& what) const;
    // Throws StoreError when the connection is closed.
    void requireOpen() const;

private:
    // After SQLite found the file damaged, nothing more is read from it or written into it.
    void noteDamage() const;
    void refuseWhenDamaged() const;
    sqlite3* m_db = nullptr;
    mutable bool m_damaged = false;
    StatementCache m_statements;
};

} // namespace dunmere::sqlite
