// TRUtils: timestamps, percent coding, Base64 and the colour text form.
#include "core/TRUtils.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace tr {

namespace {

using std::chrono::milliseconds;

// --- Timestamps ----------------------------------------------------------------------------
// Civil dates are computed with the proleptic Gregorian calendar of <chrono>, never through
// localtime/strftime, so the result depends on neither TZ nor the locale and needs no lock.

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> readDigits(std::string_view text, std::size_t pos, std::size_t count) {
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The milliseconds since the epoch that a TimePoint can hold.
constexpr milliseconds kMaxMilliseconds =
    std::chrono::floor<milliseconds>(TimePoint::max().time_since_epoch());
constexpr milliseconds kMinMilliseconds =
    std::chrono::ceil<milliseconds>(TimePoint::min().time_since_epoch());

// "yyyy-MM-ddTHH:mm:ssZ" (20 characters) or "yyyy-MM-ddTHH:mm:ss.SSSZ" (24 characters).
std::optional<TimePoint> parseTimestamp(std::string_view text, bool withFraction) {
    const std::size_t length = withFraction ? 24 : 20;
    if (text.size() != length || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[length - 1] != 'Z') {
        return std::nullopt;
    }
    if (withFraction && text[19] != '.') {
        return std::nullopt;
    }
    auto year = readDigits(text, 0, 4);
    auto month = readDigits(text, 5, 2);
    auto day = readDigits(text, 8, 2);
    auto hour = readDigits(text, 11, 2);
    auto minute = readDigits(text, 14, 2);
    auto second = readDigits(text, 17, 2);
    std::optional<int> millis = withFraction ? readDigits(text, 20, 3) : std::optional<int>(0);
    if (!year || !month || !day || !hour || !minute || !second || !millis) {
        return std::nullopt;
    }
    if (*hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    // Computed in milliseconds (64 bits hold every four-digit year) and range-checked before
    // converting, so that years a TimePoint cannot hold are refused instead of overflowing.
    const milliseconds sinceEpoch = std::chrono::sys_days{date}.time_since_epoch() +
                                    std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                                    std::chrono::seconds{*second} + milliseconds{*millis};
    if (sinceEpoch > kMaxMilliseconds || sinceEpoch < kMinMilliseconds) {
        return std::nullopt;
    }
    return TimePoint{std::chrono::duration_cast<TimePoint::duration>(sinceEpoch)};
}

// --- UTF-8 ---------------------------------------------------------------------------------

// The length of the well-formed sequence at `i`, or 0 with `prefix` set to the length of its
// longest well-formed beginning (at least 1): the part one U+FFFD replaces.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t i, std::size_t& prefix) {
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

// --- Percent coding ------------------------------------------------------------------------

// The characters RFC 2396 allows in a URL, left as they are by the encoder.
bool isURLCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ';':
    case '/':
    case '?':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case '$':
    case ',':
        return true;
    default:
        return false;
    }
}

// --- Base64 --------------------------------------------------------------------------------

struct BIODeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BIOPtr = std::unique_ptr<BIO, BIODeleter>;

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The decoded length of canonical padded Base64 text, or nothing when it is not such text.
std::optional<std::size_t> decodedBase64Length(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i])) {
            return std::nullopt;
        }
    }
    return text.size() / 4 * 3 - padding;
}

} // namespace

std::string TRUtils::dateAsString(TimePoint date) {
    // Milliseconds are cut toward the past (floor), as a formatter of the millisecond field
    // does: 09.0109 is written 09.010, and 09.9999 stays in second 09.
    const auto sinceEpoch = std::chrono::floor<milliseconds>(date.time_since_epoch());
    const auto days = std::chrono::floor<std::chrono::days>(sinceEpoch);
    const std::chrono::year_month_day ymd{std::chrono::sys_days{days}};
    const std::chrono::hh_mm_ss<milliseconds> time{sinceEpoch - days};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buffer;
}

std::optional<TimePoint> TRUtils::dateFromString(std::string_view text) {
    if (auto date = parseTimestamp(text, false)) {
        return date;
    }
    return parseTimestamp(text, true);
}

bool TRUtils::isValidUTF8(std::string_view bytes) {
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceAt(bytes, i, prefix);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string TRUtils::validUTF8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    out.reserve(bytes.size());
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t length = utf8SequenceAt(bytes, i, prefix)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += prefix;
        }
    }
    return out;
}

std::optional<std::string> TRUtils::stringByRemovingPercentEncoding(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = TRUtils::hexDigitValue(text[i + 1]);
        const int low = TRUtils::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!TRUtils::isValidUTF8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::string TRUtils::stringByAddingPercentEscapes(std::string_view text) {
    return percentEscape(text, isURLCharacter);
}

std::string TRUtils::fileURLForPath(std::string_view absolutePath) {
    return "file://" + percentEscape(absolutePath, [](unsigned char c) {
               const bool letterOrDigit =
                   (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
               return letterOrDigit || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                           std::string_view::npos;
           });
}

std::string TRUtils::percentEscape(std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            result.push_back(ch);
        } else {
            result.push_back('%');
            result.push_back(kHex[c >> 4]);
            result.push_back(kHex[c & 0x0F]);
        }
    }
    return result;
}

char TRUtils::asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string TRUtils::asciiLowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = asciiLower(c);
    }
    return result;
}

int TRUtils::hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> TRUtils::identifierForKey(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        return std::to_string(it->get<std::uint64_t>());
    }
    if (it->is_number_integer()) {
        return std::to_string(it->get<std::int64_t>());
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return std::nullopt;
}

std::string TRUtils::base64Encode(std::string_view bytes) {
    BIOPtr chain(BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem())));
    if (!chain) {
        return {};
    }
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - written, 1 << 30));
        const int n = BIO_write(chain.get(), bytes.data() + written, chunk);
        if (n <= 0) {
            return {};
        }
        written += static_cast<std::size_t>(n);
    }
    if (BIO_flush(chain.get()) != 1) {
        return {};
    }
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(BIO_next(chain.get()), &memory);
    if (memory == nullptr) {
        return {};
    }
    return std::string(memory->data, memory->length);
}

std::optional<std::string> TRUtils::base64Decode(std::string_view text) {
    // OpenSSL skips or trims characters it does not know; the text is checked first so that
    // anything but canonical padded Base64 is refused.
    const auto expected = decodedBase64Length(text);
    if (!expected) {
        return std::nullopt;
    }
    if (*expected == 0) {
        return std::string();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    // The text is canonical now, so OpenSSL's block decoder reads it in one call, without the
    // filter's buffering; it writes three bytes per four characters, padding included.
    std::string result(text.size() / 4 * 3, '\0');
    const int got =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(result.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (got < 0 || static_cast<std::size_t>(got) != result.size()) {
        return std::nullopt;
    }
    result.resize(*expected);
    return result;
}

std::optional<std::string> TRUtils::hexStringFromColor(const RGBColor& color) {
    const double components[] = {color.red, color.green, color.blue};
    int values[3];
    for (int i = 0; i < 3; ++i) {
        const double c = components[i];
        if (!(c >= 0.0 && c <= 1.0)) { // also refuses NaN
            return std::nullopt;
        }
        values[i] = static_cast<int>(c * 255.99998474121094);
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", values[0], values[1], values[2]);
    return std::string(buffer);
}

TRUtils::RGBColor TRUtils::colorFromHexString(const std::optional<std::string>& text) {
    RGBColor color;
    if (!text) {
        return color;
    }
    std::string_view digits(*text);
    if (!digits.empty() && digits.front() == '#') {
        digits.remove_prefix(1);
    }
    // More than eight digits saturate at 0xFFFFFFFF (white), as an unsigned 32-bit hex scanner
    // does on overflow.
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = TRUtils::hexDigitValue(c);
        if (digit < 0) {
            break;
        }
        if (value > (UINT32_MAX >> 4)) {
            value = UINT32_MAX;
            continue;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    color.red = static_cast<double>((value >> 16) & 0xFF) / 255.0;
    color.green = static_cast<double>((value >> 8) & 0xFF) / 255.0;
    color.blue = static_cast<double>(value & 0xFF) / 255.0;
    return color;
}

} // namespace tr
