// The status menu's controller against a fake menu: the current-activity line, the projects with
// their check marks, the actions, private mode over a sensor controller with fake sensors.
#include "menu/TRMenuController.h"

#include <gtest/gtest.h>

#include "DeliveryFakes.h"
#include "ProjectsTestSupport.h"
#include "core/TRNotificationNames.h"
#include "delivery/TRSensorController.h"
#include "settings/TRUserInfo.h"

namespace tr {
namespace {

using namespace std::chrono_literals;
using Item = TRMenuView::Item;

class FakeMenu : public TRMenuView {
public:
    void setItems(const std::vector<Item>& i) override {
        items = i;
        ++updates;
    }
    const Item& item(const std::string& identifier) const {
        for (const auto& i : items) {
            if (i.identifier == identifier) {
                return i;
            }
        }
        throw std::out_of_range(identifier);
    }
    // The projects submenu as "name" or "name ✓".
    std::vector<std::string> projects() const {
        std::vector<std::string> out;
        for (const auto& p : item("projects").submenu) {
            out.push_back(p.title + (p.checked ? " ✓" : ""));
        }
        return out;
    }
    std::vector<Item> items;
    int updates = 0;
};

class MenuTest : public test::ProjectsFixture {
protected:
    MenuTest() {
        sensors = std::make_unique<TRSensorController>(
            platform, userInfo, sender,
            [this](TRSensorController& c) -> std::unique_ptr<TRSensor> {
                return std::make_unique<test::FakeSensor>(&c, "Focus", sensorCalls);
            },
            [this](TRSensorController& c, double) -> std::unique_ptr<TRSensor> {
                return std::make_unique<test::FakeSensor>(&c, "Idle", sensorCalls);
            });
        sensors->startRecordingEvents();
        scheduler.runUntilIdle();
        sensorCalls.clear();

        TRMenuController::Hooks hooks;
        hooks.showRecordActivityWindow = [this](std::shared_ptr<TRProject> p, std::shared_ptr<TRActivity> a) {
            windows.emplace_back(std::move(p), std::move(a));
        };
        hooks.showPreferences = [this] { ++preferencesShown; };
        hooks.quit = [this] { ++quits; };
        menuController = TRMenuController::create(*controller, *sensors, userInfo, workspace, center, hooks);
        menuController->setView(&menu);
    }

    ~MenuTest() override { sensors->stopRecordingEvents(nullptr); }

    void serverReachable() {
        center.post(kServerReachableNotification);
        scheduler.runUntilIdle();
    }

    const TRPlatform& platform = fakes.platform();
    fake::FakeUserDefaults& defaults = fakes.defaults();
    fake::FakeWorkspace& workspace = fakes.workspace();
    TRUserInfo userInfo{defaults, workspace, center};
    test::ScriptedEventSender sender{scheduler.mainQueue()};
    std::vector<std::string> sensorCalls;
    std::unique_ptr<TRSensorController> sensors;
    std::vector<std::pair<std::shared_ptr<TRProject>, std::shared_ptr<TRActivity>>> windows;
    int preferencesShown = 0;
    int quits = 0;
    FakeMenu menu;
    std::shared_ptr<TRMenuController> menuController;
};

TEST_F(MenuTest, BeforeTheServerIsKnownTheMenuShowsNoActivityAndAsksNothing) {
    server.projects = {{"1", "Thesis", "#000001"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    scheduler.advance(10s);
    EXPECT_EQ(menu.item("currentActivity").title, "No active project/activity.");
    EXPECT_FALSE(menu.item("currentActivity").enabled);
    EXPECT_FALSE(menu.item("stopRecording").enabled);
    EXPECT_TRUE(menu.projects().empty());
    EXPECT_EQ(http.requestCount(), 0u);
}

TEST_F(MenuTest, AfterServerReachableTheMenuFollowsThePolls) {
    server.projects = {{"1", "Thesis", "#000001"}, {"2", "Home", "#000002"}, {"3", "Garden", "#000003"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    serverReachable();
    scheduler.advance(3s); // the second poll links the running activity to the listed project
    EXPECT_EQ(menu.item("currentActivity").title, "Thesis/Writing");
    EXPECT_TRUE(menu.item("stopRecording").enabled);
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis ✓", "Home", "Garden"}));

    // The same three projects again: the submenu is the same.
    const int updates = menu.updates;
    scheduler.advance(3s);
    EXPECT_GT(menu.updates, updates);
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis ✓", "Home", "Garden"}));

    // Stopped elsewhere: back to no activity, no check mark.
    server.activities[0].end = "2013-04-05T14:00:06.000Z";
    scheduler.advance(3s);
    EXPECT_EQ(menu.item("currentActivity").title, "No active project/activity.");
    EXPECT_FALSE(menu.item("stopRecording").enabled);
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis", "Home", "Garden"}));
}

TEST_F(MenuTest, CheckMarksGoByIdentityNotByEqualRecords) {
    auto thesis = test::makeProject("Thesis", "1");
    auto equalThesis = test::makeProject("Thesis", "1");
    menuController->setProjectList(
        TRMenuController::ProjectList{equalThesis, test::makeProject("Home", "2")});
    auto writing = std::make_shared<TRActivity>();
    writing->setName("Writing");
    writing->setProjectName("Thesis");
    writing->setProject(thesis);
    menuController->setCurrentActivity(writing);
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis", "Home"}));
    menuController->setProjectList(TRMenuController::ProjectList{thesis});
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis ✓"}));
    menuController->setProjectList(std::nullopt); // an absent list leaves the submenu
    EXPECT_EQ(menu.projects(), (std::vector<std::string>{"Thesis ✓"}));
}

TEST_F(MenuTest, TwoServerReachableRegisterOnceAndKeepOneChainOfPolls) {
    serverReachable();
    serverReachable();
    scheduler.advance(6s);
    EXPECT_EQ(requestsTo("GET", "/mirror/RMProjects"), 3u); // 0, 3 and 6 s
    server.projects = {{"1", "Thesis", "#000001"}};
    const int updates = menu.updates;
    scheduler.advance(3s);
    EXPECT_EQ(menu.updates, updates + 1); // heard once: registered once
}

TEST_F(MenuTest, StopRecordingStopsTheCurrentActivity) {
    server.projects = {{"1", "Thesis", "#000001"}};
    server.addActivity("10", "Writing", "Thesis", std::nullopt);
    serverReachable();
    menuController->itemChosen("stopRecording");
    scheduler.runUntilIdle();
    EXPECT_EQ(requestsTo("PUT", "/mirror/RMActivities/10"), 1u);
    EXPECT_EQ(menu.item("currentActivity").title, "No active project/activity.");
}

TEST_F(MenuTest, ProjectsAndNewActivityOpenANewRecordWindowEachTime) {
    server.projects = {{"1", "Thesis", "#000001"}, {"2", "Home", "#000002"}};
    serverReachable();
    menuController->itemChosen("project:1");
    menuController->itemChosen("recordNewActivity");
    menuController->itemChosen("project:1");
    menuController->itemChosen("project:7"); // no such item
    menuController->itemChosen("project:");
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].first, controller->currentProjectList().at(1));
    EXPECT_EQ(windows[0].second, nullptr);
    EXPECT_EQ(windows[1].first, nullptr);
    EXPECT_EQ(windows[2].first, windows[0].first);
}

TEST_F(MenuTest, WebAppDiaryPreferencesAndQuit) {
    menuController->itemChosen("webApp");
    menuController->itemChosen("diary");
    menuController->itemChosen("preferences");
    menuController->itemChosen("quit");
    EXPECT_EQ(
        workspace.openedURLs(),
        (std::vector<std::string>{"http://127.0.0.1:8182", "http://127.0.0.1:8182/?showobservations=1"}));
    EXPECT_EQ(preferencesShown, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuTest, PrivateModePausesAndResumesBothSensors) {
    menuController->itemChosen("privateMode");
    scheduler.runUntilIdle();
    EXPECT_TRUE(menu.item("privateMode").checked);
    EXPECT_FALSE(sensors->sensors()[0]->isActive());
    EXPECT_FALSE(sensors->sensors()[1]->isActive());
    menuController->itemChosen("privateMode");
    scheduler.runUntilIdle();
    EXPECT_FALSE(menu.item("privateMode").checked);
    EXPECT_TRUE(sensors->sensors()[0]->isActive());
    EXPECT_TRUE(sensors->sensors()[1]->isActive());
    EXPECT_EQ(sensorCalls, (std::vector<std::string>{"unregister Focus", "unregister Idle", "register Focus",
                                                     "register Idle"}));

    sensorCalls.clear();
    menuController->setPrivateModeState(TRMenuController::CheckState::Mixed);
    menuController->itemChosen("privateMode");
    scheduler.runUntilIdle();
    EXPECT_TRUE(log.contains("Other", kTRLogError, "The privateMode button is in mixed state?!"));
    EXPECT_EQ(menuController->privateModeState(), TRMenuController::CheckState::Mixed);
    EXPECT_TRUE(sensorCalls.empty());
}

} // namespace
} // namespace tr
