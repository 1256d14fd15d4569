#include "platform/fake/FakeProcessLauncher.h"

#include <csignal>

namespace tr::fake {

namespace {

class FakeChildProcess : public ChildProcess {
public:
    explicit FakeChildProcess(std::shared_ptr<FakeChild> child) : m_child(std::move(child)) {}

    pid_t processIdentifier() const override { return m_child->pid; }
    bool isRunning() override { return m_child->running; }

    bool writeToStandardInput(const std::string& bytes) override {
        event("write:" + bytes);
        if (!m_child->running) {
            return false;
        }
        m_child->standardInput += bytes;
        if (m_child->exitsOnClose && m_child->standardInput.find("close\n") != std::string::npos) {
            m_child->running = false;
        }
        return true;
    }

    bool waitUntilExit(Duration timeout) override {
        m_child->waits.push_back(timeout);
        event("wait:" + std::to_string(toSeconds(timeout)));
        return !m_child->running;
    }

    std::optional<int> exitStatus() override {
        return m_child->running ? std::nullopt : std::optional<int>(m_child->exitStatus);
    }

    void sendSignal(int signal) override {
        if (!m_child->running) {
            return;
        }
        m_child->receivedSignals.push_back(signal);
        event("signal:" + std::to_string(signal));
        if (signal == SIGKILL || (signal == SIGTERM && m_child->exitsOnSigterm)) {
            m_child->running = false;
            m_child->exitStatus = signal; // as waitpid gives it for a process a signal ended
        }
    }

private:
    void event(const std::string& what) {
        if (m_child->onEvent) {
            m_child->onEvent(what);
        }
    }
    std::shared_ptr<FakeChild> m_child;
};

} // namespace

std::unique_ptr<ChildProcess> FakeProcessLauncher::launch(const std::string& executable,
                                                          const std::vector<std::string>& arguments) {
    std::lock_guard lock(m_mutex);
    if (m_launchFails) {
        return nullptr;
    }
    auto child = std::make_shared<FakeChild>(m_template);
    child->executable = executable;
    child->arguments = arguments;
    child->pid = m_nextPid++;
    m_children.push_back(child);
    return std::make_unique<FakeChildProcess>(child);
}

void FakeProcessLauncher::setLaunchFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_launchFails = fails;
}

void FakeProcessLauncher::setChildTemplate(const FakeChild& child) {
    std::lock_guard lock(m_mutex);
    m_template = child;
}

std::vector<std::shared_ptr<FakeChild>> FakeProcessLauncher::children() const {
    std::lock_guard lock(m_mutex);
    return m_children;
}

} // namespace tr::fake
