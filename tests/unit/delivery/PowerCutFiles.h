#pragma once
// A journal file layer for power-cut tests: it loses every write and cut not yet flushed when the
// power goes off.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "delivery/TRJournalFileSystem.h"

namespace tr::test {

// Passes writes, cuts and flushes to the real files and keeps each file as its last flush left it;
// restore() puts those back. The power goes off at the operation cutAt() names, or, given a
// `power` to ask, when it says so (a power it shares with another file layer).
class PowerCutFiles : public TRJournalFileSystem {
public:
    // Asked before each operation: true when the power is still on.
    using Power = std::function<bool()>;
    explicit PowerCutFiles(Power power = {}) : m_power(std::move(power)) {}

    void cutAt(std::uint64_t operation) {
        m_operations = 0;
        m_cutAt = operation;
    }
    std::uint64_t operations() const { return m_operations; }
    // Forgets every file's flushed state: for a run that starts on an empty folder.
    void forgetAll() {
        m_touched.clear();
        m_flushed.clear();
    }
    bool powerIsOff() const { return m_off; }

    ssize_t write(int fd, const void* bytes, std::size_t length) override {
        if (!operate()) {
            return -1;
        }
        m_touched.insert(pathOf(fd));
        return ::write(fd, bytes, length);
    }
    int ftruncate(int fd, off_t length) override {
        if (!operate()) {
            return -1;
        }
        m_touched.insert(pathOf(fd));
        return ::ftruncate(fd, length);
    }
    int fdatasync(int fd) override {
        if (!operate()) {
            return -1;
        }
        std::string content;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
            if (n <= 0) {
                break;
            }
            content.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        m_flushed[pathOf(fd)] = std::move(content);
        return 0;
    }
    int synchronizeDirectory(const std::string&) override { return operate() ? 0 : -1; }

    // Every file written since its last flush as that flush left it (empty when never flushed).
    void restore() {
        for (const std::string& path : m_touched) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << m_flushed[path];
        }
        m_touched.clear();
        m_off = false;
        m_cutAt = 0;
    }

private:
    bool operate() {
        if (!m_off) {
            ++m_operations;
            m_off = m_power ? !m_power() : m_cutAt != 0 && m_operations >= m_cutAt;
        }
        if (m_off) {
            errno = EIO;
        }
        return !m_off;
    }
    static std::string pathOf(int fd) {
        return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    }

    Power m_power;
    std::uint64_t m_operations = 0;
    std::uint64_t m_cutAt = 0;
    bool m_off = false;
    std::set<std::string> m_touched;
    std::map<std::string, std::string> m_flushed;
};

} // namespace tr::test
