#pragma once
// The database's tables, in steps: PRAGMA user_version counts the steps a database has taken.

namespace dunmere::sqlite {

class Database;

inline constexpr int kSchemaVersion = 8;

// Takes the steps the database has not taken yet, each in a transaction of its own. Throws
// StoreError for a database of a newer version than this program knows.
void migrate(Database& db);

} // namespace dunmere::sqlite
