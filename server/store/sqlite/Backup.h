#pragma once
// A copy of the database made with SQLite's online backup: what is in its write-ahead log
// included, consistent even while another connection writes.
#include <string>

namespace dunmere::sqlite {

// Copies `database` to `target` (written aside, checked, then renamed into place). Returns an
// empty text on success, else what went wrong in one line.
std::string backUp(const std::string& database, const std::string& target);

} // namespace dunmere::sqlite
