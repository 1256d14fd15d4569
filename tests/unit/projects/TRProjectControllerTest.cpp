// The project controller on the fake platform: polls, merges, observers, recording.
#include "projects/TRProjectController.h"

#include <gtest/gtest.h>

#include "ProjectsTestSupport.h"

namespace tr {
namespace {

using namespace std::chrono_literals;
using test::FakeDunmere;
using test::makeProject;
using Heard = std::vector<std::string>;

class ProjectControllerTest : public test::ProjectsFixture {};

// --- Polling

TEST_F(ProjectControllerTest, ServerDownLogsBothFailuresAndPollsOnEveryThreeSeconds) {
    server.down = true;
    startPolling();
    scheduler.advance(9s);
    const std::string projectLine = "Could not load project list! Will try again in 3.000000 seconds.";
    const std::string activeLine =
        "Could not load currently active activity! Will try again in 3.000000 seconds.";
    EXPECT_EQ(log.messages("Project Controller"), (Heard{projectLine, activeLine, projectLine, activeLine,
                                                         projectLine, activeLine, projectLine, activeLine}));
    std::vector<TimePoint> pollTimes;
    for (std::size_t i = 0; i < http.requestCount(); ++i) {
        if (FakeDunmere::isCall(http.requests()[i], "GET", "/mirror/RMProjects")) {
            pollTimes.push_back(http.requestTimes()[i]);
        }
    }
    const TimePoint start = fake::FakeScheduler::defaultStart();
    EXPECT_EQ(pollTimes, (std::vector<TimePoint>{start, start + 3s, start + 6s, start + 9s}));
    EXPECT_TRUE(observer->heard.empty());
}

TEST_F(ProjectControllerTest, AStartWhilePollingJoinsTheRunningChain) {
    startPolling();
    controller->startUpdatingProjectList(3.0); // as on every "ServerReachable"
    controller->startUpdatingProjectList(3.0);
    scheduler.advance(9s);
    EXPECT_EQ(requestsTo("GET", "/mirror/RMProjects"), 4u); // 0, 3, 6, 9 s
    EXPECT_DOUBLE_EQ(controller->timeIntervalBetweenPolls(), 3.0);
}

TEST_F(ProjectControllerTest, StoppingWhileAPollWaitsLetsThatPollRunAndNoneFollows) {
    startPolling();
    scheduler.advance(1s);
    controller->stopUpdatingProjectList();
    scheduler.advance(30s);
    EXPECT_EQ(requestsTo("GET", "/mirror/RMProjects"), 2u); // the first and the one waiting at 3 s
    // A new start after the chain ended starts a new one at once.
    controller->startUpdatingProjectList(3.0);
    scheduler.advance(4s);
    EXPECT_EQ(requestsTo("GET", "/mirror/RMProjects"), 4u);
}

TEST_F(ProjectControllerTest, AnEmptyFirstPollNotifiesNobody) {
    startPolling();
    EXPECT_TRUE(observer->heard.empty());
    EXPECT_TRUE(controller->currentProjectList().empty());
    EXPECT_EQ(controller->currentlyRecordingActivity(), nullptr);
}

TEST_F(ProjectControllerTest, AnUnchangedPollNotifiesNoListObserverButTheActiveActivityEachTime) {
    server.projects = {{"1", "Thesis", "#ff0000"}, {"2", "Home", "#00ff00"}};
    server.addActivity("10", "Reading", "Thesis");
    server.addActivity("11", "Writing", "Thesis", std::nullopt);
    startPolling();
    // The two branches of a poll are independent: here the active activity's answer comes first.
    EXPECT_EQ(observer->take(), (Heard{"active Writing", "list +2 -0"}));
    auto firstList = controller->currentProjectList();
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"active Writing"}));
    // The records were kept.
    auto secondList = controller->currentProjectList();
    ASSERT_EQ(secondList.size(), 2u);
    EXPECT_EQ(secondList[0], firstList[0]);
    // The running activity refers to the very project record of the list.
    ASSERT_NE(controller->currentlyRecordingActivity(), nullptr);
    EXPECT_EQ(controller->currentlyRecordingActivity()->project(), secondList[0]);

    // The server stops the activity elsewhere: none is told once, then not again.
    server.activities[1].end = "2013-04-05T14:00:03.000Z";
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"active none", "list +0 -0"}));
    scheduler.advance(3s);
    EXPECT_TRUE(observer->take().empty());
}

TEST_F(ProjectControllerTest, OnlyAnEndDateChangeReplacesTheRecordsWithEmptyAddedAndDeleted) {
    server.projects = {{"1", "Thesis", "#ff0000"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    server.hold = [](const HttpRequest& r) {
        return r.url.ends_with("/mirror/RMActivities");
    }; // no active answer
    startPolling();
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
    auto before = controller->currentProjectList();
    server.activities[0].end = "2013-04-05T14:00:02.000Z";
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"list +0 -0"}));
    auto after = controller->currentProjectList();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    ASSERT_TRUE(after[0]->activities());
    ASSERT_EQ(after[0]->activities()->size(), 1u);
    EXPECT_TRUE(after[0]->activities()->at(0)->endDate());
}

// --- Versions: a server that names the version of each answer (ETag) answers a read that names
// the current one with 304 Not Modified, which the controller takes as that answer again, unread.

// The If-None-Match header of each request so far to `pathPart` (nothing where it had none).
std::vector<std::optional<std::string>> namedVersions(const fake::FakeHttpClient& http,
                                                      const std::string& pathPart) {
    std::vector<std::optional<std::string>> out;
    for (const auto& request : http.requests()) {
        if (!FakeDunmere::isCall(request, "GET", pathPart)) {
            continue;
        }
        std::optional<std::string> named;
        for (const auto& [name, value] : request.headers) {
            if (name == "If-None-Match") {
                named = value;
            }
        }
        out.push_back(named);
    }
    return out;
}

TEST_F(ProjectControllerTest, PollsAnsweredNotModifiedAreHeardAsTheSameFullAnswer) {
    server.versions = true;
    server.projects = {{"1", "Thesis", "#ff0000"}, {"2", "Home", "#00ff00"}};
    server.addActivity("10", "Reading", "Thesis");
    server.addActivity("11", "Writing", "Thesis", std::nullopt);
    startPolling();
    EXPECT_EQ(observer->take(), (Heard{"active Writing", "list +2 -0"}));
    auto firstList = controller->currentProjectList();
    auto firstActive = controller->currentlyRecordingActivity();
    scheduler.advance(3s);
    EXPECT_EQ(server.notModified, 3);
    EXPECT_EQ(observer->take(), (Heard{"active Writing"}));
    auto secondList = controller->currentProjectList();
    ASSERT_EQ(secondList.size(), 2u);
    EXPECT_EQ(secondList[0], firstList[0]);
    // A record of its own, as every answer brings, linked to the very project record of the list.
    auto active = controller->currentlyRecordingActivity();
    ASSERT_NE(active, nullptr);
    EXPECT_NE(active, firstActive);
    EXPECT_EQ(active->name(), "Writing");
    EXPECT_EQ(active->project(), secondList[0]);
    // Nothing read an empty body as a failed answer.
    EXPECT_TRUE(log.messages("API Client").empty());
    EXPECT_TRUE(log.messages("Project Controller").empty());

    server.activities[1].end = "2013-04-05T14:00:03.000Z";
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"active none", "list +0 -0"}));
    scheduler.advance(3s);
    EXPECT_TRUE(observer->take().empty());
    EXPECT_EQ(server.notModified, 3 + 1 + 3);
}

TEST_F(ProjectControllerTest, OneListNotModifiedAndTheOtherChangedMergesIntoNewRecords) {
    server.versions = true;
    server.projects = {{"1", "Thesis", "#ff0000"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    server.hold = [](const HttpRequest& r) { return r.url.ends_with("/mirror/RMActivities"); };
    startPolling();
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
    auto before = controller->currentProjectList();

    // The projects stay the same; the history changed.
    server.activities[0].end = "2013-04-05T14:00:02.000Z";
    scheduler.advance(3s);
    EXPECT_EQ(server.notModified, 1);
    EXPECT_EQ(observer->take(), (Heard{"list +0 -0"}));
    auto after = controller->currentProjectList();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[0]->name(), "Thesis");
    ASSERT_TRUE(after[0]->activities());
    ASSERT_EQ(after[0]->activities()->size(), 1u);
    EXPECT_TRUE(after[0]->activities()->at(0)->endDate());
    // The list the main queue may still read kept its own activities.
    ASSERT_TRUE(before[0]->activities());
    EXPECT_FALSE(before[0]->activities()->at(0)->endDate());

    // A new project while the history stays the same: its activities come from the last history.
    server.projects.push_back({"2", "Thesis*", "#0000ff"});
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
    ASSERT_EQ(projectNames(), (Heard{"Thesis", "Thesis*"}));
    auto third = controller->currentProjectList();
    ASSERT_TRUE(third[1]->activities());
    EXPECT_EQ(third[1]->activities()->size(), 1u);
}

TEST_F(ProjectControllerTest, AVersionIsNamedOnlyOnceAPollTookItsAnswer) {
    server.versions = true;
    server.projects = {{"1", "Thesis", "#ff0000"}};
    int historyReads = 0;
    // The first history read fails: that poll takes neither list.
    server.failStatus = [&](const HttpRequest& r) -> std::optional<int> {
        if (FakeDunmere::isCall(r, "GET", "/mirror/RMActivities?") && historyReads++ == 0) {
            return 500;
        }
        return std::nullopt;
    };
    startPolling();
    scheduler.advance(6s);
    auto projects = namedVersions(http, "/mirror/RMProjects");
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_FALSE(projects[0]);
    EXPECT_FALSE(projects[1]);
    EXPECT_TRUE(projects[2]);
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
}

TEST_F(ProjectControllerTest, AServerWithoutVersionsIsAskedInFullEveryTime) {
    server.projects = {{"1", "Thesis", "#ff0000"}};
    server.addActivity("11", "Writing", "Thesis", std::nullopt);
    startPolling();
    scheduler.advance(9s);
    for (const char* path : {"/mirror/RMProjects", "/mirror/RMActivities"}) {
        auto named = namedVersions(http, path);
        EXPECT_FALSE(named.empty());
        EXPECT_TRUE(std::none_of(named.begin(), named.end(), [](const auto& v) { return v.has_value(); }))
            << path;
    }
}

TEST_F(ProjectControllerTest, ChangedListsTellAddedAndDeletedProjects) {
    server.projects = {{"1", "A", "#000001"}, {"2", "B", "#000002"}};
    startPolling();
    server.projects = {{"2", "B", "#000002"}, {"3", "C", "#000003"}, {"4", "D", "#000004"}};
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"list +2 -0", "list +2 -1"}));
    EXPECT_EQ(projectNames(), (Heard{"B", "C", "D"}));
}

TEST_F(ProjectControllerTest, ActivitiesAreDeduplicatedAndAttachedByProjectNamePattern) {
    server.projects = {{"1", "Thesis", "#000001"},
                       {"2", "A*", "#000002"},
                       {"3", "B?", "#000003"},
                       {"4", "Empty", "#000004"}};
    server.addActivity("10", "Writing", "Thesis");
    server.addActivity("11", "Writing", "Thesis"); // a later session of the same activity
    server.addActivity("12", "Reading", "Thesis");
    server.addActivity("13", "Design", "AB");
    server.addActivity("14", "Talks", "A");
    server.addActivity("15", "Ops", "Bxy");
    server.addActivity("16", "Ops", "Bx");
    server.addActivity("17", "Tea", "thesis");
    startPolling();
    const std::vector<std::pair<std::string, Heard>> expected = {
        {"Thesis", {"10 Writing", "12 Reading"}},
        {"A*", {"13 Design", "14 Talks"}},
        {"B?", {"16 Ops"}},
        {"Empty", {}},
    };
    auto list = controller->currentProjectList();
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(list[i]->name(), expected[i].first);
        Heard attached;
        for (const auto& a : list[i]->activities().value()) {
            attached.push_back(a->activityID().value() + " " + a->name().value());
        }
        EXPECT_EQ(attached, expected[i].second);
    }
}

TEST_F(ProjectControllerTest, CurrentProjectListIsACopy) {
    server.projects = {{"1", "Thesis", "#000001"}};
    startPolling();
    auto copy = controller->currentProjectList();
    copy.clear();
    controller->createProject(makeProject("New", std::nullopt));
    scheduler.runUntilIdle();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(projectNames(), (Heard{"Thesis", "New"}));
}

TEST_F(ProjectControllerTest, ObserversAreHeldOnceAndARemovedOneHearsNothing) {
    auto second = std::make_shared<test::RecordingObserver>(scheduler.mainQueue());
    controller->addObserverForProjectRelatedEvents(observer); // again: no second call
    controller->addObserverForProjectRelatedEvents(second);
    server.projects = {{"1", "Thesis", "#000001"}};
    startPolling();
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
    EXPECT_EQ(second->take(), (Heard{"list +1 -0"}));
    controller->removeObserverForProjectRelatedEvents(second);
    server.projects.push_back({"2", "Home", "#000002"});
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"list +1 -0"}));
    EXPECT_TRUE(second->take().empty());
}

// --- Creating projects

TEST_F(ProjectControllerTest, ACreatedProjectIsAddedOnceAndTheNextSamePollAddsNothing) {
    server.projects = {{"1", "Thesis", "#000001"}};
    startPolling();
    observer->take();
    auto project = makeProject("Garden", std::nullopt);
    bool succeeded = false;
    controller->createProject(
        project, [&] { succeeded = true; }, [](TRError) { ADD_FAILURE(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(project->projectID(), "100");
    EXPECT_EQ(observer->take(), (Heard{"list +1 -none"}));
    // The server now lists the same two projects in the same order and no activity changed.
    scheduler.advance(3s);
    EXPECT_TRUE(observer->take().empty());
}

TEST_F(ProjectControllerTest, AFailedCreationLogsAndPassesTheErrorOn) {
    server.failStatus = [](const HttpRequest& r) -> std::optional<int> {
        return r.method == "POST" ? std::optional<int>(400) : std::nullopt;
    };
    std::optional<TRError> failure;
    controller->createProject(
        makeProject("Garden", std::nullopt), [] { ADD_FAILURE(); }, [&](TRError e) { failure = e; });
    scheduler.runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->httpStatus, 400);
    EXPECT_EQ(log.messages("Project Controller"),
              (Heard{"ERROR when trying to create a new project: " + failure->description()}));
    EXPECT_TRUE(observer->heard.empty());
    EXPECT_TRUE(controller->currentProjectList().empty());
}

// --- Recording

std::shared_ptr<TRActivity> newActivity(const std::string& name, const std::shared_ptr<TRProject>& project,
                                        std::optional<std::string> id = "") {
    auto a = std::make_shared<TRActivity>();
    a->setName(name);
    a->setActivityID(std::move(id));
    a->setStartDate(fake::FakeScheduler::defaultStart());
    a->setProject(project);
    a->setProjectName(project->name());
    return a;
}

TEST_F(ProjectControllerTest, StartingStopsTheRunningActivityFirstThenRecordsTheNewOne) {
    server.projects = {{"1", "Thesis", "#000001"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    startPolling();
    observer->take();
    auto thesis = controller->currentProjectList().at(0);
    auto reading = newActivity("Reading", thesis);
    controller->startRecordingActivity(reading);
    scheduler.runUntilIdle();
    // PUT of the running one, then POST of the new one.
    auto requests = http.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(FakeDunmere::isCall(requests[requests.size() - 2], "PUT", "/mirror/RMActivities/10"));
    EXPECT_TRUE(FakeDunmere::isCall(requests.back(), "POST", "/mirror/RMActivities"));
    EXPECT_EQ(observer->take(), (Heard{"active none", "active Reading"}));
    EXPECT_EQ(controller->currentlyRecordingActivity(), reading);
    EXPECT_EQ(reading->activityID(), "100");
    EXPECT_TRUE(server.activities[0].end);
    EXPECT_FALSE(controller->isStartingNewRecording());
}

TEST_F(ProjectControllerTest, StartingTheCurrentActivityByIdentifierSendsNothing) {
    auto thesis = makeProject("Thesis", "1");
    server.projects = {{"1", "Thesis", "#000001"}};
    controller->startRecordingActivity(newActivity("Writing", thesis, ""));
    scheduler.runUntilIdle();
    ASSERT_EQ(controller->currentlyRecordingActivity()->activityID(), "100");
    http.clearRequests();
    const std::optional<std::string> ids[] = {"100", std::nullopt};
    for (const auto& id : ids) {
        controller->startRecordingActivity(newActivity("Writing", thesis, id));
        controller->startRecordingActivity(nullptr);
    }
    scheduler.runUntilIdle();
    // "100" is the current one; an activity without identifier still counts as new.
    EXPECT_EQ(requestsTo("PUT", "/mirror/RMActivities/100"), 1u);
    EXPECT_EQ(requestsTo("POST", "/mirror/RMActivities"), 1u);
}

TEST_F(ProjectControllerTest, WhileAStartIsInFlightPollsDoNotOverwriteTheCurrentActivity) {
    server.projects = {{"1", "Thesis", "#000001"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    server.hold = [](const HttpRequest& r) { return r.method == "POST"; };
    startPolling();
    EXPECT_EQ(observer->take(), (Heard{"active Writing", "list +1 -0"}));
    auto started = newActivity("Reading", controller->currentProjectList().at(0));
    controller->startRecordingActivity(started);
    scheduler.runUntilIdle();
    EXPECT_EQ(observer->take(), (Heard{"active none"})); // the stop of Writing is confirmed
    EXPECT_TRUE(controller->isStartingNewRecording());
    // Polls meanwhile: first nothing runs, then the server reports a stale running activity.
    scheduler.advance(3s);
    server.addActivity("11", "Stale", "Thesis", std::nullopt);
    scheduler.advance(3s);
    EXPECT_EQ(controller->currentlyRecordingActivity(), nullptr);
    // The history changed twice (Writing ended, Stale appeared); the current activity did not.
    EXPECT_EQ(observer->take(), (Heard{"list +0 -0", "list +0 -0"}));
    // The start is confirmed: the started record becomes current; later polls follow the server.
    server.hold = nullptr;
    ASSERT_EQ(http.pendingCount(), 1u);
    http.respond(201, R"({"id": "55"})");
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->currentlyRecordingActivity(), started);
    EXPECT_EQ(started->activityID(), "55");
    EXPECT_EQ(observer->take(), (Heard{"active Reading"}));
    EXPECT_FALSE(controller->isStartingNewRecording());
    scheduler.advance(3s);
    EXPECT_EQ(observer->take(), (Heard{"active Stale"}));
}

TEST_F(ProjectControllerTest, AFailedStartOrStopEndsTheStartSoPollsAreHeardAgain) {
    server.projects = {{"1", "Thesis", "#000001"}};
    struct Case {
        const char* name;
        bool running;        // an activity runs when the start begins
        const char* failing; // the method the server refuses
        Heard logs;
    };
    const Case cases[] = {
        {"start refused", false, "POST", {"ERROR when trying to record acivity (name = Reading): "}},
        {"stop refused",
         true,
         "PUT",
         {"ERROR when trying to stop recording activity (name = Writing): ",
          "Could not stop recording active activity! Error: ("}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.activities.clear();
        if (c.running) {
            server.addActivity("10", "Writing", "Thesis", std::nullopt);
        }
        controller->startUpdatingProjectList(3.0);
        scheduler.advance(3s);
        log.clear();
        http.clearRequests();
        std::string failing = c.failing;
        server.failStatus = [failing](const HttpRequest& r) -> std::optional<int> {
            return r.method == failing ? std::optional<int>(500) : std::nullopt;
        };
        controller->startRecordingActivity(newActivity("Reading", makeProject("Thesis", "1")));
        scheduler.runUntilIdle();
        server.failStatus = nullptr;
        EXPECT_FALSE(controller->isStartingNewRecording());
        auto lines = log.messages("Project Controller");
        ASSERT_EQ(lines.size(), c.logs.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(c.logs[i])) << lines[i];
        }
        // The stop failed before the start: nothing was started.
        EXPECT_EQ(requestsTo("POST", "/mirror/RMActivities"), c.running ? 0u : 1u);
        // The next poll's answer is taken again.
        server.addActivity("20", "Elsewhere", "Thesis", std::nullopt);
        scheduler.advance(3s);
        ASSERT_NE(controller->currentlyRecordingActivity(), nullptr);
        EXPECT_EQ(controller->currentlyRecordingActivity()->name(), "Elsewhere");
    }
}

TEST_F(ProjectControllerTest, StoppingClearsTheCurrentActivityAndAFailureKeepsIt) {
    server.projects = {{"1", "Thesis", "#000001"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    startPolling();
    observer->take();

    // Right after the first poll the running activity's answer came before the project list, so
    // it is not linked to its project yet; stopping it still works.
    ASSERT_NE(controller->currentlyRecordingActivity(), nullptr);
    EXPECT_EQ(controller->currentlyRecordingActivity()->project(), nullptr);

    server.failStatus = [](const HttpRequest& r) -> std::optional<int> {
        return r.method == "PUT" ? std::optional<int>(500) : std::nullopt;
    };
    std::optional<TRError> failure;
    controller->stopRecordingCurrentActivity([] { ADD_FAILURE(); }, [&](TRError e) { failure = e; });
    scheduler.runUntilIdle();
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        log.messages("Project Controller"),
        (Heard{"ERROR when trying to stop recording activity (name = Writing): " + failure->description()}));
    EXPECT_NE(controller->currentlyRecordingActivity(), nullptr);
    EXPECT_TRUE(observer->take().empty());

    server.failStatus = nullptr;
    bool stopped = false;
    controller->stopRecordingCurrentActivity([&] { stopped = true; }, [](TRError) { ADD_FAILURE(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(controller->currentlyRecordingActivity(), nullptr);
    EXPECT_EQ(observer->take(), (Heard{"active none"}));
    EXPECT_TRUE(server.activities[0].end);
}

} // namespace
} // namespace tr
