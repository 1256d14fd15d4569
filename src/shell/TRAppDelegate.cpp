#include "shell/TRAppDelegate.h"

#include <csignal>
#include <filesystem>
#include <system_error>

#include "core/TRLog.h"
#include "core/TRUtils.h"
#include "settings/TRUserInfo.h"
#include "shell/TRCrashHandlers.h"

namespace tr {

TRAppDelegate::TRAppDelegate(TRApplication& application, const TRPlatform& platform,
                             TRAppComponents components)
    : TRAppDelegate(application, platform, std::move(components), Options{}) {}

TRAppDelegate::TRAppDelegate(TRApplication& application, const TRPlatform& platform,
                             TRAppComponents components, Options options)
    : m_application(application), m_defaults(*platform.defaults), m_processes(*platform.processes),
      m_accessibility(platform.accessibility), m_bundle(*platform.bundle), m_timers(platform.timers),
      m_components(std::move(components)), m_options(std::move(options)) {
    if (!m_options.userInfo) {
        m_options.userInfo = []() -> TRUserInfo& { return TRUserInfo::sharedUserInfo(); };
    }
    if (!m_options.installCrashHandlers) {
        m_options.installCrashHandlers = [defaults = &m_defaults] { TRCrashHandlers::install(defaults); };
    }
}

TRUserInfo& TRAppDelegate::userInfo() {
    return m_options.userInfo();
}

void TRAppDelegate::applicationDidFinishLaunching() {
    m_isTerminated.store(false);
    m_options.installCrashHandlers();
    startDunmere();
    if (m_components.loadMainWindow) {
        m_components.loadMainWindow();
    }
    if (TRUtils::isFirstStart(m_defaults) && m_components.showMainWindow) {
        m_components.showMainWindow();
    }
    if (m_components.startCheckingForServerReachability) {
        m_components.startCheckingForServerReachability();
    }
    checkIfAccessabilityIsEnabled();
    TRLog("Other", kTRLogInfo, "Tavrin X started.");
}

TRApplicationDelegate::TerminateReply TRAppDelegate::applicationShouldTerminate(TRApplication* /*sender*/) {
    bool reachable = m_components.serverReachable && m_components.serverReachable();
    if (!reachable) {
        finishTermination();
        return TerminateReply::TerminateNow;
    }
    if (m_components.setWaitForReachability) {
        m_components.setWaitForReachability(false);
    }
    if (!m_components.stopRecordingEvents) {
        finishTermination();
        m_application.replyToApplicationShouldTerminate(true);
        return TerminateReply::TerminateLater;
    }
    m_drainFinished.store(false);
    // A server that stops answering (gone, a full disk, a refusal that never changes) must not keep
    // the program from quitting: the events it did not take are already in the journal.
    if (m_timers) {
        m_drainTimer = m_timers->scheduleTimer(m_options.drainTimeout, false, Duration::zero(),
                                               m_weakFactory.guard([this] { finishDrain(true); }));
    }
    m_components.stopRecordingEvents(m_weakFactory.guard([this](bool /*success*/) { finishDrain(false); }));
    return TerminateReply::TerminateLater;
}

void TRAppDelegate::finishDrain(bool timedOut) {
    if (m_drainFinished.exchange(true)) {
        return;
    }
    if (timedOut) {
        TRLog("Other", kTRLogError,
              "The server did not take the last events within %i seconds; they stay in the event journal "
              "and are sent at the next start.",
              std::chrono::duration_cast<std::chrono::seconds>(m_options.drainTimeout).count());
        if (m_components.stopSending) {
            m_components.stopSending();
        }
    } else if (m_drainTimer) {
        m_drainTimer->invalidate();
    }
    finishTermination();
    m_application.replyToApplicationShouldTerminate(true);
}

void TRAppDelegate::finishTermination() {
    stopDunmere();
    m_defaults.synchronize();
    m_isTerminated.store(true);
}

void TRAppDelegate::applicationWillTerminate() {
    if (!m_isTerminated.load()) {
        applicationShouldTerminate(nullptr);
    }
}

bool TRAppDelegate::applicationShouldTerminateAfterLastWindowClosed(TRApplication* /*application*/) {
    return false;
}

std::string TRAppDelegate::dunmereDirectory() const {
    std::string bundle = m_bundle.bundlePath();
    auto slash = bundle.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string() : bundle.substr(0, slash);
    return parent + "/Orvella/Dunmere/";
}

void TRAppDelegate::startDunmere() {
    auto address = userInfo().serverAddress();
    if (!address || *address != TRUserInfo::kDefaultServerAddress) {
        return;
    }
    TRLog("Other", kTRLogServerLifecycle, "Starting Dunmere...");
    std::string directory = dunmereDirectory();
    TRLog("Other", kTRLogServerLifecycle, "Dunmere Base URL: %@", directory);
    // The runner is only named, never run: a path to a file that is not there would mislead.
    if (std::error_code error; std::filesystem::exists(directory + "pax-run.sh", error)) {
        TRLog("Other", kTRLogServerLifecycle, "Dunmere runner path: %@", directory + "pax-run.sh");
    }
    m_dunmereTask = m_processes.launch("/bin/sh", {directory + "startDunmere.sh"});
    if (!m_dunmereTask) {
        TRLog("Other", kTRLogError, "Dunmere could not be started: /bin/sh could not be run.");
        return;
    }
    taskPID.store(m_dunmereTask->processIdentifier());
    TRLog("Other", kTRLogServerLifecycle, "Dunmere started.");
}

void TRAppDelegate::forgetDunmereIfExited() {
    if (m_dunmereTask && !m_dunmereTask->isRunning()) {
        m_dunmereTask.reset();
        taskPID.store(0);
    }
}

void TRAppDelegate::stopDunmere() {
    if (m_dunmereTask && !m_dunmereTask->isRunning()) {
        TRLog("Other", kTRLogError, "Dunmere had already exited.");
    }
    forgetDunmereIfExited();
    if (!m_dunmereTask) {
        return;
    }
    TRLog("Other", kTRLogServerLifecycle, "Stopping Dunmere...");
    m_dunmereTask->writeToStandardInput("close\n");
    // The wait is bounded so that quitting never hangs on a server that does not close.
    bool exited = m_dunmereTask->waitUntilExit(m_options.closeTimeout);
    if (!exited) {
        TRLog("Other", kTRLogError,
              "Dunmere did not exit within %i seconds after \"close\"; sending SIGTERM.",
              std::chrono::duration_cast<std::chrono::seconds>(m_options.closeTimeout).count());
        m_dunmereTask->sendSignal(SIGTERM);
        exited = m_dunmereTask->waitUntilExit(m_options.terminateTimeout);
    }
    if (!exited) {
        TRLog("Other", kTRLogError, "Dunmere did not exit within %i seconds after SIGTERM; sending SIGKILL.",
              std::chrono::duration_cast<std::chrono::seconds>(m_options.terminateTimeout).count());
        m_dunmereTask->sendSignal(SIGKILL);
        exited = m_dunmereTask->waitUntilExit(m_options.killTimeout);
    }
    if (!exited) {
        TRLog("Other", kTRLogError, "Dunmere did not exit after SIGKILL.");
        return;
    }
    // Its identifier may be reused from now on: the crash handlers must not kill it.
    forgetDunmereIfExited();
    TRLog("Other", kTRLogServerLifecycle, "Dunmere stopped.");
}

void TRAppDelegate::checkIfAccessabilityIsEnabled() {
    if (!m_accessibility) {
        return;
    }
    switch (m_accessibility->status()) {
    case Accessibility::Status::Enabled:
        return;
    case Accessibility::Status::Disabled:
        // Our own prompt in place of the system's: start-up goes on without waiting for it.
        m_accessibility->askToEnable(m_weakFactory.guard([this](bool agreed) {
            if (agreed) {
                m_accessibility->enable();
            }
        }));
        return;
    case Accessibility::Status::Unavailable:
        // Only browser addresses and open documents need accessibility: the notice says so and the
        // program keeps recording everything else.
        m_accessibility->showAccessibilityRequiredAlert(kAccessibilityAlertText, nullptr);
        return;
    }
}

} // namespace tr
