#include "store/sqlite/GatheringVfs.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sqlite3.h>

namespace dunmere::sqlite {

namespace {

// ---- The write-ahead log's frames, one write per commit.
//
// SQLite appends each changed page to the write-ahead log as two writes (the frame's 24-byte header,
// then the page), so storing one event costs six or more writes. This VFS is the default one except
// for the log files it opens: there it gathers the frames of a transaction in memory and writes them
// with one call when the frame that commits it is complete, before SQLite publishes the commit to
// readers, so every commit is in the log file (the operating system's cache) before the statement
// that made it returns, exactly as with the default VFS. Any other call on the log (read, size,
// truncate, sync, close, a control) writes what is gathered first. A write that is not a frame as
// described passes straight through. Locks, the log's index and the database file are the default
// VFS's, untouched.

struct GatheringLog {
    sqlite3_file base;    // must be first: SQLite sees this
    sqlite3_file* real;   // the default VFS's file, in the same allocation after this struct
    std::string* pending; // frames not yet written
    sqlite3_int64 pendingAt;
    bool expectPage;  // the last write was a frame header; its page comes next
    bool pageCommits; // that frame commits a transaction
};

constexpr std::size_t kFrameHeader = 24;
constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kMaxGathered = 1u << 20;
// The most one write call on the real file may carry: the default Unix VFS keeps only the low 17 bits
// of a write's size (writes of 128 KiB or more come out short and fail as "disk is full").
constexpr std::size_t kMaxPiece = 64u * 1024u;

sqlite3_vfs* defaultVfs() {
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

GatheringLog* gathering(sqlite3_file* file) {
    return reinterpret_cast<GatheringLog*>(file);
}

int writeGathered(GatheringLog* log) {
    if (log->pending->empty()) {
        return SQLITE_OK;
    }
    int rc = SQLITE_OK;
    const std::string& bytes = *log->pending;
    for (std::size_t at = 0; at < bytes.size() && rc == SQLITE_OK; at += kMaxPiece) {
        const std::size_t piece = std::min(kMaxPiece, bytes.size() - at);
        rc = log->real->pMethods->xWrite(log->real, bytes.data() + at, static_cast<int>(piece),
                                         log->pendingAt + static_cast<sqlite3_int64>(at));
    }
    log->pending->clear();
    log->expectPage = false;
    return rc;
}

// Writes what is gathered, then makes the call on the real file.
template <typename Call> int afterWriting(sqlite3_file* file, Call call) {
    GatheringLog* log = gathering(file);
    if (const int rc = writeGathered(log); rc != SQLITE_OK) {
        return rc;
    }
    return call(log->real);
}

int logClose(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    const int written = writeGathered(log);
    const int rc = log->real->pMethods->xClose(log->real);
    delete log->pending;
    log->pending = nullptr;
    return written != SQLITE_OK ? written : rc;
}

int logWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringLog* log = gathering(file);
    const auto size = static_cast<std::size_t>(amount);
    const bool follows =
        !log->pending->empty() && offset == log->pendingAt + static_cast<sqlite3_int64>(log->pending->size());
    if (log->expectPage && follows) {
        // The page of the frame whose header came last.
        log->pending->append(static_cast<const char*>(data), size);
        log->expectPage = false;
        if (log->pageCommits || log->pending->size() >= kMaxGathered) {
            return writeGathered(log);
        }
        return SQLITE_OK;
    }
    if (size == kFrameHeader && offset >= static_cast<sqlite3_int64>(kLogHeader) &&
        (follows || log->pending->empty())) {
        // A frame header: bytes 4 to 7 hold the database's size in pages after a commit, else 0.
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (log->pending->empty()) {
            log->pendingAt = offset;
        }
        log->pending->append(static_cast<const char*>(data), size);
        log->expectPage = true;
        log->pageCommits = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        return SQLITE_OK;
    }
    if (const int rc = writeGathered(log); rc != SQLITE_OK) {
        return rc;
    }
    return log->real->pMethods->xWrite(log->real, data, amount, offset);
}

int logRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    return afterWriting(
        file, [&](sqlite3_file* real) { return real->pMethods->xRead(real, data, amount, offset); });
}

int logTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xTruncate(real, size); });
}

int logSync(sqlite3_file* file, int flags) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xSync(real, flags); });
}

int logFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return afterWriting(file, [&](sqlite3_file* real) { return real->pMethods->xFileSize(real, size); });
}

int logLock(sqlite3_file* file, int level) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xLock(log->real, level);
}

int logUnlock(sqlite3_file* file, int level) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xUnlock(log->real, level);
}

int logCheckReservedLock(sqlite3_file* file, int* out) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xCheckReservedLock(log->real, out);
}

int logFileControl(sqlite3_file* file, int op, void* arg) {
    return afterWriting(file,
                        [&](sqlite3_file* real) { return real->pMethods->xFileControl(real, op, arg); });
}

int logSectorSize(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xSectorSize(log->real);
}

int logDeviceCharacteristics(sqlite3_file* file) {
    GatheringLog* log = gathering(file);
    return log->real->pMethods->xDeviceCharacteristics(log->real);
}

// Version 1 methods: SQLite maps no shared memory and no pages of a log file.
const sqlite3_io_methods kLogMethods = {1,
                                        logClose,
                                        logRead,
                                        logWrite,
                                        logTruncate,
                                        logSync,
                                        logFileSize,
                                        logLock,
                                        logUnlock,
                                        logCheckReservedLock,
                                        logFileControl,
                                        logSectorSize,
                                        logDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// This VFS over its base: the base's own methods for everything but opening a file.
struct GatheringOverBase {
    sqlite3_vfs vfs; // must be first: SQLite sees this
    sqlite3_vfs* base;
    std::string name;
};

int gatheringOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = reinterpret_cast<GatheringOverBase*>(vfs)->base;
    if (!(flags & SQLITE_OPEN_WAL)) {
        // Every other file is the base VFS's own (this VFS's files are at least as large).
        return real->xOpen(real, name, file, flags, outFlags);
    }
    GatheringLog* log = gathering(file);
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file*>(log + 1);
    const int rc = real->xOpen(real, name, log->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        return rc; // pMethods stays null: SQLite does not close a file that did not open
    }
    log->pending = new std::string();
    log->pending->reserve(64 * 1024);
    log->pendingAt = 0;
    log->expectPage = false;
    log->pageCommits = false;
    log->base.pMethods = &kLogMethods;
    return SQLITE_OK;
}

} // namespace

const char* gatheringVfs(const char* baseVfs) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<GatheringOverBase>> registered;
    std::lock_guard lock(mutex);
    sqlite3_vfs* base = baseVfs ? sqlite3_vfs_find(baseVfs) : defaultVfs();
    if (!base) {
        return nullptr;
    }
    const std::string name = baseVfs ? std::string("dunmere-gathered-log:") + baseVfs : "dunmere-gathered-log";
    auto& entry = registered[name];
    if (entry && entry->base != base) {
        // The base was registered anew under its name (a test's VFS made again).
        sqlite3_vfs_unregister(&entry->vfs);
        entry.reset();
    }
    if (!entry) {
        entry = std::make_unique<GatheringOverBase>();
        entry->vfs = *base; // the base's pAppData too, which its own methods expect
        entry->base = base;
        entry->vfs.szOsFile = static_cast<int>(sizeof(GatheringLog)) + base->szOsFile;
        entry->vfs.xOpen = gatheringOpen;
        entry->vfs.pNext = nullptr;
        entry->name = name;
        entry->vfs.zName = entry->name.c_str();
        sqlite3_vfs_register(&entry->vfs, 0);
    }
    return entry->vfs.zName;
}

} // namespace dunmere::sqlite
