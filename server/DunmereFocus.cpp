#include "DunmereFocus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <tuple>

namespace dunmere {

namespace {

constexpr const char* kGetFocus = "applicationDidGetFocus";
constexpr const char* kLoseFocus = "applicationDidLoseFocus";
constexpr const char* kIdleStart = "userIdleStart";
constexpr const char* kIdleEnd = "userIdleEnd";

Millis idleBegan(const FocusEvent& event, Millis from) {
    const Millis back = event.idleSeconds ? static_cast<Millis>(*event.idleSeconds * 1000.0) : 0;
    return std::max(from, event.ms - back);
}

// "scheme://" of an http or https address, or 0.
std::size_t schemeLength(const std::string& path) {
    auto startsWith = [&](const char* prefix) {
        std::size_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= path.size() || std::tolower(static_cast<unsigned char>(path[i])) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("https://") ? 8 : startsWith("http://") ? 7 : 0;
}

} // namespace

FocusTimeline focusTimeline(const std::vector<FocusEvent>& events, Millis from, Millis to) {
    FocusTimeline out;
    std::optional<FocusBlock> current;
    std::optional<FocusBlock> paused; // what was in front when the user went idle
    bool idle = false;
    Millis idleSince = 0; // while idle: when the idle period began
    auto close = [&](Millis at) {
        if (current) {
            const Millis end = std::min(std::max(at, current->start), to);
            if (end > current->start) {
                current->end = end;
                out.blocks.push_back(std::move(*current));
            }
            current.reset();
        }
    };
    for (const FocusEvent& event : events) {
        if (event.ms >= to) {
            break;
        }
        const Millis at = std::max(event.ms, from);
        if (event.type == kGetFocus) {
            close(at);
            paused.reset();
            current = FocusBlock{at, at, event.application, event.path, event.title};
        } else if (event.type == kLoseFocus) {
            if (current && current->application == event.application) {
                close(at);
            }
        } else if (event.type == kIdleStart) {
            const Millis began = idleBegan(event, from);
            if (current) {
                paused = current;
            }
            close(std::max(began, current ? current->start : began));
            idle = true;
            idleSince = began;
        } else if (event.type == kIdleEnd) {
            const Millis began = idle ? idleSince : idleBegan(event, from);
            if (at > began) {
                out.idle.push_back({began, std::min(at, to)});
            }
            idle = false;
            if (paused && !current) {
                current = *paused;
                current->start = at;
            }
            paused.reset();
        }
    }
    close(to);
    if (idle && to > idleSince) {
        out.idle.push_back({idleSince, to});
    }
    return out;
}

std::vector<WindowTime> windowTimes(const std::vector<FocusBlock>& blocks, std::vector<Interval> claimed) {
    // The claimed time as sorted, disjoint intervals.
    std::sort(claimed.begin(), claimed.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> merged;
    for (const Interval& c : claimed) {
        if (c.end <= c.start) {
            continue;
        }
        if (!merged.empty() && c.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, c.end);
        } else {
            merged.push_back(c);
        }
    }
    auto claimedWithin = [&](Millis start, Millis end) {
        Millis total = 0;
        auto it = std::lower_bound(merged.begin(), merged.end(), start,
                                   [](const Interval& i, Millis t) { return i.end <= t; });
        for (; it != merged.end() && it->start < end; ++it) {
            total += std::min(end, it->end) - std::max(start, it->start);
        }
        return total;
    };
    std::map<std::tuple<std::string, std::string, std::string>, WindowTime> sums;
    for (const FocusBlock& block : blocks) {
        auto& sum = sums[{block.application, block.path, block.title}];
        const Millis length = block.end - block.start;
        sum.ms += length;
        sum.free += length - claimedWithin(block.start, block.end);
    }
    std::vector<WindowTime> out;
    out.reserve(sums.size());
    for (auto& [key, sum] : sums) {
        out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), sum.ms, sum.free});
    }
    return out;
}

namespace {

// Local midnight of a calendar date (mktime normalises days past the month's end).
Millis localMidnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return static_cast<Millis>(std::mktime(&tm)) * 1000;
}

DaySpan spanOf(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    const std::time_t start = std::mktime(&tm); // normalises tm to the real date
    char key[48];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return {key, static_cast<Millis>(start) * 1000,
            localMidnight(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + 1)};
}

} // namespace

DaySpan dayOf(Millis ms) {
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return spanOf(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<DaySpan> dayNamed(const std::string& key) {
    int year = 0, month = 0, day = 0;
    char tail = 0;
    if (key.size() != 10 || std::sscanf(key.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 ||
        year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    DaySpan span = spanOf(year, month, day);
    if (span.key != key) {
        return std::nullopt; // 31 April and the like
    }
    return span;
}

std::vector<DaySpan> daysBetween(const DaySpan& first, const DaySpan& last) {
    std::vector<DaySpan> days;
    for (DaySpan day = first; day.key <= last.key; day = dayOf(day.to)) {
        days.push_back(day);
    }
    return days;
}

std::string hostOf(const std::string& path) {
    const std::size_t begin = schemeLength(path);
    if (begin == 0) {
        return {};
    }
    std::size_t end = path.find_first_of("/?#", begin);
    std::string host = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (auto at = host.rfind('@'); at != std::string::npos) {
        host.erase(0, at + 1);
    }
    if (!host.empty() && host.front() != '[') {
        host = host.substr(0, host.find(':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host.starts_with("www.")) {
        host.erase(0, 4);
    }
    return host;
}

std::string urlPathOf(const std::string& path) {
    const std::size_t begin = schemeLength(path);
    if (begin == 0) {
        return {};
    }
    const std::size_t slash = path.find_first_of("/?#", begin);
    if (slash == std::string::npos || path[slash] != '/') {
        return "/";
    }
    const std::size_t end = path.find_first_of("?#", slash);
    return path.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

} // namespace dunmere
