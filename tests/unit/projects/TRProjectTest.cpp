#include "records/TRProject.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "records/TRActivity.h"
#include "support/RecordDescription.h"

namespace tr {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 2013-04-05T14:07:09.010Z
const TimePoint kApril5 = TimePoint{1365170829010ms};

std::shared_ptr<TRProject> project(std::optional<std::string> id, std::optional<std::string> name = "Work",
                                   std::optional<std::string> color = "#1a2b3c") {
    auto p = std::make_shared<TRProject>();
    p->setProjectID(std::move(id));
    p->setName(std::move(name));
    p->setColor(std::move(color));
    return p;
}

std::shared_ptr<TRActivity> activity(std::optional<std::string> id,
                                     std::optional<TimePoint> end = std::nullopt) {
    auto a = std::make_shared<TRActivity>();
    a->setActivityID(std::move(id));
    a->setEndDate(end);
    return a;
}

// --- Project -------------------------------------------------------------------------------

TEST(TRProjectTest, Dictionary) {
    EXPECT_EQ(project(std::nullopt, "Client A/B")->dictRepresentation(),
              (json{{"color", "#1a2b3c"}, {"name", "Client%20A/B"}}));
    EXPECT_EQ(project("17", "Caf\xC3\xA9 Work")->dictRepresentation(),
              (json{{"color", "#1a2b3c"}, {"name", "Caf%C3%A9%20Work"}, {"id", "17"}}));
    EXPECT_EQ(project("17", "R&D")->dictRepresentation()->at("name"), "R&D");

    // No dictionary form without a colour or a name; activities never appear.
    EXPECT_EQ(project("17", std::nullopt)->dictRepresentation(), std::nullopt);
    EXPECT_EQ(project("17", "Work", std::nullopt)->dictRepresentation(), std::nullopt);
    auto withActivities = project("17");
    withActivities->setActivities(TRProject::ActivityList{activity("1")});
    EXPECT_EQ(withActivities->dictRepresentation()->size(), 3u);
}

struct ProjectImportCase {
    const char* name;
    json object;
    bool usable;
    std::optional<std::string> color, projectName, id;
};

TEST(TRProjectTest, Import) {
    const ProjectImportCase cases[] = {
        {"complete",
         {{"color", "#FF0000"}, {"name", "Daily%20Work"}, {"id", "17"}},
         true,
         "#FF0000",
         "Daily Work",
         "17"},
        {"extra keys ignored",
         {{"color", "#fff"}, {"name", "A"}, {"id", "x"}, {"activities", json::array()}, {"extra", 1}},
         true,
         "#fff",
         "A",
         "x"},
        {"no colour", {{"name", "A"}, {"id", "17"}}, false, std::nullopt, "A", "17"},
        {"no id", {{"color", "#fff"}, {"name", "A"}}, false, "#fff", "A", std::nullopt},
        {"no name", {{"color", "#fff"}, {"id", "17"}}, false, "#fff", std::nullopt, "17"},
        {"name does not decode",
         {{"color", "#fff"}, {"name", "100%"}, {"id", "17"}},
         false,
         "#fff",
         std::nullopt,
         "17"},
        {"colour not decoded", {{"color", "%23fff"}, {"name", "A"}, {"id", "17"}}, true, "%23fff", "A", "17"},
        {"id not decoded", {{"color", "#fff"}, {"name", "A"}, {"id", "a%20b"}}, true, "#fff", "A", "a%20b"},
        // Other JSON types.
        {"integer id", {{"color", "#fff"}, {"name", "A"}, {"id", 17}}, true, "#fff", "A", "17"},
        {"negative id", {{"color", "#fff"}, {"name", "A"}, {"id", -3}}, true, "#fff", "A", "-3"},
        {"huge id",
         {{"color", "#fff"}, {"name", "A"}, {"id", 18446744073709551615ULL}},
         true,
         "#fff",
         "A",
         "18446744073709551615"},
        {"fractional id", {{"color", "#fff"}, {"name", "A"}, {"id", 1.5}}, false, "#fff", "A", std::nullopt},
        {"null id", {{"color", "#fff"}, {"name", "A"}, {"id", nullptr}}, false, "#fff", "A", std::nullopt},
        {"number name", {{"color", "#fff"}, {"name", 42}, {"id", "17"}}, false, "#fff", std::nullopt, "17"},
        {"null name",
         {{"color", "#fff"}, {"name", nullptr}, {"id", "17"}},
         false,
         "#fff",
         std::nullopt,
         "17"},
        {"array colour",
         {{"color", json::array({"#fff"})}, {"name", "A"}, {"id", "17"}},
         false,
         std::nullopt,
         "A",
         "17"},
        {"object id",
         {{"color", "#fff"}, {"name", "A"}, {"id", {{"v", 1}}}},
         false,
         "#fff",
         "A",
         std::nullopt},
        {"boolean colour", {{"color", true}, {"name", "A"}, {"id", "17"}}, false, std::nullopt, "A", "17"},
        {"empty object", json::object(), false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TRProject p;
        EXPECT_EQ(p.importValuesForKeysWithObject(c.object), c.usable) << c.name;
        EXPECT_EQ(p.color(), c.color) << c.name;
        EXPECT_EQ(p.name(), c.projectName) << c.name;
        EXPECT_EQ(p.projectID(), c.id) << c.name;
    }
}

TEST(TRProjectTest, ImportReplacesEveryFieldAndNonObjectsImportNothing) {
    auto p = project("17", "Old", "#000000");
    EXPECT_FALSE(p->importValuesForKeysWithObject(json{{"name", "New"}}));
    EXPECT_EQ(p->name(), "New");
    EXPECT_EQ(p->projectID(), std::nullopt);
    EXPECT_EQ(p->color(), std::nullopt);

    for (const json& value : {json(nullptr), json("text"), json(17), json::array({{{"id", "17"}}})}) {
        auto q = project("17");
        EXPECT_FALSE(q->importValuesForKeysWithObject(value)) << value.dump();
        EXPECT_EQ(q->projectID(), "17");
        EXPECT_EQ(q->name(), "Work");
    }
}

TEST(TRProjectTest, EqualityFollowsTheIdentifierOnly) {
    EXPECT_TRUE(project("17", "A", "#000000")->isEqual(*project("17", "B", "#ffffff")));
    EXPECT_FALSE(project("17")->isEqual(*project("017")));
    EXPECT_FALSE(project("a")->isEqual(*project("A")));
    EXPECT_FALSE(project("17")->isEqual(*project(std::nullopt)));
    const auto noID = project(std::nullopt);
    EXPECT_FALSE(noID->isEqual(*noID));
    EXPECT_TRUE(project("")->isEqual(*project("")));

    EXPECT_EQ(project("17", "A")->hash(), project("17", "B")->hash());
    std::unordered_set<std::shared_ptr<TRProject>, TRProjectHash, TRProjectEqual> set;
    set.insert(project("17", "A"));
    EXPECT_FALSE(set.insert(project("17", "B")).second);
    EXPECT_TRUE(set.insert(project("18")).second);
    EXPECT_EQ(set.count(project("17", "C")), 1u);
}

TEST(TRProjectTest, ActivitiesKeepOrderWithoutDuplicates) {
    auto p = project("17");
    EXPECT_EQ(p->activities(), std::nullopt);
    const auto a = activity("1");
    const auto b = activity("2");
    const auto c = activity(std::nullopt);
    const auto d = activity(std::nullopt);
    p->setActivities(TRProject::ActivityList{b, a, activity("2"), nullptr, c, c, d, activity("1", kApril5)});
    ASSERT_TRUE(p->activities());
    const auto& list = *p->activities();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], b);
    EXPECT_EQ(list[1], a);
    EXPECT_EQ(list[2], c);
    EXPECT_EQ(list[3], d);
    EXPECT_EQ(list[4]->endDate(), kApril5);
    p->setActivities(std::nullopt);
    EXPECT_EQ(p->activities(), std::nullopt);
}

TEST(TRProjectTest, Description) {
    EXPECT_EQ(afterDescriptionPrefix(project("17")->description(), "TRProject"),
              "projectID = 17, name = Work, color = #1a2b3c, activities = (null)");
}

// --- Activity ------------------------------------------------------------------------------

std::shared_ptr<TRActivity> recording() {
    auto a = activity(std::nullopt);
    a->setName("Caf\xC3\xA9 Work");
    a->setStartDate(kApril5);
    a->setProject(project("17"));
    return a;
}

TEST(TRActivityTest, Dictionary) {
    EXPECT_EQ(recording()->dictRepresentation(), (json{{"activity", "Caf%C3%A9%20Work"},
                                                       {"end_date", "null"},
                                                       {"start_date", "2013-04-05T14:07:09.010Z"},
                                                       {"id", ""},
                                                       {"project", "17"}}));
    auto stopped = recording();
    stopped->setActivityID("a9");
    stopped->setEndDate(kApril5 + 1h);
    stopped->setColor("#ffffff");
    stopped->setProjectName("Other");
    EXPECT_EQ(stopped->dictRepresentation(), (json{{"activity", "Caf%C3%A9%20Work"},
                                                   {"end_date", "2013-04-05T15:07:09.010Z"},
                                                   {"start_date", "2013-04-05T14:07:09.010Z"},
                                                   {"id", "a9"},
                                                   {"project", "17"}}));
}

TEST(TRActivityTest, NoDictionaryWhenIncomplete) {
    std::vector<std::pair<const char*, std::shared_ptr<TRActivity>>> cases;
    cases.emplace_back("no name", recording());
    cases.back().second->setName(std::nullopt);
    cases.emplace_back("no start", recording());
    cases.back().second->setStartDate(std::nullopt);
    cases.emplace_back("no project", recording());
    cases.back().second->setProject(nullptr);
    cases.emplace_back("project without id", recording());
    cases.back().second->setProject(project(std::nullopt));
    for (const auto& [name, a] : cases) {
        EXPECT_EQ(a->dictRepresentation(), std::nullopt) << name;
    }
}

struct ActivityImportCase {
    const char* name;
    json object;
    std::optional<std::string> id, activityName, color, projectName;
    std::optional<TimePoint> start, end;
};

TEST(TRActivityTest, Import) {
    const TimePoint whole = kApril5 - 10ms;
    const ActivityImportCase cases[] = {
        {"complete",
         {{"id", "a%201"},
          {"activity", "Caf%C3%A9%20Work"},
          {"color", "%23ff0000"},
          {"start_date", "2013-04-05T14:07:09Z"},
          {"end_date", "2013-04-05T14:07:09.010Z"},
          {"project", "Daily%20Work"}},
         "a 1",
         "Caf\xC3\xA9 Work",
         "#ff0000",
         "Daily Work",
         whole,
         kApril5},
        {"no keys", json::object(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"null end date",
         {{"start_date", "2013-04-05T14:07:09Z"}, {"end_date", nullptr}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         whole,
         std::nullopt},
        {"text null end date",
         {{"end_date", "null"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"unreadable dates",
         {{"start_date", "2013-04-05 14:07:09"}, {"end_date", "yesterday"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"undecodable texts",
         {{"id", "%"}, {"activity", "100% done"}, {"color", "%G0"}, {"project", "%FF"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        // Other JSON types.
        {"integer id",
         {{"id", 42}},
         "42",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"fractional id",
         {{"id", 4.2}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"null id and name",
         {{"id", nullptr}, {"activity", nullptr}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"number name",
         {{"activity", 7}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"numeric dates",
         {{"start_date", 1365170829}, {"end_date", json::array()}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"object project",
         {{"project", {{"id", "17"}}}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        TRActivity a;
        EXPECT_TRUE(a.importValuesForKeysWithObject(c.object)) << c.name;
        EXPECT_EQ(a.activityID(), c.id) << c.name;
        EXPECT_EQ(a.name(), c.activityName) << c.name;
        EXPECT_EQ(a.color(), c.color) << c.name;
        EXPECT_EQ(a.projectName(), c.projectName) << c.name;
        EXPECT_EQ(a.startDate(), c.start) << c.name;
        EXPECT_EQ(a.endDate(), c.end) << c.name;
    }
}

TEST(TRActivityTest, ImportLeavesTheProjectAlone) {
    auto a = recording();
    const auto p = a->project();
    EXPECT_TRUE(a->importValuesForKeysWithObject(json{{"id", "9"}, {"project", "Other"}}));
    EXPECT_EQ(a->project(), p);
    EXPECT_EQ(a->projectName(), "Other");
    EXPECT_EQ(a->name(), std::nullopt); // missing keys leave their fields absent

    for (const json& value : {json(nullptr), json("text"), json::array()}) {
        auto b = recording();
        EXPECT_TRUE(b->importValuesForKeysWithObject(value)) << value.dump();
        EXPECT_EQ(b->name(), "Caf\xC3\xA9 Work");
    }
}

TEST(TRActivityTest, EqualityFollowsIdentifierAndEndDate) {
    struct Case {
        const char* name;
        std::shared_ptr<TRActivity> a, b;
        bool equal;
    };
    auto named = [](std::shared_ptr<TRActivity> a, const char* name) {
        a->setName(name);
        a->setStartDate(kApril5 - 1h);
        return a;
    };
    const Case cases[] = {
        {"same id, no end dates", named(activity("1"), "A"), named(activity("1"), "B"), true},
        {"same id and end date", activity("1", kApril5), activity("1", kApril5), true},
        {"one with end date", activity("1"), activity("1", kApril5), false},
        {"different end dates", activity("1", kApril5), activity("1", kApril5 + 1ns), false},
        {"different ids", activity("1"), activity("2"), false},
        {"one without id", activity(std::nullopt), activity("1"), false},
        {"both without id", activity(std::nullopt), activity(std::nullopt), false},
        {"empty ids", activity(""), activity(""), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a->isEqual(*c.b), c.equal) << c.name;
        EXPECT_EQ(c.b->isEqual(*c.a), c.equal) << c.name;
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash()) << c.name;
        }
    }
    const auto noID = activity(std::nullopt);
    EXPECT_FALSE(noID->isEqual(*noID));
}

TEST(TRActivityTest, Description) {
    EXPECT_EQ(afterDescriptionPrefix(recording()->description(), "TRActivity"),
              "activityID = (null), name = Caf\xC3\xA9 Work, projectName = (null), "
              "startDate = 2013-04-05T14:07:09.010Z, endDate = (null)");
}

} // namespace
} // namespace tr
