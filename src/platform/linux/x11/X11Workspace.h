#pragma once
// The desktop session on X11: the frontmost application from the active window; sleep, URLs and
// names as in every Linux session.
//
// In a Wayland session only X11 windows are seen. When a native Wayland window takes the focus,
// XWayland's window manager (mutter, KWin) sets _NET_ACTIVE_WINDOW to None: there is then no
// frontmost application, and frontmostMayBeUnseen() tells the focus sensor that this means the
// user works somewhere it cannot see, not that nothing changed.
//
// Changes of the active window and of its title are told of as the X server reports them.
#include <memory>

#include "platform/Workspace.h"
#include "platform/linux/system/LinuxWorkspace.h"
#include "platform/linux/x11/DisplaySession.h"
#include "platform/linux/x11/X11ActiveWindowWatch.h"
#include "platform/linux/x11/X11Windows.h"
#include "platform/posix/EventLoop.h"

namespace tr::linux_platform {

class X11Workspace : public LinuxWorkspace {
public:
    // `windows` may have no connection (no display): there is then never a frontmost application.
    // In a session with windows that cannot be seen (Wayland), logs once, at level 0, what is and
    // is not recorded.
    X11Workspace(EventLoop& loop, std::shared_ptr<X11Windows> windows,
                 DisplaySession session = detectDisplaySession());
    ~X11Workspace() override;

    bool frontmostMayBeUnseen() override;

    const DisplaySession& displaySession() const { return m_session; }

protected:
    bool watchFrontmostChanges() override;

private:
    EventLoop& m_loop;
    std::shared_ptr<X11Windows> m_windows;
    const DisplaySession m_session;
    ObserverId m_eventWatch = 0;
    std::unique_ptr<X11ActiveWindowWatch> m_activeWatch;
};

} // namespace tr::linux_platform
