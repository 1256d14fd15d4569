#pragma once
#include "platform/Types.h"

namespace tr {

// The current time. The real one reads the system clock; the fake one moves only when a test
// advances virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock now; used for event timestamps and durations between them.
    virtual TimePoint now() const = 0;
};

} // namespace tr
