// Screenshots: JPEG files in the data folder's "screenshots", named after their event's key; the
// event's row keeps the name.
#include <cerrno>
#include <fstream>
#include <system_error>

#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

namespace fs = std::filesystem;
using sqlite::Statement;

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

std::string SqliteStore::writeScreenshot(const EventRecord& event) {
    std::string name = "screenshots/" + hex(event.dedupKey).substr(0, 32) + ".jpg";
    const fs::path file = m_folder / name;
    fs::path temp = file;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(event.screenshotJpeg->data(), static_cast<std::streamsize>(event.screenshotJpeg->size()));
        out.flush();
        if (!out) {
            const int error = errno;
            std::error_code ignored;
            fs::remove(temp, ignored);
            if (error == ENOSPC) {
                throw StoreFullError("cannot write screenshot " + temp.string() + ": no space left on the disk");
            }
            throw StoreError("cannot write screenshot " + temp.string());
        }
    }
    std::error_code error;
    fs::rename(temp, file, error);
    if (error) {
        fs::remove(temp, error);
        throw StoreError("cannot write screenshot " + file.string());
    }
    return name;
}

std::optional<std::string> SqliteStore::screenshotFile(std::int64_t eventId) {
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "SELECT screenshot FROM events WHERE id = ? AND screenshot IS NOT NULL");
    s.bind(eventId);
    if (!s.step()) {
        return std::nullopt;
    }
    return (m_folder / s.text(0)).string();
}

} // namespace dunmere
