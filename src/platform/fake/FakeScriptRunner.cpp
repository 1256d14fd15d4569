#include "platform/fake/FakeScriptRunner.h"

namespace tr::fake {

namespace {

std::string scriptNameOfPath(const std::string& path) {
    std::string name = path;
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (auto dot = name.find_last_of('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

} // namespace

std::optional<std::string> FakeScriptRunner::runHandler(const std::string& path, const std::string& handler,
                                                        const std::vector<std::string>& arguments,
                                                        TRError& error) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({path, handler, arguments});
    auto it = m_answers.find({scriptNameOfPath(path), handler});
    if (it == m_answers.end()) {
        error = scriptError(kScriptNoSuchHandler, "attempt to call a nil value (global '" + handler + "')");
        return std::nullopt;
    }
    if (!it->second.result) {
        error = it->second.error;
    }
    return it->second.result;
}

void FakeScriptRunner::setResult(const std::string& script, const std::string& handler, std::string result) {
    std::lock_guard lock(m_mutex);
    m_answers[{script, handler}] = Answer{std::move(result), {}};
}

void FakeScriptRunner::setError(const std::string& script, const std::string& handler, TRError error) {
    std::lock_guard lock(m_mutex);
    m_answers[{script, handler}] = Answer{std::nullopt, std::move(error)};
}

std::vector<FakeScriptRunner::Call> FakeScriptRunner::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeScriptRunner::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

} // namespace tr::fake
