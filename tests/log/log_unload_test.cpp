// Calls made before the logging library's static objects are built and after
// they are destroyed (as the engine object's destructor logs at unload) find
// no logger, wait for no lock and write nothing.

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log/logadapt.h"
#include "log/logapi.h"
#include "log_test_util.h"
#include "support/temp_dir.h"

namespace {

int32_t g_earlyStart = -1;
const char* g_lateFolder = nullptr;  // set only in the child that exits

void LateCalls() {
    if (g_lateFolder == nullptr) {
        return;
    }
    // The adapter still holds the id of its logger; the library is gone.
    LogAdapt_Print("", LOG_LEVEL_ERR, "Late", __FILE__, __LINE__, "after the library is gone");
    LogSetLevel(LogAdapt_GetHandle(), 3);
    std::string path = std::string(g_lateFolder) + "/late.log";
    int32_t id = log_testing::Start(path, 0, 0, 3);
    log_testing::Write(id, "", 0, "f", "f.cpp", 1, "late");
    LogAdapt_Stop();
    fprintf(stderr, "late start gave %d\n", id);
}

// Runs before any static object of the program is built, and registers
// LateCalls to run after every one of them is destroyed.
__attribute__((constructor(101))) void EarlyCalls() {
    char path[] = "early-kem.log";
    LogStartConfig cfg{path, 0, 0, 3};
    g_earlyStart = LogStart(&cfg);
    LogAdapt_Print("", LOG_LEVEL_ERR, "Early", __FILE__, __LINE__, "before the library exists");
    atexit(LateCalls);
}

TEST(LogUnload, CallsBeforeTheLibraryIsBuiltDoNothing) {
    EXPECT_EQ(0, g_earlyStart);
    EXPECT_FALSE(log_testing::Exists("early-kem.log"));
}

TEST(LogUnload, CallsAfterTheLibraryIsGoneAreDropped) {
    GTEST_FLAG_SET(death_test_style, "fast");
    kem_testing::TempDir dir;
    EXPECT_EXIT(
        {
            g_lateFolder = dir.path().c_str();
            LogAdapt_Start(3, 0, dir.path().c_str(), "kem_offlinefile.log");
            LogAdapt_Print("", LOG_LEVEL_ERR, "Main", "m.cpp", 1, "while loaded");
            exit(0);
        },
        ::testing::ExitedWithCode(0), "late start gave 0");
    EXPECT_EQ((std::vector<std::string>{"BANNER", "[Err][m.cpp:1 Main]while loaded"}),
              log_testing::Bodies(dir.File("kem_offlinefile.log")));
    EXPECT_FALSE(log_testing::Exists(dir.File("late.log")));
}

// A host that exits while its other threads still log: the library goes away
// under them, and neither the loggers nor the locks may be used once freed.
TEST(LogUnload, ExitWhileOtherThreadsLog) {
    GTEST_FLAG_SET(death_test_style, "fast");
    kem_testing::TempDir dir;
    EXPECT_EXIT(
        {
            LogAdapt_Start(3, 0, dir.path().c_str(), "kem_offlinefile.log");
            LogSetMaxSizeKB(LogAdapt_GetHandle(), 1);  // rotations too, while the library goes
            for (int t = 0; t < 4; ++t) {
                std::thread([t] {
                    for (int i = 0;; ++i) {
                        LogAdapt_Print("", LOG_LEVEL_ERR, "Writer", "w.cpp", 1, "t=%d i=%d", t, i);
                    }
                }).detach();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    for (const char* name : {"kem_offlinefile.log", "kem_offlinefile_1.log"}) {
        for (const std::string& body : log_testing::Bodies(dir.File(name))) {
            EXPECT_TRUE(body == "BANNER" || body.rfind("[Err][w.cpp:1 Writer]t=", 0) == 0) << body;
        }
    }
}

}  // namespace
