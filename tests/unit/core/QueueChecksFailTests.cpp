// Linked into every unit test binary: a member reached on a queue that does not own its state
// fails the running test at the place of the check.
#include <gtest/gtest.h>

#include "core/TRQueueChecker.h"

namespace {

const bool g_installed = [] {
    tr::TRQueueChecker::setFailureHandler([](const tr::TRQueueCheckFailure& failure) {
        ADD_FAILURE_AT(failure.file, failure.line)
            << failure.function << " ran off the queue '" << failure.queueLabel << "' that owns its state";
    });
    return true;
}();

} // namespace
