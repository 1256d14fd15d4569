#pragma once
#include "platform/Clock.h"

namespace tr::linux_platform {

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

} // namespace tr::linux_platform
