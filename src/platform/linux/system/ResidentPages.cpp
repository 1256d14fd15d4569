#include "platform/linux/system/ResidentPages.h"

#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tr::linux_platform {

namespace {

struct Mapping {
    MappedRange range;
    bool droppable = false;
};

// A mapping's header line: "start-end perms offset dev inode [path]"; nothing for a field line.
std::optional<Mapping> parseHeader(std::string_view line) {
    std::size_t dash = line.find('-');
    std::size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) {
        return std::nullopt;
    }
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    auto first = std::from_chars(line.data(), line.data() + dash, start, 16);
    auto second = std::from_chars(line.data() + dash + 1, line.data() + space, end, 16);
    if (first.ptr != line.data() + dash || second.ptr != line.data() + space || end <= start) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(space + 1);
    std::string_view perms = rest.substr(0, rest.find(' '));
    // The path starts at the first '/' after the five fixed fields.
    std::size_t fields = 0;
    std::size_t i = 0;
    while (i < rest.size() && fields < 4) {
        i = rest.find(' ', i);
        if (i == std::string_view::npos) {
            break;
        }
        while (i < rest.size() && rest[i] == ' ') {
            ++i;
        }
        ++fields;
    }
    std::string_view path = i < rest.size() && fields == 4 ? rest.substr(i) : std::string_view();
    Mapping mapping;
    mapping.range = {start, static_cast<std::size_t>(end - start)};
    mapping.droppable =
        perms.size() >= 2 && perms[1] != 'w' && path.starts_with('/') && !path.ends_with(" (deleted)");
    return mapping;
}

} // namespace

std::vector<MappedRange> droppableFileMappings(std::string_view smaps) {
    std::vector<MappedRange> ranges;
    std::optional<Mapping> current;
    bool anonymousSeen = false;
    auto finish = [&] {
        // A mapping whose Anonymous line is missing is not known to be clean.
        if (current && current->droppable && anonymousSeen) {
            ranges.push_back(current->range);
        }
    };
    while (!smaps.empty()) {
        std::size_t newline = smaps.find('\n');
        std::string_view line = smaps.substr(0, newline);
        smaps = newline == std::string_view::npos ? std::string_view() : smaps.substr(newline + 1);
        if (line.starts_with("Anonymous:")) {
            std::string_view value = line.substr(10);
            std::size_t digits = value.find_first_not_of(' ');
            unsigned long kilobytes = 1;
            if (digits != std::string_view::npos) {
                std::from_chars(value.data() + digits, value.data() + value.size(), kilobytes);
            }
            anonymousSeen = true;
            if (current && kilobytes != 0) {
                current->droppable = false;
            }
            continue;
        }
        if (auto header = parseHeader(line)) {
            finish();
            current = header;
            anonymousSeen = false;
        }
    }
    finish();
    return ranges;
}

std::size_t releaseUnusedFilePages() {
    std::ifstream file("/proc/self/smaps");
    if (!file) {
        return 0;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::size_t released = 0;
    for (const MappedRange& range : droppableFileMappings(text.str())) {
        if (::madvise(reinterpret_cast<void*>(range.start), range.length, MADV_DONTNEED) == 0) {
            released += range.length;
        }
    }
    return released;
}

} // namespace tr::linux_platform
