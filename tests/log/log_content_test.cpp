// The log file's content for a fixed run of log calls, compared with a
// recorded copy (golden/log_content.txt): every record's text, order, level
// name, file, line, function and "\r\n", which records each level filters
// out, and where the file rotates. Only the times and the process and thread
// ids differ between runs; they are checked (ids against the writing thread)
// and then replaced by placeholders.
//
// A deliberate change of the log's content re-records the copy:
//   KEM_LOG_GOLDEN_UPDATE=1 build/normal/tests/log/log_test --gtest_filter='LogContent.*'

#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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

constexpr const char* kEngineFile = "kem_offlinefile.log";
constexpr int kLongest = 16384;  // a record and its "\r\n" stay below this

std::string OwnIds() {
    return "[P:" + std::to_string(getpid()) + "/T:" + std::to_string(syscall(SYS_gettid)) + "]";
}

// One file's text with one line per record: the time becomes "<time>", the
// ids "<ids>" (or "<WRONG ids ...>" when they are not `ids`), bare CR and LF
// inside a record are shown as \r and \n, a text without its final "\r\n" as
// "<unterminated>", and runs of 'a' longer than 64 as "<filler>".
std::string Normalise(const std::string& text, const std::string& ids) {
    static const std::regex record(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\](\[P:\d+/T:\d+\])([\s\S]*)$)");
    static const std::regex banner(R"(^Pelkor\(v2\.0\) Begin Time:\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$)");
    static const std::regex filler("a{65,}");
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::smatch m;
        std::string shown;
        if (std::regex_match(line, banner)) {
            shown = "Pelkor(v2.0) Begin Time:<time>";
        } else if (std::regex_match(line, m, record)) {
            shown = "<time>" + (m[1].str() == ids ? std::string("<ids>") : "<WRONG ids " + m[1].str() + ">") +
                    m[2].str();
        } else {
            shown = "<NOT A RECORD>" + line;
        }
        std::string escaped;
        for (char c : std::regex_replace(shown, filler, "<filler>")) {
            if (c == '\n') {
                escaped += "\\n";
            } else if (c == '\r') {
                escaped += "\\r";
            } else {
                escaped += c;
            }
        }
        out += (end == std::string::npos ? "<unterminated>" : "") + escaped + "\n";
        if (end == std::string::npos) {
            break;
        }
        pos = end + 2;
    }
    return out;
}

std::string Section(const std::string& title, const std::string& path) {
    std::string out = "== " + title + "\n";
    if (!log_testing::Exists(path)) {
        return out + "<no file>\n";
    }
    return out + Normalise(ReadFileText(path), OwnIds());
}

// The length of the header "[time][P:../T:..][Inf][big.cpp:1 f]" as this
// process and thread write it.
int HeaderLength() {
    return static_cast<int>(std::string("[2024-01-31 08:05:09.042]").size() + OwnIds().size() +
                            std::string("[Inf][big.cpp:1 f]").size());
}

// The log calls of the run, shaped as the engine, the JSON adapters and the
// common helpers make them, at every record level and some that are none.
void EngineRun() {
    LogAdapt_Print("", LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineListDirectory",
                   "/work/src/im/imofflinefile/httpofflinefile/src/httpofflineimpl_listing.cpp", 137, "Enter...");
    LogAdapt_Print("", LOG_LEVEL_ERR, "genFolderSetadapt", "C:\\build\\src\\jsongenerationadapt.cpp", 212,
                   "(NULL == pstFolderSet) || (NULL == pstBody) !");
    LogAdapt_Print("", LOG_LEVEL_WAR, "CHTTPOfflineImpl::GetFileBaseParam", "httpofflineimpl_localfile.cpp", 233,
                   "iRet = %d", 0);
    LogAdapt_Print("", LOG_LEVEL_INF, "parseErrorInfoadapt", "src/jsonparaseradapt.cpp", 44, "pstBody->pcbody = %s",
                   "{\n   \"code\" : \"E1\",\n   \"message\" : \"caf\xc3\xa9\\t\"\n}\n");
    LogAdapt_Print("net", LOG_LEVEL_INF, "func", "mixed/dir\\file.cpp", 9, "%s|%5d|%-4s|%llu|%%|%c|%x", "a", 42, "b",
                   18446744073709551615ull, 'z', 255u);
    LogAdapt_Print("", LOG_LEVEL_DBG, "CHTTPOfflineImpl::Debug", "httpofflinecommon.cpp", 1, "debug %u", 7u);
    LogAdapt_Print("", 4, "CHTTPOfflineImpl::NoLevel", "httpofflineimpl.cpp", 2, "level four");
    LogAdapt_Print("", -1, "CHTTPOfflineImpl::NoLevel", "httpofflineimpl.cpp", 3, "level minus one");
    LogAdapt_Print("", LOG_LEVEL_ERR, "CHTTPOfflineImpl::Empty", "httpofflineimpl.cpp", 4, "%s", "");
    LogAdapt_Print("", LOG_LEVEL_WAR, "", "", 0, "no function, no file");
    LogAdapt_Print("", LOG_LEVEL_INF, "CHTTPOfflineImpl::Carriage", "httpofflineimpl.cpp", 5, "a\rb\r\nc");
    // The longest record that fits, and one byte more (dropped whole).
    const int room = kLongest - 1 - 2 - HeaderLength();
    std::string fits(static_cast<size_t>(room), 'a');
    std::string over(static_cast<size_t>(room + 1), 'a');
    LogAdapt_Print("", LOG_LEVEL_INF, "f", "big.cpp", 1, "%s", fits.c_str());
    LogAdapt_Print("", LOG_LEVEL_INF, "f", "big.cpp", 1, "%s", over.c_str());
    LogAdapt_Print("", LOG_LEVEL_ERR, "CHTTPOfflineImpl::OfflineListDirectory",
                   "/work/src/im/imofflinefile/httpofflinefile/src/httpofflineimpl_listing.cpp", 160,
                   "CHTTPOfflineImpl::OfflineListDirectory fail : %d", 134225380);
    LogAdapt_Print("", LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineListDirectory",
                   "/work/src/im/imofflinefile/httpofflinefile/src/httpofflineimpl_listing.cpp", 163, "Leave...");
}

// Records of about 300 bytes, so that where the file reaches 1 KiB does not
// depend on how many digits the ids have.
void Sized(int32_t id, int32_t level, int n) {
    std::string text = "record " + std::to_string(n) + " " + std::string(200, 'x');
    log_testing::Write(id, "", level, "CHTTPOfflineImpl::Sized", "src/httpofflineimpl_sized.cpp", n, "%s",
                       text.c_str());
}

std::string GoldenPath() { return KEM_LOG_GOLDEN_FILE; }

void CompareWithGolden(const std::string& name, const std::string& actual) {
    const std::string path = GoldenPath() + "." + name;
    if (std::getenv("KEM_LOG_GOLDEN_UPDATE") != nullptr) {
        ASSERT_TRUE(WriteFileText(path, actual)) << path;
        return;
    }
    const std::string expected = ReadFileText(path);
    ASSERT_FALSE(expected.empty()) << "no recorded copy at " << path;
    EXPECT_EQ(expected, actual);
}

// The run through the log adapter at every configured level, with the level
// changed part-way through by SetParams.
TEST(LogContent, EveryConfiguredLevel) {
    std::string all;
    for (int32_t level : {-1, 0, 1, 2, 3, 4, 5}) {
        TempDir dir;
        ASSERT_EQ(0u, LogAdapt_Start(level, 0, dir.path().c_str(), kEngineFile));
        EngineRun();
        LogAdapt_SetParams(level == 2 ? 3 : 2, 1);
        LogAdapt_Print("", LOG_LEVEL_INF, "CHTTPOfflineImpl::SetParams", "httpofflineimpl_init.cpp", 77,
                       "after SetParams %d", level);
        LogAdapt_Print("", LOG_LEVEL_WAR, "CHTTPOfflineImpl::SetParams", "httpofflineimpl_init.cpp", 78,
                       "after SetParams %d", level);
        LogAdapt_Stop();
        for (const char* name : {kEngineFile, "kem_offlinefile_1.log"}) {
            all += Section("en_level " + std::to_string(level) + ": " + name, dir.File(name));
        }
    }
    CompareWithGolden("levels", all);
}

// Rotation at 1 KiB with errors and warnings written (and enough copies kept
// to show every rotation point): filtered
// records rotate a full file too, a limit of 0 rotates before every record,
// and a file of another writer that was cut short is not rotated early.
TEST(LogContent, RotationPoints) {
    TempDir dir;
    const std::string path = dir.File("a.log");
    int32_t id = log_testing::Start(path, 1, 20, 1);
    ASSERT_NE(0, id);
    int n = 0;
    for (int32_t level : {0, 1, 2, 3, 0, 2, 2, 3, 1, 0, 3, 3, 1}) {
        Sized(id, level, ++n);
    }
    LogSetLevel(id, 3);
    for (int32_t level : {3, 2, 1}) {
        Sized(id, level, ++n);
    }
    LogSetMaxSizeKB(id, 0);
    for (int32_t level : {0, 3, 1}) {
        Sized(id, level, ++n);
    }
    LogSetMaxSizeKB(id, 1);
    Sized(id, 0, ++n);
    Sized(id, 0, ++n);
    // Cut to nothing by someone else: the logger goes on below the limit.
    ASSERT_EQ(0, truncate(path.c_str(), 0));
    for (int32_t level : {0, 1, 0}) {
        Sized(id, level, ++n);
    }
    LogStop(id);
    std::string all;
    all += Section("a.log", dir.File("a.log"));
    for (int copy = 1; copy <= 20; ++copy) {
        const std::string name = "a_" + std::to_string(copy) + ".log";
        if (copy <= 2 || log_testing::Exists(dir.File(name))) {
            all += Section(name, dir.File(name));
        }
    }
    CompareWithGolden("rotation", all);
}

std::string LocalNow() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char text[64];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return text;
}

// Each record's time is the local clock when it was written, also across
// the turn of a second.
TEST(LogContent, RecordTimesAreTheLocalClock) {
    TempDir dir;
    const std::string path = dir.File("a.log");
    int32_t id = log_testing::Start(path, 0, 0, 3);
    std::vector<std::pair<std::string, std::string>> windows;
    for (int i = 0; i < 6; ++i) {
        std::string before = LocalNow();
        log_testing::Write(id, "", 2, "f", "t.cpp", i, "%d", i);
        windows.emplace_back(before, LocalNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    LogStop(id);
    std::vector<std::string> lines = log_testing::ReadLines(path);
    ASSERT_EQ(7u, lines.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const std::string& line = lines[i + 1];
        ASSERT_GT(line.size(), 25u) << line;
        std::string written = line.substr(1, 23);
        EXPECT_LE(windows[i].first, written) << line;
        EXPECT_GE(windows[i].second, written) << line;
    }
}

// Every record carries the process and thread that wrote it: other threads,
// and a child made by fork (a new process id and thread id).
TEST(LogContent, IdsOfTheWritingProcessAndThread) {
    TempDir dir;
    const std::string path = dir.File("a.log");
    int32_t id = log_testing::Start(path, 0, 0, 3);
    log_testing::Write(id, "", 0, "main", "t.cpp", 1, "%s", OwnIds().c_str());
    for (int i = 0; i < 3; ++i) {
        std::thread([id] { log_testing::Write(id, "", 0, "thread", "t.cpp", 2, "%s", OwnIds().c_str()); }).join();
    }
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        log_testing::Write(id, "", 0, "child", "t.cpp", 3, "%s", OwnIds().c_str());
        std::thread([id] { log_testing::Write(id, "", 0, "child thread", "t.cpp", 4, "%s", OwnIds().c_str()); })
            .join();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    log_testing::Write(id, "", 0, "main", "t.cpp", 5, "%s", OwnIds().c_str());
    LogStop(id);

    // Each record's text is the ids its writer saw for itself.
    static const std::regex record(R"(^\[[^\]]*\](\[P:\d+/T:\d+\])\[Err\]\[t\.cpp:\d \w[\w ]*\](.*)$)");
    std::vector<std::string> lines = log_testing::ReadLines(path);
    ASSERT_EQ(8u, lines.size());
    std::vector<std::string> seen;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
        EXPECT_EQ(m[2].str(), m[1].str()) << lines[i];
        seen.push_back(m[1].str());
    }
    EXPECT_EQ(OwnIds(), seen.front());
    EXPECT_EQ(OwnIds(), seen.back());
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_NE(OwnIds(), seen[i]) << i;
    }
    EXPECT_NE(seen[4].substr(0, seen[4].find('/')), seen[0].substr(0, seen[0].find('/')));  // the child's pid
}

}  // namespace
