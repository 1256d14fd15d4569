#pragma once
// Script calls for tests: the result or error of each script and handler is set by the test, and
// every call is recorded. A script is known by its file name without folder and extension
// (".../scripts/WindowTitle.lua" is "WindowTitle").
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ScriptRunner.h"

namespace tr::fake {

class FakeScriptRunner : public ScriptRunner {
public:
    struct Call {
        std::string path;
        std::string handler;
        std::vector<std::string> arguments;
    };

    // ScriptRunner. A script and handler with nothing set fails like a missing handler.
    std::optional<std::string> runHandler(const std::string& path, const std::string& handler,
                                          const std::vector<std::string>& arguments, TRError& error) override;

    // Control surface.
    void setResult(const std::string& script, const std::string& handler, std::string result);
    void setError(const std::string& script, const std::string& handler, TRError error);
    std::vector<Call> calls() const;
    void clearCalls();

private:
    using Key = std::pair<std::string, std::string>;
    struct Answer {
        std::optional<std::string> result;
        TRError error;
    };
    mutable std::mutex m_mutex;
    std::map<Key, Answer> m_answers;
    std::vector<Call> m_calls;
};

} // namespace tr::fake
