#include "store/StoredRules.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ServerLog.h"

namespace dunmere {

std::optional<Rule> storedRule(std::int64_t id, const std::string& body, std::set<std::int64_t>& reported) {
    try {
        Rule rule = ruleFromJson(nlohmann::json::parse(body, nullptr, false));
        rule.id = id;
        return rule;
    } catch (const RuleError& error) {
        // It stays stored and claims nothing.
        if (reported.insert(id).second) {
            logLine("project rule %lld is not used: %s", static_cast<long long>(id), error.what());
        }
        return std::nullopt;
    }
}

bool moveInOrder(std::vector<std::int64_t>& order, std::int64_t id, std::int64_t position) {
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) {
        return false;
    }
    order.erase(it);
    const auto at = static_cast<std::size_t>(
        std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(order.size())));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
    return true;
}

std::optional<std::string> storedRuleProblem(const std::string& body) {
    try {
        ruleFromJson(nlohmann::json::parse(body, nullptr, false));
        return std::nullopt;
    } catch (const RuleError& error) {
        return std::string(error.what());
    }
}

} // namespace dunmere
