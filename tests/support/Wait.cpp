#include "Wait.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifndef TR_TEST_BUILD_TIMEOUT_SCALE
#define TR_TEST_BUILD_TIMEOUT_SCALE 1
#endif

namespace tr::test {

double timeoutScale(double buildScale, const char* environmentValue, std::string& error) {
    error.clear();
    if (!environmentValue || !*environmentValue) {
        return buildScale;
    }
    char* end = nullptr;
    const double machine = std::strtod(environmentValue, &end);
    if (end == environmentValue || *end != '\0' || !std::isfinite(machine) || machine <= 0) {
        error = std::string("TR_TEST_TIMEOUT_SCALE=") + environmentValue +
                " is not a positive number; the waits keep their build's length";
        return buildScale;
    }
    return buildScale * machine;
}

double timeoutScale() {
    static const double scale = [] {
        std::string error;
        const double value = timeoutScale(TR_TEST_BUILD_TIMEOUT_SCALE, std::getenv("TR_TEST_TIMEOUT_SCALE"), error);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        return value;
    }();
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(timeout.count() * timeoutScale())));
}

} // namespace tr::test
