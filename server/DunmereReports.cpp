#include "DunmereReports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "DunmereText.h"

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
// A name a rule gives in another case than a project's ("acme" for "Acme") is that project's.
class RuleCache {
public:
    RuleCache(const DunmereRuleSet& rules, const std::vector<Project>& projects) : m_rules(rules) {
        for (const Project& p : projects) {
            m_projects.emplace(foldCase(p.name), p.name);
        }
    }
    const std::optional<std::string>& projectFor(const WindowTime& w) {
        std::string key = w.application;
        key += '\0';
        key += w.path;
        key += '\0';
        key += w.title;
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            std::optional<std::string> project = m_rules.projectFor({w.application, w.path, w.title});
            if (project) {
                if (auto known = m_projects.find(foldCase(*project)); known != m_projects.end()) {
                    project = known->second;
                }
            }
            it = m_known.emplace(std::move(key), std::move(project)).first;
        }
        return it->second;
    }

private:
    const DunmereRuleSet& m_rules;
    std::unordered_map<std::string, std::string> m_projects; // folded name → the project's own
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

// [from, to) less the parts `covered` (sorted by start, any overlap) holds.
Millis uncovered(Millis from, Millis to, const std::vector<Interval>& covered) {
    Millis length = 0, at = from;
    for (const Interval& c : covered) {
        if (c.end <= at || c.start >= to) {
            continue;
        }
        if (c.start > at) {
            length += c.start - at;
        }
        at = std::max(at, c.end);
        if (at >= to) {
            break;
        }
    }
    return length + std::max<Millis>(0, to - at);
}

// The parts of [from, to) outside `covered` (sorted by start, any overlap).
std::vector<Interval> outside(Millis from, Millis to, const std::vector<Interval>& covered) {
    std::vector<Interval> parts;
    Millis at = from;
    for (const Interval& c : covered) {
        if (c.end <= at || c.start >= to) {
            continue;
        }
        if (c.start > at) {
            parts.push_back({at, c.start});
        }
        at = std::max(at, c.end);
    }
    if (to > at) {
        parts.push_back({at, to});
    }
    return parts;
}

void sortByStart(std::vector<Interval>& list) {
    std::sort(list.begin(), list.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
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

// What claims time in the days a report computes, read once for all of them.
struct Claims {
    std::vector<ManualEntry> entries;
    std::vector<Activity> activities;
    std::vector<AwayAnswer> answers;
};

// The words of four or more letters of a title, case folded.
std::set<std::string> titleWords(const std::string& title) {
    std::set<std::string> words;
    std::string word;
    std::size_t letters = 0;
    auto flush = [&] {
        if (letters >= 4) {
            words.insert(foldCase(word));
        }
        word.clear();
        letters = 0;
    };
    for (unsigned char c : title) {
        if (std::isalnum(c) || c >= 0x80) {
            word += static_cast<char>(c);
            letters += (c & 0xC0) != 0x80; // UTF-8 continuation bytes add no letter
        } else {
            flush();
        }
    }
    flush();
    return words;
}

// `title` without its last part after a separator (" — ", " – ", " - ", " | ") when that part
// names the application, one of whose words `applicationWords` holds.
std::string withoutApplicationPart(const std::string& title, const std::set<std::string>& applicationWords) {
    std::size_t cut = std::string::npos, after = 0;
    for (const char* separator : {" \u2014 ", " \u2013 ", " - ", " | "}) {
        const std::size_t at = title.rfind(separator);
        if (at != std::string::npos && (cut == std::string::npos || at > cut)) {
            cut = at;
            after = at + std::char_traits<char>::length(separator);
        }
    }
    if (cut == std::string::npos) {
        return title;
    }
    for (const std::string& word : titleWords(title.substr(after))) {
        if (applicationWords.count(word)) {
            return title.substr(0, cut);
        }
    }
    return title;
}

// A day's project totals ("" is unassigned time): time assigned by hand first, then activities,
// then away answers, then the rules over what is left of each window.
std::map<std::string, Millis> dayProjects(const DaySpan& span, const DaySummary& summary, Millis now,
                                          const Claims& claims, RuleCache& cache) {
    std::map<std::string, Millis> projects = {{"", 0}};
    const Millis to = std::min(span.to, std::max(now, span.from));
    std::vector<Interval> claimed;
    for (const ManualEntry& e : claims.entries) {
        const Millis start = std::max(e.start, span.from), end = std::min(e.end, to);
        if (end > start) {
            projects[e.project] += end - start;
            claimed.push_back({start, end});
        }
    }
    sortByStart(claimed);
    const std::vector<Interval> manual = claimed;
    for (const Activity& a : claims.activities) {
        const Millis start = std::max(a.start, span.from);
        const Millis end = std::min(a.end.value_or(to), to);
        if (end > start) {
            if (const Millis ms = uncovered(start, end, manual); ms > 0) {
                projects[a.projectName] += ms;
            }
            claimed.push_back({start, end});
        }
    }
    sortByStart(claimed);
    for (const AwayAnswer& answer : claims.answers) {
        if (answer.project) {
            const Millis ms =
                uncovered(std::max(answer.start, span.from), std::min(answer.end, to), claimed);
            if (ms > 0) {
                projects[*answer.project] += ms;
            }
        }
    }
    for (const WindowTime& w : summary.windows) {
        if (w.free > 0) {
            const auto& project = cache.projectFor(w);
            projects[project ? *project : std::string()] += w.free;
        }
    }
    return projects;
}

} // namespace

RangeReport DunmereReports::report(const DaySpan& first, const DaySpan& last, Millis now) {
    const std::vector<DaySpan> days = daysBetween(first, last);
    RangeReport out;
    if (days.empty()) {
        return out;
    }
    const std::vector<DaySummary> summaries = m_store.daySummaries(days, now, false);
    const std::int64_t rulesVersion = m_store.rulesVersion();
    const std::set<std::string> billed = billedDays(m_store.billedRanges(), days);
    std::map<std::string, std::map<std::string, Millis>> known = m_store.keptDayProjects(first.key, last.key);
    if (!billed.empty()) {
        // A billed day has the totals it was billed with, whatever was kept for it besides.
        for (const std::string& day : billed) {
            known[day].clear(); // a billed day without any time still counts as known
        }
        for (const BilledTotal& t : m_store.billedTotals(first.key, last.key)) {
            known[t.day][t.project] += t.ms;
        }
    }
    // The days whose project totals must be computed: from their activities and windows.
    std::vector<DaySpan> missing;
    for (const DaySpan& day : days) {
        if (!known.count(day.key) || (!billed.count(day.key) && known[day.key].empty())) {
            missing.push_back(day);
        }
    }
    if (!missing.empty()) {
        const DunmereRuleSet rules(m_store.rules());
        RuleCache cache(rules, m_store.projects());
        const Millis from = missing.front().from, to = missing.back().to;
        const Claims claims{m_store.manualEntriesBetween(from, to), m_store.activitiesBetween(from, to),
                            m_store.awayAnswersBetween(from, to)};
        std::map<std::string, std::map<std::string, Millis>> computed;
        for (const DaySummary& summary : m_store.daySummaries(missing, now, true)) {
            const DaySpan& span = *std::find_if(missing.begin(), missing.end(),
                                                [&](const DaySpan& d) { return d.key == summary.day; });
            auto& projects = known[span.key];
            projects = dayProjects(span, summary, now, claims, cache);
            if (span.to <= now) {
                computed[span.key] = projects;
            }
        }
        if (!computed.empty()) {
            m_store.keepDayProjects(computed, rulesVersion);
        }
    }

    std::map<std::string, Millis> projects, applications, sites;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const DaySummary& summary = summaries[i];
        DayReport day;
        day.day = days[i].key;
        day.focus = summary.focus;
        day.idle = summary.idle;
        day.switches = summary.switches;
        day.billed = billed.count(day.day) > 0;
        for (const auto& [name, ms] : summary.applications) {
            applications[name] += ms;
        }
        for (const auto& [name, ms] : summary.sites) {
            sites[name] += ms;
        }
        for (const auto& [project, ms] : known[day.day]) {
            if (project.empty()) {
                day.unassigned += ms;
            } else if (ms > 0) {
                day.projects[project] += ms;
                projects[project] += ms;
            }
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

std::string csvText(const std::string& text) {
    return csvField(text);
}

std::optional<Project> projectByName(Store& store, const std::string& name) {
    const std::string folded = foldCase(name);
    for (Project& p : store.projects()) {
        if (foldCase(p.name) == folded) {
            return std::move(p);
        }
    }
    return std::nullopt;
}

std::string DunmereReports::projectNamed(const std::string& name) {
    const auto known = projectByName(m_store, name);
    return known ? known->name : name;
}

std::map<std::string, Millis> DunmereReports::dayProjectTime(const DaySpan& day, const FocusTimeline& timeline,
                                                             Millis now) {
    std::map<std::string, Millis> projects;
    if (!billedDays(m_store.billedRanges(), {day}).empty()) {
        for (const BilledTotal& t : m_store.billedTotals(day.key, day.key)) {
            projects[t.project] += t.ms;
        }
    } else {
        const DunmereRuleSet rules(m_store.rules());
        RuleCache cache(rules, m_store.projects());
        const Claims claims{m_store.manualEntriesBetween(day.from, day.to), m_store.activitiesBetween(day.from, day.to),
                            m_store.awayAnswersBetween(day.from, day.to)};
        // The windows' time outside activities and time assigned by hand, as the day's summary has it.
        const Millis to = std::min(day.to, std::max(now, day.from));
        std::vector<Interval> claimed;
        for (const Activity& a : claims.activities) {
            claimed.push_back({std::max(a.start, day.from), std::min(a.end.value_or(to), to)});
        }
        for (const ManualEntry& e : claims.entries) {
            claimed.push_back({std::max(e.start, day.from), std::min(e.end, to)});
        }
        DaySummary summary;
        summary.windows = windowTimes(timeline.blocks, std::move(claimed));
        projects = dayProjects(day, summary, now, claims, cache);
    }
    projects.erase("");
    std::erase_if(projects, [](const auto& p) { return p.second <= 0; });
    return projects;
}

Unassigned DunmereReports::unassigned(const DaySpan& first, const DaySpan& last, Millis now,
                                      std::size_t limit) {
    Unassigned out;
    const std::vector<DaySpan> days = daysBetween(first, last);
    m_store.daySummaries(days, now, false); // builds the aggregates still missing
    const std::set<std::string> billed = billedDays(m_store.billedRanges(), days);
    const DunmereRuleSet rules(m_store.rules());
    RuleCache cache(rules, m_store.projects());
    std::map<std::string, Millis> applications, sites, documents, words;
    m_store.forEachWindow(first.key, last.key, [&](const std::string& day, const WindowTime& w) {
        if (billed.count(day) || w.free <= 0 || cache.projectFor(w)) {
            return;
        }
        out.ms += w.free;
        applications[w.application.empty() ? "Unknown" : w.application] += w.free;
        if (std::string host = hostOf(w.path); !host.empty()) {
            sites[host] += w.free;
        } else if (!w.path.empty()) {
            documents[w.path] += w.free;
        }
        // Each word of four or more letters once per title, leaving out the application's own
        // name, which many applications put in every title ("Inbox — Mozilla Firefox").
        std::set<std::string> seen = titleWords(w.application);
        for (const std::string& word : titleWords(withoutApplicationPart(w.title, seen))) {
            if (seen.insert(word).second) {
                words[word] += w.free;
            }
        }
    });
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

std::vector<SearchDay> DunmereReports::search(const std::string& text, const DaySpan& first,
                                              const DaySpan& last, Millis now) {
    const std::string needle = foldCase(text);
    m_store.daySummaries(daysBetween(first, last), now, false); // builds the aggregates still missing
    std::map<std::string, SearchDay> found;
    std::map<std::string, std::map<std::string, Millis>> windows;
    for (const auto& match : m_store.searchWindows(first.key, last.key, needle)) {
        found[match.day].ms += match.ms;
        windows[match.day][match.name] += match.ms;
    }
    for (Observation& o : m_store.observationsBetween(first.from, last.to)) {
        if (containsFolded(o.text, needle)) {
            found[dayOf(o.timestamp).key].notes.push_back(std::move(o));
        }
    }
    std::vector<SearchDay> out;
    for (auto& [day, result] : found) {
        result.day = day;
        result.windows = largestFirst(windows[day]);
        if (result.windows.size() > 5) {
            result.windows.resize(5);
        }
        out.push_back(std::move(result));
    }
    return out;
}

namespace {

// Time owned by one project without a break, and what gave it the project: an activity (its name),
// a rule, an away period's answer or time assigned by hand (with its note).
struct Run {
    std::string project;
    Millis start, end;
    const char* source = "";
    std::string name; // the activity's
    std::string note; // the hand edit's
};

// The pieces in order of their start, those of one project less than a second apart joined.
std::vector<Run> joinRuns(std::vector<Run> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    std::vector<Run> runs;
    for (Run& piece : pieces) {
        if (!runs.empty() && runs.back().project == piece.project && piece.start - runs.back().end < 1000) {
            runs.back().end = std::max(runs.back().end, piece.end);
        } else if (piece.end > piece.start) {
            runs.push_back(std::move(piece));
        }
    }
    return runs;
}

// What one day's project time is made of, [day.from, to): each focus block cut where activities and
// hand edits begin and end, each away period answered with a project, and each hand edit whole.
// Unassigned focus time comes as pieces of the project "".
std::vector<Run> dayPieces(const DaySpan& day, Millis to, const FocusTimeline& timeline,
                           const std::vector<Activity>& activities, RuleCache& cache,
                           const std::vector<ManualEntry>& entries, const std::vector<AwayAnswer>& answers) {
    std::vector<Interval> manual;
    for (const ManualEntry& e : entries) {
        manual.push_back({std::max(e.start, day.from), std::min(e.end, to)});
    }
    std::vector<Run> pieces;
    for (const FocusBlock& b : timeline.blocks) {
        std::vector<Millis> cuts = {b.start, b.end};
        for (const Interval& m : manual) {
            for (Millis t : {m.start, m.end}) {
                if (t > b.start && t < b.end) {
                    cuts.push_back(t);
                }
            }
        }
        for (const Activity& a : activities) {
            for (Millis t : {a.start, a.end.value_or(to)}) {
                if (t > b.start && t < b.end) {
                    cuts.push_back(t);
                }
            }
        }
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const Millis mid = cuts[i] + (cuts[i + 1] - cuts[i]) / 2;
            if (std::any_of(manual.begin(), manual.end(),
                            [&](const Interval& m) { return m.start <= mid && mid < m.end; })) {
                continue; // assigned by hand: counted below as a whole
            }
            Run piece{"", cuts[i], cuts[i + 1]};
            for (const Activity& a : activities) {
                if (a.start <= mid && mid < a.end.value_or(to)) {
                    piece.project = a.projectName;
                    piece.source = "activity";
                    piece.name = a.name;
                    break;
                }
            }
            if (!*piece.source) {
                if (const auto& p = cache.projectFor({b.application, b.path, b.title, 0, 0})) {
                    piece.project = *p;
                    piece.source = "rule";
                }
            }
            pieces.push_back(std::move(piece));
        }
    }
    for (const AwayAnswer& answer : answers) {
        if (answer.project) {
            for (const Interval& part : outside(std::max(answer.start, day.from), std::min(answer.end, to), manual)) {
                pieces.push_back({*answer.project, part.start, part.end, "away"});
            }
        }
    }
    for (const ManualEntry& e : entries) {
        pieces.push_back({e.project, std::max(e.start, day.from), std::min(e.end, to), "hand", "", e.note});
    }
    return pieces;
}

// The entries of a timesheet: pieces of project time in order, those of one project from one
// source (the same activity, rules, an answer, the same hand edit) that touch joined.
std::vector<Run> entryRuns(std::vector<Run> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    std::vector<Run> runs;
    for (Run& piece : pieces) {
        if (piece.project.empty() || piece.end <= piece.start) {
            continue;
        }
        Run* last = runs.empty() ? nullptr : &runs.back();
        if (last && last->project == piece.project && std::string_view(last->source) == piece.source &&
            last->name == piece.name && last->note == piece.note && piece.start - last->end < 1000) {
            last->end = std::max(last->end, piece.end);
        } else {
            runs.push_back(std::move(piece));
        }
    }
    return runs;
}

} // namespace

FocusStats DunmereReports::focusStats(const DaySpan& first, const DaySpan& last, Millis now) {
    constexpr Millis kLongBlock = 25 * 60'000;
    FocusStats out;
    const DunmereRuleSet rules(m_store.rules());
    RuleCache cache(rules, m_store.projects());
    const std::vector<Activity> activities = m_store.activitiesBetween(first.from, last.to);
    std::map<std::string, FocusStats::PerProject> per;
    for (const DaySpan& day : daysBetween(first, last)) {
        const Millis to = std::min(day.to, std::max(now, day.from));
        const FocusTimeline timeline = m_store.timeline(day.from, to, now);
        out.switches += static_cast<std::int64_t>(timeline.blocks.size());
        // Runs owned by one project, from the blocks cut where activities begin and end, the away
        // periods answered with a project and the time assigned by hand.
        std::vector<Run> pieces = dayPieces(day, to, timeline, activities, cache, m_store.manualEntriesBetween(day.from, to),
                                            m_store.awayAnswersBetween(day.from, to));
        for (const Run& run : joinRuns(std::move(pieces))) {
            auto& p = per[run.project];
            p.project = run.project;
            const Millis length = run.end - run.start;
            p.total += length;
            p.longest = std::max(p.longest, length);
            if (length >= kLongBlock) {
                p.inLongBlocks += length;
                out.inLongBlocks += length;
            }
            out.focus += length;
        }
    }
    for (auto& [name, p] : per) {
        out.projects.push_back(p);
    }
    std::stable_sort(out.projects.begin(), out.projects.end(),
                     [](const auto& a, const auto& b) { return a.total > b.total; });
    return out;
}

json DunmereReports::timesheetEntries(const DaySpan& first, const DaySpan& last, Millis now) {
    const DunmereRuleSet rules(m_store.rules());
    RuleCache cache(rules, m_store.projects());
    const std::vector<Activity> activities = m_store.activitiesBetween(first.from, last.to);
    json list = json::array();
    for (const DaySpan& day : daysBetween(first, last)) {
        const Millis to = std::min(day.to, std::max(now, day.from));
        if (to <= day.from) {
            continue;
        }
        const FocusTimeline timeline = m_store.timeline(day.from, to, now);
        for (const Run& run : entryRuns(dayPieces(day, to, timeline, activities, cache,
                                                  m_store.manualEntriesBetween(day.from, to),
                                                  m_store.awayAnswersBetween(day.from, to)))) {
            list.push_back({{"day", day.key},
                            {"start", run.start},
                            {"end", run.end},
                            {"ms", run.end - run.start},
                            {"project", run.project},
                            {"source", run.source},
                            {"activity", run.name},
                            {"note", run.note}});
        }
    }
    return list;
}

RulePreview DunmereReports::preview(const Rule& rule, Millis now) {
    RulePreview out;
    auto span = m_store.eventSpan();
    if (!span) {
        return out;
    }
    const DaySpan first = dayOf(span->first), last = dayOf(std::max(span->second, now));
    m_store.daySummaries(daysBetween(first, last), now, false); // builds the aggregates still missing
    const DunmereRuleSet candidate({rule});
    const DunmereRuleSet current(m_store.rules());
    const std::vector<Project> projects = m_store.projects();
    RuleCache candidateCache(candidate, projects), currentCache(current, projects);
    std::map<std::string, Millis> examples;
    std::string lastDay;
    m_store.forEachWindow(first.key, last.key, [&](const std::string& day, const WindowTime& w) {
        if (w.free <= 0 || !candidateCache.projectFor(w)) {
            return;
        }
        out.ms += w.free;
        if (day != lastDay) {
            ++out.days;
            lastDay = day;
        }
        if (!currentCache.projectFor(w)) {
            out.unassigned += w.free;
        }
        examples[w.title.empty() ? (w.path.empty() ? w.application : w.path) : w.title] += w.free;
    });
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
        std::set<std::string> billed;
        for (const auto& d : r.days) {
            if (d.billed) {
                billed.insert(d.day);
            }
        }
        const DunmereRuleSet rules(m_store.rules());
        RuleCache cache(rules, m_store.projects());
        json details = json::array();
        m_store.forEachWindow(first.key, last.key, [&](const std::string& day, const WindowTime& w) {
            if (billed.count(day) || w.free <= 0) {
                return;
            }
            if (const auto& project = cache.projectFor(w)) {
                details.push_back({{"day", day},
                                   {"project", *project},
                                   {"application", w.application},
                                   {"title", w.title},
                                   {"address", w.path},
                                   {"ms", w.free}});
            }
        });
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

std::variant<std::int64_t, Refusal>
DunmereReports::answerAway(Millis start, Millis end, const std::optional<std::string>& project, Millis now) {
    if (end <= start) {
        return Refusal{400, "an away answer needs \"start\" before \"end\""};
    }
    if (project && (project->empty() || project->size() > 200)) {
        return Refusal{400, "\"project\" must be a name of 1 to 200 characters, or null for a break"};
    }
    const DaySpan day = dayOf(start);
    for (const BilledRange& range : m_store.billedRanges()) {
        if (day.key >= range.firstDay && day.key <= range.lastDay) {
            return Refusal{409, "this day has been billed; its time can no longer change"};
        }
    }
    const FocusTimeline timeline = m_store.timeline(day.from, std::min(day.to, std::max(now, day.from)), now);
    const bool within = std::any_of(timeline.idle.begin(), timeline.idle.end(), [&](const Interval& idle) {
        return idle.end - idle.start >= kMinAway && idle.start <= start && end <= idle.end;
    });
    if (!within) {
        return Refusal{409, "only away periods of 5 minutes or more can be answered, within one period"};
    }
    return m_store.addAwayAnswer(start, end, project ? std::optional(projectNamed(*project)) : std::nullopt);
}

std::optional<Refusal> DunmereReports::removeAwayAnswer(std::int64_t id) {
    const auto answer = m_store.awayAnswer(id);
    if (!answer) {
        return Refusal{404, "no such away answer"};
    }
    const std::string day = dayOf(answer->start).key;
    for (const BilledRange& range : m_store.billedRanges()) {
        if (day >= range.firstDay && day <= range.lastDay) {
            return Refusal{409, "this day has been billed; its time can no longer change"};
        }
    }
    m_store.deleteAwayAnswer(id);
    return std::nullopt;
}

std::variant<std::int64_t, Refusal> DunmereReports::assignTime(const ManualEntry& entry, Millis now) {
    // With end after start, the difference taken unsigned is exact for any two 64-bit times.
    if (entry.end <= entry.start ||
        static_cast<std::uint64_t>(entry.end) - static_cast<std::uint64_t>(entry.start) > 24 * 3'600'000u) {
        return Refusal{400, "\"start\" must come before \"end\", at most 24 hours before it"};
    }
    if (entry.end > now) {
        return Refusal{400, "time can be assigned up to now, not ahead"};
    }
    if (entry.project.empty() || entry.project.size() > 200) {
        return Refusal{400, "\"project\" must be a name of 1 to 200 characters"};
    }
    if (entry.note.size() > 2000) {
        return Refusal{400, "\"note\" may have up to 2000 characters"};
    }
    const std::string first = dayOf(entry.start).key, last = dayOf(entry.end - 1).key;
    for (const BilledRange& range : m_store.billedRanges()) {
        if (first <= range.lastDay && last >= range.firstDay) {
            return Refusal{409, "this day has been billed; its time can no longer change"};
        }
    }
    ManualEntry named = entry;
    named.project = projectNamed(entry.project);
    return m_store.addManualEntry(named);
}

std::optional<Refusal> DunmereReports::removeAssignedTime(std::int64_t id) {
    const auto entry = m_store.manualEntry(id);
    if (!entry) {
        return Refusal{404, "no such entry"};
    }
    const std::string first = dayOf(entry->start).key, last = dayOf(entry->end - 1).key;
    for (const BilledRange& range : m_store.billedRanges()) {
        if (first <= range.lastDay && last >= range.firstDay) {
            return Refusal{409, "this day has been billed; its time can no longer change"};
        }
    }
    m_store.deleteManualEntry(id);
    return std::nullopt;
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
