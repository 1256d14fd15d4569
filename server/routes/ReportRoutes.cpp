// Reports over local calendar days named "YYYY-MM-DD": the range report, unassigned time, search,
// focus figures and timesheets.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "DunmereReports.h"
#include "core/TRUtils.h"
#include "http/Errors.h"
#include "http/Reply.h"
#include "http/Request.h"
#include "routes/ReportParams.h"
#include "routes/Routes.h"
#include "store/Store.h"

namespace dunmere::routes {

namespace {

using namespace http;
using nlohmann::json;

// Far above any real rate, and far below where a year's hours times the rate stop being exact.
constexpr double kMaxHourlyRate = 1'000'000;

// GET /api/report?from=<day>&to=<day>
void handleReport(Store& store, const httplib::Request& request, httplib::Response& response) {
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
void handleUnassigned(Store& store, const httplib::Request& request, httplib::Response& response) {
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
void handleSearch(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    const std::string text(trim(request.get_param_value("q")));
    if (text.size() < 2 || text.size() > 200 || !tr::TRUtils::isValidUTF8(text)) {
        refuse(400, "query parameter \"q\" must have 2 to 200 characters of UTF-8 text");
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
void handleFocusStats(Store& store, const httplib::Request& request, httplib::Response& response) {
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
void handleTimesheet(Store& store, const httplib::Request& request, httplib::Response& response) {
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
            if (!rate.is_number() || !(rate.get<double>() >= 0 && rate.get<double>() <= kMaxHourlyRate)) {
                refuse(400, "the hourly rate of \"" + name + "\" must be a number from 0 to 1000000");
            }
            options.rates[name] = rate.get<double>();
        }
    } else if (auto rates = storedRates(store)) {
        options.rates = std::move(*rates);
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

// A local clock time, "09:05".
std::string clockText(Millis ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return text;
}

// What gave an entry its project, as the entry list names it.
std::string entrySource(const json& entry) {
    const std::string source = entry["source"];
    if (source == "activity") {
        return "Activity: " + entry["activity"].get<std::string>();
    }
    return source == "rule" ? "Rule" : source == "away" ? "Away period" : "By hand";
}

// GET /api/timesheet/entries?from=<day>&to=<day>&format=csv: the entry list behind the grid
void handleTimesheetEntries(Store& store, const httplib::Request& request, httplib::Response& response) {
    auto [first, last] = dayRange(request);
    const std::string format = request.has_param("format") ? request.get_param_value("format") : "json";
    if (format != "json" && format != "csv") {
        refuse(400, "query parameter \"format\" is json or csv");
    }
    const json entries = DunmereReports(store).timesheetEntries(first, last, nowMillis());
    const std::string name = "timesheet-entries-" + first.key + "-" + last.key + "." + format;
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    if (format == "json") {
        response.set_content(json({{"from", first.key}, {"to", last.key}, {"entries", entries}}).dump(2), kJson);
        return;
    }
    std::string csv = "\"Date\",\"Start\",\"End\",\"Duration\",\"Hours\",\"Project\",\"Activity or rule\",\"Notes\"\r\n";
    for (const json& e : entries) {
        const Millis ms = e["ms"];
        const Millis minutes = (ms + 30'000) / 60'000;
        char duration[32], hours[32];
        std::snprintf(duration, sizeof duration, "%lld:%02lld", static_cast<long long>(minutes / 60),
                      static_cast<long long>(minutes % 60));
        std::snprintf(hours, sizeof hours, "%.2f", static_cast<double>(ms) / 3600000.0);
        csv += e["day"].get<std::string>() + "," + clockText(e["start"]) + "," + clockText(e["end"]) + "," + duration +
               "," + hours + "," + csvText(e["project"]) + "," + csvText(entrySource(e)) + "," + csvText(e["note"]) +
               "\r\n";
    }
    response.set_content(std::move(csv), "text/csv; charset=utf-8");
}

constexpr http::Route kRoutes[] = {
    {Method::Get, "/api/report", handleReport},
    {Method::Get, "/api/unassigned", handleUnassigned},
    {Method::Get, "/api/search", handleSearch},
    {Method::Get, "/api/focus", handleFocusStats},
    {Method::Get, "/api/timesheet", handleTimesheet},
    {Method::Get, "/api/timesheet/entries", handleTimesheetEntries},
};

} // namespace

std::span<const http::Route> reportRoutes() {
    return kRoutes;
}

} // namespace dunmere::routes
