#pragma once
// A named, coloured project that the server knows by an identifier.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tr {

class TRActivity;

class TRProject {
public:
    using ActivityList = std::vector<std::shared_ptr<TRActivity>>;

    // The colour text ("#rrggbb"), exactly as received or as made by the record window.
    const std::optional<std::string>& color() const { return m_color; }
    void setColor(std::optional<std::string> color) { m_color = std::move(color); }
    // Plain, never percent-encoded in memory.
    const std::optional<std::string>& name() const { return m_name; }
    void setName(std::optional<std::string> name) { m_name = std::move(name); }
    // Absent until the server has stored the project.
    const std::optional<std::string>& projectID() const { return m_projectID; }
    void setProjectID(std::optional<std::string> projectID) { m_projectID = std::move(projectID); }
    // The distinct activities in the server's order; absent until the project controller sets it.
    const std::optional<ActivityList>& activities() const { return m_activities; }
    // Keeps the order and drops null entries and every entry equal to (or the same record as)
    // an earlier one.
    void setActivities(std::optional<ActivityList> activities);

    // {"color", "name" percent-encoded, "id" only when there is an identifier}. A project
    // without a colour or a name has no dictionary form: nothing is answered then, so that no
    // incomplete project is ever sent.
    std::optional<nlohmann::json> dictRepresentation() const;

    // Reads "color" (unchanged), "name" (percent-decoded) and "id"; a missing key leaves its
    // field absent. Answers true when colour, name and identifier are all present afterwards.
    //
    // Values of other JSON types: a number (integer) for "id" is taken as its decimal text,
    // since servers often send numeric identifiers and the client must be able to use them in
    // paths; every other value that is not text (null, a fractional number, boolean, array,
    // object) leaves its field absent. A top-level value that is not an object imports
    // nothing, clears nothing and answers false.
    bool importValuesForKeysWithObject(const nlohmann::json& object);

    // Equal when both have an identifier and the identifiers are the same text. A project
    // without an identifier is equal to no project, itself included.
    bool isEqual(const TRProject& other) const;
    // Consistent with isEqual: derived from the identifier only.
    std::size_t hash() const;

    std::string description() const;

private:
    std::optional<std::string> m_color;
    std::optional<std::string> m_name;
    std::optional<std::string> m_projectID;
    std::optional<ActivityList> m_activities;
};

// For hashed containers of shared records that follow the records' own equality.
struct TRProjectHash {
    std::size_t operator()(const std::shared_ptr<TRProject>& project) const {
        return project ? project->hash() : 0;
    }
};
struct TRProjectEqual {
    bool operator()(const std::shared_ptr<TRProject>& a, const std::shared_ptr<TRProject>& b) const {
        return a && b && a->isEqual(*b);
    }
};

} // namespace tr
