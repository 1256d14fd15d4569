#pragma once
// Putting a day right afterwards: activities changed or removed by hand, and recorded events
// deleted or blanked for good. A billed day stays as it was billed: nothing here changes one.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "DunmereReports.h"
#include "store/Store.h"

namespace dunmere {

// The refusal when any day from `first` to `last` (day keys) lies in a billed range.
std::optional<Refusal> billedRefusal(Store& store, const std::string& first, const std::string& last);

// What an activity is to become; members left empty stay as they are.
struct ActivityChange {
    std::optional<std::string> project; // a project's name; a new name makes a new project
    std::optional<std::string> name;
    std::optional<Millis> start;
    bool setEnd = false;      // change the end to `end`
    std::optional<Millis> end; // with setEnd: nothing means it runs on (only an activity running now)
};

// Changes an activity: up to now, start before end, not on (or onto) a billed day. The activity as it is now.
std::variant<Activity, Refusal> changeActivity(Store& store, std::int64_t id, const ActivityChange& change, Millis now);
std::optional<Refusal> removeActivity(Store& store, std::int64_t id, Millis now);

// What to delete or blank: the events of [from, to), of one application or web site when named.
struct EraseRequest {
    EventPick pick;
    bool blank = false; // blank titles and addresses instead of deleting
};

// What an erase takes, worked out before it is done; `token` names exactly this, so that an erase
// asked for after its preview takes what the preview showed or nothing.
struct ErasePlan {
    std::vector<PickedEvent> events;
    std::vector<ErasedTime> erased; // the time that goes, sorted and disjoint (nothing when blanking)
    std::int64_t screenshots = 0;
    Millis focus = 0; // focus time of the windows that go (or are blanked)
    Millis idle = 0;  // idle time that goes
    std::set<std::string> days;
    std::string token;
};

std::variant<ErasePlan, Refusal> planErase(Store& store, const EraseRequest& request, Millis now);
// Carries out the plan `token` names; refuses when what it would take is no longer that. The plan done.
std::variant<ErasePlan, Refusal> erase(Store& store, const EraseRequest& request, const std::string& token,
                                       Millis now);

} // namespace dunmere
