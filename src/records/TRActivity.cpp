#include "records/TRActivity.h"

#include <cstdio>
#include <functional>

#include "core/TRUtils.h"
#include "records/TRProject.h"

namespace tr {

namespace {

// The percent-decoded text under `key`; nothing when the key is missing, holds anything but
// text, or does not decode.
std::optional<std::string> decodedTextForKey(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return TRUtils::stringByRemovingPercentEncoding(it->get_ref<const std::string&>());
}

// The date under `key` read in either timestamp form; nothing for a missing key, null, a value
// that is not text, or a text that neither form reads ("null" included).
std::optional<TimePoint> dateForKey(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return TRUtils::dateFromString(it->get_ref<const std::string&>());
}

std::string textOrNull(const std::optional<std::string>& text) {
    return text ? *text : "(null)";
}

std::string dateOrNull(const std::optional<TimePoint>& date) {
    return date ? TRUtils::dateAsString(*date) : "(null)";
}

} // namespace

std::optional<nlohmann::json> TRActivity::dictRepresentation() const {
    if (!m_name || !m_startDate || !m_project || !m_project->projectID()) {
        return std::nullopt;
    }
    return nlohmann::json{{"activity", TRUtils::stringByAddingPercentEscapes(*m_name)},
                          {"end_date", m_endDate ? TRUtils::dateAsString(*m_endDate) : std::string("null")},
                          {"start_date", TRUtils::dateAsString(*m_startDate)},
                          {"id", m_activityID.value_or(std::string())},
                          {"project", *m_project->projectID()}};
}

bool TRActivity::importValuesForKeysWithObject(const nlohmann::json& object) {
    if (!object.is_object()) {
        return true;
    }
    // An integer identifier reads as its decimal text, which decoding leaves as it is.
    const auto identifier = TRUtils::identifierForKey(object, "id");
    m_activityID = identifier ? TRUtils::stringByRemovingPercentEncoding(*identifier) : std::nullopt;
    m_name = decodedTextForKey(object, "activity");
    m_color = decodedTextForKey(object, "color");
    m_startDate = dateForKey(object, "start_date");
    m_endDate = dateForKey(object, "end_date");
    m_projectName = decodedTextForKey(object, "project");
    return true;
}

bool TRActivity::isEqual(const TRActivity& other) const {
    return m_activityID && other.m_activityID && *m_activityID == *other.m_activityID &&
           m_endDate == other.m_endDate;
}

std::size_t TRActivity::hash() const {
    return m_activityID ? std::hash<std::string>{}(*m_activityID) : 0;
}

std::string TRActivity::description() const {
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "<TRActivity: %p>", static_cast<const void*>(this));
    return std::string(prefix) + "activityID = " + textOrNull(m_activityID) +
           ", name = " + textOrNull(m_name) + ", projectName = " + textOrNull(m_projectName) +
           ", startDate = " + dateOrNull(m_startDate) + ", endDate = " + dateOrNull(m_endDate);
}

} // namespace tr
