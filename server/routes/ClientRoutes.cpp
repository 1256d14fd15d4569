// The client's REST contract: the reachability probe, projects, activities and events.
#include <algorithm>
#include <array>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "DunmereReports.h"
#include "ProbeImage.h"
#include "http/Admission.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/EventEnvelope.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// How far the stored events are safe from a power cut: every event with an id up to this one. A
// client keeps its own copy of an event until this passes the event's id. Not sent by a store that
// has every event on the disk before answering.
constexpr const char* kDurableThroughHeader = "Dunmere-Durable-Through";

void tellDurableMark(Store& store, httplib::Response& response) {
    if (const std::optional<std::int64_t> mark = store.durableEventsThrough()) {
        response.set_header(kDurableThroughHeader, std::to_string(*mark));
    }
}

constexpr std::array<const char*, 4> kEventTypes = {"applicationDidGetFocus", "applicationDidLoseFocus",
                                                    "userIdleStart", "userIdleEnd"};

// "#rgb", "#rrggbb" or "#rrggbbaa" in hexadecimal digits of either case.
bool isColorText(std::string_view text) {
    if ((text.size() != 4 && text.size() != 7 && text.size() != 9) || text.front() != '#') {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

json projectJson(const Project& project) {
    return {{"id", std::to_string(project.id)}, {"name", encoded(project.name)}, {"color", project.color}};
}

// An activity as the client reads it: names percent-encoded, "project" is the project's name and
// an open end travels as the text "null".
json activityJson(const Activity& activity) {
    return {{"id", std::to_string(activity.id)},
            {"activity", encoded(activity.name)},
            {"project", encoded(activity.projectName)},
            {"project_id", std::to_string(activity.projectId)},
            {"color", encoded(activity.projectColor)},
            {"start_date", textFromMillis(activity.start)},
            {"end_date", activity.end ? textFromMillis(*activity.end) : std::string("null")}};
}

// The activity's start or end: a timestamp text; for the end also the text "null", JSON null or
// nothing, all meaning "still open".
std::optional<Millis> activityDate(const json& body, const char* key, bool required) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null() ||
        (it->is_string() && it->get_ref<const std::string&>() == "null")) {
        if (required) {
            refuse(400, std::string("member \"") + key + "\" must be a timestamp");
        }
        return std::nullopt;
    }
    if (!it->is_string()) {
        refuse(400, std::string("member \"") + key + "\" must be a timestamp text");
    }
    auto ms = millisFromText(it->get_ref<const std::string&>());
    if (!ms) {
        refuse(400, std::string("member \"") + key + "\" is not a timestamp: " + it->get<std::string>());
    }
    return ms;
}

std::int64_t projectIdFrom(const json& body) {
    auto it = body.find("project");
    std::optional<std::int64_t> id;
    if (it != body.end() && it->is_number()) {
        id = integerValue(*it);
    } else if (it != body.end() && it->is_string()) {
        id = parseInteger(it->get_ref<const std::string&>());
    }
    if (!id) {
        refuse(400, "member \"project\" must be a project id");
    }
    return *id;
}

// GET /Resources/Images/btn_first_highlighted.png (the client's reachability probe; it also tells
// how far the events are on the disk)
void handleProbeImage(Store& store, const httplib::Request&, httplib::Response& response) {
    tellDurableMark(store, response);
    response.set_content(reinterpret_cast<const char*>(kProbePng), sizeof kProbePng, "image/png");
}

// Whether If-None-Match names `tag` (a quoted entity tag) or any ("*"); weak tags count too.
bool namesTag(const std::string& header, const std::string& tag) {
    std::string_view rest = header;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view one = trim(rest.substr(0, comma));
        if (one.starts_with("W/")) {
            one.remove_prefix(2);
        }
        if (one == tag || one == "*") {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// Tags the answer with `tag`; true (and a 304 written) when the client holds it already.
bool answeredUnchanged(const httplib::Request& request, httplib::Response& response, const std::string& tag) {
    response.set_header("ETag", tag);
    if (!namesTag(request.get_header_value("If-None-Match"), tag)) {
        return false;
    }
    response.status = 304;
    return true;
}

std::string versionTag(std::int64_t version, const std::string& suffix = {}) {
    return "\"" + std::to_string(version) + suffix + "\"";
}

// GET /mirror/RMProjects
void handleListProjects(Store& store, const httplib::Request& request, httplib::Response& response) {
    if (answeredUnchanged(request, response, versionTag(store.projectsVersion()))) {
        return;
    }
    json list = json::array();
    for (const auto& project : store.projects()) {
        list.push_back(projectJson(project));
    }
    reply(response, 200, list);
}

// POST /mirror/RMProjects {"name", "color"?}
void handleAddProject(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    std::string name = decodedName(requireString(body, "name"));
    if (name.empty()) {
        refuse(400, "member \"name\" must not be empty");
    }
    std::string color = "#7f7f7f";
    if (body.contains("color")) {
        color = requireString(body, "color");
        if (!isColorText(color)) {
            refuse(400, "member \"color\" must be a colour text such as \"#1a2b3c\"");
        }
    }
    // A name in another case is the project already there.
    if (const auto known = projectByName(store, name)) {
        reply(response, 201, {{"id", std::to_string(known->id)}});
        return;
    }
    reply(response, 201, {{"id", std::to_string(store.addProject(name, color))}});
}

// GET /mirror/RMActivities                             the running activity, or []
// GET /mirror/RMActivities?start_date=...&end_date=...  the activities overlapping that range
void handleActivities(Store& store, const httplib::Request& request, httplib::Response& response) {
    if (request.has_param("start_date") || request.has_param("end_date")) {
        auto from = rangeBoundary(request.get_param_value("start_date"));
        auto to = rangeBoundary(request.get_param_value("end_date"));
        if (!from || !to) {
            refuse(400, "\"start_date\" and \"end_date\" must both be timestamps");
        }
        // The range's answer changes with the data alone while no activity starts after its end (the
        // client's end is "now"); its tag holds the start, the same on every poll.
        const std::int64_t version = store.projectsVersion();
        const auto latest = store.latestActivityStart();
        if ((!latest || *latest <= *to) &&
            answeredUnchanged(request, response, versionTag(version, "-" + std::to_string(*from)))) {
            return;
        }
        json list = json::array();
        for (const auto& activity : store.activitiesBetween(*from, *to)) {
            list.push_back(activityJson(activity));
        }
        reply(response, 200, list);
        return;
    }
    if (answeredUnchanged(request, response, versionTag(store.projectsVersion(), "-running"))) {
        return;
    }
    auto running = store.runningActivity();
    reply(response, 200, running ? activityJson(*running) : json::array());
}

// POST /mirror/RMActivities {"activity", "project", "start_date", "end_date"?}
void handleAddActivity(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    std::string name = decodedName(requireString(body, "activity"));
    auto start = activityDate(body, "start_date", true);
    auto end = activityDate(body, "end_date", false);
    std::int64_t project = projectIdFrom(body);
    if (!store.projectExists(project)) {
        refuse(400, "there is no project with id " + std::to_string(project));
    }
    if (end && *end < *start) {
        refuse(400, "\"end_date\" lies before \"start_date\"");
    }
    reply(response, 201, {{"id", std::to_string(store.addActivity(project, name, *start, end))}});
}

// PUT /mirror/RMActivities/<id> {"end_date"}
void handleEndActivity(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    json body = parseBody(request);
    auto end = activityDate(body, "end_date", true);
    if (!id || !store.endActivity(*id, *end)) {
        refuse(404, "there is no activity with id " + request.matches[1].str());
    }
    reply(response, 200, {{"id", std::to_string(*id)}});
}

// POST /events/<type> (an envelope; 201 when stored, 200 for a resent copy)
void handleAddEvent(Store& store, const httplib::Request& request, httplib::Response& response) {
    const std::string type = request.matches[1].str();
    if (std::find(kEventTypes.begin(), kEventTypes.end(), type) == kEventTypes.end()) {
        refuse(404, "unknown event type " + type);
    }
    EventRecord event = eventFromEnvelope(type, request);
    // In shared mode a device writes only as itself: the envelope names the token's account and device.
    if (request.has_header(kCallerAccountHeader) &&
        (event.user != request.get_header_value(kCallerAccountHeader) ||
         event.device != request.get_header_value(kCallerDeviceHeader))) {
        refuse(403, "the envelope's userid and deviceid must be the account and device of the token");
    }
    StoredEvent stored = store.addEvent(event);
    tellDurableMark(store, response);
    // The answer to every event, written as reply() writes it without building a JSON object.
    response.status = stored.duplicate ? 200 : 201;
    response.set_content(std::string("{\n  \"duplicate\": ") + (stored.duplicate ? "true" : "false") +
                             ",\n  \"id\": \"" + std::to_string(stored.id) + "\"\n}",
                         kJson);
}

// The client's resources match also under a doubled leading slash ("//mirror/..."): a server
// address written with a trailing slash gives such paths.
constexpr http::Route kRoutes[] = {
    {Method::Get, "/+Resources/Images/btn_first_highlighted\\.png", handleProbeImage},
    {Method::Get, "/+mirror/RMProjects", handleListProjects},
    {Method::Post, "/+mirror/RMProjects", handleAddProject},
    {Method::Get, "/+mirror/RMActivities", handleActivities},
    {Method::Post, "/+mirror/RMActivities", handleAddActivity},
    {Method::Put, "/+mirror/RMActivities/([0-9]+)", handleEndActivity},
    {Method::Post, "/+events/([A-Za-z]+)", handleAddEvent},
};

} // namespace

std::span<const http::Route> clientRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
