#include "XSession.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tr::test {

namespace {

bool hasWindowManager(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 24, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            found = reply && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return found;
}

} // namespace

XSession::XSession(int width, int height) {
    int fd = -1;
    // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
    m_xvfb = std::make_unique<TestProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
        std::map<std::string, std::string>{}, &fd, 3);
    auto number = readLine(fd, std::chrono::seconds(20));
    ::close(fd);
    if (!number || number->empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + *number;
    m_openbox =
        std::make_unique<TestProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, environment());
    if (!waitUntil([&] { return hasWindowManager(m_display); }, std::chrono::seconds(20))) {
        throw std::runtime_error("openbox did not start on " + m_display);
    }
}

XSession::~XSession() {
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        (*it)->stop();
    }
    m_children.clear();
    m_openbox.reset();
    m_xvfb.reset();
    if (!m_programs.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_programs, ec);
    }
}

std::map<std::string, std::string> XSession::environment() const {
    return {{"DISPLAY", m_display}};
}

std::shared_ptr<TestProcess> XSession::start(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& environment) {
    auto env = this->environment();
    for (const auto& [k, v] : environment) {
        env[k] = v;
    }
    auto process = std::make_shared<TestProcess>(argv, env);
    m_children.push_back(process);
    return process;
}

XtermWindow XSession::openUnlistedXterm(const std::string& className, const std::string& instance,
                                        const std::string& title) {
    namespace fs = std::filesystem;
    if (m_programs.empty()) {
        m_programs = (fs::temp_directory_path() / ("tavrin-programs-" + std::to_string(::getpid()) + "-" +
                                                   m_display.substr(1)))
                         .string();
        fs::create_directories(m_programs);
    }
    const fs::path program = fs::path(m_programs) / instance;
    if (!fs::exists(program)) {
        fs::copy_file("/usr/bin/xterm", program);
    }
    return openXterm(className, instance, title, {}, {"sleep", "100000"}, program.string());
}

XtermWindow XSession::openXterm(const std::string& className, const std::string& instance,
                                const std::string& title, const std::vector<std::string>& extra,
                                const std::vector<std::string>& command, const std::string& program) {
    std::vector<std::string> argv{program, "-class", className, "-name", instance, "-T", title};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-e");
    argv.insert(argv.end(), command.begin(), command.end());
    XtermWindow window;
    window.process = start(argv);
    window.className = className;
    window.title = title;
    // Asked again until the window shows: a search fails outright when another client's window
    // goes away while it looks (BadWindow), which other programs' short-lived windows do on a busy
    // display.
    const auto env = environment();
    const bool shown = waitUntil(
        [&] {
            auto found = runCommand(
                {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(window.process->pid())}, env);
            window.windowId = found.output.substr(0, found.output.find('\n'));
            return found.status == 0 && !window.windowId.empty();
        },
        std::chrono::seconds(30));
    if (!shown) {
        throw std::runtime_error("xterm \"" + title + "\" did not show");
    }
    return window;
}

std::string XSession::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = runCommand(argv, environment());
    if (result.status != 0) {
        throw std::runtime_error("xdotool failed: " + argv[1]);
    }
    return result.output;
}

void XSession::activate(const XtermWindow& window) {
    // On a loaded machine the window manager may not manage a new window yet (xdotool then cannot
    // read _NET_ACTIVE_WINDOW and fails): ask again until the window is the active one.
    const auto env = environment();
    bool active = waitUntil(
        [&] {
            runCommand({"xdotool", "windowactivate", "--sync", window.windowId}, env);
            auto now = runCommand({"xdotool", "getactivewindow"}, env);
            return now.status == 0 && now.output.substr(0, now.output.find('\n')) == window.windowId;
        },
        std::chrono::seconds(15));
    if (!active) {
        throw std::runtime_error("cannot activate window " + window.windowId);
    }
}

void XSession::setProperty(const std::string& windowId, const std::string& name, const std::string& type,
                           const std::optional<std::string>& bytes, int format) {
    xcb_connection_t* c = xcb_connect(m_display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to " + m_display);
    }
    auto intern = [&](const std::string& atomName) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(atomName.size()), atomName.c_str()), nullptr);
        xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    xcb_window_t window = windowId == "root" ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root
                                             : static_cast<xcb_window_t>(std::stoul(windowId));
    xcb_atom_t property = intern(name);
    if (bytes) {
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, window, property, intern(type), static_cast<uint8_t>(format),
            static_cast<uint32_t>(bytes->size() / static_cast<std::size_t>(format / 8)), bytes->data());
    } else {
        xcb_delete_property(c, window, property);
    }
    // A round trip: the server handles requests in order, so the change is done once it answers.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

} // namespace tr::test
