#include "DunmereCorrections.h"

#include <algorithm>
#include <functional>
#include <map>

namespace dunmere {

namespace {

constexpr const char* kBilled = "this day has been billed; its time can no longer change";

void addDays(std::set<std::string>& days, Millis start, Millis end) {
    for (DaySpan day = dayOf(start); day.from < end || day.from == start; day = dayOf(day.to)) {
        days.insert(day.key);
        if (day.to >= end) {
            break;
        }
    }
}

// The timelines of whole days up to now, each read once.
class DayTimelines {
public:
    DayTimelines(Store& store, Millis now) : m_store(store), m_now(now) {}
    // Nothing for a day that has not begun.
    const FocusTimeline* of(const DaySpan& day) {
        if (day.from >= m_now) {
            return nullptr;
        }
        auto it = m_days.find(day.key);
        if (it == m_days.end()) {
            it = m_days.emplace(day.key, m_store.timeline(day.from, std::min(day.to, m_now), m_now)).first;
        }
        return &it->second;
    }

private:
    Store& m_store;
    Millis m_now;
    std::map<std::string, FocusTimeline> m_days;
};

// The event whose window is in front across `at` and stays (began before it, not deleted): 0 for none.
std::int64_t resumedAt(DayTimelines& timelines, Millis at, const std::set<std::int64_t>& deleted) {
    const FocusTimeline* timeline = timelines.of(dayOf(at));
    if (!timeline) {
        return 0;
    }
    for (const FocusBlock& b : timeline->blocks) {
        if (b.start < at && at < b.end) {
            return deleted.count(b.eventId) ? 0 : b.eventId;
        }
    }
    return 0;
}

} // namespace

std::optional<Refusal> billedRefusal(Store& store, const std::string& first, const std::string& last) {
    for (const BilledRange& range : store.billedRanges()) {
        if (first <= range.lastDay && last >= range.firstDay) {
            return Refusal{409, kBilled};
        }
    }
    return std::nullopt;
}

std::variant<Activity, Refusal> changeActivity(Store& store, std::int64_t id, const ActivityChange& change,
                                               Millis now) {
    auto found = store.activity(id);
    if (!found) {
        return Refusal{404, "no such activity"};
    }
    Activity next = *found;
    if (change.name) {
        if (change.name->empty() || change.name->size() > 200) {
            return Refusal{400, "\"name\" must be a name of 1 to 200 characters"};
        }
        next.name = *change.name;
    }
    if (change.project && (change.project->empty() || change.project->size() > 200)) {
        return Refusal{400, "\"project\" must be a name of 1 to 200 characters"};
    }
    next.start = change.start.value_or(next.start);
    if (change.setEnd) {
        if (!change.end && found->end) {
            return Refusal{400, "only the activity running now can run on; give \"end\" a time"};
        }
        next.end = change.end;
    }
    if (next.end && *next.end <= next.start) {
        return Refusal{400, "\"start\" must come before \"end\""};
    }
    if (next.start > now || (next.end && *next.end > now)) {
        return Refusal{400, "an activity can be changed up to now, not ahead"};
    }
    // Neither the days it had nor the days it gets may be billed.
    const Millis oldEnd = found->end.value_or(now), newEnd = next.end.value_or(now);
    const std::string first = dayOf(std::min(found->start, next.start)).key;
    const std::string last = dayOf(std::max(std::max(oldEnd, newEnd) - 1, std::min(found->start, next.start))).key;
    if (auto refusal = billedRefusal(store, first, last)) {
        return *refusal;
    }
    if (change.project) {
        if (auto known = projectByName(store, *change.project)) {
            next.projectId = known->id;
        } else {
            next.projectId = store.addProject(*change.project, "#4a90d9");
        }
    }
    store.updateActivity(next);
    return *store.activity(id);
}

std::optional<Refusal> removeActivity(Store& store, std::int64_t id, Millis now) {
    const auto found = store.activity(id);
    if (!found) {
        return Refusal{404, "no such activity"};
    }
    const Millis end = std::max(found->end.value_or(now), found->start + 1);
    if (auto refusal = billedRefusal(store, dayOf(found->start).key, dayOf(std::max(found->start, end - 1)).key)) {
        return *refusal;
    }
    store.deleteActivity(id);
    return std::nullopt;
}

std::variant<ErasePlan, Refusal> planErase(Store& store, const EraseRequest& request, Millis now) {
    const EventPick& pick = request.pick;
    if (pick.to <= pick.from) {
        return Refusal{400, "\"from\" must come before \"to\""};
    }
    const bool wholeRange = pick.application.empty() && pick.site.empty();
    ErasePlan plan;
    plan.events = store.pickEvents(pick);
    std::set<std::int64_t> ids;
    for (const PickedEvent& e : plan.events) {
        ids.insert(e.id);
        plan.screenshots += e.hasScreenshot && !request.blank ? 1 : 0; // blanking keeps them
    }
    // The windows the picked events brought to the front, read day by day over the days they lie
    // on and the day after each (a window may run past midnight).
    std::vector<Interval> windows;
    std::vector<Interval> spans;
    if (wholeRange) {
        // Not ahead of now: what comes later is no part of it.
        spans.push_back({pick.from, std::min(pick.to, now)});
    }
    DayTimelines timelines(store, now);
    std::set<std::string> readDays;
    auto readDay = [&](const DaySpan& day) {
        const FocusTimeline* timeline = timelines.of(day);
        if (!readDays.insert(day.key).second || !timeline) {
            return;
        }
        for (const FocusBlock& b : timeline->blocks) {
            if (ids.count(b.eventId)) {
                windows.push_back({b.start, b.end});
            }
        }
    };
    for (const PickedEvent& e : plan.events) {
        const DaySpan day = dayOf(e.timestamp);
        readDay(day);
        readDay(dayOf(day.to));
    }
    std::vector<Interval> counted = disjoint(windows);
    if (!request.blank) {
        spans.insert(spans.end(), windows.begin(), windows.end());
        counted = disjoint(spans);
        for (const Interval& span : counted) {
            plan.erased.push_back({span.start, span.end, resumedAt(timelines, span.end, ids)});
        }
    }
    // The focus and idle time that goes: what the timeline of the days the erased time lies on has
    // there; when blanking, the time of the blanked windows.
    std::set<std::string> countedDays;
    for (const Interval& span : counted) {
        addDays(countedDays, span.start, span.end);
    }
    for (const std::string& key : countedDays) {
        const FocusTimeline* timeline = timelines.of(*dayNamed(key));
        if (!timeline) {
            continue;
        }
        for (const FocusBlock& b : timeline->blocks) {
            plan.focus += coveredWithin(b.start, b.end, counted);
        }
        if (!request.blank) {
            for (const Interval& i : timeline->idle) {
                plan.idle += coveredWithin(i.start, i.end, counted);
            }
        }
    }
    plan.days = countedDays;
    for (const PickedEvent& e : plan.events) {
        plan.days.insert(dayOf(e.timestamp).key);
    }
    const std::vector<BilledRange> billed = store.billedRanges();
    for (const std::string& d : plan.days) {
        for (const BilledRange& range : billed) {
            if (d >= range.firstDay && d <= range.lastDay) {
                return Refusal{409, d + " has been billed; its time can no longer change"};
            }
        }
    }
    std::string named = request.blank ? "blank" : "delete";
    for (const PickedEvent& e : plan.events) {
        named += ":" + std::to_string(e.id);
    }
    for (const ErasedTime& span : plan.erased) {
        named += "/" + std::to_string(span.start) + "-" + std::to_string(span.end) + "@" + std::to_string(span.resumeEvent);
    }
    char token[17];
    std::snprintf(token, sizeof token, "%016zx", std::hash<std::string>{}(named));
    plan.token = token;
    return plan;
}

std::variant<ErasePlan, Refusal> erase(Store& store, const EraseRequest& request, const std::string& token,
                                       Millis now) {
    auto planned = planErase(store, request, now);
    if (auto* plan = std::get_if<ErasePlan>(&planned)) {
        if (plan->token != token) {
            return Refusal{409, "what this would take has changed since its preview; look at the preview again"};
        }
        std::vector<std::int64_t> ids;
        for (const PickedEvent& e : plan->events) {
            ids.push_back(e.id);
        }
        if (request.blank) {
            store.blankEvents(ids);
        } else {
            plan->screenshots = store.deleteEvents(ids, plan->erased);
        }
    }
    return planned;
}

} // namespace dunmere
