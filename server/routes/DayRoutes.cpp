// The web app's day view: everything it shows of one day, and the screenshots of its events.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <tuple>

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

json awayAnswers(Store& store, Millis from, Millis to) {
    json list = json::array();
    for (const AwayAnswer& a : store.awayAnswersBetween(from, to)) {
        list.push_back({{"id", a.id},
                        {"start", a.start},
                        {"end", a.end},
                        {"project", a.project ? json(*a.project) : json(nullptr)}});
    }
    return list;
}

json manualEntries(Store& store, Millis from, Millis to) {
    json list = json::array();
    for (const ManualEntry& e : store.manualEntriesBetween(from, to)) {
        list.push_back(
            {{"id", e.id}, {"start", e.start}, {"end", e.end}, {"project", e.project}, {"note", e.note}});
    }
    return list;
}

json projectList(Store& store) {
    json list = json::array();
    for (const Project& p : store.projects()) {
        list.push_back({{"name", p.name}, {"color", p.color}});
    }
    return list;
}

// Each row: [id, type, ms, application, path, title, hasScreenshot, idleSinceSeconds or null].
json eventRows(const std::vector<EventRow>& events) {
    json rows = json::array();
    for (const EventRow& e : events) {
        rows.push_back({e.id, e.type, e.timestamp, e.application, e.path, e.title, e.hasScreenshot,
                        e.idleSinceSeconds ? json(*e.idleSinceSeconds) : json(nullptr)});
    }
    return rows;
}

// The focus blocks of a day as the web app reads them: "blocks" holds five numbers per block, one
// block after the other in one flat array: event id, start, end, window, screenshot (1 or 0), where
// window indexes "windows", the distinct [application, path, title] of the day in the order they
// first come. Written straight into text: a busy day has ten thousand blocks, and a JSON value per
// block costs more than the rest of the answer (a flat array also spares the browser an array per
// block).
void appendBlocks(std::string& out, const FocusTimeline& timeline) {
    using Window = std::tuple<std::string_view, std::string_view, std::string_view>;
    std::map<Window, std::size_t> windowIndex;
    std::vector<const FocusBlock*> windows;
    auto number = [&](std::int64_t value) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, end);
    };
    out += "\"blocks\":[";
    for (const FocusBlock& b : timeline.blocks) {
        auto [it, added] = windowIndex.try_emplace(Window{b.application, b.path, b.title}, windows.size());
        if (added) {
            windows.push_back(&b);
        }
        out += &b == timeline.blocks.data() ? "" : ",";
        number(b.eventId);
        out += ',';
        number(b.start);
        out += ',';
        number(b.end);
        out += ',';
        number(static_cast<std::int64_t>(it->second));
        out += b.screenshot ? ",1" : ",0";
    }
    out += "],\"windows\":[";
    for (const FocusBlock* w : windows) {
        out += w == windows.front() ? "" : ",";
        out += json::array({w->application, w->path, w->title}).dump();
    }
    out += ']';
}

// GET /api/day?from=<ms>&to=<ms>[&events=count] (what the web app shows of one day)
// The answer: "from", "to", "now"; the focus blocks ("blocks" and "windows", see appendBlocks) and
// idle periods ([start, end]) read from the events the same way the reports read them; "eventCount",
// the number of events in [from, to); "projectTime", [name, ms] of each project's time as the
// reports count it (when the range is one local day);
// the number of events in [from, to); the away answers, the time assigned by hand, the projects,
// the activities and the observations. It also holds every event row ("events": [id, type, ms,
// application, path, title, hasScreenshot, idleSinceSeconds or null], the last one before `from`
// first) unless "events=count" asks for the count alone, as the day view does: on a busy day the
// rows are megabytes the page does not need.
void handleDay(Store& store, const httplib::Request& request, httplib::Response& response) {
    Millis from = millisParam(request, "from");
    Millis to = millisParam(request, "to");
    if (to < from) {
        refuse(400, "query parameter \"to\" must not come before \"from\"");
    }
    const bool rows = request.get_param_value("events") != "count";
    json activities = json::array();
    for (const auto& a : store.activitiesBetween(from, to)) {
        activities.push_back({{"id", a.id},
                              {"project", a.projectName},
                              {"color", a.projectColor},
                              {"name", a.name},
                              {"start", a.start},
                              {"end", a.end ? json(*a.end) : json(nullptr)}});
    }
    json observations = json::array();
    for (const auto& o : store.observationsBetween(from, to)) {
        observations.push_back({{"id", o.id}, {"timestamp", o.timestamp}, {"text", o.text}});
    }
    const Millis now = nowMillis();
    const DayTimeline day = store.dayTimeline(from, to, std::min(to, std::max(now, from)), now);
    const FocusTimeline& timeline = day.timeline;
    json idle = json::array();
    for (const Interval& i : timeline.idle) {
        idle.push_back({i.start, i.end});
    }
    // The day's time per project, counted as the reports and timesheets count it.
    json projectTime = json::array();
    if (const DaySpan span = dayOf(from); span.from == from && span.to == to) {
        for (const auto& [name, ms] : DunmereReports(store).dayProjectTime(span, timeline, now)) {
            projectTime.push_back({name, ms});
        }
    }
    json rest = {{"from", from},
                 {"to", to},
                 {"now", now},
                 {"eventCount", day.eventCount},
                 {"idle", idle},
                 {"away", awayAnswers(store, from, to)},
                 {"edits", manualEntries(store, from, to)},
                 {"projects", projectList(store)},
                 {"projectTime", projectTime},
                 {"activities", activities},
                 {"observations", observations}};
    if (rows) {
        rest["events"] = eventRows(store.eventRowsBetween(from, to));
    }
    // The members above, then the blocks in place of the closing brace.
    std::string body = rest.dump();
    body.pop_back();
    body.reserve(body.size() + 64 * timeline.blocks.size() + 1024);
    body += ',';
    appendBlocks(body, timeline);
    body += '}';
    response.status = 200;
    response.set_content(std::move(body), kJson);
}

// GET /api/screenshots/<event id>
void handleScreenshot(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    auto file = id ? store.screenshotFile(*id) : std::nullopt;
    std::ifstream in;
    if (file) {
        in.open(*file, std::ios::binary);
    }
    if (!in) {
        refuse(404, "no screenshot for this event");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        refuse(404, "no screenshot for this event");
    }
    // Only the web app's own pages may load it: a page of another site could otherwise show it as
    // an image and learn its size.
    response.set_header("Cross-Origin-Resource-Policy", "same-origin");
    response.set_content(std::move(bytes), "image/jpeg");
}

// Times in milliseconds since 1970.
constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/day", handleDay},
    {Method::Get, "/api/screenshots/([0-9]+)", handleScreenshot},
};

} // namespace

std::span<const http::Route> dayRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
