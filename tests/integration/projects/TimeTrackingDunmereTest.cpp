// Time tracking as a user does it, against a real dunmere on loopback: the status menu and the
// record window as real widgets (offscreen), over the real platform on Qt's event loop. A project
// is created from the record window, an activity started, the menu shows it after a poll, it is
// stopped from the menu, and the server's history holds it with its start and its end.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "DunmereProcess.h"
#include "app/LinuxPlatform.h"
#include "app/TRStatusMenu.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "menu/ui/TRMenuQtView.h"
#include "platform/qt/QtMainLoop.h"
#include "projects/TRProjectController.h"
#include "projects/ui/TRRecordActivityWindow.h"
#include "settings/TRUserInfo.h"

namespace tr {
namespace {

using dunmere::test::DunmereProcess;
using dunmere::test::queryDatabase;
using dunmere::test::TempDir;
using namespace std::chrono_literals;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "time_tracking_dunmere_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};
const ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The sensors are not what this test is about: none record, nothing is sent.
class NoSender final : public TREventSender {
public:
    void sendEvent(std::shared_ptr<const TREvent>,
                   std::function<void(std::optional<TRError>)> finished) override {
        finished(std::nullopt);
    }
};

class TimeTrackingDunmereTest : public ::testing::Test {
protected:
    TimeTrackingDunmereTest() {
        platform = std::make_unique<linux_platform::LinuxPlatform>(
            loop, linux_platform::LinuxPlatform::Options{
                      .defaultsPath = (home.path() / "defaults.plist").string(), .shortVersion = "1.0"});
        const TRPlatform& p = platform->platform();
        userInfo = std::make_unique<TRUserInfo>(*p.defaults, *p.workspace, *p.notifications);
        client = std::make_unique<TRAPIClient>(
            *p.http, *p.mainQueue, *p.clock, *p.notifications, server.baseUrl(),
            [] { return std::optional<std::string>("device-1"); },
            [] { return std::optional<std::string>("user-1"); });
        projects = std::make_unique<TRProjectController>(*client, *p.mainQueue, *p.queues);
        sensors = std::make_unique<TRSensorController>(
            p, *userInfo, sender, [](TRSensorController&) { return nullptr; },
            [](TRSensorController&, double) { return nullptr; });
        menu = std::make_unique<TRStatusMenu>(p, TRStatusMenu::Parts{*projects, *sensors, *userInfo},
                                              TRStatusMenu::Hooks{}, false);
    }

    ~TimeTrackingDunmereTest() override {
        projects->stopUpdatingProjectList();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TRRecordActivityWindow*>(widget)) {
                delete widget;
            }
        }
        menu.reset();
        // Let the last poll and request end before their owners go.
        runUntil([] { return false; }, 300ms);
    }

    // Runs Qt's loop (and with it the main queue) until `done` or the limit; false on the limit.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            QTest::qWait(10);
        }
        return true;
    }

    QAction* menuAction(const QString& text) {
        for (QAction* action : menu->view().menu()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }
    // The first line: the activity being recorded.
    QString currentActivityLine() { return menu->view().menu()->actions().value(0)->text(); }
    QStringList checkedProjects() {
        QStringList names;
        QAction* projectsItem = menuAction("Projects");
        if (projectsItem && projectsItem->menu()) {
            for (QAction* action : projectsItem->menu()->actions()) {
                names << action->text() + (action->isChecked() ? " ✓" : "");
            }
        }
        return names;
    }
    TRRecordActivityWindow* recordWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<TRRecordActivityWindow*>(widget); window && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }
    std::string sql(const std::string& query) { return queryDatabase(server.databaseFile(), query); }

    DunmereProcess server{{.shareDatabase = true}};
    TempDir home;
    qt_platform::QtMainLoop loop;
    std::unique_ptr<linux_platform::LinuxPlatform> platform;
    NoSender sender;
    std::unique_ptr<TRUserInfo> userInfo;
    std::unique_ptr<TRAPIClient> client;
    std::unique_ptr<TRProjectController> projects;
    std::unique_ptr<TRSensorController> sensors;
    std::unique_ptr<TRStatusMenu> menu;
};

TEST_F(TimeTrackingDunmereTest, AnActivityStartedInTheRecordWindowAndStoppedFromTheMenuIsInTheHistory) {
    EXPECT_EQ(currentActivityLine(), "No active project/activity.");
    client->startCheckingForServerReachability();
    ASSERT_TRUE(runUntil([&] { return client->serverReachable(); }));

    // Record New Activity… opens the window; a new project and activity are typed and recorded.
    QAction* record = menuAction("Record New Activity…");
    ASSERT_TRUE(record);
    record->trigger();
    TRRecordActivityWindow* window = recordWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::keyClicks(window->comboBox(TRRecordActivityWindowView::Field::Project)->lineEdit(), "Thesis");
    QTest::keyClicks(window->comboBox(TRRecordActivityWindowView::Field::Activity)->lineEdit(), "Writing");
    auto* button = window->findChild<QPushButton*>("recordButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);

    // The server records it, still running; the menu shows it after its next poll, and the project
    // is checked in the projects submenu.
    ASSERT_TRUE(runUntil([&] { return sql("SELECT count(*) FROM activities") == "1"; }));
    EXPECT_EQ(sql("SELECT p.name || '/' || a.name FROM activities a JOIN projects p ON p.id = a.project_id"),
              "Thesis/Writing");
    EXPECT_EQ(sql("SELECT count(*) FROM activities WHERE end_ms IS NULL"), "1");
    // The line names the activity and how long it has run.
    ASSERT_TRUE(runUntil([&] { return currentActivityLine() == "Thesis/Writing (less than a minute)"; }))
        << currentActivityLine().toStdString();
    // The project list comes with a poll of its own, which may answer after the current activity's.
    EXPECT_TRUE(runUntil([&] { return checkedProjects() == QStringList{"Thesis ✓"}; }))
        << checkedProjects().join(", ").toStdString();
    QAction* stop = menuAction("Stop Recording");
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isEnabled());

    // Stop Recording from the menu ends it on the server: the history holds both dates.
    stop->trigger();
    ASSERT_TRUE(
        runUntil([&] { return sql("SELECT count(*) FROM activities WHERE end_ms IS NOT NULL") == "1"; }));
    EXPECT_EQ(sql("SELECT count(*) FROM activities WHERE start_ms > 0 AND end_ms >= start_ms"), "1");
    ASSERT_TRUE(runUntil([&] { return currentActivityLine() == "No active project/activity."; }))
        << currentActivityLine().toStdString();
    EXPECT_FALSE(menuAction("Stop Recording")->isEnabled());
}

} // namespace
} // namespace tr
