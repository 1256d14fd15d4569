#include "DunmereServer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DunmereJsonMembers.h"
#include "DunmerePeerOwner.h"
#include "DunmereReports.h"
#include "DunmereStore.h"
#include "ProbeImage.h"
#include "core/TRUtils.h"

namespace dunmere {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kJson = "application/json";
constexpr std::array<const char*, 4> kEventTypes = {"applicationDidGetFocus", "applicationDidLoseFocus",
                                                    "userIdleStart", "userIdleEnd"};
constexpr std::array<std::string_view, 7> kEnvelopeMembers = {
    "data", "deviceid", "userid", "sensorid", "timestamp", "type", "application"};
constexpr std::size_t kMaxObservationLength = 20000;
// Deepest nesting of arrays and objects a body (or the payload in "data") may have. The client's
// records are a few levels deep; writing a value back is recursive, so a deep one could exhaust a
// thread's stack, and SQLite's JSON functions refuse more than 1000 levels.
constexpr int kMaxJsonDepth = 128;
// What the web page may load and run: its own files only, no inline script. Style attributes stay
// allowed, since the page positions timeline blocks with them.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; style-src-attr 'unsafe-inline'; "
    "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// A request that cannot be served as sent; becomes a 4xx answer with {"error": message}.
struct RequestError {
    int status;
    std::string message;
};

void reply(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(2), kJson);
}

[[noreturn]] void refuse(int status, std::string message) {
    throw RequestError{status, std::move(message)};
}

std::string lower(std::string_view text) {
    return tr::TRUtils::asciiLowercase(text);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The host part of a Host header, without the port.
std::string hostName(std::string_view header) {
    header = trim(header);
    if (!header.empty() && header.front() == '[') {
        auto close = header.find(']');
        return lower(header.substr(0, close == std::string_view::npos ? header.size() : close + 1));
    }
    return lower(header.substr(0, header.find(':')));
}

bool isLoopbackHost(std::string_view header) {
    const std::string host = hostName(header);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool isJsonContentType(std::string_view value) {
    return lower(trim(value.substr(0, value.find(';')))) == kJson;
}

[[noreturn]] void refuseTooDeep(const char* what) {
    refuse(400, std::string(what) + " nests arrays or objects deeper than " + std::to_string(kMaxJsonDepth) +
                    " levels");
}

json parseBody(const httplib::Request& request) {
    if (!DunmereJsonMembers::nestsWithin(request.body, kMaxJsonDepth)) {
        refuseTooDeep("request body");
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(400, "request body is not valid JSON");
    }
    if (!body.is_object()) {
        refuse(400, "request body must be a JSON object");
    }
    return body;
}

std::optional<Millis> millisFromText(std::string_view text) {
    auto date = tr::TRUtils::dateFromString(text);
    if (!date) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
}

std::string textFromMillis(Millis ms) {
    return tr::TRUtils::dateAsString(tr::TimePoint(std::chrono::milliseconds(ms)));
}

// A bound of a range query. Besides what millisFromText reads, a well-formed timestamp whose year
// lies beyond what a time point holds (a "distant past" such as year 0001) reads as the far end.
std::optional<Millis> rangeBoundary(std::string_view text) {
    if (auto ms = millisFromText(text)) {
        return ms;
    }
    if ((text.size() == 20 || text.size() == 24) && text[4] == '-' && text[10] == 'T' && text.back() == 'Z' &&
        std::all_of(text.begin(), text.begin() + 4, [](unsigned char c) { return std::isdigit(c); })) {
        return text.substr(0, 4) < "1970" ? std::numeric_limits<Millis>::min() / 2
                                          : std::numeric_limits<Millis>::max() / 2;
    }
    return std::nullopt;
}

Millis nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Names arrive percent-encoded; a text that does not decode is kept as it came.
std::string decodedName(const std::string& text) {
    return tr::TRUtils::stringByRemovingPercentEncoding(text).value_or(text);
}

std::string encoded(const std::string& text) {
    return tr::TRUtils::stringByAddingPercentEscapes(text);
}

const std::string& requireString(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        refuse(400, std::string("member \"") + key + "\" must be a string");
    }
    return it->get_ref<const std::string&>();
}

// "#rgb", "#rrggbb" or "#rrggbbaa" in hexadecimal digits of either case.
bool isColorText(std::string_view text) {
    if ((text.size() != 4 && text.size() != 7 && text.size() != 9) || text.front() != '#') {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string stringOr(const json& object, const char* key, std::string fallback = {}) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// SHA-256 over the envelope's members, in kEnvelopeMembers order: a resent copy of an event has the
// same key.
std::string dedupKey(std::span<const std::string> members) {
    // Fetched once: looking the algorithm up at every digest costs more than hashing a focus event.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(context, sha256, nullptr);
    for (const std::string& value : members) {
        const std::uint64_t length = value.size();
        EVP_DigestUpdate(context, &length, sizeof length);
        EVP_DigestUpdate(context, value.data(), value.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<char*>(digest), size);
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
    if (it != body.end() && it->is_number_integer()) {
        id = it->get<std::int64_t>();
    } else if (it != body.end() && it->is_string()) {
        id = parseInteger(it->get_ref<const std::string&>());
    }
    if (!id) {
        refuse(400, "member \"project\" must be a project id");
    }
    return *id;
}

Millis millisParam(const httplib::Request& request, const char* key) {
    if (!request.has_param(key)) {
        refuse(400, std::string("query parameter \"") + key + "\" is missing");
    }
    auto value = parseInteger(request.get_param_value(key));
    if (!value) {
        refuse(400, std::string("query parameter \"") + key + "\" must be milliseconds");
    }
    return *value;
}

// The payload's members an event keeps apart, and the screenshot's pixels, read from the payload as
// a tree: the stored payload keeps the other members, with the pixels left out.
void readPayloadTree(EventRecord& event, std::string& payloadTimestamp) {
    json payload = json::parse(event.payloadJson, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        refuse(400, "member \"data\" does not decode to a JSON object");
    }
    payloadTimestamp = stringOr(payload, "timestamp");
    event.path = stringOr(payload, "path");
    event.title = stringOr(payload, "windowtitle");
    // Screenshot pixels go to a JPEG file; the stored payload keeps the other members.
    auto shot = payload.find("screenshot");
    if (shot != payload.end() && shot->is_object()) {
        auto pixels = shot->find("pixelDataBase64Encoded");
        if (pixels != shot->end() && pixels->is_string()) {
            event.screenshotJpeg = tr::TRUtils::base64Decode(pixels->get_ref<const std::string&>());
            if (!event.screenshotJpeg || event.screenshotJpeg->empty()) {
                event.screenshotJpeg.reset();
                (*shot)["unreadable"] = true;
            }
            shot->erase(pixels);
            event.payloadJson = payload.dump();
        }
    }
}

constexpr std::array<std::string_view, 3> kPayloadMembers = {"timestamp", "path", "windowtitle"};

EventRecord eventFromEnvelope(const std::string& pathType, const httplib::Request& request) {
    // The envelope's members by their place in kEnvelopeMembers.
    enum { kData, kDevice, kUser, kSensor, kTimestamp, kType, kApplication };
    using Outcome = DunmereJsonMembers::Outcome;
    DunmereJsonMembers envelope(kEnvelopeMembers);
    switch (envelope.read(request.body, kMaxJsonDepth)) {
    case Outcome::TooDeep:
        refuseTooDeep("request body");
    case Outcome::NotJson:
        refuse(400, "request body is not valid JSON");
    case Outcome::NotObject:
        refuse(400, "request body must be a JSON object");
    case Outcome::Object:
        break;
    }
    for (std::size_t i = 0; i < kEnvelopeMembers.size(); ++i) {
        if (!envelope.member(i)) {
            refuse(400, "member \"" + std::string(kEnvelopeMembers[i]) + "\" must be a string");
        }
    }
    const std::string& type = envelope.value(kType);
    if (type != pathType) {
        refuse(400, "member \"type\" is \"" + type + "\" but the path is events/" + pathType);
    }
    auto data = tr::TRUtils::base64Decode(envelope.value(kData));
    if (!data) {
        refuse(400, "member \"data\" is not valid Base64");
    }

    EventRecord event;
    event.payloadJson = std::move(*data);
    std::string payloadTimestamp;
    // Without screenshot pixels the payload is stored as it came, and only three of its members are
    // read. A payload that names the pixels (which go to a file) is read as a tree; a text search
    // spares most screenshots a second reading, and the reader below finds the rest.
    constexpr std::string_view kPixels = "pixelDataBase64Encoded";
    bool asTree = event.payloadJson.find(kPixels) != std::string::npos;
    if (asTree) {
        if (!DunmereJsonMembers::nestsWithin(event.payloadJson, kMaxJsonDepth)) {
            refuseTooDeep("member \"data\"");
        }
    } else {
        DunmereJsonMembers payload(kPayloadMembers, "screenshot", kPixels);
        const Outcome outcome = payload.read(event.payloadJson, kMaxJsonDepth);
        if (outcome == Outcome::TooDeep) {
            refuseTooDeep("member \"data\"");
        }
        if (outcome != Outcome::Object) {
            refuse(400, "member \"data\" does not decode to a JSON object");
        }
        asTree = payload.hasNestedKey();
        if (!asTree) {
            if (payload.member(0)) {
                payloadTimestamp = std::move(payload.value(0));
            }
            if (payload.member(1)) {
                event.path = std::move(payload.value(1));
            }
            if (payload.member(2)) {
                event.title = std::move(payload.value(2));
            }
        }
    }
    if (asTree) {
        readPayloadTree(event, payloadTimestamp);
    }

    event.dedupKey = dedupKey(envelope.values());
    event.type = type;
    event.sensor = std::move(envelope.value(kSensor));
    event.device = std::move(envelope.value(kDevice));
    event.user = std::move(envelope.value(kUser));
    event.application = std::move(envelope.value(kApplication));
    event.timestampText = std::move(envelope.value(kTimestamp));
    // The instant: the envelope's timestamp, else the payload's, else the time of arrival.
    auto instant = millisFromText(event.timestampText);
    if (!instant) {
        instant = millisFromText(payloadTimestamp);
    }
    event.timestamp = instant.value_or(nowMillis());
    return event;
}

// Each accepted connection runs, from its first request to its close, as one task of the server's
// pool. The task queue numbers the connections, so that a pool thread knows when the connection it
// serves is a new one and checks its peer once per connection, not once per request.
std::atomic<std::uint64_t> g_lastConnection{0};
thread_local std::uint64_t t_connection = 0; // the connection this thread serves now; 0: unknown
thread_local std::uint64_t t_checkedConnection = 0;
thread_local bool t_connectionAdmitted = false;

class ConnectionTaskQueue : public httplib::TaskQueue {
public:
    explicit ConnectionTaskQueue(std::size_t threads) : m_pool(threads) {}
    void enqueue(std::function<void()> task) override {
        m_pool.enqueue([task = std::move(task)] {
            t_connection = ++g_lastConnection;
            task();
            t_connection = 0;
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
};

const char* reasonFor(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 409:
        return "conflict";
    case 415:
        return "unsupported media type";
    case 503:
        return "service unavailable";
    default:
        return status >= 500 ? "internal server error" : "request failed";
    }
}

// ---- Route handlers. Each answers one route, named in the line above it; a RequestError or
// StoreError thrown here becomes the error answer (see DunmereServer::serveCounted).

// GET /Resources/Images/btn_first_highlighted.png (the client's reachability probe)
void handleProbeImage(DunmereStore&, const httplib::Request&, httplib::Response& response) {
    response.set_content(reinterpret_cast<const char*>(kProbePng), sizeof kProbePng, "image/png");
}

// GET /mirror/RMProjects
void handleListProjects(DunmereStore& store, const httplib::Request&, httplib::Response& response) {
    json list = json::array();
    for (const auto& project : store.projects()) {
        list.push_back(projectJson(project));
    }
    reply(response, 200, list);
}

// POST /mirror/RMProjects {"name", "color"?}
void handleAddProject(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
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
    reply(response, 201, {{"id", std::to_string(store.addProject(name, color))}});
}

// GET /mirror/RMActivities                             the running activity, or []
// GET /mirror/RMActivities?start_date=...&end_date=...  the activities overlapping that range
void handleActivities(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    if (request.has_param("start_date") || request.has_param("end_date")) {
        auto from = rangeBoundary(request.get_param_value("start_date"));
        auto to = rangeBoundary(request.get_param_value("end_date"));
        if (!from || !to) {
            refuse(400, "\"start_date\" and \"end_date\" must both be timestamps");
        }
        json list = json::array();
        for (const auto& activity : store.activitiesBetween(*from, *to)) {
            list.push_back(activityJson(activity));
        }
        reply(response, 200, list);
        return;
    }
    auto running = store.runningActivity();
    reply(response, 200, running ? activityJson(*running) : json::array());
}

// POST /mirror/RMActivities {"activity", "project", "start_date", "end_date"?}
void handleAddActivity(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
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
void handleEndActivity(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    json body = parseBody(request);
    auto end = activityDate(body, "end_date", true);
    if (!id || !store.endActivity(*id, *end)) {
        refuse(404, "there is no activity with id " + request.matches[1].str());
    }
    reply(response, 200, {{"id", std::to_string(*id)}});
}

// POST /events/<type> (an envelope; 201 when stored, 200 for a resent copy)
void handleAddEvent(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    const std::string type = request.matches[1].str();
    if (std::find(kEventTypes.begin(), kEventTypes.end(), type) == kEventTypes.end()) {
        refuse(404, "unknown event type " + type);
    }
    StoredEvent stored = store.addEvent(eventFromEnvelope(type, request));
    // The answer to every event, written as reply() writes it without building a JSON object.
    response.status = stored.duplicate ? 200 : 201;
    response.set_content(std::string("{\n  \"duplicate\": ") + (stored.duplicate ? "true" : "false") +
                             ",\n  \"id\": \"" + std::to_string(stored.id) + "\"\n}",
                         kJson);
}

json awayAnswers(DunmereStore& store, Millis from, Millis to) {
    json list = json::array();
    for (const AwayAnswer& a : store.awayAnswersBetween(from, to)) {
        list.push_back({{"id", a.id},
                        {"start", a.start},
                        {"end", a.end},
                        {"project", a.project ? json(*a.project) : json(nullptr)}});
    }
    return list;
}

json manualEntries(DunmereStore& store, Millis from, Millis to) {
    json list = json::array();
    for (const ManualEntry& e : store.manualEntriesBetween(from, to)) {
        list.push_back(
            {{"id", e.id}, {"start", e.start}, {"end", e.end}, {"project", e.project}, {"note", e.note}});
    }
    return list;
}

json projectList(DunmereStore& store) {
    json list = json::array();
    for (const Project& p : store.projects()) {
        list.push_back({{"name", p.name}, {"color", p.color}});
    }
    return list;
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
// the number of events in [from, to); the away answers, the time assigned by hand, the projects,
// the activities and the observations. It also holds every event row ("events": [id, type, ms,
// application, path, title, hasScreenshot, idleSinceSeconds or null], the last one before `from`
// first) unless "events=count" asks for the count alone, as the day view does: on a busy day the
// rows are megabytes the page does not need.
void handleDay(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    Millis from = millisParam(request, "from");
    Millis to = millisParam(request, "to");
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
    const DunmereStore::DayTimeline day = store.dayTimeline(from, to, std::min(to, std::max(now, from)), now);
    const FocusTimeline& timeline = day.timeline;
    json idle = json::array();
    for (const Interval& i : timeline.idle) {
        idle.push_back({i.start, i.end});
    }
    json rest = {{"from", from},
                 {"to", to},
                 {"now", now},
                 {"eventCount", day.eventCount},
                 {"idle", idle},
                 {"away", awayAnswers(store, from, to)},
                 {"edits", manualEntries(store, from, to)},
                 {"projects", projectList(store)},
                 {"activities", activities},
                 {"observations", observations}};
    if (rows) {
        rest["events"] = store.eventRowsBetween(from, to);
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
void handleScreenshot(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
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
    response.set_content(std::move(bytes), "image/jpeg");
}

// POST /api/away {"start": ms, "end": ms, "project": "name" or null for a break}
void handleAnswerAway(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    auto millis = [&](const char* key) {
        auto it = body.find(key);
        if (it == body.end() || !it->is_number_integer()) {
            refuse(400, std::string("member \"") + key + "\" must be milliseconds");
        }
        return it->get<Millis>();
    };
    const Millis start = millis("start"), end = millis("end");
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
void handleAssignTime(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    auto millis = [&](const char* key) {
        auto it = body.find(key);
        if (it == body.end() || !it->is_number_integer()) {
            refuse(400, std::string("member \"") + key + "\" must be milliseconds");
        }
        return it->get<Millis>();
    };
    ManualEntry entry;
    entry.start = millis("start");
    entry.end = millis("end");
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
    auto id = parseInteger(request.matches[1].str());
    if (!id) {
        refuse(404, missing);
    }
    if (auto refusal = remove(*id)) {
        refuse(refusal->status, refusal->message);
    }
    reply(response, 200, {{"id", *id}});
}

// DELETE /api/edits/<id>
void handleRemoveAssignedTime(DunmereStore& store, const httplib::Request& request,
                              httplib::Response& response) {
    removeEntry(request, response, "no such entry",
                [&](std::int64_t id) { return DunmereReports(store).removeAssignedTime(id); });
}

// DELETE /api/away/<id>
void handleRemoveAwayAnswer(DunmereStore& store, const httplib::Request& request,
                            httplib::Response& response) {
    removeEntry(request, response, "no such away answer",
                [&](std::int64_t id) { return DunmereReports(store).removeAwayAnswer(id); });
}

// POST /api/observations {"text", "timestamp"?}
void handleAddObservation(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    std::string text(trim(requireString(body, "text")));
    if (text.empty() || text.size() > kMaxObservationLength) {
        refuse(400, "an observation needs 1 to 20000 characters of text");
    }
    Millis when = nowMillis();
    if (auto it = body.find("timestamp"); it != body.end()) {
        if (!it->is_number_integer()) {
            refuse(400, "member \"timestamp\" must be milliseconds");
        }
        when = it->get<Millis>();
    }
    reply(response, 201, {{"id", store.addObservation(when, text)}, {"timestamp", when}, {"text", text}});
}

// DELETE /api/observations/<id>
void handleDeleteObservation(DunmereStore& store, const httplib::Request& request,
                             httplib::Response& response) {
    auto id = parseInteger(request.matches[1].str());
    if (!id || !store.deleteObservation(*id)) {
        refuse(404, "no such observation");
    }
    reply(response, 200, {{"id", *id}});
}

// ---- Reports. Days are local calendar days named "YYYY-MM-DD".

// Debian's libjs-chart.js; DUNMERE_CHART_JS names another file (or a missing one, for a test).
constexpr const char* kChartScript = "/usr/share/javascript/chart.js/chart.min.js";
// The longest range one report covers: a year and a bit, so a leap year's month views fit too.
constexpr std::size_t kMaxReportDays = 400;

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

Rule ruleFrom(const json& body) {
    try {
        return ruleFromJson(body);
    } catch (const RuleError& error) {
        refuse(400, error.what());
    }
}

std::int64_t idFromPath(const httplib::Request& request) {
    auto id = parseInteger(request.matches[1].str());
    if (!id) {
        refuse(404, "no such item");
    }
    return *id;
}

json namedTotals(const std::vector<std::pair<std::string, Millis>>& list) {
    json out = json::array();
    for (const auto& [name, ms] : list) {
        out.push_back({name, ms});
    }
    return out;
}

// GET /vendor/chart.min.js
void handleChartScript(DunmereStore&, const httplib::Request&, httplib::Response& response) {
    const char* configured = std::getenv("DUNMERE_CHART_JS");
    std::ifstream in(configured ? configured : kChartScript, std::ios::binary);
    if (!in) {
        refuse(404, "the chart library is not installed (Debian package libjs-chart.js)");
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_content(std::move(bytes), "text/javascript");
}

// GET /api/rules
void handleListRules(DunmereStore& store, const httplib::Request&, httplib::Response& response) {
    json list = json::array();
    for (const Rule& rule : store.rules()) {
        list.push_back(ruleToJson(rule));
    }
    reply(response, 200, list);
}

// POST /api/rules {"project", "conditions": [{"field", "match", "value", "not"}]} (added last)
void handleAddRule(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    Rule rule = ruleFrom(parseBody(request));
    rule.id = store.addRule(rule);
    reply(response, 201, ruleToJson(rule));
}

// PUT /api/rules/<id> {a rule} or {"position": n}
void handleChangeRule(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request);
    json body = parseBody(request);
    if (auto position = body.find("position"); position != body.end()) {
        if (!position->is_number_integer()) {
            refuse(400, "member \"position\" must be an integer");
        }
        if (!store.moveRule(id, position->get<std::int64_t>())) {
            refuse(404, "no such rule");
        }
        reply(response, 200, {{"id", id}});
        return;
    }
    Rule rule = ruleFrom(body);
    if (!store.replaceRule(id, rule)) {
        refuse(404, "no such rule");
    }
    rule.id = id;
    reply(response, 200, ruleToJson(rule));
}

// DELETE /api/rules/<id>
void handleDeleteRule(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    const std::int64_t id = idFromPath(request);
    if (!store.deleteRule(id)) {
        refuse(404, "no such rule");
    }
    reply(response, 200, {{"id", id}});
}

// POST /api/rules/preview {a rule}: what it would claim over every recorded day
void handlePreviewRule(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    const Rule rule = ruleFrom(parseBody(request));
    const RulePreview preview = DunmereReports(store).preview(rule, nowMillis());
    reply(response, 200,
          {{"ms", preview.ms},
           {"unassigned", preview.unassigned},
           {"days", preview.days},
           {"examples", namedTotals(preview.examples)}});
}

// GET /api/report?from=<day>&to=<day>
void handleReport(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    const RangeReport report = DunmereReports(store).report(first, last, nowMillis());
    json days = json::array();
    for (const DayReport& day : report.days) {
        json projects = json::object();
        for (const auto& [name, ms] : day.projects) {
            projects[name] = ms;
        }
        days.push_back({{"day", day.day},
                        {"focus", day.focus},
                        {"idle", day.idle},
                        {"switches", day.switches},
                        {"billed", day.billed},
                        {"projects", projects},
                        {"unassigned", day.unassigned}});
    }
    json colors = json::object();
    for (const Project& project : store.projects()) {
        colors[project.name] = project.color;
    }
    json body = {{"from", first.key},
                 {"to", last.key},
                 {"days", days},
                 {"focus", report.focus},
                 {"idle", report.idle},
                 {"unassigned", report.unassigned},
                 {"projects", namedTotals(report.projects)},
                 {"applications", namedTotals(report.applications)},
                 {"sites", namedTotals(report.sites)},
                 {"colors", colors}};
    response.status = 200;
    response.set_content(body.dump(), kJson);
}

// GET /api/unassigned?from=<day>&to=<day>
void handleUnassigned(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    const Unassigned inbox = DunmereReports(store).unassigned(first, last, nowMillis(), 8);
    reply(response, 200,
          {{"ms", inbox.ms},
           {"applications", namedTotals(inbox.applications)},
           {"sites", namedTotals(inbox.sites)},
           {"documents", namedTotals(inbox.documents)},
           {"words", namedTotals(inbox.words)}});
}

// GET /api/search?q=<text>&from=<day>&to=<day> (titles, addresses, documents and diary notes)
void handleSearch(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    const std::string text(trim(request.get_param_value("q")));
    if (text.size() < 2 || text.size() > 200) {
        refuse(400, "query parameter \"q\" must have 2 to 200 characters");
    }
    json days = json::array();
    Millis total = 0;
    for (const SearchDay& day : DunmereReports(store).search(text, first, last, nowMillis())) {
        json notes = json::array();
        for (const Observation& o : day.notes) {
            notes.push_back({{"id", o.id}, {"timestamp", o.timestamp}, {"text", o.text}});
        }
        days.push_back(
            {{"day", day.day}, {"ms", day.ms}, {"windows", namedTotals(day.windows)}, {"notes", notes}});
        total += day.ms;
    }
    reply(response, 200, {{"q", text}, {"ms", total}, {"days", days}});
}

// GET /api/focus?from=<day>&to=<day> (at most 31 days: read from the events)
void handleFocusStats(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    if (daysBetween(first, last).size() > 31) {
        refuse(400, "focus figures cover at most 31 days");
    }
    const FocusStats stats = DunmereReports(store).focusStats(first, last, nowMillis());
    json projects = json::array();
    for (const auto& p : stats.projects) {
        projects.push_back({{"project", p.project},
                            {"total", p.total},
                            {"longest", p.longest},
                            {"inLongBlocks", p.inLongBlocks}});
    }
    reply(response, 200,
          {{"focus", stats.focus},
           {"switches", stats.switches},
           {"inLongBlocks", stats.inLongBlocks},
           {"projects", projects}});
}

// GET /api/timesheet?from=<day>&to=<day>&step=<minutes>&rates=<{"project": rate}>&details=1&format=csv
// Window titles and addresses appear only with details=1.
void handleTimesheet(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    TimesheetOptions options;
    if (request.has_param("step")) {
        auto step = parseInteger(request.get_param_value("step"));
        if (!step || *step < 0 || *step > 24 * 60) {
            refuse(400, "query parameter \"step\" must be minutes from 0 to 1440");
        }
        options.stepMinutes = static_cast<int>(*step);
    }
    if (request.has_param("rates")) {
        json rates = json::parse(request.get_param_value("rates"), nullptr, false);
        if (!rates.is_object()) {
            refuse(400, "query parameter \"rates\" must be a JSON object of project names and hourly rates");
        }
        for (const auto& [name, rate] : rates.items()) {
            if (!rate.is_number() || rate.get<double>() < 0) {
                refuse(400, "the hourly rate of \"" + name + "\" must be a number of at least 0");
            }
            options.rates[name] = rate.get<double>();
        }
    }
    options.details = request.get_param_value("details") == "1";
    const std::string format = request.has_param("format") ? request.get_param_value("format") : "json";
    if (format != "json" && format != "csv") {
        refuse(400, "query parameter \"format\" is json or csv");
    }
    const json sheet = DunmereReports(store).timesheet(first, last, nowMillis(), options);
    const std::string name = "timesheet-" + first.key + "-" + last.key + "." + format;
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    if (format == "csv") {
        response.set_content(DunmereReports::timesheetCsv(sheet), "text/csv; charset=utf-8");
    } else {
        response.set_content(sheet.dump(2), kJson);
    }
}

// GET /api/billed
void handleBilledRanges(DunmereStore& store, const httplib::Request&, httplib::Response& response) {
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
void handleMarkBilled(DunmereStore& store, const httplib::Request& request, httplib::Response& response) {
    json body = parseBody(request);
    auto first = dayNamed(requireString(body, "from"));
    auto last = dayNamed(requireString(body, "to"));
    if (!first || !last || last->key < first->key) {
        refuse(400, "\"from\" and \"to\" must be days such as 2024-05-01, \"to\" not before \"from\"");
    }
    auto id = DunmereReports(store).markBilled(*first, *last, nowMillis());
    if (!id) {
        refuse(409, "part of this range has been billed already");
    }
    reply(response, 201, {{"id", *id}, {"from", first->key}, {"to", last->key}});
}

enum class Method { Get, Post, Put, Delete };

struct Route {
    Method method;
    const char* pattern; // a regular expression over the path
    RouteHandler handler;
};

// The client's resources match also under a doubled leading slash ("//mirror/..."): a server
// address written with a trailing slash gives such paths.
constexpr Route kRoutes[] = {
    {Method::Get, "/+Resources/Images/btn_first_highlighted\\.png", handleProbeImage},
    {Method::Get, "/+mirror/RMProjects", handleListProjects},
    {Method::Post, "/+mirror/RMProjects", handleAddProject},
    {Method::Get, "/+mirror/RMActivities", handleActivities},
    {Method::Post, "/+mirror/RMActivities", handleAddActivity},
    {Method::Put, "/+mirror/RMActivities/([0-9]+)", handleEndActivity},
    {Method::Post, "/+events/([A-Za-z]+)", handleAddEvent},
    // The web app's own calls (times in milliseconds since 1970).
    {Method::Get, "/api/day", handleDay},
    {Method::Get, "/api/screenshots/([0-9]+)", handleScreenshot},
    {Method::Post, "/api/observations", handleAddObservation},
    {Method::Delete, "/api/observations/([0-9]+)", handleDeleteObservation},
    {Method::Post, "/api/away", handleAnswerAway},
    {Method::Delete, "/api/away/([0-9]+)", handleRemoveAwayAnswer},
    {Method::Post, "/api/edits", handleAssignTime},
    {Method::Delete, "/api/edits/([0-9]+)", handleRemoveAssignedTime},
    {Method::Get, "/vendor/chart\\.min\\.js", handleChartScript},
    {Method::Get, "/api/rules", handleListRules},
    {Method::Post, "/api/rules", handleAddRule},
    {Method::Post, "/api/rules/preview", handlePreviewRule},
    {Method::Put, "/api/rules/([0-9]+)", handleChangeRule},
    {Method::Delete, "/api/rules/([0-9]+)", handleDeleteRule},
    {Method::Get, "/api/report", handleReport},
    {Method::Get, "/api/unassigned", handleUnassigned},
    {Method::Get, "/api/search", handleSearch},
    {Method::Get, "/api/focus", handleFocusStats},
    {Method::Get, "/api/timesheet", handleTimesheet},
    {Method::Get, "/api/billed", handleBilledRanges},
    {Method::Post, "/api/billed", handleMarkBilled},
};

} // namespace

DunmereServer::DunmereServer(DunmereStore& store, const std::string& webFolder)
    : m_store(store), m_webFolder(webFolder), m_http(std::make_unique<httplib::Server>()),
      m_account(::geteuid()) {
    m_http->new_task_queue = [] { return new ConnectionTaskQueue(CPPHTTPLIB_THREAD_POOL_COUNT); };
    installRoutes();
}

DunmereServer::~DunmereServer() = default;

bool DunmereServer::bind(int port) {
    // Plain SO_REUSEADDR: a second server on the same port must fail to bind, not share it.
    m_http->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_port = port;
    errno = 0;
    return m_http->bind_to_port("127.0.0.1", port);
}

void DunmereServer::listen() {
    m_http->listen_after_bind();
}

void DunmereServer::stop(std::chrono::milliseconds grace) {
    m_http->stop();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (m_inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool DunmereServer::peerIsThisAccount(const httplib::Request& request) {
    if (t_connection != 0 && t_checkedConnection == t_connection) {
        return t_connectionAdmitted;
    }
    PeerOwner owner =
        tcpPeerOwner(request.remote_addr, request.remote_port, request.local_addr, request.local_port);
    const bool admitted = owner.uid && *owner.uid == m_account;
    if (!admitted) {
        const std::string who = owner.uid ? "user " + std::to_string(*owner.uid) : owner.problem;
        std::fprintf(stderr, "dunmere: refused a connection from %s:%d: it belongs to %s, not to user %u\n",
                     request.remote_addr.c_str(), request.remote_port, who.c_str(),
                     static_cast<unsigned>(m_account));
    }
    t_checkedConnection = t_connection;
    t_connectionAdmitted = admitted;
    return admitted;
}

bool DunmereServer::admit(const httplib::Request& request, httplib::Response& response) {
    // Every local account can reach a loopback port; only the account this server runs as may use it.
    if (!peerIsThisAccount(request)) {
        reply(response, 403, {{"error", "this server serves only the account it runs as"}});
        response.set_header("Connection", "close");
        return false;
    }
    // Only pages and programs that address the loopback by name may talk to us: a foreign Host is a
    // web page that rebound its own domain name to 127.0.0.1.
    if (!isLoopbackHost(request.get_header_value("Host"))) {
        reply(response, 403, {{"error", "requests must address 127.0.0.1 or localhost"}});
        return false;
    }
    // Writes need the JSON media type, which a cross-site form cannot send without a preflight.
    if (request.method == "POST" || request.method == "PUT" || request.method == "DELETE") {
        if (!isJsonContentType(request.get_header_value("Content-Type"))) {
            reply(response, 415, {{"error", "Content-Type must be application/json"}});
            return false;
        }
    }
    return true;
}

void DunmereServer::installRoutes() {
    httplib::Server& http = *m_http;
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_tcp_nodelay(true); // answers leave at once instead of waiting for the delayed ACK
    http.set_keep_alive_max_count(1000000);
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(30, 0);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy", kContentSecurityPolicy}});
    http.set_mount_point("/", m_webFolder.string());

    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // Answers travel over the loopback only, where compressing them costs far more than it saves:
        // httplib compresses every text or JSON answer whose request accepts it, with Brotli at its
        // highest quality, which takes seconds for a busy day's data. The request is the server's own
        // object (httplib passes it as const), so the offer is dropped here, before any route runs.
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        return admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            reply(response, response.status, {{"error", reasonFor(response.status)}});
        }
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        reply(response, 500, {{"error", "internal server error"}});
    });

    for (const Route& route : kRoutes) {
        auto handler = [this, run = route.handler](const httplib::Request& request,
                                                   httplib::Response& response) {
            serveCounted(run, request, response);
        };
        switch (route.method) {
        case Method::Get:
            http.Get(route.pattern, handler);
            break;
        case Method::Post:
            http.Post(route.pattern, handler);
            break;
        case Method::Put:
            http.Put(route.pattern, handler);
            break;
        case Method::Delete:
            http.Delete(route.pattern, handler);
            break;
        }
    }
}

// Every handler runs counted (so that a stop can wait for it) and turns failures into answers.
void DunmereServer::serveCounted(RouteHandler handler, const httplib::Request& request,
                                 httplib::Response& response) {
    struct Counted {
        std::atomic<int>& count;
        explicit Counted(std::atomic<int>& c) : count(c) { ++count; }
        ~Counted() { --count; }
    } counted(m_inFlight);
    try {
        // The client's own resources (not the web app's /api, nor the probe image a browser asks
        // for as the pages' icon): it is running, so the windows it reports stay open meanwhile.
        if (!request.path.starts_with("/api/") && !request.path.starts_with("/vendor/") &&
            request.get_header_value("User-Agent").find("Mozilla/") == std::string::npos) {
            m_store.noteClientContact(nowMillis());
        }
        handler(m_store, request, response);
    } catch (const RequestError& error) {
        reply(response, error.status, {{"error", error.message}});
    } catch (const StoreError& error) {
        // Storage trouble is temporary from the client's view: it keeps the data and retries.
        reply(response, 503, {{"error", std::string("storage unavailable: ") + error.what()}});
    } catch (const std::exception& error) {
        reply(response, 500, {{"error", error.what()}});
    }
}

} // namespace dunmere
