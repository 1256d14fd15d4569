#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dunmere {

// Reads the string members of the top level of a JSON text in one pass, without building the text
// as a tree (an event's envelope and payload are read once per event; a tree costs more than the
// rest of storing a focus event). Accepts and refuses exactly the texts nlohmann::json::parse does
// (strict: a leading UTF-8 byte order mark is skipped, nothing but whitespace may follow the value,
// and as there a NUL byte where a token would start ends the text). As in a parsed object, the last
// of several members with one name counts, a member whose value is not a string counts as missing,
// and names may be written with escapes. Only the wanted members' values are copied out; every
// other value is only checked. Also notes whether the top-level member `nested` is an object that
// has a member `nestedKey`.
class DunmereJsonMembers {
public:
    static constexpr std::size_t kMaxNames = 8;

    enum class Outcome {
        Object,    // a JSON text whose value is an object: its members are read
        NotObject, // a JSON text whose value is not an object
        NotJson,   // not a JSON text
        TooDeep,   // fails nestsWithin(text, maxDepth), whether JSON or not
    };

    // `names` must outlive the reader and hold at most kMaxNames names. An empty `nested` looks
    // for no nested member.
    explicit DunmereJsonMembers(std::span<const std::string_view> names, std::string_view nested = {},
                                std::string_view nestedKey = {});

    // Reads `text`; TooDeep exactly when nestsWithin(text, maxDepth) is false, which comes first.
    Outcome read(std::string_view text, int maxDepth);

    // After an Object outcome: the member names[i] when it is a string, else null.
    const std::string* member(std::size_t i) const { return m_found[i] ? &m_values[i] : nullptr; }
    std::string& value(std::size_t i) { return m_values[i]; }
    std::span<const std::string> values() const { return {m_values.data(), m_names.size()}; }
    bool hasNestedKey() const { return m_hasNestedKey; }

    // True when the arrays and objects in a JSON text nest no deeper than `limit`. Counts brackets
    // outside strings without parsing; a text that is not JSON may pass, and then fails to parse.
    static bool nestsWithin(std::string_view text, int limit);

private:
    bool document();
    bool rootObject();
    bool anyValue(int depth);
    bool object(int depth, bool findNestedKey);
    // What comes in an object or array: a member or element, its end, or nothing (an error).
    enum class Next { Member, End, Failed };
    // Steps into the object or array that opens at m_p (its depth given), up to its first item.
    Next open(int depth, char close);
    // Steps over what follows an item: a comma up to the next item, or the closing `close`.
    Next afterItem(char close);
    bool array(int depth);
    bool key(std::string_view& name);
    bool stringRest(std::string* out);
    bool escape(std::string* out);
    bool number();
    bool literal(std::string_view word);
    void plainRun();
    void skipWhitespace();
    bool at(char c) const { return m_p != m_end && *m_p == c; }
    bool syntaxError();
    bool tooDeep();

    std::span<const std::string_view> m_names;
    std::string_view m_nested;
    std::string_view m_nestedKey;
    std::array<std::string, kMaxNames> m_values;
    std::array<bool, kMaxNames> m_found{};
    std::string m_scratch; // a member name written with escapes
    bool m_rootIsObject = false;
    bool m_hasNestedKey = false;
    // The reading in progress.
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    int m_maxDepth = 0;
    bool m_tooDeep = false; // the reading stopped at an array or object nested too deep
};

} // namespace dunmere
