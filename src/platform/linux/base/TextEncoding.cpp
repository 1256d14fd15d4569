#include "platform/linux/base/TextEncoding.h"

namespace tr::linux_platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed sequence at `i`, or 0 with `prefix` set to the length of its
// longest well-formed beginning (at least 1): the part one U+FFFD replaces.
std::size_t sequenceAt(std::string_view bytes, std::size_t i, std::size_t& prefix) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    prefix = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // below: overlong
        } else if (lead == 0xED) {
            high = 0x9F; // above: surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // below: overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above: beyond U+10FFFF
        }
    } else {
        return 0; // a continuation byte, C0, C1 or F5..FF: never a lead
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) {
            return 0;
        }
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
            return 0;
        }
        prefix = k + 1;
    }
    return length;
}

void appendCodePoint(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValid(std::string_view bytes) {
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = sequenceAt(bytes, i, prefix);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::string validUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t length = sequenceAt(bytes, i, prefix)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += prefix;
        }
    }
    return out;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        appendCodePoint(out, c);
    }
    return out;
}

std::string stringPropertyToUTF8(std::string_view bytes) {
    return isValid(bytes) ? std::string(bytes) : latin1ToUTF8(bytes);
}

} // namespace tr::linux_platform
