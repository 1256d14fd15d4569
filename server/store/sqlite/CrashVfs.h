#pragma once
// A SQLite VFS for power-cut tests: files live in memory, each as its content now and as its last
// sync left it. Every write, truncate and sync counts as one operation; at a chosen operation the
// power goes off: that operation and every later one fails without effect, as if the machine had
// stopped there. restore() then turns the power back on with every file as its last sync left it,
// and, when asked, with some of the writes since that sync kept, as a disk may have done on its own.
//
// The files are kept per path; opening a path again finds the same file. Deleting a file removes it
// at once (folder entries are taken as written when made). No shared memory: open databases with
// exclusive locking before their write-ahead log is used. Safe to use from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

struct sqlite3_vfs;

namespace dunmere::sqlite {

class CrashVfs {
public:
    // Registers the VFS under `name` (not as the default).
    explicit CrashVfs(std::string name);
    ~CrashVfs();
    CrashVfs(const CrashVfs&) = delete;
    CrashVfs& operator=(const CrashVfs&) = delete;

    const char* name() const;
    // The power goes off at the `operation`-th operation from now on (1: the next one); 0: never.
    void cutAt(std::uint64_t operation);
    bool powerIsOff() const;
    // Counts a write, cut or sync of a file outside this VFS that shares its power (another
    // program's files on the same machine); false when the power is off, or goes off with it.
    bool countOperation();
    // Operations counted since the last cutAt() or forgetAll().
    std::uint64_t operations() const;
    // Power back on: every file as its last sync left it; each write or truncate since then is
    // kept, in its order, with probability `keepUnsynced`, drawn from `random`.
    void restore(std::mt19937_64& random, double keepUnsynced = 0.0);
    // Every file gone, the power on, no cut.
    void forgetAll();

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::unique_ptr<sqlite3_vfs> m_vfs;
};

// `count` operations of a run of `operations` to cut the power at, drawn uniformly from `seed`.
std::vector<std::uint64_t> cutPoints(std::uint64_t operations, int count, std::uint64_t seed);

} // namespace dunmere::sqlite
