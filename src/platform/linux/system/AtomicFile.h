#pragma once
// Whole-file writes that never leave a half-written file behind.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tr::linux_platform {

// Writes `bytes` to a new file in the folder of `path`, flushes it to disk, gives it `mode` and
// renames it over `path`; then flushes the folder so that the rename survives a power cut.
// On failure the old file is untouched, the temporary file is removed, and `error` (when
// given) says what failed.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         std::string* error = nullptr);

// Reads the whole file; false with `error` set when it cannot be read.
bool readWholeFile(const std::string& path, std::string& contents, std::string* error = nullptr);

// Creates `path` and its missing parents with `mode`. True when the folder exists afterwards.
bool makeDirectories(const std::string& path, mode_t mode);

// The folder part of `path` ("." when it has none).
std::string directoryOf(const std::string& path);

} // namespace tr::linux_platform
