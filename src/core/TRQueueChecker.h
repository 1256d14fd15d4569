#pragma once
// Checked queue ownership. State that belongs to one queue is touched only by that queue's work;
// members that read or write such state start with
//
//   TR_DCHECK_ON_QUEUE(m_queue);      // a serial queue: only inside its work
//   TR_DCHECK_ON_QUEUE(m_mainQueue);  // the main queue: inside its work, or on the main thread
//                                     // outside every queue's work (start-up, a test's body)
//
// which the overload picks by the queue's static type (SerialQueue& or MainQueue&). Modelled on
// Chromium's base/sequence_checker.h, over the queues' own isCurrent().
//
// A call on the wrong queue goes to the failure handler: by default one level-0 log line per
// place in the code; every unit test binary installs a handler that fails the running test. The
// checks are built when the CMake option TR_QUEUE_CHECKS is on (the default); off, the macro
// compiles away.
#include <functional>
#include <string>
#include <vector>

#include "platform/SerialQueue.h"

namespace tr {

struct TRQueueCheckFailure {
    std::string queueLabel; // the queue the code expected
    const char* file = "";
    int line = 0;
    const char* function = "";
};

class TRQueueChecker {
public:
    using FailureHandler = std::function<void(const TRQueueCheckFailure&)>;

    // True when the calling code runs as work of `queue`.
    static bool isOnQueue(const SerialQueue& queue) { return queue.isCurrent(); }
    // True on the main thread outside any other queue's work.
    static bool isOnQueue(const MainQueue& queue) { return queue.isMainThread(); }

    template <typename Queue>
    static void check(const Queue& queue, const char* file, int line, const char* function) {
        if (!isOnQueue(queue)) {
            fail(TRQueueCheckFailure{queue.label(), file, line, function});
        }
    }

    // Replaces the failure handler (nullptr: the default) and returns the one before.
    static FailureHandler setFailureHandler(FailureHandler handler);
    static void fail(const TRQueueCheckFailure& failure);
};

// Sends the failures of the checks to this object while it lives (for tests of the checks).
class TRQueueCheckCapture {
public:
    TRQueueCheckCapture();
    ~TRQueueCheckCapture();
    TRQueueCheckCapture(const TRQueueCheckCapture&) = delete;
    TRQueueCheckCapture& operator=(const TRQueueCheckCapture&) = delete;

    const std::vector<TRQueueCheckFailure>& failures() const { return m_failures; }
    void clear() { m_failures.clear(); }

private:
    std::vector<TRQueueCheckFailure> m_failures;
    TRQueueChecker::FailureHandler m_previous;
};

} // namespace tr

#if TR_QUEUE_CHECKS
#define TR_DCHECK_ON_QUEUE(queue) ::tr::TRQueueChecker::check((queue), __FILE__, __LINE__, __func__)
#else
#define TR_DCHECK_ON_QUEUE(queue) ((void)sizeof(&(queue)))
#endif
