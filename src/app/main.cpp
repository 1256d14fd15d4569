// Tavrin X: starts Qt, builds the real platform over Qt's event loop, installs it for the shared
// instances, and runs the application until it terminates.
//
// The steps in order: quit signals are caught first (a Ctrl-C while starting waits in a pipe), the
// log opens, Qt starts (offscreen without a display), a second start hands over to the running
// instance, the platform is built, and the application delegate takes over on the loop: it loads
// the preferences window (which makes the status menu and starts sensing) and shows it on the
// first start.
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/LinuxPlatform.h"
#include "app/TRCommandLine.h"
#include "app/TRAppWiring.h"
#include "app/TRStatusMenu.h"
#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "core/TRVersion.h"
#include "delivery/TRAPIClient.h"
#include "delivery/TRSensorController.h"
#include "platform/linux/paths/UserPaths.h"
#include "platform/linux/system/AtomicFile.h"
#include "platform/linux/system/LinuxAppBundle.h"
#include "platform/linux/system/ResidentPages.h"
#include "platform/qt/QtAccessibility.h"
#include "platform/qt/QtIcons.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtSingleInstance.h"
#include "platform/qt/QtTranslation.h"
#include "platform/qt/QtStatusItem.h"
#include "projects/TRProjectController.h"
#include "settings/TRMainWindowController.h"
#include "settings/TRSettingsViewController.h"
#include "settings/TRUserInfo.h"
#include "settings/ui/TRMainWindow.h"
#include "settings/ui/TRSettingsPane.h"
#include "shell/TRAppDelegate.h"
#include "shell/TRApplication.h"
#include "shell/TRQuitSignals.h"

namespace {

using namespace tr;

// --help and --version, answered on the terminal before anything starts: the exit code, or
// nothing when the program is to run. --verbose turns on the log's detail lines.
std::optional<int> answerCommandLine(int argc, char** argv) {
    const TRCommandLine line = TR_parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), false);
    if (line.action == TRCommandLine::Action::Help) {
        const QString translations = QString::fromStdString(
            linux_platform::LinuxAppBundle(kTRVersion).bundlePath() + "/resources/translations");
        std::fputs(qt_platform::translatedHelp(translations, kTRCommandLineHelp).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (line.action == TRCommandLine::Action::Version) {
        std::fputs(TR_versionText().c_str(), stdout);
        return 0;
    }
    if (line.verbose) {
        TRLogSetup::setMaxLevel(kTRLogDetail);
    }
    return std::nullopt;
}

// What is left once Qt took its own options must be ours: anything else ends the program before
// it hands over to a running instance.
bool acceptRemainingArguments() {
    QStringList remaining = QApplication::arguments();
    std::vector<std::string> arguments;
    for (qsizetype i = 1; i < remaining.size(); ++i) {
        arguments.push_back(remaining[i].toStdString());
    }
    const TRCommandLine line = TR_parseCommandLine(arguments, true);
    if (line.action != TRCommandLine::Action::Error) {
        return true;
    }
    std::fprintf(stderr, "tavrin-x: %s\nTry 'tavrin-x --help' for the options.\n", line.error.c_str());
    return false;
}

// Opens the log file in the client's state folder; the folder, or "" when there is none.
std::string openLog(const linux_platform::UserPaths& paths) {
    std::string logDirectory = paths.clientStateFolder().value_or("");
    if (!logDirectory.empty()) {
        linux_platform::makeDirectories(linux_platform::directoryOf(logDirectory), 0700);
        TRLogSetup::initialize(logDirectory);
    } else {
        TRLog("Other", kTRLogError,
              "No home folder and no XDG_STATE_HOME: the log goes to standard error only.");
    }
    return logDirectory;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether there is a display to show the tray icon and windows on. Without one (a service, a test,
// a login over ssh) Qt runs offscreen, whatever platform QT_QPA_PLATFORM names (any other would
// end the program at start): the sensors and delivery work all the same.
bool prepareDisplay() {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return true;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TRLog("User Interface", kTRLogError,
          "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Tavrin X runs without its status menu.");
    return false;
}

// A second start asks the running instance to come to the front and ends with 0: true when
// another instance is running. When the check itself fails (an unusable runtime folder, a running
// instance that does not answer) this one starts all the same; the check said why in the log.
bool handOverToRunningInstance(qt_platform::QtSingleInstance& instance) {
    return instance.claim() == qt_platform::QtSingleInstance::Claim::AnotherIsRunning;
}

// The windows of the program, made when the application delegate loads the main window, and kept
// until the process ends.
struct Windows {
    std::unique_ptr<TRMainWindowController> mainWindowController;
    std::unique_ptr<TRMainWindow> mainWindow;
    std::unique_ptr<TRStatusMenu> statusMenu;
    // What the desktop lets the program see, for the window's notice line; "" when all is well.
    std::string desktopNotice;
    // The version and the program's folders, for the window's About box.
    TRMainWindow::AboutDetails about;
    // The first run under this account (asked once the settings store has loaded).
    std::function<bool()> isFirstStart;
    // What the user should know about the local server; "" when all is well.
    std::string serverNotice;
    // Why the desktop takes no screenshots, once it refused them; "" until then.
    std::string screenshotNotice;

    // The desktop refused screenshots: the window says so and its switch shows them off.
    void screenshotsRefused(const std::string& notice) {
        screenshotNotice = notice;
        if (mainWindow) {
            mainWindow->showNotice(qt_platform::translatedText(notice));
        }
        if (mainWindowController) {
            mainWindowController->settingsViewController().screenshotsRefusedByDesktop();
        }
    }

    // A server notice goes to the window's notice lines and under the tray icon's name.
    void showServerNotice(const std::string& notice) {
        serverNotice = notice;
        if (mainWindow) {
            mainWindow->showNotice(qt_platform::translatedText(notice));
        }
        if (statusMenu && statusMenu->statusItem()) {
            statusMenu->statusItem()->setNotice(qt_platform::translatedText(notice));
        }
    }

    // The preferences window in front: on the first start, from the menu, and when a second start
    // hands over to this one. Its widgets are built the first time.
    void showMainWindow() {
        if (!mainWindowController) {
            return;
        }
        if (!mainWindow) {
            mainWindow = std::make_unique<TRMainWindow>(*mainWindowController);
            mainWindow->setAboutDetails(about);
            // The first start says plainly what the screenshot switch beside it keeps.
            if (isFirstStart && isFirstStart()) {
                mainWindow->settingsPane()->showScreenshotNotice();
            }
            if (statusMenu && statusMenu->statusItem() && !statusMenu->statusItem()->trayAvailable()) {
                mainWindow->showNotice(TRMainWindow::kNoTrayNotice);
            }
            mainWindow->showNotice(qt_platform::translatedText(desktopNotice));
            mainWindow->showNotice(qt_platform::translatedText(serverNotice));
            mainWindow->showNotice(qt_platform::translatedText(screenshotNotice));
        }
        mainWindowController->showWindow();
    }
};

// The SIGINT/SIGTERM/SIGHUP pipe ends the application through its quit sequence.
void watchQuitSignals(linux_platform::EventLoop& loop, TRApplication& application, int quitFd) {
    if (quitFd < 0) {
        return;
    }
    loop.watchReadable(quitFd, [&application, quitFd] {
        if (TRQuitSignals::drain(quitFd)) {
            application.terminate(&application);
        }
    });
}

// Makes the status item with its menu over the shared controllers, once.
std::function<void()> statusMenuFactory(Windows& windows, const TRPlatform& platform,
                                        TRApplication& application, bool withTray) {
    return [&windows, &platform, &application, withTray] {
        if (windows.statusMenu) {
            return;
        }
        TRStatusMenu::Hooks hooks;
        hooks.quit = [&application] { application.terminate(&application); };
        hooks.showPreferences = [&windows] { windows.showMainWindow(); };
        hooks.serverReachable = [] { return TRAPIClient::sharedClient().serverReachable(); };
        windows.statusMenu = std::make_unique<TRStatusMenu>(
            platform,
            TRStatusMenu::Parts{TRProjectController::sharedProjectController(),
                                TRSensorController::sharedSensorController(), TRUserInfo::sharedUserInfo()},
            std::move(hooks), withTray);
    };
}

// The delegate's main-window hooks: loading creates the preferences window's controller and loads
// it, which makes the status menu (`createStatusMenu`) and starts the sensors; the window's widgets
// wait until it is first shown (a hidden window would cost the tray program some 8 MB).
void attachMainWindow(TRAppComponents& components, Windows& windows,
                      const linux_platform::LinuxPlatform& real, std::function<void()> createStatusMenu) {
    components.loadMainWindow = [&windows, &real, createStatusMenu = std::move(createStatusMenu)] {
        if (windows.mainWindowController) {
            return;
        }
        windows.mainWindowController = std::make_unique<TRMainWindowController>(
            TRPreferencesContext{TRUserInfo::sharedUserInfo(), TRNotificationCenter::defaultCenter(),
                                 [] { return TRAPIClient::sharedClient().serverReachable(); },
                                 real.loginItem(), real.applications()},
            [createStatusMenu] { TR_createStatusMenuAndStartSensing(createStatusMenu); });
        windows.mainWindowController->load();
    };
    components.showMainWindow = [&windows] { windows.showMainWindow(); };
}

// The program's threads (the queues, the HTTP worker, Qt's) allocate little and seldom: two malloc
// arenas serve them all, where glibc would give each its own. Before any thread starts.
void limitMallocArenas() {
    ::mallopt(M_ARENA_MAX, 2);
}

// Gives back what is resident only because it was used once: the heap's free pages, and the
// pages of code and read-only data that start-up or a closed window ran through.
void releaseUnusedMemory() {
    ::malloc_trim(0);
    linux_platform::releaseUnusedFilePages();
}

// What start-up allocated only for a while (the settings file, the desktop entries, the icon
// theme, the first windows' layout) is freed by now: give its pages back to the system, once.
void trimAfterStartUp(linux_platform::EventLoop& loop) {
    loop.asyncAfter(std::chrono::seconds(30), [] { releaseUnusedMemory(); });
}

// Once the last window of the program is hidden (the preferences closed, a dialog answered), the
// client sits in the tray again: what the windows used is given back a moment later.
class TrimWhenWindowsClose : public QObject {
public:
    explicit TrimWhenWindowsClose(linux_platform::EventLoop& loop) : m_loop(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow() && !m_pending) {
            m_pending = true;
            m_loop.asyncAfter(std::chrono::seconds(2), [this] {
                m_pending = false;
                const auto windows = QApplication::topLevelWidgets();
                bool shown = std::any_of(windows.begin(), windows.end(), [](QWidget* w) {
                    return w->isVisible() && !(w->windowFlags() & Qt::Popup);
                });
                if (!shown) {
                    releaseUnusedMemory();
                }
            });
        }
        return false;
    }

private:
    linux_platform::EventLoop& m_loop;
    bool m_pending = false;
};

} // namespace

int main(int argc, char** argv) {
    if (std::optional<int> answered = answerCommandLine(argc, argv)) {
        return *answered;
    }
    limitMallocArenas();
    // Quit requests that arrive while starting wait in the pipe until the loop runs.
    int quitFd = TRQuitSignals::install();

    linux_platform::UserPaths paths = linux_platform::UserPaths::current();
    std::string logDirectory = openLog(paths);

    bool hasDisplay = prepareDisplay();
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName("Tavrin X");
    QApplication::setApplicationVersion(QString::fromStdString(kTRVersion));
    QApplication::setDesktopFileName("tavrin-x");
    // The program lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!acceptRemainingArguments()) {
        TRLogSetup::flush();
        std::_Exit(2);
    }

    // Kept until the process ends: it answers later starts.
    qt_platform::QtSingleInstance singleInstance(QStringLiteral("tavrin-x"));
    if (handOverToRunningInstance(singleInstance)) {
        TRLogSetup::flush();
        // As at the end of a run: the log's and Qt's threads are not torn down under each other.
        std::_Exit(0);
    }

    qt_platform::QtMainLoop loop;
    linux_platform::LinuxPlatform real(
        loop,
        {.defaultsPath = paths.clientConfigFolder().value_or("/tmp/.config/tavrin-x") + "/defaults.plist",
         .shortVersion = kTRVersion,
         .paths = paths});
    // The user's side of the accessibility switch: our own question, and a notice without a bus.
    qt_platform::QtAccessibility accessibility(*real.platform().accessibility);
    TRPlatform withDialogs = real.platform();
    withDialogs.accessibility = &accessibility;
    TRPlatform::install(withDialogs);
    const TRPlatform& platform = TRPlatform::current();
    qt_platform::QtIcons::setImageDirectory(
        QString::fromStdString(platform.bundle->bundlePath() + "/resources/images"));
    // The windows and the menu in the user's language, before any of them is made.
    qt_platform::installTranslations(
        QString::fromStdString(platform.bundle->bundlePath() + "/resources/translations"));
    QApplication::setWindowIcon(qt_platform::QtIcons::applicationIcon());
    QApplication::setStyle(new qt_platform::PlainDialogButtonsStyle(QApplication::style()->name()));

    TRApplication application(loop, [&loop] { loop.quit(0); });
    Windows windows;
    windows.desktopNotice = real.desktopNotice();
    windows.isFirstStart = [&platform] { return TRUtils::isFirstStart(*platform.defaults); };
    windows.about = {QString::fromStdString(kTRVersion),
                     QString::fromStdString(paths.clientConfigFolder().value_or("") + "/defaults.plist"),
                     QString::fromStdString(logDirectory),
                     QString::fromStdString(paths.serverDataFolder().value_or(""))};
    real.watchScreenshotRefusal(
        [&windows](const std::string& notice) { windows.screenshotsRefused(notice); });
    auto createStatusMenu = statusMenuFactory(windows, platform, application, hasDisplay);
    TRAppComponents components = TR_makeAppComponents(platform, logDirectory, createStatusMenu);
    attachMainWindow(components, windows, real, createStatusMenu);
    components.showServerNotice = [&windows](const std::string& notice) { windows.showServerNotice(notice); };
    TRAppDelegate::Options delegateOptions;
    delegateOptions.listeners = &real.localListeners();
    TRAppDelegate delegate(application, platform, std::move(components), delegateOptions);
    application.setDelegate(&delegate);
    watchQuitSignals(loop, application, quitFd);
    singleInstance.setActivationHandler([&windows] { windows.showMainWindow(); });
    // The accessibility question opens above the preferences window when that is shown.
    accessibility.setWindowProvider([&windows]() -> QWidget* { return windows.mainWindow.get(); });

    loop.async([&application] { application.finishLaunching(); });
    trimAfterStartUp(loop);
    TrimWhenWindowsClose trimWhenWindowsClose(loop);
    qtApplication.installEventFilter(&trimWhenWindowsClose);
    int code = loop.run();
    // The event journal is written at once on every add; make the last second durable too.
    TRSensorController::sharedSensorController().synchronizeJournal();
    TRLogSetup::flush();
    // Queues, the HTTP client, the sensors and Qt keep threads of their own; end without tearing
    // down what they may still use.
    std::_Exit(code);
}
