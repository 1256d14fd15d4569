#include "routes/ReportParams.h"

#include <httplib.h>

#include "http/Errors.h"

namespace dunmere::routes {

using namespace http;
using nlohmann::json;

void checkDaySpan(const DaySpan& first, const DaySpan& last) {
    if (last.key < first.key) {
        refuse(400, "\"to\" lies before \"from\"");
    }
    // A rough bound first (local days last 23 to 25 hours), so that a range of centuries is not
    // walked day by day just to be refused.
    constexpr Millis kShortestDay = 23 * 3'600'000;
    if ((last.from - first.from) / kShortestDay > static_cast<Millis>(kMaxReportDays) ||
        daysBetween(first, last).size() > kMaxReportDays) {
        refuse(400, "a report covers at most " + std::to_string(kMaxReportDays) + " days");
    }
}

// The inclusive day range of a report from its "from" and "to" query parameters.
std::pair<DaySpan, DaySpan> dayRange(const httplib::Request& request) {
    auto first = dayNamed(request.get_param_value("from"));
    auto last = dayNamed(request.get_param_value("to"));
    if (!first || !last) {
        refuse(400, "query parameters \"from\" and \"to\" must be days such as 2024-05-01");
    }
    checkDaySpan(*first, *last);
    return {*first, *last};
}

json namedTotals(const std::vector<std::pair<std::string, Millis>>& list) {
    json out = json::array();
    for (const auto& [name, ms] : list) {
        out.push_back({name, ms});
    }
    return out;
}

} // namespace dunmere::routes
