#include "DunmereRuleSet.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <re2/re2.h>

#include "DunmereFocus.h"
#include "DunmereText.h"
#include "core/TRUtils.h"

namespace dunmere {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxValueLength = 1000;
constexpr std::size_t kMaxConditions = 20;
constexpr std::size_t kMaxProjectLength = 200;
// Regular expressions run in RE2, in time linear in the text; texts are still cut to this length
// before a regular expression sees them, which bounds the cost of one window whatever its title.
constexpr std::size_t kMaxMatchedLength = 2000;

// What RE2 makes of a pattern: case-insensitive, UTF-8, errors kept for the person who wrote it.
std::unique_ptr<RE2> compilePattern(const std::string& value) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    auto pattern = std::make_unique<RE2>(value, options);
    if (pattern->ok()) {
        return pattern;
    }
    std::string message = "the regular expression \"" + value + "\" is not valid: " + pattern->error();
    if (pattern->error_code() == RE2::ErrorBadPerlOp || pattern->error_code() == RE2::ErrorBadEscape) {
        // Look-arounds and back-references are the constructs that cannot run in linear time.
        message += " (look-ahead, look-behind and back-references such as \\1 are not supported)";
    }
    throw RuleError(message);
}

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
void cutText(std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

struct FieldName {
    RuleField field;
    const char* name;
};
constexpr std::array<FieldName, 6> kFields = {{{RuleField::Application, "application"},
                                               {RuleField::Title, "title"},
                                               {RuleField::Host, "host"},
                                               {RuleField::UrlPath, "path"},
                                               {RuleField::Document, "document"},
                                               {RuleField::Window, "window"}}};

const char* fieldName(RuleField field) {
    for (const auto& f : kFields) {
        if (f.field == field) {
            return f.name;
        }
    }
    return "application";
}

std::string lower(std::string text) {
    return tr::TRUtils::asciiLowercase(text);
}

bool isWebAddress(const std::string& path) {
    return !hostOf(path).empty() || lower(path.substr(0, 7)) == "http://" ||
           lower(path.substr(0, 8)) == "https://";
}

// The texts a condition on `field` looks at: one, or for a window's title or address the title,
// then the address or document path (the texts a search looks at).
std::vector<std::string> fieldTexts(RuleField field, const RuleSubject& subject) {
    switch (field) {
    case RuleField::Window:
        return {subject.title, subject.path};
    case RuleField::Application:
        return {subject.application};
    case RuleField::Title:
        return {subject.title};
    case RuleField::Host:
        return {hostOf(subject.path)};
    case RuleField::UrlPath:
        return {urlPathOf(subject.path)};
    case RuleField::Document:
        return {isWebAddress(subject.path) ? std::string() : subject.path};
    }
    return {};
}

} // namespace

struct DunmereRuleSet::Compiled {
    struct Condition {
        RuleCondition source;
        std::string folded; // for plain texts
        std::shared_ptr<const RE2> pattern; // for regular expressions
    };
    Rule rule;
    std::vector<Condition> conditions;
};

Rule ruleFromJson(const json& body) {
    if (!body.is_object()) {
        throw RuleError("a rule must be a JSON object");
    }
    Rule rule;
    auto project = body.find("project");
    if (project == body.end() || !project->is_string()) {
        throw RuleError("a rule needs a project name (member \"project\")");
    }
    rule.project = project->get<std::string>();
    rule.project.erase(0, rule.project.find_first_not_of(" \t"));
    rule.project.erase(rule.project.find_last_not_of(" \t") + 1);
    if (rule.project.empty() || rule.project.size() > kMaxProjectLength) {
        throw RuleError("the project name must have 1 to 200 characters");
    }
    auto conditions = body.find("conditions");
    if (conditions == body.end() || !conditions->is_array() || conditions->empty()) {
        throw RuleError("a rule needs at least one condition");
    }
    if (conditions->size() > kMaxConditions) {
        throw RuleError("a rule may have at most 20 conditions");
    }
    for (const json& c : *conditions) {
        if (!c.is_object()) {
            throw RuleError("each condition must be a JSON object");
        }
        RuleCondition condition;
        const std::string field = c.value("field", "");
        auto known =
            std::find_if(kFields.begin(), kFields.end(), [&](const FieldName& f) { return field == f.name; });
        if (known == kFields.end()) {
            throw RuleError("unknown condition field \"" + field +
                            "\" (use application, title, host, path or document)");
        }
        condition.field = known->field;
        const std::string match = c.value("match", "contains");
        if (match != "contains" && match != "regex") {
            throw RuleError("a condition's \"match\" is \"contains\" or \"regex\"");
        }
        condition.regex = match == "regex";
        auto negate = c.find("not");
        if (negate != c.end() && !negate->is_boolean()) {
            throw RuleError("a condition's \"not\" must be true or false");
        }
        condition.negate = negate != c.end() && negate->get<bool>();
        auto value = c.find("value");
        if (value == c.end() || !value->is_string() || value->get_ref<const std::string&>().empty() ||
            value->get_ref<const std::string&>().size() > kMaxValueLength) {
            throw RuleError("each condition needs a text of 1 to 1000 characters (member \"value\")");
        }
        condition.value = value->get<std::string>();
        rule.conditions.push_back(std::move(condition));
    }
    DunmereRuleSet check({rule}); // throws for a pattern that does not compile
    return rule;
}

json ruleToJson(const Rule& rule) {
    json conditions = json::array();
    for (const auto& c : rule.conditions) {
        conditions.push_back({{"field", fieldName(c.field)},
                              {"match", c.regex ? "regex" : "contains"},
                              {"not", c.negate},
                              {"value", c.value}});
    }
    return {{"id", rule.id}, {"project", rule.project}, {"conditions", conditions}};
}

DunmereRuleSet::DunmereRuleSet(std::vector<Rule> rules) {
    m_rules.reserve(rules.size());
    for (Rule& rule : rules) {
        Compiled compiled;
        for (const RuleCondition& c : rule.conditions) {
            Compiled::Condition condition{c, foldCase(c.value), nullptr};
            if (c.regex) {
                condition.pattern = compilePattern(c.value);
            }
            compiled.conditions.push_back(std::move(condition));
        }
        compiled.rule = std::move(rule);
        m_rules.push_back(std::move(compiled));
    }
}

DunmereRuleSet::~DunmereRuleSet() = default;
DunmereRuleSet::DunmereRuleSet(DunmereRuleSet&&) noexcept = default;
DunmereRuleSet& DunmereRuleSet::operator=(DunmereRuleSet&&) noexcept = default;

bool DunmereRuleSet::empty() const {
    return m_rules.empty();
}

std::optional<std::string> DunmereRuleSet::projectFor(const RuleSubject& subject) const {
    auto match = matchFor(subject);
    return match ? std::optional<std::string>(std::move(match->project)) : std::nullopt;
}

std::optional<DunmereRuleSet::Match> DunmereRuleSet::matchFor(const RuleSubject& subject) const {
    for (const Compiled& rule : m_rules) {
        // Capture groups count on across the rule's matching regular expressions, in order.
        std::vector<std::string> groups;
        bool holds = true;
        for (const auto& c : rule.conditions) {
            bool matched = false;
            for (std::string text : fieldTexts(c.source.field, subject)) {
                if (c.pattern) {
                    cutText(text, kMaxMatchedLength);
                    std::vector<re2::StringPiece> found(
                        static_cast<std::size_t>(c.pattern->NumberOfCapturingGroups()) + 1);
                    matched = c.pattern->Match(text, 0, text.size(), RE2::UNANCHORED, found.data(),
                                               static_cast<int>(found.size()));
                    if (matched && !c.source.negate) {
                        for (std::size_t i = 1; i < found.size(); ++i) {
                            groups.emplace_back(found[i].data() ? std::string(found[i]) : std::string());
                        }
                    }
                } else {
                    matched = containsFolded(text, c.folded);
                }
                if (matched) {
                    break;
                }
            }
            if (matched == c.source.negate) {
                holds = false;
                break;
            }
        }
        if (!holds) {
            continue;
        }
        std::string project;
        bool missingGroup = false;
        const std::string& name = rule.rule.project;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '$' && i + 1 < name.size() && name[i + 1] >= '1' && name[i + 1] <= '9') {
                const std::size_t group = static_cast<std::size_t>(name[i + 1] - '1');
                if (group >= groups.size() || groups[group].empty()) {
                    missingGroup = true;
                    break;
                }
                project += groups[group];
                ++i;
            } else {
                project += name[i];
            }
        }
        project.erase(0, project.find_first_not_of(" \t"));
        project.erase(project.find_last_not_of(" \t") + 1);
        // A name whose group matched nothing ("Client: $1" with an empty $1) claims nothing; later
        // rules may.
        if (missingGroup || project.empty()) {
            continue;
        }
        return Match{rule.rule.id, std::move(project)};
    }
    return std::nullopt;
}

} // namespace dunmere
