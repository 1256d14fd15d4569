#include "records/TRProject.h"

#include <cstdio>
#include <functional>

#include "core/TRUtils.h"
#include "records/TRActivity.h"

namespace tr {

namespace {

// The text under `key`, or nothing when the key is missing or holds anything but text.
std::optional<std::string> textForKey(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::string textOrNull(const std::optional<std::string>& text) {
    return text ? *text : "(null)";
}

} // namespace

void TRProject::setActivities(std::optional<ActivityList> activities) {
    if (!activities) {
        m_activities.reset();
        return;
    }
    ActivityList distinct;
    distinct.reserve(activities->size());
    for (auto& activity : *activities) {
        if (!activity) {
            continue;
        }
        bool seen = false;
        for (const auto& kept : distinct) {
            if (kept == activity || kept->isEqual(*activity)) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            distinct.push_back(std::move(activity));
        }
    }
    m_activities = std::move(distinct);
}

std::optional<nlohmann::json> TRProject::dictRepresentation() const {
    if (!m_color || !m_name) {
        return std::nullopt;
    }
    nlohmann::json dict{{"color", *m_color}, {"name", TRUtils::stringByAddingPercentEscapes(*m_name)}};
    if (m_projectID) {
        dict["id"] = *m_projectID;
    }
    return dict;
}

bool TRProject::importValuesForKeysWithObject(const nlohmann::json& object) {
    if (!object.is_object()) {
        return false;
    }
    m_color = textForKey(object, "color");
    const auto name = textForKey(object, "name");
    m_name = name ? TRUtils::stringByRemovingPercentEncoding(*name) : std::nullopt;
    m_projectID = TRUtils::identifierForKey(object, "id");
    return m_color && m_name && m_projectID;
}

bool TRProject::isEqual(const TRProject& other) const {
    return m_projectID && other.m_projectID && *m_projectID == *other.m_projectID;
}

std::size_t TRProject::hash() const {
    return m_projectID ? std::hash<std::string>{}(*m_projectID) : 0;
}

std::string TRProject::description() const {
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "<TRProject: %p>", static_cast<const void*>(this));
    return std::string(prefix) + "projectID = " + textOrNull(m_projectID) + ", name = " + textOrNull(m_name) +
           ", color = " + textOrNull(m_color) +
           ", activities = " + (m_activities ? std::to_string(m_activities->size()) : std::string("(null)"));
}

} // namespace tr
