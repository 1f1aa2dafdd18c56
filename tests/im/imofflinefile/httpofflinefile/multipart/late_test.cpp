// Part completions that come late: after their part block was released,
// after the upload ended or the host let it go. They must leave the upload's
// block, its next use and the response queue alone.
#include "multipart_fixture.h"

namespace multipart_testing {
namespace {

enum class Late { kNone, kChildReleased, kChildDone, kUploadEnded, kHostReleased, kOutcomeTaken };

struct LateCase {
    const char* label;
    Late late;
    uint32_t status = 200;  // of the part's reply
};

class LateCompletionTest : public MultiPartTest, public ::testing::WithParamInterface<LateCase> {
protected:
    // Sends a message for no block and waits until the dispatcher has seen
    // it: whatever was queued before it has been processed by then.
    void Drain() {
        RspNotifyMsg marker;
        marker.ulType = OFFLINE_RSP_UPLOAD;
        marker.ulHandle = OFFLINE_MAX_CTRL_NUM - 1;
        marker.ulGeneration = 0;
        const int before = LateMessages();
        engine().PushRspNotify(marker);
        ASSERT_TRUE(login_testing::WaitFor([before] { return LateMessages() > before; }));
    }
};

TEST_P(LateCompletionTest, OnlyACompletionOfTheCurrentPartOfARunningUploadActs) {
    const Late late = GetParam().late;
    OfflineCtrlRef upload{0, 0}, part{0, 0};
    using Peer = CHTTPOfflineImplTestPeer;
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &upload.ulHandle, nullptr, &upload.ulGeneration,
                                                     OFFLINE_CTRL_KIND_UPLOAD));
    ASSERT_EQ(OFFLINE_OK,
              engine().CreateOfflineCtrl(0, 0, &part.ulHandle, "Test", &part.ulGeneration, OFFLINE_CTRL_KIND_PART));
    OfflineCtrlRef parentOfPart = upload;
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        OfflineCtrl* u = engine().GetOfflineCtrlIfCurrent(upload.ulHandle, upload.ulGeneration);
        ASSERT_TRUE(Peer::SetState(upload, late == Late::kHostReleased ? OFFLINE_CTRL_USED_RELEASEREQ
                                                                        : OFFLINE_CTRL_USED_UPLOAD));
        u->bMultiPart = 1;
        u->stFileParam.lFileSize = 10;
        u->iThreadNum = 1;
        u->offlineProgNotify = nullptr;
        FilePart* entry = static_cast<FilePart*>(malloc(sizeof(FilePart)));
        *entry = FilePart{1, 10, FILE_PART_STATE_TO_SEND};
        Peer::Parts(upload.ulHandle).push_back(entry);
        Peer::OpenRun(upload);
        if (late == Late::kOutcomeTaken) {
            ASSERT_TRUE(Peer::Claim(upload, OFFLINE_CLAIM_SETTLED));
        }
        if (late == Late::kUploadEnded) {
            parentOfPart.ulGeneration += 1000;  // a use of the handle that is not this one
        }
        OfflineCtrl* p = engine().GetOfflineCtrlIfCurrent(part.ulHandle, part.ulGeneration);
        ASSERT_TRUE(Peer::SetState(part, late == Late::kChildDone ? OFFLINE_CTRL_PART_DONE : OFFLINE_CTRL_USED_UPLOAD));
        p->llPartFileSize = 10;
        p->ulPartId = 1;
        p->ulParentHandle = parentOfPart.ulHandle;
        p->ulParentGeneration = parentOfPart.ulGeneration;
    }
    if (late == Late::kChildReleased) {
        ASSERT_TRUE(engine().FreeOfflineCtrlIfCurrent(part.ulHandle, part.ulGeneration));
    }

    char body[] = "{}";
    stHttpRsp reply{};
    reply.ulStatusCode = GetParam().status;
    reply.stHttpBody.pcbody = body;
    reply.stHttpBody.ulBodyLen = 2;
    uint32_t ret = CHTTPOfflineImpl::UploadFilePartRspNotify(part.ulHandle, 0, &reply, 1);
    Drain();

    CHTTPOfflineImpl::CtrlGuard lock(engine());
    OfflineCtrl* u = engine().GetOfflineCtrlIfCurrent(upload.ulHandle, upload.ulGeneration);
    OfflineCtrl* p = engine().GetOfflineCtrlIfCurrent(part.ulHandle, part.ulGeneration);
    const std::list<FilePart*>& list = Peer::Parts(upload.ulHandle);
    if (late == Late::kNone) {
        // The control: the part counts, and the finished upload goes to the
        // result processing (whose commit fails here: nobody is logged in).
        EXPECT_EQ(ret, OFFLINE_OK);
        ASSERT_EQ(Results().size(), 1u);
        EXPECT_EQ(Results()[0].code, OFFLINE_E_NOT_LOGGED_IN) << "the commit ran: the part counted as sent";
        EXPECT_EQ(LateMessages(), 1) << "only the marker";
    } else {
        EXPECT_TRUE(Results().empty());
        EXPECT_EQ(LateMessages(), 1) << "only the marker";
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->llCurTransFileSize, 0u);
        EXPECT_EQ(u->iThreadNum, late == Late::kHostReleased || late == Late::kOutcomeTaken ? 0 : 1);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front()->state, FILE_PART_STATE_TO_SEND);
        if (p != nullptr) {
            EXPECT_EQ(p->enCtrlState, OFFLINE_CTRL_PART_DONE) << "the part thread may let go of its block";
        }
    }
    Peer::ClearRuns();
    lock.Unlock();
    (void)engine().FreeOfflineCtrlIfCurrent(upload.ulHandle, upload.ulGeneration);
    (void)engine().FreeOfflineCtrlIfCurrent(part.ulHandle, part.ulGeneration);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateCompletionTest,
                         ::testing::Values(LateCase{"Current", Late::kNone},
                                           LateCase{"CurrentAnswered201", Late::kNone, 201},
                                           LateCase{"PartBlockReleased", Late::kChildReleased},
                                           LateCase{"PartAlreadyDone", Late::kChildDone},
                                           LateCase{"UploadEnded", Late::kUploadEnded},
                                           LateCase{"HostReleased", Late::kHostReleased},
                                           LateCase{"OutcomeTaken", Late::kOutcomeTaken}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace multipart_testing
