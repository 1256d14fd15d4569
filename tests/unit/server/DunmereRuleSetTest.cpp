// Project rules as pure logic: which rule names a window's project, and which rules are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DunmereRuleSet.h"
#include "ServerTestSupport.h"

namespace dunmere::test {
namespace {

using nlohmann::json;

struct RuleCase {
    const char* what;
    std::vector<Rule> rules;
    const char* application;
    const char* path;
    const char* title;
    std::optional<std::string> project;
};

TEST(DunmereRuleSetTest, FirstMatchingRuleNamesTheProject) {
    using F = RuleField;
    const RuleCase cases[] = {
        {"application text, any case",
         {rule("Dev", {contains(F::Application, "code")})},
         "Code",
         "",
         "x",
         "Dev"},
        {"a plain text folds case as Unicode does, beyond ASCII",
         {rule("Müller", {contains(F::Title, "MÜLLER")})},
         "Mail",
         "",
         "Re: Angebot müller GmbH",
         "Müller"},
        {"a regular expression ignores case beyond ASCII too",
         {rule("Müller", {regex(F::Title, "^RE: .*MÜLLER")})},
         "Mail",
         "",
         "Re: Angebot müller GmbH",
         "Müller"},
        {"and folds a sharp s to ss",
         {rule("Street", {contains(F::Title, "STRASSE")})},
         "Maps",
         "",
         "Hauptstraße 5",
         "Street"},
        {"title or address: the title holds",
         {rule("Acme", {contains(F::Window, "ACME")})},
         "Firefox",
         "https://example.org/",
         "Acme board",
         "Acme"},
        {"title or address: the address holds, where a search finds it too",
         {rule("Acme", {contains(F::Window, "acme")})},
         "Firefox",
         "https://acme.example.org/board",
         "Board",
         "Acme"},
        {"title or address, negated: neither may hold",
         {rule("Other", {contains(F::Application, "firefox"), contains(F::Window, "acme", true)})},
         "Firefox",
         "https://acme.example.org/board",
         "Board",
         std::nullopt},
        {"no rule matches",
         {rule("Dev", {contains(F::Application, "code")})},
         "Firefox",
         "",
         "x",
         std::nullopt},
        {"AND: both hold",
         {rule("Acme", {contains(F::Application, "firefox"), contains(F::Host, "acme.com")})},
         "Firefox",
         "https://www.acme.com/board",
         "Board",
         "Acme"},
        {"AND: one fails",
         {rule("Acme", {contains(F::Application, "firefox"), contains(F::Host, "acme.com")})},
         "Firefox",
         "https://example.org/acme.com",
         "Board",
         std::nullopt},
        {"NOT excludes",
         {rule("Work", {contains(F::Application, "firefox"), contains(F::Host, "youtube", true)})},
         "Firefox",
         "https://youtube.com/watch",
         "Video",
         std::nullopt},
        {"NOT lets others through",
         {rule("Work", {contains(F::Application, "firefox"), contains(F::Host, "youtube", true)})},
         "Firefox",
         "https://docs.rs/serde",
         "serde",
         "Work"},
        {"capture group names the project",
         {rule("Client: $1", {regex(F::Title, R"(\[(\w+)\])")})},
         "Code",
         "",
         "main.cpp [Acme] - Code",
         "Client: Acme"},
        {"groups count on across conditions",
         {rule("$2/$1",
               {regex(F::Host, R"(^(\w+)\.example\.org$)"), regex(F::UrlPath, R"(^/projects/(\w+))")})},
         "Firefox",
         "https://team.example.org/projects/apollo/issues?id=4",
         "",
         "apollo/team"},
        {"an empty group claims nothing, a later rule does",
         {rule("Client: $1", {regex(F::Title, R"(client=(\w*))")}),
          rule("Other", {contains(F::Title, "client")})},
         "Code",
         "",
         "client= none",
         "Other"},
        {"earlier rule wins",
         {rule("First", {contains(F::Application, "Code")}),
          rule("Second", {contains(F::Application, "Code")})},
         "Code",
         "",
         "",
         "First"},
        {"URL path, not query",
         {rule("Docs", {contains(F::UrlPath, "/guide")})},
         "Firefox",
         "https://x.org/a?next=/guide",
         "",
         std::nullopt},
        {"document path of a file",
         {rule("Thesis", {contains(F::Document, "/thesis/")})},
         "Writer",
         "/home/ana/thesis/ch1.odt",
         "",
         "Thesis"},
        {"a web address is no document",
         {rule("Thesis", {contains(F::Document, "thesis")})},
         "Firefox",
         "https://x.org/thesis",
         "",
         std::nullopt},
        {"host ignores www, port and user",
         {rule("Git", {regex(F::Host, "^git\\.acme\\.com$")})},
         "Firefox",
         "https://me@www.git.acme.com:8443/r",
         "",
         "Git"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const DunmereRuleSet rules(c.rules);
        const std::string app = c.application, path = c.path, title = c.title;
        EXPECT_EQ(rules.projectFor({app, path, title}), c.project);
    }
}

TEST(DunmereRuleSetTest, RefusesRulesThatCannotWork) {
    const struct {
        const char* body;
        const char* mentions;
    } cases[] = {
        {R"({"conditions": [{"field": "title", "value": "x"}]})", "project"},
        {R"({"project": " ", "conditions": [{"field": "title", "value": "x"}]})", "project name"},
        {R"({"project": "P", "conditions": []})", "at least one condition"},
        {R"({"project": "P", "conditions": [{"field": "colour", "value": "x"}]})", "colour"},
        {R"({"project": "P", "conditions": [{"field": "title", "match": "glob", "value": "x"}]})", "match"},
        {R"({"project": "P", "conditions": [{"field": "title", "value": ""}]})", "value"},
        {R"({"project": "P", "conditions": [{"field": "title", "value": "x", "not": "yes"}]})", "not"},
        {R"({"project": "P", "conditions": [{"field": "title", "match": "regex", "value": "(unclosed"}]})",
         "(unclosed"},
        // Constructs that need backtracking are refused by name.
        {R"j({"project": "P", "conditions": [{"field": "title", "match": "regex", "value": "draft(?= notes)"}]})j",
         "(?="},
        {R"j({"project": "P", "conditions": [{"field": "title", "match": "regex", "value": "(?<!re)view"}]})j",
         "(?<"},
        {R"j({"project": "P", "conditions": [{"field": "title", "match": "regex", "value": "(\\w)\\1"}]})j",
         "\\1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            ruleFromJson(json::parse(c.body));
            ADD_FAILURE() << "accepted";
        } catch (const RuleError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
    // What is accepted comes back the same way.
    const json good = json::parse(R"({"project": "Client: $1", "conditions": [
        {"field": "title", "match": "regex", "value": "\\[(\\w+)\\]", "not": false},
        {"field": "host", "match": "contains", "value": "youtube", "not": true}]})");
    json back = ruleToJson(ruleFromJson(good));
    back.erase("id");
    EXPECT_EQ(back, good);
}

// Patterns that take exponential time in a backtracking engine answer at once, with their usual
// meaning (and groups), on the texts that made them spin.
TEST(DunmereRuleSetTest, PathologicalPatternsMatchInLinearTime) {
    using F = RuleField;
    const std::string title = "Quarterly planning notes for the product team (draft)";
    const std::string as(1500, 'a');
    const std::string asThenOther = as + "!";
    const RuleCase cases[] = {
        {"nested repetition against an ordinary title", {rule("Words", {regex(F::Title, R"(^(\w+\s?)+$)")})},
         "Editor", "", title.c_str(), std::nullopt},
        {"nested repetition against a long run", {rule("Runs", {regex(F::Title, "(a+)+$")})}, "Editor", "",
         asThenOther.c_str(), std::nullopt},
        {"the same run, matching", {rule("Runs", {regex(F::Title, "^(a+)+$")})}, "Editor", "", as.c_str(),
         "Runs"},
        {"groups still name the project", {rule("Team: $1", {regex(F::Title, R"(for the (\w+) team)")})},
         "Editor", "", title.c_str(), "Team: product"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DunmereRuleSet rules(c.rules);
        const std::string app = c.application, path = c.path, text = c.title;
        EXPECT_EQ(rules.projectFor({app, path, text}), c.project);
    }
}

} // namespace
} // namespace dunmere::test
