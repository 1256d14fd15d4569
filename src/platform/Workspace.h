#pragma once
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/Types.h"

namespace tr {

// A running application as the window system reports it.
struct RunningApplication {
    pid_t processIdentifier = 0;
    // The display name under which the desktop lists the application (desktop entry Name=,
    // else WM_CLASS). Empty when none is known.
    std::string localizedName;
    // The application's identity: the file URL text of its .desktop file, else of its
    // executable. Absent when neither is known. Compared as text by the recording lists.
    std::optional<std::string> bundleURL;
    // The file URL of the executable the process runs (links resolved), whatever the identity:
    // lists saved before applications were named by their desktop entries hold this one, and
    // they still match it. Absent when the process is not known.
    std::optional<std::string> executableURL;
};

// Told that the system is about to suspend. Calls `done` once what must be recorded before the
// suspend has been handed over, from any thread; a `done` called late (after the wake, or after
// the observer was removed) is ignored.
using SleepTask = std::function<void(Task done)>;

// The desktop session: the frontmost application, sleep and wake, opening URLs, names.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The application owning the active window, or nothing. Safe from any thread.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // True when "no frontmost application" can mean that the user works in a window this client
    // cannot see (a native Wayland window while only X11 windows are seen): the time since then
    // belongs to no known application. False: without a frontmost application the last one keeps
    // the time. Safe from any thread.
    virtual bool frontmostMayBeUnseen() { return false; }
    // Calls `changed` on the main queue soon after the active window or its title changed, where
    // the desktop tells of such changes (X11 property events, a Wayland desktop's own reports); a
    // burst of changes may come as one call. A workspace that is not told returns 0 and never
    // calls it: only looking again finds its changes.
    virtual ObserverId addFrontmostChangeObserver(Task changed) {
        (void)changed;
        return 0;
    }
    virtual void removeFrontmostChangeObserver(ObserverId id) { (void)id; }
    // Calls `willSleep` before the system suspends and `didWake` after it resumed, both on the
    // main queue. The suspend waits (within a bound of a few seconds) until every observer's
    // `willSleep` reported done.
    virtual ObserverId addSleepWakeObserver(SleepTask willSleep, Task didWake) = 0;
    virtual void removeSleepWakeObserver(ObserverId id) = 0;
    // Opens a URL in the user's default browser; false when it could not be handed over.
    virtual bool openURL(const std::string& url) = 0;
    // The computer's name (pretty host name, else host name), or nothing.
    virtual std::optional<std::string> computerName() = 0;
    // The account's full name (GECOS), else the login name.
    virtual std::string fullUserName() = 0;
};

} // namespace tr
