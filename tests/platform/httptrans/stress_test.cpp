// Many threads making exchanges, transfers and releases at once: no callback
// after a release, none for another use of the same number, exactly one
// completion for every transfer that is waited for.
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <atomic>
#include <memory>
#include <random>

namespace kem_testing {
namespace {

// Worker threads run rounds against one server; a round that gets a handle does one of five
// randomly chosen kinds of work on it, releases it and checks what the callbacks recorded. A
// callback is told only a handle number, so g_owner leads from that number to a round id and
// g_rounds from the id to the round's state. Numbers are reused across threads, which fixes the
// order in a round: claim the number, start the work, release the handle, mark the round released,
// then give the number up. Breaches noticed inside callbacks go to g_violations and wrong results
// noticed by workers to a failure count; both must end at zero.
constexpr int kThreads = 8;
constexpr int kRounds = 30;
// Also the size of g_owner, so a handle number must be checked against it before it is used as an
// index. A worker holds one handle at a time, so 8 of the 32 at most are in use at once.
constexpr uint32_t kStressHandles = 32;

// Written by the callbacks and read by the worker while callbacks may still be running, hence the
// atomics.
struct Round {
    std::atomic<int> completions{0};
    std::atomic<uint32_t> code{0};
    std::atomic<bool> released{false};
};

// Indexed by round id. Ids start at 1 because 0 in g_owner means that nobody holds the number, so
// element 0 stays unused.
std::unique_ptr<Round[]> g_rounds;
std::atomic<int> g_owner[kStressHandles];  // round that owns each handle number, 0 for none
std::atomic<int> g_violations{0};

// Gives null only when nobody holds the number. For a round already released it counts the
// violation and still returns the round, so a late completion also shows in that round's count.
Round* OwnerOf(uint32_t handle) {
    int id = handle < kStressHandles ? g_owner[handle].load() : 0;
    if (id == 0) {
        ++g_violations;  // a callback for a handle nobody holds
        return nullptr;
    }
    Round* round = &g_rounds[id];
    if (round->released.load()) ++g_violations;  // a callback after the release returned
    return round;
}

void StressProgress(uint32_t handle, uint64_t, uint64_t) { OwnerOf(handle); }

uint32_t StressComplete(uint32_t handle, uint32_t code, stHttpRsp*, uintptr_t) {
    if (Round* round = OwnerOf(handle)) {
        // The code must be stored before the count goes up: WaitFor returns as soon as the count
        // is not zero, and the worker then reads the code.
        round->code = code;
        ++round->completions;
    }
    return 0;
}

// Polls every 2 ms, so the default of 20000 makes 10000 polls, about 20 seconds or somewhat more.
// The count is read once more at the end, which catches a completion that came during the last
// sleep.
bool WaitFor(const Round& round, int timeoutMs = 20000) {
    for (int i = 0; i < timeoutMs / 2 && round.completions.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return round.completions.load() > 0;
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override {
        stHttpInitPara para{};
        para.uiHandleNum = kStressHandles;
        ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);
        g_rounds.reset(new Round[kThreads * kRounds + 1]);
        for (auto& owner : g_owner) owner = 0;
        g_violations = 0;
    }
    void TearDown() override { EXPECT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK); }
};

TEST_F(StressTest, ConcurrentExchangesTransfersAndReleases) {
    const std::string large = Pattern(2 * 1024 * 1024);
    RawServer server([&](const RawRequest& r) {
        if (r.target == "/small") return TextReply(200, "small reply");
        if (r.target == "/up") return TextReply(200, std::to_string(r.body.size()));
        return TextReply(200, large);
    });
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("up.bin"), Pattern(256 * 1024)));

    std::atomic<int> failures{0};
    auto worker = [&](int index) {
        // A fixed seed per worker (1 for index 0, 7920 for index 1) repeats the same kinds and
        // sleeps in each run unless a failure cuts a round short; only the interleaving of the
        // threads varies.
        std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1u);
        for (int r = 0; r < kRounds; ++r) {
            // Gives each round of each worker its own id: worker 0 has 1 to 30, worker 7 has 211
            // to 240, the last element of g_rounds.
            const int id = index * kRounds + r + 1;
            Round& round = g_rounds[id];
            const int kind = static_cast<int>(random() % 5);
            stHttpHangleConfig config = PlainConfig(20, 5);
            uint32_t h = 0;
            if (HTTPAPI_CreateHandle(&config, nullptr, &h) != HTTPAPI_OK || h >= kStressHandles) {
                ++failures;
                continue;
            }
            // Has to come before any transfer starts, or an early callback would find no owner and
            // count as a violation.
            g_owner[h] = id;
            std::string url = server.Url(kind == 0 ? "/small" : kind == 3 ? "/up" : "/slow");
            stRequestLine line{const_cast<char*>(kind == 3 ? "PUT" : "GET"), &url[0]};
            HTTPAPI_SetRequestLine(h, &line);
            HTTPAPI_AddHead(h, "Authorization", "stress");
            std::string target = dir.File("d" + std::to_string(id));
            switch (kind) {
                case 0: {  // synchronous exchange
                    stHttpRsp* reply = nullptr;
                    if (HTTPAPI_ReqSynSend(h, &reply) != HTTPAPI_OK || reply == nullptr ||
                        reply->ulStatusCode != 200 || std::string(reply->stHttpBody.pcbody) != "small reply") {
                        ++failures;
                    }
                    HTTPAPI_ReleaseSynRsp(reply);
                    break;
                }
                case 1:  // download waited for
                    if (HTTPAPI_DownloadFile(h, target.c_str(), StressProgress, StressComplete) != HTTPAPI_OK ||
                        !WaitFor(round) || round.code.load() != HTTPAPI_OK) {
                        ++failures;
                    }
                    break;
                case 2:  // download released at some moment of its run
                    if (HTTPAPI_DownloadFile(h, target.c_str(), StressProgress, StressComplete) != HTTPAPI_OK) {
                        ++failures;
                    }
                    // Nothing waits for this transfer, so after 0 to 29 ms the release may meet it
                    // running or finished. Zero completions and one are both accepted below.
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
                    break;
                case 3:  // upload waited for
                    if (HTTPAPI_UploadFile(h, dir.File("up.bin").c_str(), StressProgress, StressComplete) !=
                            HTTPAPI_OK ||
                        !WaitFor(round) || round.code.load() != HTTPAPI_OK) {
                        ++failures;
                    }
                    break;
                default:  // download stopped, its completion waited for
                    if (HTTPAPI_DownloadFile(h, target.c_str(), StressProgress, StressComplete) != HTTPAPI_OK) {
                        ++failures;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
                    HTTPAPI_SetDownloadMode(h, 0);
                    // The download may finish before the stop reaches it, so success is as good an
                    // outcome as cancellation.
                    if (!WaitFor(round) || (round.code.load() != HTTPAPI_E_CANCELLED && round.code.load() != HTTPAPI_OK)) {
                        ++failures;
                    }
                    break;
            }
            if (HTTPAPI_ReleaseHandle(h) != HTTPAPI_OK) ++failures;
            // Set only once the release has returned: a callback that runs while the release is in
            // progress is allowed.
            round.released = true;
            int expected = id;
            // Another worker may have been given the same number since the release. If round 5
            // released handle 3 and round 35 has claimed it, the slot holds 35, the exchange fails
            // and 35 stays; a plain store of 0 would turn round 35's callbacks into violations.
            g_owner[h].compare_exchange_strong(expected, 0);
            // A synchronous exchange passes no callbacks, so it must have no completion at all.
            if (round.completions.load() > (kind == 0 ? 0 : 1)) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_violations.load(), 0);
}

}  // namespace
}  // namespace kem_testing
