#include "platform/TextLimits.h"

namespace tr {

std::string TextLimits::cut(std::string text, std::size_t maxBytes) {
    static constexpr char kEllipsis[] = "\xe2\x80\xa6";
    static constexpr std::size_t kEllipsisBytes = sizeof kEllipsis - 1;
    if (text.size() <= maxBytes) {
        return text;
    }
    const bool withEllipsis = maxBytes > kEllipsisBytes;
    std::size_t end = withEllipsis ? maxBytes - kEllipsisBytes : maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the first byte of the character cut through.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    // A percent escape cut in two would make the whole text undecodable.
    for (std::size_t back = 1; back <= 2 && back <= end; ++back) {
        if (text[end - back] == '%') {
            end -= back;
            break;
        }
    }
    text.resize(end);
    if (withEllipsis) {
        text += kEllipsis;
    }
    return text;
}

} // namespace tr
