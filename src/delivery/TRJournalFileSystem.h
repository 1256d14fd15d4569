#pragma once
// The file operations of the event journal that can fail while it runs (writing, cutting,
// flushing), behind an interface so that tests can make them fail the way a full disk or a
// failing device does. posix() is the real one; the journal uses it unless told otherwise.
//
// Each call answers like its POSIX namesake: -1 with errno set on failure.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tr {

class TRJournalFileSystem {
public:
    virtual ~TRJournalFileSystem() = default;

    virtual ssize_t write(int fd, const void* bytes, std::size_t length);
    virtual int ftruncate(int fd, off_t length);
    virtual int fdatasync(int fd);
    // Flushes the folder itself (its entries), so that a file created or renamed in it is still
    // there after a power cut.
    virtual int synchronizeDirectory(const std::string& directory);

    // The real system calls; safe to use from any thread.
    static TRJournalFileSystem& posix();
};

} // namespace tr
