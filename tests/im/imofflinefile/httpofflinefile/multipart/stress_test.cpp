// Many multi-part uploads at once, with cancels, host releases and failing
// parts thrown in: every upload ends with one result, or none after a cancel
// or release; a success always means the server holds the source file; and
// every block is free at the end.
#include <map>
#include <random>

#include "multipart_fixture.h"

namespace multipart_testing {
namespace {

using kem_fileserver::ErrorReply;
using kem_fileserver::Rule;
using std::chrono::milliseconds;

enum class Action { kNone, kCancel, kRelease };

class MultiPartStressTest : public MultiPartTest, public ::testing::WithParamInterface<int> {};

TEST_P(MultiPartStressTest, EveryUploadEndsOnceAndSuccessMeansTheWholeFile) {
    constexpr uint64_t kPart = 16 * 1024;
    constexpr int kRounds = 3;
    constexpr int kUploads = 6;  // each takes up to four blocks of the 32
    Start(GetParam(), kPart);
    std::mt19937 random(20261230u + static_cast<unsigned>(GetParam()));

    for (int round = 0; round < kRounds; ++round) {
        ClearRecords();
        // A few parts fail, whichever upload sends them first.
        for (const char* part : {"2", "4"}) {
            Rule failing;
            failing.method = "PUT";
            failing.path = "/upload/*";
            failing.query = {{PartKey(), part}};
            failing.times = 1;
            failing.reply = ErrorReply(500, "InternalError", "scripted");
            server_->AddRule(failing);
        }
        struct Upload {
            std::string name, content;
            OfflineCtrlRef ref;
            Action action;
            int afterMs;
        };
        std::vector<Upload> uploads;
        for (int i = 0; i < kUploads; ++i) {
            Upload u;
            u.name = "r" + std::to_string(round) + "_" + std::to_string(i) + ".bin";
            u.content = MakeFile(2 * kPart + random() % (4 * kPart), u.name);
            u.action = static_cast<Action>(random() % 3);
            u.afterMs = static_cast<int>(random() % 400);
            u.ref = StartUpload(u.name);
            uploads.push_back(u);
        }
        for (int ms = 0; ms <= 400; ms += 20) {
            for (const Upload& u : uploads) {
                if (u.afterMs >= ms && u.afterMs < ms + 20) {
                    if (u.action == Action::kCancel) (void)engine().OfflineCancel(u.ref.ulHandle);
                    if (u.action == Action::kRelease) (void)engine().OfflineRelease(u.ref.ulHandle);
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        JoinWorkers();
        ASSERT_TRUE(WaitIdle()) << "round " << round;
        server_->ClearRules();

        std::map<uint32_t, std::vector<Result>> byHandle;
        for (const Result& r : Results()) byHandle[r.handle].push_back(r);
        // Handles are reused within a round only after an upload has ended.
        std::map<uint32_t, int> usesOfHandle;
        for (const Upload& u : uploads) ++usesOfHandle[u.ref.ulHandle];
        for (const Upload& u : uploads) {
            const std::vector<Result>& results = byHandle[u.ref.ulHandle];
            if (usesOfHandle[u.ref.ulHandle] == 1) {
                EXPECT_LE(results.size(), 1u) << u.name;
                if (u.action == Action::kNone) {
                    EXPECT_EQ(results.size(), 1u) << u.name << " ended without a result";
                }
            }
            std::optional<std::string> stored = Stored(u.name);
            if (stored) {
                EXPECT_EQ(*stored, u.content) << u.name;
            }
            bool succeeded = results.size() == 1 && results[0].code == 0 && results[0].status == 200;
            if (succeeded && usesOfHandle[u.ref.ulHandle] == 1) {
                EXPECT_TRUE(stored) << u.name << " reported success without a file";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MultiPartStressTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace multipart_testing
