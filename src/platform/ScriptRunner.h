#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace tr {

// The domain of a script run's errors, and their codes.
inline constexpr const char* kScriptErrorDomain = "TRScriptErrorDomain";
enum ScriptErrorCode : long {
    kScriptNotFound = 1,        // no script of that name among the resources
    kScriptCannotLoad = 2,      // the file cannot be read or compiled, or fails while it loads
    kScriptNoSuchHandler = 3,   // the script has no handler of that name
    kScriptHandlerFailed = 4,   // the handler raised an error, or gave no result
    kScriptResultIsNotText = 5, // the handler returned something other than text
};
inline TRError scriptError(ScriptErrorCode code, std::string text) {
    return TRError{kScriptErrorDomain, code, std::move(text)};
}

// Runs a handler of a script file with text arguments.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Loads the script at `path` anew, calls its handler `handler` (already lower case) with
    // `arguments` and returns the result as text. On any failure returns nothing and sets `error`
    // (kScriptErrorDomain); on success leaves it alone.
    virtual std::optional<std::string> runHandler(const std::string& path, const std::string& handler,
                                                  const std::vector<std::string>& arguments,
                                                  TRError& error) = 0;
};

} // namespace tr
