#pragma once
// How long a text from the desktop may be once it enters an event. Window titles are read up to
// 64 KiB and a web page sets its own; addresses can carry whole documents (data: URLs). Nothing
// anyone reads is that long, while a record that large costs the journal, the upload and the
// server's store every time: such texts are cut here, at a UTF-8 character boundary, and end in
// "…" to show it.
#include <cstddef>
#include <string>

namespace tr {

struct TextLimits {
    static constexpr std::size_t kTitleBytes = 4096;   // window titles
    static constexpr std::size_t kAddressBytes = 8192; // web addresses and document paths
    static constexpr std::size_t kNameBytes = 1024;    // application, user and device names

    // `text` when it has at most `maxBytes` bytes; otherwise its longest start that ends on a
    // character boundary (and not inside a %XX escape) followed by "…", `maxBytes` bytes at most.
    static std::string cut(std::string text, std::size_t maxBytes);
};

} // namespace tr
