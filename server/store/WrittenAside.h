#pragma once
// Writing a file that must never be seen half written: into a file beside it, then renamed into
// place once whole (the backups of both stores).
#include <functional>
#include <string>

namespace dunmere {

// Calls `write` with `target` + ".part" (removed first), which answers an empty text when it wrote
// that file whole, else what went wrong in one line. On success the part takes the target's place;
// on any failure it is removed. Answers the failure, or an empty text.
std::string writeAside(const std::string& target, const std::function<std::string(const std::string& part)>& write);

} // namespace dunmere
