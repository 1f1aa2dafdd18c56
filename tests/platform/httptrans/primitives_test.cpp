// The mutex, thread and file-layer functions of the transport.
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kem_testing {
namespace {

TEST(TransportMutexTest, IsRecursiveAndOwnedByItsHolder) {
    HTTP_MUTEX mutex = HTTP_MutexCreate();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(HTTP_MutexLock(mutex), HTTPAPI_OK);
    ASSERT_EQ(HTTP_MutexLock(mutex), HTTPAPI_OK);  // the holder may lock again
    std::atomic<bool> taken{false};
    // Plain and not atomic: the other thread writes it and this one reads it after the join.
    uint32_t foreignUnlock = 0;
    std::thread other([&] {
        // Runs on a thread that does not hold the mutex. The refused unlock must not lower the
        // holder's count, or the lock on the next line could succeed too early.
        foreignUnlock = HTTP_MutexUnlock(mutex);  // not the holder
        HTTP_MutexLock(mutex);
        taken = true;
        HTTP_MutexUnlock(mutex);
    });
    // Gives the other thread time to take the mutex wrongly. A slow machine can hide a fault here
    // but cannot make a correct mutex fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken.load());
    ASSERT_EQ(HTTP_MutexUnlock(mutex), HTTPAPI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken.load());  // still held once
    // Freeing a held mutex is refused and must leave it working, since the unlock and the other
    // thread still use it.
    EXPECT_EQ(HTTP_MutexFree(mutex), HTTPAPI_E_BUSY);
    ASSERT_EQ(HTTP_MutexUnlock(mutex), HTTPAPI_OK);
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(foreignUnlock, HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTP_MutexFree(mutex), HTTPAPI_OK);
    EXPECT_EQ(HTTP_MutexLock(nullptr), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTP_MutexUnlock(nullptr), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTP_MutexFree(nullptr), HTTPAPI_E_PARAM);
}

struct ThreadProbe {
    std::atomic<bool> ran{false};
    std::thread::id id;
};

uint32_t ProbeProc(void* arg) {
    auto* probe = static_cast<ThreadProbe*>(arg);
    // The id is a plain field, so it is written before the atomic flag. A reader that has seen ran
    // as true can then read it without a race.
    probe->id = std::this_thread::get_id();
    probe->ran = true;
    return 0;
}

TEST(TransportThreadTest, RunsTheProcedureOnANewThread) {
    ThreadProbe probe;
    HTTP_THREAD thread = HTTP_ThreadCreate(ProbeProc, &probe);
    ASSERT_NE(thread, 0u);
    // Closing gives up the handle but does not stop the thread, which may not even have begun.
    // After this it cannot be joined, hence the polling below, for about 2 seconds at least before
    // giving up.
    EXPECT_EQ(HTTP_ThreadCloseHandle(&thread), HTTPAPI_OK);
    EXPECT_EQ(thread, 0u);
    for (int i = 0; i < 1000 && !probe.ran.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(probe.ran.load());
    EXPECT_NE(probe.id, std::this_thread::get_id());
    EXPECT_EQ(HTTP_ThreadCloseHandle(&thread), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTP_ThreadCloseHandle(nullptr), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTP_ThreadCreate(nullptr, &probe), 0u);
}

TEST(TransportFileLayerTest, IsOnOnlyWithBothFlagsAndPassesThroughToStdio) {
    struct {
        // Any value other than 0 counts as set, and the answer is still 1: the flags 7 and 9 give
        // 1.
        uint32_t zvo, zvoFile, on;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {7, 9, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPAPI_SetZvo(c.zvo, c.zvoFile), HTTPAPI_OK);
        EXPECT_EQ(HTTPAPI_CheckBeUseZvoFile(), c.on) << c.zvo << "," << c.zvoFile;
    }
    // The flags outlive this test, so they are put back to off for the file checks below and for
    // later tests.
    HTTPAPI_SetZvo(0, 0);

    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("z"), "layered"));
    FILE* file = std::fopen(dir.File("z").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[16] = {0};
    // Asks for 16 items of one byte and gets the 7 the file has. The buffer starts as zeros, so
    // the text is terminated for the comparison.
    EXPECT_EQ(HTTPAPI_FileFread(buffer, 1, sizeof buffer, file), 7u);
    EXPECT_STREQ(buffer, "layered");
    EXPECT_EQ(HTTPAPI_FileFclose(file), 0);
    EXPECT_EQ(HTTPAPI_FileFread(buffer, 1, 1, nullptr), 0u);
    EXPECT_EQ(HTTPAPI_FileFclose(nullptr), EOF);
}

}  // namespace
}  // namespace kem_testing
