#include "store/sqlite/Backup.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sqlite3.h>

#include "store/WrittenAside.h"

namespace dunmere::sqlite {

namespace {

// Closes a connection when it goes out of scope.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
    std::string message() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

std::string copyInto(const std::string& database, const std::string& part) {
    Connection source, copy;
    if (sqlite3_open_v2(database.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        return "cannot open " + database + ": " + source.message();
    }
    sqlite3_busy_timeout(source.db, 2000);
    if (sqlite3_open_v2(part.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        return "cannot create " + part + ": " + copy.message();
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (!backup) {
        return "cannot start the backup: " + copy.message();
    }
    int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        return "the database " + database +
               " is kept to itself by a running Dunmere: stop it first, or run it with "
               "DUNMERE_SHARE_DATABASE=1 to back up while it runs";
    }
    if (rc != SQLITE_DONE) {
        return "the backup failed: " + std::string(sqlite3_errstr(rc));
    }
    // The copy is read once whole before it takes the target's place.
    sqlite3_stmt* check = nullptr;
    std::string verdict = "no answer";
    if (sqlite3_prepare_v2(copy.db, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        verdict = text ? text : "no answer";
    }
    sqlite3_finalize(check);
    if (verdict != "ok") {
        return "the copy does not read back intact (" + verdict + "): is the database itself damaged?";
    }
    return {};
}

} // namespace

std::string backUp(const std::string& database, const std::string& target) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(database, error)) {
        return "there is no database at " + database;
    }
    return writeAside(target, [&](const std::string& part) { return copyInto(database, part); });
}

} // namespace dunmere::sqlite
