#include "store/sqlite/Integrity.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <sqlite3.h>

#include "store/Store.h"
#include "store/sqlite/Database.h"

namespace dunmere::sqlite {

namespace fs = std::filesystem;

namespace {

// One integer from a query; nothing (0) when the table is missing or the answer is NULL.
std::int64_t integerOf(Database& db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return 0;
    }
    std::int64_t value = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
}

} // namespace

std::string heldRecordFile(const std::string& file) {
    return file + ".held";
}

bool requireIntact(Database& db, const std::string& file) {
    sqlite3_stmt* stmt = nullptr;
    std::string problem;
    int rc = sqlite3_prepare_v2(db.handle(), "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            problem = text && std::string(text) == "ok" ? "" : (text ? text : "no answer");
        }
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_OK) {
        problem = sqlite3_errmsg(db.handle());
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        return false;
    }
    if (!problem.empty()) {
        // SQLite's report may span lines; the error stays one line.
        std::replace(problem.begin(), problem.end(), '\n', ' ');
        throw StoreError("the database " + file + " is damaged (" + problem +
                         "); Dunmere does not write into it: restore a backup (dunmere --backup makes "
                         "one) or move the file aside to start with an empty database");
    }
    return true;
}

HeldRecord heldBy(Database& db) {
    return {integerOf(db, "SELECT max(id) FROM events"), integerOf(db, "SELECT max(id) FROM projects")};
}

HeldRecord readHeldRecord(const std::string& file) {
    HeldRecord held;
    std::ifstream in(heldRecordFile(file));
    std::string key;
    std::int64_t value = 0;
    while (in >> key >> value) {
        if (key == "events") {
            held.lastEvent = value;
        } else if (key == "projects") {
            held.lastProject = value;
        }
    }
    return held;
}

bool writeHeldRecord(const std::string& file, const HeldRecord& held) {
    const fs::path record = heldRecordFile(file);
    fs::path temp = record;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "events " << held.lastEvent << "\nprojects " << held.lastProject << "\n";
        out.flush();
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    fs::rename(temp, record, error);
    return !error;
}

void requireHeld(const HeldRecord& recorded, const HeldRecord& now, const std::string& file) {
    if (now.lastEvent >= recorded.lastEvent && now.lastProject >= recorded.lastProject) {
        return;
    }
    throw StoreError("the database " + file + " no longer has what this data folder held (events up to " +
                     std::to_string(recorded.lastEvent) + ", it has up to " + std::to_string(now.lastEvent) +
                     "; projects up to " + std::to_string(recorded.lastProject) + ", it has up to " +
                     std::to_string(now.lastProject) +
                     "): it was emptied, replaced or lost its write-ahead log; Dunmere does not start "
                     "on it. Restore a backup, or remove " + heldRecordFile(file) +
                     " to start with what the file holds");
}

} // namespace dunmere::sqlite
