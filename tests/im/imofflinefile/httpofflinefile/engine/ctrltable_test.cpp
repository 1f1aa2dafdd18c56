// The control-block table's own rules: which state changes a block may make,
// that one path only gets a use's result, and that a pin keeps an ended use's
// handle until the last holder lets go.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using Peer = CHTTPOfflineImplTestPeer;

bool HandleAlive(uint32_t handle) { return HTTPAPI_AddHead(handle, "X-Probe", "1") == HTTPAPI_OK; }
void Result(uint32_t, uint32_t, OfflineRspResult*, void*) {}

class CtrlTableTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(OFFLINE_OK, Init(16));
    }
    OfflineCtrlRef TakeIn(EN_OFFLINE_CTRL_STATE state) {
        OfflineCtrlRef use{0, 0};
        EXPECT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_UPLOAD, state, &use.ulHandle, &use.ulGeneration));
        return use;
    }
    COfflineCtrlTable& table() { return Peer::Table(); }
};

// A state that a release asked for or a finished part never turns back into
// work, and nothing but a release or a take leaves or reaches idle.
TEST_F(CtrlTableTest, OnlyTheTransitionsOfTheTableAreMade) {
    const EN_OFFLINE_CTRL_STATE busy[] = {OFFLINE_CTRL_PROCEEDING, OFFLINE_CTRL_RUNNING, OFFLINE_CTRL_USED_UPLOAD,
                                          OFFLINE_CTRL_USED_DOWNLOAD, OFFLINE_CTRL_USED_RELEASEREQ,
                                          OFFLINE_CTRL_PART_DONE};
    struct Case {
        EN_OFFLINE_CTRL_STATE from;
        std::vector<EN_OFFLINE_CTRL_STATE> allowed;
    };
    const Case cases[] = {
        {OFFLINE_CTRL_PROCEEDING,
         {OFFLINE_CTRL_RUNNING, OFFLINE_CTRL_USED_UPLOAD, OFFLINE_CTRL_USED_DOWNLOAD, OFFLINE_CTRL_USED_RELEASEREQ}},
        {OFFLINE_CTRL_RUNNING, {OFFLINE_CTRL_USED_RELEASEREQ}},
        {OFFLINE_CTRL_USED_UPLOAD, {OFFLINE_CTRL_USED_RELEASEREQ, OFFLINE_CTRL_PART_DONE}},
        {OFFLINE_CTRL_USED_DOWNLOAD, {OFFLINE_CTRL_USED_RELEASEREQ}},
        {OFFLINE_CTRL_USED_RELEASEREQ, {}},
        {OFFLINE_CTRL_PART_DONE, {}},
    };
    for (const Case& c : cases) {
        for (EN_OFFLINE_CTRL_STATE to : busy) {
            if (to == c.from) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << c.from << " -> " << to);
            OfflineCtrlRef use = TakeIn(c.from);
            ASSERT_EQ(c.from, Peer::State(use.ulHandle));
            const bool allowed = std::find(c.allowed.begin(), c.allowed.end(), to) != c.allowed.end();
            EXPECT_EQ(allowed, table().SetState(use, to));
            EXPECT_EQ(allowed ? to : c.from, Peer::State(use.ulHandle));
            EXPECT_TRUE(table().SetState(use, Peer::State(use.ulHandle))) << "the same state again is no change";
            EXPECT_FALSE(table().SetState(use, OFFLINE_CTRL_IDLE)) << "only a release reaches idle";
            EXPECT_TRUE(table().Release(use));
            EXPECT_FALSE(table().SetState(use, OFFLINE_CTRL_RUNNING)) << "an ended use changes nothing";
        }
    }
}

// Of the paths that race for a use's one result, exactly one gets it; once
// the use has ended, none does, no callback of the host is left and no pin
// is taken.
TEST_F(CtrlTableTest, OneClaimWinsAndAnEndedUseGivesNone) {
    for (EN_OFFLINE_CLAIM first : {OFFLINE_CLAIM_OPEN, OFFLINE_CLAIM_SETTLED}) {
        SCOPED_TRACE(first);
        OfflineCtrlRef use = TakeIn(OFFLINE_CTRL_USED_UPLOAD);
        if (first == OFFLINE_CLAIM_SETTLED) {
            ASSERT_TRUE(Peer::Claim(use, OFFLINE_CLAIM_SETTLED));
            EXPECT_FALSE(Peer::Claim(use, OFFLINE_CLAIM_SETTLED)) << "settled once";
        }
        std::atomic<int> winners{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < 8; ++i) {
            racers.emplace_back([&] {
                if (Peer::Claim(use, OFFLINE_CLAIM_DELIVERING)) {
                    ++winners;
                }
            });
        }
        for (std::thread& t : racers) {
            t.join();
        }
        EXPECT_EQ(1, winners.load());
        EXPECT_FALSE(Peer::Claim(use, OFFLINE_CLAIM_SETTLED));
        EXPECT_TRUE(table().Release(use));
    }

    OfflineCtrlRef use = TakeIn(OFFLINE_CTRL_USED_DOWNLOAD);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        table().CurrentLocked(use)->OffLineRspNotify = Result;
    }
    ASSERT_TRUE(Peer::Claim(use, OFFLINE_CLAIM_ENDED));
    for (EN_OFFLINE_CLAIM claim : {OFFLINE_CLAIM_SETTLED, OFFLINE_CLAIM_DELIVERING, OFFLINE_CLAIM_ENDED}) {
        EXPECT_FALSE(Peer::Claim(use, claim));
    }
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        EXPECT_EQ(nullptr, table().CurrentLocked(use)->OffLineRspNotify);
    }
    COfflineCtrlTable::Pin pin(table());
    EXPECT_FALSE(pin.Take(use));
    EXPECT_TRUE(table().Release(use));
}

// A release of a pinned use ends it at once; the block and its handle stay
// until the last pin goes, which releases them, and a pin that comes after
// the end is refused.
TEST_F(CtrlTableTest, TheLastPinOfAnEndedUseReleasesIt) {
    OfflineCtrlRef use = TakeIn(OFFLINE_CTRL_USED_UPLOAD);
    {
        COfflineCtrlTable::Pin outer(table(), use);
        ASSERT_TRUE(outer.Held());
        {
            COfflineCtrlTable::Pin inner(table());
            ASSERT_TRUE(inner.Take(use));
            EXPECT_TRUE(table().Release(use));
            EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, Peer::State(use.ulHandle));
            COfflineCtrlTable::Pin late(table());
            EXPECT_FALSE(late.Take(use));
        }
        EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, Peer::State(use.ulHandle));
        EXPECT_TRUE(HandleAlive(use.ulHandle));
    }
    EXPECT_EQ(OFFLINE_CTRL_IDLE, Peer::State(use.ulHandle));
    EXPECT_FALSE(HandleAlive(use.ulHandle));
    EXPECT_FALSE(table().Release(use));
}

#ifndef NDEBUG
// The order of the engine's locks is checked on every thread.
TEST(LockOrderDeathTest, AWaitOrAnEarlierLockUnderTheEngineMutexStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CHTTPOfflineImpl& engine = CHTTPOfflineImplTestPeer::Engine();
    EXPECT_DEATH(
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine);
            CHTTPOfflineImplTestPeer::Table().Wait().WaitChange(0, 1);
        },
        "lock order broken");
    EXPECT_DEATH(
        {
            COfflineRankedMutex life(OFFLINE_LOCK_LIFE);
            CHTTPOfflineImpl::CtrlGuard lock(engine);
            life.lock();
        },
        "lock order broken");
}
#endif

}  // namespace
