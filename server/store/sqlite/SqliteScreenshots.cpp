// Screenshots: JPEG files in the data folder's "screenshots", named after their event's key; the
// event's row keeps the name.
#include "store/ScreenshotFiles.h"
#include "store/sqlite/SqliteStore.h"
#include "store/sqlite/Statement.h"

namespace dunmere {

namespace fs = std::filesystem;
using sqlite::Statement;

std::string SqliteStore::writeScreenshot(const EventRecord& event) { return writeScreenshotFile(m_folder, event); }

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
