// Edits kept apart from the recorded events: answers to away periods and time assigned by hand.
#include <functional>
#include <optional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "DunmereReports.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// POST /api/away {"start": ms, "end": ms, "project": "name" or null for a break}
void handleAnswerAway(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    const Millis start = requireMillis(body, "start"), end = requireMillis(body, "end");
    std::optional<std::string> project;
    if (auto it = body.find("project"); it == body.end() || !(it->is_null() || it->is_string())) {
        refuse(400, "member \"project\" must be a project name, or null for a break");
    } else if (it->is_string()) {
        project = std::string(trim(it->get<std::string>()));
    }
    auto answer = DunmereReports(store).answerAway(start, end, project, nowMillis());
    if (auto* refusal = std::get_if<Refusal>(&answer)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 201,
          {{"id", std::get<std::int64_t>(answer)},
           {"start", start},
           {"end", end},
           {"project", project ? json(*project) : json(nullptr)}});
}

// POST /api/edits {"start": ms, "end": ms, "project": "name", "note": "text"?}: time assigned by hand
void handleAssignTime(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    ManualEntry entry;
    entry.start = requireMillis(body, "start");
    entry.end = requireMillis(body, "end");
    entry.project = std::string(trim(requireString(body, "project")));
    if (auto it = body.find("note"); it != body.end()) {
        if (!it->is_string()) {
            refuse(400, "member \"note\" must be text");
        }
        entry.note = std::string(trim(it->get<std::string>()));
    }
    auto id = DunmereReports(store).assignTime(entry, nowMillis());
    if (auto* refusal = std::get_if<Refusal>(&id)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 201,
          {{"id", std::get<std::int64_t>(id)},
           {"start", entry.start},
           {"end", entry.end},
           {"project", entry.project},
           {"note", entry.note}});
}

// Removes the entry whose id the route's first group holds with `remove`; 404 with `missing` for
// an id that is no number.
void removeEntry(const httplib::Request& request, httplib::Response& response, const char* missing,
                 const std::function<std::optional<Refusal>(std::int64_t)>& remove) {
    const std::int64_t id = idFromPath(request, missing);
    if (auto refusal = remove(id)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, {{"id", id}});
}

// DELETE /api/edits/<id>
void handleRemoveAssignedTime(Store& store, const httplib::Request& request,
                              httplib::Response& response) {
    removeEntry(request, response, "no such entry",
                [&](std::int64_t id) { return DunmereReports(store).removeAssignedTime(id); });
}

// DELETE /api/away/<id>
void handleRemoveAwayAnswer(Store& store, const httplib::Request& request,
                            httplib::Response& response) {
    removeEntry(request, response, "no such away answer",
                [&](std::int64_t id) { return DunmereReports(store).removeAwayAnswer(id); });
}

constexpr http::Route kRoutes[] = {
    {Method::Post, "/api/away", handleAnswerAway},
    {Method::Delete, "/api/away/([0-9]+)", handleRemoveAwayAnswer},
    {Method::Post, "/api/edits", handleAssignTime},
    {Method::Delete, "/api/edits/([0-9]+)", handleRemoveAssignedTime},
};

} // namespace

std::span<const http::Route> editRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
