#include "core/TRQueueChecker.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/TRLog.h"

namespace tr {

namespace {

// Function-local, so that a handler installed by another file's static initialiser stays.
struct HandlerSlot {
    std::mutex mutex;
    TRQueueChecker::FailureHandler handler;
};
HandlerSlot& handlerSlot() {
    static HandlerSlot slot;
    return slot;
}

// The default: one line for each place in the code that was reached on a wrong queue.
void logOnce(const TRQueueCheckFailure& failure) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, int>> logged;
    {
        std::lock_guard lock(mutex);
        if (!logged.emplace(failure.file, failure.line).second) {
            return;
        }
    }
    TRLog("Other", kTRLogError, "%@ ran off the queue '%@' that owns its state (%@:%i).", failure.function,
          failure.queueLabel, failure.file, failure.line);
}

} // namespace

TRQueueChecker::FailureHandler TRQueueChecker::setFailureHandler(FailureHandler handler) {
    HandlerSlot& slot = handlerSlot();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.handler, std::move(handler));
}

void TRQueueChecker::fail(const TRQueueCheckFailure& failure) {
    FailureHandler handler;
    {
        HandlerSlot& slot = handlerSlot();
        std::lock_guard lock(slot.mutex);
        handler = slot.handler;
    }
    if (handler) {
        handler(failure);
    } else {
        logOnce(failure);
    }
}

TRQueueCheckCapture::TRQueueCheckCapture()
    : m_previous(TRQueueChecker::setFailureHandler(
          [this](const TRQueueCheckFailure& failure) { m_failures.push_back(failure); })) {}

TRQueueCheckCapture::~TRQueueCheckCapture() {
    TRQueueChecker::setFailureHandler(std::move(m_previous));
}

} // namespace tr
