#pragma once
// One instance of the program per user session. The first instance listens on a local socket,
// "<name>.socket" in $XDG_RUNTIME_DIR (without one: a folder "<name>-<uid>" of the user's own,
// mode 0700, in the temporary folder); a later start connects to it, sends "activate\n" and
// learns that another instance is running, which then runs its activation handler (brings its
// window to the front).
//
// The check for a running instance and the listen happen under an flock(2) on "<name>.lock"
// beside the socket, so two starts at the same moment never both become the first. A socket that
// no live server answers (left by a run killed with SIGKILL) is removed under that lock; the
// kernel releases the lock of a dead process, so nothing left behind by a crash blocks a start.
// The socket is readable and writable by the user only.
//
// A connecting peer is read at most a few bytes, for a few seconds: one that sends anything but
// "activate\n", or nothing, is dropped and changes nothing.
//
// Threads: main thread only. Construct it and call claim() after the QCoreApplication (or
// QApplication) exists, on its thread; the activation handler runs there, from the event loop.
#include <QString>
#include <functional>
#include <memory>

namespace tr::qt_platform {

class QtSingleInstance {
public:
    // `name` names the socket and the lock file, e.g. "tavrin-x".
    explicit QtSingleInstance(QString name);
    // The first instance stops listening and removes its socket.
    ~QtSingleInstance();
    QtSingleInstance(const QtSingleInstance&) = delete;
    QtSingleInstance& operator=(const QtSingleInstance&) = delete;

    enum class Claim {
        First,            // this is the instance; it listens for later starts
        AnotherIsRunning, // the running one has been asked to activate (the message was sent)
        Failed            // no socket could be checked or made (logged at level 0)
    };
    // Checks for a running instance and, when there is none, becomes it. Blocks for at most a few
    // seconds (only while another start holds the lock or a running instance is slow to accept).
    // A second call after First returns First again.
    Claim claim();

    // Runs on the main thread, from the event loop, once for each activation request received.
    // Requests that arrived before a handler was set run it once, when it is set.
    void setActivationHandler(std::function<void()> handler);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tr::qt_platform
