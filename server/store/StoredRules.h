#pragma once
// Reading a stored rule's text, the same for both stores.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DunmereRuleSet.h"

namespace dunmere {

// The rule stored as `body` under `id`; nothing when it cannot run (stored by an earlier version
// that accepted it), logged once per id (`reported` holds the ids logged).
std::optional<Rule> storedRule(std::int64_t id, const std::string& body, std::set<std::int64_t>& reported);

// Moves `id` to `position` in the rules' `order` (0 first; past the end means last); false when
// `id` is not in it.
bool moveInOrder(std::vector<std::int64_t>& order, std::int64_t id, std::int64_t position);

// Why a stored rule cannot run; nothing when it can.
std::optional<std::string> storedRuleProblem(const std::string& body);

} // namespace dunmere
