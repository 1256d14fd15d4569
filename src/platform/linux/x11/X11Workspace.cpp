#include "platform/linux/x11/X11Workspace.h"

#include "core/TRLog.h"

namespace tr::linux_platform {

X11Workspace::X11Workspace(EventLoop& loop, std::shared_ptr<X11Windows> windows, DisplaySession session)
    : LinuxWorkspace(loop, windows), m_loop(loop), m_windows(std::move(windows)),
      m_session(std::move(session)) {
    // The workspace of last resort: windows to read but no display, so nothing shows them.
    if (m_windows && !m_windows->connection()) {
        logNoX11DisplayOnce(nullptr);
    }
    if (m_session.hasUnseenWindows() && m_windows && m_windows->connection()) {
        TRLog("Focus Sensor", kTRLogError, "%@", m_session.summary);
    }
    if (m_windows && m_windows->connection()) {
        // Reading events as they come keeps them from piling up while the focus sensor pauses,
        // until the active-window watch starts and reads them as its own come.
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

bool X11Workspace::watchFrontmostChanges() {
    if (!m_windows || !m_windows->connection()) {
        return false;
    }
    auto windowsRef = m_windows;
    m_activeWatch = std::make_unique<X11ActiveWindowWatch>(
        m_loop, m_windows->connection()->displayName(), [this] { frontmostChanged(); },
        [windowsRef] { windowsRef->drainEvents(); }, m_session.hasUnseenWindows());
    if (!m_activeWatch->isWatching()) {
        return false;
    }
    // Both connections hear of the root window and of the active window: the mirror's events are
    // read as the watch's come. Waiting on the mirror's connection itself would wake this loop
    // for every reply the focus sensor's queue waits for, and keep it spinning until that thread
    // reads it.
    if (m_eventWatch) {
        m_loop.unwatch(m_eventWatch);
        m_eventWatch = 0;
    }
    return true;
}

bool X11Workspace::frontmostMayBeUnseen() {
    return m_session.hasUnseenWindows();
}

} // namespace tr::linux_platform
