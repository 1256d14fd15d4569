// The web app in a real headless Chromium, driven over WebDriver (chromedriver from Debian): the day's
// timeline shows the stored events, and the diary saves an observation that shows again on reload;
// the reports page makes a rule from unassigned time, exports a timesheet and bills a week.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Browser.h"
#include "DunmereProcess.h"
#include "Wait.h"
#include "core/TRUtils.h"

extern char** environ;

namespace dunmere::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Millis = std::int64_t;

constexpr int kFocusChanges = 300;
const char* const kApps[] = {"Firefox", "Code", "Terminal"};

// The texts of the page shown (its text, its fields' hints, its title and its chart's labels) that
// hold any of `words` (a regular expression's alternatives) once what was recorded (`recorded`) is
// taken out: the English a German page left.
json englishLeft(Browser& browser, const std::string& words, const std::string& recorded) {
    return browser.run("const words = new RegExp('\\\\b(' + " + json(words).dump() + " + ')\\\\b', 'i');"
                       "const recorded = new RegExp(" + json(recorded).dump() + ", 'g');" + R"js(
        const texts = [document.title];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (n.parentElement.closest("script, [hidden], option:not(:checked)")) continue;
          texts.push(n.nodeValue);
        }
        for (const el of document.querySelectorAll("[placeholder], [title], [aria-label]"))
          for (const name of ["placeholder", "title", "aria-label"]) if (el.getAttribute(name)) texts.push(el.getAttribute(name));
        if (typeof chart !== "undefined" && chart) texts.push(chart.options.scales.y.title.text, ...chart.data.datasets.map((d) => d.label));
        return texts.filter((t) => words.test(t.replace(recorded, "")));)js");
}

class ServerWebAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium) || !fs::exists(kChromeDriver)) {
            GTEST_SKIP()
                << "Debian's chromium and chromium-driver are not installed (scripts/setup.sh installs them)";
        }
    }
    // 300 focus changes on 1 May 2024 (UTC), the application changing every time, 90 s apart.
    void storeDay(DunmereProcess& server) {
        RestClient rest(server.port());
        for (int i = 0; i < kFocusChanges; ++i) {
            const int seconds = 9 * 3600 + i * 90;
            char at[32];
            std::snprintf(at, sizeof at, "2024-05-01T%02d:%02d:%02d.000Z", seconds / 3600, seconds / 60 % 60,
                          seconds % 60);
            const std::string app = kApps[i % 3];
            auto res =
                rest.post("/events/applicationDidGetFocus",
                          envelope("applicationDidGetFocus",
                                   focusPayload(at, app, "https://example.org/page" + std::to_string(i),
                                                "Page " + std::to_string(i)),
                                   at, app)
                              .dump(2));
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 201);
        }
    }
};

// A busy day: 2,000 focus changes 4 s apart, each block less than a pixel wide. Neighbouring narrow
// blocks are drawn as one element (there are far fewer elements than blocks), which stands for the
// block in its middle; the figures still count every block.
TEST_F(ServerWebAppTest, ABusyDaysNarrowBlocksAreDrawnTogetherAndStillCounted) {
    constexpr int kBusyChanges = 2000;
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    for (int i = 0; i < kBusyChanges; ++i) {
        const int seconds = 9 * 3600 + i * 4;
        char at[32];
        std::snprintf(at, sizeof at, "2024-05-01T%02d:%02d:%02d.000Z", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        const std::string app = kApps[i % 3];
        auto res = rest.post("/events/applicationDidGetFocus",
                             envelope("applicationDidGetFocus",
                                      focusPayload(at, app, "https://example.org/page" + std::to_string(i),
                                                   "Page " + std::to_string(i)),
                                      at, app)
                                 .dump(2));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201);
    }
    Browser browser;
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    for (const char* track : {"#track-apps", "#track-docs"}) {
        SCOPED_TRACE(track);
        const std::string segs = std::string("[...document.querySelectorAll('") + track + " .seg')]";
        // At most about one element per two pixels of the track, and they cover it without gaps.
        const int count = browser.run("return " + segs + ".length;").get<int>();
        const int width =
            browser.run(std::string("return document.querySelector('") + track + "').clientWidth;")
                .get<int>();
        EXPECT_GT(count, 10);
        EXPECT_LE(count, width / 2 + 2);
        EXPECT_NEAR(browser.run("return " + segs + ".reduce((t, s) => t + parseFloat(s.style.width), 0);")
                        .get<double>(),
                    browser
                        .run("return parseFloat(" + segs + ".at(-1).style.left) + parseFloat(" + segs +
                             ".at(-1).style.width) - parseFloat(" + segs + "[0].style.left);")
                        .get<double>(),
                    0.5);
        // Each element stands for a block of the day, with that block's application.
        EXPECT_EQ(browser.run("return " + segs + ".every((s) => s.dataset.index >= 0 && s.dataset.index < " +
                              std::to_string(kBusyChanges) + " && s.dataset.app);"),
                  true);
    }
    EXPECT_NE(browser.run("return document.getElementById('tiles').textContent;")
                  .get<std::string>()
                  .find(std::to_string(kBusyChanges) + " focus changes"),
              std::string::npos);
    EXPECT_EQ(
        browser.run("return [...document.querySelectorAll('#totals-apps .name')].map(n => n.textContent)"
                    ".sort();"),
        json({"Code", "Firefox", "Terminal"}));
    // A click on a drawn group tells about the block in its middle and lists every block it
    // holds; a click on a line of that list shows that block.
    browser.click("#track-docs .seg:nth-child(20)");
    const std::string seg = "document.querySelector('#track-docs .seg:nth-child(20)')";
    const int held =
        browser.run("return " + seg + ".dataset.last - " + seg + ".dataset.first + 1;").get<int>();
    ASSERT_GT(held, 1);
    const std::string details =
        browser.run("return document.getElementById('details-body').textContent;").get<std::string>();
    EXPECT_NE(details.find("Drawn together at this scale: " + std::to_string(held) + " blocks"),
              std::string::npos)
        << details;
    EXPECT_EQ(browser.run("return document.querySelectorAll('#details-body .group-list li').length;"), held);
    const std::string lastPage =
        "https://example.org/page" + browser.run("return " + seg + ".dataset.last;").get<std::string>();
    EXPECT_NE(details.find(lastPage), std::string::npos) << details;
    browser.click("#details-body .group-list li:last-child button");
    EXPECT_EQ(
        browser.run("return [...document.querySelectorAll('#details-body dt')]"
                    ".find((dt) => dt.textContent === 'Document or page').nextElementSibling.textContent;"),
        lastPage);
    EXPECT_EQ(browser.run("return document.querySelector('#details-body .group-list li:last-child button')"
                          ".classList.contains('current');"),
              true);
}

// The day view asks for the day without its event rows ("events=count"): the blocks name their
// windows and screenshots themselves. What the page makes of that is what the rows say: the same
// blocks with the same windows and screenshots, the same totals and the same count of events. The
// day has a window carried in from the day before, a window that comes back, two blocks of one window
// that read as one, a focus loss, an idle period, screenshots, and markup in a title.
TEST_F(ServerWebAppTest, TheDayViewShowsWhatTheEventRowsSayWithoutReadingThem) {
    DunmereProcess server({.shareDatabase = true});
    RestClient rest(server.port());
    struct Step {
        const char* at;
        const char* type;
        const char* app;
        const char* path;
        const char* title;
        bool screenshot;
    };
    const Step steps[] = {
        {"2024-04-30T23:50:00.000Z", "applicationDidGetFocus", "Firefox", "https://www.example.org/a", "A",
         false},
        {"2024-05-01T08:10:00.000Z", "applicationDidGetFocus", "Code", "/home/me/x.cpp", "x.cpp <b>&\"",
         true},
        {"2024-05-01T08:20:00.000Z", "applicationDidGetFocus", "Firefox", "https://www.example.org/a", "A",
         false},
        {"2024-05-01T08:25:00.000Z", "applicationDidLoseFocus", "Firefox", "https://www.example.org/a", "A",
         false},
        {"2024-05-01T08:30:00.000Z", "applicationDidGetFocus", "Terminal", "", "me@desk: ~", false},
        {"2024-05-01T08:40:00.000Z", "userIdleStart", "", "", "", false},
        {"2024-05-01T08:50:00.000Z", "userIdleEnd", "", "", "", false},
        {"2024-05-01T09:00:00.000Z", "applicationDidGetFocus", "Firefox", "https://docs.example.com/b", "B",
         true},
        {"2024-05-01T09:00:00.500Z", "applicationDidGetFocus", "Firefox", "https://docs.example.com/b", "B",
         false},
        {"2024-05-01T09:30:00.000Z", "applicationDidGetFocus", "Code", "/home/me/x.cpp", "x.cpp <b>&\"",
         false},
        {"2024-05-01T10:15:00.000Z", "applicationDidLoseFocus", "Code", "/home/me/x.cpp", "x.cpp <b>&\"",
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        const std::string type = step.type;
        json payload;
        if (type.starts_with("userIdle")) {
            payload = {{"timestamp", step.at}, {"idlesinceseconds", type == "userIdleStart" ? 300.0 : 0.0}};
        } else {
            payload = focusPayload(step.at, step.app, step.path, step.title);
            if (step.screenshot) {
                payload["screenshot"] = {{"pixelDataBase64Encoded", tr::TRUtils::base64Encode("jpeg")}};
            }
        }
        auto res =
            rest.post("/events/" + type, envelope(type, payload, step.at, step.app,
                                                  type.starts_with("userIdle") ? "IdleSensor" : "FocusSensor")
                                             .dump(2));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201) << res->body;
    }
    const Millis from = 1714521600000, to = 1714608000000;
    const std::string day = "/api/day?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    auto fullAnswer = rest.get(day);
    auto lightAnswer = rest.get(day + "&events=count");
    ASSERT_TRUE(fullAnswer && lightAnswer);
    ASSERT_EQ(fullAnswer->status, 200);
    ASSERT_EQ(lightAnswer->status, 200);
    const json full = json::parse(fullAnswer->body), light = json::parse(lightAnswer->body);

    // What the rows say: each block's window and screenshot, the totals, the count of the day's events.
    std::map<std::int64_t, json> rows;
    int dayEvents = 0;
    for (const json& row : full["events"]) {
        rows[row[0].get<std::int64_t>()] = row;
        dayEvents += row[2].get<Millis>() >= from;
    }
    auto hostOf = [](std::string path) {
        if (!path.starts_with("https://")) {
            return std::string();
        }
        path = path.substr(8, path.find('/', 8) - 8);
        return path.starts_with("www.") ? path.substr(4) : path;
    };
    json blocks = json::array();
    std::vector<std::pair<std::string, Millis>> apps, sites; // in the order they first come
    auto add = [](std::vector<std::pair<std::string, Millis>>& totals, const std::string& key, Millis ms) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == key; });
        if (it == totals.end()) {
            totals.emplace_back(key, ms);
        } else {
            it->second += ms;
        }
    };
    Millis active = 0;
    int screenshots = 0;
    for (std::size_t i = 0; i + 5 <= full["blocks"].size(); i += 5) {
        auto b = [&](std::size_t field) { return full["blocks"][i + field]; };
        ASSERT_TRUE(rows.contains(b(0).get<std::int64_t>())) << b(0);
        const json& row = rows[b(0).get<std::int64_t>()];
        blocks.push_back({b(0), b(1), b(2), row[3], row[4], row[5], row[6]});
        const Millis ms = b(2).get<Millis>() - b(1).get<Millis>();
        active += ms;
        screenshots += row[6].get<bool>();
        add(apps, row[3].get<std::string>(), ms);
        if (const std::string host = hostOf(row[4].get<std::string>()); !host.empty()) {
            add(sites, host, ms);
        }
    }
    auto ranked = [](std::vector<std::pair<std::string, Millis>> totals) {
        std::stable_sort(totals.begin(), totals.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        json out = json::array();
        for (const auto& [name, ms] : totals) {
            out.push_back({name, ms});
        }
        return out;
    };
    // The reports read the same focus and idle time from the events.
    auto report = rest.get("/api/report?from=2024-05-01&to=2024-05-01");
    ASSERT_TRUE(report);
    const json reported = json::parse(report->body);
    EXPECT_EQ(reported["focus"], active);
    std::map<std::string, Millis> reportedApps, appTotals(apps.begin(), apps.end());
    for (const json& app : reported["applications"]) {
        reportedApps[app[0].get<std::string>()] = app[1].get<Millis>();
    }
    EXPECT_EQ(reportedApps, appTotals);
    // The fixture holds what it means to: a block carried in, screenshots, the repeated windows.
    ASSERT_EQ(blocks.size(), 8u) << full["blocks"];
    EXPECT_LT(rows[blocks[0][0].get<std::int64_t>()][2].get<Millis>(), from);
    EXPECT_EQ(screenshots, 2);
    EXPECT_EQ(dayEvents, 10);

    // The answer without rows: the same blocks, naming their windows and screenshots, and the count.
    EXPECT_FALSE(light.contains("events"));
    EXPECT_EQ(light["eventCount"], dayEvents);
    EXPECT_EQ(full["eventCount"], dayEvents);
    // Five numbers a block, one block after the other: event id, start, end, window, screenshot.
    ASSERT_EQ(light["blocks"].size(), 5 * blocks.size());
    EXPECT_EQ(light["windows"].size(), 4u) << light["windows"];
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto b = [&](std::size_t field) { return light["blocks"][5 * i + field]; };
        const json& window = light["windows"].at(b(3).get<std::size_t>());
        EXPECT_EQ(json({b(0), b(1), b(2), window[0], window[1], window[2], b(4) == 1}), blocks[i]);
    }
    for (const char* member :
         {"from", "to", "idle", "away", "edits", "projects", "activities", "observations"}) {
        EXPECT_EQ(light[member], full[member]) << member;
    }

    // The page shows what the rows say.
    Browser browser;
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    // It asked for the day once, as it started, without the rows.
    const std::string dayRequests =
        "return performance.getEntriesByType('resource').map((e) => e.name)"
        ".filter((n) => n.includes('/api/day')).map((n) => n.slice(n.indexOf('/api')));";
    EXPECT_EQ(browser.run(dayRequests), json({day + "&events=count"}));
    EXPECT_EQ(
        browser.run("return model.focus.map((f) => [f.id, f.start, f.end, f.app, f.path, f.title, f.shot]);"),
        blocks);
    EXPECT_EQ(browser.run("return model.totals.apps;"), ranked(apps));
    EXPECT_EQ(browser.run("return model.totals.sites;"), ranked(sites));
    EXPECT_EQ(browser.run("return model.active;"), active);
    EXPECT_EQ(browser.run("return model.idleTime;"), reported["idle"]);
    // Firefox and Code tie at 55 min: the one that came first leads.
    EXPECT_EQ(
        browser.run(
            "return [...document.querySelectorAll('#tiles .tile')].map((t) => "
            "t.querySelector('.value').textContent + ' | ' + t.querySelector('.hint').textContent)"
            ".slice(0, 3).concat(document.querySelector('#tiles .tile:nth-child(4) .value').textContent);"),
        json({"2 h 05 min | 8 focus changes", "15 min | 1 breaks", "Firefox | 55 min", "10"}));
    EXPECT_EQ(
        browser.run("return [...document.querySelectorAll('#totals-sites li')].map((li) => li.textContent);"),
        json({"docs.example.com30 min", "example.org25 min"}));
    // The two blocks of one window read as one, with the screenshot of the first.
    browser.click("#track-docs .seg[data-index='5']");
    const std::string details =
        browser.run("return document.getElementById('details-body').textContent;").get<std::string>();
    EXPECT_NE(details.find("Focus changes2"), std::string::npos) << details;
    EXPECT_NE(details.find("https://docs.example.com/b"), std::string::npos) << details;
    EXPECT_EQ(browser.run("return !!document.getElementById('show-shot');"), true);
    EXPECT_EQ(
        browser.run(
            "return [...document.querySelectorAll('#track-apps .seg.shot')].map((s) => s.dataset.app);"),
        json({"Code", "Firefox"}));
    // The day before is asked for when the user goes there: ten minutes of Firefox before midnight.
    browser.click("#prev");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-04-30'"));
    const std::string dayBefore =
        "/api/day?from=" + std::to_string(from - 86400000) + "&to=" + std::to_string(from) + "&events=count";
    EXPECT_EQ(browser.run(dayRequests), json({day + "&events=count", dayBefore}));
    EXPECT_EQ(browser.run("return document.querySelector('#tiles .tile .value').textContent;"), "10 min");
}

TEST_F(ServerWebAppTest, TimelineShowsTheStoredEventsAndTheDiaryKeepsAnObservation) {
    DunmereProcess server({.shareDatabase = true});
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    Browser browser;

    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return document.querySelectorAll('#track-apps .seg').length;"), kFocusChanges);
    EXPECT_EQ(browser.run("return document.querySelectorAll('#track-docs .seg').length;"), kFocusChanges);
    EXPECT_EQ(browser.run("return [...new Set([...document.querySelectorAll('#track-apps .seg')]"
                          ".map(s => s.dataset.app))].sort();"),
              json({"Code", "Firefox", "Terminal"}));
    EXPECT_EQ(browser.run("return document.querySelector('#totals-sites .name').textContent;"),
              "example.org");
    EXPECT_TRUE(
        browser.run("return document.getElementById('tiles').textContent;").get<std::string>().find("300") !=
        std::string::npos);
    // Selecting a block tells what was in front.
    browser.click("#track-docs .seg[data-index='7']");
    EXPECT_NE(browser.run("return document.getElementById('details-body').textContent;")
                  .get<std::string>()
                  .find("https://example.org/page7"),
              std::string::npos);

    const std::string note = "Reviewed the storage design with Ana";
    browser.open(server.baseUrl() + "/?showobservations=1&day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_GT(browser.run("return document.querySelectorAll('#diary-list li.work').length;"), 0);
    browser.type("#obs-text", note);
    browser.click("#obs-save");
    ASSERT_TRUE(browser.waitFor("[...document.querySelectorAll('#diary-list li.observation')]"
                                ".some(li => li.textContent.includes('" +
                                note + "'))"));
    EXPECT_EQ(server.query("SELECT text FROM observations"), note);

    browser.open(server.baseUrl() + "/?showobservations=1&day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#diary-list li.observation')]"
                          ".filter(li => li.textContent.includes('" +
                          note + "')).length;"),
              1);
}

TEST_F(ServerWebAppTest, StoredMarkupBecomesNoElementAndThePageAllowsNoInlineScript) {
    DunmereProcess server({.shareDatabase = true});
    // The server refuses such colours now, but a database may hold them from before; names, paths
    // and titles can hold anything.
    const std::string markup =
        "\"><img class=\"injected\" src=\"x\" onerror=\"document.body.dataset.injected=1\">";
    server.execute("INSERT INTO projects(name, color) VALUES($1, $2)", {"Project" + markup, "red;" + markup});
    RestClient rest(server.port());
    const json project = json::parse(rest.get("/mirror/RMProjects")->body)[0];
    json activity = {{"activity", "Writing" + markup},
                     {"start_date", "2024-05-01T09:00:00.000Z"},
                     {"end_date", "2024-05-01T10:00:00.000Z"},
                     {"id", ""},
                     {"project", project["id"]}};
    ASSERT_EQ(rest.post("/mirror/RMActivities", activity.dump())->status, 201);
    const std::string at = "2024-05-01T09:10:00.000Z";
    ASSERT_EQ(
        rest.post("/events/applicationDidGetFocus",
                  envelope("applicationDidGetFocus",
                           focusPayload(at, "App" + markup, "/tmp/" + markup, markup), at, "App" + markup)
                      .dump())
            ->status,
        201);

    for (const char* path : {"/", "/app.js", "/api/day?from=0&to=1"}) {
        SCOPED_TRACE(path);
        auto page = rest.raw().Get(path);
        ASSERT_TRUE(page);
        // Scripts only from the server's own files: no inline script, no event handler attributes.
        std::map<std::string, std::string> directives;
        std::stringstream policy(page->get_header_value("Content-Security-Policy"));
        for (std::string directive; std::getline(policy, directive, ';');) {
            directive.erase(0, directive.find_first_not_of(' '));
            directives[directive.substr(0, directive.find(' '))] = directive;
        }
        EXPECT_EQ(directives["default-src"], "default-src 'none'") << policy.str();
        EXPECT_EQ(directives["script-src"], "script-src 'self'") << policy.str();
    }

    Browser browser;
    for (const char* page : {"/?day=2024-05-01", "/?showobservations=1&day=2024-05-01"}) {
        SCOPED_TRACE(page);
        browser.open(server.baseUrl() + page);
        ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
        // Select the blocks too, so that the details panel is written as well.
        if (std::string_view(page) == "/?day=2024-05-01") {
            browser.click("#track-acts .seg");
            EXPECT_NE(browser.run("return document.getElementById('details-body').textContent;")
                          .get<std::string>()
                          .find("Writing" + markup),
                      std::string::npos);
            browser.click("#track-docs .seg");
        }
        EXPECT_EQ(browser.run("return document.querySelectorAll('.injected, [onerror]').length;"), 0);
        EXPECT_EQ(browser.run("return document.body.dataset.injected || '';"), "");
    }
    // The bar of the project shows in the fallback colour instead.
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return getComputedStyle(document.querySelector('#track-acts .seg'))"
                          ".getPropertyValue('--c').trim();"),
              "#7f7f7f");
}

// The reports page of the week of 1 May 2024 (weeks begin on Monday, 29 April).
const char* const kReportsWeek = "/reports.html?view=week&day=2024-05-01";
const char* const kReportsLoaded = "document.body.dataset.loaded === 'week:2024-04-29'";

// The day of storeDay (9:00 to 16:30, a window every 90 s): a range dragged across the timeline is
// assigned to a project, a block is split, an hour is added with a note; the week counts them.
TEST_F(ServerWebAppTest, TimeAssignedOnTheTimelineCountsInTheWeek) {
    // A duration as the pages write it.
    auto duration = [](std::int64_t ms) {
        const long minutes = std::lround(static_cast<double>(ms) / 60'000);
        char text[32];
        if (minutes >= 60) {
            std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
        } else {
            std::snprintf(text, sizeof text, "%ld min", minutes);
        }
        return std::string(text);
    };
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    const std::string events = "SELECT group_concat(id || type || ts_ms || payload, '|') FROM events";
    const std::string before = server.query(events);
    Browser browser;
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));

    // Drag with the mouse across the left quarter of the applications track.
    const std::string track = browser.element("#track-apps");
    const json box = browser.run("const r = document.getElementById('track-apps').getBoundingClientRect(); "
                                 "return [r.width, r.height];");
    const int width = static_cast<int>(box[0].get<double>());
    const json origin = {{"element-6066-11e4-a52e-4f735466cecf", track}};
    browser.session(
        "POST", "/actions",
        {{"actions",
          {{{"type", "pointer"},
            {"id", "mouse"},
            {"parameters", {{"pointerType", "mouse"}}},
            {"actions",
             {{{"type", "pointerMove"}, {"origin", origin}, {"x", -width / 2 + 2}, {"y", 0}},
              {{"type", "pointerDown"}, {"button", 0}},
              {{"type", "pointerMove"}, {"origin", origin}, {"x", -width / 4}, {"y", 0}, {"duration", 200}},
              {{"type", "pointerUp"}, {"button", 0}}}}}}}});
    ASSERT_TRUE(browser.waitFor("document.getElementById('assign-save')"));
    const json range = browser.run(
        "return [document.getElementById('assign-from').value, document.getElementById('assign-to').value];");
    EXPECT_TRUE(range[0] == "09:00" || range[0] == "09:01") << range; // the track's left edge
    browser.type("#assign-project", "Acme");
    browser.click("#assign-save");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#track-edits .seg').length === 1"));
    const std::int64_t dragged =
        std::stoll(server.query("SELECT end_ms - start_ms FROM manual_entries"));
    EXPECT_GT(dragged, 60 * 60'000);
    EXPECT_LT(dragged, 150 * 60'000);

    // Split a block: its later half to another project.
    browser.click("#track-apps .seg[data-index='200']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('assign-save')"));
    EXPECT_EQ(browser.run("return [document.getElementById('assign-from').value, "
                          "document.getElementById('assign-to').value];"),
              json({"14:00", "14:01"}));
    browser.run("document.getElementById('assign-to').value = '14:02';");
    browser.type("#assign-project", "Globex");
    browser.click("#assign-save");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#track-edits .seg').length === 2"));

    // An hour that was not recorded, with a note.
    browser.click("#add-time");
    browser.run("document.getElementById('assign-from').value = '18:00'; "
                "document.getElementById('assign-to').value = '19:00';");
    browser.type("#assign-project", "Globex");
    browser.type("#assign-note", "Workshop, on paper");
    browser.click("#assign-save");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#track-edits .seg').length === 3"));
    EXPECT_EQ(server.query("SELECT note FROM manual_entries WHERE project = 'Globex' "
                                                   "AND end_ms - start_ms = 3600000"),
              "Workshop, on paper");

    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    const json totals = browser.run(
        "return Object.fromEntries([...document.querySelectorAll('#totals-projects li')]"
        ".map(li => [li.querySelector('.name').textContent, li.querySelector('.time').textContent]));");
    EXPECT_EQ(totals.value("Globex", ""), "1 h 02 min") << totals; // 14:00–14:02 and the added hour
    EXPECT_EQ(totals.value("Acme", ""), duration(dragged)) << totals;
    EXPECT_EQ(server.query(events), before) << "nothing recorded changed";
}

// On 1 May: Code 9:00–10:00, away 10:00–11:00, Code 11:00–12:00, away 12:00–13:00. The first away
// period is answered in two parts from the day view.
TEST_F(ServerWebAppTest, AwayPeriodAnsweredInTheDayViewCountsInTheWeek) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    RestClient rest(server.port());
    auto post = [&](const std::string& type, const json& payload, const std::string& at) {
        const bool idle = type.starts_with("userIdle");
        auto res = rest.post("/events/" + type, envelope(type, payload, at, idle ? "Idle Sensor" : "Code",
                                                         idle ? "IdleSensor" : "FocusSensor")
                                                    .dump());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201);
    };
    post("applicationDidGetFocus", focusPayload("2024-05-01T09:00:00.000Z", "Code", "/src/a.cpp", "a.cpp"),
         "2024-05-01T09:00:00.000Z");
    for (const auto& [type, at] : {std::pair{"userIdleStart", "2024-05-01T10:00:00.000Z"},
                                   std::pair{"userIdleEnd", "2024-05-01T11:00:00.000Z"},
                                   std::pair{"userIdleStart", "2024-05-01T12:00:00.000Z"},
                                   std::pair{"userIdleEnd", "2024-05-01T13:00:00.000Z"}}) {
        post(type, {{"timestamp", at}, {"idlesinceseconds", 0}}, at);
    }
    const std::string events = "SELECT group_concat(id || type || ts_ms || payload, '|') FROM events";
    const std::string before = server.query(events);

    Browser browser;
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return document.querySelectorAll('#track-idle .seg.idle.ask').length;"), 2);
    browser.click("#track-idle .seg.idle[data-index='0']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('away-break')"));
    EXPECT_EQ(browser.run("return [document.getElementById('away-from').value, "
                          "document.getElementById('away-to').value];"),
              json({"10:00", "11:00"}));
    // The first twenty minutes were a break...
    browser.run("document.getElementById('away-to').value = '10:20';");
    browser.click("#away-break");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#track-idle .seg.away.break').length === 1 && "
                                "document.getElementById('away-project')"));
    // ...the rest a meeting for Acme; the period stays open in the details while it is answered.
    browser.run("document.getElementById('away-from').value = '10:20';");
    browser.type("#away-project", "Acme");
    browser.click("#away-assign");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#track-idle .seg.away').length === 2"));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#details-body .away-parts li b')]"
                          ".map(b => b.textContent);"),
              json({"Break", "Acme"}));
    // 10:00, 10:20 and 11:00 on 1 May.
    EXPECT_EQ(server.query("SELECT group_concat(start_ms || '-' || end_ms || ' ' || "
                                                   "coalesce(project, 'break'), ', ') FROM away_answers"),
              "1714557600000-1714558800000 break, 1714558800000-1714561200000 Acme");
    EXPECT_EQ(browser.run("return document.querySelectorAll('#track-idle .seg.idle.ask').length;"), 1)
        << "the answered period asks no more";

    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#totals-projects li')].map(li => "
                          "[li.querySelector('.name').textContent, li.querySelector('.time').textContent]);"),
              json::array({json::array({"Acme", "40 min"})}));
    EXPECT_EQ(server.query(events), before) << "nothing recorded changed";
}

TEST_F(ServerWebAppTest, RuleMadeFromTheInboxRecoloursTheWeek) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    Browser browser;
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    EXPECT_EQ(browser.run("return document.querySelector('#totals-projects .none') !== null;"), true);
    EXPECT_EQ(browser.run("return getComputedStyle(document.getElementById('chart-missing')).display;"),
              "none");

    // "Code" had the focus 100 times for 90 s: 2 h 30 min, which no rule claims yet.
    browser.click("#inbox-groups .make-rule[data-group='applications'][data-index='1']");
    EXPECT_EQ(browser.run("return document.querySelector('#rule-conditions .c-value').value;"), "Code");
    ASSERT_TRUE(browser.waitFor("!document.getElementById('rule-preview-out').hidden"));
    EXPECT_NE(browser.run("return document.getElementById('rule-preview-out').textContent;")
                  .get<std::string>()
                  .find("Would claim 2 h 30 min over 1 day"),
              std::string::npos)
        << browser.run("return document.getElementById('rule-preview-out').textContent;");
    browser.type("#rule-project", "Dunmere");
    browser.click("#rule-save");
    ASSERT_TRUE(
        browser.waitFor("document.querySelector('#totals-projects .name')?.textContent === 'Dunmere'"));
    EXPECT_EQ(browser.run("return document.querySelector('#totals-projects .time').textContent;"),
              "2 h 30 min");
    // The timesheet is drawn after the totals, from a request of its own.
    EXPECT_TRUE(
        browser.waitFor("document.querySelector('#ts-table tbody td')?.textContent.trim() === 'Dunmere'"));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#ts-table tbody td')].map(td => "
                          "td.textContent.trim()).slice(0, 4);"),
              json({"Dunmere", "–", "–", "2.50"}));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#inbox-groups .inbox-group')][0]"
                          ".textContent.includes('Code');"),
              false);
    EXPECT_EQ(browser.run("return document.querySelectorAll('#rule-list li[data-id]').length;"), 1);

    // The day view's Projects card counts the rule's time as the reports do.
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#totals-projects li')].map(li => "
                          "[li.querySelector('.name').textContent, li.querySelector('.time').textContent]);"),
              json::array({json::array({"Dunmere", "2 h 30 min"})}));
}

// A browser that asks for German gets the reports page without English: every text the page
// shows, the charts' labels and the hints of its fields, with a rule and a search on it.
TEST_F(ServerWebAppTest, ReportsPageInGermanLeavesNoEnglish) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    RestClient rest(server.port());
    ASSERT_EQ(rest.post("/api/rules", R"({"project":"Dunmere","conditions":[{"field":"application","match":"contains",
        "not":false,"value":"Code"},{"field":"title","match":"regex","not":true,"value":"^x$"}]})")
                  ->status,
              201);
    Browser browser("de");
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    ASSERT_TRUE(browser.waitFor("document.querySelector('#ts-table tbody td')"));
    ASSERT_TRUE(browser.waitFor("document.getElementById('focus-summary').textContent"));
    browser.type("#search-text", "Page 1");
    browser.click("#search-go");
    ASSERT_TRUE(browser.waitFor("document.getElementById('search-summary').textContent"));
    // English words the page's own texts use; what was recorded ("Page 12", the applications) and
    // the names Dunmere, CSV and JSON are left out of the look.
    const json english = englishLeft(
        browser,
        "the|of|no|nothing|by|or|and|per|time|hours?|total|amount|rate|if|not|contains|matches|most|active|days?|changes|over|unassigned|yet|rule",
        "Page \\d+|Firefox|Code|Terminal|Dunmere|CSV|JSON");
    EXPECT_EQ(english, json::array()) << english.dump(2);
    EXPECT_EQ(browser.run("return document.documentElement.lang;"), "de");
}

TEST_F(ServerWebAppTest, TimesheetExportsWithoutTitlesUnlessAskedAndBillingLocksTheWeek) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    RestClient rest(server.port());
    ASSERT_EQ(rest.post("/api/rules",
                        R"({"project": "Reading", "conditions": [{"field": "host", "value": "example.org"},
        {"field": "application", "value": "Firefox"}]})")
                  ->status,
              201);
    const std::string eventsBefore =
        server.query("SELECT group_concat(id || type || ts_ms || "
                                             "application || path || title || payload, '|') FROM events");
    Browser browser;
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    const std::string fetchCsv = "return fetch(document.getElementById('ts-csv').href).then(r => r.text());";
    const std::string csv = browser.run(fetchCsv).get<std::string>();
    std::vector<std::string> lines;
    std::stringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.find('\r')));
    }
    ASSERT_GE(lines.size(), 3u) << csv;
    EXPECT_EQ(lines[0],
              "\"Project\",\"2024-04-29\",\"2024-04-30\",\"2024-05-01\",\"2024-05-02\",\"2024-05-03\","
              "\"2024-05-04\",\"2024-05-05\",\"Total hours\"");
    EXPECT_EQ(lines[1], "\"Reading\",0.00,0.00,2.50,0.00,0.00,0.00,0.00,2.50");
    EXPECT_EQ(csv.find("example.org"), std::string::npos) << "no addresses unless asked";
    EXPECT_EQ(csv.find("Page "), std::string::npos) << "no titles unless asked";

    // An hourly rate set on the page gives the amount there and in the export.
    browser.run("const input = document.querySelector('#ts-table input[data-project=\"Reading\"]'); "
                "input.value = '80'; input.dispatchEvent(new Event('change'));");
    ASSERT_TRUE(
        browser.waitFor("document.querySelector('#ts-table tfoot td:last-child').textContent === '200.00'"));
    const std::string priced = browser.run(fetchCsv).get<std::string>();
    EXPECT_NE(priced.find("\"Reading\",0.00,0.00,2.50,0.00,0.00,0.00,0.00,2.50,80.0,200.0\r\n"),
              std::string::npos)
        << priced;

    browser.click("#ts-details");
    const std::string detailed = browser.run(fetchCsv).get<std::string>();
    EXPECT_NE(detailed.find("\"Page 0\",\"https://example.org/page0\""), std::string::npos) << detailed;

    // Billing locks the week: a rule added afterwards does not move its time.
    browser.click("#ts-bill");
    ASSERT_TRUE(browser.waitFor("document.getElementById('ts-billed').textContent.includes('locked')"));
    ASSERT_EQ(
        rest.post(
                "/api/rules",
                R"({"project": "Everything", "conditions": [{"field": "application", "match": "regex", "value": "."}]})")
            ->status,
        201);
    ASSERT_EQ(rest.put("/api/rules/2", R"({"position": 0})")->status, 200);
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    EXPECT_EQ(browser.run(
                  "return [...document.querySelectorAll('#totals-projects .name')].map(n => n.textContent);"),
              json({"Reading"}));
    EXPECT_EQ(server.query("SELECT group_concat(id || type || ts_ms || application || path || "
                            "title || payload, '|') FROM events"),
              eventsBefore);
}

TEST_F(ServerWebAppTest, ReportsPageSaysSoWhenTheChartLibraryIsMissingAndStillShowsTheFigures) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC", "DUNMERE_CHART_JS=/nonexistent/chart.min.js"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    RestClient rest(server.port());
    EXPECT_EQ(rest.get("/vendor/chart.min.js")->status, 404);
    Browser browser;
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    EXPECT_NE(browser.run("return document.getElementById('chart-missing').innerText;")
                  .get<std::string>()
                  .find("libjs-chart.js is not installed"),
              std::string::npos);
    EXPECT_EQ(browser.run("return document.querySelector('#totals-apps .name').textContent;"), "Terminal");
    EXPECT_EQ(browser.run("return document.getElementById('status').hidden;"), true);
}

TEST_F(ServerWebAppTest, ReportsPageWritesStoredMarkupAsText) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    const std::string markup =
        "\"><img class=\"injected\" src=\"x\" onerror=\"document.body.dataset.injected=1\">";
    server.execute("INSERT INTO projects(name, color) VALUES($1, $2)", {"P" + markup, "red;" + markup});
    RestClient rest(server.port());
    const json project = json::parse(rest.get("/mirror/RMProjects")->body)[0];
    json activity = {{"activity", "Writing" + markup},
                     {"start_date", "2024-05-01T09:00:00.000Z"},
                     {"end_date", "2024-05-01T09:05:00.000Z"},
                     {"project", project["id"]}};
    ASSERT_EQ(rest.post("/mirror/RMActivities", activity.dump())->status, 201);
    for (const char* at : {"2024-05-01T09:10:00.000Z", "2024-05-01T09:20:00.000Z"}) {
        ASSERT_EQ(
            rest.post("/events/applicationDidGetFocus",
                      envelope("applicationDidGetFocus",
                               focusPayload(at, "App" + markup, "https://x.org/" + markup, "T" + markup), at,
                               "App" + markup)
                          .dump())
                ->status,
            201);
    }
    json rule = {{"project", "R" + markup},
                 {"conditions", {{{"field", "title"}, {"value", "nothing" + markup}}}}};
    ASSERT_EQ(rest.post("/api/rules", rule.dump())->status, 201);

    Browser browser;
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    browser.click("#inbox-groups .make-rule");
    browser.click("#rule-preview");
    EXPECT_EQ(browser.run("return document.querySelectorAll('.injected, [onerror]').length;"), 0);
    EXPECT_EQ(browser.run("return document.body.dataset.injected || '';"), "");
    EXPECT_NE(browser.run("return document.getElementById('rule-list').textContent;")
                  .get<std::string>()
                  .find("R" + markup),
              std::string::npos);
    // The stored colour that is no colour does not reach a style.
    EXPECT_EQ(browser.run("return document.querySelector('#ts-table "
                          ".swatch').style.getPropertyValue('--c').startsWith('hsl');"),
              true);
}

TEST_F(ServerWebAppTest, SearchGroupsMatchesByDayAndBecomesARule) {
    DunmereProcess::Options options;
    options.shareDatabase = true;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    Browser browser;
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    // 300 on 1 May; the last window, never ended, does not begin the days after it again.
    EXPECT_NE(browser.run("return document.getElementById('focus-summary').textContent;")
                  .get<std::string>()
                  .find("300 focus changes"),
              std::string::npos)
        << browser.run("return document.getElementById('focus-summary').textContent;");

    // "Page 12" and "Page 120" to "Page 129": eleven windows of 90 s on 1 May.
    browser.type("#search-text", "page 12");
    browser.click("#search-go");
    ASSERT_TRUE(
        browser.waitFor("document.getElementById('search-summary').textContent.includes('over 1 day')"));
    EXPECT_NE(browser.run("return document.getElementById('search-summary').textContent;")
                  .get<std::string>()
                  .find("17 min over 1 day"),
              std::string::npos);
    EXPECT_EQ(browser.run("return document.querySelector('#search-results .head a').getAttribute('href');"),
              "/?day=2024-05-01");
    browser.click("#search-rule");
    EXPECT_EQ(browser.run("return [document.querySelector('#rule-conditions .c-field').value, "
                          "document.querySelector('#rule-conditions .c-value').value];"),
              json({"window", "page 12"}));
}

// Putting a day right in the web app. On 1 May: Code from 9:00, away 10:00–11:00, Code 11:00–12:00
// and its focus loss; a timer for "Standup" started at 9:00 and never stopped.
class DayCorrectionsWebTest : public ServerWebAppTest {
protected:
    void SetUp() override {
        ServerWebAppTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        DunmereProcess::Options options;
        options.shareDatabase = true;
        options.environment = {"TZ=UTC"};
        m_server = std::make_unique<DunmereProcess>(options);
        m_rest = std::make_unique<RestClient>(m_server->port());
    }
    void post(const std::string& path, const json& body) {
        auto res = m_rest->post(path, body.dump());
        ASSERT_TRUE(res);
        ASSERT_TRUE(res->status == 200 || res->status == 201) << path << ": " << res->body;
    }
    void storeBreakDay() {
        auto send = [&](const std::string& type, const json& payload, const std::string& at) {
            const bool idle = type.starts_with("userIdle");
            post("/events/" + type, envelope(type, payload, at, idle ? "Idle Sensor" : "Code",
                                             idle ? "IdleSensor" : "FocusSensor"));
        };
        send("applicationDidGetFocus", focusPayload("2024-05-01T09:00:00.000Z", "Code", "/src/a.cpp", "a.cpp"),
             "2024-05-01T09:00:00.000Z");
        send("userIdleStart", {{"timestamp", "2024-05-01T10:00:00.000Z"}, {"idlesinceseconds", 0}},
             "2024-05-01T10:00:00.000Z");
        send("userIdleEnd", {{"timestamp", "2024-05-01T11:00:00.000Z"}, {"idlesinceseconds", 0}},
             "2024-05-01T11:00:00.000Z");
        send("applicationDidLoseFocus", focusPayload("2024-05-01T12:00:00.000Z", "Code", "", ""),
             "2024-05-01T12:00:00.000Z");
    }
    std::string query(const std::string& sql) { return m_server->query(sql); }
    // A text of the page, after the day has loaded again.
    std::string textOf(Browser& browser, const std::string& css) {
        return browser.run("const e = document.querySelector('" + css + "'); return e ? e.textContent : '';");
    }

    std::unique_ptr<DunmereProcess> m_server;
    std::unique_ptr<RestClient> m_rest;
};

// With days that begin at 4:00, a time before then typed in an activity's details is the night
// after the day shown, not the morning before it.
TEST_F(DayCorrectionsWebTest, ANightsActivityIsChangedOnTheDayItBelongsTo) {
    ASSERT_NO_FATAL_FAILURE(storeBreakDay());
    auto set = m_rest->put("/api/settings", json{{"dayStartHour", 4}}.dump());
    ASSERT_TRUE(set && set->status == 200);
    auto project = m_rest->post("/mirror/RMProjects", json{{"name", "Night"}, {"color", "#305080"}}.dump());
    post("/mirror/RMActivities", {{"activity", "Release"}, {"start_date", "2024-05-01T22:00:00.000Z"},
                                  {"end_date", "2024-05-02T02:00:00.000Z"}, {"id", ""},
                                  {"project", json::parse(project->body).value("id", "")}});

    Browser browser;
    browser.open(m_server->baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    browser.click("#track-acts .seg[data-index='0']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('act-save')"));
    EXPECT_EQ(browser.run("return [document.getElementById('act-from').value, document.getElementById('act-to').value];"),
              json({"22:00", "02:00"}));
    browser.run("document.getElementById('act-to').value = '03:30';");
    browser.click("#act-save");
    ASSERT_TRUE(browser.waitFor("!document.getElementById('act-save')"));
    EXPECT_EQ(query("SELECT start_ms || ' ' || end_ms FROM activities"),
              std::to_string(1714600800000) + " " + std::to_string(1714620600000)); // 22:00 to 03:30 the next day
}

// The break is answered; the page offers to end the forgotten timer where the break began, and the
// activity is then renamed, moved to another project and started later from its details. Once
// the day is billed, deleting it is refused in words on the page. Nothing recorded changes.
TEST_F(DayCorrectionsWebTest, AForgottenTimerIsCutAtABreakAndChangedUntilItsDayIsBilled) {
    ASSERT_NO_FATAL_FAILURE(storeBreakDay());
    const std::string events = "SELECT group_concat(id || type || ts_ms || payload, '|') FROM events";
    const std::string before = query(events);
    auto project = m_rest->post("/mirror/RMProjects", json{{"name", "Calls"}, {"color", "#c05020"}}.dump());
    const std::string calls = json::parse(project->body).value("id", "");
    post("/mirror/RMActivities", {{"activity", "Standup"}, {"start_date", "2024-05-01T09:00:00.000Z"},
                                  {"end_date", "null"}, {"id", ""}, {"project", calls}});

    Browser browser;
    browser.open(m_server->baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    browser.click("#track-idle .seg.idle[data-index='0']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('away-break')"));
    EXPECT_FALSE(browser.run("return !!document.getElementById('cut-activity');").get<bool>())
        << "no offer before the period is a break";
    browser.click("#away-break");
    ASSERT_TRUE(browser.waitFor("document.getElementById('cut-activity')"));
    EXPECT_EQ(browser.run("return document.querySelector('#track-idle .seg.away').getBoundingClientRect().width === "
                          "document.querySelector('#track-idle .seg.idle').getBoundingClientRect().width;"),
              true)
        << "the answered break covers its period on the track, no more";
    EXPECT_EQ(textOf(browser, ".cut-offer span"), "The activity “Standup” ran on through this break.");
    EXPECT_TRUE(textOf(browser, "#cut-activity").starts_with("End it at 10:00")) << textOf(browser, "#cut-activity");
    browser.click("#cut-activity");
    ASSERT_TRUE(browser.waitFor("!document.getElementById('cut-activity') && document.getElementById('away-break')"));
    EXPECT_EQ(query("SELECT end_ms - start_ms FROM activities"), "3600000");

    browser.click("#track-acts .seg[data-index='0']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('act-save')"));
    EXPECT_EQ(browser.run("return [document.getElementById('act-from').value, document.getElementById('act-to').value];"),
              json({"09:00", "10:00"}));
    browser.run("document.getElementById('act-name').value = ''; document.getElementById('act-project').value = '';"
                "document.getElementById('act-from').value = '09:15';");
    browser.type("#act-name", "Review");
    browser.type("#act-project", "calls"); // the project there, in another case
    browser.click("#act-save");
    ASSERT_TRUE(browser.waitFor("document.querySelector('#track-acts .seg') && "
                                "document.querySelector('#track-acts .seg').textContent === 'Review'"));
    EXPECT_EQ(query("SELECT a.name || ' ' || p.name || ' ' || (a.end_ms - a.start_ms) FROM activities a "
                    "JOIN projects p ON p.id = a.project_id"),
              "Review Calls 2700000");
    EXPECT_EQ(query("SELECT count(*) FROM projects"), "1");

    post("/api/billed", {{"from", "2024-05-01"}, {"to", "2024-05-01"}});
    browser.click("#track-acts .seg[data-index='0']");
    ASSERT_TRUE(browser.waitFor("document.getElementById('act-remove')"));
    browser.click("#act-remove");
    ASSERT_TRUE(browser.waitFor("!document.getElementById('status').hidden"));
    EXPECT_EQ(textOf(browser, "#status"),
              "Could not delete the activity: this day has been billed; its time can no longer change");
    EXPECT_EQ(query("SELECT count(*) FROM activities"), "1");
    EXPECT_EQ(query(events), before) << "nothing recorded changed";
}

// Projects renamed and merged on their page take their history along: the week's report shows the
// time assigned by hand to both under the one name left.
TEST_F(DayCorrectionsWebTest, ProjectsAreRenamedAndMergedWithTheirHistory) {
    ASSERT_NO_FATAL_FAILURE(storeBreakDay());
    const std::string events = "SELECT group_concat(id || type || ts_ms || payload, '|') FROM events";
    const std::string before = query(events);
    for (const char* name : {"Acme", "Globex"}) {
        post("/mirror/RMProjects", {{"name", name}, {"color", "#336699"}});
    }
    post("/api/edits", {{"start", 1714554000000}, {"end", 1714555800000}, {"project", "Acme"}});   // 9:00–9:30
    post("/api/edits", {{"start", 1714561200000}, {"end", 1714562100000}, {"project", "Globex"}}); // 11:00–11:15
    Browser browser;
    browser.open(m_server->baseUrl() + "/manage.html");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'manage'"));
    browser.run("document.querySelector('#project-list tr .rename-input').value = '';");
    browser.type("#project-list tr:first-child .rename-input", "Acme Website");
    browser.click("#project-list tr:first-child .rename");
    ASSERT_TRUE(browser.waitFor("document.querySelector('#project-list .project-name').textContent === 'Acme Website'"));
    browser.run("const s = document.querySelector('#project-list tr:nth-child(2) .merge-into');"
                "s.value = s.options[1].value;");
    browser.click("#project-list tr:nth-child(2) .merge");
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#project-list tr').length === 1"));
    EXPECT_EQ(query("SELECT group_concat(project, ',') FROM (SELECT DISTINCT project FROM manual_entries) AS named"), "Acme Website");

    browser.open(m_server->baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    EXPECT_EQ(browser.run("return [...document.querySelectorAll('#totals-projects li')].map(li => "
                          "[li.querySelector('.name').textContent, li.querySelector('.time').textContent]);"),
              json::array({json::array({"Acme Website", "45 min"})}));
    EXPECT_EQ(query(events), before) << "nothing recorded changed";
}

// An application's events deleted from the page: the preview's words are what the deletion then
// does, and the day has none of it left. In German the page leaves no English.
TEST_F(DayCorrectionsWebTest, AnApplicationIsDeletedAsItsPreviewSaid) {
    ASSERT_NO_FATAL_FAILURE(storeDay(*m_server));
    Browser browser;
    browser.open(m_server->baseUrl() + "/manage.html");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'manage'"));
    browser.click("input[name=erase-what][value=application]");
    browser.type("#erase-app", "Terminal");
    browser.click("#erase-preview");
    ASSERT_TRUE(browser.waitFor("document.getElementById('erase-confirm')"));
    // Every third window: 99 of 90 s, and the day's last for the 30 minutes' grace after it.
    EXPECT_EQ(textOf(browser, "#erase-summary"),
              "Deletes 100 events and 0 screenshots: 2 h 59 min of focus and 0 min idle on 1 day.");
    browser.click("#erase-confirm");
    ASSERT_TRUE(browser.waitFor("document.getElementById('erase-summary').textContent.startsWith('Deleted')"));
    EXPECT_EQ(textOf(browser, "#erase-summary"),
              "Deleted 100 events and 0 screenshots: 2 h 59 min of focus and 0 min idle on 1 day.");
    EXPECT_EQ(query("SELECT count(*) FROM events WHERE application = 'Terminal'"), "0");
    EXPECT_EQ(query("SELECT count(*) FROM events"), std::to_string(kFocusChanges - 100));

    Browser german("de");
    german.open(m_server->baseUrl() + "/manage.html");
    ASSERT_TRUE(german.waitFor("document.body.dataset.loaded === 'manage'"));
    german.click("input[name=erase-what][value=site]");
    german.type("#erase-host", "example.org");
    german.click("#erase-preview");
    ASSERT_TRUE(german.waitFor("document.getElementById('erase-confirm')"));
    const json english = englishLeft(
        german,
        "the|of|no|nothing|by|or|and|time|delete|blank|range|projects?|activit(y|ies)|rename|merge|into|events?|days?|screenshots?|focus|idle|web|site|everything|preview|cancel|to|from",
        "Page \\d+|Firefox|Code|Terminal|Dunmere|example\\.org|https?:\\S+");
    EXPECT_EQ(english, json::array()) << english.dump(2);
}

} // namespace
} // namespace dunmere::test

namespace dunmere::test {
namespace {

// Where the web tests leave the screenshots of the pages they check, to be looked at.
fs::path screenshotFolder() {
    const fs::path folder = fs::current_path() / "web-screenshots";
    fs::create_directories(folder);
    return folder;
}

void saveScreenshot(Browser& browser, const std::string& name) {
    const auto png = tr::TRUtils::base64Decode(browser.session("GET", "/screenshot").get<std::string>());
    ASSERT_TRUE(png);
    std::ofstream(screenshotFolder() / (name + ".png"), std::ios::binary) << *png;
}

// Has the page's media queries see a light or a dark system.
void emulateColorScheme(Browser& browser, const char* scheme) {
    browser.session("POST", "/goog/cdp/execute",
                    {{"cmd", "Emulation.setEmulatedMedia"},
                     {"params", {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", scheme}}})}}}});
}

const char* const kBodyIsDark =
    "(() => { const [r, g, b] = getComputedStyle(document.documentElement).backgroundColor.match(/\\d+/g).map(Number);"
    " return r + g + b < 150; })()";

void post(RestClient& rest, const std::string& path, const json& body) {
    auto res = rest.post(path, body.dump());
    ASSERT_TRUE(res) << path;
    ASSERT_EQ(res->status, 201) << path << ": " << res->body;
}

// A night: 23:00 on 1 May 2024 to 3:00 on 2 May (UTC), one window, with a rule naming its project.
void storeNight(RestClient& rest) {
    for (const auto& [type, at] : {std::pair{"applicationDidGetFocus", "2024-05-01T23:00:00.000Z"},
                                   std::pair{"applicationDidLoseFocus", "2024-05-02T03:00:00.000Z"}}) {
        ASSERT_NO_FATAL_FAILURE(
            post(rest, std::string("/events/") + type, envelope(type, focusPayload(at, "Code", "", "night.cpp"), at, "Code")));
    }
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Night shift"},
                                  {"conditions", {{{"field", "application"}, {"match", "contains"}, {"value", "Code"}}}}}));
}

TEST_F(ServerWebAppTest, SettingsPageSetsTheHourDaysBeginAndTheLookAndThePagesFollowThem) {
    DunmereProcess::Options options;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    RestClient rest(server.port());
    ASSERT_NO_FATAL_FAILURE(storeNight(rest));
    Browser browser;
    emulateColorScheme(browser, "light");

    browser.open(server.baseUrl() + "/settings.html");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'settings'"));
    EXPECT_EQ(browser.run(std::string("return ") + kBodyIsDark + ";"), false);
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "settings-light"));
    browser.run("const s = document.getElementById('day-start'); s.value = '4'; s.dispatchEvent(new Event('change'));");
    ASSERT_TRUE(browser.waitFor("document.getElementById('settings-saved').textContent"));
    EXPECT_EQ(json::parse(rest.get("/api/settings")->body)["dayStartHour"], 4);

    // The night is one day in the day view, and the week's reports count it on its first day.
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run("return document.getElementById('tiles').textContent.includes('4 h 00 min');"), true)
        << browser.run("return document.getElementById('tiles').textContent;");
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor(kReportsLoaded));
    const json cells = browser.run(
        "return [...document.querySelectorAll('#ts-table tbody tr:first-child td')].map((td) => td.textContent);");
    ASSERT_GE(cells.size(), 5u) << cells;
    EXPECT_EQ(cells[0], "Night shift");
    EXPECT_EQ(cells[3], "4.00") << cells; // Wednesday, 1 May
    EXPECT_EQ(cells[4], "–") << cells;

    // The look: dark when chosen, and the system's when left to it.
    browser.open(server.baseUrl() + "/settings.html");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'settings'"));
    browser.click("input[name=theme][value=dark]");
    ASSERT_TRUE(browser.waitFor(std::string("document.documentElement.dataset.theme === 'dark' && ") + kBodyIsDark));
    EXPECT_EQ(json::parse(rest.get("/api/settings")->body)["theme"], "dark");
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "settings-dark"));
    browser.click("input[name=theme][value=system]");
    ASSERT_TRUE(browser.waitFor(std::string("!document.documentElement.dataset.theme && !") + kBodyIsDark));
    emulateColorScheme(browser, "dark");
    EXPECT_TRUE(browser.waitFor(kBodyIsDark));
    browser.open(server.baseUrl() + "/?day=2024-05-01");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === '2024-05-01'"));
    EXPECT_EQ(browser.run(std::string("return ") + kBodyIsDark + ";"), true);
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "day-dark"));

    // Weeks begin on the day chosen.
    ASSERT_EQ(rest.put("/api/settings", json({{"weekStart", 0}}).dump())->status, 200);
    browser.open(server.baseUrl() + kReportsWeek);
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'week:2024-04-28'"));
    EXPECT_EQ(browser.run("return document.getElementById('range-sub').textContent;"), "2024-04-28 – 2024-05-04");
}

TEST_F(ServerWebAppTest, TheMonthsTimesheetFitsTheWindowListsItsEntriesAndKeepsRatesInDunmere) {
    DunmereProcess::Options options;
    options.environment = {"TZ=UTC"};
    DunmereProcess server(options);
    ASSERT_NO_FATAL_FAILURE(storeDay(server));
    RestClient rest(server.port());
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/rules",
                                 {{"project", "Dunmere web app"},
                                  {"conditions", {{{"field", "application"}, {"match", "contains"}, {"value", "Code"}}}}}));
    ASSERT_NO_FATAL_FAILURE(post(rest, "/api/edits",
                                 {{"start", 1714568400000}, {"end", 1714570200000}, {"project", "Globex"},
                                  {"note", "Call about the invoice"}}));
    Browser browser;
    emulateColorScheme(browser, "light");
    // Rates an earlier page kept in the browser move to Dunmere at the first visit.
    browser.open(server.baseUrl() + "/settings.html");
    browser.run("localStorage.setItem('dunmere.rates', JSON.stringify({'Dunmere web app': 90}));");
    const std::string month = "/reports.html?view=month&day=2024-05-01";
    browser.open(server.baseUrl() + month);
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'month:2024-05-01'"));
    EXPECT_EQ(json::parse(rest.get("/api/rates")->body), json({{"Dunmere web app", 90}}));
    EXPECT_EQ(browser.run("return localStorage.getItem('dunmere.rates');"), nullptr);
    EXPECT_NE(json::parse(rest.get("/api/timesheet?from=2024-05-01&to=2024-05-31")->body).value("amount", 0.0), 0.0);

    // 31 days and the rate and amount columns in a 1400 px window, without scrolling sideways.
    const json widths = browser.run(
        "const wrap = document.getElementById('ts-table').parentElement;"
        "return [wrap.scrollWidth, wrap.clientWidth, document.documentElement.scrollWidth, window.innerWidth];");
    EXPECT_LE(widths[0].get<int>(), widths[1].get<int>()) << widths;
    EXPECT_LE(widths[2].get<int>(), widths[3].get<int>()) << widths;

    EXPECT_EQ(browser.run("return document.querySelectorAll('#ts-entries tr').length;"), 0); // listed when opened
    browser.click("#ts-entries-box summary h3");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.entries === 'month:2024-05-01'"));
    const json entries = browser.run(
        "return [...document.querySelectorAll('#ts-entries tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));");
    ASSERT_FALSE(entries.empty());
    const auto globex = std::find_if(entries.begin(), entries.end(), [](const json& row) { return row[4] == "Globex"; });
    ASSERT_NE(globex, entries.end()) << entries;
    EXPECT_EQ((*globex)[3], "30 min");
    EXPECT_EQ((*globex)[5], "By hand");
    EXPECT_EQ((*globex)[6], "Call about the invoice");
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const json& row) { return row[4] == "Dunmere web app" && row[5] == "Rule"; }))
        << entries;
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "timesheet-month-light"));
    browser.run("document.getElementById('timesheet-card').scrollIntoView();");
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "timesheet-entries-light"));
    emulateColorScheme(browser, "dark");
    ASSERT_TRUE(browser.waitFor(kBodyIsDark));
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "timesheet-entries-dark"));

    // A rate typed in the grid is kept by Dunmere.
    browser.run("const i = document.querySelector('#ts-table input[data-project]'); i.value = '120';"
                "i.dispatchEvent(new Event('change'));");
    EXPECT_TRUE(tr::test::waitUntil([&] {
        return json::parse(rest.get("/api/rates")->body).value("Dunmere web app", 0.0) == 120.0;
    }));
}

TEST_F(ServerWebAppTest, SettingsPageImportsAFileAndSaysWhatItAddedOrWhyNot) {
    DunmereProcess::Options options;
    options.environment = {"TZ=UTC"};
    DunmereProcess source(options);
    RestClient from(source.port());
    ASSERT_NO_FATAL_FAILURE(storeNight(from));
    TempDir files;
    std::ofstream(files.path() / "export.json") << from.get("/api/export")->body;
    std::ofstream(files.path() / "other.json") << R"({"not": "an export"})";

    DunmereProcess server(options);
    Browser browser("de");
    browser.open(server.baseUrl() + "/settings.html");
    ASSERT_TRUE(browser.waitFor("document.body.dataset.loaded === 'settings'"));
    browser.type("#import-dunmere", (files.path() / "other.json").string());
    ASSERT_TRUE(browser.waitFor("document.body.dataset.imported"));
    EXPECT_EQ(browser.run("return document.getElementById('import-result').textContent;"),
              "Die Datei konnte nicht eingelesen werden: not a Dunmere export: the file has no \"format\": "
              "\"dunmere-export\"");
    browser.run("delete document.body.dataset.imported;");
    browser.type("#import-dunmere", (files.path() / "export.json").string());
    ASSERT_TRUE(browser.waitFor("document.body.dataset.imported"));
    EXPECT_EQ(browser.run("return document.getElementById('import-result').textContent;"),
              "Hinzugefügt: 2 Ereignis(se), 0 Projekt(e), 0 Tätigkeit(en), 1 Regel(n), 0 Abwesenheitsantwort(en), "
              "0 Bearbeitung(en) von Hand und 0 Notiz(en).");
    RestClient rest(server.port());
    EXPECT_EQ(json::parse(rest.get("/api/report?from=2024-05-01&to=2024-05-01")->body)["focus"], 3600000);

    // The page's own texts are German throughout.
    const json english = browser.run(R"js(
        const words = /\b(the|of|day|week|begins|look|light|dark|export|import|events|data|here|file|what|settings)\b/i;
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (n.parentElement.closest("script, #import-result")) continue;
          texts.push(n.nodeValue);
        }
        return texts.filter((t) => words.test(t.replace(/Dunmere|ActivityWatch|JSON|CSV/g, "")));)js");
    EXPECT_EQ(english, json::array()) << english.dump(2);
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(browser, "settings-german-light"));
}

} // namespace
} // namespace dunmere::test
