#include "shell/TRApplication.h"

#include "core/TRQueueChecker.h"

namespace tr {

TRApplication::TRApplication(MainQueue& mainQueue, std::function<void()> endRunLoop)
    : m_mainQueue(mainQueue), m_endRunLoop(std::move(endRunLoop)) {}

void TRApplication::finishLaunching() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_delegate) {
        m_delegate->applicationDidFinishLaunching();
    }
}

void TRApplication::terminate(TRApplication* /*sender*/) {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_pending.load() || m_ended.load()) {
        return;
    }
    auto reply = m_delegate ? m_delegate->applicationShouldTerminate(this)
                            : TRApplicationDelegate::TerminateReply::TerminateNow;
    if (reply == TRApplicationDelegate::TerminateReply::TerminateNow) {
        end();
    } else {
        m_pending.store(true);
    }
}

void TRApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
    // The reply may come from any thread, and even before terminate() has seen the
    // terminate-later answer; the main queue puts it after that.
    m_mainQueue.async(m_weakFactory.guard([this, shouldTerminate] {
        if (!m_pending.exchange(false)) {
            return;
        }
        if (shouldTerminate) {
            end();
        }
    }));
}

void TRApplication::lastWindowClosed() {
    TR_DCHECK_ON_QUEUE(m_mainQueue);
    if (m_delegate && m_delegate->applicationShouldTerminateAfterLastWindowClosed(this)) {
        terminate(this);
    }
}

void TRApplication::end() {
    if (m_ended.exchange(true)) {
        return;
    }
    if (m_delegate) {
        m_delegate->applicationWillTerminate();
    }
    if (m_endRunLoop) {
        m_endRunLoop();
    }
}

} // namespace tr
