// Many threads taking, releasing and cancelling blocks, pushing results (also
// late ones that belong to uses already gone) and running synchronous
// exchanges at once. Run under ThreadSanitizer and AddressSanitizer.

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/raw_http_server.h"

namespace {

using kem_testing::RawServer;
using kem_testing::RawRequest;
using kem_testing::RawReply;
using kem_testing::TextReply;
using engine_testing::WaitFor;
using Peer = CHTTPOfflineImplTestPeer;

// Size of the block table, and also the range from which the disturbing threads draw their
// handles, so they hit blocks in use as well as idle ones.
constexpr uint32_t kHandles = 64;

class StressTest : public EngineTest {};

TEST_F(StressTest, BlocksStayConsistentUnderConcurrentUse) {
    RawServer server([](const RawRequest& r) {
        RawReply reply = TextReply(200, "{}");
        // The 3 ms delay keeps a "/slow" exchange open for a while, which gives the other threads
        // time to act during it.
        reply.delayMs = r.target == "/slow" ? 3 : 0;
        return reply;
    });
    ASSERT_EQ(OFFLINE_OK, Init(kHandles));
    Peer::FakeLogin(server.Url(""));
    // The result processing delivers a transfer's result by releasing its use.
    std::atomic<int> delivered{0};
    engine_testing::SetRspHandler([this, &delivered](RspNotifyMsg* msg) {
        // Succeeds only when handle and generation still name the same use. Late and repeated
        // results fail here and are not counted, so delivered counts uses ended by their own
        // result.
        if (engine().FreeOfflineCtrlIfCurrent(msg->ulHandle, msg->ulGeneration)) {
            ++delivered;
        }
        return uint32_t{0};
    });

    std::atomic<int> exchangeFailures{0};
    std::atomic<int> blockInUse{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                OfflineSyncExchange ex;
                // Adding t shifts the slow requests between threads: thread 0 is slow at i = 0, 3,
                // 6 and thread 1 at i = 2, 5, 8.
                ex.strPath = (i + t) % 3 == 0 ? "/slow" : "/fast";
                ex.bMarkRunning = (i % 2) == 0;
                if (engine().RunSyncExchange(ex) != OFFLINE_OK) {
                    ++exchangeFailures;
                }
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats its sequence of random numbers from run to run,
            // though the way the threads interleave still varies.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 150; ++i) {
                uint32_t handle = 0, generation = 0;
                bool upload = (random() & 1) != 0;
                uint32_t ret = Peer::Take(upload ? OFFLINE_CTRL_KIND_UPLOAD : OFFLINE_CTRL_KIND_DOWNLOAD,
                                          upload ? OFFLINE_CTRL_USED_UPLOAD : OFFLINE_CTRL_USED_DOWNLOAD, &handle,
                                          &generation);
                // Counted apart from other failures, because the end of the test requires that
                // this one never happens. Any failure just skips the round, since there is no use
                // to end.
                if (ret == OFFLINE_E_CTRL_IN_USE) {
                    ++blockInUse;
                }
                if (ret != OFFLINE_OK) {
                    continue;
                }
                RspNotifyMsg result;
                result.ulType = upload ? OFFLINE_RSP_UPLOAD : OFFLINE_RSP_DOWNLOAD;
                result.ulHandle = handle;
                result.ulGeneration = generation;
                // Five ways for a use to end: cancelled, released with its result following,
                // reported while pinned, freed before its result, or reported normally.
                switch (random() % 5) {
                    // No result is pushed before the wait below, so the use has to end through the
                    // cancel or through another thread.
                    case 0:
                        (void)engine().OfflineCancel(handle);
                        break;
                    case 1:
                        (void)engine().OfflineRelease(handle);
                        engine().PushRspNotify(result);
                        break;
                    case 2:
                        // Pin can fail because a disturbing thread may have ended the use already.
                        // Unpin belongs to a successful Pin, and the yield invites the result to
                        // be handled while the pin is still held.
                        if (CHTTPOfflineImplTestPeer::Pin(handle, generation)) {
                            engine().PushRspNotify(result);
                            std::this_thread::yield();
                            CHTTPOfflineImplTestPeer::Unpin(handle, generation);
                        }
                        break;
                    case 3:
                        engine().FreeOfflineCtrl(handle);
                        engine().PushRspNotify(result);
                        break;
                    default:
                        engine().PushRspNotify(result);
                        break;
                }
                // Until the use has ended, then once more: a late result.
                WaitFor([&] {
                    // The lookup needs the guard. It also gives null when the handle has been
                    // taken again under a new generation, so reuse by another thread counts as the
                    // end of this use.
                    CHTTPOfflineImpl::CtrlGuard lock(engine());
                    return engine().GetOfflineCtrlIfCurrent(handle, generation) == nullptr;
                });
                engine().PushRspNotify(result);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Seeds 100 and 101 differ from the 0 to 3 of the transfer threads, so the sequences
            // are not the same.
            std::mt19937 random(static_cast<unsigned>(100 + t));
            while (!stop) {
                uint32_t handle = random() % kHandles;
                switch (random() % 4) {
                    case 0:
                        (void)engine().OfflineRelease(handle);
                        break;
                    case 1:
                        (void)engine().OfflineCancel(handle);
                        break;
                    case 2:
                        engine().FreeOfflineCtrl(handle);
                        break;
                    default: {
                        // A late result of the use before the handle's current one.
                        RspNotifyMsg late;
                        late.ulType = OFFLINE_RSP_UPLOAD;
                        late.ulHandle = handle;
                        {
                            // The inner scope drops the guard before the push. With a current
                            // generation of 7 the late result carries 6, which must not end the
                            // running use.
                            CHTTPOfflineImpl::CtrlGuard lock(engine());
                            OfflineCtrl* ctrl = engine().GetOfflineCtrlByHandle(handle);
                            late.ulGeneration = ctrl != nullptr ? ctrl->ulGeneration - 1 : 0;
                        }
                        engine().PushRspNotify(late);
                        break;
                    }
                }
                std::this_thread::yield();
            }
        });
    }
    // Waits for the eight threads that finish by themselves. The last two loop until stop is set,
    // so joining them here would never return. Writing i + 2 avoids subtracting from an unsigned
    // size.
    for (size_t i = 0; i + 2 < threads.size(); ++i) {
        threads[i].join();
    }
    stop = true;
    threads[threads.size() - 2].join();
    threads[threads.size() - 1].join();

    // The disturbing threads pick handles blindly, yet no synchronous exchange may fail because of
    // it.
    EXPECT_EQ(0, exchangeFailures.load());
    EXPECT_EQ(0, blockInUse.load());
    // Results may still be queued after the joins, so the test waits for an empty queue and idle
    // blocks before it shuts the engine down.
    EXPECT_TRUE(WaitFor([] { return Peer::QueueLength() == 0 && Peer::AllIdle(); }));
    // How many uses end by their result depends on timing, so all that can be required is that
    // some did.
    EXPECT_GT(delivered.load(), 0);
    UninitAndSettle();
    EXPECT_FALSE(Peer::TableLive());
}

}  // namespace
