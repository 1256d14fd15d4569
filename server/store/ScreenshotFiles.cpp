#include "store/ScreenshotFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace dunmere {

namespace fs = std::filesystem;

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

std::string writeScreenshotFile(const fs::path& folder, const EventRecord& event) {
    std::string name = "screenshots/" + hex(event.dedupKey).substr(0, 32) + ".jpg";
    const fs::path file = folder / name;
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

void prepareDataFolder(const fs::path& folder) {
    std::error_code error;
    for (const auto& dir : {folder, folder / "screenshots"}) {
        if (!fs::is_directory(dir, error)) {
            fs::create_directories(dir, error);
            if (error) {
                throw StoreError("cannot create data folder " + dir.string() + ": " + error.message());
            }
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
        }
        if (::access(dir.c_str(), W_OK | X_OK) != 0) {
            throw StoreError("data folder " + dir.string() + " is not writable: " + std::strerror(errno));
        }
    }
}

std::int64_t removeScreenshotFiles(const std::vector<fs::path>& files) {
    std::int64_t removed = 0;
    for (const fs::path& file : files) {
        std::error_code error;
        removed += fs::remove(file, error) ? 1 : 0;
    }
    return removed;
}

} // namespace dunmere
