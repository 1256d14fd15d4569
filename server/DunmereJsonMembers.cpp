#include "DunmereJsonMembers.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace dunmere {

namespace {

// Bytes a string holds as they are without further checks: ASCII but control characters, the quote
// and the backslash.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) {
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return table;
}();

// Whether any of the eight bytes in `word` is not plain ASCII: a control character, the quote, the
// backslash or a byte of 0x80 or above (each test sets a byte's top bit; exact as a whole).
bool needsLook(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTops = 0x8080808080808080;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t control = (word - kOnes * 0x20) & ~word;
    return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | word) & kTops) != 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the well-formed UTF-8 sequence (of two to four bytes) at `p`, or 0: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const auto within = [&](std::size_t i, unsigned char low, unsigned char high) {
        return end - p > static_cast<std::ptrdiff_t>(i) && p[i] >= low && p[i] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) {
        return within(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void appendUtf8(std::string& out, unsigned int codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (codePoint >> 6)),
                              static_cast<char>(0x80 | (codePoint & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else if (codePoint < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (codePoint >> 12)),
                              static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (codePoint & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (codePoint >> 18)),
                              static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (codePoint & 0x3F))};
        out.append(bytes, sizeof bytes);
    }
}

// Four hexadecimal digits at `p` as a number, or -1.
int hex4(const char* p, const char* end) {
    if (end - p < 4) {
        return -1;
    }
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Whether a number token, read as a double the way nlohmann's lexer reads it (strtod, with the
// locale's decimal point), stays finite.
bool finiteAsDouble(const char* begin, const char* end) {
    std::string token(begin, end);
    const char* point = std::localeconv()->decimal_point;
    for (char& c : token) {
        if (c == '.' && point && *point) {
            c = *point;
        }
    }
    return std::isfinite(std::strtod(token.c_str(), nullptr));
}

} // namespace

DunmereJsonMembers::DunmereJsonMembers(std::span<const std::string_view> names, std::string_view nested,
                                       std::string_view nestedKey)
    : m_names(names), m_nested(nested), m_nestedKey(nestedKey) {
    if (names.size() > kMaxNames) {
        throw std::invalid_argument("DunmereJsonMembers reads at most kMaxNames members");
    }
}

DunmereJsonMembers::Outcome DunmereJsonMembers::read(std::string_view text, int maxDepth) {
    m_found.fill(false);
    for (std::string& value : m_values) {
        value.clear();
    }
    m_rootIsObject = false;
    m_hasNestedKey = false;
    m_tooDeep = false;
    m_p = text.data();
    m_end = m_p + text.size();
    m_maxDepth = maxDepth;
    if (!document()) {
        // Up to where the reading stopped the text was JSON, so the brackets counted so far agree
        // with nestsWithin's; past it only nestsWithin knows.
        return m_tooDeep || !nestsWithin(text, maxDepth) ? Outcome::TooDeep : Outcome::NotJson;
    }
    // A NUL byte ended the text; what follows it is not read, but its brackets count.
    if (m_p != m_end && !nestsWithin({m_p, static_cast<std::size_t>(m_end - m_p)}, maxDepth)) {
        return Outcome::TooDeep;
    }
    return m_rootIsObject ? Outcome::Object : Outcome::NotObject;
}

bool DunmereJsonMembers::nestsWithin(std::string_view text, int limit) {
    int depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // Skip to the closing quote: one not preceded by an odd run of backslashes.
            while (true) {
                const auto* quote =
                    static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (!quote) {
                    return true;
                }
                std::size_t slashes = 0;
                while (quote - slashes > p && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') {
                    ++slashes;
                }
                p = quote + 1;
                if (slashes % 2 == 0) {
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool DunmereJsonMembers::document() {
    // A byte order mark may lead; a text that starts like one must be one.
    if (m_p != m_end && static_cast<unsigned char>(*m_p) == 0xEF) {
        if (m_end - m_p < 3 || static_cast<unsigned char>(m_p[1]) != 0xBB ||
            static_cast<unsigned char>(m_p[2]) != 0xBF) {
            return syntaxError();
        }
        m_p += 3;
    }
    skipWhitespace();
    if (at('{')) {
        if (!rootObject()) {
            return false;
        }
    } else if (!anyValue(0)) {
        return false;
    }
    skipWhitespace();
    // nlohmann reads a NUL byte where a token would start as the end of the text.
    return m_p == m_end || *m_p == '\0' || syntaxError();
}

bool DunmereJsonMembers::rootObject() {
    const Next first = open(1, '}');
    m_rootIsObject = !m_tooDeep;
    if (first != Next::Member) {
        return first == Next::End;
    }
    while (true) {
        if (!at('"')) {
            return syntaxError();
        }
        std::string_view name;
        if (!key(name)) {
            return false;
        }
        std::size_t member = 0;
        while (member < m_names.size() && name != m_names[member]) {
            ++member;
        }
        const bool wanted = member < m_names.size();
        const bool nested = !m_nested.empty() && name == m_nested;
        skipWhitespace();
        if (!at(':')) {
            return syntaxError();
        }
        ++m_p;
        skipWhitespace();
        if (wanted && at('"')) {
            ++m_p;
            std::string& out = m_values[member];
            out.clear();
            if (!stringRest(&out)) {
                return false;
            }
            m_found[member] = true;
        } else {
            if (wanted) {
                m_found[member] = false;
            }
            if (nested && at('{') ? !object(2, true) : !anyValue(1)) {
                return false;
            }
        }
        if (const Next next = afterItem('}'); next != Next::Member) {
            return next == Next::End;
        }
    }
}

DunmereJsonMembers::Next DunmereJsonMembers::open(int depth, char close) {
    ++m_p;
    if (depth > m_maxDepth) {
        tooDeep();
        return Next::Failed;
    }
    skipWhitespace();
    if (at(close)) {
        ++m_p;
        return Next::End;
    }
    return Next::Member;
}

DunmereJsonMembers::Next DunmereJsonMembers::afterItem(char close) {
    skipWhitespace();
    if (at(',')) {
        ++m_p;
        skipWhitespace();
        return Next::Member;
    }
    if (at(close)) {
        ++m_p;
        return Next::End;
    }
    syntaxError();
    return Next::Failed;
}

bool DunmereJsonMembers::anyValue(int depth) {
    if (m_p == m_end) {
        return syntaxError();
    }
    switch (*m_p) {
    case '{':
        return object(depth + 1, false);
    case '[':
        return array(depth + 1);
    case '"':
        ++m_p;
        return stringRest(nullptr);
    case 't':
        return literal("true");
    case 'f':
        return literal("false");
    case 'n':
        return literal("null");
    default:
        return *m_p == '-' || isDigit(*m_p) ? number() : syntaxError();
    }
}

bool DunmereJsonMembers::object(int depth, bool findNestedKey) {
    if (const Next next = open(depth, '}'); next != Next::Member) {
        return next == Next::End;
    }
    while (true) {
        if (!at('"')) {
            return syntaxError();
        }
        if (findNestedKey) {
            std::string_view name;
            if (!key(name)) {
                return false;
            }
            m_hasNestedKey = m_hasNestedKey || name == m_nestedKey;
        } else {
            ++m_p;
            if (!stringRest(nullptr)) {
                return false;
            }
        }
        skipWhitespace();
        if (!at(':')) {
            return syntaxError();
        }
        ++m_p;
        skipWhitespace();
        if (!anyValue(depth)) {
            return false;
        }
        if (const Next next = afterItem('}'); next != Next::Member) {
            return next == Next::End;
        }
    }
}

bool DunmereJsonMembers::array(int depth) {
    if (const Next next = open(depth, ']'); next != Next::Member) {
        return next == Next::End;
    }
    while (true) {
        if (!anyValue(depth)) {
            return false;
        }
        if (const Next next = afterItem(']'); next != Next::Member) {
            return next == Next::End;
        }
    }
}

// At the opening quote of a member name: reads it, and names it without copying unless it holds
// escapes.
bool DunmereJsonMembers::key(std::string_view& name) {
    ++m_p;
    const char* run = m_p;
    plainRun();
    if (at('"')) {
        name = {run, static_cast<std::size_t>(m_p - run)};
        ++m_p;
        return true;
    }
    m_scratch.assign(run, m_p);
    if (!stringRest(&m_scratch)) {
        return false;
    }
    name = m_scratch;
    return true;
}

// After the opening quote: reads the rest of a string and its closing quote, appending its value
// to `out` when given, a run of plain characters at a time.
bool DunmereJsonMembers::stringRest(std::string* out) {
    while (true) {
        const char* run = m_p;
        plainRun();
        if (out) {
            out->append(run, m_p);
        }
        if (m_p == m_end) {
            return syntaxError();
        }
        if (*m_p == '"') {
            ++m_p;
            return true;
        }
        // A backslash; anything else that ends a run is a control character or bad UTF-8.
        if (*m_p != '\\' || !escape(out)) {
            return syntaxError();
        }
    }
}

// At a backslash in a string: reads the escape.
bool DunmereJsonMembers::escape(std::string* out) {
    ++m_p;
    if (m_p == m_end) {
        return false;
    }
    char plain = 0;
    switch (*m_p++) {
    case '"':
        plain = '"';
        break;
    case '\\':
        plain = '\\';
        break;
    case '/':
        plain = '/';
        break;
    case 'b':
        plain = '\b';
        break;
    case 'f':
        plain = '\f';
        break;
    case 'n':
        plain = '\n';
        break;
    case 'r':
        plain = '\r';
        break;
    case 't':
        plain = '\t';
        break;
    case 'u': {
        int codePoint = hex4(m_p, m_end);
        if (codePoint < 0) {
            return false;
        }
        m_p += 4;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                return false;
            }
            const int low = hex4(m_p + 2, m_end);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            m_p += 6;
            codePoint = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            return false;
        }
        if (out) {
            appendUtf8(*out, static_cast<unsigned int>(codePoint));
        }
        return true;
    }
    default:
        return false;
    }
    if (out) {
        out->push_back(plain);
    }
    return true;
}

// Steps over characters a string holds as they are: plain ASCII, eight bytes at a time where it
// can, and well-formed UTF-8.
void DunmereJsonMembers::plainRun() {
    const auto* p = reinterpret_cast<const unsigned char*>(m_p);
    const auto* const end = reinterpret_cast<const unsigned char*>(m_end);
    while (p != end) {
        if (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            if (!needsLook(word)) {
                p += 8;
                continue;
            }
        }
        // Byte by byte through the word that needs a look.
        const auto* const stop = p + std::min<std::ptrdiff_t>(8, end - p);
        while (p < stop) {
            if (kPlainAscii[*p]) {
                ++p;
                continue;
            }
            const std::size_t length = *p >= 0x80 ? utf8Length(p, end) : 0;
            if (length == 0) {
                m_p = reinterpret_cast<const char*>(p);
                return;
            }
            p += length;
        }
    }
    m_p = reinterpret_cast<const char*>(p);
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? that a double holds: nlohmann reads a number that
// is no 64-bit integer as a double and refuses one beyond a double's range.
bool DunmereJsonMembers::number() {
    const char* const start = m_p;
    if (at('-')) {
        ++m_p;
    }
    const char* const integer = m_p;
    if (at('0')) {
        ++m_p;
    } else if (m_p != m_end && *m_p >= '1' && *m_p <= '9') {
        while (m_p != m_end && isDigit(*m_p)) {
            ++m_p;
        }
    } else {
        return syntaxError();
    }
    const auto integerDigits = static_cast<long>(m_p - integer);
    if (at('.')) {
        ++m_p;
        if (m_p == m_end || !isDigit(*m_p)) {
            return syntaxError();
        }
        while (m_p != m_end && isDigit(*m_p)) {
            ++m_p;
        }
    }
    // Below 10^308 the value is surely finite; else ask strtod.
    bool surelyFinite = integerDigits <= 308;
    if (at('e') || at('E')) {
        ++m_p;
        bool negative = false;
        if (at('+') || at('-')) {
            negative = *m_p == '-';
            ++m_p;
        }
        if (m_p == m_end || !isDigit(*m_p)) {
            return syntaxError();
        }
        while (at('0')) {
            ++m_p;
        }
        long exponent = 0;
        int digits = 0;
        while (m_p != m_end && isDigit(*m_p)) {
            if (++digits <= 6) {
                exponent = exponent * 10 + (*m_p - '0');
            }
            ++m_p;
        }
        surelyFinite = negative || (digits <= 6 && integerDigits + exponent <= 308);
    }
    return surelyFinite || finiteAsDouble(start, m_p) || syntaxError();
}

bool DunmereJsonMembers::literal(std::string_view word) {
    if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
        std::memcmp(m_p, word.data(), word.size()) != 0) {
        return syntaxError();
    }
    m_p += word.size();
    return true;
}

void DunmereJsonMembers::skipWhitespace() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
        ++m_p;
    }
}

bool DunmereJsonMembers::syntaxError() {
    return false;
}

bool DunmereJsonMembers::tooDeep() {
    m_tooDeep = true;
    return false;
}

} // namespace dunmere
