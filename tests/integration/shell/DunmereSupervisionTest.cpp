// The application delegate watching a real dunmere, started through a start script beside a test
// bundle on a port of its own: a killed one is reaped and started again; a port held by another
// account's listener gets nothing, not even from the API client, and ours starts once it is free.
// The delegate's timers run in virtual time (the fake scheduler); the processes are real.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/TRLog.h"
#include "core/TRNotificationCenter.h"
#include "core/TRUtils.h"
#include "delivery/TRAPIClient.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/base/MainLoop.h"
#include "platform/linux/base/SystemClock.h"
#include "platform/linux/http/HttplibHttpClient.h"
#include "platform/linux/system/KernelListeners.h"
#include "platform/linux/system/PosixProcessLauncher.h"
#include "sensing/TRIdleEvent.h"
#include "settings/TRUserInfo.h"
#include "shell/TRAppDelegate.h"
#include "shell/TRCrashHandlers.h"
#include "support/Wait.h"
#include "support/http/LoopRunner.h"

extern char** environ;

namespace tr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = LocalListeners::Owner::Kind;

constexpr const char* kOtherAccount = "tr-other-listener";

// The state letter of a process ('Z' for a zombie); 0 once it is gone (reaped).
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Another account, made once (as root); nothing when it cannot be made.
const passwd* otherAccount() {
    if (!::getpwnam(kOtherAccount)) {
        const char* argv[] = {"useradd",           "--system",     "--no-create-home",
                              "--home-dir",        "/nonexistent", "--shell",
                              "/usr/sbin/nologin", kOtherAccount,  nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "useradd", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    return ::getpwnam(kOtherAccount);
}

// A listener of another account on 127.0.0.1:`port` that prints "ready" once it listens and
// "connection" for every connection it is given.
class ForeignListener {
public:
    ForeignListener(const passwd& account, int port) {
        const std::string script = "import socket,sys\n"
                                   "s=socket.socket()\n"
                                   "s.bind(('127.0.0.1'," +
                                   std::to_string(port) +
                                   "))\n"
                                   "s.listen(8)\n"
                                   "print('ready',flush=True)\n"
                                   "while True:\n"
                                   "    c,_=s.accept()\n"
                                   "    print('connection',flush=True)\n"
                                   "    c.close()\n";
        const std::string uid = "--reuid=" + std::to_string(account.pw_uid);
        const std::string gid = "--regid=" + std::to_string(account.pw_gid);
        const char* argv[] = {"setpriv",          uid.c_str(), gid.c_str(),    "--clear-groups", "--",
                              "/usr/bin/python3", "-c",        script.c_str(), nullptr};
        int fds[2];
        ::pipe2(fds, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        ::posix_spawnp(&m_pid, "setpriv", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_output = fds[0];
        ::fcntl(m_output, F_SETFL, O_NONBLOCK);
    }
    ~ForeignListener() { stop(); }

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // Everything it printed so far.
    const std::string& output() {
        char buffer[256];
        for (ssize_t n; (n = ::read(m_output, buffer, sizeof buffer)) > 0;) {
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
        return m_text;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_text;
};

class DunmereSupervisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TRUtils::resetFirstStartForTesting();
        taskPID.store(0);
        root = fs::temp_directory_path() / ("tr-supervision-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "lib" / "Tavrin X");
        fs::create_directories(root / "lib" / "Orvella" / "Dunmere");
        port = freePort();
        // As the installed script does, with this test's port and data folder: `exec` keeps the
        // process the delegate launched.
        std::ofstream(root / "lib" / "Orvella" / "Dunmere" / "startDunmere.sh")
            << "DUNMERE_PORT=" << port << " XDG_DATA_HOME='" << (root / "data").string() << "' exec '"
            << DUNMERE_EXECUTABLE << "'\n";
        fakes.bundle().setBundlePath((root / "lib" / "Tavrin X").string());
        platform = fakes.platform();
        platform.processes = &processes;
        components.serverReachable = [] { return false; };
        components.showServerNotice = [this](const std::string& notice) { notices.push_back(notice); };
    }

    void TearDown() override {
        if (delegate) {
            delegate->stopDunmere();
        }
        fs::remove_all(root);
    }

    void launch() {
        TRAppDelegate::Options options;
        options.userInfo = [this]() -> TRUserInfo& { return userInfo; };
        options.installCrashHandlers = [] {};
        options.listeners = &listeners;
        options.dunmerePort = port;
        options.closeTimeout = 10s;
        app = std::make_unique<TRApplication>(fakes.scheduler().mainQueue(), [] {});
        delegate = std::make_unique<TRAppDelegate>(*app, platform, components, options);
        app->setDelegate(delegate.get());
        fakes.scheduler().mainQueue().async([this] { app->finishLaunching(); });
        fakes.scheduler().runUntilIdle();
    }

    Kind owner() { return listeners.ownerOf("127.0.0.1", port).kind; }

    // Lets virtual time pass a second at a time (the delegate's looks and pauses) until `condition`.
    bool advanceUntil(const std::function<bool()>& condition) {
        return test::waitUntil([&] {
            fakes.scheduler().advance(1s);
            return condition();
        });
    }

    fake::FakePlatform fakes;
    TRPlatform platform;
    linux_platform::PosixProcessLauncher processes;
    linux_platform::KernelListeners listeners;
    TRUserInfo userInfo{fakes.defaults(), fakes.workspace(), fakes.notifications()};
    TRAppComponents components;
    std::vector<std::string> notices;
    std::unique_ptr<TRApplication> app;
    std::unique_ptr<TRAppDelegate> delegate;
    TRLogCapture log;
    fs::path root;
    int port = 0;
};

TEST_F(DunmereSupervisionTest, AKilledDunmereIsReapedAndStartedAgain) {
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return owner() == Kind::ThisAccount; })) << "dunmere serves";
    const pid_t first = taskPID.load();
    ASSERT_GT(first, 0);

    ::kill(first, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return processState(first) == 'Z'; })) << "dead, not yet reaped";
    // The looks (a second of virtual time each) reap it once the kernel has let all its threads go.
    ASSERT_TRUE(advanceUntil([&] { return processState(first) == 0; })) << "reaped";
    bool logged = false;
    for (const auto& line : log.messages("Other")) {
        logged = logged || line.starts_with("Dunmere exited (killed by signal 9 after ");
    }
    EXPECT_TRUE(logged);
    ASSERT_FALSE(notices.empty());

    // After the first pause, a new one.
    ASSERT_TRUE(advanceUntil([&] { return taskPID.load() > 0; }));
    EXPECT_NE(taskPID.load(), first);
    EXPECT_TRUE(test::waitUntil([&] { return owner() == Kind::ThisAccount; })) << "the new one serves";
}

TEST_F(DunmereSupervisionTest, AnotherAccountsListenerGetsNothingAndOursStartsOnceThePortIsFree) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's listener needs root (setpriv)";
    }
    const passwd* account = otherAccount();
    ASSERT_NE(account, nullptr) << "useradd " << kOtherAccount;
    ForeignListener foreign(*account, port);
    ASSERT_TRUE(test::waitUntil([&] { return foreign.output().find("ready") != std::string::npos; }));
    ASSERT_EQ(owner(), Kind::OtherAccount);

    // Ours cannot listen and exits; the delegate says why and keeps trying.
    launch();
    const std::string told = "Another account (uid " + std::to_string(account->pw_uid) +
                             ") listens at 127.0.0.1:" + std::to_string(port) +
                             ", so Tavrin X sends nothing there.";
    EXPECT_TRUE(advanceUntil([&] {
        for (const auto& line : log.messages("Other")) {
            if (line.starts_with(told)) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().find("Another account on this computer holds the address"), 0u);

    // The API client over the real HTTP client sends it nothing, not even the probe's request.
    linux_platform::MainLoop loop;
    linux_platform::SystemClock clock;
    TRNotificationCenter center;
    linux_platform::HttplibHttpClient http(loop);
    http.refuseServersOfOtherAccounts(listeners);
    TRAPIClient client(
        http, loop, clock, center, "http://127.0.0.1:" + std::to_string(port),
        [] { return std::optional<std::string>("device"); },
        [] { return std::optional<std::string>("user"); });
    auto event = std::make_shared<TRIdleEvent>();
    event->setType(TREventIdleStart);
    event->setSensorID("idle");
    std::optional<TRError> result;
    bool done = false;
    client.sendEvent(event, [&](std::optional<TRError> error) {
        result = std::move(error);
        done = true;
    });
    ASSERT_TRUE(test::runUntil(loop, [&] { return done; }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->code, kHttpErrorServerOfAnotherAccount) << result->description();
    EXPECT_EQ(foreign.output().find("connection"), std::string::npos) << foreign.output();

    // Once the other account's program is gone, ours starts and serves.
    foreign.stop();
    EXPECT_TRUE(advanceUntil([&] { return owner() == Kind::ThisAccount; }));
    EXPECT_GT(taskPID.load(), 0);
}

} // namespace
} // namespace tr
