#pragma once
// What the report routes read from requests and write into answers.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DunmereFocus.h"

namespace httplib {
struct Request;
}

namespace dunmere::routes {

// The longest range one report covers: a year and a bit, so a leap year's month views fit too.
inline constexpr std::size_t kMaxReportDays = 400;

// Refuses (400) a range whose last day lies before its first or that covers more than
// kMaxReportDays days.
void checkDaySpan(const DaySpan& first, const DaySpan& last);
// The inclusive day range of a report from its "from" and "to" query parameters.
std::pair<DaySpan, DaySpan> dayRange(const httplib::Request& request);
// Name and milliseconds pairs as [[name, ms], ...].
nlohmann::json namedTotals(const std::vector<std::pair<std::string, Millis>>& list);

} // namespace dunmere::routes
