#pragma once
// A named stretch of time recorded under a project.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Types.h"

namespace tr {

class TRProject;

class TRActivity {
public:
    // The server's identifier; "" for an activity the record window built until the server
    // answered its start request.
    const std::optional<std::string>& activityID() const { return m_activityID; }
    void setActivityID(std::optional<std::string> activityID) { m_activityID = std::move(activityID); }
    // As the server reports it, percent-decoded; read and held, never sent.
    const std::optional<std::string>& color() const { return m_color; }
    void setColor(std::optional<std::string> color) { m_color = std::move(color); }
    const std::optional<TimePoint>& startDate() const { return m_startDate; }
    void setStartDate(std::optional<TimePoint> date) { m_startDate = date; }
    // Absent while the activity is being recorded.
    const std::optional<TimePoint>& endDate() const { return m_endDate; }
    void setEndDate(std::optional<TimePoint> date) { m_endDate = date; }
    const std::optional<std::string>& name() const { return m_name; }
    void setName(std::optional<std::string> name) { m_name = std::move(name); }
    // The project's name as the server reports it.
    const std::optional<std::string>& projectName() const { return m_projectName; }
    void setProjectName(std::optional<std::string> name) { m_projectName = std::move(name); }
    // Set only for the running activity and for one the record window built; an activity
    // listed in a project's activities never refers back to it.
    const std::shared_ptr<TRProject>& project() const { return m_project; }
    void setProject(std::shared_ptr<TRProject> project) { m_project = std::move(project); }

    // {"activity" percent-encoded name, "start_date", "end_date" (the text "null" while
    // running), "id" ("" when none), "project" (the project's identifier)}. An activity without
    // a name, a start date, or a project with an identifier has no dictionary form: nothing is
    // answered then, so that no incomplete activity is ever sent.
    std::optional<nlohmann::json> dictRepresentation() const;

    // Reads "id", "activity", "color" and "project" percent-decoded, "start_date" and
    // "end_date" as timestamp texts; a missing key, the null value, a text that does not
    // decode or a date text that does not read leaves its field absent. `project` is not
    // touched. Always answers true: an activity is never rejected.
    //
    // Values of other JSON types: a number (integer) for "id" is taken as its decimal text,
    // since servers often send numeric identifiers and the client must be able to use them in
    // paths; every other value that is not text leaves its field absent. A top-level value
    // that is not an object imports nothing and clears nothing.
    bool importValuesForKeysWithObject(const nlohmann::json& object);

    // Equal when both have an identifier, the identifiers are the same text and the end dates
    // are equal (both absent or the same instant). Without an identifier, equal to nothing,
    // itself included.
    bool isEqual(const TRActivity& other) const;
    // Consistent with isEqual: derived from the identifier only.
    std::size_t hash() const;

    std::string description() const;

private:
    std::optional<std::string> m_activityID;
    std::optional<std::string> m_color;
    std::optional<TimePoint> m_startDate;
    std::optional<TimePoint> m_endDate;
    std::optional<std::string> m_name;
    std::optional<std::string> m_projectName;
    std::shared_ptr<TRProject> m_project;
};

struct TRActivityHash {
    std::size_t operator()(const std::shared_ptr<TRActivity>& activity) const {
        return activity ? activity->hash() : 0;
    }
};
struct TRActivityEqual {
    bool operator()(const std::shared_ptr<TRActivity>& a, const std::shared_ptr<TRActivity>& b) const {
        return a && b && a->isEqual(*b);
    }
};

} // namespace tr
