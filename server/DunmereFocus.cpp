#include "DunmereFocus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <tuple>

#include "core/TRUtils.h"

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
            if (i >= path.size() || tr::TRUtils::asciiLower(path[i]) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("https://") ? 8 : startsWith("http://") ? 7 : 0;
}

} // namespace

namespace {

// How a period's end is known: from the event that ends it for certain (a window's own focus
// loss, the idle start that pauses it, the idle end of an idle period), from the next window that
// came to the front (which a client that died and started again sends too), or not at all.
enum class EndKind { Known, Next, None };

// When a period that began at `realStart` ends, given the instant `at` of the event that ends it
// (nothing: no event did), by the rules in OpenEnds.
class OpenEndBound {
public:
    explicit OpenEndBound(const OpenEnds& ends) : m_ends(ends) {}

    // A focus window: a known end holds whenever it comes; the next window's focus only within the
    // day and its grace; without either, the last sign of life and the grace bound it.
    Millis windowEnd(Millis realStart, Millis lastSign, std::optional<Millis> at, EndKind kind) {
        const Millis dayLimit = dayEndOf(realStart) + m_ends.grace;
        if (at && (kind == EndKind::Known || *at <= dayLimit)) {
            return *at;
        }
        return std::min({m_ends.now, dayLimit, lastSignOf(realStart, lastSign) + m_ends.grace});
    }
    // An idle period: its idle end within the day and its grace. One that runs past that is the
    // night after the day's work (a sleep, a shut-down, a client stopped or left on): it ends at
    // its last sign of life, with no grace and not past the end of its day, so that the night
    // makes no away period.
    Millis idleEnd(Millis realStart, Millis lastSign, std::optional<Millis> at) {
        const Millis dayEnd = dayEndOf(realStart);
        if (at && *at <= dayEnd + m_ends.grace) {
            return *at;
        }
        return std::min({m_ends.now, dayEnd, lastSignOf(realStart, lastSign)});
    }

private:
    Millis lastSignOf(Millis realStart, Millis lastSign) const {
        return std::max({realStart, lastSign, contactEndFrom(realStart)});
    }
    Millis dayEndOf(Millis ms) {
        if (!(ms >= m_day.from && ms < m_day.to)) {
            m_day = dayOf(ms);
        }
        return m_day.to;
    }
    // The end of the contact span holding `ms` (a minute's leeway either side: the client's checks
    // come every few seconds), or nothing known.
    Millis contactEndFrom(Millis ms) const {
        constexpr Millis kLeeway = 60'000;
        auto it = std::lower_bound(m_ends.contacts.begin(), m_ends.contacts.end(), ms - kLeeway,
                                   [](const Interval& i, Millis t) { return i.end < t; });
        return it != m_ends.contacts.end() && it->start <= ms + kLeeway ? it->end : ms;
    }

    const OpenEnds& m_ends;
    DaySpan m_day{};
};

} // namespace

FocusTimeline focusTimeline(const std::vector<FocusEvent>& events, Millis from, Millis to,
                            const OpenEnds& ends) {
    FocusTimeline out;
    OpenEndBound bound(ends);
    // A window in front: its block, when it really began (before `from` for one carried into the
    // range) and its last sign of life.
    struct Open {
        FocusBlock block;
        Millis realStart = 0;
        Millis lastSign = 0;
    };
    std::optional<Open> current;
    std::optional<Open> paused; // what was in front when the user went idle
    bool idle = false;
    Millis idleSince = 0;    // while idle: when the idle period began
    Millis idleLastSign = 0; // while idle: its last sign of life
    auto close = [&](std::optional<Millis> at, EndKind kind) {
        if (current) {
            const Millis end =
                std::min(bound.windowEnd(current->realStart, current->lastSign, at, kind), to);
            if (end > current->block.start) {
                current->block.end = end;
                out.blocks.push_back(std::move(current->block));
            }
            current.reset();
        }
    };
    auto closeIdle = [&](std::optional<Millis> at) {
        const Millis end = std::min(bound.idleEnd(idleSince, idleLastSign, at), to);
        const Millis start = std::max(idleSince, from);
        if (end > start) {
            out.idle.push_back({start, end});
        }
        idle = false;
    };
    for (const FocusEvent& event : events) {
        const Millis at = std::max(event.ms, from);
        if (event.type == kGetFocus) {
            close(event.ms, EndKind::Next);
            paused.reset();
            current = Open{
                FocusBlock{at, at, event.application, event.path, event.title, event.id, event.screenshot},
                event.ms, event.ms};
        } else if (event.type == kLoseFocus && current && current->block.application == event.application) {
            close(event.ms, EndKind::Known);
        } else if (event.type == kLoseFocus && paused && paused->block.application == event.application) {
            paused.reset(); // left on going idle (as on sleep): it does not come back by itself
        } else if (event.type == kErasedMark) {
            close(event.ms, EndKind::Known);
            paused.reset();
            if (idle) {
                closeIdle(event.ms);
            }
        } else if (event.type == kIdleStart) {
            const Millis began = idleBegan(event, std::numeric_limits<Millis>::min());
            if (current) {
                paused = current;
                close(std::max(began, current->realStart), EndKind::Known);
            }
            if (!idle) {
                idle = true;
                idleSince = began;
            }
            idleLastSign = event.ms;
        } else if (event.type == kIdleEnd) {
            if (!idle) {
                idle = true;
                idleSince = idleBegan(event, std::numeric_limits<Millis>::min());
                idleLastSign = idleSince;
            }
            closeIdle(event.ms);
            if (paused && !current) {
                current = paused;
                current->block.start = at;
                current->realStart = current->lastSign = event.ms;
            }
            paused.reset();
        } else {
            // Any other event says the client was alive then.
            if (current) {
                current->lastSign = std::max(current->lastSign, event.ms);
            }
            if (idle) {
                idleLastSign = std::max(idleLastSign, event.ms);
            }
        }
    }
    close(std::nullopt, EndKind::None);
    if (idle) {
        closeIdle(std::nullopt);
    }
    return out;
}

namespace {

// The parts of [start, end) outside `erased` (sorted by start), each given to `keep`.
template <typename Keep>
void outside(Millis start, Millis end, const std::vector<Interval>& erased, Keep keep) {
    Millis at = start;
    for (const Interval& e : erased) {
        if (e.end <= at || e.start >= end) {
            continue;
        }
        if (e.start > at) {
            keep(at, e.start);
        }
        at = std::max(at, e.end);
        if (at >= end) {
            return;
        }
    }
    if (at < end) {
        keep(at, end);
    }
}

} // namespace

void markErased(std::vector<FocusEvent>& events, const std::vector<ErasedSpan>& erased) {
    if (erased.empty()) {
        return;
    }
    // The marks come before the events of their own instant: a window an event brings to the front
    // where a span ends wins over the one the span resumes.
    std::vector<FocusEvent> all;
    all.reserve(events.size() + 2 * erased.size());
    for (const ErasedSpan& span : erased) {
        FocusEvent mark;
        mark.type = kErasedMark;
        mark.ms = span.start;
        all.push_back(std::move(mark));
        if (span.resume) {
            FocusEvent again = *span.resume;
            again.type = kGetFocus;
            again.ms = span.end;
            again.screenshot = false;
            all.push_back(std::move(again));
        }
    }
    std::move(events.begin(), events.end(), std::back_inserter(all));
    std::stable_sort(all.begin(), all.end(), [](const FocusEvent& a, const FocusEvent& b) { return a.ms < b.ms; });
    events = std::move(all);
}

void cutErased(FocusTimeline& timeline, const std::vector<ErasedSpan>& spans) {
    if (spans.empty()) {
        return;
    }
    std::vector<Interval> erased;
    for (const ErasedSpan& s : spans) {
        erased.push_back({s.start, s.end});
    }
    std::sort(erased.begin(), erased.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<FocusBlock> blocks;
    blocks.reserve(timeline.blocks.size());
    for (FocusBlock& b : timeline.blocks) {
        outside(b.start, b.end, erased, [&](Millis from, Millis to) {
            FocusBlock part = b;
            part.start = from;
            part.end = to;
            blocks.push_back(std::move(part));
        });
    }
    timeline.blocks = std::move(blocks);
    std::vector<Interval> idle;
    for (const Interval& i : timeline.idle) {
        outside(i.start, i.end, erased, [&](Millis from, Millis to) { idle.push_back({from, to}); });
    }
    timeline.idle = std::move(idle);
}

std::vector<Interval> disjoint(std::vector<Interval> spans) {
    std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> merged;
    for (const Interval& c : spans) {
        if (c.end <= c.start) {
            continue;
        }
        if (!merged.empty() && c.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, c.end);
        } else {
            merged.push_back(c);
        }
    }
    return merged;
}

Millis coveredWithin(Millis start, Millis end, const std::vector<Interval>& spans) {
    Millis total = 0;
    auto it = std::lower_bound(spans.begin(), spans.end(), start,
                               [](const Interval& i, Millis t) { return i.end <= t; });
    for (; it != spans.end() && it->start < end; ++it) {
        total += std::max<Millis>(0, std::min(end, it->end) - std::max(start, it->start));
    }
    return total;
}

std::vector<WindowTime> windowTimes(const std::vector<FocusBlock>& blocks, std::vector<Interval> claimed) {
    const std::vector<Interval> merged = disjoint(std::move(claimed));
    auto claimedWithin = [&](Millis start, Millis end) { return coveredWithin(start, end, merged); };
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

std::atomic<int> g_dayStartHour{0};

// The start of a calendar date's day: local midnight, or the hour days begin (mktime normalises days
// past the month's end).
Millis localMidnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = g_dayStartHour.load(std::memory_order_relaxed);
    tm.tm_isdst = -1;
    return static_cast<Millis>(std::mktime(&tm)) * 1000;
}

DaySpan spanOf(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = g_dayStartHour.load(std::memory_order_relaxed);
    tm.tm_isdst = -1;
    const std::time_t start = std::mktime(&tm); // normalises tm to the real date
    char key[48];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return {key, static_cast<Millis>(start) * 1000,
            localMidnight(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + 1)};
}

} // namespace

void setDayStartHour(int hour) {
    g_dayStartHour.store(std::clamp(hour, 0, 12), std::memory_order_relaxed);
}

int dayStartHour() {
    return g_dayStartHour.load(std::memory_order_relaxed);
}

DaySpan dayOf(Millis ms) {
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // Before the hour days begin, the clock still shows the day before's night.
    const int day = tm.tm_hour < dayStartHour() ? tm.tm_mday - 1 : tm.tm_mday;
    return spanOf(tm.tm_year + 1900, tm.tm_mon + 1, day);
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
    host = tr::TRUtils::asciiLowercase(host);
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
