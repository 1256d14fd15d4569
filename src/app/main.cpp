// Tavrin X: builds the real platform, installs it for the shared instances, and runs the
// application on the main loop until it terminates.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/TRAppWiring.h"
#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRPlatform.h"
#include "core/TRVersion.h"
#include "delivery/TRSensorController.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/base/ThreadSerialQueue.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/paths/UserPaths.h"
#include "platform/linux/scripts/AtspiClient.h"
#include "platform/linux/scripts/LuaScriptRunner.h"
#include "platform/linux/system/AtomicFile.h"
#include "platform/linux/system/LibplistPropertyListFile.h"
#include "platform/linux/system/LinuxAccessibility.h"
#include "platform/linux/system/LinuxAppBundle.h"
#include "platform/linux/system/PlistUserDefaults.h"
#include "platform/linux/system/PosixProcessLauncher.h"
#include "platform/linux/x11/DesktopEntryIndex.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11IdleMonitor.h"
#include "platform/linux/x11/X11WindowCapture.h"
#include "platform/linux/x11/X11Windows.h"
#include "platform/linux/x11/X11Workspace.h"
#include "shell/TRAppDelegate.h"
#include "shell/TRApplication.h"
#include "shell/TRQuitSignals.h"

int main(int /*argc*/, char** /*argv*/) {
    using namespace tr;
    using namespace tr::linux_platform;

    // Quit requests that arrive while starting wait in the pipe until the loop runs.
    int quitFd = TRQuitSignals::install();

    UserPaths paths = UserPaths::current();
    std::string logDirectory = paths.clientStateFolder().value_or("");
    if (!logDirectory.empty()) {
        makeDirectories(directoryOf(logDirectory), 0700);
        TRLogSetup::initialize(logDirectory);
    } else {
        TRLog("Other", kTRLogError,
              "No home folder and no XDG_STATE_HOME: the log goes to standard error only.");
    }

    MainLoop loop;
    SystemClock clock;
    ThreadSerialQueueFactory queues;
    PlistUserDefaults defaults(paths.clientConfigFolder().value_or("/tmp/.config/tavrin-x") +
                               "/defaults.plist");
    PosixProcessLauncher processes;
    LinuxAccessibility accessibility;
    LinuxAppBundle bundle(kTRVersion);
    LibplistPropertyListFile propertyLists;
    CurlHttpClient http(loop);
    // Without an X11 display (a pure Wayland session, or none) the connection is absent: the front
    // window cannot be seen, and everything else keeps running.
    auto windows = std::make_shared<X11Windows>(
        X11Connection::open(), std::make_shared<DesktopEntryIndex>(DesktopEntryIndex::xdgDataDirectories()));
    X11Workspace workspace(loop, windows);
    X11IdleMonitor idleMonitor(loop);
    X11WindowCapture windowCapture(windows);
    LuaScriptRunner scripts(windows, std::make_shared<AtspiClient>());

    TRPlatform platform;
    platform.clock = &clock;
    platform.mainQueue = &loop;
    platform.queues = &queues;
    platform.timers = &loop;
    platform.http = &http;
    platform.defaults = &defaults;
    platform.idleMonitor = &idleMonitor;
    platform.windowCapture = &windowCapture;
    platform.scripts = &scripts;
    platform.workspace = &workspace;
    platform.processes = &processes;
    platform.accessibility = &accessibility;
    platform.bundle = &bundle;
    platform.propertyLists = &propertyLists;
    platform.notifications = &TRNotificationCenter::defaultCenter();
    TRPlatform::install(platform);

    TRApplication application(loop, [&loop] { loop.quit(0); });
    TRAppDelegate delegate(application, platform, TR_makeAppComponents(TRPlatform::current(), logDirectory));
    application.setDelegate(&delegate);

    if (quitFd >= 0) {
        loop.watchReadable(quitFd, [&application, quitFd] {
            if (TRQuitSignals::drain(quitFd)) {
                application.terminate(&application);
            }
        });
    }
    loop.async([&application] { application.finishLaunching(); });
    int code = loop.run();
    // The event journal is written at once on every add; make the last second durable too.
    TRSensorController::sharedSensorController().synchronizeJournal();
    TRLogSetup::flush();
    // Queues, the HTTP client and the sensors keep threads of their own; end without tearing down
    // what they may still use.
    std::_Exit(code);
}
