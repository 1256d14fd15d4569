#pragma once
// A private X session for one test fixture: Xvfb (-noreset) on a free display with openbox, and
// helpers to open xterm windows and drive them with xdotool. Everything started here stops with
// the session.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace tr::test {

struct XtermWindow {
    std::shared_ptr<TestProcess> process;
    std::string windowId; // decimal, as xdotool prints it
    std::string className;
    std::string title;
};

class XSession {
public:
    // Throws std::runtime_error when Xvfb or openbox do not come up.
    explicit XSession(int width = 1280, int height = 1024);
    ~XSession();

    const std::string& display() const { return m_display; }
    // The environment for clients of this session.
    std::map<std::string, std::string> environment() const;

    // Opens an xterm with WM_CLASS (instance, class) = (`instance`, `className`) and title
    // `title`, running `command` (default: a long sleep, so nothing changes the title), and waits
    // until it is mapped. `extra` goes before "-e".
    XtermWindow openXterm(const std::string& className, const std::string& instance, const std::string& title,
                          const std::vector<std::string>& extra = {},
                          const std::vector<std::string>& command = {"sleep", "100000"},
                          const std::string& program = "xterm");
    // The same with a copy of xterm under the name `instance` in a folder of the session's own: no
    // desktop entry runs that program, so only the WM_CLASS names its window.
    XtermWindow openUnlistedXterm(const std::string& className, const std::string& instance,
                                  const std::string& title);
    // xdotool with the session's display; returns its output (throws on failure).
    std::string xdotool(const std::vector<std::string>& arguments);
    void activate(const XtermWindow& window);
    // Writes property `name` of type `type` on a window (decimal id, or "root") as the raw
    // `bytes`, in units of `format` bits; nothing deletes it. Returns once the server has done it.
    void setProperty(const std::string& windowId, const std::string& name, const std::string& type,
                     const std::optional<std::string>& bytes, int format = 8);
    // Starts a process with the session's environment; it stops with the session.
    std::shared_ptr<TestProcess> start(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::string>& environment = {});

private:
    std::string m_display;
    std::unique_ptr<TestProcess> m_xvfb;
    std::unique_ptr<TestProcess> m_openbox;
    std::vector<std::shared_ptr<TestProcess>> m_children;
    std::string m_programs; // the folder of the unlisted programs; empty until one is made
};

} // namespace tr::test
