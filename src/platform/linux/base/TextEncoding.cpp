#include "platform/linux/base/TextEncoding.h"

#include "core/TRUtils.h"

namespace tr::linux_platform {

namespace {

void appendCodePoint(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string validUTF8(std::string_view bytes) {
    return TRUtils::validUTF8(bytes);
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
    return TRUtils::isValidUTF8(bytes) ? std::string(bytes) : latin1ToUTF8(bytes);
}

} // namespace tr::linux_platform
