#pragma once
// Dunmere's log: one line on standard error per call, after "dunmere: ". The client and the tests
// read these lines, so their texts stay as they are.

namespace dunmere {

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace dunmere
