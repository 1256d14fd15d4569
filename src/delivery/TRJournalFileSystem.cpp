#include "delivery/TRJournalFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tr {

ssize_t TRJournalFileSystem::write(int fd, const void* bytes, std::size_t length) {
    return ::write(fd, bytes, length);
}

int TRJournalFileSystem::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int TRJournalFileSystem::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int TRJournalFileSystem::synchronizeDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

TRJournalFileSystem& TRJournalFileSystem::posix() {
    static TRJournalFileSystem instance;
    return instance;
}

} // namespace tr
