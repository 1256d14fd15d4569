#include "DunmereText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace dunmere {

std::string foldCase(std::string_view text) {
    // ASCII alone needs no conversion; most titles and addresses are.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    if (ascii) {
        out.assign(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(out);
    return out;
}

bool containsFolded(std::string_view text, std::string_view folded) {
    return foldCase(text).find(folded) != std::string::npos;
}

} // namespace dunmere
