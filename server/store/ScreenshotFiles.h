#pragma once
// Screenshots as JPEG files in a data folder's "screenshots", named after their event's key. Both
// stores keep them so; the event's row keeps the name.
#include <filesystem>
#include <string>
#include <vector>

#include "store/Store.h"

namespace dunmere {

// Writes the event's screenshot (replacing a file of the same name whole); the name relative to
// `folder`. Throws StoreFullError when the disk is full, StoreError for other failures.
std::string writeScreenshotFile(const std::filesystem::path& folder, const EventRecord& event);

// Creates the data folder and its "screenshots" (0700) when needed; throws StoreError when either
// cannot be made or written.
void prepareDataFolder(const std::filesystem::path& folder);

// Removes the screenshot files `files` (of events deleted for good); how many were there to remove.
std::int64_t removeScreenshotFiles(const std::vector<std::filesystem::path>& files);

} // namespace dunmere
