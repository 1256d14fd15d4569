// Billing: the billed ranges, and freezing a range's project totals.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "DunmereReports.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/ReportParams.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// GET /api/billed
void handleBilledRanges(Store& store, const httplib::Request&, httplib::Response& response) {
    json list = json::array();
    for (const BilledRange& range : store.billedRanges()) {
        list.push_back({{"id", range.id},
                        {"from", range.firstDay},
                        {"to", range.lastDay},
                        {"billedAt", range.billedAt}});
    }
    reply(response, 200, list);
}

// POST /api/billed {"from": <day>, "to": <day>}: freezes the range's project totals
void handleMarkBilled(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    auto first = dayNamed(requireString(body, "from"));
    auto last = dayNamed(requireString(body, "to"));
    if (!first || !last) {
        refuse(400, "\"from\" and \"to\" must be days such as 2024-05-01");
    }
    checkDaySpan(*first, *last);
    auto id = DunmereReports(store).markBilled(*first, *last, nowMillis());
    if (!id) {
        refuse(409, "part of this range has been billed already");
    }
    reply(response, 201, {{"id", *id}, {"from", first->key}, {"to", last->key}});
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/billed", handleBilledRanges},
    {Method::Post, "/api/billed", handleMarkBilled},
};

} // namespace

std::span<const http::Route> billingRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
