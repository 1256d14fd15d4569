#pragma once
// The web app's stored settings as the stores themselves change them, the same for both stores.
#include <optional>
#include <string>

namespace dunmere {

// The settings text `settingsJson` with the hourly rate of the project `oldName` (its name in any
// case) moved to `newName`. On a merge into a project that has a rate of its own, that one stays.
// Nothing when there was no such rate, or the text is not a settings object.
std::optional<std::string> settingsWithRateRenamed(const std::string& settingsJson, const std::string& oldName,
                                                   const std::string& newName);

} // namespace dunmere
