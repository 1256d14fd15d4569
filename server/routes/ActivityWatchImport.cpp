// ActivityWatch's bucket export read as Dunmere's events: a window bucket's events become focus
// gained and lost, an AFK bucket's "afk" stretches become idle start and end.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "http/Errors.h"
#include "http/Request.h"
#include "routes/DataRoutes.h"
#include "routes/EventEnvelope.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

constexpr const char* kSensor = "activitywatch";

// An ISO 8601 time with its offset, as ActivityWatch writes them ("2024-05-01T09:00:00.250000+00:00",
// or with "Z"); nothing for anything else.
std::optional<Millis> isoMillis(const std::string& text) {
    int year, month, day, hour, minute, second, used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &used) != 6 ||
        used != 19 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    Millis fraction = 0;
    if (at < text.size() && text[at] == '.') {
        Millis scale = 100;
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    int offsetMinutes = 0;
    const std::string zone = text.substr(at);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               std::isdigit(static_cast<unsigned char>(zone[1])) && std::isdigit(static_cast<unsigned char>(zone[2])) &&
               std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5]))) {
        offsetMinutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
        if (zone[0] == '-') {
            offsetMinutes = -offsetMinutes;
        }
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const Millis ms = static_cast<Millis>(timegm(&tm)) * 1000 + fraction - Millis(offsetMinutes) * 60'000;
    if (ms < kEarliestMillis || ms > kLatestMillis) {
        return std::nullopt;
    }
    return ms;
}

struct Stretch {
    Millis start = 0;
    Millis end = 0;
    const json* data = nullptr;
};

// The events of one bucket as stretches of time; refuses a malformed one, naming it.
std::vector<Stretch> stretchesOf(const std::string& bucketId, const json& bucket) {
    auto events = bucket.find("events");
    if (events == bucket.end() || !events->is_array()) {
        refuse(400, "not an ActivityWatch export: bucket \"" + bucketId + "\" has no list \"events\"");
    }
    std::vector<Stretch> stretches;
    std::size_t index = 0;
    for (const json& event : *events) {
        const std::string where = "bucket \"" + bucketId + "\" event " + std::to_string(index++);
        if (!event.is_object()) {
            refuse(400, "not an ActivityWatch export: " + where + " is no object");
        }
        auto timestamp = event.find("timestamp");
        auto duration = event.find("duration");
        auto data = event.find("data");
        std::optional<Millis> start;
        if (timestamp != event.end() && timestamp->is_string()) {
            start = isoMillis(timestamp->get<std::string>());
        }
        if (!start) {
            refuse(400, "not an ActivityWatch export: " + where + " needs a \"timestamp\" such as "
                        "2024-05-01T09:00:00.000000+00:00");
        }
        if (duration == event.end() || !duration->is_number() || !std::isfinite(duration->get<double>()) ||
            duration->get<double>() < 0 || duration->get<double>() > 366.0 * 86400) {
            refuse(400, "not an ActivityWatch export: " + where + " needs a \"duration\" in seconds");
        }
        if (data == event.end() || !data->is_object()) {
            refuse(400, "not an ActivityWatch export: " + where + " needs an object \"data\"");
        }
        const Millis end = *start + static_cast<Millis>(std::llround(duration->get<double>() * 1000));
        stretches.push_back({*start, end, &*data});
    }
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.start < b.start; });
    return stretches;
}

std::string textOf(const json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

EventRecord eventAt(const std::string& host, const char* type, Millis at) {
    EventRecord e;
    e.type = type;
    e.sensor = kSensor;
    e.device = host;
    e.timestamp = at;
    e.timestampText = textFromMillis(at);
    return e;
}

void keyed(EventRecord& e, const std::string& bucketId) {
    const std::string texts[] = {kSensor, bucketId, e.type, e.timestampText, e.application, e.title};
    e.dedupKey = eventKey(texts);
}

void addWindowEvents(const std::string& id, const std::string& host, const json& bucket, DataSet& data) {
    for (const Stretch& s : stretchesOf(id, bucket)) {
        const std::string app = textOf(*s.data, "app");
        const std::string title = textOf(*s.data, "title");
        if (app.empty() || s.end <= s.start) {
            continue;
        }
        for (const auto& [type, at] : {std::pair{"applicationDidGetFocus", s.start},
                                       std::pair{"applicationDidLoseFocus", s.end}}) {
            EventRecord e = eventAt(host, type, at);
            e.application = app;
            e.title = title;
            e.payloadJson = json{{"timestamp", e.timestampText}, {"path", ""}, {"windowtitle", title}}.dump();
            keyed(e, id);
            data.events.push_back(std::move(e));
        }
    }
}

void addAfkEvents(const std::string& id, const std::string& host, const json& bucket, DataSet& data) {
    for (const Stretch& s : stretchesOf(id, bucket)) {
        if (textOf(*s.data, "status") != "afk" || s.end <= s.start) {
            continue;
        }
        // ActivityWatch begins an away stretch at the last input, so the user was idle from then.
        for (const auto& [type, at] : {std::pair{"userIdleStart", s.start}, std::pair{"userIdleEnd", s.end}}) {
            EventRecord e = eventAt(host, type, at);
            e.payloadJson = json{{"timestamp", e.timestampText}, {"idlesinceseconds", 0}}.dump();
            keyed(e, id);
            data.events.push_back(std::move(e));
        }
    }
}

} // namespace

DataSet activityWatchEvents(const json& file) {
    auto buckets = file.find("buckets");
    if (buckets == file.end() || !buckets->is_object()) {
        refuse(400, "not an ActivityWatch export: the file has no object \"buckets\"");
    }
    DataSet data;
    std::size_t used = 0;
    for (const auto& [id, bucket] : buckets->items()) {
        if (!bucket.is_object()) {
            refuse(400, "not an ActivityWatch export: bucket \"" + id + "\" is no object");
        }
        const std::string type = textOf(bucket, "type");
        const std::string host = textOf(bucket, "hostname");
        if (type == "currentwindow") {
            addWindowEvents(id, host, bucket, data);
            ++used;
        } else if (type == "afkstatus") {
            addAfkEvents(id, host, bucket, data);
            ++used;
        }
    }
    if (used == 0) {
        refuse(400, "the ActivityWatch export holds no window or AFK bucket");
    }
    std::stable_sort(data.events.begin(), data.events.end(),
                     [](const EventRecord& a, const EventRecord& b) { return a.timestamp < b.timestamp; });
    return data;
}

} // namespace dunmere::routes
