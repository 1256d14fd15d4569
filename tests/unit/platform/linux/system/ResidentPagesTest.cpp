#include "platform/linux/system/ResidentPages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tr::linux_platform {
namespace {

// One mapping of an smaps text, with the fields that decide.
std::string mapping(const std::string& header, int anonymousKB) {
    std::string text = header + "\nSize:                 64 kB\nRss:                  32 kB\n";
    if (anonymousKB >= 0) {
        text += "Anonymous:            " + std::to_string(anonymousKB) + " kB\n";
    }
    return text + "VmFlags: rd mr mw me\n";
}

TEST(ResidentPagesTest, OnlyCleanReadOnlyFileMappingsAreDropped) {
    struct Case {
        const char* what;
        std::string header;
        int anonymousKB; // -1: no Anonymous line
        bool dropped;
    };
    const Case cases[] = {
        {"library text", "7f0000000000-7f0000010000 r-xp 00002000 08:01 1234   /usr/lib/libQt6Gui.so.6", 0,
         true},
        {"a shared font file", "7f0000010000-7f0000020000 r--s 00000000 08:01 99 /usr/share/fonts/a b.ttf", 0,
         true},
        {"relocated, then made read-only",
         "7f0000020000-7f0000030000 r--p 00100000 08:01 1234 /usr/lib/libc.so.6", 8, false},
        {"writable data", "7f0000030000-7f0000040000 rw-p 00110000 08:01 1234 /usr/lib/libc.so.6", 0, false},
        {"the heap", "55d000000000-55d000100000 rw-p 00000000 00:00 0      [heap]", 0, false},
        {"no file", "7f0000040000-7f0000050000 r--p 00000000 00:00 0 ", 0, false},
        {"the virtual system call page", "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0  [vdso]", 0, false},
        {"a replaced file", "7f0000050000-7f0000060000 r-xp 00000000 08:01 77 /usr/lib/old.so (deleted)", 0,
         false},
        {"not known to be clean", "7f0000060000-7f0000070000 r-xp 00000000 08:01 78 /usr/lib/x.so", -1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Between two clean library mappings, so that a field of one is never read as the other's.
        std::string text = mapping("7e0000000000-7e0000001000 r-xp 00000000 08:01 1 /usr/lib/a.so", 0) +
                           mapping(c.header, c.anonymousKB) +
                           mapping("7e0000002000-7e0000004000 r--p 00000000 08:01 2 /usr/lib/b.so", 0);
        auto ranges = droppableFileMappings(text);
        ASSERT_EQ(ranges.size(), c.dropped ? 3u : 2u);
        EXPECT_EQ(ranges.front().start, 0x7e0000000000u);
        EXPECT_EQ(ranges.front().length, 0x1000u);
        EXPECT_EQ(ranges.back().start, 0x7e0000002000u);
        EXPECT_EQ(ranges.back().length, 0x2000u);
        if (c.dropped) {
            EXPECT_EQ(ranges[1].length, 0x10000u);
        }
    }
}

struct Shape {
    virtual ~Shape() = default;
    virtual int corners() const = 0;
};
struct Square : Shape {
    int corners() const override { return 4; }
};
// Out of the compiler's sight, so that the call goes through the vtable.
[[gnu::noinline]] std::unique_ptr<Shape> makeShape() {
    return std::make_unique<Square>();
}

// Vtables live in relocated pages: had those been dropped, they would come back from the file
// unrelocated and the call below would jump nowhere.
TEST(ResidentPagesTest, CodeAndRelocatedDataStillWorkAfterTheFilePagesWereDropped) {
    std::unique_ptr<Shape> shape = makeShape();
    EXPECT_EQ(shape->corners(), 4);
    EXPECT_GT(releaseUnusedFilePages(), 0u);
    EXPECT_EQ(shape->corners(), 4);
    EXPECT_EQ(std::string("still here").substr(6), "here");
}

} // namespace
} // namespace tr::linux_platform
