// A month of a simulated user, sent to a real dunmere the way the client sends it, with every day's
// totals read back from its routes and checked against a ledger the generator keeps second by
// second while it makes the month: which window the user works in, when they are away, and what
// each second belongs to (time assigned by hand, an activity from the tray, an away period
// answered with a project, a rule, or nothing). The month is March 2024 in Berlin: weekends, lunches
// with the lid closed or the machine left on, nights that end in sleep, a shut-down or a machine
// left on, a session past midnight and one across the night the clocks go forward.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DunmereProcess.h"

namespace dunmere::test {
namespace {

using nlohmann::json;
using Seconds = std::int64_t;

constexpr Seconds kMinute = 60, kHourS = 3600;

// The month's local time for the test process too (the ledger's days are local days).
class MonthLedgerTest : public ::testing::Test {
private:
    ScopedTimeZone m_zone{"Europe/Berlin"};
};

Seconds local(int day, int hour, int minute, int second = 0) {
    return localSeconds(2024, 3, day, hour, minute, second);
}

std::string iso(Seconds t) {
    return isoSeconds(t);
}

struct Window {
    const char* application;
    const char* path;
    const char* title;
    int rule; // the project the rules below give it (index in kProjects), or -1
};

const std::vector<std::string> kProjects = {"Acme", "Müller", "Globex", "Reports", "Calls", "Meetings"};
enum { kAcme, kMueller, kGlobex, kReports, kCalls, kMeetings };

// The rules, in order, and what they make of each window.
const json kRules = json::array({
    {{"project", "Acme"}, {"conditions", {{{"field", "host"}, {"match", "contains"}, {"value", "acme.com"}}}}},
    {{"project", "Acme"}, {"conditions", {{{"field", "title"}, {"match", "contains"}, {"value", "ACME"}}}}},
    {{"project", "Müller"}, {"conditions", {{{"field", "title"}, {"match", "contains"}, {"value", "MÜLLER"}}}}},
    {{"project", "Globex"}, {"conditions", {{{"field", "document"}, {"match", "contains"}, {"value", "globex"}}}}},
    {{"project", "Reports"}, {"conditions", {{{"field", "application"}, {"match", "contains"}, {"value", "writer"}}}}},
});
const Window kWindows[] = {
    {"Code", "/src/acme/main.cpp", "main.cpp — acme", kAcme},
    {"Code", "/src/globex/api.rs", "api.rs — globex-api", kGlobex},
    {"Firefox", "https://board.acme.com/sprint", "Sprint board — Mozilla Firefox", kAcme},
    {"Firefox", "https://mail.example.org/inbox", "Inbox — Mozilla Firefox", -1},
    {"Firefox", "https://crm.example.org/kunden/4711", "Kunde Müller GmbH — Mozilla Firefox", kMueller},
    {"Thunderbird", "", "Angebot für Müller - Thunderbird", kMueller},
    {"Terminal", "", "bash", -1},
    {"LibreOffice Writer", "/home/u/Quartal.odt", "Quartal.odt — LibreOffice Writer", kReports},
    {"Firefox", "https://news.example.com/", "News — Mozilla Firefox", -1},
};
constexpr int kWindowCount = sizeof kWindows / sizeof kWindows[0];
// Windows whose title or address a search for "Müller" in any case finds.
bool foundByMuellerSearch(int w) {
    return w == 4 || w == 5;
}

// What is true of each second of the month.
struct Ledger {
    Seconds begin = 0, end = 0;
    std::vector<signed char> window, manual, activity, answer; // an index, or -1
    std::vector<bool> away;

    Ledger(Seconds from, Seconds to)
        : begin(from), end(to), window(size(), -1), manual(size(), -1), activity(size(), -1),
          answer(size(), -1), away(size(), false) {}
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    template <typename T> void mark(std::vector<T>& list, Seconds from, Seconds to, T value) {
        for (Seconds s = std::max(from, begin); s < std::min(to, end); ++s) {
            list[static_cast<std::size_t>(s - begin)] = value;
        }
    }
    // The project a second belongs to, -1 unassigned focus time, -2 nobody's.
    int projectAt(std::size_t i) const {
        if (manual[i] >= 0) return manual[i];
        if (activity[i] >= 0) return activity[i];
        if (answer[i] >= 0) return answer[i];
        if (window[i] >= 0) return kWindows[window[i]].rule;
        return -2;
    }
};

struct DayTotals {
    Seconds focus = 0, idle = 0, unassigned = 0, mueller = 0, muellerFree = 0;
    std::map<std::string, Seconds> projects;
    // The focus figures count only time at the machine or answered for: an activity's time away
    // from it is left out.
    std::map<std::string, Seconds> focused; // "" unassigned
};

// Sends the month as the client would and keeps the ledger of it.
class MonthMaker {
public:
    MonthMaker(RestClient& rest, Ledger& ledger) : m_rest(rest), m_ledger(ledger) {}

    void make() {
        for (int day = 1; day <= 31; ++day) {
            std::tm tm{};
            const std::time_t noon = static_cast<std::time_t>(local(day, 12, 0));
            localtime_r(&noon, &tm);
            if (tm.tm_wday >= 1 && tm.tm_wday <= 5) {
                workday(day, tm.tm_wday);
            }
            if (day == 8) {
                // Back for a long stretch that ends only after midnight, when the client is quit.
                start(local(8, 23, 52));
                work(7, local(8, 23, 52), local(9, 0, 40));
                stop(local(9, 0, 40));
            }
            if (day == 30) {
                // Saturday night into the Sunday the clocks go forward, closed by putting it to sleep.
                start(local(30, 23, 30));
                Seconds t = local(30, 23, 30);
                const Seconds until = local(31, 3, 20);
                while (t < until) {
                    const Seconds next = std::min(until, t + 20 * kMinute + pick(0, 600));
                    work(pickWindow(), t, next);
                    t = next;
                }
                sleepAway(until, 7, std::nullopt);
            }
        }
    }

    const std::vector<json>& answers() const { return m_answers; }
    const std::vector<json>& edits() const { return m_edits; }
    const std::vector<json>& activities() const { return m_activities; }

private:
    void workday(int day, int weekday) {
        Seconds t = local(day, 8, 30) + pick(0, 40 * kMinute);
        start(t);
        const Seconds lunch = local(day, 12, 0) + pick(0, 30 * kMinute);
        t = workUntil(t, lunch);
        const Seconds back = lunch + 30 * kMinute + pick(0, 40 * kMinute);
        if (day % 2 == 0) {
            sleepAway(lunch, static_cast<int>(pick(0, 20)), back);
        } else {
            leaveMachineOn(lunch, back);
        }
        m_ledger.mark(m_ledger.away, lunch, back, true);
        if (weekday == 4) {
            // A lunch with a client, answered from the day view.
            m_answers.push_back({{"start", lunch * 1000}, {"end", back * 1000}, {"project", "Meetings"}});
            m_ledger.mark<signed char>(m_ledger.answer, lunch, back, kMeetings);
        } else if (weekday == 1) {
            m_answers.push_back({{"start", lunch * 1000}, {"end", back * 1000}, {"project", nullptr}});
        }
        start(back);
        t = back;
        if (day % 4 == 1) {
            const Seconds coffee = local(day, 15, 0) + pick(0, 20 * kMinute);
            t = workUntil(t, coffee);
            const Seconds again = coffee + 12 * kMinute + pick(0, 8 * kMinute);
            leaveMachineOn(coffee, again);
            m_ledger.mark(m_ledger.away, coffee, again, true);
            start(again);
            t = again;
        }
        const Seconds evening = local(day, 17, 0) + pick(0, 90 * kMinute);
        t = workUntil(t, evening);
        if (weekday == 2) {
            const Seconds from = local(day, 9, 30), to = local(day, 9, 45);
            m_activities.push_back({{"activity", "Standup"}, {"start_date", iso(from)}, {"end_date", iso(to)}});
            m_ledger.mark<signed char>(m_ledger.activity, from, to, kCalls);
        }
        if (weekday == 3) {
            const Seconds from = local(day, 14, 0), to = local(day, 14, 30);
            m_edits.push_back({{"start", from * 1000}, {"end", to * 1000}, {"project", "Meetings"},
                               {"note", "Workshop on paper"}});
            m_ledger.mark<signed char>(m_ledger.manual, from, to, kMeetings);
        }
        // How the day ends: the lid closed, the client quit with the session, or the machine left on.
        switch (day == 8 ? 1 : day % 3) {
        case 0:
            sleepAway(evening, static_cast<int>(pick(0, 20)), std::nullopt);
            break;
        case 1:
            stop(evening);
            break;
        default:
            leaveMachineOn(evening, std::nullopt);
            break;
        }
    }

    // Works in random windows from `t` to `until`.
    Seconds workUntil(Seconds t, Seconds until) {
        while (t < until) {
            const Seconds length = pick(0, 9) == 0 ? 45 * kMinute + pick(0, 1800) : 2 * kMinute + pick(0, 38 * kMinute);
            const Seconds next = std::min(until, t + length);
            work(pickWindow(), t, next);
            t = next;
        }
        return t;
    }

    void work(int w, Seconds from, Seconds to) {
        if (m_front != w) {
            if (m_front) {
                focusEvent("applicationDidLoseFocus", *m_front, from);
            }
            focusEvent("applicationDidGetFocus", w, from);
            m_front = w;
        }
        m_ledger.mark<signed char>(m_ledger.window, from, to, static_cast<signed char>(w));
    }

    // The client starts, or the user comes back: a pending idle period ends first.
    void start(Seconds at) {
        if (m_idleSince) {
            idleEvent("userIdleEnd", at, static_cast<double>(at - *m_idleSince));
            m_idleSince.reset();
        }
        m_front.reset();
    }
    // The user quits the client (or the session ends): the window in front loses the focus.
    void stop(Seconds at) {
        if (m_front) {
            focusEvent("applicationDidLoseFocus", *m_front, at);
        }
        m_front.reset();
    }
    // The user stops at `at` and closes the lid `idle` seconds later; the machine wakes at `back`
    // (nothing: the next morning, or later).
    void sleepAway(Seconds at, int idle, std::optional<Seconds> back) {
        const Seconds lid = at + idle;
        pause(lid, idle);
        m_ledger.mark(m_ledger.away, at, lid, true);
        if (back) {
            start(*back);
        }
    }
    // The user leaves at `at` with the machine on; the idle sensor notices ten minutes later.
    void leaveMachineOn(Seconds at, std::optional<Seconds> back) {
        pause(at + 10 * kMinute, 600);
        m_ledger.mark(m_ledger.away, at, at + 10 * kMinute, true);
        if (back) {
            start(*back);
        }
    }
    void pause(Seconds at, int idleSeconds) {
        idleEvent("userIdleStart", at, idleSeconds);
        m_idleSince = at;
        stop(at);
    }

    void focusEvent(const std::string& type, int w, Seconds at) {
        const Window& window = kWindows[w];
        post(type, envelope(type, focusPayload(iso(at), window.application, window.path, window.title), iso(at),
                            window.application));
    }
    void idleEvent(const std::string& type, Seconds at, double idleSeconds) {
        post(type, envelope(type, {{"timestamp", iso(at)}, {"idlesinceseconds", idleSeconds}}, iso(at),
                            "Idle Sensor", "IdleSensor"));
    }
    void post(const std::string& type, const json& body) {
        auto res = m_rest.post("/events/" + type, body.dump());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201) << res->body;
    }

    Seconds pick(Seconds low, Seconds high) { return std::uniform_int_distribution<Seconds>(low, high)(m_random); }
    int pickWindow() {
        int w = static_cast<int>(pick(0, kWindowCount - 1));
        return m_front && w == *m_front ? (w + 1) % kWindowCount : w;
    }

    RestClient& m_rest;
    Ledger& m_ledger;
    std::mt19937_64 m_random{20240301};
    std::optional<int> m_front;
    std::optional<Seconds> m_idleSince; // the idle start whose end the client owes
    std::vector<json> m_answers, m_edits, m_activities;
};

// The ledger's totals per local day.
std::map<std::string, DayTotals> ledgerDays(const Ledger& ledger) {
    std::map<std::string, DayTotals> days;
    std::tm tm{};
    for (std::size_t i = 0; i < ledger.size(); ++i) {
        const std::time_t at = static_cast<std::time_t>(ledger.begin + static_cast<Seconds>(i));
        localtime_r(&at, &tm);
        char key[16];
        std::strftime(key, sizeof key, "%Y-%m-%d", &tm);
        DayTotals& day = days[key];
        const int w = ledger.window[i];
        day.focus += w >= 0;
        day.idle += ledger.away[i];
        if (w >= 0 && foundByMuellerSearch(w)) {
            ++day.mueller;
            day.muellerFree += ledger.manual[i] < 0 && ledger.activity[i] < 0;
        }
        const int project = ledger.projectAt(i);
        if (w >= 0 || ledger.manual[i] >= 0 || ledger.answer[i] >= 0) {
            ++day.focused[project >= 0 ? kProjects[static_cast<std::size_t>(project)] : std::string()];
        }
        if (project >= 0) {
            ++day.projects[kProjects[static_cast<std::size_t>(project)]];
        } else if (project == -1) {
            ++day.unassigned;
        }
    }
    return days;
}

std::map<std::string, Seconds> inSeconds(const json& msByName) {
    std::map<std::string, Seconds> out;
    for (const auto& [name, ms] : msByName.items()) {
        if (ms.get<std::int64_t>() > 0) {
            out[name] = ms.get<std::int64_t>() / 1000;
        }
    }
    return out;
}

TEST_F(MonthLedgerTest, EveryDaysTotalsAgreeWithTheLedgerInEveryView) {
    DunmereProcess::Options options;
    options.environment = {"TZ=Europe/Berlin"};
    DunmereProcess server(options);
    RestClient rest(server.port());
    Ledger ledger(local(1, 0, 0), local(32, 0, 0));

    for (const std::string& name : kProjects) {
        ASSERT_EQ(rest.post("/mirror/RMProjects", json({{"name", name}}).dump())->status, 201);
    }
    std::map<std::string, std::string> projectIds;
    for (const json& p : getJson(rest, "/mirror/RMProjects")) {
        projectIds[p.value("name", "")] = p["id"].is_string() ? p["id"].get<std::string>() : p["id"].dump();
    }
    for (const json& rule : kRules) {
        ASSERT_EQ(rest.post("/api/rules", rule.dump())->status, 201);
    }
    MonthMaker maker(rest, ledger);
    ASSERT_NO_FATAL_FAILURE(maker.make());
    for (json activity : maker.activities()) {
        activity["id"] = "";
        activity["project"] = projectIds.at("Calls");
        ASSERT_EQ(rest.post("/mirror/RMActivities", activity.dump())->status, 201);
    }
    for (const json& edit : maker.edits()) {
        ASSERT_EQ(rest.post("/api/edits", edit.dump())->status, 201);
    }
    for (const json& answer : maker.answers()) {
        auto res = rest.post("/api/away", answer.dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 201) << "the away period " << answer << ": " << res->body;
    }

    const std::map<std::string, DayTotals> expected = ledgerDays(ledger);
    ASSERT_EQ(expected.size(), 31u);
    const json report = getJson(rest, "/api/report?from=2024-03-01&to=2024-03-31");
    const json sheet = getJson(rest, "/api/timesheet?from=2024-03-01&to=2024-03-31");
    const json search = getJson(rest, "/api/search?q=M%C3%9CLLER&from=2024-03-01&to=2024-03-31");
    std::map<std::string, Seconds> searched;
    for (const json& day : search["days"]) {
        searched[day["day"]] = day["ms"].get<std::int64_t>() / 1000;
    }
    ASSERT_EQ(report["days"].size(), 31u);
    ASSERT_EQ(sheet["days"].size(), 31u);
    Seconds muellerFree = 0;
    for (std::size_t i = 0; i < 31; ++i) {
        const json& reported = report["days"][i];
        const std::string key = reported["day"];
        SCOPED_TRACE(key);
        const DayTotals& want = expected.at(key);
        muellerFree += want.muellerFree;
        EXPECT_EQ(reported["focus"].get<std::int64_t>() / 1000, want.focus) << "report: focus";
        EXPECT_EQ(reported["idle"].get<std::int64_t>() / 1000, want.idle) << "report: idle";
        EXPECT_EQ(reported["unassigned"].get<std::int64_t>() / 1000, want.unassigned) << "report: unassigned";
        EXPECT_EQ(inSeconds(reported["projects"]), want.projects) << "report: projects";

        json cells = json::object();
        for (const json& row : sheet["projects"]) {
            cells[row["project"].get<std::string>()] = row["days"][i];
        }
        EXPECT_EQ(inSeconds(cells), want.projects) << "timesheet";

        const Seconds from = local(static_cast<int>(i) + 1, 0, 0), to = local(static_cast<int>(i) + 2, 0, 0);
        const json shown = getJson(rest, "/api/day?from=" + std::to_string(from * 1000) +
                                             "&to=" + std::to_string(to * 1000) + "&events=count");
        ASSERT_TRUE(shown.contains("blocks")) << "dunmere said:\n" << server.standardError();
        Seconds blocks = 0, idle = 0;
        for (std::size_t b = 0; b + 4 < shown["blocks"].size(); b += 5) {
            blocks += (shown["blocks"][b + 2].get<std::int64_t>() - shown["blocks"][b + 1].get<std::int64_t>());
        }
        for (const json& period : shown["idle"]) {
            idle += period[1].get<std::int64_t>() - period[0].get<std::int64_t>();
        }
        EXPECT_EQ(blocks / 1000, want.focus) << "day view: focus";
        EXPECT_EQ(idle / 1000, want.idle) << "day view: idle";
        json cardProjects = json::object();
        for (const json& p : shown.value("projectTime", json::array())) {
            cardProjects[p[0].get<std::string>()] = p[1];
        }
        EXPECT_EQ(inSeconds(cardProjects), want.projects) << "day view: Projects card";

        EXPECT_EQ(searched.count(key) ? searched[key] : 0, want.mueller) << "search for MÜLLER";
    }

    // The focus figures and the timesheet's export count the same time.
    std::map<std::string, Seconds> focused;
    std::map<std::string, Seconds> monthProjects;
    for (const auto& [key, day] : expected) {
        for (const auto& [name, seconds] : day.focused) {
            focused[name] += seconds;
        }
        for (const auto& [name, seconds] : day.projects) {
            monthProjects[name] += seconds;
        }
    }
    json figures = json::object();
    const json stats = getJson(rest, "/api/focus?from=2024-03-01&to=2024-03-31");
    for (const json& p : stats["projects"]) {
        figures[p["project"].get<std::string>()] = p["total"];
    }
    EXPECT_EQ(inSeconds(figures), focused) << "focus figures: " << stats;
    auto csv = rest.get("/api/timesheet?from=2024-03-01&to=2024-03-31&format=csv");
    ASSERT_TRUE(csv);
    for (const auto& [name, seconds] : monthProjects) {
        char hours[32];
        std::snprintf(hours, sizeof hours, ",%.2f", static_cast<double>(seconds) / 3600.0);
        const std::size_t row = csv->body.find("\n\"" + name + "\",");
        ASSERT_NE(row, std::string::npos) << name << " in\n" << csv->body;
        const std::string line = csv->body.substr(row + 1, csv->body.find('\r', row) - row - 1);
        EXPECT_TRUE(line.ends_with(hours)) << line << " ends in the total hours " << hours;
    }

    // A rule made from that search claims what the search found, outside activities and time
    // assigned by hand.
    const json fromSearch = {{"project", "Müller"},
                             {"conditions", {{{"field", "window"}, {"match", "contains"}, {"value", "MÜLLER"}}}}};
    auto preview = rest.post("/api/rules/preview", fromSearch.dump());
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->status, 200) << preview->body;
    EXPECT_EQ(json::parse(preview->body)["ms"].get<std::int64_t>() / 1000, muellerFree);

    // The words of unassigned titles, without the applications' own names.
    std::set<std::string> words;
    const json inbox = getJson(rest, "/api/unassigned?from=2024-03-01&to=2024-03-31");
    for (const json& w : inbox["words"]) {
        words.insert(w.is_array() ? w[0].get<std::string>() : w.value("name", ""));
    }
    EXPECT_EQ(words, (std::set<std::string>{"bash", "inbox", "news"})) << inbox;

    // The month moved to another machine by its export: the same report and timesheet there.
    auto file = rest.get("/api/export");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    DunmereProcess other(options);
    RestClient moved(other.port());
    auto imported = moved.post("/api/import", file->body);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    EXPECT_EQ(getJson(moved, "/api/report?from=2024-03-01&to=2024-03-31"), report);
    EXPECT_EQ(getJson(moved, "/api/timesheet?from=2024-03-01&to=2024-03-31"), sheet);
    if (HasFailure()) {
        ADD_FAILURE() << "dunmere said:\n" << server.standardError();
    }
}

} // namespace
} // namespace dunmere::test
