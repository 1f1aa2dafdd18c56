// The log adapter: start rules, the path it builds, the level and size
// mapping, calls with no logger, and many writers at once.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/logadapt.h"
#include "log/logapi.h"
#include "log_test_util.h"
#include "support/temp_dir.h"

namespace {

using kem_testing::ReadFileText;
using kem_testing::TempDir;
using kem_testing::WriteFileText;
using log_testing::Bodies;
using log_testing::Exists;

using Lines = std::vector<std::string>;

// The size and rotation tests spell out the names of the copies, kem_offlinefile_1.log and up, so
// a change to this name must be made there too.
constexpr const char* kFileName = "kem_offlinefile.log";

class LogAdapt : public ::testing::Test {
protected:
    // The adapter's logger outlives a test body, so a failed ASSERT could leave one running into
    // the next test. This stop runs before dir_ is destroyed. A second stop after the one in the
    // test body does nothing.
    void TearDown() override { LogAdapt_Stop(); }
    std::string LogFile(const std::string& name = kFileName) const { return dir_.File(name); }
    TempDir dir_;
};

// One record per level, from the most severe to the most detailed, so a level limit keeps the
// first few of the four. The paths carry the folder x/ while the expected lines show just the file
// name.
void PrintAll() {
    LogAdapt_Print("", LOG_LEVEL_ERR, "E", "x/e.cpp", 1, "err");
    LogAdapt_Print("", LOG_LEVEL_WAR, "W", "x/w.cpp", 2, "war");
    LogAdapt_Print("", LOG_LEVEL_INF, "I", "x/i.cpp", 3, "inf");
    LogAdapt_Print("", LOG_LEVEL_DBG, "D", "x/d.cpp", 4, "dbg");
}

// Adapter level 1 lets through the error record alone, which the library numbers 0; adapter level
// 3 corresponds to library level 2. Each level runs in its own folder, so no file holds records
// from two cases.
TEST_F(LogAdapt, LevelMapsToTheLibraryLevelMinusOne) {
    const Lines all = {"BANNER", "[Err][e.cpp:1 E]err", "[War][w.cpp:2 W]war", "[Inf][i.cpp:3 I]inf",
                       "[Dbg][d.cpp:4 D]dbg"};
    struct Case {
        int32_t level;
        size_t lines;  // the first that many of `all`
    };
    // The line count includes the banner: level 2 keeps BANNER, Err and War, so 3 lines. Level 99
    // acts like level 4 and keeps all 5.
    for (const Case& c : {Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{99, 5}}) {
        SCOPED_TRACE(c.level);
        TempDir dir;
        ASSERT_EQ(0u, LogAdapt_Start(c.level, 0, dir.path().c_str(), kFileName));
        PrintAll();
        LogAdapt_Stop();
        EXPECT_EQ(Lines(all.begin(), all.begin() + static_cast<long>(c.lines)), Bodies(dir.File(kFileName)));
    }
}

TEST_F(LogAdapt, KemLogWritesTheCallersFileAndLine) {
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    // This must stay directly above the KEM_LOG call. Even a blank or comment line put between the
    // two makes the expected number wrong.
    const int line = __LINE__ + 1;
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineInit", "Enter... %s", "x");
    LogAdapt_Stop();
    EXPECT_EQ((Lines{"BANNER", "[Inf][logadapt_test.cpp:" + std::to_string(line) +
                                   " CHTTPOfflineImpl::OfflineInit]Enter... x"}),
              Bodies(LogFile()));
}

TEST_F(LogAdapt, StartRefusalsStopTheRunningLogger) {
    // With a folder path of L characters this name has L + 301. The next one has L + 1 + (259 - L
    // - 11) = 249 whatever L is, and a separator plus the 19-character file name brings it to 269.
    // The subtraction is unsigned, so L must not exceed 248.
    const std::string tooLong = dir_.path() + "/" + std::string(300, 'd');
    // Fits alone, not with the separator and the file name.
    const std::string noRoom = dir_.path() + "/" + std::string(259 - dir_.path().size() - 1 - 10, 'n');
    struct Case {
        const char* what;
        int32_t level;
        const char* folder;
        const char* fileName;
        uint32_t rc;
    };
    // Level 0 switches logging off and counts as success, hence code 0, yet it leaves no logger
    // running, just like the refused rows with code 1.
    const Case cases[] = {
        {"level 0", 0, dir_.path().c_str(), kFileName, 0},
        {"NULL folder", 3, nullptr, kFileName, 1},
        {"empty folder", 3, "", kFileName, 1},
        {"folder too long", 3, tooLong.c_str(), kFileName, 1},
        {"no room for the file name", 3, noRoom.c_str(), kFileName, 1},
        {"NULL file name", 3, dir_.path().c_str(), nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir running;
        ASSERT_EQ(0u, LogAdapt_Start(3, 0, running.path().c_str(), kFileName));
        // The file is opened by the first record, so without this one there would be no file to
        // compare at the end of the loop.
        LogAdapt_Print("", 0, "f", "f.cpp", 1, "before");
        EXPECT_EQ(c.rc, LogAdapt_Start(c.level, 0, c.folder, c.fileName));
        EXPECT_EQ(0, LogAdapt_GetHandle());
        LogAdapt_Print("", 0, "f", "f.cpp", 1, "after");
        LogAdapt_SetParams(3, 1);  // no logger: nothing happens
        // No LogAdapt_Stop comes before this read: the second start has already stopped the first
        // logger, even where it returned 1. The record "after" must be missing, which shows that
        // the old logger was not kept.
        EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]before"}), Bodies(running.File(kFileName)));
    }
    // Nothing was written anywhere else: not into the folder, not as a default.
    struct stat st;
    EXPECT_NE(0, stat(tooLong.c_str(), &st));
    EXPECT_NE(0, stat(noRoom.c_str(), &st));
    EXPECT_FALSE(Exists("Log"));
    EXPECT_FALSE(Exists(LogFile()));
}

TEST_F(LogAdapt, SeparatorIsAddedOnlyWhenMissing) {
    const std::string d = dir_.path();  // holds no backslash
    struct Case {
        std::string folder;
        std::string path;     // what the logger is started with
        std::string written;  // where the file is
    };
    // A backslash anywhere in the folder makes the added separator a backslash, even when slashes
    // are there too. So s3\in becomes s3\in\kem_offlinefile.log as the logger's path, while the
    // file itself lies at s3/in/kem_offlinefile.log. A folder that already ends in either
    // separator gets no second one.
    const Case cases[] = {
        {d + "/s1", d + "/s1/" + kFileName, d + "/s1/" + kFileName},
        {d + "/s2/", d + "/s2/" + kFileName, d + "/s2/" + kFileName},
        {d + "/s3\\in", d + "/s3\\in\\" + kFileName, d + "/s3/in/" + kFileName},
        {d + "/s4\\", d + "/s4\\" + kFileName, d + "/s4/" + kFileName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(0u, LogAdapt_Start(3, 0, c.folder.c_str(), kFileName));
        // Different spellings can lead to the same file, so looking at the disk cannot show which
        // path the adapter built. The id can, because it is compared below with the one the
        // library gives for the expected spelling.
        int32_t id = LogAdapt_GetHandle();
        ASSERT_NE(0, id);
        // The library hands out the running logger's id for exactly its path.
        EXPECT_EQ(id, log_testing::Start(c.path, 0, 0, 2));
        LogAdapt_Print("", 0, "f", "f.cpp", 1, "here");
        LogAdapt_Stop();
        EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]here"}), Bodies(c.written));
    }
}

TEST_F(LogAdapt, RelativeFolderUsesTheSlash) {
    // Moves the test into a temporary working directory, so that the relative folder "logs" is not
    // made where the tests were started. It must stay in scope until the file has been read.
    log_testing::InTempCwd cwd;
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, "logs", kFileName));
    // "logs" holds no separator of either kind, and the slash is then the one added.
    EXPECT_EQ(LogAdapt_GetHandle(), log_testing::Start(std::string("logs/") + kFileName, 0, 0, 2));
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "rel");
    LogAdapt_Stop();
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]rel"}), Bodies(std::string("logs/") + kFileName));
}

TEST_F(LogAdapt, SizeAtStartIsKeptAndSetParamsCutsAboveTenMegabytes) {
    struct Case {
        const char* what;
        uint32_t startMB;
        int32_t setMB;   // -1: SetParams not called
        off_t existing;  // size of the current file before the first record
        bool rotates;    // at the second record
    };
    const off_t MiB = 1024 * 1024;
    // The first record goes into the existing file and the second one meets the limit. A file of 5
    // MiB is full under start size 0. A file of 10 MiB is not full under 50, but is once SetParams
    // has cut 50 to 10. The row 4096 bytes below 10 MiB leaves room for the banner and both
    // records, so it shows that the limit is not lower than 10.
    const Case cases[] = {
        {"start 0 keeps 5 MiB", 0, -1, 5 * MiB, true},
        {"start 50 is not cut", 50, -1, 10 * MiB, false},
        {"set 50 becomes 10", 50, 50, 10 * MiB, true},
        {"set 10 stays", 50, 10, 10 * MiB - 4096, false},
        {"set 0 rotates every record", 50, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(WriteFileText(dir.File(kFileName), ""));
        // Growing the file with truncate gives it the wanted size without writing megabytes of
        // data. truncate needs an existing file, which is why an empty one is written first.
        ASSERT_EQ(0, truncate(dir.File(kFileName).c_str(), c.existing));
        ASSERT_EQ(0u, LogAdapt_Start(3, c.startMB, dir.path().c_str(), kFileName));
        if (c.setMB >= 0) {
            LogAdapt_SetParams(3, static_cast<uint32_t>(c.setMB));
        }
        LogAdapt_Print("", 0, "f", "f.cpp", 1, "one");
        LogAdapt_Print("", 0, "f", "f.cpp", 1, "two");
        LogAdapt_Stop();
        EXPECT_EQ(c.rotates, Exists(dir.File("kem_offlinefile_1.log")));
    }
}

TEST_F(LogAdapt, SetParamsChangesTheLevel) {
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    // The level is tried in both directions on a running logger: 1 drops three of the four
    // records, then 4 admits a debug record that the start level 3 would have dropped. The single
    // BANNER shows that the changes did not restart the log.
    LogAdapt_SetParams(1, 5);
    PrintAll();
    LogAdapt_SetParams(4, 5);
    LogAdapt_Print("", LOG_LEVEL_DBG, "D", "d.cpp", 4, "dbg");
    LogAdapt_Stop();
    EXPECT_EQ((Lines{"BANNER", "[Err][e.cpp:1 E]err", "[Dbg][d.cpp:4 D]dbg"}), Bodies(LogFile()));
}

TEST_F(LogAdapt, NothingIsWrittenBeforeStartOrAfterStop) {
    // Stopping with no logger is allowed, both here before any start and in the second of the two
    // stops below.
    LogAdapt_Stop();
    EXPECT_EQ(0, LogAdapt_GetHandle());
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "before");
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    EXPECT_FALSE(Exists(LogFile()));  // opened by the first record
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "during");
    LogAdapt_Stop();
    LogAdapt_Stop();
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "after");
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]during"}), Bodies(LogFile()));
}

TEST_F(LogAdapt, RestartWithTheSameFolderStartsANewLogger) {
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    int32_t first = LogAdapt_GetHandle();
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "one");
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    // A larger id means that the running logger was stopped and a new one made, although the path
    // is the same. The file is continued, not emptied, so both records are there, each after its
    // own banner.
    EXPECT_GT(LogAdapt_GetHandle(), first);
    LogAdapt_Print("", 0, "f", "f.cpp", 1, "two");
    LogAdapt_Stop();
    EXPECT_EQ((Lines{"BANNER", "[Err][f.cpp:1 f]one", "BANNER", "[Err][f.cpp:1 f]two"}), Bodies(LogFile()));
}

// Every record of every thread arrives whole, in its thread's order.
void CheckIntactRecords(const std::vector<std::string>& files, int threads, int perThread) {
    // A thread seen for the first time gets 0 from operator[], so its first record must be number
    // 0.
    std::map<int, int> next;  // thread -> next record number
    // This must match the format string in RunWriters. The closing bar marks the end of the
    // record, so a cut shows even when the padding is empty.
    const std::regex body(R"(\[Inf\]\[w\.cpp:7 Writer\]t=(\d+) i=(\d+) ([a-z]*)\|)");
    std::vector<std::string> lines;
    // The caller lists the current file first, then copy 1, 2 and so on with rising age. Going
    // backwards restores the order of writing, which the record numbers are checked against.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {  // oldest copy first
        for (const std::string& b : Bodies(*it)) {
            if (b == "BANNER") {
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(b, m, body)) << b;
            int t = std::stoi(m[1].str());
            int i = std::stoi(m[2].str());
            EXPECT_EQ(next[t], i) << "thread " << t;
            // Taken from the record just read and not counted up, so one lost record gives one
            // failure and not one for each record after it.
            next[t] = i + 1;
            // The padding follows from the numbers in the same record: thread 2, record 100 must
            // carry 100 % 97 = 3 letters, "ccc". Text mixed in from another thread would break
            // this.
            EXPECT_EQ(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + t % 26)), m[3].str());
        }
    }
    // A thread whose records were all lost has no entry in the map, and the loop below would pass
    // over it.
    ASSERT_EQ(static_cast<size_t>(threads), next.size());
    for (const auto& [t, n] : next) {
        // The order check cannot see records missing at the end of a thread. The last number plus
        // one must equal perThread.
        EXPECT_EQ(perThread, n) << "thread " << t;
    }
}

void RunWriters(int threads, int perThread) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, perThread] {
            for (int i = 0; i < perThread; ++i) {
                // Lengths from 0 to 96 and a letter per thread make neighbouring records differ,
                // so that interleaved writes can be told apart.
                std::string pad(static_cast<size_t>(i % 97), static_cast<char>('a' + t % 26));
                LogAdapt_Print("", LOG_LEVEL_INF, "Writer", "src/w.cpp", 7, "t=%d i=%d %s|", t, i, pad.c_str());
            }
        });
    }
    // All writers have ended when this function returns, so the caller can stop the logger without
    // losing records.
    for (auto& th : pool) {
        th.join();
    }
}

TEST_F(LogAdapt, ConcurrentWritersProduceWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    // Size 0 gives the 5 MiB limit. The 4000 short records stay below it, so one file is expected
    // to hold them all.
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    RunWriters(kThreads, kPerThread);
    LogAdapt_Stop();
    CheckIntactRecords({LogFile()}, kThreads, kPerThread);
}

TEST_F(LogAdapt, ConcurrentWritersAcrossRotations) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 200;
    ASSERT_EQ(0u, LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName));
    // Keep every copy: the same path gives the adapter's logger more copies and a 4 KB limit.
    std::string path = dir_.path() + "/" + kFileName;
    // The equal id proves that this call reached the adapter's own logger and did not open a
    // second one on the same file.
    ASSERT_EQ(LogAdapt_GetHandle(), log_testing::Start(path, 4, 100000, 2));
    // Settings change while the records go in.
    std::thread settings([id = LogAdapt_GetHandle()] {
        // The values equal those already in force, so the expected output does not change. Level 2
        // still admits the Inf records. What is exercised is the setters running against the
        // writers.
        for (int i = 0; i < 200; ++i) {
            LogSetMaxSizeKB(id, 4);
            LogSetLevel(id, 2);
        }
    });
    RunWriters(kThreads, kPerThread);
    settings.join();
    LogAdapt_Stop();
    std::vector<std::string> files = {LogFile()};
    // Stops at the first missing number, so the copies must be numbered without gaps.
    for (int n = 1; Exists(LogFile("kem_offlinefile_" + std::to_string(n) + ".log")); ++n) {
        files.push_back(LogFile("kem_offlinefile_" + std::to_string(n) + ".log"));
    }
    // Guards against a run that hardly rotated. The padding alone is 9327 characters per thread,
    // 55,962 for six, which is more than 13 times 4 KB.
    EXPECT_GT(files.size(), 10u);
    CheckIntactRecords(files, kThreads, kPerThread);
}

TEST_F(LogAdapt, RestartsWhileOthersPrintLoseOnlyWholeRecords) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t, &done] {
            // The upper bound ends the writers even if the flag is slow to be seen. Until then
            // they keep printing, whether a logger is running or not.
            for (int i = 0; i < 5000000 && !done; ++i) {
                LogAdapt_Print("", LOG_LEVEL_INF, "Writer", "src/w.cpp", 7, "t=%d i=%d %s|", t, i, "abc");
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        LogAdapt_Start(3, 0, dir_.path().c_str(), kFileName);
        // Gives the writers time to get records in before the stop; the last check needs at least
        // one.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        LogAdapt_Stop();
    }
    // Must be set before the joins, or they would wait for the writers to reach their upper bound.
    done = true;
    for (auto& th : writers) {
        th.join();
    }
    // Records printed between a stop and the next start are lost, so numbers may be missing and
    // CheckIntactRecords cannot be used. Only the shape of each line is checked.
    const std::regex body(R"(\[Inf\]\[w\.cpp:7 Writer\]t=\d+ i=\d+ [a-z]*\|)");
    size_t records = 0;
    for (const std::string& b : Bodies(LogFile())) {
        if (b != "BANNER") {
            // A failed ASSERT leaves the test at once. That is possible here because the writers
            // are already joined; destroying a joinable std::thread would end the process.
            ASSERT_TRUE(std::regex_match(b, body)) << b;
            ++records;
        }
    }
    // A file without any records would pass the loop above.
    EXPECT_GT(records, 0u);
}

}  // namespace
