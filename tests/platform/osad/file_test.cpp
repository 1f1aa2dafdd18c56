// Files and folders (backslashes are separators in every path), threads and
// recursive mutexes.

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/osad/osad.h"
#include "support/temp_dir.h"

namespace {

using kem_testing::ReadFileText;
using kem_testing::TempDir;
using kem_testing::WriteFileText;

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

TEST(OsadFile, WriteSeekAndTellThroughABackslashPath) {
    TempDir dir;
    OSAD_FILE f = OSAD_Fopen(Backslashed(dir.File("a.log")).c_str(), "ab+");
    ASSERT_NE(OSAD_INVALID_FILE, f);
    EXPECT_EQ(6, OSAD_Fprintf(f, "%s-%d", "abc", 42));
    EXPECT_EQ(0, OSAD_Fflush(f));
    EXPECT_EQ(0, OSAD_Fseek(f, 0, OSAD_SEEK_END));
    EXPECT_EQ(6, OSAD_Ftell(f));
    EXPECT_EQ(0, OSAD_Fseek(f, 0, OSAD_SEEK_SET));
    EXPECT_EQ(0, OSAD_Ftell(f));
    EXPECT_EQ(3, OSAD_Fprintf(f, "xyz"));  // "ab+" appends whatever the position
    EXPECT_EQ(6, OSAD_Fsize(f));           // what is buffered does not count yet
    EXPECT_EQ(0, OSAD_Fflush(f));
    EXPECT_EQ(9, OSAD_Fsize(f));
    EXPECT_EQ(0, OSAD_Fclose(f));
    EXPECT_EQ("abc-42xyz", ReadFileText(dir.File("a.log")));

    f = OSAD_Fopen(dir.File("a.log").c_str(), "w");  // "w" empties
    ASSERT_NE(OSAD_INVALID_FILE, f);
    EXPECT_EQ(0, OSAD_Fclose(f));
    EXPECT_EQ("", ReadFileText(dir.File("a.log")));
}

TEST(OsadFile, FailuresGiveTheInvalidHandleOrMinusOne) {
    TempDir dir;
    EXPECT_EQ(OSAD_INVALID_FILE, OSAD_Fopen(dir.File("missing/a.log").c_str(), "ab+"));
    EXPECT_EQ(OSAD_INVALID_FILE, OSAD_Fopen(nullptr, "r"));
    EXPECT_EQ(OSAD_INVALID_FILE, OSAD_Fopen(dir.File("a").c_str(), nullptr));
    EXPECT_EQ(-1, OSAD_Fclose(OSAD_INVALID_FILE));
    EXPECT_EQ(-1, OSAD_Fprintf(OSAD_INVALID_FILE, "x"));
    EXPECT_EQ(-1, OSAD_Fflush(OSAD_INVALID_FILE));
    EXPECT_EQ(-1, OSAD_Fseek(OSAD_INVALID_FILE, 0, OSAD_SEEK_END));
    EXPECT_EQ(-1, OSAD_Ftell(OSAD_INVALID_FILE));
    EXPECT_EQ(-1, OSAD_Fsize(OSAD_INVALID_FILE));
    EXPECT_EQ(-1, OSAD_Remove(dir.File("missing").c_str()));
    EXPECT_EQ(-1, OSAD_Rename(dir.File("missing").c_str(), dir.File("other").c_str()));
    EXPECT_EQ(nullptr, OSAD_OpenDir(dir.File("missing").c_str()));
}

TEST(OsadFile, AccessMkDirRenameRemoveWithBackslashes) {
    TempDir dir;
    std::string sub = Backslashed(dir.File("sub"));
    errno = 0;
    EXPECT_EQ(-1, OSAD_Access(sub.c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, OSAD_MkDir(sub.c_str(), 0755));
    EXPECT_EQ(0, OSAD_Access(sub.c_str(), 0));
    EXPECT_EQ(0, OSAD_Access(dir.File("sub").c_str(), 0));
    EXPECT_EQ(-1, OSAD_MkDir(sub.c_str(), 0755));  // exists already
    EXPECT_EQ(-1, OSAD_MkDir(Backslashed(dir.File("no/such")).c_str(), 0755));

    ASSERT_TRUE(WriteFileText(dir.File("sub/a.txt"), "A"));
    EXPECT_EQ(0, OSAD_Rename((sub + "\\a.txt").c_str(), (sub + "\\b.txt").c_str()));
    EXPECT_EQ("A", ReadFileText(dir.File("sub/b.txt")));
    EXPECT_EQ(-1, OSAD_Access(dir.File("sub/a.txt").c_str(), 0));
    EXPECT_EQ(0, OSAD_Remove((sub + "\\b.txt").c_str()));
    EXPECT_EQ(-1, OSAD_Access(dir.File("sub/b.txt").c_str(), 0));
}

TEST(OsadFile, ReadDirListsEveryEntryThenEnds) {
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("one"), "1"));
    ASSERT_TRUE(WriteFileText(dir.File("two"), "2"));
    ASSERT_EQ(0, OSAD_MkDir(dir.File("three").c_str(), 0755));
    OSAD_DIR* d = OSAD_OpenDir(Backslashed(dir.path()).c_str());
    ASSERT_NE(nullptr, d);
    std::set<std::string> names;
    OSAD_DIRENT entry;
    OSAD_DIRENT* result = nullptr;
    while (OSAD_ReadDir_S(d, &entry, &result) == 0 && result != nullptr) {
        EXPECT_EQ(&entry, result);
        names.insert(result->d_name);
    }
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0, OSAD_CloseDir(d));
    EXPECT_EQ((std::set<std::string>{".", "..", "one", "two", "three"}), names);
}

TEST(OsadFile, GetCwdFillsTheBuffer) {
    char buf[OSAD_MAX_PATH];
    ASSERT_EQ(buf, OSAD_GetCwd(buf, sizeof buf));
    char expected[4096];
    ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
    EXPECT_STREQ(expected, buf);
    EXPECT_EQ(nullptr, OSAD_GetCwd(buf, 1));  // does not fit
}

// ---------------------------------------------------------------------------
// Threads and mutexes
// ---------------------------------------------------------------------------

struct ThreadProbe {
    std::atomic<bool> ran{false};
    OSAD_MUTEX* mutex = nullptr;
    std::atomic<int> trylock{-1};
};

void* MarkRan(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    if (p->mutex != nullptr) {
        p->trylock = pthread_mutex_trylock(p->mutex);
        if (p->trylock == 0) {
            OSAD_MutexUnLock(p->mutex);
        }
    }
    p->ran = true;
    return nullptr;
}

bool WaitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 1000 && !flag; ++i) {
        OSAD_SleepMs(5);
    }
    return flag;
}

TEST(OsadThread, StartsADetachedThreadWithANonZeroHandle) {
    ThreadProbe probe;
    OSAD_THREAD handle{};
    ASSERT_EQ(0u, OSAD_PthreadCreate(&handle, nullptr, MarkRan, &probe));
    EXPECT_NE(OSAD_THREAD{}, handle);
    EXPECT_TRUE(WaitFor(probe.ran));
    EXPECT_NE(0u, OSAD_PthreadCreate(&handle, nullptr, nullptr, nullptr));
}

TEST(OsadThread, RecursiveMutexIsReenterableAndExcludesOthers) {
    OSAD_MUTEX m;
    ASSERT_EQ(0u, OSAD_MutexInitRecursive(&m, nullptr));
    ASSERT_EQ(0u, OSAD_MutexLock(&m));
    ASSERT_EQ(0u, OSAD_MutexLock(&m));  // the same thread again
    EXPECT_EQ(0u, OSAD_MutexUnLock(&m));

    ThreadProbe held;  // still held once: another thread cannot have it
    held.mutex = &m;
    OSAD_THREAD h;
    ASSERT_EQ(0u, OSAD_PthreadCreate(&h, nullptr, MarkRan, &held));
    ASSERT_TRUE(WaitFor(held.ran));
    EXPECT_EQ(EBUSY, held.trylock.load());

    EXPECT_EQ(0u, OSAD_MutexUnLock(&m));
    ThreadProbe free;
    free.mutex = &m;
    ASSERT_EQ(0u, OSAD_PthreadCreate(&h, nullptr, MarkRan, &free));
    ASSERT_TRUE(WaitFor(free.ran));
    EXPECT_EQ(0, free.trylock.load());
    EXPECT_EQ(0u, OSAD_MutexDestroy(&m));
}

TEST(OsadThread, SleepLastsAtLeastTheTimeAsked) {
    auto start = std::chrono::steady_clock::now();
    OSAD_SleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
