// Rotation into numbered copies, which files rotation may touch, and where a
// logger writes for the path it is given.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/logapi.h"
#include "log_test_util.h"
#include "support/temp_dir.h"

namespace {

using kem_testing::ReadFileText;
using kem_testing::TempDir;
using kem_testing::WriteFileText;
using log_testing::Bodies;
using log_testing::Exists;
using log_testing::Start;
using log_testing::Write;

using Lines = std::vector<std::string>;

std::string Ups(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += "../";
    }
    return s;
}

void Record(int32_t id, const char* text) { Write(id, "", 0, "f", "f.cpp", 1, "%s", text); }

struct Before {
    const char* name;
    const char* content;
};
struct After {
    const char* name;
    const char* content;  // NULL: the file must be gone
};

// A full current file a.log and its neighbours; one rotation with 2 copies.
TEST(LogRotation, TouchesOnlyTheCurrentFileAndItsNumberedCopies) {
    const Before before[] = {
        {"a.log", "CURRENT\r\n"},
        {"a_1.log", "ONE\r\n"},
        {"a_2.log", "TWO\r\n"},
        {"a_3.log", "THREE\r\n"},  // beyond the count: left alone
        {"a_0.log", "ZERO\r\n"},
        {"a_x.log", "X\r\n"},
        // Not of the form base + "_" + number + ext: none of these is touched.
        {"xa_1.log", "PREFIXED\r\n"},
        {"a_1.txt", "OTHER EXT\r\n"},
        {"a_01.log", "LEADING ZERO\r\n"},
        {"a_1.log.bak", "BACKUP\r\n"},
        {"a_1_2.log", "TWO NUMBERS\r\n"},
        {"a_.log", "NO DIGITS\r\n"},
        {"a.log.old", "OLD\r\n"},
        {"b_1.log", "OTHER BASE\r\n"},
    };
    TempDir dir;
    for (const Before& b : before) {
        ASSERT_TRUE(WriteFileText(dir.File(b.name), b.content));
    }
    int32_t id = Start(dir.File("a.log"), 0, 2, 3);
    LogSetMaxSizeKB(id, 0);
    Record(id, "first");   // opens a.log: no rotation yet
    Record(id, "second");  // rotates first
    LogStop(id);

    const After after[] = {
        {"a_2.log", "ONE\r\n"},
        {"a_3.log", "THREE\r\n"},
        {"a_0.log", "ZERO\r\n"},
        {"a_x.log", "X\r\n"},
        {"xa_1.log", "PREFIXED\r\n"},
        {"a_1.txt", "OTHER EXT\r\n"},
        {"a_01.log", "LEADING ZERO\r\n"},
        {"a_1.log.bak", "BACKUP\r\n"},
        {"a_1_2.log", "TWO NUMBERS\r\n"},
        {"a_.log", "NO DIGITS\r\n"},
        {"a.log.old", "OLD\r\n"},
        {"b_1.log", "OTHER BASE\r\n"},
    };
    for (const After& a : after) {
        EXPECT_EQ(a.content, ReadFileText(dir.File(a.name))) << a.name;
    }
    EXPECT_EQ((Lines{"BAD:CURRENT", "BANNER", "[Err][f.cpp:1 f]first"}), Bodies(dir.File("a_1.log")));
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]second"}), Bodies(dir.File("a.log")));
    // Nothing else appeared and nothing else went.
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator();
         ++it) {
        ++count;
    }
    EXPECT_EQ(std::size(after) + 2, count);
}

TEST(LogRotation, EngineFileKeepsTwoCopiesAndLeavesLookAlikesByteIdentical) {
    TempDir dir;
    const std::string lookAlikes[] = {"old_kem_offlinefile_1.log", "kem_offlinefile_1.txt",
                                      "kem_offlinefile_01.log",    "kem_offlinefile_2.log.gz",
                                      "kem_offlinefile.log.1",     "my_kem_offlinefile.log"};
    for (const std::string& name : lookAlikes) {
        ASSERT_TRUE(WriteFileText(dir.File(name), "keep " + name + std::string(1, '\0') + "\xff"));
    }
    int32_t id = Start(dir.File("kem_offlinefile.log"), 0, 2, 3);
    LogSetMaxSizeKB(id, 0);
    for (const char* text : {"r1", "r2", "r3", "r4"}) {
        Record(id, text);
    }
    LogStop(id);
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]r4"}), Bodies(dir.File("kem_offlinefile.log")));
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]r3"}), Bodies(dir.File("kem_offlinefile_1.log")));
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]r2"}), Bodies(dir.File("kem_offlinefile_2.log")));
    EXPECT_FALSE(Exists(dir.File("kem_offlinefile_3.log")));
    for (const std::string& name : lookAlikes) {
        EXPECT_EQ("keep " + name + std::string(1, '\0') + "\xff", ReadFileText(dir.File(name))) << name;
    }
}

TEST(LogRotation, LimitDecidesWhenTheFileRotates) {
    struct Case {
        const char* what;
        int32_t startKB;  // given to LogStart
        int32_t setKB;    // given to LogSetMaxSizeKB afterwards, -1 for none
        off_t existing;   // size of the current file before the first record
        bool rotates;     // at the second record
    };
    const Case cases[] = {
        {"start 0 keeps 5 MiB, below", 0, -1, 0x500000 - 512, false},
        {"start 0 keeps 5 MiB, reached", 0, -1, 0x500000, true},
        {"start 1 KB, below", 1, -1, 100, false},
        {"start 1 KB, reached", 1, -1, 1024, true},
        {"set 0 bytes: every record", 1024, 0, 0, true},
        {"set 4 GiB does not wrap to 0", 0, 4 * 1024 * 1024, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(WriteFileText(dir.File("a.log"), ""));
        ASSERT_EQ(0, truncate(dir.File("a.log").c_str(), c.existing));
        int32_t id = Start(dir.File("a.log"), c.startKB, 1, 3);
        if (c.setKB >= 0) {
            LogSetMaxSizeKB(id, c.setKB);
        }
        Record(id, "one");
        Record(id, "two");
        LogStop(id);
        EXPECT_EQ(c.rotates, Exists(dir.File("a_1.log")));
    }
}

TEST(LogRotation, NameWithoutDotStopsTheLoggerAtRotation) {
    TempDir dir;
    int32_t id = Start(dir.File("nodot"), 0, 2, 3);
    LogSetMaxSizeKB(id, 0);
    Record(id, "one");
    Record(id, "two");
    Record(id, "three");
    LogStop(id);
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]one"}), Bodies(dir.File("nodot")));
}

// ---------------------------------------------------------------------------
// Where the logger writes
// ---------------------------------------------------------------------------

TEST(LogPath, FolderAndFileOfThePathGiven) {
    struct Case {
        std::string path;      // "@" stands for the current (temporary) folder
        std::string expected;  // relative to the current folder
    };
    const Case cases[] = {
        {"logs/app.log", "logs/app.log"},
        {"logs\\app.log", "logs/app.log"},
        {"./a/./b/../c/app.log", "a/c/app.log"},
        {"a\\b\\..\\app.log", "a/app.log"},
        {"deep//x/y/z/app.log", "deep/x/y/z/app.log"},
        {"app.log", "app.log"},
        {"@/abs/one/app.log", "abs/one/app.log"},
        {"@\\abs\\two\\app.log", "abs/two/app.log"},
        // Going above the root, or a folder under a file: the default place.
        {Ups(40) + "app.log", "Log/MyLog.log"},
        {"plain.txt/sub/app.log", "Log/MyLog.log"},
        // A file name that cannot be opened: "MyLog.log" in the same folder.
        {"dirname/", "dirname/MyLog.log"},
        {"isdir/taken.log", "isdir/MyLog.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        log_testing::InTempCwd cwd;
        ASSERT_TRUE(WriteFileText("plain.txt", "file"));
        ASSERT_EQ(0, mkdir("isdir", 0755));
        ASSERT_EQ(0, mkdir("isdir/taken.log", 0755));
        std::string path = c.path;
        if (path[0] == '@') {
            std::string base = cwd.path();
            if (path[1] == '\\') {
                std::replace(base.begin(), base.end(), '/', '\\');
            }
            path = base + path.substr(1);
        }
        int32_t id = Start(path, 0, 0, 3);
        ASSERT_NE(0, id);
        Record(id, "here");
        LogStop(id);
        EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]here"}), Bodies(c.expected));
        EXPECT_EQ("file", ReadFileText("plain.txt"));
    }
}

TEST(LogPath, RotationWorksInTheDefaultFolder) {
    log_testing::InTempCwd cwd;
    ASSERT_TRUE(WriteFileText("plain.txt", "file"));
    int32_t id = Start("plain.txt/sub/app.log", 0, 2, 3);
    LogSetMaxSizeKB(id, 0);
    Record(id, "one");
    Record(id, "two");
    LogStop(id);
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]two"}), Bodies("Log/MyLog.log"));
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]one"}), Bodies("Log/MyLog_1.log"));
}

}  // namespace
