#pragma once
// What the tests that run the real tavrin-x against a recording server share: the upload paths of
// its focus events, and reading what it leaves in files (its output, the window ids xdotool
// prints).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tr::test {

constexpr const char* kGetFocus = "/events/applicationDidGetFocus";
constexpr const char* kLoseFocus = "/events/applicationDidLoseFocus";

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` without the line ends and spaces at its end.
inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace tr::test
