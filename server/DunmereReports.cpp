#include "DunmereReports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

namespace dunmere {

using nlohmann::json;

namespace {

std::vector<std::pair<std::string, Millis>> largestFirst(const std::map<std::string, Millis>& totals) {
    std::vector<std::pair<std::string, Millis>> list(totals.begin(), totals.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return list;
}

// Remembers which project the rules give each window, since the same windows come back day after day.
class RuleCache {
public:
    explicit RuleCache(const DunmereRuleSet& rules) : m_rules(rules) {}
    const std::optional<std::string>& projectFor(const WindowTime& w) {
        std::string key = w.application;
        key += '\0';
        key += w.path;
        key += '\0';
        key += w.title;
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            it = m_known.emplace(std::move(key), m_rules.projectFor({w.application, w.path, w.title})).first;
        }
        return it->second;
    }

private:
    const DunmereRuleSet& m_rules;
    std::unordered_map<std::string, std::optional<std::string>> m_known;
};

// The day key of each day in [first, last] that lies in a billed range.
std::set<std::string> billedDays(const std::vector<BilledRange>& ranges, const std::vector<DaySpan>& days) {
    std::set<std::string> out;
    for (const DaySpan& day : days) {
        for (const BilledRange& range : ranges) {
            if (day.key >= range.firstDay && day.key <= range.lastDay) {
                out.insert(day.key);
            }
        }
    }
    return out;
}

std::string csvField(const std::string& text) {
    // Quoted always; a leading =, +, - or @ would be read as a formula by spreadsheets.
    std::string out = "\"";
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
        out += '\'';
    }
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string hours(Millis ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ms) / 3600000.0);
    return text;
}

} // namespace

RangeReport DunmereReports::report(const DaySpan& first, const DaySpan& last, Millis now) {
    const std::vector<DaySpan> days = daysBetween(first, last);
    RangeReport out;
    if (days.empty()) {
        return out;
    }
    const std::vector<DaySummary> summaries = m_store.daySummaries(days, now);
    const DunmereRuleSet rules(m_store.rules());
    RuleCache cache(rules);
    const std::set<std::string> billed = billedDays(m_store.billedRanges(), days);
    std::map<std::string, std::map<std::string, Millis>> frozen;
    if (!billed.empty()) {
        for (const BilledTotal& t : m_store.billedTotals(first.key, last.key)) {
            frozen[t.day][t.project] += t.ms;
        }
    }
    const std::vector<Activity> activities = m_store.activitiesBetween(first.from, last.to);

    std::map<std::string, Millis> projects, applications, sites;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const DaySpan& span = days[i];
        const DaySummary& summary = summaries[i];
        DayReport day;
        day.day = span.key;
        day.focus = summary.focus;
        day.idle = summary.idle;
        day.switches = summary.switches;
        for (const WindowTime& w : summary.windows) {
            applications[w.application.empty() ? "Unknown" : w.application] += w.ms;
            if (std::string host = hostOf(w.path); !host.empty()) {
                sites[host] += w.ms;
            }
        }
        if (billed.count(span.key)) {
            day.billed = true;
            for (const auto& [project, ms] : frozen[span.key]) {
                if (project.empty()) {
                    day.unassigned += ms;
                } else {
                    day.projects[project] += ms;
                }
            }
        } else {
            const Millis to = std::min(span.to, std::max(now, span.from));
            for (const Activity& a : activities) {
                const Millis start = std::max(a.start, span.from);
                const Millis end = std::min(a.end.value_or(to), to);
                if (end > start) {
                    day.projects[a.projectName] += end - start;
                }
            }
            for (const WindowTime& w : summary.windows) {
                if (w.free <= 0) {
                    continue;
                }
                if (const auto& project = cache.projectFor(w)) {
                    day.projects[*project] += w.free;
                } else {
                    day.unassigned += w.free;
                }
            }
        }
        for (const auto& [project, ms] : day.projects) {
            projects[project] += ms;
        }
        out.focus += day.focus;
        out.idle += day.idle;
        out.unassigned += day.unassigned;
        out.days.push_back(std::move(day));
    }
    out.projects = largestFirst(projects);
    out.applications = largestFirst(applications);
    out.sites = largestFirst(sites);
    return out;
}

Unassigned DunmereReports::unassigned(const DaySpan& first, const DaySpan& last, Millis now, std::size_t limit) {
    Unassigned out;
    const std::vector<DaySpan> days = daysBetween(first, last);
    const std::vector<DaySummary> summaries = m_store.daySummaries(days, now);
    const std::set<std::string> billed = billedDays(m_store.billedRanges(), days);
    const DunmereRuleSet rules(m_store.rules());
    RuleCache cache(rules);
    std::map<std::string, Millis> applications, sites, documents, words;
    for (const DaySummary& summary : summaries) {
        if (billed.count(summary.day)) {
            continue;
        }
        for (const WindowTime& w : summary.windows) {
            if (w.free <= 0 || cache.projectFor(w)) {
                continue;
            }
            out.ms += w.free;
            applications[w.application.empty() ? "Unknown" : w.application] += w.free;
            if (std::string host = hostOf(w.path); !host.empty()) {
                sites[host] += w.free;
            } else if (!w.path.empty()) {
                documents[w.path] += w.free;
            }
            // Each word of four or more letters once per title.
            std::set<std::string> seen;
            std::string word;
            auto flush = [&] {
                if (word.size() >= 4 && seen.insert(word).second) {
                    words[word] += w.free;
                }
                word.clear();
            };
            for (unsigned char c : w.title) {
                if (std::isalnum(c) || c >= 0x80) {
                    word += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
                } else {
                    flush();
                }
            }
            flush();
        }
    }
    auto top = [&](const std::map<std::string, Millis>& totals) {
        auto list = largestFirst(totals);
        if (list.size() > limit) {
            list.resize(limit);
        }
        return list;
    };
    out.applications = top(applications);
    out.sites = top(sites);
    out.documents = top(documents);
    out.words = top(words);
    return out;
}

RulePreview DunmereReports::preview(const Rule& rule, Millis now) {
    RulePreview out;
    auto span = m_store.eventSpan();
    if (!span) {
        return out;
    }
    const std::vector<DaySpan> days = daysBetween(dayOf(span->first), dayOf(std::max(span->second, now)));
    const std::vector<DaySummary> summaries = m_store.daySummaries(days, now);
    const DunmereRuleSet candidate({rule});
    const DunmereRuleSet current(m_store.rules());
    RuleCache candidateCache(candidate), currentCache(current);
    std::map<std::string, Millis> examples;
    for (const DaySummary& summary : summaries) {
        Millis dayMs = 0;
        for (const WindowTime& w : summary.windows) {
            if (w.free <= 0 || !candidateCache.projectFor(w)) {
                continue;
            }
            dayMs += w.free;
            if (!currentCache.projectFor(w)) {
                out.unassigned += w.free;
            }
            examples[w.title.empty() ? (w.path.empty() ? w.application : w.path) : w.title] += w.free;
        }
        out.ms += dayMs;
        out.days += dayMs > 0 ? 1 : 0;
    }
    out.examples = largestFirst(examples);
    if (out.examples.size() > 5) {
        out.examples.resize(5);
    }
    return out;
}

json DunmereReports::timesheet(const DaySpan& first, const DaySpan& last, Millis now,
                               const TimesheetOptions& options) {
    const RangeReport r = report(first, last, now);
    const Millis step = static_cast<Millis>(options.stepMinutes) * 60000;
    auto rounded = [&](Millis ms) { return step > 0 ? (ms + step / 2) / step * step : ms; };

    json days = json::array();
    for (const auto& d : r.days) {
        days.push_back(d.day);
    }
    std::vector<std::string> names;
    for (const auto& [name, ms] : r.projects) {
        names.push_back(name);
    }
    json rows = json::array();
    std::vector<Millis> dayTotals(r.days.size(), 0);
    Millis total = 0;
    double amount = 0;
    bool anyRate = false;
    for (const std::string& name : names) {
        json cells = json::array();
        Millis rowTotal = 0;
        for (std::size_t i = 0; i < r.days.size(); ++i) {
            auto it = r.days[i].projects.find(name);
            const Millis ms = rounded(it == r.days[i].projects.end() ? 0 : it->second);
            cells.push_back(ms);
            dayTotals[i] += ms;
            rowTotal += ms;
        }
        json row = {{"project", name}, {"days", cells}, {"total", rowTotal}};
        if (auto rate = options.rates.find(name); rate != options.rates.end()) {
            const double rowAmount =
                std::round(static_cast<double>(rowTotal) / 3600000.0 * rate->second * 100) / 100;
            row["rate"] = rate->second;
            row["amount"] = rowAmount;
            amount += rowAmount;
            anyRate = true;
        }
        rows.push_back(std::move(row));
        total += rowTotal;
    }
    json sheet = {{"from", first.key},
                  {"to", last.key},
                  {"stepMinutes", options.stepMinutes},
                  {"days", days},
                  {"projects", rows},
                  {"dayTotals", dayTotals},
                  {"total", total},
                  {"unassigned", r.unassigned}};
    if (anyRate) {
        sheet["amount"] = amount;
    }
    json billed = json::array();
    for (const auto& d : r.days) {
        if (d.billed) {
            billed.push_back(d.day);
        }
    }
    sheet["billedDays"] = billed;
    if (options.details) {
        // The windows behind each project's time, from the same rules; activities are listed by name.
        const std::vector<DaySpan> spans = daysBetween(first, last);
        const std::vector<DaySummary> summaries = m_store.daySummaries(spans, now);
        const DunmereRuleSet rules(m_store.rules());
        RuleCache cache(rules);
        json details = json::array();
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (r.days[i].billed) {
                continue;
            }
            for (const WindowTime& w : summaries[i].windows) {
                const auto& project = w.free > 0 ? cache.projectFor(w) : std::nullopt;
                if (!project) {
                    continue;
                }
                details.push_back({{"day", spans[i].key},
                                   {"project", *project},
                                   {"application", w.application},
                                   {"title", w.title},
                                   {"address", w.path},
                                   {"ms", w.free}});
            }
        }
        sheet["details"] = details;
    }
    return sheet;
}

std::string DunmereReports::timesheetCsv(const json& sheet) {
    std::string csv = "\"Project\"";
    for (const auto& day : sheet["days"]) {
        csv += "," + csvField(day.get<std::string>());
    }
    csv += ",\"Total hours\"";
    const bool rates = sheet.contains("amount");
    if (rates) {
        csv += ",\"Rate\",\"Amount\"";
    }
    csv += "\r\n";
    for (const auto& row : sheet["projects"]) {
        csv += csvField(row["project"].get<std::string>());
        for (const auto& ms : row["days"]) {
            csv += "," + hours(ms.get<Millis>());
        }
        csv += "," + hours(row["total"].get<Millis>());
        if (rates) {
            csv += row.contains("rate") ? "," + json(row["rate"]).dump() + "," + json(row["amount"]).dump()
                                        : ",,";
        }
        csv += "\r\n";
    }
    csv += "\"Total\"";
    for (const auto& ms : sheet["dayTotals"]) {
        csv += "," + hours(ms.get<Millis>());
    }
    csv += "," + hours(sheet["total"].get<Millis>());
    if (rates) {
        csv += ",," + json(sheet["amount"]).dump();
    }
    csv += "\r\n";
    if (sheet.contains("details")) {
        csv += "\r\n\"Day\",\"Project\",\"Application\",\"Title\",\"Address\",\"Hours\"\r\n";
        for (const auto& d : sheet["details"]) {
            csv += csvField(d["day"].get<std::string>()) + "," + csvField(d["project"].get<std::string>()) +
                   "," + csvField(d["application"].get<std::string>()) + "," +
                   csvField(d["title"].get<std::string>()) + "," + csvField(d["address"].get<std::string>()) +
                   "," + hours(d["ms"].get<Millis>()) + "\r\n";
        }
    }
    return csv;
}

std::optional<std::int64_t> DunmereReports::markBilled(const DaySpan& first, const DaySpan& last,
                                                       Millis now) {
    const RangeReport r = report(first, last, now);
    std::vector<BilledTotal> totals;
    for (const DayReport& day : r.days) {
        for (const auto& [project, ms] : day.projects) {
            totals.push_back({day.day, project, ms});
        }
        if (day.unassigned > 0) {
            totals.push_back({day.day, "", day.unassigned});
        }
    }
    return m_store.addBilledRange(first.key, last.key, totals);
}

} // namespace dunmere
