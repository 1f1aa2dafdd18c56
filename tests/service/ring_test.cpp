// The message rings and the channel: order, bounds, counter wrap-around, the
// outbound reserve and many producers at once.

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/msgqueue.h"

namespace {

char* Copy(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

std::string PopText(MsgRing* ring) {
    char* text = nullptr;
    size_t len = 0;
    if (!ring->Pop(&text, &len)) {
        return "<empty>";
    }
    std::string s(text, len);
    delete[] text;
    return s;
}

// FIFO order, full and empty, from counters that start at 0 and just below
// the 32-bit wrap.
TEST(MsgRingTest, KeepsOrderAndBoundsAcrossCounterWrap) {
    for (uint32_t start : {0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        MsgRing ring(8, start);
        char* out = reinterpret_cast<char*>(0x1);
        size_t len = 0;
        EXPECT_FALSE(ring.Pop(&out, &len));
        EXPECT_EQ(reinterpret_cast<char*>(0x1), out) << "an empty pop leaves the out place alone";
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 8; ++i) {
                const std::string s = "m" + std::to_string(round * 8 + i);
                ASSERT_TRUE(ring.Push(Copy(s), s.size(), 8));
            }
            EXPECT_EQ(8u, ring.Count());
            char* extra = Copy("extra");
            EXPECT_FALSE(ring.Push(extra, 5, 8)) << "a full ring refuses";
            delete[] extra;
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ("m" + std::to_string(round * 8 + i), PopText(&ring));
            }
            EXPECT_EQ(0u, ring.Count());
            EXPECT_EQ("<empty>", PopText(&ring));
        }
        // Texts still held are freed with the ring (checked under ASan).
        ASSERT_TRUE(ring.Push(Copy("left"), 4, 8));
    }
}

TEST(MsgQueueTest, CopiesWithNulAndRefusesEmptyAndFull) {
    MsgQueue q;
    const char raw[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};  // no NUL
    ASSERT_TRUE(q.PushIn(raw, sizeof raw));
    EXPECT_FALSE(q.PushIn(nullptr, 3));
    EXPECT_FALSE(q.PushIn(raw, 0));
    char* text = nullptr;
    size_t len = 0;
    ASSERT_TRUE(q.PopIn(&text, &len));
    EXPECT_EQ(10u, len);
    EXPECT_EQ('\0', text[10]);
    EXPECT_EQ(std::string(raw, 10), std::string(text));
    MsgQueue::WipeAndFree(text, len);
    EXPECT_FALSE(q.PopIn(nullptr));

    for (uint32_t i = 0; i < MsgQueue::kCapacity; ++i) {
        ASSERT_TRUE(q.PushIn("x", 1));
    }
    EXPECT_FALSE(q.PushIn("y", 1)) << "the 1025th request is dropped";
    ASSERT_TRUE(q.PopIn(&text, &len));
    MsgQueue::WipeAndFree(text, len);
    EXPECT_TRUE(q.PushIn("y", 1)) << "after one is taken the next is accepted again";
}

// Progress texts never take the last slots: replies and final results still
// find room when a host has not collected a flood of progress.
TEST(MsgQueueTest, ProgressLeavesTheReserveToRepliesAndResults) {
    MsgQueue q;
    uint32_t progress = 0;
    while (q.PushOut("p", 1, true)) {
        ++progress;
    }
    EXPECT_EQ(MsgQueue::kCapacity - MsgQueue::kOutReserve, progress);
    uint32_t others = 0;
    while (q.PushOut("r", 1, false)) {
        ++others;
    }
    EXPECT_EQ(MsgQueue::kOutReserve, others);
    EXPECT_EQ(MsgQueue::kCapacity, q.OutCount());
    char* text = nullptr;
    ASSERT_TRUE(q.PopOut(&text));
    EXPECT_STREQ("p", text);
    delete[] text;
}

// Several threads push while one pops: every accepted text arrives once,
// whole, and each producer's texts keep their order.
TEST(MsgQueueTest, ManyProducersOneConsumer) {
    MsgQueue q(0xFFFFFF00u);  // the counters wrap during the run
    const int kProducers = 6;
    const int kEach = 3000;
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, &accepted, p] {
            for (int i = 0; i < kEach; ++i) {
                const std::string s = std::to_string(p) + ":" + std::to_string(i);
                while (!q.PushOut(s.data(), s.size(), false)) {
                    std::this_thread::yield();
                }
                ++accepted;
            }
        });
    }
    std::vector<int> last(kProducers, -1);
    int received = 0;
    std::thread consumer([&] {
        while (!done.load() || q.OutCount() > 0) {
            char* text = nullptr;
            if (!q.PopOut(&text)) {
                std::this_thread::yield();
                continue;
            }
            const std::string s(text);
            delete[] text;
            const size_t colon = s.find(':');
            const int p = std::stoi(s.substr(0, colon));
            const int i = std::stoi(s.substr(colon + 1));
            EXPECT_GT(i, last[p]);
            last[p] = i;
            ++received;
        }
    });
    for (std::thread& t : producers) {
        t.join();
    }
    done = true;
    consumer.join();
    EXPECT_EQ(kProducers * kEach, accepted.load());
    EXPECT_EQ(kProducers * kEach, received);
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(kEach - 1, last[p]);
    }
}

}  // namespace
