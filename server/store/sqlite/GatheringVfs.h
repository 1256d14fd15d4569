#pragma once
// A VFS that writes the frames of each commit to the write-ahead log with one call. SQLite appends
// each changed page to the log as two writes (the frame's header, then the page); this VFS is the
// default one except for the log files it opens, where it gathers a transaction's frames in memory
// and writes them when the frame that commits it is complete, before SQLite publishes the commit.

namespace dunmere::sqlite {

// The VFS's name for sqlite3_open_v2, registered on first use (once per process and base). It
// sits over the VFS named `baseVfs` (the default VFS when null); nullptr when there is none such.
const char* gatheringVfs(const char* baseVfs = nullptr);

} // namespace dunmere::sqlite
