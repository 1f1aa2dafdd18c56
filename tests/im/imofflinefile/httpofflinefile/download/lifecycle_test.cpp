// The end of a download: cancel and release during the transfer, the
// inactivity limit, messages of a use that has ended, and many downloads
// ending in every way at once - each with one result or none, never two.

#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "platform/osad/osad_testing.h"
#include "support/temp_dir.h"
#include "support/transport_handles.h"

namespace download_testing {
namespace {

using kem_testing::ReadFileText;

class LifecycleTest : public DownloadFixture {
protected:
    // A file whose download stalls after `bytes` bytes of the body: for
    // `stall` (0: until the client lets go), then goes on when `resume`.
    int32_t StalledFile(const std::string& name, size_t size, size_t bytes, std::chrono::milliseconds stall,
                        bool resume) {
        int32_t id = AddFile(name, std::string(size, 's'));
        Rule rule;
        rule.path = ContentPath(id);
        rule.method = "GET";
        rule.fault.action = Fault::Action::kStallMidReplyBody;
        rule.fault.bytes = bytes;
        rule.fault.stall = stall;
        rule.fault.resume_after_stall = resume;
        server_->AddRule(rule);
        return id;
    }
    uint32_t GenerationOf(uint32_t handle) {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        OfflineCtrl* ctrl = engine().GetOfflineCtrlByHandle(handle);
        return ctrl != nullptr ? ctrl->ulGeneration : 0;
    }
    size_t QueueLength() {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        return engine_fields().m_lstRspNotify.size();
    }
    // A plain download to the end; its handle.
    uint32_t DownloadToEnd(const std::string& name) {
        int32_t id = AddFile(name, "plain content of " + name);
        DownloadRequest request(LocalFile(name), DownloadUrl(id));
        uint32_t handle = 0;
        EXPECT_EQ(OFFLINE_OK, Start(request, &handle));
        EXPECT_TRUE(request.recorder.WaitResult());
        EXPECT_TRUE(WaitEngineIdle());
        EXPECT_EQ(1u, request.recorder.ResultCount());
        return handle;
    }

    std::vector<std::shared_ptr<DownloadRequest>> keep_;  // released after the engine has stopped
};

TEST_F(LifecycleTest, CancelOrReleaseDuringTheTransferDeliversNothing) {
    StartAndLogIn(2);
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "release");
        // A release ends the download at its next progress report: the
        // stall gives way to one.
        int32_t id = StalledFile(cancel ? "c.bin" : "r.bin", 200000, 20000,
                                 std::chrono::milliseconds(cancel ? 0 : 200), !cancel);
        DownloadRequest request(LocalFile(cancel ? "c.out" : "r.out"), DownloadUrl(id));
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(request, &handle));
        ASSERT_TRUE(request.recorder.WaitProgress());
        EXPECT_EQ(OFFLINE_OK, cancel ? engine().OfflineCancel(handle) : engine().OfflineRelease(handle));
        ASSERT_TRUE(WaitEngineIdle());
        ASSERT_TRUE(kem_testing::ReissueNext(handle)) << "the handle is free again";
        EXPECT_EQ(handle, DownloadToEnd(cancel ? "after-c" : "after-r"));
        EXPECT_EQ(0u, request.recorder.ResultCount());
    }
}

TEST_F(LifecycleTest, MessageOfAnEndedUseIsDropped) {
    StartAndLogIn(2);
    int32_t first = StalledFile("first.bin", 100000, 10000, std::chrono::milliseconds(0), false);
    DownloadRequest a(LocalFile("first.out"), DownloadUrl(first));
    uint32_t handleA = 0;
    ASSERT_EQ(OFFLINE_OK, Start(a, &handleA));
    ASSERT_TRUE(a.recorder.WaitProgress());
    const uint32_t generationA = GenerationOf(handleA);
    ASSERT_EQ(OFFLINE_OK, engine().OfflineCancel(handleA));

    // The next use of the same handle finishes only after the stale message
    // of the first one has been taken off the queue.
    const std::string content(80000, 'b');
    int32_t second = AddFile("second.bin", content);
    Rule slow;
    slow.path = ContentPath(second);
    slow.fault.action = Fault::Action::kStallMidReplyBody;
    slow.fault.bytes = 1000;
    slow.fault.stall = std::chrono::milliseconds(300);
    slow.fault.resume_after_stall = true;
    server_->AddRule(slow);
    DownloadRequest b(LocalFile("second.out"), DownloadUrl(second));
    uint32_t handleB = 0;
    ASSERT_TRUE(kem_testing::ReissueNext(handleA));
    ASSERT_EQ(OFFLINE_OK, Start(b, &handleB));
    ASSERT_EQ(handleA, handleB);
    RspNotifyMsg stale;
    stale.ulType = OFFLINE_RSP_DOWNLOAD;
    stale.ulHandle = handleA;
    stale.ulGeneration = generationA;
    stale.ulStatusCode = 404;
    engine().PushRspNotify(stale);

    ASSERT_TRUE(b.recorder.WaitResult());
    ASSERT_TRUE(WaitEngineIdle());
    auto results = b.recorder.Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(200u, results[0].statusCode);
    EXPECT_EQ(content, ReadFileText(LocalFile("second.out")));
    EXPECT_EQ(0u, a.recorder.ResultCount());
}

// A host cannot avoid cancelling the handle of a download whose result is
// still on its way to it: the handle must not name the host's next download
// by then.
TEST_F(LifecycleTest, LateCancelOfAnEndedDownloadLeavesTheNextOneAlone) {
    StartAndLogIn(2);
    const uint32_t ended = DownloadToEnd("ended");
    int32_t id = StalledFile("next.bin", 80000, 1000, std::chrono::milliseconds(300), true);
    DownloadRequest next(LocalFile("next.out"), DownloadUrl(id));
    uint32_t nextHandle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(next, &nextHandle));
    EXPECT_NE(ended, nextHandle);
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineCancel(ended));
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineRelease(ended));

    ASSERT_TRUE(next.recorder.WaitResult());
    ASSERT_TRUE(WaitEngineIdle());
    auto results = next.recorder.Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(OFFLINE_OK, results[0].code);
    EXPECT_EQ(200u, results[0].statusCode);
    EXPECT_EQ(std::string(80000, 's'), ReadFileText(LocalFile("next.out")));
}

TEST_F(LifecycleTest, NoProgressForTheLimitEndsWithCode32AndNothingAfter) {
    offline_testing::SetTransferIdleMs(200);
    StartAndLogIn(2);
    for (bool serverAnswersLate : {false, true}) {
        SCOPED_TRACE(serverAnswersLate ? "server goes on late" : "server stalls for good");
        const std::chrono::milliseconds stall(serverAnswersLate ? 800 : 0);
        int32_t id = StalledFile(serverAnswersLate ? "late.bin" : "never.bin", 100000, 5000, stall, true);
        DownloadRequest request(LocalFile(serverAnswersLate ? "late.out" : "never.out"), DownloadUrl(id));
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(request, &handle));
        ASSERT_TRUE(request.recorder.WaitResult());
        auto results = request.recorder.Results();
        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(OFFLINE_R_DOWNLOAD_TIMEOUT, results[0].code);
        EXPECT_EQ(OFFLINE_R_DOWNLOAD_TIMEOUT, results[0].statusCode);
        EXPECT_EQ(OFFLINE_CALLBACK_DOWNLOAD, results[0].callbackType);
        EXPECT_FALSE(results[0].hasTexts);
        ASSERT_TRUE(WaitEngineIdle());
        // The next download on the handle outlasts the first one's stall.
        int32_t next = StalledFile(serverAnswersLate ? "late2.bin" : "never2.bin", 3000, 1000,
                                   std::chrono::milliseconds(800), true);
        offline_testing::SetTransferIdleMs(5000);
        DownloadRequest after(LocalFile("after.out"), DownloadUrl(next));
        uint32_t handleAfter = 0;
        ASSERT_TRUE(kem_testing::ReissueNext(handle));
        ASSERT_EQ(OFFLINE_OK, Start(after, &handleAfter));
        EXPECT_EQ(handle, handleAfter);
        ASSERT_TRUE(after.recorder.WaitResult());
        EXPECT_EQ(200u, after.recorder.Results()[0].statusCode);
        ASSERT_TRUE(WaitEngineIdle());
        offline_testing::SetTransferIdleMs(200);
        EXPECT_EQ(1u, request.recorder.ResultCount());
    }
}

TEST_F(LifecycleTest, NoTimerRunsBeforeTheFirstProgress) {
    offline_testing::SetTransferIdleMs(300);
    StartAndLogIn(2);
    const std::string content(4000, 'w');
    int32_t id = AddFile("slow.bin", content);
    Rule slow;
    slow.path = ContentPath(id);
    slow.fault.delay = std::chrono::milliseconds(900);
    server_->AddRule(slow);
    DownloadRequest request(LocalFile("slow.out"), DownloadUrl(id));
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(request, &handle));
    ASSERT_TRUE(request.recorder.WaitResult());
    ASSERT_TRUE(WaitEngineIdle());
    auto results = request.recorder.Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].statusCode);
    EXPECT_EQ(content, ReadFileText(LocalFile("slow.out")));
}

TEST_F(LifecycleTest, FinishedDownloadWaitingInTheQueueIsNotTimedOut) {
    StartAndLogIn(2);
    // The first result holds the dispatcher while the second download ends.
    int32_t first = AddFile("hold.bin", "held");
    DownloadRequest holder(LocalFile("hold.out"), DownloadUrl(first));
    std::promise<void> entered;
    std::promise<void> letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    holder.recorder.onResult = [&entered, letGoFuture](uint32_t) {
        entered.set_value();
        letGoFuture.wait();
    };
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(holder, &handle));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(20)));

    const std::string content(50000, 'q');
    int32_t second = AddFile("queued.bin", content);
    DownloadRequest queued(LocalFile("queued.out"), DownloadUrl(second));
    ASSERT_EQ(OFFLINE_OK, Start(queued, &handle));
    EXPECT_TRUE(login_testing::WaitFor([&] { return QueueLength() == 1; }));
    EXPECT_GT(queued.recorder.ProgressCount(), 0u);
    // Any inactivity timer still armed would expire now.
    EXPECT_EQ(0u, osad_testing::FireTimersNow(&CHTTPOfflineImpl::DownloadFileTimerProc));
    letGo.set_value();
    ASSERT_TRUE(queued.recorder.WaitResult());
    ASSERT_TRUE(WaitEngineIdle());
    auto results = queued.recorder.Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].statusCode);
    EXPECT_EQ(content, ReadFileText(LocalFile("queued.out")));
}

TEST_F(LifecycleTest, UninitialisingDuringTheTransferEndsItAtTheNextProgress) {
    StartAndLogIn(2);
    int32_t id = AddFile("uninit.bin", std::string(100000, 'u'));
    DownloadRequest request(LocalFile("uninit.out"), DownloadUrl(id));
    std::atomic<uint32_t> stateAfter{99};
    // The host shuts the library down from its progress callback: the
    // download's block keeps the release pending until the report is over.
    request.recorder.onFirstProgress = [this, &stateAfter](uint32_t) {
        engine().OfflineJustUninit();
        stateAfter.store(engine().GetInitState());
    };
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(request, &handle));
    ASSERT_TRUE(request.recorder.WaitProgress());
    EXPECT_EQ(OFFLINE_SDK_RELEASING, stateAfter.load());
    EXPECT_TRUE(login_testing::WaitFor([this] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    EXPECT_EQ(0u, request.recorder.ResultCount());
}

// A download of login A is answered 401 after the host has logged out, and
// (before or after that answer) logged in again as B. The failure belongs
// to A: it starts no silent re-login, says nothing through the login-state
// callback and leaves B's login working.
class StaleFailureTest : public LifecycleTest, public ::testing::WithParamInterface<int> {};

TEST_P(StaleFailureTest, FailureOfAnEarlierLoginsTransferLeavesTheNewLoginAlone) {
    const int mode = GetParam();
    for (bool answerAfterNewLogin : {true, false}) {
        SCOPED_TRACE(answerAfterNewLogin ? "401 after the new login" : "401 between logout and login");
        StartAndLogIn(mode);
        login_testing::ClearNotifyCalls();
        int32_t id = AddFile("held.bin", std::string(4000, 'h'));
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        Rule held;
        held.method = "GET";
        held.path = ContentPath(id);
        held.times = 1;
        held.handler = [answered](const RecordedRequest&) {
            answered.wait();
            return kem_fileserver::ErrorReply(401, "Unauthorized", "the token is no longer valid");
        };
        server_->AddRule(held);
        auto request = std::make_shared<DownloadRequest>(LocalFile("held.out"), DownloadUrl(id));
        keep_.push_back(request);
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*request, &handle));
        ASSERT_TRUE(login_testing::WaitFor([&] { return RequestsTo("GET", ContentPath(id)).size() == 1; }));

        ASSERT_EQ(OFFLINE_OK, kem_offlinefile_logout());
        if (!answerAfterNewLogin) {
            answer.set_value();
            ASSERT_TRUE(WaitEngineIdle());
        }
        LogInTo(0);
        if (answerAfterNewLogin) {
            answer.set_value();
            ASSERT_TRUE(WaitEngineIdle());
        }
        ASSERT_TRUE(login_testing::WaitFor([&] { return RequestsTo("GET", ContentPath(id))[0].reply_status == 401; }));
        ASSERT_TRUE(WaitEngineIdle());
        EXPECT_LE(request->recorder.ResultCount(), 1u);

        EXPECT_TRUE(login_testing::NotifyCalls().empty());
        EXPECT_EQ(2u, LoginRequests());
        EXPECT_EQ(server_->CurrentTokens(login_testing::kUser).access, HeldToken());
        EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
        // B's login carries the next transfer.
        const std::string content = "after the new login";
        int32_t next = AddFile("next.bin", content);
        DownloadRequest again(LocalFile("next.out"), DownloadUrl(next));
        uint32_t nextHandle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(again, &nextHandle));
        ASSERT_TRUE(again.recorder.WaitResult());
        ASSERT_EQ(1u, again.recorder.ResultCount());
        EXPECT_EQ(0u, again.recorder.Results()[0].code);
        EXPECT_EQ(200u, again.recorder.Results()[0].statusCode);
        EXPECT_EQ(content, ReadFileText(LocalFile("next.out")));
        ASSERT_TRUE(WaitEngineIdle());
        EXPECT_TRUE(login_testing::NotifyCalls().empty());

        ASSERT_EQ(OFFLINE_OK, kem_offlinefile_logout());
        server_->Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, StaleFailureTest, ::testing::Values(1, 2));

TEST_F(LifecycleTest, ManyDownloadsEndingEveryWayEachReportAtMostOnce) {
    offline_testing::SetTransferIdleMs(250);
    StartAndLogIn(2);
    enum class Fate { kWhole, kCut, kStallThenGoOn, kStallForGood };
    enum class Host { kWaits, kCancelsAtOnce, kCancelsAtFirstProgress, kReleasesAtFirstProgress };
    struct Run {
        Fate fate;
        Host host;
        std::string content;
        std::shared_ptr<DownloadRequest> request;
        uint32_t handle = 0;
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int kRounds = 4;
    const int kPerRound = 12;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Run> runs(kPerRound);
        for (int i = 0; i < kPerRound; ++i) {
            Run& run = runs[i];
            run.fate = static_cast<Fate>(random() % 4);
            run.host = static_cast<Host>(random() % 4);
            const std::string name = "f" + std::to_string(round) + "_" + std::to_string(i);
            run.content = std::string(20000 + random() % 100000, static_cast<char>('a' + i));
            int32_t id = AddFile(name, run.content);
            if (run.fate != Fate::kWhole) {
                Rule rule;
                rule.path = ContentPath(id);
                rule.method = "GET";
                rule.fault.bytes = 1000 + random() % 10000;
                if (run.fate == Fate::kCut) {
                    rule.fault.action = Fault::Action::kCloseMidReplyBody;
                } else {
                    rule.fault.action = Fault::Action::kStallMidReplyBody;
                    rule.fault.resume_after_stall = run.fate == Fate::kStallThenGoOn;
                    rule.fault.stall = std::chrono::milliseconds(
                        run.fate == Fate::kStallThenGoOn ? 150 + random() % 200 : 0);
                }
                server_->AddRule(rule);
            }
            run.request = std::make_shared<DownloadRequest>(LocalFile(name), DownloadUrl(id));
            // A callback that cancels its own download returns after the
            // block is gone: the record outlives the test body.
            keep_.push_back(run.request);
            CHTTPOfflineImpl* e = &engine();
            if (run.host == Host::kCancelsAtFirstProgress) {
                run.request->recorder.onFirstProgress = [e](uint32_t h) { e->OfflineCancel(h); };
            } else if (run.host == Host::kReleasesAtFirstProgress) {
                run.request->recorder.onFirstProgress = [e](uint32_t h) { e->OfflineRelease(h); };
            }
        }
        for (Run& run : runs) {
            ASSERT_EQ(OFFLINE_OK, Start(*run.request, &run.handle));
            if (run.host == Host::kCancelsAtOnce) {
                engine().OfflineCancel(run.handle);
            }
        }
        for (Run& run : runs) {
            if (run.host == Host::kWaits) {
                EXPECT_TRUE(run.request->recorder.WaitResult());
            }
        }
        ASSERT_TRUE(WaitEngineIdle());
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run& run = runs[i];
            SCOPED_TRACE("round " + std::to_string(round) + " download " + std::to_string(i) + " fate " +
                         std::to_string(static_cast<int>(run.fate)) + " host " +
                         std::to_string(static_cast<int>(run.host)));
            auto results = run.request->recorder.Results();
            EXPECT_LE(results.size(), 1u);
            if (run.host == Host::kWaits) {
                ASSERT_EQ(1u, results.size());
            }
            if (results.empty()) continue;
            const Result& r = results[0];
            EXPECT_EQ(run.handle, r.handle);
            if (r.code == 0 && r.statusCode == 200) {
                EXPECT_EQ(run.content, ReadFileText(run.request->info.pcfile_path));
            }
            switch (run.fate) {
                case Fate::kWhole:
                    EXPECT_EQ(200u, r.statusCode);
                    break;
                case Fate::kCut:
                    EXPECT_NE(0u, r.code);
                    break;
                case Fate::kStallThenGoOn:
                    EXPECT_TRUE((r.code == 0 && r.statusCode == 200) || r.code == OFFLINE_R_DOWNLOAD_TIMEOUT);
                    break;
                case Fate::kStallForGood:
                    EXPECT_EQ(OFFLINE_R_DOWNLOAD_TIMEOUT, r.code);
                    break;
            }
        }
        server_->ClearRules();
    }
}

}  // namespace
}  // namespace download_testing
