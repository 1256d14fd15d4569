#pragma once
// A day's summary from its timeline, the same for every store.
#include <string>
#include <vector>

#include "store/Store.h"

namespace dunmere {

// Sums the day's focus, idle time and switches and its time per window, application and site; the
// `claimed` spans (activities, time assigned by hand) are no window's.
DaySummary summarizeDay(const std::string& day, const FocusTimeline& timeline, std::vector<Interval> claimed);

} // namespace dunmere
