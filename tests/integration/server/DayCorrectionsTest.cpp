// Putting a day right over real loopback HTTP: activities changed and removed, projects merged,
// and recorded events deleted or blanked for good, each taking exactly what its preview said and
// leaving every other window's time and every billed day as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

#include "DunmereProcess.h"
#include "core/TRUtils.h"

namespace dunmere::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Millis = std::int64_t;

constexpr Millis kMinute = 60'000;
constexpr Millis kMay1 = 1'714'521'600'000; // 2024-05-01T00:00:00Z
constexpr const char* kEvents = "SELECT group_concat(id || type || ts_ms || title || path || payload, '|') FROM events";

Millis at(int hour, int minute) {
    return kMay1 + (hour * 60 + minute) * kMinute;
}

std::string stamp(int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-05-01T%02d:%02d:00.000Z", hour, minute);
    return text;
}

class DayCorrectionsTest : public ::testing::Test {
protected:
    json call(httplib::Result result, int status) {
        EXPECT_TRUE(result) << "no answer";
        if (!result) {
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << result->body;
        return json::parse(result->body, nullptr, false);
    }
    json report() { return call(m_rest->get("/api/report?from=2024-05-01&to=2024-05-01"), 200); }
    std::map<std::string, Millis> totals(const json& r, const char* kind) {
        std::map<std::string, Millis> out;
        for (const json& pair : r[kind]) {
            out[pair[0].get<std::string>()] = pair[1].get<Millis>();
        }
        return out;
    }
    std::string query(const std::string& sql) { return m_at->query(sql); }
    std::ptrdiff_t screenshotFiles() {
        const fs::path folder = m_at->dataFolder() / "screenshots";
        return fs::exists(folder) ? std::distance(fs::directory_iterator(folder), fs::directory_iterator{}) : 0;
    }
    void focus(int hour, int minute, const std::string& app, const std::string& path, const std::string& title,
               bool screenshot = false) {
        json payload = focusPayload(stamp(hour, minute), app, path, title);
        if (screenshot) {
            const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + title + std::string("\xff\xd9", 2);
            payload["screenshot"] = {{"heightInPixel", 10.0},
                                     {"widthInPixel", 10.0},
                                     {"imageFormat", "jpg"},
                                     {"pixelDataBase64Encoded", tr::TRUtils::base64Encode(jpeg)}};
        }
        send("applicationDidGetFocus", payload, stamp(hour, minute), app, "FocusSensor");
    }
    void send(const std::string& type, const json& payload, const std::string& when, const std::string& app,
              const std::string& sensor) {
        call(m_rest->post("/events/" + type, envelope(type, payload, when, app, sensor).dump()), 201);
    }
    void idle(int fromHour, int fromMinute, int toHour, int toMinute) {
        send("userIdleStart", {{"timestamp", stamp(fromHour, fromMinute)}, {"idlesinceseconds", 0}},
             stamp(fromHour, fromMinute), "Idle Sensor", "IdleSensor");
        send("userIdleEnd", {{"timestamp", stamp(toHour, toMinute)}, {"idlesinceseconds", 0}},
             stamp(toHour, toMinute), "Idle Sensor", "IdleSensor");
    }
    // 1 May: Code and Firefox take turns, with screenshots on three windows, a break 10:40–11:00
    // and a secret site visited twice; the day ends with Firefox's focus loss at 12:15.
    void storeDay() {
        focus(9, 0, "Code", "/src/a.cpp", "a.cpp", true);
        focus(9, 30, "Firefox", "https://www.secret.example/inbox", "Inbox – Secret", true);
        focus(10, 0, "Code", "/src/b.cpp", "b.cpp");
        focus(10, 20, "Firefox", "https://docs.example.org/x", "Docs");
        idle(10, 40, 11, 0);
        focus(11, 30, "Terminal", "", "bash");
        focus(12, 0, "Firefox", "https://secret.example/mail", "Mail", true);
        send("applicationDidLoseFocus", focusPayload(stamp(12, 15), "Firefox", "", ""), stamp(12, 15), "Firefox",
             "FocusSensor");
    }
    std::string createProject(const std::string& name) {
        return call(m_rest->post("/mirror/RMProjects", json{{"name", name}, {"color", "#336699"}}.dump()), 201)
            .value("id", "");
    }
    std::int64_t startActivity(const std::string& project, const std::string& name, const std::string& start,
                               const std::string& end = "null") {
        json a = {{"activity", name}, {"start_date", start}, {"end_date", end}, {"id", ""},
                  {"project", project}};
        return std::stoll(call(m_rest->post("/mirror/RMActivities", a.dump()), 201).value("id", "0"));
    }

    // The server the requests go to: the fixture's own, or one a test starts.
    void use(DunmereProcess& server) {
        m_rest = std::make_unique<RestClient>(server.port());
        m_at = &server;
    }

    DunmereProcess m_server{{.environment = {"TZ=UTC"}, .shareDatabase = true}};
    std::unique_ptr<RestClient> m_rest = std::make_unique<RestClient>(m_server.port());
    DunmereProcess* m_at = &m_server;
};

// A forgotten timer: started at 9:00 and never stopped. It is cut back, moved to another project
// and renamed; a billed day refuses both a change and a removal in words; nothing recorded changes.
TEST_F(DayCorrectionsTest, ActivitiesAreChangedAndRemovedUnlessTheirDayIsBilled) {
    storeDay();
    const std::string before = query(kEvents);
    const std::string calls = createProject("Calls");
    const std::int64_t timer = startActivity(calls, "Standup", stamp(9, 0));
    const std::string path = "/api/activities/" + std::to_string(timer);

    json changed = call(m_rest->put(path, json{{"end", at(9, 45)}, {"project", "acme website"}, {"name", "Review"}}.dump()), 200);
    EXPECT_EQ(changed["end"], at(9, 45));
    EXPECT_EQ(changed["name"], "Review");
    EXPECT_EQ(changed["project"], "acme website") << "a new project for a name none has";
    EXPECT_EQ(report()["projects"], json::array({json::array({"acme website", 45 * kMinute})}));
    // A second project for the same name in another case is not made.
    call(m_rest->put(path, json{{"project", "ACME Website"}}.dump()), 200);
    EXPECT_EQ(call(m_rest->get("/api/projects"), 200).size(), 2u);

    for (const auto& [body, words] : std::vector<std::pair<json, std::string>>{
             {{{"end", at(8, 0)}}, "before"},
             {{{"end", nullptr}}, "running"},
             {{{"name", ""}}, "name"},
             {{{"end", "soon"}}, "end"},
         }) {
        json refused = call(m_rest->put(path, body.dump()), 400);
        EXPECT_NE(refused.value("error", "").find(words), std::string::npos) << body << " " << refused;
    }
    call(m_rest->put("/api/activities/999", json{{"name", "x"}}.dump()), 404);

    call(m_rest->post("/api/billed", json{{"from", "2024-05-01"}, {"to", "2024-05-01"}}.dump()), 201);
    EXPECT_EQ(call(m_rest->put(path, json{{"end", at(10, 0)}}.dump()), 409).value("error", ""),
              "this day has been billed; its time can no longer change");
    call(m_rest->raw().Delete(path, "", "application/json"), 409);
    EXPECT_EQ(report()["projects"], json::array({json::array({"acme website", 45 * kMinute})}));

    // A day not billed: the activity goes, and with it its time.
    const std::int64_t other = startActivity(calls, "Late", "2024-05-02T09:00:00.000Z", "2024-05-02T10:00:00.000Z");
    const std::string otherPath = "/api/activities/" + std::to_string(other);
    EXPECT_EQ(call(m_rest->put(otherPath, json{{"start", at(23, 0)}}.dump()), 409).value("error", ""),
              "this day has been billed; its time can no longer change")
        << "nor can it be moved onto a billed day";
    call(m_rest->put(otherPath, json{{"start", at(9, 30) + 86'400'000}}.dump()), 200);
    call(m_rest->raw().Delete(otherPath, "", "application/json"), 200);
    EXPECT_EQ(query("SELECT count(*) FROM activities"), "1");
    EXPECT_EQ(query(kEvents), before) << "nothing recorded changed";
}

// Each way of erasing, from a fresh day: the preview's counts are what goes (events, screenshot
// files, focus and idle time), the windows left keep their own time (a deleted window's time is
// not handed to the one before it), and the token of a stale preview takes nothing.
TEST_F(DayCorrectionsTest, AnEraseTakesExactlyWhatItsPreviewSaid) {
    struct Case {
        const char* name;
        json request;
        std::size_t events;
        std::size_t screenshots;
        Millis focus;
        Millis idle;
    };
    const std::vector<Case> cases = {
        // 9:30–10:00 secret inbox, 12:00–12:15 secret mail (its focus loss names no address).
        {"a site", {{"site", "www.Secret.example"}}, 2, 2, 45 * kMinute, 0},
        // Code 9:00–9:30 and 10:00–10:20.
        {"an application", {{"application", "Code"}}, 2, 1, 50 * kMinute, 0},
        // 10:30–11:10: Docs 10:30–10:40 and 11:00–11:10, the break, and the idle events in it;
        // Docs is in front again from 11:10 until Terminal's focus at 11:30.
        {"a range", {{"from", at(10, 30)}, {"to", at(11, 10)}}, 2, 0, 20 * kMinute, 20 * kMinute},
        {"a site blanked", {{"site", "secret.example"}, {"blank", true}}, 2, 0, 45 * kMinute, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DunmereProcess server({.environment = {"TZ=UTC"}, .shareDatabase = true});
        use(server);
        storeDay();
        const json before = report();
        const std::size_t eventsBefore = std::stoul(query("SELECT count(*) FROM events"));
        const std::ptrdiff_t filesBefore = screenshotFiles();

        json preview = call(m_rest->post("/api/erase/preview", c.request.dump()), 200);
        EXPECT_EQ(preview["events"], c.events);
        EXPECT_EQ(preview["screenshots"], c.screenshots);
        EXPECT_EQ(preview["focus"], c.focus);
        EXPECT_EQ(preview["idle"], c.idle);
        EXPECT_EQ(preview["days"], json::array({"2024-05-01"}));
        json stale = c.request;
        stale["token"] = "0000000000000000";
        call(m_rest->post("/api/erase", stale.dump()), 409);
        json asked = c.request;
        asked["token"] = preview["token"];
        EXPECT_EQ(call(m_rest->post("/api/erase", asked.dump()), 200), preview);

        const json after = report();
        const bool blank = c.request.value("blank", false);
        EXPECT_EQ(std::stoul(query("SELECT count(*) FROM events")), eventsBefore - (blank ? 0 : c.events));
        EXPECT_EQ(screenshotFiles(), filesBefore - static_cast<std::ptrdiff_t>(c.screenshots));
        EXPECT_EQ(after["focus"].get<Millis>(), before["focus"].get<Millis>() - (blank ? 0 : c.focus));
        EXPECT_EQ(after["idle"].get<Millis>(), before["idle"].get<Millis>() - c.idle);
        // Every application keeps its own time, less what went of it.
        auto apps = totals(before, "applications");
        if (c.request.contains("application")) {
            apps.erase("Code");
        } else if (c.request.contains("from")) {
            apps["Firefox"] -= 20 * kMinute;
        } else if (!blank) {
            apps["Firefox"] -= 45 * kMinute;
        }
        EXPECT_EQ(totals(after, "applications"), apps);
        if (blank) {
            EXPECT_EQ(query("SELECT count(*) FROM events WHERE path LIKE '%secret%' OR title LIKE '%Secret%' "
                        "OR payload LIKE '%secret%'"),
                      "0");
            EXPECT_EQ(totals(after, "sites").count("secret.example"), 0u);
        }
        // A second look finds nothing more of a site or an application deleted.
        if (!blank && !c.request.contains("from")) {
            EXPECT_EQ(call(m_rest->post("/api/erase/preview", c.request.dump()), 200)["events"], 0);
        }
    }
}

// An erase reaching a billed day is refused and takes nothing; erasing the newest events lowers
// the record of what the database held with the deletion, so Dunmere still starts on it, even
// after being killed right after.
TEST_F(DayCorrectionsTest, ErasingRefusesBilledDaysAndTheServerStartsAgainAfterIt) {
    storeDay();
    const std::string before = query(kEvents);
    call(m_rest->post("/api/billed", json{{"from", "2024-05-01"}, {"to", "2024-05-01"}}.dump()), 201);
    json refused = call(m_rest->post("/api/erase/preview", json{{"application", "Firefox"}}.dump()), 409);
    EXPECT_EQ(refused.value("error", ""), "2024-05-01 has been billed; its time can no longer change");
    call(m_rest->post("/api/erase", json{{"application", "Firefox"}, {"token", "x"}}.dump()), 409);
    call(m_rest->post("/api/erase/preview", json{{"from", at(9, 0)}}.dump()), 400);
    EXPECT_EQ(query(kEvents), before);

    TempDir home;
    {
        DunmereProcess first({.dataHome = home.path(), .environment = {"TZ=UTC"}, .shareDatabase = true});
        use(first);
        storeDay();
        json preview = call(m_rest->post("/api/erase/preview", json{{"from", at(11, 0)}, {"to", at(13, 0)}}.dump()), 200);
        call(m_rest->post("/api/erase", json{{"from", at(11, 0)}, {"to", at(13, 0)}, {"token", preview["token"]}}.dump()), 200);
        // Merging the newest project into an older one lowers the record too.
        const std::string a = createProject("Acme"), b = createProject("Globex");
        EXPECT_EQ(call(m_rest->put("/api/projects/" + b, json{{"name", "ACME"}}.dump()), 200)["merged"], true);
        // Killed at once: what the record says must already be true, not only after a clean stop.
        first.signal(SIGKILL);
        first.waitForExit(std::chrono::seconds(20));
    }
    // It would throw, with the server's own words, for a database it refuses.
    DunmereProcess again({.dataHome = home.path(), .environment = {"TZ=UTC"}});
    EXPECT_EQ(json::parse(RestClient(again.port()).get("/api/projects")->body).size(), 1u);
}

// The timesheet's hourly rates are kept by project name: a rename takes its rate along, a merge
// carries the merged project's rate over unless the project it joins has one of its own.
TEST_F(DayCorrectionsTest, RatesFollowTheirProjectThroughRenamesAndMerges) {
    const std::string acme = createProject("Acme"), web = createProject("Acme Web"), globex = createProject("Globex");
    const std::string hooli = createProject("Hooli");
    call(m_rest->put("/api/rates", json{{"Acme", 100}, {"acme web", 80}, {"Globex", 50}}.dump()), 200);
    struct Step {
        std::string project, name;
        bool merged;
        json rates;
    };
    const Step steps[] = {
        {web, "Initech", false, {{"Acme", 100}, {"Initech", 80}, {"Globex", 50}}},
        {web, "ACME", true, {{"Acme", 100}, {"Globex", 50}}},
        {globex, "hooli", true, {{"Acme", 100}, {"Hooli", 50}}},
        {acme, "ACME", false, {{"ACME", 100}, {"Hooli", 50}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(call(m_rest->put("/api/projects/" + step.project, json{{"name", step.name}}.dump()), 200)["merged"],
                  step.merged);
        EXPECT_EQ(call(m_rest->get("/api/rates"), 200), step.rates);
    }
}

// With days that begin at 4:00, a night's work belongs to the day before: erasing part of it
// takes that day's time, and that day's billing refuses it, while the morning after is the next day.
TEST_F(DayCorrectionsTest, AnEraseByRangeKeepsToTheDaysAsTheyBeginAtFour) {
    const Millis may2 = kMay1 + 24 * 60 * kMinute;
    auto at2 = [&](int hour, int minute) { return may2 + (hour * 60 + minute) * kMinute; };
    auto stamp2 = [&](int hour, int minute) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-05-02T%02d:%02d:00.000Z", hour, minute);
        return std::string(text);
    };
    auto window = [&](const std::string& app, const std::string& from, const std::string& to) {
        send("applicationDidGetFocus", focusPayload(from, app, "", app), from, app, "FocusSensor");
        send("applicationDidLoseFocus", focusPayload(to, app, "", app), to, app, "FocusSensor");
    };
    window("Code", stamp(23, 0), stamp2(3, 0));
    window("Firefox", stamp2(5, 0), stamp2(6, 0));
    call(m_rest->put("/api/settings", json{{"dayStartHour", 4}}.dump()), 200);
    auto focusByDay = [&] {
        std::vector<Millis> out;
        const json report = call(m_rest->get("/api/report?from=2024-05-01&to=2024-05-02"), 200);
        for (const json& day : report["days"]) {
            out.push_back(day["focus"].get<Millis>());
        }
        return out;
    };
    ASSERT_EQ(focusByDay(), (std::vector<Millis>{240 * kMinute, 60 * kMinute}));
    auto erase = [&](Millis from, Millis to) {
        const json range = {{"from", from}, {"to", to}};
        json preview = call(m_rest->post("/api/erase/preview", range.dump()), 200);
        json done = range;
        done["token"] = preview["token"];
        call(m_rest->post("/api/erase", done.dump()), 200);
        return preview["days"];
    };

    EXPECT_EQ(erase(at2(1, 0), at2(2, 0)), json::array({"2024-05-01"}));
    EXPECT_EQ(focusByDay(), (std::vector<Millis>{180 * kMinute, 60 * kMinute}));

    call(m_rest->post("/api/billed", json{{"from", "2024-05-01"}, {"to", "2024-05-01"}}.dump()), 201);
    json refused = call(m_rest->post("/api/erase/preview", json{{"from", at2(2, 0)}, {"to", at2(3, 0)}}.dump()), 409);
    EXPECT_EQ(refused.value("error", ""), "2024-05-01 has been billed; its time can no longer change");
    EXPECT_EQ(erase(at2(4, 30), at2(7, 0)), json::array({"2024-05-02"}));
    EXPECT_EQ(focusByDay(), (std::vector<Millis>{180 * kMinute, 0}));
}

} // namespace
} // namespace dunmere::test
