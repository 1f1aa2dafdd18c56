// Relative timers: repeat until freed, restart, free without waiting (from the
// procedure itself, while a call runs, under a lock the procedure needs), no
// delay of one timer by another, many threads at once, and the test window.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/osad/osad.h"
#include "platform/osad/osad_testing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A counter that tests can wait on.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int value = 0;

    void Add() {
        std::lock_guard<std::mutex> lock(m);
        ++value;
        cv.notify_all();
    }
    int Get() {
        std::lock_guard<std::mutex> lock(m);
        return value;
    }
    bool WaitAtLeast(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return value >= n; });
    }
};

void CountProc(void* arg) { static_cast<Counter*>(arg)->Add(); }

// Waits until no call has come for `quiet`, then gives the count.
int SettledCount(Counter& c, std::chrono::milliseconds quiet = 150ms) {
    int before;
    do {
        before = c.Get();
        std::this_thread::sleep_for(quiet);
    } while (c.Get() != before);
    return before;
}

TEST(RelTimer, RepeatsUntilFreedAndNeverAfter) {
    Counter c;
    OSAD_TIMER t = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 10, &c));
    ASSERT_TRUE(c.WaitAtLeast(3));
    ASSERT_EQ(0u, OSAD_FreeRelTimer(t));
    int atFree = c.Get();
    // A call already dispatched when free came may still enter; nothing after.
    EXPECT_LE(SettledCount(c, 100ms), atFree + 1);
}

TEST(RelTimer, BadHandlesAreRefused) {
    EXPECT_EQ(nullptr, OSAD_CreateRelTimerM(nullptr, 0, __LINE__, __FILE__));
    EXPECT_NE(0u, OSAD_StartRelTimer(nullptr, 10, nullptr));
    EXPECT_NE(0u, OSAD_FreeRelTimer(nullptr));

    Counter c;
    OSAD_TIMER t = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0u, OSAD_FreeRelTimer(t));  // never started: freed all the same
    EXPECT_NE(0u, OSAD_FreeRelTimer(t));  // a second free touches nothing
    EXPECT_NE(0u, OSAD_StartRelTimer(t, 10, &c));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(0, c.Get());
}

TEST(RelTimer, RestartBeginsTheIntervalAnewWithTheNewArgument) {
    Counter first;
    Counter second;
    OSAD_TIMER t = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    // Restarted every 20 ms for 1.2 s, a 1 s timer never runs out.
    Clock::time_point end = Clock::now() + 1200ms;
    while (Clock::now() < end) {
        ASSERT_EQ(0u, OSAD_StartRelTimer(t, 1000, &first));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(0, first.Get());
    // The last start's argument is the one the procedure gets.
    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 10, &second));
    EXPECT_TRUE(second.WaitAtLeast(2));
    ASSERT_EQ(0u, OSAD_FreeRelTimer(t));
    EXPECT_EQ(0, first.Get());
}

struct SelfFreeing {
    OSAD_TIMER timer = nullptr;
    Counter calls;
    std::atomic<uint32_t> freeResult{99};
};

void FreeSelfProc(void* arg) {
    auto* s = static_cast<SelfFreeing*>(arg);
    s->freeResult = OSAD_FreeRelTimer(s->timer);
    s->calls.Add();
}

TEST(RelTimer, ProcedureMayFreeItsOwnTimer) {
    SelfFreeing s;
    s.timer = OSAD_CreateRelTimerM(FreeSelfProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, s.timer);
    ASSERT_EQ(0u, OSAD_StartRelTimer(s.timer, 5, &s));
    ASSERT_TRUE(s.calls.WaitAtLeast(1));
    EXPECT_EQ(1, SettledCount(s.calls, 100ms));
    EXPECT_EQ(0u, s.freeResult.load());
    EXPECT_TRUE(osad_testing::LiveTimers(FreeSelfProc).empty());
}

// A procedure that needs the test's lock, as a timer of the engine needs the
// engine mutex.
struct Blocking {
    std::mutex lock;
    Counter entered;
    Counter left;
};

// `left` is counted once the lock is let go again, so a test that has seen it
// may end and take the lock with it.
void LockingProc(void* arg) {
    auto* b = static_cast<Blocking*>(arg);
    b->entered.Add();
    { std::lock_guard<std::mutex> hold(b->lock); }
    b->left.Add();
}

TEST(RelTimer, FreeUnderTheProcedureLockDoesNotWaitForTheRunningCall) {
    Blocking b;
    OSAD_TIMER t = OSAD_CreateRelTimerM(LockingProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    std::unique_lock<std::mutex> held(b.lock);
    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 5, &b));
    ASSERT_TRUE(b.entered.WaitAtLeast(1));  // the call now waits for our lock

    // Freed on another thread, so that a free that waited would show as a
    // time-out here instead of hanging the test.
    Counter freed;
    std::atomic<uint32_t> rc{99};
    std::thread freer([&] {
        rc = OSAD_FreeRelTimer(t);
        freed.Add();
    });
    EXPECT_TRUE(freed.WaitAtLeast(1, 5s));
    EXPECT_EQ(0, b.left.Get());
    held.unlock();
    freer.join();
    EXPECT_EQ(0u, rc.load());
    EXPECT_TRUE(b.left.WaitAtLeast(1));
    EXPECT_EQ(1, SettledCount(b.left, 100ms));  // the running call ends; no new one
}

TEST(RelTimer, SlowProcedureDelaysNoOtherTimer) {
    Blocking slow;
    Counter fast;
    OSAD_TIMER s = OSAD_CreateRelTimerM(LockingProc, 0, __LINE__, __FILE__);
    OSAD_TIMER f = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, s);
    ASSERT_NE(nullptr, f);
    std::unique_lock<std::mutex> held(slow.lock);
    ASSERT_EQ(0u, OSAD_StartRelTimer(s, 5, &slow));
    ASSERT_TRUE(slow.entered.WaitAtLeast(1));
    ASSERT_EQ(0u, OSAD_StartRelTimer(f, 5, &fast));
    EXPECT_TRUE(fast.WaitAtLeast(5));
    // The slow timer's later expiries wait for its running call: no pile-up.
    EXPECT_EQ(1, slow.entered.Get());
    EXPECT_EQ(0u, OSAD_FreeRelTimer(f));
    EXPECT_EQ(0u, OSAD_FreeRelTimer(s));
    held.unlock();
    EXPECT_TRUE(slow.left.WaitAtLeast(1));
}

TEST(RelTimer, ManyThreadsCreateStartAndFreeAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    Counter calls;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &calls] {
            std::mt19937 rng(static_cast<unsigned>(i));
            for (int r = 0; r < kRounds; ++r) {
                OSAD_TIMER t = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
                ASSERT_NE(nullptr, t);
                ASSERT_EQ(0u, OSAD_StartRelTimer(t, 1 + rng() % 3, &calls));
                if (rng() % 2 != 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
                    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 1 + rng() % 3, &calls));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
                ASSERT_EQ(0u, OSAD_FreeRelTimer(t));
            }
        });
    }
    // Self-freeing timers race their own expiry against the others.
    std::vector<SelfFreeing> selves(32);
    for (auto& s : selves) {
        s.timer = OSAD_CreateRelTimerM(FreeSelfProc, 0, __LINE__, __FILE__);
        ASSERT_NE(nullptr, s.timer);
        ASSERT_EQ(0u, OSAD_StartRelTimer(s.timer, 2, &s));
    }
    for (auto& th : threads) {
        th.join();
    }
    for (auto& s : selves) {
        EXPECT_TRUE(s.calls.WaitAtLeast(1));
    }
    EXPECT_GT(calls.Get(), 0);
    SettledCount(calls);
    EXPECT_TRUE(osad_testing::LiveTimers(CountProc).empty());
    EXPECT_TRUE(osad_testing::LiveTimers(FreeSelfProc).empty());
}

// ---------------------------------------------------------------------------
// The test window
// ---------------------------------------------------------------------------

void OtherProc(void* arg) { static_cast<Counter*>(arg)->Add(); }

TEST(RelTimerTesting, ReportsIntervalAndStateOfLiveTimers) {
    Counter c;
    OSAD_TIMER t = OSAD_CreateRelTimerM(OtherProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    osad_testing::TimerInfo info{};
    ASSERT_TRUE(osad_testing::GetTimerInfo(t, &info));
    EXPECT_FALSE(info.started);
    EXPECT_EQ(0u, info.ms);

    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 3600000, &c));
    std::vector<osad_testing::TimerInfo> live = osad_testing::LiveTimers(OtherProc);
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ(t, live[0].timer);
    EXPECT_EQ(3600000u, live[0].ms);
    EXPECT_TRUE(live[0].started);
    EXPECT_EQ(&c, live[0].arg);

    ASSERT_EQ(0u, OSAD_FreeRelTimer(t));
    EXPECT_FALSE(osad_testing::GetTimerInfo(t, &info));
    EXPECT_TRUE(osad_testing::LiveTimers(OtherProc).empty());
}

TEST(RelTimerTesting, FireNowCallsOnlyStartedTimersOfTheProcedure) {
    Counter started;
    Counter idle;
    Counter other;
    OSAD_TIMER a = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    OSAD_TIMER b = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);  // never started
    OSAD_TIMER o = OSAD_CreateRelTimerM(OtherProc, 0, __LINE__, __FILE__);
    ASSERT_EQ(0u, OSAD_StartRelTimer(a, 3600000, &started));
    ASSERT_EQ(0u, OSAD_StartRelTimer(o, 3600000, &other));
    (void)b;

    EXPECT_EQ(1u, osad_testing::FireTimersNow(CountProc));
    EXPECT_EQ(1, started.Get());  // called before FireTimersNow returned
    EXPECT_EQ(0, idle.Get());
    EXPECT_EQ(0, other.Get());
    EXPECT_EQ(1u, osad_testing::FireTimersNow(CountProc));  // still started: fires again
    EXPECT_EQ(2, started.Get());

    ASSERT_EQ(0u, OSAD_FreeRelTimer(a));
    EXPECT_EQ(0u, osad_testing::FireTimersNow(CountProc));
    EXPECT_EQ(2, started.Get());
    OSAD_FreeRelTimer(b);
    OSAD_FreeRelTimer(o);
}

TEST(RelTimerTesting, DivisorShortensIntervalsStartedAfterIt) {
    Counter c;
    OSAD_TIMER t = OSAD_CreateRelTimerM(CountProc, 0, __LINE__, __FILE__);
    ASSERT_NE(nullptr, t);
    osad_testing::SetTimerIntervalDivisor(10000);
    ASSERT_EQ(0u, OSAD_StartRelTimer(t, 150000, &c));  // runs out after 15 ms
    osad_testing::SetTimerIntervalDivisor(1);
    EXPECT_TRUE(c.WaitAtLeast(2));
    osad_testing::TimerInfo info{};
    ASSERT_TRUE(osad_testing::GetTimerInfo(t, &info));
    EXPECT_EQ(150000u, info.ms);  // reported as asked
    ASSERT_EQ(0u, OSAD_FreeRelTimer(t));
}

}  // namespace
