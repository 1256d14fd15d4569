#pragma once
// Project rules: an ordered list, each rule a set of conditions on what was in front (all must
// hold; any may be negated) and the project it assigns, whose name may take a regular expression's
// capture groups ("Client: $1"). The first rule that matches a window wins.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dunmere {

// A rule that cannot be used as written; what() says why, for the person who wrote it.
class RuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Window: the title or the address (or document path), as a search looks at a window.
enum class RuleField { Application, Title, Host, UrlPath, Document, Window };

struct RuleCondition {
    RuleField field = RuleField::Application;
    bool regex = false;  // a regular expression (RE2's syntax, any case) instead of a plain text
    bool negate = false; // the condition holds when the text does not match
    std::string value;
};

struct Rule {
    std::int64_t id = 0;
    std::string project; // may contain $1 … $9
    std::vector<RuleCondition> conditions;
};

// What a rule sees of one window.
struct RuleSubject {
    const std::string& application;
    const std::string& path;
    const std::string& title;
};

// Reads a rule from the web app's JSON ({"project", "conditions": [{"field", "match", "value",
// "not"}]}); throws RuleError naming the first problem. The id is left 0.
Rule ruleFromJson(const nlohmann::json& body);
nlohmann::json ruleToJson(const Rule& rule);

class DunmereRuleSet {
public:
    // Compiles the rules in order; throws RuleError for one that does not compile.
    explicit DunmereRuleSet(std::vector<Rule> rules);
    ~DunmereRuleSet();
    DunmereRuleSet(DunmereRuleSet&&) noexcept;
    DunmereRuleSet& operator=(DunmereRuleSet&&) noexcept;

    // The project of the first rule that matches, or nothing.
    std::optional<std::string> projectFor(const RuleSubject& subject) const;
    // The id of the rule that matched as well.
    struct Match {
        std::int64_t ruleId;
        std::string project;
    };
    std::optional<Match> matchFor(const RuleSubject& subject) const;
    bool empty() const;

private:
    struct Compiled;
    std::vector<Compiled> m_rules;
};

} // namespace dunmere
