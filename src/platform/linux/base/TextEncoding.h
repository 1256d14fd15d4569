#pragma once
// Text from the desktop as valid UTF-8. Every text that goes into a record (application names,
// window titles, paths, URLs, script results) passes through one of these where it leaves the
// window system, a file or another program: records travel as JSON, which holds UTF-8 only, and
// one ill-formed byte would make a record impossible to send.
#include <string>
#include <string_view>

namespace tr::linux_platform {

// `bytes` with every ill-formed part replaced by U+FFFD: TRUtils::validUTF8, the program's one
// UTF-8 reader.
std::string validUTF8(std::string_view bytes);

// ISO 8859-1 (Latin-1) bytes in UTF-8: every byte is the code point of the same number.
std::string latin1ToUTF8(std::string_view bytes);

// An X11 STRING property (WM_CLASS, WM_NAME): Latin-1 by the ICCCM, but toolkits (GTK, Qt) and
// XStoreName callers in UTF-8 locales write UTF-8 bytes there. Valid UTF-8 is taken as such,
// anything else as Latin-1. A Latin-1 text that is also valid UTF-8 needs a letter from À-ô
// followed by C1 controls or signs such as "©" or "¿", which names and titles hardly hold.
std::string stringPropertyToUTF8(std::string_view bytes);

} // namespace tr::linux_platform
