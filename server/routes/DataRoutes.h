#pragma once
// The export file: the whole history as JSON, read back by an import.
#include <nlohmann/json.hpp>

#include "store/Store.h"

namespace dunmere::routes {

nlohmann::json dataSetToJson(const DataSet& data);
// Reads an export file; refuses (400) one that is not Dunmere's or holds a malformed record, with
// the record named.
DataSet dataSetFromJson(const nlohmann::json& file);
// ActivityWatch's bucket export ({"buckets": {id: {"type", "hostname", "events": [...]}}}): its
// window and AFK buckets as focus and idle events; refuses (400) a file that is not one.
DataSet activityWatchEvents(const nlohmann::json& file);
nlohmann::json importCountsToJson(const ImportCounts& counts);

} // namespace dunmere::routes
