#include "store/StoredSettings.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "DunmereText.h"

namespace dunmere {

std::optional<std::string> settingsWithRateRenamed(const std::string& settingsJson, const std::string& oldName,
                                                   const std::string& newName) {
    nlohmann::json settings = nlohmann::json::parse(settingsJson, nullptr, false);
    if (!settings.is_object() || !settings.contains("rates") || !settings["rates"].is_object()) {
        return std::nullopt;
    }
    nlohmann::json& rates = settings["rates"];
    const std::string folded = foldCase(oldName);
    std::vector<std::string> old;
    for (const auto& [name, rate] : rates.items()) {
        if (name != newName && foldCase(name) == folded) {
            old.push_back(name);
        }
    }
    if (old.empty()) {
        return std::nullopt;
    }
    for (const std::string& name : old) {
        if (!rates.contains(newName)) {
            rates[newName] = rates[name];
        }
        rates.erase(name);
    }
    return settings.dump();
}

} // namespace dunmere
