#include "core/TRRepeatedLog.h"

#include "core/TRLog.h"

namespace tr {

TRRepeatedLog::TRRepeatedLog(std::string domain, int level) : m_domain(std::move(domain)), m_level(level) {}

TRRepeatedLog::~TRRepeatedLog() {
    end();
}

void TRRepeatedLog::log(const std::string& message) {
    std::lock_guard lock(m_mutex);
    if (m_message && *m_message == message) {
        ++m_count;
        return;
    }
    endLocked();
    m_message = message;
    m_count = 1;
    TRLogMessage(m_domain, m_level, message);
}

void TRRepeatedLog::end() {
    std::lock_guard lock(m_mutex);
    endLocked();
}

std::size_t TRRepeatedLog::count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

void TRRepeatedLog::endLocked() {
    if (m_message && m_count > 1) {
        TRLogMessage(m_domain, m_level, *m_message + " (repeated " + std::to_string(m_count) + " times)");
    }
    m_message.reset();
    m_count = 0;
}

} // namespace tr
