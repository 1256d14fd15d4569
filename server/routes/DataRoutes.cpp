// The user's own data: the whole history as one JSON file (and the events as CSV), and importing
// such a file, or ActivityWatch's export, on another machine.
#include "routes/DataRoutes.h"

#include <httplib.h>

#include "Clock.h"
#include "DunmereReports.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/Routes.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

constexpr const char* kFormat = "dunmere-export";
constexpr int kVersion = 1;

std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::optional<std::string> bytesOf(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 128) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Reads the members of one record of the file; every refusal names the record ("events[3]").
class RecordReader {
public:
    RecordReader(const json& record, std::string where) : m_record(record), m_where(std::move(where)) {
        if (!record.is_object()) {
            fail("must be an object");
        }
    }
    [[noreturn]] void fail(const std::string& problem) const {
        refuse(400, "not a usable export: " + m_where + " " + problem);
    }
    const std::string& text(const char* key) const {
        auto it = m_record.find(key);
        if (it == m_record.end() || !it->is_string()) {
            fail(std::string("needs a text \"") + key + "\"");
        }
        return it->get_ref<const std::string&>();
    }
    std::optional<std::string> optionalText(const char* key) const {
        auto it = m_record.find(key);
        if (it == m_record.end() || it->is_null()) {
            return std::nullopt;
        }
        return text(key);
    }
    Millis time(const char* key) const {
        auto ms = millisFromText(text(key));
        if (!ms || *ms < kEarliestMillis || *ms > kLatestMillis) {
            fail(std::string("needs a time \"") + key + "\" such as 2024-05-01T09:00:00.000Z");
        }
        return *ms;
    }
    std::optional<Millis> optionalTime(const char* key) const {
        auto it = m_record.find(key);
        if (it == m_record.end() || it->is_null()) {
            return std::nullopt;
        }
        return time(key);
    }
    // A span that ends after it starts.
    std::pair<Millis, Millis> span() const {
        const Millis start = time("start"), end = time("end");
        if (end <= start) {
            fail("ends before it starts");
        }
        return {start, end};
    }
    const json& member(const char* key) const {
        auto it = m_record.find(key);
        if (it == m_record.end()) {
            fail(std::string("needs \"") + key + "\"");
        }
        return *it;
    }

    const json& raw() const { return m_record; }

private:
    const json& m_record;
    std::string m_where;
};

// The array `key` of the file (missing is empty), each record read by `read`.
template <typename Read>
void readList(const json& file, const char* key, Read read) {
    auto it = file.find(key);
    if (it == file.end()) {
        return;
    }
    if (!it->is_array()) {
        refuse(400, std::string("not a usable export: \"") + key + "\" must be a list");
    }
    std::size_t index = 0;
    for (const json& record : *it) {
        read(RecordReader(record, std::string(key) + "[" + std::to_string(index++) + "]"));
    }
}

EventRecord eventFrom(const RecordReader& r) {
    EventRecord e;
    e.type = r.text("type");
    if (e.type.empty()) {
        r.fail("needs a type");
    }
    e.sensor = r.text("sensor");
    e.device = r.text("device");
    e.user = r.text("user");
    e.application = r.text("application");
    e.timestampText = r.text("timestamp");
    e.timestamp = r.time("at");
    e.path = r.text("path");
    e.title = r.text("title");
    const json& payload = r.member("payload");
    if (!payload.is_object()) {
        r.fail("needs an object \"payload\"");
    }
    e.payloadJson = payload.dump();
    auto key = bytesOf(r.text("key"));
    if (!key) {
        r.fail("needs a \"key\" of hexadecimal digits");
    }
    e.dedupKey = std::move(*key);
    return e;
}

// GET /api/export: the whole history as one file
void handleExport(Store& store, const httplib::Request&, httplib::Response& response) {
    const json file = dataSetToJson(store.exportData());
    const std::string day = dayOf(nowMillis()).key;
    response.set_header("Content-Disposition", "attachment; filename=\"dunmere-" + day + ".json\"");
    response.set_content(file.dump(), kJson);
}

// GET /api/export/events.csv: one line per event
void handleEventsCsv(Store& store, const httplib::Request&, httplib::Response& response) {
    const DataSet data = store.exportData();
    std::string csv = "time,type,application,path,title,idle_since_seconds,device,user\r\n";
    for (const EventRecord& e : data.events) {
        std::string idle;
        auto payload = json::parse(e.payloadJson, nullptr, false);
        if (payload.is_object()) {
            if (auto it = payload.find("idlesinceseconds"); it != payload.end() && it->is_number()) {
                idle = it->dump();
            }
        }
        csv += textFromMillis(e.timestamp) + "," + csvText(e.type) + "," + csvText(e.application) + "," +
               csvText(e.path) + "," + csvText(e.title) + "," + idle + "," + csvText(e.device) + "," +
               csvText(e.user) + "\r\n";
    }
    const std::string day = dayOf(nowMillis()).key;
    response.set_header("Content-Disposition", "attachment; filename=\"dunmere-events-" + day + ".csv\"");
    response.set_content(std::move(csv), "text/csv; charset=utf-8");
}

// POST /api/import: a file the export wrote
void handleImport(Store& store, const httplib::Request& request, httplib::Response& response) {
    const DataSet data = dataSetFromJson(parseBody(request));
    reply(response, 200, importCountsToJson(store.importData(data)));
}

// POST /api/import/activitywatch: ActivityWatch's bucket export
void handleActivityWatchImport(Store& store, const httplib::Request& request, httplib::Response& response) {
    const DataSet data = activityWatchEvents(parseBody(request));
    reply(response, 200, importCountsToJson(store.importData(data)));
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/export", handleExport},
    {Method::Get, "/api/export/events\\.csv", handleEventsCsv},
    {Method::Post, "/api/import", handleImport},
    {Method::Post, "/api/import/activitywatch", handleActivityWatchImport},
};

} // namespace

json dataSetToJson(const DataSet& data) {
    json events = json::array();
    for (const EventRecord& e : data.events) {
        json payload = json::parse(e.payloadJson, nullptr, false);
        events.push_back({{"type", e.type},
                          {"sensor", e.sensor},
                          {"device", e.device},
                          {"user", e.user},
                          {"application", e.application},
                          {"timestamp", e.timestampText},
                          {"at", textFromMillis(e.timestamp)},
                          {"path", e.path},
                          {"title", e.title},
                          {"payload", payload.is_object() ? payload : json::object()},
                          {"key", hexOf(e.dedupKey)}});
    }
    json projects = json::array();
    for (const Project& p : data.projects) {
        projects.push_back({{"name", p.name}, {"color", p.color}});
    }
    json activities = json::array();
    for (const Activity& a : data.activities) {
        activities.push_back({{"project", a.projectName},
                              {"name", a.name},
                              {"start", textFromMillis(a.start)},
                              {"end", a.end ? json(textFromMillis(*a.end)) : json(nullptr)}});
    }
    json rules = json::array();
    for (const std::string& body : data.rules) {
        json rule = json::parse(body, nullptr, false);
        rules.push_back(rule.is_discarded() ? json(body) : rule);
    }
    json away = json::array();
    for (const AwayAnswer& a : data.awayAnswers) {
        away.push_back({{"start", textFromMillis(a.start)},
                        {"end", textFromMillis(a.end)},
                        {"project", a.project ? json(*a.project) : json(nullptr)}});
    }
    json manual = json::array();
    for (const ManualEntry& m : data.manualEntries) {
        manual.push_back({{"start", textFromMillis(m.start)},
                          {"end", textFromMillis(m.end)},
                          {"project", m.project},
                          {"note", m.note}});
    }
    json observations = json::array();
    for (const Observation& o : data.observations) {
        observations.push_back({{"at", textFromMillis(o.timestamp)}, {"text", o.text}});
    }
    return {{"format", kFormat},
            {"version", kVersion},
            {"exportedAt", textFromMillis(nowMillis())},
            {"projects", projects},
            {"activities", activities},
            {"rules", rules},
            {"awayAnswers", away},
            {"manualEntries", manual},
            {"observations", observations},
            {"events", events}};
}

DataSet dataSetFromJson(const json& file) {
    auto format = file.find("format");
    if (format == file.end() || *format != kFormat) {
        refuse(400, "not a Dunmere export: the file has no \"format\": \"dunmere-export\"");
    }
    auto version = file.find("version");
    if (version == file.end() || !integerValue(*version) || *integerValue(*version) != kVersion) {
        refuse(400, "this Dunmere reads exports of version 1 only");
    }
    DataSet data;
    readList(file, "events", [&](const RecordReader& r) { data.events.push_back(eventFrom(r)); });
    readList(file, "projects", [&](const RecordReader& r) {
        data.projects.push_back({0, r.text("name"), r.text("color")});
        if (data.projects.back().name.empty()) {
            r.fail("needs a name");
        }
    });
    readList(file, "activities", [&](const RecordReader& r) {
        Activity a{0, 0, r.text("project"), "", r.text("name"), r.time("start"), r.optionalTime("end")};
        if (a.projectName.empty()) {
            r.fail("needs a project");
        }
        if (a.end && *a.end < a.start) {
            r.fail("ends before it starts");
        }
        data.activities.push_back(std::move(a));
    });
    readList(file, "rules", [&](const RecordReader& r) {
        // Kept as it was stored; one this server cannot run is kept too, and reported as it was.
        r.text("project");
        if (!r.member("conditions").is_array()) {
            r.fail("needs a list \"conditions\"");
        }
        data.rules.push_back(r.raw().dump());
    });
    readList(file, "awayAnswers", [&](const RecordReader& r) {
        auto [start, end] = r.span();
        data.awayAnswers.push_back({0, start, end, r.optionalText("project")});
    });
    readList(file, "manualEntries", [&](const RecordReader& r) {
        auto [start, end] = r.span();
        data.manualEntries.push_back({0, start, end, r.text("project"), r.text("note")});
    });
    readList(file, "observations", [&](const RecordReader& r) {
        data.observations.push_back({0, r.time("at"), r.text("text")});
    });
    return data;
}

json importCountsToJson(const ImportCounts& counts) {
    return {{"added",
             {{"events", counts.events},
              {"projects", counts.projects},
              {"activities", counts.activities},
              {"rules", counts.rules},
              {"awayAnswers", counts.awayAnswers},
              {"manualEntries", counts.manualEntries},
              {"observations", counts.observations}}}};
}

std::span<const http::Route> dataRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
