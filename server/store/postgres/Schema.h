#pragma once
// The PostgreSQL schema and its migrations, counted in the table schema_version.
namespace dunmere::postgres {

class Connection;

inline constexpr int kSchemaVersion = 4;

// Brings the database to `version` (kSchemaVersion; less only to make an older database); throws
// StoreError when it is newer than this Dunmere or a step fails. Two processes starting at once on
// one database migrate it once.
void migrate(Connection& connection, int version = kSchemaVersion);

} // namespace dunmere::postgres
