#include "platform/linux/x11/X11Workspace.h"

#include "core/TRLog.h"
#include "platform/linux/system/OpenWithDesktop.h"
#include "platform/linux/system/SystemNames.h"

namespace tr::linux_platform {

X11Workspace::X11Workspace(EventLoop& loop, std::shared_ptr<X11Windows> windows, DisplaySession session)
    : m_loop(loop), m_windows(std::move(windows)), m_session(std::move(session)), m_sleep(loop) {
    // Without a connection the missing display was logged already.
    if (m_session.hasUnseenWindows() && m_windows && m_windows->connection()) {
        TRLog("Focus Sensor", kTRLogError, "%@", m_session.summary);
    }
    if (m_windows && m_windows->connection()) {
        // Reading events as they come keeps them from piling up while the focus sensor pauses.
        auto windowsRef = m_windows;
        m_eventWatch = m_loop.watchReadable(xcb_get_file_descriptor(m_windows->connection()->connection()),
                                            [this, windowsRef] {
                                                windowsRef->drainEvents();
                                                if (!windowsRef->connection()->isUsable() && m_eventWatch) {
                                                    m_loop.unwatch(m_eventWatch);
                                                    m_eventWatch = 0;
                                                }
                                            });
    }
}

X11Workspace::~X11Workspace() {
    if (m_eventWatch) {
        m_loop.unwatch(m_eventWatch);
    }
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    if (!m_windows) {
        return std::nullopt;
    }
    auto facts = m_windows->activeWindow();
    if (!facts) {
        return std::nullopt;
    }
    RunningApplication app;
    app.processIdentifier = facts->processIdentifier;
    app.localizedName = facts->displayName;
    app.bundleURL = facts->bundleURL;
    return app;
}

bool X11Workspace::frontmostMayBeUnseen() {
    return m_session.hasUnseenWindows();
}

ObserverId X11Workspace::addSleepWakeObserver(SleepTask willSleep, Task didWake) {
    return m_sleep.addObserver(std::move(willSleep), std::move(didWake));
}

void X11Workspace::removeSleepWakeObserver(ObserverId id) {
    m_sleep.removeObserver(id);
}

bool X11Workspace::openURL(const std::string& url) {
    return openWithDesktop(url);
}

std::optional<std::string> X11Workspace::computerName() {
    return systemComputerName();
}

std::string X11Workspace::fullUserName() {
    return systemFullUserName();
}

} // namespace tr::linux_platform
