#pragma once
// A copy of a PostgreSQL database made by Debian's pg_dump: one snapshot of every table, consistent
// even while other Dunmere processes write, in pg_dump's custom format (restored with pg_restore).
#include <string>

namespace dunmere::postgres {

// Dumps the database at `url` to `target` (written aside, its table of contents read back, then
// renamed into place). Returns an empty text on success, else what went wrong in one line.
std::string backUp(const std::string& url, const std::string& target);

} // namespace dunmere::postgres
