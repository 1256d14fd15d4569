#pragma once
// One URL mapping as the URL mappings pane shows it: a pattern (ICU regular expression, or an
// exact address) and the name a matching browser address is reported under. Once a record has
// both fields, each change is written through to the store at once.
//
// Threads: main thread only.
#include <optional>
#include <string>

namespace tr {

class TRUserInfo;

class TRURLMapping {
public:
    explicit TRURLMapping(TRUserInfo& userInfo) : m_userInfo(&userInfo) {}

    const std::optional<std::string>& URL() const { return m_URL; }
    const std::optional<std::string>& mappedName() const { return m_mappedName; }
    // Both fields present and not empty.
    bool isValid() const;
    // Whether ICU compiles the pattern. A pattern that does not compile only ever matches the
    // address it spells exactly; the pane marks it.
    bool isPatternValid() const;

    void setURL(const std::string& url);
    void setMappedName(const std::string& mappedName);

private:
    TRUserInfo* m_userInfo;
    std::optional<std::string> m_URL;
    std::optional<std::string> m_mappedName;
};

} // namespace tr
