// Projects as the web app changes them: renamed, or merged into another.
#include <algorithm>
#include <map>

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

// PUT /api/projects/<id> {"name"}: renames the project, with its history; a name another project
// has (in any case) merges the two into that one. The answer names the project that remains.
void handleRenameProject(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    json body = parseBody(request);
    const std::string name(trim(requireString(body, "name")));
    if (name.empty() || name.size() > 200) {
        refuse(400, "\"name\" must be a name of 1 to 200 characters");
    }
    const auto remains = id ? store.renameProject(*id, name) : std::nullopt;
    if (!remains) {
        refuse(404, "there is no project with id " + request.matches[1].str());
    }
    for (const Project& p : store.projects()) {
        if (p.id == *remains) {
            reply(response, 200, {{"id", p.id}, {"name", p.name}, {"merged", *remains != *id}});
            return;
        }
    }
}

// GET /api/projects: every project with its colour and its activities' count and time
void handleProjects(Store& store, const httplib::Request&, httplib::Response& response) {
    std::map<std::int64_t, std::pair<std::int64_t, Millis>> activities; // id → count, time
    const Millis now = nowMillis();
    for (const Activity& a : store.activitiesBetween(kEarliestMillis, kLatestMillis)) {
        auto& [count, ms] = activities[a.projectId];
        ++count;
        ms += std::max<Millis>(0, a.end.value_or(now) - a.start);
    }
    json list = json::array();
    for (const Project& p : store.projects()) {
        const auto [count, ms] = activities[p.id];
        list.push_back({{"id", p.id}, {"name", p.name}, {"color", p.color}, {"activities", count}, {"activityTime", ms}});
    }
    reply(response, 200, list);
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/projects", handleProjects},
    {Method::Put, "/api/projects/([0-9]+)", handleRenameProject},
};

} // namespace

std::span<const http::Route> projectRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
