// The user's data leaves and enters Dunmere whole: the export file read back into an empty Dunmere
// gives the same reports, reading it twice doubles nothing, a malformed file changes nothing,
// ActivityWatch's bucket export becomes events, and the settings the web app keeps here (the hour
// days begin, hourly rates) move the reports as they should. Each test runs real dunmere processes
// over loopback HTTP, in Berlin's time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DunmereProcess.h"

namespace dunmere::test {
namespace {

using nlohmann::json;
using Seconds = std::int64_t;
using Millis = std::int64_t;

class DataOwnershipTest : public ::testing::Test {
protected:
    static DunmereProcess::Options berlin() {
        DunmereProcess::Options options;
        options.environment = {"TZ=Europe/Berlin"};
        return options;
    }

private:
    ScopedTimeZone m_zone{"Europe/Berlin"};
};

// A local time in March 2024.
Seconds local(int day, int hour, int minute = 0) {
    return localSeconds(2024, 3, day, hour, minute);
}

std::string iso(Seconds t) {
    return isoSeconds(t);
}

void post(RestClient& rest, const std::string& path, const json& body, int status = 201) {
    auto res = rest.post(path, body.dump());
    ASSERT_TRUE(res) << path;
    ASSERT_EQ(res->status, status) << path << ": " << res->body;
}

void focus(RestClient& rest, const std::string& type, Seconds at, const std::string& app, const std::string& path,
           const std::string& title) {
    post(rest, "/events/" + type, envelope(type, focusPayload(iso(at), app, path, title), iso(at), app));
}

void idle(RestClient& rest, const std::string& type, Seconds at) {
    post(rest, "/events/" + type,
         envelope(type, {{"timestamp", iso(at)}, {"idlesinceseconds", 0}}, iso(at), "Idle Sensor", "IdleSensor"));
}

// Two days of a user: a rule's time, an activity from the tray, an away hour answered with a
// project, time assigned by hand with a note, a diary note, and a session past midnight.
void fillTwoDays(RestClient& rest) {
    for (const char* name : {"Reports", "Acme", "Calls", "Meetings", "Globex"}) {
        ASSERT_NO_FATAL_FAILURE(post(rest, "/mirror/RMProjects", {{"name", name}}));
    }
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Reports"},
                                  {"conditions", {{{"field", "application"}, {"match", "contains"}, {"value", "writer"}}}}}));
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Acme"},
                                  {"conditions", {{{"field", "host"}, {"match", "contains"}, {"value", "acme.com"}}}}}));
    focus(rest, "applicationDidGetFocus", local(5, 9), "LibreOffice Writer", "/home/me/report.odt", "report.odt");
    focus(rest, "applicationDidLoseFocus", local(5, 10), "LibreOffice Writer", "/home/me/report.odt", "report.odt");
    focus(rest, "applicationDidGetFocus", local(5, 10), "Firefox ESR", "https://acme.com/board", "Acme board");
    idle(rest, "userIdleStart", local(5, 11));
    idle(rest, "userIdleEnd", local(5, 12));
    focus(rest, "applicationDidGetFocus", local(5, 12), "XTerm", "", "bash");
    focus(rest, "applicationDidLoseFocus", local(5, 13), "XTerm", "", "bash");
    focus(rest, "applicationDidGetFocus", local(5, 23), "XTerm", "", "vim notes.txt");
    focus(rest, "applicationDidLoseFocus", local(6, 3), "XTerm", "", "vim notes.txt");
    std::string calls;
    for (const json& p : getJson(rest, "/mirror/RMProjects")) {
        if (p["name"] == "Calls") {
            calls = p["id"].is_string() ? p["id"].get<std::string>() : p["id"].dump();
        }
    }
    ASSERT_NO_FATAL_FAILURE(post(rest, "/mirror/RMActivities",
                                 {{"id", ""}, {"activity", "Standup"}, {"project", calls},
                                  {"start_date", iso(local(5, 9, 30))}, {"end_date", iso(local(5, 9, 45))}}));
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/away",
                                 {{"start", local(5, 11) * 1000}, {"end", local(5, 12) * 1000}, {"project", "Meetings"}}));
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/edits",
                                 {{"start", local(5, 12, 30) * 1000}, {"end", local(5, 12, 45) * 1000},
                                  {"project", "Globex"}, {"note", "Call with Globex"}}));
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/observations", {{"text", "Wrote the report"}, {"timestamp", local(5, 14) * 1000}}));
}

// What the views show of March 5 and 6, without the ids that differ from one store to the other.
json views(RestClient& rest) {
    json out = {{"report", getJson(rest, "/api/report?from=2024-03-05&to=2024-03-06")},
                {"timesheet", getJson(rest, "/api/timesheet?from=2024-03-05&to=2024-03-06")}};
    for (int day : {5, 6}) {
        json shown = getJson(rest, "/api/day?from=" + std::to_string(local(day, 0) * 1000) +
                                       "&to=" + std::to_string(local(day + 1, 0) * 1000) + "&events=count");
        json blocks = json::array();
        for (std::size_t b = 0; b + 4 < shown["blocks"].size(); b += 5) {
            const json& window = shown["windows"][shown["blocks"][b + 3].get<std::size_t>()];
            blocks.push_back({shown["blocks"][b + 1], shown["blocks"][b + 2], window});
        }
        out["day" + std::to_string(day)] = {{"blocks", blocks},
                                           {"idle", shown["idle"]},
                                           {"projectTime", shown.value("projectTime", json())},
                                           {"eventCount", shown["eventCount"]}};
    }
    return out;
}

json exported(RestClient& rest) {
    json file = getJson(rest, "/api/export");
    file.erase("exportedAt");
    return file;
}

json importFile(RestClient& rest, const std::string& path, const std::string& body) {
    auto res = rest.post(path, body);
    if (!res || res->status != 200) {
        ADD_FAILURE() << path << ": " << (res ? res->body : httplib::to_string(res.error()));
        return json::object();
    }
    return json::parse(res->body)["added"];
}

TEST_F(DataOwnershipTest, ExportReadIntoAnEmptyDunmereGivesTheSameViewsAndTwiceDoublesNothing) {
    DunmereProcess first(berlin());
    RestClient from(first.port());
    ASSERT_NO_FATAL_FAILURE(fillTwoDays(from));
    const json original = views(from);
    ASSERT_EQ(original["report"]["days"].size(), 2u);
    ASSERT_GT(original["report"]["days"][0]["projects"].size(), 3u) << original["report"];
    auto file = from.get("/api/export");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    EXPECT_NE(file->get_header_value("Content-Disposition").find("attachment"), std::string::npos);

    DunmereProcess second(berlin());
    RestClient to(second.port());
    const json added = importFile(to, "/api/import", file->body);
    EXPECT_EQ(added["events"], 9);
    EXPECT_EQ(added["projects"], 5);
    EXPECT_EQ(added["activities"], 1);
    EXPECT_EQ(added["rules"], 2);
    EXPECT_EQ(added["awayAnswers"], 1);
    EXPECT_EQ(added["manualEntries"], 1);
    EXPECT_EQ(added["observations"], 1);
    EXPECT_EQ(views(to), original);
    EXPECT_EQ(exported(to), exported(from));

    // Read again, here and where it came from: nothing is added, nothing changes.
    const json none = {{"events", 0}, {"projects", 0}, {"activities", 0}, {"rules", 0},
                       {"awayAnswers", 0}, {"manualEntries", 0}, {"observations", 0}};
    EXPECT_EQ(importFile(to, "/api/import", file->body), none);
    EXPECT_EQ(importFile(from, "/api/import", file->body), none);
    EXPECT_EQ(views(to), original);
    EXPECT_EQ(exported(to), exported(from));

    // The events as CSV: a header and one line per event, times in UTC.
    auto csv = from.get("/api/export/events.csv");
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->status, 200);
    EXPECT_TRUE(csv->body.starts_with("time,type,application,path,title,idle_since_seconds,device,user\r\n"));
    EXPECT_NE(csv->body.find(iso(local(5, 23)) + ",\"applicationDidGetFocus\",\"XTerm\",\"\",\"vim notes.txt\","),
              std::string::npos)
        << csv->body;
    std::size_t lines = 0;
    for (char c : csv->body) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 10u);
}

// Two machines each with an activity running: after the import one runs, and the earlier one ends
// where the later one starts, whichever way the file goes.
TEST_F(DataOwnershipTest, ImportingARunningActivityLeavesOneRunning) {
    auto startActivity = [](RestClient& rest, const char* name, Seconds at) {
        ASSERT_NO_FATAL_FAILURE(post(rest, "/mirror/RMProjects", {{"name", "Calls"}}));
        const json projects = getJson(rest, "/mirror/RMProjects");
        const json& id = projects[0]["id"];
        ASSERT_NO_FATAL_FAILURE(post(rest, "/mirror/RMActivities",
                                     {{"id", ""}, {"activity", name}, {"project", id.is_string() ? id.get<std::string>() : id.dump()},
                                      {"start_date", iso(at)}}));
    };
    const json expected = json::array({{{"project", "Calls"}, {"name", "Standup"}, {"start", iso(local(5, 9))},
                                        {"end", iso(local(5, 10))}},
                                       {{"project", "Calls"}, {"name", "Call"}, {"start", iso(local(5, 10))},
                                        {"end", nullptr}}});
    for (bool laterImported : {true, false}) {
        SCOPED_TRACE(laterImported ? "the later one imported" : "the earlier one imported");
        DunmereProcess here(berlin()), there(berlin());
        RestClient mine(here.port()), theirs(there.port());
        ASSERT_NO_FATAL_FAILURE(startActivity(laterImported ? mine : theirs, "Standup", local(5, 9)));
        ASSERT_NO_FATAL_FAILURE(startActivity(laterImported ? theirs : mine, "Call", local(5, 10)));
        importFile(mine, "/api/import", theirs.get("/api/export")->body);
        EXPECT_EQ(exported(mine)["activities"], expected);
        EXPECT_EQ(getJson(mine, "/mirror/RMActivities").value("activity", ""), "Call");
    }
}

TEST_F(DataOwnershipTest, AMalformedOrForeignFileIsRefusedInWordsAndChangesNothing) {
    DunmereProcess server(berlin());
    RestClient rest(server.port());
    ASSERT_NO_FATAL_FAILURE(fillTwoDays(rest));
    json good = getJson(rest, "/api/export");
    DunmereProcess other(berlin());
    RestClient empty(other.port());
    const json before = exported(empty);

    auto with = [&](const std::function<void(json&)>& change) {
        json file = good;
        change(file);
        return file.dump();
    };
    const struct {
        const char* what;
        std::string body;
        const char* error;
    } cases[] = {
        {"a list", "[]", "JSON object"},
        {"another program's file", R"({"buckets": {}})", "not a Dunmere export"},
        {"a later version", with([](json& f) { f["version"] = 2; }), "version 1"},
        {"an event without its key", with([](json& f) { f["events"][8].erase("key"); }), "events[8]"},
        {"an event at no time", with([](json& f) { f["events"][3]["at"] = "yesterday"; }), "events[3]"},
        {"an activity ending before it starts",
         with([](json& f) { std::swap(f["activities"][0]["start"], f["activities"][0]["end"]); }), "activities[0]"},
        {"a hand edit without its note", with([](json& f) { f["manualEntries"][0].erase("note"); }), "manualEntries[0]"},
        {"events that are no list", with([](json& f) { f["events"] = "none"; }), "events\\\" must be a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = empty.post("/api/import", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
        EXPECT_EQ(exported(empty), before);
    }
    EXPECT_EQ(getJson(empty, "/api/report?from=2024-03-05&to=2024-03-06")["focus"], 0);
}

TEST_F(DataOwnershipTest, TheTimesheetsEntryListSaysWhenWhatAndWhyAndAddsUpToTheGrid) {
    DunmereProcess server(berlin());
    RestClient rest(server.port());
    ASSERT_NO_FATAL_FAILURE(fillTwoDays(rest));
    const json entries = getJson(rest, "/api/timesheet/entries?from=2024-03-05&to=2024-03-06")["entries"];
    json listed = json::array();
    std::map<std::string, Millis> sums;
    for (const json& e : entries) {
        listed.push_back({e["day"], (e["start"].get<Millis>() / 1000 - local(5, 9)) / 60,
                          (e["end"].get<Millis>() / 1000 - local(5, 9)) / 60, e["project"], e["source"], e["activity"],
                          e["note"]});
        EXPECT_EQ(e["ms"].get<Millis>(), e["end"].get<Millis>() - e["start"].get<Millis>());
        sums[e["project"]] += e["ms"].get<Millis>();
    }
    EXPECT_EQ(listed, json::array({{"2024-03-05", 0, 30, "Reports", "rule", "", ""},
                                   {"2024-03-05", 30, 45, "Calls", "activity", "Standup", ""},
                                   {"2024-03-05", 45, 60, "Reports", "rule", "", ""},
                                   {"2024-03-05", 60, 120, "Acme", "rule", "", ""},
                                   {"2024-03-05", 120, 180, "Meetings", "away", "", ""},
                                   {"2024-03-05", 210, 225, "Globex", "hand", "", "Call with Globex"}}))
        << entries;
    const json sheet = getJson(rest, "/api/timesheet?from=2024-03-05&to=2024-03-06");
    std::map<std::string, Millis> grid;
    for (const json& row : sheet["projects"]) {
        grid[row["project"]] = row["total"];
    }
    EXPECT_EQ(sums, grid);

    auto csv = rest.get("/api/timesheet/entries?from=2024-03-05&to=2024-03-06&format=csv");
    ASSERT_TRUE(csv);
    EXPECT_TRUE(csv->body.starts_with(
        "\"Date\",\"Start\",\"End\",\"Duration\",\"Hours\",\"Project\",\"Activity or rule\",\"Notes\"\r\n"))
        << csv->body;
    EXPECT_NE(csv->body.find("2024-03-05,09:30,09:45,0:15,0.25,\"Calls\",\"Activity: Standup\",\"\"\r\n"),
              std::string::npos)
        << csv->body;
    EXPECT_NE(csv->body.find("2024-03-05,12:30,12:45,0:15,0.25,\"Globex\",\"By hand\",\"Call with Globex\"\r\n"),
              std::string::npos)
        << csv->body;
}

// Written from ActivityWatch's documented export: one object of buckets by id, each with its type,
// host and events (an ISO 8601 timestamp with offset, a duration in seconds, and data). The web
// watcher's bucket is not read.
constexpr const char* kActivityWatchExport = R"({
  "buckets": {
    "aw-watcher-window_laptop": {
      "id": "aw-watcher-window_laptop", "created": "2024-03-01T08:00:00.000000+00:00", "name": null,
      "type": "currentwindow", "client": "aw-watcher-window", "hostname": "laptop",
      "events": [
        {"id": 3, "timestamp": "2024-03-05T10:45:00.000000+01:00", "duration": 600.0,
         "data": {"app": "Code", "title": "Store.h - dunmere"}},
        {"id": 1, "timestamp": "2024-03-05T08:00:00.000000+00:00", "duration": 1800.0,
         "data": {"app": "Firefox", "title": "Acme board"}},
        {"id": 2, "timestamp": "2024-03-05T08:30:00Z", "duration": 900.5,
         "data": {"app": "Code", "title": "main.cpp - dunmere"}}
      ]
    },
    "aw-watcher-afk_laptop": {
      "id": "aw-watcher-afk_laptop", "type": "afkstatus", "client": "aw-watcher-afk", "hostname": "laptop",
      "events": [
        {"id": 1, "timestamp": "2024-03-05T08:00:00.000000+00:00", "duration": 2700.5, "data": {"status": "not-afk"}},
        {"id": 2, "timestamp": "2024-03-05T08:45:00.500000+00:00", "duration": 900.0, "data": {"status": "afk"}}
      ]
    },
    "aw-watcher-web-firefox": {
      "id": "aw-watcher-web-firefox", "type": "web.tab.current", "client": "aw-client-web", "hostname": "laptop",
      "events": [
        {"id": 1, "timestamp": "2024-03-05T08:00:00.000000+00:00", "duration": 1800.0,
         "data": {"url": "https://acme.com/board", "title": "Acme board", "audible": false, "incognito": false}}
      ]
    }
  }
})";

TEST_F(DataOwnershipTest, ActivityWatchsBucketExportBecomesFocusAndIdleEvents) {
    DunmereProcess server(berlin());
    RestClient rest(server.port());
    const json added = importFile(rest, "/api/import/activitywatch", kActivityWatchExport);
    EXPECT_EQ(added["events"], 8); // three windows and one away stretch, each a start and an end

    const Millis from = local(5, 0) * 1000, nine = local(5, 9) * 1000;
    const json day = getJson(rest, "/api/day?from=" + std::to_string(from) + "&to=" +
                                       std::to_string(local(6, 0) * 1000) + "&events=count");
    json blocks = json::array();
    for (std::size_t b = 0; b + 4 < day["blocks"].size(); b += 5) {
        const json& window = day["windows"][day["blocks"][b + 3].get<std::size_t>()];
        blocks.push_back({day["blocks"][b + 1].get<Millis>() - nine, day["blocks"][b + 2].get<Millis>() - nine,
                          window[0], window[2]});
    }
    const Millis minute = 60'000;
    EXPECT_EQ(blocks, json::array({{0, 30 * minute, "Firefox", "Acme board"},
                                   {30 * minute, 45 * minute + 500, "Code", "main.cpp - dunmere"},
                                   {105 * minute, 115 * minute, "Code", "Store.h - dunmere"}}))
        << day;
    EXPECT_EQ(day["idle"], json::array({{nine + 45 * minute + 500, nine + 60 * minute + 500}})) << day;
    const json report = getJson(rest, "/api/report?from=2024-03-05&to=2024-03-05");
    EXPECT_EQ(report["focus"], 55 * minute + 500);

    // The same export again adds nothing; a file without window or AFK buckets, or with a broken
    // event, is refused and adds nothing either.
    EXPECT_EQ(importFile(rest, "/api/import/activitywatch", kActivityWatchExport)["events"], 0);
    json broken = json::parse(kActivityWatchExport);
    broken["buckets"]["aw-watcher-afk_laptop"]["events"][1]["timestamp"] = "05.03.2024 08:45";
    const struct {
        const char* what;
        std::string body;
        const char* error;
    } refused[] = {
        {"no buckets", R"({"events": []})", "no object"},
        {"only the web watcher", json({{"buckets", {{"w", broken["buckets"]["aw-watcher-web-firefox"]}}}}).dump(),
         "no window or AFK bucket"},
        {"a timestamp of another form", broken.dump(), "aw-watcher-afk_laptop"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto res = rest.post("/api/import/activitywatch", c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
    }
    EXPECT_EQ(getJson(rest, "/api/export")["events"].size(), 8u);
}

// ActivityWatch's window watcher goes on reporting the window in front while the user is away: the
// away stretch is taken out of the window's time, which goes on when the user is back.
TEST_F(DataOwnershipTest, AnActivityWatchWindowAcrossAnAwayStretchCountsOnlyTheTimeBesideIt) {
    DunmereProcess server(berlin());
    RestClient rest(server.port());
    const json file = {{"buckets",
                        {{"aw-watcher-window_desk",
                          {{"type", "currentwindow"},
                           {"hostname", "desk"},
                           {"events", {{{"timestamp", "2024-03-05T08:00:00+00:00"}, {"duration", 3600},
                                        {"data", {{"app", "Code"}, {"title", "main.cpp"}}}}}}}},
                         {"aw-watcher-afk_desk",
                          {{"type", "afkstatus"},
                           {"hostname", "desk"},
                           {"events", {{{"timestamp", "2024-03-05T08:20:00+00:00"}, {"duration", 600},
                                        {"data", {{"status", "afk"}}}}}}}}}}};
    EXPECT_EQ(importFile(rest, "/api/import/activitywatch", file.dump())["events"], 4);
    const json day = getJson(rest, "/api/day?from=" + std::to_string(local(5, 0) * 1000) + "&to=" +
                                       std::to_string(local(6, 0) * 1000) + "&events=count");
    json blocks = json::array();
    for (std::size_t b = 0; b + 4 < day["blocks"].size(); b += 5) {
        blocks.push_back({day["blocks"][b + 1].get<Millis>() / 1000 - local(5, 9), day["blocks"][b + 2].get<Millis>() / 1000 - local(5, 9)});
    }
    EXPECT_EQ(blocks, json::array({{0, 20 * 60}, {30 * 60, 60 * 60}})) << day;
    EXPECT_EQ(getJson(rest, "/api/report?from=2024-03-05&to=2024-03-05")["focus"], 50 * 60'000);
}

TEST_F(DataOwnershipTest, TheHourDaysBeginMovesANightsWorkToTheDayBeforeInEveryView) {
    DunmereProcess::Options options = berlin();
    TempDir home;
    options.dataHome = home.path();
    std::optional<DunmereProcess> server(std::in_place, options);
    RestClient rest(server->port());
    focus(rest, "applicationDidGetFocus", local(5, 9), "XTerm", "", "bash");
    focus(rest, "applicationDidLoseFocus", local(5, 10), "XTerm", "", "bash");
    focus(rest, "applicationDidGetFocus", local(5, 23), "XTerm", "", "vim notes.txt");
    focus(rest, "applicationDidLoseFocus", local(6, 3), "XTerm", "", "vim notes.txt");
    focus(rest, "applicationDidGetFocus", local(6, 5), "XTerm", "", "bash");
    focus(rest, "applicationDidLoseFocus", local(6, 6), "XTerm", "", "bash");
    auto focusByDay = [&] {
        std::vector<Seconds> out;
        const json report = getJson(rest, "/api/report?from=2024-03-05&to=2024-03-06");
        for (const json& d : report["days"]) {
            out.push_back(d["focus"].get<Seconds>() / 1000);
        }
        const json sheet = getJson(rest, "/api/timesheet?from=2024-03-05&to=2024-03-06");
        for (const json& cell : sheet["dayTotals"]) {
            out.push_back(cell.get<Seconds>() / 1000);
        }
        return out;
    };
    // Read once, so that the days are kept as aggregates cut at midnight.
    EXPECT_EQ(focusByDay(), (std::vector<Seconds>{2 * 3600, 4 * 3600, 0, 0}));

    auto set = rest.put("/api/settings", json({{"dayStartHour", 4}}).dump());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(json::parse(set->body)["dayStartHour"], 4);
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Night"},
                                  {"conditions", {{{"field", "title"}, {"match", "contains"}, {"value", "vim"}}}}}));
    const std::vector<Seconds> night = {5 * 3600, 3600, 4 * 3600, 0};
    EXPECT_EQ(focusByDay(), night);
    const json shown = getJson(rest, "/api/day?from=" + std::to_string(local(5, 4) * 1000) +
                                         "&to=" + std::to_string(local(6, 4) * 1000) + "&events=count");
    EXPECT_EQ(shown["projectTime"], json::array({{"Night", 4 * 3600 * 1000}})) << shown;

    // Kept over a restart.
    server.reset();
    server.emplace(options);
    RestClient again(server->port());
    EXPECT_EQ(getJson(again, "/api/settings")["dayStartHour"], 4);
    std::vector<Seconds> out;
    const json report = getJson(again, "/api/report?from=2024-03-05&to=2024-03-06");
    for (const json& d : report["days"]) {
        out.push_back(d["focus"].get<Seconds>() / 1000);
    }
    EXPECT_EQ(out, (std::vector<Seconds>{5 * 3600, 3600}));
}

TEST_F(DataOwnershipTest, SettingsAndRatesAreKeptByDunmereAndCheckedInWords) {
    DunmereProcess server(berlin());
    RestClient rest(server.port());
    EXPECT_EQ(getJson(rest, "/api/settings"), json({{"weekStart", 1}, {"dayStartHour", 0}, {"theme", "system"}}));
    const struct {
        json body;
        const char* error;
    } refused[] = {
        {{{"weekStart", 7}}, "weekStart"},
        {{{"dayStartHour", 13}}, "dayStartHour"},
        {{{"dayStartHour", "4"}}, "dayStartHour"},
        {{{"theme", "blue"}}, "theme"},
    };
    for (const auto& c : refused) {
        auto res = rest.put("/api/settings", c.body.dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << c.body;
        EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
    }
    auto set = rest.put("/api/settings", json({{"weekStart", 0}, {"theme", "dark"}}).dump());
    ASSERT_TRUE(set);
    EXPECT_EQ(json::parse(set->body), json({{"weekStart", 0}, {"dayStartHour", 0}, {"theme", "dark"}}));
    auto script = rest.get("/settings.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "window.DUNMERE_SETTINGS = {\"dayStartHour\":0,\"theme\":\"dark\",\"weekStart\":0};\n");

    // Rates: the timesheet uses the kept ones unless the request brings its own.
    focus(rest, "applicationDidGetFocus", local(5, 9), "LibreOffice Writer", "", "report.odt");
    focus(rest, "applicationDidLoseFocus", local(5, 11), "LibreOffice Writer", "", "report.odt");
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Reports"},
                                  {"conditions", {{{"field", "application"}, {"match", "contains"}, {"value", "writer"}}}}}));
    auto bad = rest.put("/api/rates", json({{"Reports", -1}}).dump());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    auto rates = rest.put("/api/rates", json({{"Reports", 80.5}}).dump());
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->status, 200) << rates->body;
    EXPECT_EQ(getJson(rest, "/api/rates"), json({{"Reports", 80.5}}));
    EXPECT_EQ(getJson(rest, "/api/timesheet?from=2024-03-05&to=2024-03-05")["amount"], 161.0);
    EXPECT_EQ(getJson(rest, "/api/timesheet?from=2024-03-05&to=2024-03-05&rates=%7B%22Reports%22%3A10%7D")["amount"],
              20.0);
}

} // namespace
} // namespace dunmere::test
