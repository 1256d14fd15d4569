#pragma once
// The PostgreSQL schema and its migrations, counted in the table schema_version.
namespace dunmere::postgres {

class Connection;

inline constexpr int kSchemaVersion = 1;

// Brings the database to kSchemaVersion; throws StoreError when it is newer than that or a step
// fails. Two processes starting at once on one database migrate it once.
void migrate(Connection& connection);

} // namespace dunmere::postgres
