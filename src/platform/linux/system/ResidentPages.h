#pragma once
// Gives back the pages of program and library files that this process mapped once and no longer
// uses: start-up runs much code (and the preferences window more) that a client sitting in the
// tray never runs again, and those pages stay resident until the system runs short of memory.
//
// Only clean file pages go: read-only file mappings without a page of their own (no copy made
// by a write or a relocation). Dropping their page-table entries loses nothing; a page used again
// is mapped again from the page cache, or read from the file.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tr::linux_platform {

struct MappedRange {
    std::uintptr_t start = 0;
    std::size_t length = 0;
};

// The mappings of an smaps text (/proc/PID/smaps) whose resident pages can be dropped: backed by a
// file that still exists, not writable, and without anonymous pages.
std::vector<MappedRange> droppableFileMappings(std::string_view smaps);

// Drops the resident pages of this process's droppable mappings; returns how many bytes of
// mappings it went through (0 when /proc/self/smaps cannot be read).
std::size_t releaseUnusedFilePages();

} // namespace tr::linux_platform
