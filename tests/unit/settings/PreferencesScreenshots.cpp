// Pictures of the preferences window for looking at the layout: each pane and the application
// chooser as PNG files in $TR_SCREENSHOT_DIR (skipped when it is not set). The chooser lists the
// applications installed on this machine.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "PreferencesTestSupport.h"
#include "QtTestApplication.h"
#include "platform/linux/x11/DesktopApplicationCatalog.h"
#include "settings/TRSettingsViewController.h"
#include "settings/ui/TRApplicationChooser.h"
#include "settings/ui/TRMainWindow.h"
#include "settings/ui/TRSpecialApplicationsPane.h"

namespace tr {
namespace {

class PreferencesScreenshots : public test::PreferencesFixture {};

TEST_F(PreferencesScreenshots, EachPane) {
    const QString directory = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (directory.isEmpty()) {
        GTEST_SKIP() << "TR_SCREENSHOT_DIR is not set";
    }
    if (!qEnvironmentVariable("TR_ICON_THEME").isEmpty()) {
        QIcon::setThemeName(qEnvironmentVariable("TR_ICON_THEME"));
    }
    const QString suffix = qEnvironmentVariable("TR_SCREENSHOT_SUFFIX");
    QDir().mkpath(directory);
    linux_platform::DesktopApplicationCatalog installed(nullptr);
    auto apps = installed.installedApplications();
    serverReachable = true;
    userInfo->setSpecialApplications(TRUserInfo::StringSet{
        apps.size() > 0 ? apps[0].identity : "", apps.size() > 1 ? apps[1].identity : "",
        "file:///usr/share/applications/removed.desktop", "file:///usr/bin/htop"});
    userInfo->setSpecialApplicationsAreBlacklist(true);
    userInfo->setURLMappings({{"https?://mail\\.example\\.com/.*", "Mail"},
                              {"https://github.com/orvella/.*", "Orvella code"},
                              {"(unclosed", "Broken pattern"}});
    TRPreferencesContext preferences{*userInfo, notifications, [this] { return serverReachable; }, loginItem,
                                     installed};
    TRMainWindowController controller(preferences, nullptr);
    TRMainWindow window(controller);
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const char* item : {"Settings", "SpecialApplications", "URLMappings"}) {
        window.toolbarAction(item)->trigger();
        QTest::qWait(50);
        window.grab().save(directory + "/" + item + suffix + ".png");
        // Made larger by the user: the pane follows.
        window.resize(860, 640);
        QTest::qWait(50);
        window.grab().save(directory + "/" + item + "Large" + suffix + ".png");
    }
    bool grabbed = false;
    // A dialog is answered only once it runs its own loop: seen on two ticks.
    QPointer<QWidget> seen;
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* chooser = qobject_cast<TRApplicationChooser*>(QApplication::activeModalWidget());
        if (chooser && seen != chooser) {
            seen = chooser;
        } else if (chooser) {
            timer->stop();
            timer->deleteLater();
            if (chooser->list()->count() > 2) {
                chooser->list()->item(1)->setSelected(true);
            }
            QTest::qWait(50);
            chooser->grab().save(directory + "/Chooser" + suffix + ".png");
            grabbed = true;
            // "Other…" opens the program panel over the chooser.
            QPointer<QWidget> seenPanel;
            QTimer programPanelTimer;
            QObject::connect(&programPanelTimer, &QTimer::timeout, [&] {
                auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (panel && seenPanel != panel) {
                    seenPanel = panel;
                } else if (panel) {
                    programPanelTimer.stop();
                    QTest::qWait(50);
                    panel->grab().save(directory + "/ProgramPanel" + suffix + ".png");
                    panel->reject();
                }
            });
            programPanelTimer.start(20);
            chooser->otherButton()->click();
            chooser->reject();
        }
    });
    timer->start();
    window.toolbarAction("SpecialApplications")->trigger();
    window.specialApplicationsPane()->addButton()->click();
    EXPECT_TRUE(grabbed);

    grabbed = false;
    auto* panelTimer = new QTimer;
    panelTimer->setInterval(20);
    QObject::connect(panelTimer, &QTimer::timeout, [&, panelTimer] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (panel && seen != panel) {
            seen = panel;
        } else if (panel) {
            panelTimer->stop();
            panelTimer->deleteLater();
            QTest::qWait(50);
            panel->grab().save(directory + "/ExportPanel" + suffix + ".png");
            grabbed = true;
            panel->reject();
        }
    });
    panelTimer->start();
    window.toolbarAction("Settings")->trigger();
    window.findChild<QPushButton*>("exportSettingsButton")->click();
    EXPECT_TRUE(grabbed);
}

TEST_F(PreferencesScreenshots, Notices) {
    const QString directory = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (directory.isEmpty()) {
        GTEST_SKIP() << "TR_SCREENSHOT_DIR is not set";
    }
    if (!qEnvironmentVariable("TR_ICON_THEME").isEmpty()) {
        QIcon::setThemeName(qEnvironmentVariable("TR_ICON_THEME"));
    }
    const QString suffix = qEnvironmentVariable("TR_SCREENSHOT_SUFFIX");
    QDir().mkpath(directory);
    TRMainWindowController controller(context(), nullptr);
    TRMainWindow window(controller);
    window.showNotice(TRMainWindow::kNoTrayNotice);
    window.showNotice(
        "Wayland session: only X11 applications (running through XWayland) can be seen. Time in "
        "native Wayland windows is recorded for no application, their titles and screenshots are "
        "not taken, and typing in them may count as idle time.");
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const char* item : {"Settings", "URLMappings"}) {
        window.toolbarAction(item)->trigger();
        QTest::qWait(50);
        window.grab().save(directory + "/Notices" + item + suffix + ".png");
    }
}

TEST_F(PreferencesScreenshots, ScreenshotsRefused) {
    const QString directory = qEnvironmentVariable("TR_SCREENSHOT_DIR");
    if (directory.isEmpty()) {
        GTEST_SKIP() << "TR_SCREENSHOT_DIR is not set";
    }
    QDir().mkpath(directory);
    userInfo->setShouldRecordScreenshots(true);
    TRMainWindowController controller(context(), nullptr);
    TRMainWindow window(controller);
    controller.settingsViewController().screenshotsRefusedByDesktop();
    window.showNotice(
        "KDE takes no screenshots for Tavrin X, so focus changes are recorded without them. KDE "
        "allows them only to programs that a desktop entry names: run Tavrin X as its package "
        "installs it.");
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.toolbarAction("Settings")->trigger();
    QTest::qWait(50);
    window.grab().save(directory + "/ScreenshotsRefused" + qEnvironmentVariable("TR_SCREENSHOT_SUFFIX") +
                       ".png");
}

} // namespace
} // namespace tr
