#pragma once
// The application object: delivers the launch to its delegate and runs the termination
// handshake (terminate now, or terminate later and confirm) before the run loop ends.
#include <atomic>
#include <functional>

#include "core/TRWeakPtr.h"
#include "platform/SerialQueue.h"

namespace tr {

class TRApplication;

class TRApplicationDelegate {
public:
    enum class TerminateReply { TerminateNow, TerminateLater };
    virtual ~TRApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual TerminateReply applicationShouldTerminate(TRApplication* sender) = 0;
    virtual void applicationWillTerminate() = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed(TRApplication* application) = 0;
};

class TRApplication {
public:
    // `endRunLoop` stops the main run loop (the process then exits).
    TRApplication(MainQueue& mainQueue, std::function<void()> endRunLoop);

    void setDelegate(TRApplicationDelegate* delegate) { m_delegate = delegate; }
    // Main queue: tells the delegate that launching finished.
    void finishLaunching();
    // Main queue: asks the delegate whether to terminate (Quit in the menu, the system's quit
    // request, a dismissed alert). A request while a terminate-later is pending changes nothing.
    void terminate(TRApplication* sender);
    // Any thread: the delegate's answer after terminate-later; true ends the application.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    // Main queue: the last window closed; ends the application when the delegate says so.
    void lastWindowClosed();

    bool isTerminationPending() const { return m_pending.load(); }
    bool hasTerminated() const { return m_ended.load(); }

private:
    void end();

    MainQueue& m_mainQueue;
    std::function<void()> m_endRunLoop;
    TRApplicationDelegate* m_delegate = nullptr;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_ended{false};
    // A reply queued for the main queue may come after the application is gone. Last member.
    TRWeakPtrFactory<TRApplication> m_weakFactory{this, m_mainQueue};
};

} // namespace tr
