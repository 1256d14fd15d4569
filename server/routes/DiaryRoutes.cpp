// The diary: observations the user writes beside the day.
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

constexpr std::size_t kMaxObservationLength = 20000;

// POST /api/observations {"text", "timestamp"?}
void handleAddObservation(Store& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    std::string text(trim(requireString(body, "text")));
    if (text.empty() || text.size() > kMaxObservationLength) {
        refuse(400, "an observation needs 1 to 20000 characters of text");
    }
    Millis when = nowMillis();
    if (body.contains("timestamp")) {
        when = requireMillis(body, "timestamp");
    }
    reply(response, 201, {{"id", store.addObservation(when, text)}, {"timestamp", when}, {"text", text}});
}

// DELETE /api/observations/<id>
void handleDeleteObservation(Store& store, const httplib::Request& request,
                             httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    if (!id || !store.deleteObservation(*id)) {
        refuse(404, "no such observation");
    }
    reply(response, 200, {{"id", *id}});
}

constexpr http::Route kRoutes[] = {
    {Method::Post, "/api/observations", handleAddObservation},
    {Method::Delete, "/api/observations/([0-9]+)", handleDeleteObservation},
};

} // namespace

std::span<const http::Route> diaryRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
