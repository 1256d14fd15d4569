// Putting a day right: activities changed or removed from the web app, and recorded events deleted
// or blanked for good after a preview of what goes.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "DunmereCorrections.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

json activityJson(const Activity& a) {
    return {{"id", a.id},
            {"project", a.projectName},
            {"color", a.projectColor},
            {"name", a.name},
            {"start", a.start},
            {"end", a.end ? json(*a.end) : json(nullptr)}};
}

// A member that is text when present.
std::optional<std::string> optionalText(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        refuse(400, std::string("member \"") + key + "\" must be text");
    }
    return std::string(trim(it->get<std::string>()));
}

// PUT /api/activities/<id> {"project"?, "name"?, "start"?, "end"? (null: it runs on)}
void handleChangeActivity(Store& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request, "no such activity");
    json body = parseBody(request);
    ActivityChange change;
    change.project = optionalText(body, "project");
    change.name = optionalText(body, "name");
    if (body.contains("start")) {
        change.start = requireMillis(body, "start");
    }
    if (auto it = body.find("end"); it != body.end()) {
        change.setEnd = true;
        if (!it->is_null()) {
            change.end = requireMillis(body, "end");
        }
    }
    auto changed = changeActivity(store, id, change, nowMillis());
    if (auto* refusal = std::get_if<Refusal>(&changed)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, activityJson(std::get<Activity>(changed)));
}

// DELETE /api/activities/<id>
void handleRemoveActivity(Store& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request, "no such activity");
    if (auto refusal = removeActivity(store, id, nowMillis())) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, {{"id", id}});
}

// {"from"?: ms, "to"?: ms, "application"?: name, "site"?: host, "blank"?: bool}: a range of time
// needs both ends; an application's or a site's events are all of them unless a range is given.
EraseRequest eraseRequest(const json& body) {
    EraseRequest request;
    request.pick.application = optionalText(body, "application").value_or("");
    request.pick.site = lower(optionalText(body, "site").value_or(""));
    if (request.pick.site.starts_with("www.")) {
        request.pick.site.erase(0, 4);
    }
    const bool whole = request.pick.application.empty() && request.pick.site.empty();
    if (whole && (!body.contains("from") || !body.contains("to"))) {
        refuse(400, "name an application or a site, or give a range with \"from\" and \"to\"");
    }
    request.pick.from = body.contains("from") ? requireMillis(body, "from") : kEarliestMillis;
    request.pick.to = body.contains("to") ? requireMillis(body, "to") : kLatestMillis;
    if (auto it = body.find("blank"); it != body.end()) {
        if (!it->is_boolean()) {
            refuse(400, "member \"blank\" must be true or false");
        }
        request.blank = it->get<bool>();
    }
    return request;
}

json planJson(const ErasePlan& plan) {
    return {{"events", plan.events.size()},
            {"screenshots", plan.screenshots},
            {"focus", plan.focus},
            {"idle", plan.idle},
            {"days", plan.days},
            {"token", plan.token}};
}

// POST /api/erase/preview: what an erase would take
void handleErasePreview(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto plan = planErase(store, eraseRequest(parseBody(request)), nowMillis());
    if (auto* refusal = std::get_if<Refusal>(&plan)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, planJson(std::get<ErasePlan>(plan)));
}

// POST /api/erase {..., "token": the preview's}: takes what the preview showed, or nothing
void handleErase(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    const std::string token = requireString(body, "token");
    auto done = erase(store, eraseRequest(body), token, nowMillis());
    if (auto* refusal = std::get_if<Refusal>(&done)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, planJson(std::get<ErasePlan>(done)));
}

constexpr http::Route kRoutes[] = {
    {Method::Put, "/api/activities/([0-9]+)", handleChangeActivity},
    {Method::Delete, "/api/activities/([0-9]+)", handleRemoveActivity},
    {Method::Post, "/api/erase/preview", handleErasePreview},
    {Method::Post, "/api/erase", handleErase},
};

} // namespace

std::span<const http::Route> correctionRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
