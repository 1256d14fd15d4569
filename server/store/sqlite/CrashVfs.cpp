#include "store/sqlite/CrashVfs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <variant>
#include <vector>

#include <sqlite3.h>

namespace dunmere::sqlite {

namespace {

struct Write {
    sqlite3_int64 offset;
    std::string bytes;
};
struct Truncate {
    sqlite3_int64 size;
};
using Change = std::variant<Write, Truncate>;

void applyChange(std::string& content, const Change& change) {
    if (const auto* write = std::get_if<Write>(&change)) {
        const auto end = static_cast<std::size_t>(write->offset) + write->bytes.size();
        if (content.size() < end) {
            content.resize(end, '\0');
        }
        std::memcpy(content.data() + write->offset, write->bytes.data(), write->bytes.size());
    } else {
        content.resize(static_cast<std::size_t>(std::get<Truncate>(change).size), '\0');
    }
}

struct Image {
    std::string now;
    std::string synced;
    std::vector<Change> unsynced;
};

} // namespace

struct CrashVfs::State {
    std::string name;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Image>> files;
    std::uint64_t operations = 0;
    std::uint64_t cutAt = 0;
    bool off = false;

    // Counts one operation; false when the power is (or goes) off with it. mutex held.
    bool operate() {
        if (off) {
            return false;
        }
        ++operations;
        if (cutAt != 0 && operations >= cutAt) {
            off = true;
            return false;
        }
        return true;
    }
};

namespace {

struct CrashFile {
    sqlite3_file base; // must be first: SQLite sees this
    CrashVfs::State* state;
    std::shared_ptr<Image>* image; // owned; null for a closed file
    std::string* path;             // owned; empty for a file without a name
    bool deleteOnClose;
};

CrashFile* crashFile(sqlite3_file* file) {
    return reinterpret_cast<CrashFile*>(file);
}

CrashVfs::State* stateOf(sqlite3_vfs* vfs) {
    return static_cast<CrashVfs::State*>(vfs->pAppData);
}

int fileClose(sqlite3_file* file) {
    CrashFile* f = crashFile(file);
    {
        std::lock_guard lock(f->state->mutex);
        if (f->deleteOnClose && !f->path->empty()) {
            f->state->files.erase(*f->path);
        }
    }
    delete f->image;
    delete f->path;
    f->image = nullptr;
    f->path = nullptr;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    CrashFile* f = crashFile(file);
    std::lock_guard lock(f->state->mutex);
    const std::string& now = (*f->image)->now;
    const auto size = static_cast<sqlite3_int64>(now.size());
    const auto available = static_cast<int>(std::clamp<sqlite3_int64>(size - offset, 0, amount));
    if (available > 0) {
        std::memcpy(data, now.data() + offset, static_cast<std::size_t>(available));
    }
    if (available < amount) {
        std::memset(static_cast<char*>(data) + available, 0, static_cast<std::size_t>(amount - available));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int fileChange(sqlite3_file* file, Change change, int failure) {
    CrashFile* f = crashFile(file);
    std::lock_guard lock(f->state->mutex);
    if (!f->state->operate()) {
        return failure;
    }
    Image& image = **f->image;
    applyChange(image.now, change);
    image.unsynced.push_back(std::move(change));
    return SQLITE_OK;
}

int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    return fileChange(file, Write{offset, std::string(static_cast<const char*>(data), static_cast<std::size_t>(amount))},
                      SQLITE_IOERR_WRITE);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return fileChange(file, Truncate{size}, SQLITE_IOERR_TRUNCATE);
}

int fileSync(sqlite3_file* file, int) {
    CrashFile* f = crashFile(file);
    std::lock_guard lock(f->state->mutex);
    if (!f->state->operate()) {
        return SQLITE_IOERR_FSYNC;
    }
    Image& image = **f->image;
    image.synced = image.now;
    image.unsynced.clear();
    return SQLITE_OK;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    CrashFile* f = crashFile(file);
    std::lock_guard lock(f->state->mutex);
    *size = static_cast<sqlite3_int64>((*f->image)->now.size());
    return SQLITE_OK;
}

// One process, one connection per file: every lock is granted.
int fileLock(sqlite3_file*, int) {
    return SQLITE_OK;
}
int fileCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int fileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}
int fileSectorSize(sqlite3_file*) {
    return 512;
}
int fileDeviceCharacteristics(sqlite3_file*) {
    return 0; // nothing promised: no atomic or ordered writes
}

const sqlite3_io_methods kFileMethods = {1,        fileClose,     fileRead,  fileWrite,
                                         fileTruncate, fileSync,  fileSize,  fileLock,
                                         fileLock, fileCheckReservedLock, fileControl, fileSectorSize,
                                         fileDeviceCharacteristics, nullptr, nullptr, nullptr,
                                         nullptr,  nullptr,       nullptr};

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    CrashVfs::State* state = stateOf(vfs);
    CrashFile* f = crashFile(file);
    f->base.pMethods = nullptr;
    std::lock_guard lock(state->mutex);
    const std::string path = name ? name : "";
    std::shared_ptr<Image> image;
    if (!path.empty()) {
        auto found = state->files.find(path);
        if (found == state->files.end()) {
            if (!(flags & SQLITE_OPEN_CREATE)) {
                return SQLITE_CANTOPEN;
            }
            found = state->files.emplace(path, std::make_shared<Image>()).first;
        }
        image = found->second;
    } else {
        image = std::make_shared<Image>();
    }
    f->state = state;
    f->image = new std::shared_ptr<Image>(std::move(image));
    f->path = new std::string(path);
    f->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
    f->base.pMethods = &kFileMethods;
    if (outFlags) {
        *outFlags = flags;
    }
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int) {
    CrashVfs::State* state = stateOf(vfs);
    std::lock_guard lock(state->mutex);
    if (!state->operate()) {
        return SQLITE_IOERR_DELETE;
    }
    state->files.erase(name);
    return SQLITE_OK;
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    CrashVfs::State* state = stateOf(vfs);
    std::lock_guard lock(state->mutex);
    const auto found = state->files.find(name);
    // As the Unix VFS answers: an empty file does not count as there.
    *out = found != state->files.end() && (flags != SQLITE_ACCESS_EXISTS || !found->second->now.empty());
    return SQLITE_OK;
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

sqlite3_vfs* systemVfs() {
    static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

int vfsRandomness(sqlite3_vfs*, int size, char* out) {
    return systemVfs()->xRandomness(systemVfs(), size, out);
}
int vfsSleep(sqlite3_vfs*, int microseconds) {
    return systemVfs()->xSleep(systemVfs(), microseconds);
}
int vfsCurrentTime(sqlite3_vfs*, double* out) {
    return systemVfs()->xCurrentTime(systemVfs(), out);
}
int vfsGetLastError(sqlite3_vfs*, int, char*) {
    return 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return systemVfs()->xCurrentTimeInt64(systemVfs(), out);
}

} // namespace

CrashVfs::CrashVfs(std::string name) : m_state(std::make_unique<State>()), m_vfs(std::make_unique<sqlite3_vfs>()) {
    m_state->name = std::move(name);
    sqlite3_vfs& vfs = *m_vfs;
    std::memset(&vfs, 0, sizeof vfs);
    vfs.iVersion = 2;
    vfs.szOsFile = sizeof(CrashFile);
    vfs.mxPathname = 1024;
    vfs.zName = m_state->name.c_str();
    vfs.pAppData = m_state.get();
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    sqlite3_vfs_register(&vfs, 0);
}

CrashVfs::~CrashVfs() {
    sqlite3_vfs_unregister(m_vfs.get());
}

const char* CrashVfs::name() const {
    return m_state->name.c_str();
}

void CrashVfs::cutAt(std::uint64_t operation) {
    std::lock_guard lock(m_state->mutex);
    m_state->operations = 0;
    m_state->cutAt = operation;
}

bool CrashVfs::powerIsOff() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->off;
}

bool CrashVfs::countOperation() {
    std::lock_guard lock(m_state->mutex);
    return m_state->operate();
}

std::uint64_t CrashVfs::operations() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->operations;
}

void CrashVfs::restore(std::mt19937_64& random, double keepUnsynced) {
    std::lock_guard lock(m_state->mutex);
    std::bernoulli_distribution keep(keepUnsynced);
    for (auto& [path, image] : m_state->files) {
        std::string content = image->synced;
        for (const Change& change : image->unsynced) {
            if (keepUnsynced > 0 && keep(random)) {
                applyChange(content, change);
            }
        }
        image->now = content;
        image->synced = std::move(content);
        image->unsynced.clear();
    }
    m_state->off = false;
    m_state->cutAt = 0;
}

void CrashVfs::forgetAll() {
    std::lock_guard lock(m_state->mutex);
    m_state->files.clear();
    m_state->off = false;
    m_state->cutAt = 0;
    m_state->operations = 0;
}

std::vector<std::uint64_t> cutPoints(std::uint64_t operations, int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> at(1, operations);
    std::vector<std::uint64_t> cuts;
    for (int i = 0; i < count; ++i) {
        cuts.push_back(at(random));
    }
    return cuts;
}

} // namespace dunmere::sqlite
