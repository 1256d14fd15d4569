#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace tr {

// Runs a handler of a script file with text arguments.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Loads the script at `path` anew, calls its handler `handler` (already lower case) with
    // `arguments` and returns the result as text. On any failure returns nothing and fills
    // `error` with a description (key "info" at least). `error` must be empty on entry.
    virtual std::optional<std::string> runHandler(const std::string& path, const std::string& handler,
                                                  const std::vector<std::string>& arguments,
                                                  StringDictionary& error) = 0;
};

} // namespace tr
