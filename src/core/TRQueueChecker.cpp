#include "core/TRQueueChecker.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/TRLog.h"

namespace tr {

namespace {

std::mutex g_handlerMutex;
TRQueueChecker::FailureHandler g_handler;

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
    TRLog("Other", 0, "%@ ran off the queue '%@' that owns its state (%@:%i).", failure.function,
          failure.queueLabel, failure.file, failure.line);
}

} // namespace

TRQueueChecker::FailureHandler TRQueueChecker::setFailureHandler(FailureHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}

void TRQueueChecker::fail(const TRQueueCheckFailure& failure) {
    FailureHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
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
