// The web app's files that are not in its folder: the chart library, from Debian's package.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// Debian's libjs-chart.js; DUNMERE_CHART_JS names another file (or a missing one, for a test).
constexpr const char* kChartScript = "/usr/share/javascript/chart.js/chart.min.js";

// GET /vendor/chart.min.js
void handleChartScript(Store&, const httplib::Request&, httplib::Response& response) {
    const char* configured = std::getenv("DUNMERE_CHART_JS");
    std::ifstream in(configured ? configured : kChartScript, std::ios::binary);
    if (!in) {
        refuse(404, "the chart library is not installed (Debian package libjs-chart.js)");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_content(std::move(bytes), "text/javascript");
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/vendor/chart\\.min\\.js", handleChartScript},
};

} // namespace

std::span<const http::Route> webAppRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
