#include "HeadlessSway.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestProcess.h"
#include "Wait.h"

namespace tr::test {

namespace {
namespace fs = std::filesystem;
constexpr const char* kAccount = "trwaylandtest";

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Spawns `argv` with exactly `environment`; stdout to `outputFd` when given (else `logPath`, else
// /dev/null); stderr to `logPath` or /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int outputFd = -1, const std::string& logPath = {}) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp = cStrings(args);
    std::vector<std::string> env = environment;
    std::vector<char*> envp = cStrings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* sink = logPath.empty() ? "/dev/null" : logPath.c_str();
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, sink, O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, sink, O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

void end(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    forgetAtExit(pid);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The test account, made once; false when it cannot be made.
bool ensureAccount(uid_t& uid, gid_t& gid, std::string& whyNot) {
    if (!::getpwnam(kAccount)) {
        pid_t pid = spawn({"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                           "/usr/sbin/nologin", kAccount},
                          {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Another test process may have made it at the same moment; either way it exists now or never.
    const passwd* account = ::getpwnam(kAccount);
    if (!account) {
        whyNot = std::string("the test account ") + kAccount + " could not be created (useradd)";
        return false;
    }
    uid = account->pw_uid;
    gid = account->pw_gid;
    return true;
}
} // namespace

std::unique_ptr<HeadlessSway> HeadlessSway::start(std::string& whyNot, bool xwayland) {
    for (const char* program : {"sway", "swaymsg", "foot"}) {
        if (!onPath(program)) {
            whyNot = std::string(program) + " is not installed (Debian packages sway, foot)";
            return nullptr;
        }
    }
    if (xwayland && !onPath("Xwayland")) {
        whyNot = "Xwayland is not installed (Debian package xwayland)";
        return nullptr;
    }
    std::unique_ptr<HeadlessSway> sway(new HeadlessSway());
    sway->m_uid = ::geteuid();
    sway->m_gid = ::getegid();
    if (::geteuid() == 0) {
        if (!onPath("setpriv")) {
            whyNot = "setpriv is not installed (util-linux)";
            return nullptr;
        }
        if (!ensureAccount(sway->m_uid, sway->m_gid, whyNot)) {
            return nullptr;
        }
        sway->m_account = kAccount;
    }
    // The session's account owns its folders; the test process may list the runtime folder and
    // connect to the sockets in it. No session bus: the compositor needs none.
    PrivateSession::Options options;
    options.bus = false;
    options.exportToProcess = false;
    if (!sway->m_account.empty()) {
        options.owner = sway->m_uid;
        options.group = sway->m_gid;
    }
    try {
        sway->m_session = std::make_unique<PrivateSession>(options);
    } catch (const std::exception& e) {
        whyNot = e.what();
        return nullptr;
    }
    sway->m_runtimeDir = sway->m_session->runtimeDir().string();
    sway->m_config = (sway->m_session->root() / "sway.config").string();
    sway->m_log = (sway->m_session->root() / "sway.log").string();
    std::ofstream(sway->m_config) << "output HEADLESS-1 resolution 800x600 position 0 0\n"
                                  << (xwayland ? "xwayland enable\n" : "xwayland disable\n")
                                  << "default_border none\n"
                                     "default_floating_border none\n"
                                     "focus_follows_mouse no\n"
                                     "mouse_warping none\n";
    if (!sway->startCompositor(whyNot)) {
        return nullptr;
    }
    return sway;
}

HeadlessSway::~HeadlessSway() {
    stopCompositor();
    if (const char* keep = std::getenv("TR_KEEP_SWAY_LOG"); keep && m_session) {
        // TR_KEEP_SWAY_LOG names a folder; each session's log goes there under its own name.
        std::error_code ignored;
        fs::copy_file(m_log, fs::path(keep) / ("sway-" + m_session->root().filename().string() + ".log"),
                      fs::copy_options::overwrite_existing, ignored);
    }
}

std::vector<std::string> HeadlessSway::asSessionUser(const std::vector<std::string>& argv) const {
    if (m_account.empty()) {
        return argv;
    }
    std::vector<std::string> wrapped{"setpriv", "--reuid=" + std::to_string(m_uid),
                                     "--regid=" + std::to_string(m_gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool HeadlessSway::startCompositor(std::string& whyNot) {
    std::vector<std::string> environment = sessionEnvironment();
    environment.insert(environment.end(), {"WLR_BACKENDS=headless",
                                         "WLR_RENDERER=pixman",
                                         "WLR_LIBINPUT_NO_DEVICES=1"});
    m_compositor = spawn(asSessionUser({"sway", "--config", m_config}), environment, -1, m_log);
    if (m_compositor <= 0) {
        whyNot = "sway could not be started";
        return false;
    }
    endAtExit(m_compositor);
    m_ipcSocket.clear();
    m_waylandSocket.clear();
    bool ended = false;
    const bool answered = waitUntil(
        [&] {
            if (::waitpid(m_compositor, nullptr, WNOHANG) == m_compositor) {
                ended = true;
                return true;
            }
            return findSockets() && swaymsg({"-t", "get_version"}).has_value();
        },
        std::chrono::seconds(30));
    if (ended) {
        m_compositor = -1;
        whyNot = "sway ended at start; its log is " + m_log;
        return false;
    }
    if (!answered) {
        whyNot = "sway did not answer within " + std::to_string(scaled(std::chrono::seconds(30)).count() / 1000) +
                 " s; its log is " + m_log;
        return false;
    }
    return true;
}

bool HeadlessSway::findSockets() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(m_runtimeDir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("sway-ipc.", 0) == 0 && name.ends_with(".sock")) {
            m_ipcSocket = entry.path().string();
        } else if (name.rfind("wayland-", 0) == 0 && !name.ends_with(".lock")) {
            m_waylandSocket = entry.path().string();
        }
    }
    return !m_ipcSocket.empty() && !m_waylandSocket.empty();
}

void HeadlessSway::stopCompositor() {
    for (pid_t pid : m_clients) {
        end(pid);
    }
    m_clients.clear();
    end(m_compositor);
    m_compositor = -1;
}

bool HeadlessSway::restartCompositor(std::string& whyNot) {
    stopCompositor();
    std::error_code ignored;
    fs::remove(m_ipcSocket, ignored);
    return startCompositor(whyNot);
}

pid_t HeadlessSway::launch(const std::vector<std::string>& argv) {
    std::vector<std::string> environment = sessionEnvironment();
    environment.insert(environment.end(), {"WAYLAND_DISPLAY=" + fs::path(m_waylandSocket).filename().string(),
                                           "SWAYSOCK=" + m_ipcSocket});
    pid_t pid = spawn(asSessionUser(argv), environment);
    if (pid > 0) {
        m_clients.push_back(pid);
        endAtExit(pid);
    }
    return pid;
}

pid_t HeadlessSway::openTerminal(const std::string& title, const std::string& rgb,
                                 const std::vector<std::string>& program) {
    std::vector<std::string> argv{"foot", "--override=colors.background=" + rgb,
                                  "--override=cursor.color=" + rgb + " " + rgb, "--title=" + title, "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    pid_t pid = launch(argv);
    if (pid <= 0) {
        return -1;
    }
    return waitForWindowOf(pid) ? pid : -1;
}

bool HeadlessSway::waitForWindowOf(pid_t pid) {
    // A terminal's first frame can take long on a machine busy with other tests.
    return waitUntil(
        [&] {
            auto tree = swaymsg({"-t", "get_tree"});
            return tree && tree->find("\"pid\": " + std::to_string(pid)) != std::string::npos;
        },
        std::chrono::seconds(30));
}

std::vector<std::string> HeadlessSway::sessionEnvironment() const {
    std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
    for (const auto& [name, value] : m_session->environment()) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

std::optional<std::string> HeadlessSway::swaymsg(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> argv{"swaymsg", "-s", m_ipcSocket};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = spawn(argv, {"PATH=/usr/local/bin:/usr/bin:/bin"}, fds[1]);
    ::close(fds[1]);
    std::string output;
    char chunk[8192];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof(chunk))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            output.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

bool HeadlessSway::command(const std::string& text) {
    auto output = swaymsg({text});
    if (!output) {
        return false;
    }
    auto reply = nlohmann::json::parse(*output, nullptr, false);
    if (!reply.is_array()) {
        return false;
    }
    for (const auto& result : reply) {
        if (!result.is_object() || !result.value("success", false)) {
            return false;
        }
    }
    return true;
}

} // namespace tr::test
