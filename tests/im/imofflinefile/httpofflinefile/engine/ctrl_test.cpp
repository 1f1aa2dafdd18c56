// Control blocks: taking and releasing, the host's release and cancel in
// every block state, uses told apart by their generation, and the connection
// record made from the login's settings.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "platform/exception/kem_exception_testing.h"
#include "support/transport_handles.h"

namespace {

using Peer = CHTTPOfflineImplTestPeer;
using engine_testing::TheSeams;

// These two do nothing. They serve as non-null callback values, so that a test can see whether a
// block still holds them.
void Progress(uint32_t, uint64_t, uint64_t, void*) {}
void Result(uint32_t, uint32_t, OfflineRspResult*, void*) {}

// Asks the transport instead of the engine: adding a header succeeds only while the handle is
// issued. The probe does leave its header on a live handle.
bool HandleAlive(uint32_t handle) { return HTTPAPI_AddHead(handle, "X-Probe", "1") == HTTPAPI_OK; }

class CtrlTest : public EngineTest {
protected:
    // The 16 handles make 16 the first number out of range, which a later test relies on. The
    // login is faked because release and cancel refuse every handle without one; no request has to
    // reach the address.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(OFFLINE_OK, Init(16));
        Peer::FakeLogin("http://127.0.0.1:1");
    }
    // Takes a block and puts it straight into the given state, with no transfer behind it. The
    // check is an EXPECT because gtest's ASSERT macros need a void function; after a failure the
    // returned 0 is also a valid handle number, so look at the first reported error.
    uint32_t Take(EN_OFFLINE_CTRL_KIND kind, EN_OFFLINE_CTRL_STATE state, uint32_t* generation = nullptr) {
        uint32_t handle = 0, gen = 0;
        EXPECT_EQ(OFFLINE_OK, Peer::Take(kind, state, &handle, &gen));
        if (generation != nullptr) {
            *generation = gen;
        }
        return handle;
    }
};

// One row of the release, cancel and logout tables: a block of this kind in this state, the code
// the call must return and the state it must leave behind.
struct HostCase {
    EN_OFFLINE_CTRL_KIND kind;
    EN_OFFLINE_CTRL_STATE state;
    uint32_t expected;
    EN_OFFLINE_CTRL_STATE after;  // OFFLINE_CTRL_IDLE: released
};

// A host release ends a transfer that has not started at once, but merely marks a running one,
// whose owner still has to let go of it. Releasing a marked block again succeeds and changes
// nothing.
TEST_F(CtrlTest, HostReleaseByKindAndState) {
    const HostCase cases[] = {
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING, OFFLINE_OK, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, OFFLINE_OK, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_DOWNLOAD, OFFLINE_OK, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_RELEASEREQ, OFFLINE_OK, OFFLINE_CTRL_USED_RELEASEREQ},
        // Blocks of synchronous exchanges, engine-internal requests and parts are not the host's.
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_PROCEEDING, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_PROCEEDING},
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_RUNNING, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_RUNNING},
        {OFFLINE_CTRL_KIND_PART, OFFLINE_CTRL_USED_UPLOAD, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_USED_UPLOAD},
        {OFFLINE_CTRL_KIND_PART, OFFLINE_CTRL_PART_DONE, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_PART_DONE},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state);
        uint32_t handle = Take(c.kind, c.state);
        EXPECT_EQ(c.expected, engine().OfflineRelease(handle));
        // The state can be read after the release because a block's storage stays in place; only
        // its use ends.
        EXPECT_EQ(c.after, Peer::State(handle));
        // Block and transport handle must agree: the handle is gone exactly when the block is
        // idle. A live handle with an idle block would be lost to the pool.
        EXPECT_EQ(c.after != OFFLINE_CTRL_IDLE, HandleAlive(handle));
        // The refused and the marked rows leave their block busy, so it is cleared before the next
        // row takes one.
        Peer::ReleaseAll();
    }
    // Refusing a block for its kind is an ordinary answer and makes no exception report, unlike a
    // number outside the range.
    EXPECT_TRUE(kem_testing::TakeExceptionReports().empty());
}

// Cancel differs from release in the running states: an unpinned block goes idle at once instead
// of being marked, and one already marked for release is freed as well. The kinds that are not the
// host's are refused in the same way.
TEST_F(CtrlTest, HostCancelByKindAndState) {
    const HostCase cases[] = {
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING, OFFLINE_OK, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, OFFLINE_OK, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_DOWNLOAD, OFFLINE_OK, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_RELEASEREQ, OFFLINE_OK, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_PROCEEDING, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_PROCEEDING},
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_RUNNING, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_RUNNING},
        {OFFLINE_CTRL_KIND_PART, OFFLINE_CTRL_USED_UPLOAD, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_USED_UPLOAD},
        {OFFLINE_CTRL_KIND_PART, OFFLINE_CTRL_PART_DONE, OFFLINE_E_INVALID_HANDLE, OFFLINE_CTRL_PART_DONE},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state);
        uint32_t handle = Take(c.kind, c.state);
        EXPECT_EQ(c.expected, engine().OfflineCancel(handle));
        EXPECT_EQ(c.after, Peer::State(handle));
        EXPECT_EQ(c.after != OFFLINE_CTRL_IDLE, HandleAlive(handle));
        Peer::ReleaseAll();
    }
}

TEST_F(CtrlTest, IdleMissingAndLoggedOutHandles) {
    uint32_t idle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING);
    ASSERT_EQ(OFFLINE_OK, engine().OfflineCancel(idle));
    // An idle block is refused for both calls but not reported: the number is in range, and a late
    // second call by the host is nothing exceptional.
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineRelease(idle));
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineCancel(idle));
    EXPECT_TRUE(kem_testing::TakeExceptionReports().empty());

    // With 16 blocks the valid numbers are 0 to 15, so 16 tests the boundary and 1000 a number far
    // outside.
    for (uint32_t beyond : {16u, 1000u}) {
        EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineRelease(beyond));
        EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineCancel(beyond));
        // Taking the reports also empties the list, which is why the second pass counts two again
        // and not four.
        auto reports = kem_testing::TakeExceptionReports();
        ASSERT_EQ(2u, reports.size());
        EXPECT_EQ(kem_testing::ExceptionReport::kInterfaceErr, reports[0].kind);
        EXPECT_EQ("fileHandle", reports[0].arg);
        // The report carries 0 as its value, not the offending handle number.
        EXPECT_EQ(0u, reports[0].value);
        EXPECT_EQ("kem_offlinefile_release", reports[0].function);
        EXPECT_EQ("offline", reports[0].module);
        EXPECT_EQ("kem_offlinefile_cancel", reports[1].function);
    }

    // The login is checked before the block is touched: the handle is good, yet both calls are
    // refused and the running upload keeps its state.
    uint32_t busy = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD);
    Peer::ClearLogin();
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, engine().OfflineRelease(busy));
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, engine().OfflineCancel(busy));
    EXPECT_EQ(OFFLINE_CTRL_USED_UPLOAD, Peer::State(busy));
}

// Handle numbers are reused, so a late release by the previous owner could hit a stranger's block.
// The generation, which changes with each use, tells the two uses apart.
TEST_F(CtrlTest, SecondReleaseLeavesTheHandlesNextOwnerAlone) {
    uint32_t oldGen = 0;
    uint32_t handle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING, &oldGen);
    ASSERT_EQ(OFFLINE_OK, engine().OfflineRelease(handle));

    uint32_t newGen = 0;
    // Makes the transport hand out the same number next. Otherwise the second block could get
    // another handle and the test would prove nothing.
    ASSERT_TRUE(kem_testing::ReissueNext(handle));
    uint32_t again = Take(OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_PROCEEDING, &newGen);
    ASSERT_EQ(handle, again);
    EXPECT_NE(oldGen, newGen);

    // The host passes a bare number without a generation. What protects the new use in this case
    // is its kind: an exchange is not the host's to release.
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineRelease(handle));
    EXPECT_FALSE(engine().FreeOfflineCtrlIfCurrent(handle, oldGen));
    EXPECT_EQ(OFFLINE_CTRL_PROCEEDING, Peer::State(handle));
    EXPECT_TRUE(HandleAlive(handle));
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        EXPECT_EQ(nullptr, engine().GetOfflineCtrlIfCurrent(handle, oldGen));
        EXPECT_NE(nullptr, engine().GetOfflineCtrlIfCurrent(handle, newGen));
        // Generation 0 does not act as a wildcard that matches whatever use is current.
        EXPECT_EQ(nullptr, engine().GetOfflineCtrlIfCurrent(handle, 0));
    }
    EXPECT_FALSE(Peer::Pin(handle, oldGen));
    EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(handle, newGen));
    EXPECT_FALSE(HandleAlive(handle));
    // A release of a block that is already idle touches nothing.
    engine().FreeOfflineCtrlContent(engine().GetOfflineCtrlByHandle(handle));
    EXPECT_EQ(OFFLINE_CTRL_IDLE, Peer::State(handle));
}

TEST_F(CtrlTest, ReportsAreMadeAfterTheEngineMutexIsUnlocked) {
    // During the report another thread must be able to take the engine mutex.
    std::vector<bool> lockable;
    std::vector<std::thread> others;
    // Runs while a report is being made. The lock is tried from another thread because a try from
    // the reporting thread itself would say nothing if the mutex were recursive.
    TheSeams().onInterfaceReport = [&lockable, &others, this] {
        // Shared between the callback and the thread, since a thread stuck on the mutex may set
        // the flag long after the callback has given up waiting and returned.
        auto taken = std::make_shared<std::atomic<bool>>(false);
        // The threads are collected and joined at the end of the test. Joining inside the callback
        // would deadlock if the reporting thread did hold the mutex.
        others.emplace_back([taken, this] {
            engine().LockCtrl();
            engine().UnlockCtrl();
            *taken = true;
        });
        // The time limit turns a held mutex into a recorded false instead of a hang.
        lockable.push_back(engine_testing::WaitFor([taken] { return taken->load(); }, std::chrono::seconds(2)));
    };
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineRelease(500));
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().OfflineCancel(500));
    // The callback refers to locals of this test, so it must be removed before they go out of
    // scope.
    TheSeams().onInterfaceReport = nullptr;
    for (std::thread& t : others) {
        t.join();
    }
    // Two entries also mean two reports: one for the release and one for the cancel.
    EXPECT_EQ((std::vector<bool>{true, true}), lockable);
}

TEST_F(CtrlTest, HandlesRunOut) {
    // SetUp has already started the engine with 16 handles, so it must be shut down before it can
    // start again with three.
    UninitAndSettle();
    ASSERT_EQ(OFFLINE_OK, Init(3));
    std::vector<uint32_t> handles;
    for (int i = 0; i < 3; ++i) {
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &handle, nullptr));
        handles.push_back(handle);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), handles);
    uint32_t extra = 0;
    // A failure of the transport is passed on as its own code added to OFFLINE_E_TRANSPORT, so the
    // caller can still see that the handles ran out.
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_NO_HANDLE, engine().CreateOfflineCtrl(0, 0, &extra, nullptr));
    // Freeing the middle handle leaves 1 as the one free number, and the next call must receive
    // exactly that.
    engine().FreeOfflineCtrlContent(engine().GetOfflineCtrlByHandle(1));
    EXPECT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &extra, nullptr));
    EXPECT_EQ(1u, extra);
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().CreateOfflineCtrl(0, 0, nullptr, nullptr));
}

// Byte image of a block that holds nothing but its handle, generation and state.
std::vector<unsigned char> BareBlock(uint32_t handle, uint32_t generation, EN_OFFLINE_CTRL_STATE state) {
    // The memset also clears the padding between the fields. Without it a byte comparison could
    // differ in bytes that belong to no field.
    OfflineCtrl bare;
    memset(static_cast<void*>(&bare), 0, sizeof(bare));
    bare.ulHandle = handle;
    bare.ulGeneration = generation;
    bare.enCtrlState = state;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&bare);
    return std::vector<unsigned char>(bytes, bytes + sizeof(bare));
}

// Copies the raw bytes, so a comparison covers fields that no test names, including ones added
// later. Both callers hold the engine mutex while they read.
std::vector<unsigned char> Bytes(const OfflineCtrl* ctrl) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(ctrl);
    return std::vector<unsigned char>(bytes, bytes + sizeof(*ctrl));
}

TEST_F(CtrlTest, TakingABlockZeroesAllButItsHandleAndGeneration) {
    // Leftovers in an idle block (numbers, flags, user data) must not reach the next use.
    OfflineCtrl* ctrl = Peer::Storage(0);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        ASSERT_EQ(OFFLINE_CTRL_IDLE, ctrl->enCtrlState);
        // The values planted from here on own no memory, so a block that is simply overwritten
        // with zeroes leaks nothing in this test.
        ctrl->ulParentHandle = 7;
        ctrl->userInfo = ctrl;
        ctrl->bMultiPart = 1;
        ctrl->llExistFileSize = 99;
        ctrl->llPartFileSize = 5;
        ctrl->ulPartId = 3;
        ctrl->iThreadNum = 2;
        ctrl->bDownDelete = 1;
        ctrl->bUseZvoFile = 1;
        ctrl->bIsRetry = 1;
        ctrl->OffLineRspNotify = Result;
        ctrl->offlineProgNotify = Progress;
        ctrl->iCompressCheckType = 4;
        ctrl->iCheckItem = 3;
        ctrl->bCheckGEB = 1;
        ctrl->stFileParam.lFileSize = 1234;
        ctrl->enCtrlKind = OFFLINE_CTRL_KIND_PART;
        ctrl->ulParentGeneration = 9;
        ctrl->ulPinCount = 4;
        // Kind, parent generation, pin count and claim matter most: a leftover pin count, for
        // instance, would keep the next use from being freed at its release.
        ctrl->enClaim = OFFLINE_CLAIM_ENDED;
    }
    uint32_t handle = 0, generation = 0;
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &handle, nullptr, &generation));
    // The leftovers were planted in block 0, so the new use must land there for the comparison to
    // mean anything.
    ASSERT_EQ(0u, handle);
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    // The expected image has zero for the kind too, so a block made by CreateOfflineCtrl starts
    // with the kind whose value is 0.
    EXPECT_EQ(BareBlock(0, generation, OFFLINE_CTRL_PROCEEDING), Bytes(ctrl));
}

TEST_F(CtrlTest, ReleaseFreesEverythingTheBlockOwns) {
    uint32_t generation = 0;
    uint32_t handle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, &generation);
    OfflineCtrl* ctrl = Peer::Storage(handle);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        // Addresses of the text pointers that a block owns. A new owned text needs an entry here,
        // or its release goes untested.
        char** texts[] = {&ctrl->pcLocalPath,   &ctrl->opAuth,          &ctrl->pcSignature,   &ctrl->pcFileId,
                          &ctrl->PreUploadURL,  &ctrl->pcErrorMsg,      &ctrl->pcErrorCode,   &ctrl->pcErrorType,
                          &ctrl->pcDownloadPath, &ctrl->pcDownloadURL,  &ctrl->pcResumeUpURL, &ctrl->pcResumeDownURL,
                          &ctrl->pcStaffaccount, &ctrl->pcUserAgent,
                          &ctrl->stFileParam.pcFileName, &ctrl->stFileParam.pcParentId, &ctrl->stFileParam.pcSha1,
                          &ctrl->stFileParam.pcMd5, &ctrl->stFileParam.pcBlockMd5, &ctrl->stFileParam.CreateTime,
                          &ctrl->stFileParam.ModifieTime, &ctrl->stFileParam.pcEncryptKey,
                          &ctrl->stFileParam.pcDeleteFlag, &ctrl->stFileParam.pcFileType,
                          &ctrl->stFileParam.pcGroupId};
        // Each field gets a heap copy of its own, so freeing one field cannot invalidate another.
        for (char** text : texts) {
            *text = Offline_strdup("owned text");
        }
        // The timer fields must be null afterwards as well, or the byte comparison with the bare
        // block fails.
        ctrl->UploadFileTimer = OSAD_CreateRelTimerM([](void*) {}, 0, __LINE__, __FILE__);
        ctrl->DownloadFileTimer = OSAD_CreateRelTimerM([](void*) {}, 0, __LINE__, __FILE__);
        ctrl->userInfo = ctrl;
        ctrl->OffLineRspNotify = Result;
        ctrl->llCurTransFileSize = 77;
        for (uint32_t part = 1; part <= 3; ++part) {
            // Allocated with malloc and handed over with the list: the release takes the entries
            // out, and the test does not free them itself.
            auto* filePart = static_cast<FilePart*>(malloc(sizeof(FilePart)));
            *filePart = FilePart{part, 10, FILE_PART_STATE_TO_SEND};
            Peer::Parts(handle).push_back(filePart);
        }
    }
    EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(handle, generation));
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    // The generation survives the release. The comparison shows that the pointers are cleared;
    // that their memory was really freed shows under a leak checker.
    EXPECT_EQ(BareBlock(handle, generation, OFFLINE_CTRL_IDLE), Bytes(ctrl));
    ASSERT_TRUE(Peer::HasPartList(handle));  // the entry stays, its list is empty
    EXPECT_TRUE(Peer::Parts(handle).empty());
}

TEST_F(CtrlTest, ReleaseOfAPinnedUseWaitsForTheLastUnpin) {
    // While an owner calls the transport on the handle, the handle must not
    // go to another exchange: every release path ends the use at once and
    // leaves the block and its handle to the last unpin.
    struct Case {
        // One way to end a use. Only the owner's release needs the generation; the other two go by
        // the handle alone, but share the signature so that one loop can run them all.
        const char* path;
        std::function<void(CHTTPOfflineImpl&, uint32_t handle, uint32_t generation)> release;
    };
    const Case cases[] = {
        {"host cancel", [](CHTTPOfflineImpl& e, uint32_t h, uint32_t) { EXPECT_EQ(OFFLINE_OK, e.OfflineCancel(h)); }},
        {"owner release", [](CHTTPOfflineImpl& e, uint32_t h,
                             uint32_t g) { EXPECT_TRUE(e.FreeOfflineCtrlIfCurrent(h, g)); }},
        {"block release", [](CHTTPOfflineImpl& e, uint32_t h,
                             uint32_t) { e.FreeOfflineCtrlContent(e.GetOfflineCtrlByHandle(h)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t generation = 0;
        uint32_t handle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, &generation);
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            OfflineCtrl* ctrl = engine().GetOfflineCtrlByHandle(handle);
            // The callbacks are set so that the check below can see the release clear them.
            ctrl->OffLineRspNotify = Result;
            ctrl->offlineProgNotify = Progress;
        }
        // Pinned twice, so that the test can tell the last unpin from any unpin.
        ASSERT_TRUE(Peer::Pin(handle, generation));
        ASSERT_TRUE(Peer::Pin(handle, generation));
        c.release(engine(), handle, generation);
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            // The lookup by generation still finds the use after its release. The pin holders need
            // that to reach the block they are about to give back.
            OfflineCtrl* ctrl = engine().GetOfflineCtrlIfCurrent(handle, generation);
            ASSERT_NE(nullptr, ctrl);
            EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, ctrl->enCtrlState);
            EXPECT_EQ(nullptr, ctrl->OffLineRspNotify);  // no result reaches the host any more
            EXPECT_EQ(nullptr, ctrl->offlineProgNotify);
        }
        // A use that has ended takes no new pins. If it did, the count would be three and the two
        // unpins below would not free the block.
        EXPECT_FALSE(Peer::Pin(handle, generation));
        EXPECT_TRUE(HandleAlive(handle));
        // Takes the count from two to one, so block and handle must stay as they are. The next
        // unpin takes it to zero and frees both.
        Peer::Unpin(handle, generation);
        EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, Peer::State(handle));
        EXPECT_TRUE(HandleAlive(handle));
        Peer::Unpin(handle, generation);
        EXPECT_EQ(OFFLINE_CTRL_IDLE, Peer::State(handle));
        EXPECT_FALSE(HandleAlive(handle));
    }

    // A host release before the transfer started waits for the pin as well.
    uint32_t generation = 0;
    // Without the pin, this release of a transfer that has not started would free the block at
    // once; with it, the block is marked and waits.
    uint32_t handle = Take(OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_PROCEEDING, &generation);
    ASSERT_TRUE(Peer::Pin(handle, generation));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineRelease(handle));
    EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, Peer::State(handle));
    Peer::Unpin(handle, generation);
    EXPECT_EQ(OFFLINE_CTRL_IDLE, Peer::State(handle));
}

TEST_F(CtrlTest, HandleGoesBackOnlyAfterTheBlockIsClearOutsideTheEngineMutex) {
    // When the transport lets go of the handle (and waits for its running
    // callbacks), the block must already be idle and the engine mutex free:
    // a callback of the old use then finds nothing and can lock.
    struct Seen {
        // What the release callback observed: the handle given back, the state of its block at
        // that moment, and whether another thread could take the engine mutex.
        uint32_t handle;
        EN_OFFLINE_CTRL_STATE state;
        bool lockable;
    };
    std::vector<Seen> seen;
    // Called at the moment the handle goes back to the transport, so it samples the state in the
    // middle of the release and not after it.
    TheSeams().onReleaseHandle = [&seen, this](uint32_t handle) {
        auto taken = std::make_shared<std::atomic<bool>>(false);
        // Plays the part of a transport callback that needs the engine mutex while its handle is
        // being released.
        std::thread other([taken, this] {
            engine().LockCtrl();
            engine().UnlockCtrl();
            *taken = true;
        });
        bool lockable = engine_testing::WaitFor([taken] { return taken->load(); }, std::chrono::seconds(2));
        other.join();
        seen.push_back({handle, Peer::State(handle), lockable});
    };
    struct Case {
        const char* path;
        EN_OFFLINE_CTRL_KIND kind;
        EN_OFFLINE_CTRL_STATE state;
        std::function<void(CHTTPOfflineImpl&, uint32_t handle, uint32_t generation)> release;
    };
    const Case cases[] = {
        {"owner release", OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_RUNNING,
         [](CHTTPOfflineImpl& e, uint32_t h, uint32_t g) { e.FreeOfflineCtrlIfCurrent(h, g); }},
        {"host release", OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING,
         [](CHTTPOfflineImpl& e, uint32_t h, uint32_t) { e.OfflineRelease(h); }},
        {"host cancel", OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_DOWNLOAD,
         [](CHTTPOfflineImpl& e, uint32_t h, uint32_t) { e.OfflineCancel(h); }},
        {"logout", OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_PROCEEDING,
         [](CHTTPOfflineImpl& e, uint32_t h, uint32_t) { e.FreeOfflineCtrl(h); }},
        {"last unpin", OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD,
         [](CHTTPOfflineImpl& e, uint32_t h, uint32_t g) {
             // Under the pin the cancel only marks the block. The handle goes back within Unpin(),
             // which must keep the same order as the direct paths.
             Peer::Pin(h, g);
             e.OfflineCancel(h);
             Peer::Unpin(h, g);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        seen.clear();
        uint32_t generation = 0;
        uint32_t handle = Take(c.kind, c.state, &generation);
        c.release(engine(), handle, generation);
        // Exactly one entry: a second release of the same number could hit whoever received it in
        // the meantime.
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(handle, seen[0].handle);
        EXPECT_EQ(OFFLINE_CTRL_IDLE, seen[0].state);
        EXPECT_TRUE(seen[0].lockable);
    }
    // The callback writes to the local list, so it is taken out before the list is destroyed.
    TheSeams().onReleaseHandle = nullptr;
}

// If the transport issues a number whose block is still busy, the new request has to fail. Taking
// the block over would mix the state of two transfers.
TEST_F(CtrlTest, BlockStillInUseIsLeftAloneAndTheNewHandleGoesBack) {
    uint32_t generation = 0;
    uint32_t handle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, &generation);
    // The transport forgets the handle while its block is still busy: it may
    // issue the same number to the next caller.
    ASSERT_EQ(HTTPAPI_OK, HTTPAPI_ReleaseHandle(handle));
    ASSERT_TRUE(kem_testing::ReissueNext(handle));
    uint32_t again = 0, newGeneration = 0;
    // The call fails but has already written the handle number, so a caller must go by the return
    // code and not by the output.
    EXPECT_EQ(OFFLINE_E_CTRL_IN_USE, engine().CreateOfflineCtrl(0, 0, &again, nullptr, &newGeneration));
    EXPECT_EQ(handle, again);
    EXPECT_FALSE(HandleAlive(handle));  // the new handle was given back
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    // The old generation still matches, so the failed attempt did not start a new use of the
    // block.
    OfflineCtrl* ctrl = engine().GetOfflineCtrlIfCurrent(handle, generation);
    ASSERT_NE(nullptr, ctrl);  // the busy use keeps its block
    EXPECT_EQ(OFFLINE_CTRL_USED_UPLOAD, ctrl->enCtrlState);
    EXPECT_EQ(OFFLINE_CTRL_KIND_UPLOAD, ctrl->enCtrlKind);
}

// The check compares the state and has no side effect. It answers 1 for the exact state asked
// about, and 0 for another state or a null block.
TEST_F(CtrlTest, ProgressStateTestNeverReleases) {
    EXPECT_EQ(0u, engine().CheckOfflineCtrlState(nullptr, OFFLINE_CTRL_USED_UPLOAD));
    uint32_t handle = Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD);
    OfflineCtrl* ctrl = engine().GetOfflineCtrlByHandle(handle);
    EXPECT_EQ(1u, engine().CheckOfflineCtrlState(ctrl, OFFLINE_CTRL_USED_UPLOAD));
    EXPECT_EQ(0u, engine().CheckOfflineCtrlState(ctrl, OFFLINE_CTRL_USED_DOWNLOAD));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineRelease(handle));  // marked for release
    // The same question now gets 0, since the release has changed the state to the marked one. The
    // block and its handle are still there for their owner.
    EXPECT_EQ(0u, engine().CheckOfflineCtrlState(ctrl, OFFLINE_CTRL_USED_UPLOAD));
    EXPECT_EQ(OFFLINE_CTRL_USED_RELEASEREQ, Peer::State(handle));
    EXPECT_TRUE(HandleAlive(handle));
}

// Logout frees a transfer that has not started, and marks running transfers and exchanges in both
// states, as their owners are still using them. A finished part is left as it is.
TEST_F(CtrlTest, LogoutReleaseMarksWhatOthersOwn) {
    // The third column is not used in this table; the loop checks the state alone.
    const HostCase cases[] = {
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_PROCEEDING, 0, OFFLINE_CTRL_IDLE},
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_PROCEEDING, 0, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_EXCHANGE, OFFLINE_CTRL_RUNNING, 0, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, 0, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_DOWNLOAD, 0, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_RELEASEREQ, 0, OFFLINE_CTRL_USED_RELEASEREQ},
        {OFFLINE_CTRL_KIND_PART, OFFLINE_CTRL_PART_DONE, 0, OFFLINE_CTRL_PART_DONE},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state);
        uint32_t handle = Take(c.kind, c.state);
        engine().FreeOfflineCtrl(handle);
        EXPECT_EQ(c.after, Peer::State(handle));
        Peer::ReleaseAll();
    }
    engine().FreeOfflineCtrl(3);  // idle: nothing
    // A number far beyond the 16 blocks is ignored in the same way as an idle one.
    engine().FreeOfflineCtrl(5000);
    EXPECT_TRUE(Peer::AllIdle());
}

TEST_F(CtrlTest, BlockReferencesSurviveTheRoundTripThroughAPointer) {
    // The largest 32-bit value appears once as the handle and once as the generation. It would
    // show if either number were cut short, sign-extended or spilled into the other.
    for (OfflineCtrlRef ref : {OfflineCtrlRef{0, 1}, OfflineCtrlRef{649, 0xFFFFFFFFu}, OfflineCtrlRef{0xFFFFFFFFu, 7}}) {
        OfflineCtrlRef back = CHTTPOfflineImpl::UnpackCtrlRef(CHTTPOfflineImpl::PackCtrlRef(ref.ulHandle, ref.ulGeneration));
        EXPECT_EQ(ref.ulHandle, back.ulHandle);
        EXPECT_EQ(ref.ulGeneration, back.ulGeneration);
    }
}

// ---------------------------------------------------------------------------
// Connection record
// ---------------------------------------------------------------------------

class ConnectionTest : public CtrlTest {
protected:
    // The tests put heap strings straight into the engine's fields. They are freed and the records
    // reset before the base class shuts down, so that no later step finds a dangling pointer.
    void TearDown() override {
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            free(engine_fields().m_stProxy.proxyIP);
            free(engine_fields().m_stProxy.proxyUserName);
            free(engine_fields().m_stProxy.pucProxyPd);
            free(engine_fields().m_stReverseProxy.reverseProxyIP);
            free(engine_fields().m_stTlsPara.ca_cert_path);
            OfflineDropSecret(&engine_fields().m_stTlsKeyPw.pucCipher);
            engine_fields().m_stProxy = OfflineProxyRecord{};
            engine_fields().m_stReverseProxy = OfflineReverseProxyRecord{};
            engine_fields().m_stTlsPara = OfflineTlsPara{};
            engine_fields().timeout = engine_fields().tryConnectTimeout = engine_fields().DSCP = 0;
        }
        CtrlTest::TearDown();
    }
    // Keeps a proxy with a password enciphered as a login does.
    void SetProxy(const char* password, uint32_t mode) {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        OfflineProxyRecord& proxy = engine_fields().m_stProxy;
        proxy.proxyIP = Offline_strdup("10.0.0.8");
        proxy.proxyPort = 3128;
        proxy.proxyAuthMode = mode;
        proxy.proxyUserName = Offline_strdup("proxy-user");
        proxy.pucProxyPd = static_cast<unsigned char*>(calloc(1, OFFLINE_SECRET_BLOCK_LEN));
        // On entry the room in the buffer, on return the length of the cipher text, which is kept
        // as ulPdLen and needed to decipher it. The password must be short enough for its cipher
        // text to fit in one OFFLINE_SECRET_BLOCK_LEN.
        uint32_t length = OFFLINE_SECRET_BLOCK_LEN;
        // A failing ASSERT leaves this helper but not the test that called it, so later errors in
        // that test may stem from here.
        ASSERT_EQ(0u, Offline_CommonEncrypt(reinterpret_cast<const unsigned char*>(password),
                                            static_cast<uint32_t>(strlen(password)), proxy.aucKey,
                                            OFFLINE_SECRET_KEY_LEN, proxy.aucIv, OFFLINE_SECRET_IV_LEN,
                                            proxy.pucProxyPd, &length));
        proxy.ulPdLen = length;
    }
};

// Sets each login setting to a distinct value and compares the record the transport receives, so
// that swapped or forgotten fields show up.
TEST_F(ConnectionTest, RecordCarriesTheLoginsSettings) {
    SetProxy("pr0xy-secret", 1);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine_fields().m_stReverseProxy.reverseProxyIP = Offline_strdup("10.0.0.9");
        engine_fields().m_stReverseProxy.reverseProxyPort = 8443;
        engine_fields().m_stTlsPara.ca_cert_path = Offline_strdup("/tmp/ca.pem");
        // The key password is held enciphered, as a login keeps it.
        OfflineSecretRecord& keyPw = engine_fields().m_stTlsKeyPw;
        uint32_t cipherCode = 0;
        ASSERT_EQ(OFFLINE_SECRET_OK, OfflineHoldSecret("key-pw", &keyPw.pucCipher, keyPw.aucKey, keyPw.aucIv,
                                                       &keyPw.ulLen, &cipherCode));
        engine_fields().m_stTlsPara.en_verify_server_mode = 1;
        engine_fields().timeout = 30;
        engine_fields().tryConnectTimeout = 5;
        engine_fields().DSCP = 46;
    }
    struct Case {
        uint32_t tlsMode, timeOut;
        bool tlsTexts;
        uint32_t timeout, connectTimeout;
    };
    // A time limit of 0 falls back to the login's 30 and 5. A limit of 10 replaces both, the
    // connect timeout included. The certificate texts are passed on in mode 2 alone, although the
    // login holds them throughout.
    for (Case c : {Case{0, 0, false, 30, 5}, Case{1, 10, false, 10, 10}, Case{2, 0, true, 30, 5}}) {
        SCOPED_TRACE(c.tlsMode);
        uint32_t handle = 0;
        // Mode 2 names a CA file that does not exist: the transport may refuse
        // it, the record it was given is what counts here.
        (void)engine().CreateOfflineCtrl(c.tlsMode, c.timeOut, &handle, nullptr);
        engine_testing::SeenConfig seen = engine_testing::LastHandleConfig();
        EXPECT_EQ("10.0.0.8", seen.proxyIP);
        EXPECT_EQ(3128u, seen.proxyPort);
        EXPECT_EQ(1u, seen.proxyAuthMode);
        EXPECT_EQ("proxy-user", seen.proxyUser);
        // Stored enciphered, the password must reach the transport as the original text.
        EXPECT_EQ("pr0xy-secret", seen.proxyPassword);
        EXPECT_EQ("10.0.0.9", seen.reverseProxyIP);
        EXPECT_EQ(8443u, seen.reverseProxyPort);
        EXPECT_EQ(c.tlsMode, seen.tlsMode);
        EXPECT_EQ(c.tlsTexts, seen.hasTlsTexts);
        if (c.tlsTexts) {
            EXPECT_EQ("/tmp/ca.pem", seen.caCertPath);
            EXPECT_EQ("key-pw", seen.clientKeyPassword);
            EXPECT_EQ(1u, seen.verifyMode);
        }
        EXPECT_EQ(c.timeout, seen.timeout);
        EXPECT_EQ(c.connectTimeout, seen.connectTimeout);
        EXPECT_EQ(46u, seen.dscp);
        // The create call may or may not have produced a handle, so whatever it took is released
        // before the next mode.
        Peer::ReleaseAll();
    }
}

// With authentication mode 0 the stored user name and password stay behind, even though the login
// has both; address and port are still used.
TEST_F(ConnectionTest, ProxyWithoutAuthenticationSendsNoCredentials) {
    SetProxy("unused", 0);
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &handle, nullptr));
    engine_testing::SeenConfig seen = engine_testing::LastHandleConfig();
    EXPECT_EQ("10.0.0.8", seen.proxyIP);
    EXPECT_EQ(0u, seen.proxyAuthMode);
    EXPECT_EQ("(null)", seen.proxyUser);
    EXPECT_EQ("(null)", seen.proxyPassword);
}

TEST_F(ConnectionTest, UndecipherablePasswordMakesNoHandle) {
    // A mode other than 0, so that the password is needed and has to be deciphered.
    SetProxy("pr0xy-secret", 2);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine_fields().m_stProxy.ulPdLen = 5;  // not a whole cipher block
    }
    // The count is taken beforehand to show that the failure comes before the transport is asked.
    // There is then no handle to give back and no block to clear.
    int calls = TheSeams().createHandleCalls.load();
    uint32_t handle = 0;
    EXPECT_EQ(OFFLINE_R_BAD_ARGUMENT, engine().CreateOfflineCtrl(0, 0, &handle, nullptr));
    EXPECT_EQ(calls, TheSeams().createHandleCalls.load());
    EXPECT_TRUE(Peer::AllIdle());
}

}  // namespace
