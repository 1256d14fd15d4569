#include "settings/TRURLMapping.h"

#include <unicode/regex.h>

#include <memory>

#include "settings/TRUserInfo.h"

namespace tr {

bool TRURLMapping::isValid() const {
    return m_URL && !m_URL->empty() && m_mappedName && !m_mappedName->empty();
}

bool TRURLMapping::isPatternValid() const {
    if (!m_URL) {
        return true;
    }
    // Compiled as the sensor controller compiles the mappings.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*m_URL), 0, parseError, status));
    return U_SUCCESS(status) && pattern;
}

void TRURLMapping::setMappedName(const std::string& mappedName) {
    if (m_URL && m_mappedName) {
        m_userInfo->addOrReplaceURLMapping(mappedName, *m_URL);
    }
    m_mappedName = mappedName;
}

void TRURLMapping::setURL(const std::string& url) {
    if (m_URL && m_mappedName) {
        const auto stored = m_userInfo->URLMappings();
        if (stored.count(*m_URL)) {
            m_userInfo->removeURLMappingWithURL(*m_URL);
            m_userInfo->addOrReplaceURLMapping(*m_mappedName, url);
        }
    }
    m_URL = url;
}

} // namespace tr
