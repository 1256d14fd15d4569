#pragma once
// Keeping a damaged or emptied database from being taken for a new one: SQLite's quick check at
// start, and a small record beside the database of what it held (the highest ids of its events
// and projects), so that a database that lost them (a file emptied, a log deleted after a kill)
// is noticed instead of being started afresh.
#include <cstdint>
#include <string>

namespace dunmere::sqlite {

class Database;

struct HeldRecord {
    std::int64_t lastEvent = 0;
    std::int64_t lastProject = 0;
};

// Throws StoreError naming the damage when SQLite's quick check of the open database fails; false
// (and nothing thrown) when another connection holds the file so that it cannot be read.
bool requireIntact(Database& db, const std::string& file);
// What the database holds now; zeros for tables it does not have.
HeldRecord heldBy(Database& db);
// The record kept beside `file`, or nothing recorded (zeros) when there is none.
HeldRecord readHeldRecord(const std::string& file);
// Replaces the record beside `file` (written aside, then renamed); false when that fails.
bool writeHeldRecord(const std::string& file, const HeldRecord& held);
// Throws StoreError when the database holds less than the record says it did.
void requireHeld(const HeldRecord& recorded, const HeldRecord& now, const std::string& file);
std::string heldRecordFile(const std::string& file);

} // namespace dunmere::sqlite
