#include "platform/linux/system/PosixProcessLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

extern char** environ;

namespace tr::linux_platform {

namespace {

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

class PosixChildProcess : public ChildProcess {
public:
    PosixChildProcess(pid_t pid, int stdinFd) : m_pid(pid), m_stdin(stdinFd), m_pidFd(openPidFd(pid)) {}

    ~PosixChildProcess() override {
        if (m_stdin >= 0) {
            ::close(m_stdin);
        }
        if (m_pidFd >= 0) {
            ::close(m_pidFd);
        }
    }

    pid_t processIdentifier() const override { return m_pid; }

    bool isRunning() override {
        std::lock_guard lock(m_mutex);
        return !reapLocked();
    }

    bool writeToStandardInput(const std::string& bytes) override {
        std::lock_guard lock(m_mutex);
        if (m_stdin < 0) {
            return false;
        }
        // A reader that has gone raises SIGPIPE, which would end this process: block it while
        // writing and take a pending one away again.
        sigset_t pipeSet, previous;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
        bool ok = true;
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(m_stdin, bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ok = false;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        if (!ok && errno == EPIPE) {
            timespec zero{0, 0};
            while (::sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return ok;
    }

    bool waitUntilExit(Duration timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (reapLocked()) {
                    return true;
                }
            }
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= Duration::zero()) {
                return false;
            }
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (m_pidFd >= 0) {
                // The descriptor becomes readable when the process exits.
                pollfd fd{m_pidFd, POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(std::min<long long>(ms, 1000)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 10)));
            }
        }
    }

    std::optional<int> exitStatus() override {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

    void sendSignal(int signal) override {
        std::lock_guard lock(m_mutex);
        // Once reaped, the identifier may belong to another process.
        if (!reapLocked()) {
            ::kill(m_pid, signal);
        }
    }

private:
    // True once the process has exited; reaps it on the first such answer.
    bool reapLocked() {
        if (m_reaped) {
            return true;
        }
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == m_pid) {
            m_reaped = true;
            m_status = status;
        } else if (r < 0 && errno == ECHILD) {
            m_reaped = true;
        }
        return m_reaped;
    }

    std::mutex m_mutex;
    pid_t m_pid;
    int m_stdin;
    int m_pidFd;
    bool m_reaped = false;
    std::optional<int> m_status;
};

} // namespace

std::unique_ptr<ChildProcess> PosixProcessLauncher::launch(const std::string& executable,
                                                           const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The child leads a process group of its own: a Ctrl-C in the terminal (SIGINT to the whole
    // foreground group) reaches only us, and we stop the child in our own order.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return nullptr;
    }
    return std::make_unique<PosixChildProcess>(pid, fds[1]);
}

} // namespace tr::linux_platform
