// The logging library's records: line and banner format, levels, the size
// limit of one record, registration by path, and paused or stopped loggers.

#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/logapi.h"
#include "log/logfile.h"
#include "log_test_util.h"
#include "support/temp_dir.h"

namespace {

using kem_testing::ReadFileText;
using kem_testing::TempDir;
using log_testing::Bodies;
using log_testing::ReadLines;
using log_testing::Start;
using log_testing::Write;

using Lines = std::vector<std::string>;

void WriteTo(LogBase& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteTo(LogBase& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteV("", 0, "f", "f.cpp", 1, format, args);
    va_end(args);
}

TEST(LogRecord, LineAndBannerFormat) {
    TempDir dir;
    std::string path = dir.File("a.log");
    int32_t id = Start(path, 0, 0, 3);
    ASSERT_NE(0, id);
    EXPECT_FALSE(log_testing::Exists(path));  // opened by the first record

    Write(id, "", 0, "CHTTPOfflineImpl::OfflineInit", "/src/im/httpofflineimpl.cpp", 12, "text %d", 7);
    Write(id, "", 1, "genFolderSetadapt", "C:\\build\\src\\jsongenerationadapt.cpp", 345, "%s", "warn");
    Write(id, "net", 2, "func", "mixed/dir\\file.cpp", 9, "info");
    Write(id, "", 3, "f", "nodir.cpp", 0, "%s", "");
    LogStop(id);

    Lines lines = ReadLines(path);
    ASSERT_EQ(5u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], log_testing::BannerPattern())) << lines[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, log_testing::LinePattern())) << lines[1];
    EXPECT_EQ(std::to_string(getpid()), m[1].str());
    EXPECT_EQ(std::to_string(syscall(SYS_gettid)), m[2].str());
    EXPECT_EQ((Lines{"BANNER", "[Err][httpofflineimpl.cpp:12 CHTTPOfflineImpl::OfflineInit]text 7",
                     "[War][jsongenerationadapt.cpp:345 genFolderSetadapt]warn", "[Inf][net][file.cpp:9 func]info",
                     "[Dbg][nodir.cpp:0 f]"}),
              Bodies(path));
}

TEST(LogRecord, LevelFilterAndRecordsThatAreDropped) {
    struct Case {
        int32_t level;  // of the logger
        Lines written;
    };
    const Case cases[] = {
        {3, {"BANNER", "[Err][f.cpp:1 f]0", "[War][f.cpp:1 f]1", "[Inf][f.cpp:1 f]2", "[Dbg][f.cpp:1 f]3"}},
        {1, {"BANNER", "[Err][f.cpp:1 f]0", "[War][f.cpp:1 f]1"}},
        {0, {"BANNER", "[Err][f.cpp:1 f]0"}},
        {-1, {"BANNER"}},  // the file is opened all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        TempDir dir;
        int32_t id = Start(dir.File("a.log"), 0, 0, c.level);
        for (int32_t level = 0; level <= 3; ++level) {
            Write(id, "", level, "f", "f.cpp", 1, "%d", level);
        }
        // No level name, a NULL text, or an unknown id: nothing is written.
        Write(id, "", 4, "f", "f.cpp", 1, "four");
        Write(id, "", -1, "f", "f.cpp", 1, "minus");
        Write(id, nullptr, 0, "f", "f.cpp", 1, "no module");
        Write(id, "", 0, nullptr, "f.cpp", 1, "no function");
        Write(id, "", 0, "f", nullptr, 1, "no file");
        Write(id, "", 0, "f", "f.cpp", 1, nullptr);
        Write(id + 1000, "", 0, "f", "f.cpp", 1, "unknown id");
        LogStop(id);
        EXPECT_EQ(c.written, Bodies(dir.File("a.log")));
    }
}

TEST(LogRecord, ARecordReaching16384BytesIsDroppedWhole) {
    TempDir dir;
    std::string path = dir.File("a.log");
    int32_t id = Start(path, 0, 0, 3);
    auto put = [id](const std::string& text) { Write(id, "", 0, "fn", "f.cpp", 1, "%s", text.c_str()); };
    put("x");
    Lines lines = ReadLines(path);
    ASSERT_EQ(2u, lines.size());
    const size_t header = lines[1].size() - 1;  // the line without "x" and "\r\n"

    const size_t longest = LogFile::kBufferSize - 1 - header - 2;  // header + text + "\r\n" = 16383
    put(std::string(longest, 'a'));
    put(std::string(longest + 1, 'b'));     // exactly 16384: dropped
    put(std::string(3 * LogFile::kBufferSize, 'c'));
    put("after");
    LogStop(id);

    lines = ReadLines(path);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(header + longest, lines[2].size());
    EXPECT_EQ(std::string::npos, ReadFileText(path).find('b'));
    EXPECT_EQ(std::string::npos, ReadFileText(path).find("ccc"));
    EXPECT_EQ("[Err][f.cpp:1 fn]after", Bodies(path)[3]);
}

TEST(LogRecord, SamePathGivesTheSameIdWithTheNewSettings) {
    TempDir dir;
    int32_t a = Start(dir.File("a.log"), 0, 0, 0);
    ASSERT_NE(0, a);
    EXPECT_EQ(a, Start(dir.File("a.log"), 0, 0, 3));  // now writes debug records
    int32_t b = Start(dir.File("b.log"), 0, 0, 3);
    EXPECT_GT(b, a);
    Write(a, "", 3, "f", "f.cpp", 1, "debug");
    EXPECT_EQ((Lines{"BANNER", "[Dbg][f.cpp:1 f]debug"}), Bodies(dir.File("a.log")));

    LogStop(a);
    Write(a, "", 0, "f", "f.cpp", 1, "after stop");
    EXPECT_EQ((Lines{"BANNER", "[Dbg][f.cpp:1 f]debug"}), Bodies(dir.File("a.log")));
    int32_t again = Start(dir.File("a.log"), 0, 0, 3);
    EXPECT_GT(again, b);  // ids are never reused
    LogStop(a);           // an id no longer registered: nothing happens
    Write(again, "", 0, "f", "f.cpp", 1, "new");
    EXPECT_EQ((Lines{"BANNER", "[Dbg][f.cpp:1 f]debug", "BANNER", "[Err][f.cpp:1 f]new"}),
              Bodies(dir.File("a.log")));
    LogStop(again);
    LogStop(b);

    EXPECT_EQ(0, LogStart(nullptr));
    LogStartConfig noPath{nullptr, 0, 0, 3};
    EXPECT_EQ(0, LogStart(&noPath));
}

TEST(LogRecord, LevelCanBeChangedAndAPausedLoggerDropsRecords) {
    TempDir dir;
    int32_t id = Start(dir.File("a.log"), 0, 0, 3);
    Write(id, "", 2, "f", "f.cpp", 1, "one");
    LogSetLevel(id, 0);
    Write(id, "", 2, "f", "f.cpp", 1, "two");
    Write(id, "", 0, "f", "f.cpp", 1, "three");
    EXPECT_EQ((Lines{"BANNER", "[Inf][f.cpp:1 f]one", "[Err][f.cpp:1 f]three"}), Bodies(dir.File("a.log")));

    LogFile logger(dir.File("b.log").c_str());
    LogBase* holder = &logger;
    LogPause(&holder);
    LogBase* none = nullptr;
    LogPause(&none);
    LogPause(nullptr);
    WriteTo(logger, "paused");
    EXPECT_FALSE(log_testing::Exists(dir.File("b.log")));
    LogStop(id);
}

}  // namespace
