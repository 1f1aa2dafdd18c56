// Single-request transfers while they run: the inactivity limit, the host's
// release and cancel, overlapping uploads to different owners, and many
// uploads at once with every kind of ending.

#include <random>
#include <string>
#include <thread>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "support/transport_handles.h"
#include "upload_fixture.h"

namespace upload_testing {
namespace {

constexpr size_t kBigFile = 16 * 1024 * 1024;  // far more than the socket buffers hold

Rule StallUpload(std::chrono::milliseconds stall, bool resume, int times = 1) {
    Rule rule;
    rule.method = "PUT";
    rule.path = "/upload/*";
    rule.times = times;
    rule.fault.action = Fault::Action::kStallRequestBody;
    rule.fault.bytes = 1024 * 1024;
    rule.fault.stall = stall;
    rule.fault.resume_after_stall = resume;
    return rule;
}

class TransferTest : public UploadFixture {
protected:
    std::string BigFile(const std::string& name) { return MakeFile(name, std::string(kBigFile, 'z')); }
    bool HandleIdle(uint32_t handle) {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        return engine().GetOfflineCtrlByHandle(handle)->enCtrlState == OFFLINE_CTRL_IDLE;
    }
    // Waits a while for a result that must not come.
    static bool NoMoreResultsThan(size_t n) {
        return !login_testing::WaitFor([n] { return Results().size() > n; }, std::chrono::seconds(2));
    }
};

TEST_F(TransferTest, AStalledTransferFailsOnceAfterTheInactivityLimit) {
    auto server = LoggedInServer(2);
    offline_testing::SetTransferIdleMs(300);
    server->AddRule(StallUpload(std::chrono::milliseconds(2000), true));
    auto record = Record(BigFile("big.bin"), "big.bin");
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    EXPECT_EQ(handle, results[0].handle);
    EXPECT_EQ(OFFLINE_E_UPLOAD_TIMEOUT, results[0].code);
    EXPECT_EQ(OFFLINE_E_UPLOAD_TIMEOUT, results[0].status);
    EXPECT_EQ(1u, results[0].callbackType);
    EXPECT_EQ(0u, results[0].recordHandle);
    EXPECT_EQ(record.get(), results[0].userData);
    EXPECT_GE(ProgressCalls(handle), 1);
    ASSERT_TRUE(WaitEngineIdle());
    // The server reads on after its stall: no second result follows.
    EXPECT_TRUE(NoMoreResultsThan(1));
}

TEST_F(TransferTest, ReleaseOrCancelDuringATransferEndsItWithoutAResult) {
    struct Case {
        const char* what;
        bool cancel;
        Rule stall;
    };
    const Case cases[] = {
        // Released: the next progress report after the stall ends the transfer.
        {"release", false, StallUpload(std::chrono::milliseconds(800), true)},
        // Cancelled: at once, while the server still holds the transfer.
        {"cancel", true, StallUpload(std::chrono::milliseconds(0), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(1);
        server->AddRule(c.stall);
        auto record = Record(BigFile("big.bin"), "big.bin");
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(login_testing::WaitFor([&] { return ProgressCalls(handle) > 0; }));
        if (c.cancel) {
            ASSERT_EQ(OFFLINE_OK, engine().OfflineCancel(handle));
            EXPECT_TRUE(HandleIdle(handle));
        } else {
            ASSERT_EQ(OFFLINE_OK, engine().OfflineRelease(handle));
        }
        ASSERT_TRUE(WaitEngineIdle());
        EXPECT_TRUE(NoMoreResultsThan(0));

        // The handle serves the next upload.
        auto next = Record(MakeFile("small.txt", "small"), "small.txt");
        uint32_t nextHandle = 0;
        ASSERT_TRUE(kem_testing::ReissueNext(handle));
        ASSERT_EQ(OFFLINE_OK, Start(*next, &nextHandle));
        EXPECT_EQ(handle, nextHandle);
        ASSERT_TRUE(WaitResults(1));
        EXPECT_EQ(next.get(), Results()[0].userData);
        EXPECT_EQ(0u, Results()[0].code);
        ASSERT_TRUE(WaitEngineIdle());
        server->Stop();
        EXPECT_TRUE(NoMoreResultsThan(1));
    }
}

TEST_F(TransferTest, UninitialisingDuringATransferEndsItWithoutAResultAndCompletesTheRelease) {
    auto server = LoggedInServer(1);
    server->AddRule(StallUpload(std::chrono::milliseconds(800), true));
    auto record = Record(BigFile("big.bin"), "big.bin");
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
    ASSERT_TRUE(login_testing::WaitFor([&] { return ProgressCalls(handle) > 0; }));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    EXPECT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());
    // The next progress report after the stall lets the block go, and the
    // pending release completes.
    ASSERT_TRUE(login_testing::WaitFor([&] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    EXPECT_TRUE(NoMoreResultsThan(0));
}

// ---------------------------------------------------------------------------
// Overlapping uploads
// ---------------------------------------------------------------------------

TEST_F(TransferTest, OverlappingUploadsToDifferentOwnersGetTheirLinksUnderTheirOwnOwner) {
    auto server = LoggedInServer(1);
    const uint64_t first = server->AddGroup("first", {"alice"});
    const uint64_t second = server->AddGroup("second", {"alice"});
    server->AddRule(StallUpload(std::chrono::milliseconds(1000), true));
    auto slow = Record(BigFile("slow.bin"), "slow.bin");
    slow->info.group_id = slow->Keep(std::to_string(first));
    uint32_t slowHandle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*slow, &slowHandle));
    ASSERT_TRUE(login_testing::WaitFor([&] { return ProgressCalls(slowHandle) > 0; }));
    // The second upload starts, and ends, while the first one is held.
    auto quick = Record(MakeFile("quick.txt", "quick"), "quick.txt");
    quick->info.group_id = quick->Keep(std::to_string(second));
    uint32_t quickHandle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*quick, &quickHandle));
    ASSERT_TRUE(WaitResults(2));
    ASSERT_TRUE(WaitEngineIdle());
    std::vector<Result> results = Results();
    EXPECT_EQ(quick.get(), results[0].userData);
    EXPECT_EQ(slow.get(), results[1].userData);
    std::vector<LinkCall> links = LinkCalls();
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(std::to_string(second), links[0].owner);
    EXPECT_EQ(results[0].fileId, links[0].fileId);
    EXPECT_EQ(std::to_string(first), links[1].owner);
    EXPECT_EQ(results[1].fileId, links[1].fileId);
    EXPECT_EQ(first, server->Describe(std::stoi(results[1].fileId))->owner);
}

// ---------------------------------------------------------------------------
// Many uploads at once
// ---------------------------------------------------------------------------

TEST_F(TransferTest, ManyUploadsWithCancelsReleasesStallsAndFailuresEachEndAtMostOnce) {
    auto server = LoggedInServer(2);
    const uint64_t alice = server->UserId("alice");
    offline_testing::SetTransferIdleMs(250);
    // Files above kBigFile / 4 go in parts of 1.5 MiB, the others in one request.
    const uint64_t partSize = 3 * 512 * 1024;
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine_fields().PartTrans = 1;
        engine_fields().MinPartSize = kBigFile / 4;
        engine_fields().m_ulPartTransSize = partSize;
    }
    // Some transfers (whole files or parts) stall long enough to run into
    // the limit, some briefly; two parts are refused.
    server->AddRule(StallUpload(std::chrono::milliseconds(1200), true, 3));
    server->AddRule(StallUpload(std::chrono::milliseconds(100), true, 3));
    Rule refusedPart;
    refusedPart.method = "PUT";
    refusedPart.path = "/upload/*";
    refusedPart.query = {{"partID", "2"}};
    refusedPart.times = 2;
    refusedPart.reply = kem_fileserver::ErrorReply(500, "InternalError", "disk trouble");
    server->AddRule(refusedPart);
    enum Action { kNone, kCancel, kRelease, kFail };
    struct Upload {
        std::unique_ptr<UpRecord> record;
        std::string content;
        uint32_t handle = 0;
        Action action = kNone;
        bool acted = false;  // the cancel or release was accepted
    };
    std::mt19937 random(20261230);
    std::vector<Upload> uploads(24);
    for (size_t i = 0; i < uploads.size(); ++i) {
        Upload& u = uploads[i];
        u.action = static_cast<Action>(random() % 4);
        const std::string name = "file-" + std::to_string(i);
        if (u.action == kFail) {
            // A folder of that name: the server refuses the pre-upload.
            ASSERT_GE(server->AddFolder(alice, 0, name), 0);
        }
        const size_t sizes[] = {kBigFile / 4, 2000 + i, kBigFile / 4 + 1000 + i};
        u.content = std::string(sizes[i % 3], static_cast<char>('a' + i));
        u.record = Record(MakeFile(name, u.content), name);
        ASSERT_EQ(OFFLINE_OK, Start(*u.record, &u.handle));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
        if (u.action == kCancel) {
            u.acted = engine().OfflineCancel(u.handle) == OFFLINE_OK;
        } else if (u.action == kRelease) {
            u.acted = engine().OfflineRelease(u.handle) == OFFLINE_OK;
        }
    }
    ASSERT_TRUE(login_testing::WaitFor(
        [&] {
            for (const Upload& u : uploads) {
                bool mayStayQuiet = u.action == kCancel || u.action == kRelease;
                size_t n = 0;
                for (const Result& r : Results()) n += r.userData == u.record.get() ? 1 : 0;
                if (n == 0 && !(mayStayQuiet && u.acted)) return false;
            }
            return true;
        },
        std::chrono::seconds(90)));
    ASSERT_TRUE(login_testing::WaitFor([&] { return WaitEngineIdle(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(NoMoreResultsThan(Results().size()));
    // Both kinds of transfer ran: parts went out. (Which uploads the stalls
    // and refusals hit depends on timing, so whether one in parts gets to
    // its commit does too; the end-to-end tests cover the commit.)
    size_t parts = 0;
    for (const RecordedRequest& r : server->Requests(Scheme::kHttps)) {
        parts += r.HasQuery("partID") ? 1 : 0;
    }
    EXPECT_GT(parts, 0u);
    for (const Upload& u : uploads) {
        SCOPED_TRACE("upload of " + std::string(u.record->info.file_name));
        size_t n = 0;
        Result last;
        for (const Result& r : Results()) {
            if (r.userData == u.record.get()) {
                ++n;
                last = r;
            }
        }
        EXPECT_LE(n, 1u);
        if (u.action == kFail) {
            EXPECT_EQ(1u, n);
            EXPECT_NE(0u, last.code);
        } else if (u.action == kNone) {
            EXPECT_EQ(1u, n);
        }
        if (n == 1 && last.code == 0 && last.status == 200) {
            // A success means the server holds exactly the file.
            std::optional<kem_fileserver::NodeInfo> node = server->Find(alice, u.record->info.file_name);
            ASSERT_TRUE(node.has_value());
            EXPECT_EQ(u.content, server->FileContent(node->id));
        }
    }
}

}  // namespace
}  // namespace upload_testing
