// Whether this Dunmere can serve: for a service manager, a load balancer or a monitor.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "http/Reply.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// GET /api/health: 200 while the store answers, 503 with its reason while it does not.
void handleHealth(Store& store, const httplib::Request&, httplib::Response& response) {
    const std::optional<std::string> problem = store.unreachable();
    json storeState = {{"engine", store.engine()}, {"reachable", !problem}};
    if (problem) {
        storeState["error"] = *problem;
    }
    reply(response, problem ? 503 : 200, {{"status", problem ? "unavailable" : "ok"}, {"store", storeState}});
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/health", handleHealth},
};

} // namespace

std::span<const http::Route> healthRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
