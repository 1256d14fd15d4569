#include "routes/ReportParams.h"

#include <httplib.h>

#include "http/Errors.h"

namespace dunmere::routes {

using namespace http;
using nlohmann::json;

// The inclusive day range of a report from its "from" and "to" query parameters.
std::pair<DaySpan, DaySpan> dayRange(const httplib::Request& request) {
    auto first = dayNamed(request.get_param_value("from"));
    auto last = dayNamed(request.get_param_value("to"));
    if (!first || !last) {
        refuse(400, "query parameters \"from\" and \"to\" must be days such as 2024-05-01");
    }
    if (last->key < first->key) {
        refuse(400, "\"to\" lies before \"from\"");
    }
    if (daysBetween(*first, *last).size() > kMaxReportDays) {
        refuse(400, "a report covers at most " + std::to_string(kMaxReportDays) + " days");
    }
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
