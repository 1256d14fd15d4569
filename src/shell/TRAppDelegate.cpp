#include "shell/TRAppDelegate.h"

#include <sys/wait.h>

#include <algorithm>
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
      m_components(std::move(components)), m_options(std::move(options)), m_clock(*platform.clock),
      m_weakFactory(this, *platform.mainQueue) {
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

namespace {

// The local server's address, as the server address names it.
constexpr const char* kDunmereHost = "127.0.0.1";

std::string exitText(const std::optional<int>& status) {
    if (!status) {
        return "it was reaped elsewhere";
    }
    if (WIFSIGNALED(*status)) {
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(*status));
}

long long wholeSeconds(Duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

} // namespace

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
    if (!launchDunmere()) {
        return;
    }
    // A start that fails (its address taken, a broken install) shows as an exit within the first
    // looks; so does a crash later on.
    if (m_timers && !m_watchTimer) {
        m_watchingDunmere = true;
        m_watchTimer = m_timers->scheduleTimer(m_options.watchInterval, true, m_options.watchInterval / 2,
                                               m_weakFactory.guard([this] { watchDunmere(); }));
    }
}

bool TRAppDelegate::launchDunmere() {
    m_dunmereTask = m_processes.launch("/bin/sh", {dunmereDirectory() + "startDunmere.sh"});
    if (!m_dunmereTask) {
        TRLog("Other", kTRLogError, "Dunmere could not be started: /bin/sh could not be run.");
        return false;
    }
    taskPID.store(m_dunmereTask->processIdentifier());
    m_dunmereLaunchedAt = m_clock.now();
    TRLog("Other", kTRLogServerLifecycle, "Dunmere started.");
    return true;
}

void TRAppDelegate::watchDunmere() {
    if (!m_watchingDunmere || m_restartTimer) {
        return;
    }
    if (m_dunmereTask) {
        if (m_dunmereTask->isRunning()) {
            // Reachable means ours answers (the HTTP client talks to no other account's server).
            if (!m_serverNotice.empty() && m_components.serverReachable && m_components.serverReachable()) {
                setServerNotice("");
            }
            return;
        }
        // isRunning() reaped it: no zombie stays behind.
        const Duration ran = m_clock.now() - m_dunmereLaunchedAt;
        const std::string exit = exitText(m_dunmereTask->exitStatus()) + " after " +
                                 std::to_string(wholeSeconds(ran)) + " seconds";
        m_dunmereTask.reset();
        taskPID.store(0);
        if (ran >= m_options.steadyRun) {
            m_restarts = 0;
        }
        dunmereIsGone(exit);
        return;
    }
    dunmereIsGone("");
}

void TRAppDelegate::dunmereIsGone(const std::string& exit) {
    const LocalListeners::Owner owner =
        m_options.listeners ? m_options.listeners->ownerOf(kDunmereHost, m_options.dunmerePort)
                            : LocalListeners::Owner{};
    const std::string where = std::string(kDunmereHost) + ":" + std::to_string(m_options.dunmerePort);
    switch (owner.kind) {
    case LocalListeners::Owner::Kind::ThisAccount:
        if (!m_usingOtherDunmere) {
            m_usingOtherDunmere = true;
            TRLog("Other", kTRLogServerLifecycle,
                  "Dunmere ended (%@): a Dunmere of this account already serves %@ (an earlier Tavrin X "
                  "started it). Tavrin X uses that one.",
                  exit.empty() ? std::string("it was not running") : exit, where);
            setServerNotice("");
        }
        return;
    case LocalListeners::Owner::Kind::OtherAccount:
        m_usingOtherDunmere = false;
        scheduleDunmereRestart(
            "Another account (uid " + std::to_string(owner.uid) + ") listens at " + where +
                ", so Tavrin X sends nothing there",
            "Another account on this computer holds the address of your local server (" + where +
                "), so Tavrin X sends it nothing. What you do is kept on this computer and sent once your "
                "own server runs; Tavrin X keeps trying to start it.");
        return;
    default:
        if (exit.empty() && !m_usingOtherDunmere) {
            return; // nothing of ours ran, and nothing changed
        }
        m_usingOtherDunmere = false;
        scheduleDunmereRestart(exit.empty() ? std::string("The Dunmere Tavrin X was using is gone")
                                            : "Dunmere exited (" + exit + ")",
                               "Dunmere, the local server that keeps your records, stopped. Tavrin X starts "
                               "it again; what you do meanwhile is kept on this computer and sent then.");
        return;
    }
}

void TRAppDelegate::scheduleDunmereRestart(const std::string& why, const std::string& notice) {
    const auto& pauses = m_options.restartPauses;
    const Duration pause =
        pauses.empty() ? m_options.watchInterval : pauses[std::min(m_restarts, pauses.size() - 1)];
    ++m_restarts;
    TRLog("Other", kTRLogError,
          "%@. Dunmere is started again in %i seconds; events wait in the event journal meanwhile.", why,
          wholeSeconds(pause));
    setServerNotice(notice);
    m_restartTimer = m_timers->scheduleTimer(pause, false, Duration::zero(),
                                             m_weakFactory.guard([this] { restartDunmere(); }));
}

void TRAppDelegate::restartDunmere() {
    m_restartTimer.reset();
    if (!m_watchingDunmere) {
        return;
    }
    TRLog("Other", kTRLogServerLifecycle, "Starting Dunmere again...");
    if (!launchDunmere()) {
        // Tried again at the next look, after the next pause.
        dunmereIsGone("/bin/sh could not be run");
    }
}

void TRAppDelegate::setServerNotice(const std::string& notice) {
    if (notice == m_serverNotice) {
        return;
    }
    m_serverNotice = notice;
    if (m_components.showServerNotice) {
        m_components.showServerNotice(notice);
    }
}

void TRAppDelegate::forgetDunmereIfExited() {
    if (m_dunmereTask && !m_dunmereTask->isRunning()) {
        m_dunmereTask.reset();
        taskPID.store(0);
    }
}

void TRAppDelegate::stopDunmere() {
    // No look, and no restart, from here on.
    m_watchingDunmere = false;
    if (m_watchTimer) {
        m_watchTimer->invalidate();
        m_watchTimer.reset();
    }
    if (m_restartTimer) {
        m_restartTimer->invalidate();
        m_restartTimer.reset();
    }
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
