#pragma once
// The wall clock in the server's unit: milliseconds since 1970-01-01T00:00:00Z.
#include <chrono>

#include "DunmereFocus.h"

namespace dunmere {

inline Millis nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace dunmere
