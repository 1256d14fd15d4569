#include "store/DaySummaries.h"

#include <map>

namespace dunmere {

DaySummary summarizeDay(const std::string& day, const FocusTimeline& timeline, std::vector<Interval> claimed) {
    DaySummary summary;
    summary.day = day;
    for (const auto& block : timeline.blocks) {
        summary.focus += block.end - block.start;
    }
    for (const auto& idle : timeline.idle) {
        summary.idle += idle.end - idle.start;
    }
    summary.switches = static_cast<std::int64_t>(timeline.blocks.size());
    summary.windows = windowTimes(timeline.blocks, std::move(claimed));
    std::map<std::string, Millis> applications, sites;
    for (const WindowTime& w : summary.windows) {
        applications[w.application.empty() ? "Unknown" : w.application] += w.ms;
        if (std::string host = hostOf(w.path); !host.empty()) {
            sites[host] += w.ms;
        }
    }
    summary.applications.assign(applications.begin(), applications.end());
    summary.sites.assign(sites.begin(), sites.end());
    return summary;
}

} // namespace dunmere
