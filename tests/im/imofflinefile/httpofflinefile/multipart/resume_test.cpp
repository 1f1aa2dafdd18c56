// The part list and the resume of an interrupted upload: the merge of the
// server's parts, the refresh of the upload URL, the server's part list and
// what each of its answers does to the upload.
#include <map>
#include <set>
#include <tuple>

#include "multipart_fixture.h"

namespace multipart_testing {
namespace {

using kem_fileserver::ErrorReply;
using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using std::chrono::milliseconds;

constexpr uint64_t kPart = 64 * 1024;

// ---------------------------------------------------------------------------
// The merge
// ---------------------------------------------------------------------------

using Part = std::tuple<uint32_t, uint64_t, uint32_t>;  // number, size, state
constexpr uint32_t H = FILE_PART_STATE_ON_SERVER;
constexpr uint32_t S = FILE_PART_STATE_TO_SEND;

struct MergeCase {
    const char* label;
    uint64_t fileSize;
    std::vector<std::pair<int32_t, uint64_t>> server;
    uint32_t result;
    std::vector<Part> list;
    uint64_t held;
};

class MergeTest : public MultiPartTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, TheListNamesEveryPartOnceWithWhatTheServerHolds) {
    const MergeCase& c = GetParam();
    const uint64_t p = 100;
    OfflineCtrlRef ref{0, 0};
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &ref.ulHandle, nullptr, &ref.ulGeneration));
    ASSERT_TRUE(CHTTPOfflineImplTestPeer::SetState(ref, OFFLINE_CTRL_USED_UPLOAD));
    std::list<PartInfo> server;
    for (const auto& entry : c.server) server.push_back(PartInfo{entry.first, entry.second});
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    auto release = [this, ref, &lock] {
        lock.Unlock();
        EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration));
    };
    engine_fields().m_ulPartTransSize = p;
    OfflineCtrl* ctrl = engine().GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
    ctrl->stFileParam.lFileSize = c.fileSize;
    ctrl->llCurTransFileSize = 77;
    ASSERT_EQ(engine_fields().m_pcUserId, nullptr);
    EXPECT_EQ(engine().SetFilePartInfo(ctrl, server), OFFLINE_E_NOT_LOGGED_IN) << "the part size is a login's";
    engine_fields().m_pcUserId = static_cast<char*>(malloc(5));
    memcpy(engine_fields().m_pcUserId, "1001", 5);
    EXPECT_EQ(engine().SetFilePartInfo(ctrl, server), c.result);
    std::vector<Part> list;
    for (const FilePart* part : CHTTPOfflineImplTestPeer::Parts(ref.ulHandle)) {
        list.emplace_back(part->partId, part->size, part->state);
    }
    EXPECT_EQ(list, c.list);
    if (c.result == OFFLINE_OK) {
        EXPECT_EQ(ctrl->llExistFileSize, c.held);
        EXPECT_EQ(ctrl->llCurTransFileSize, 0u);
        uint64_t covered = 0;
        for (const Part& part : list) covered += std::get<1>(part);
        EXPECT_EQ(covered, c.fileSize) << "the parts cover the file exactly";
    }
    engine_fields().m_ulPartTransSize = 0;
    EXPECT_EQ(engine().SetFilePartInfo(ctrl, server), OFFLINE_E_INVALID_PARAM) << "no part size";
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::Parts(ref.ulHandle).empty());
    ASSERT_TRUE(CHTTPOfflineImplTestPeer::SetState(ref, OFFLINE_CTRL_USED_RELEASEREQ));
    engine_fields().m_ulPartTransSize = p;
    EXPECT_EQ(engine().SetFilePartInfo(ctrl, server), OFFLINE_E_INVALID_PARAM) << "not uploading";
    free(engine_fields().m_pcUserId);
    engine_fields().m_pcUserId = nullptr;
    release();
    EXPECT_TRUE(CHTTPOfflineImplTestPeer::Parts(ref.ulHandle).empty()) << "the release drops the list";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MergeTest,
    ::testing::Values(
        MergeCase{"FreshWithOneByteTail", 201, {}, OFFLINE_OK, {{1, 100, S}, {2, 100, S}, {3, 1, S}}, 0},
        MergeCase{"FreshWholeParts", 300, {}, OFFLINE_OK, {{1, 100, S}, {2, 100, S}, {3, 100, S}}, 0},
        MergeCase{"HeldOneTwoFour",
                  450,
                  {{1, 100}, {2, 100}, {4, 100}},
                  OFFLINE_OK,
                  {{1, 100, H}, {2, 100, H}, {3, 100, S}, {4, 100, H}, {5, 50, S}},
                  300},
        MergeCase{"Unsorted",
                  450,
                  {{4, 100}, {1, 100}, {2, 100}},
                  OFFLINE_OK,
                  {{1, 100, H}, {2, 100, H}, {3, 100, S}, {4, 100, H}, {5, 50, S}},
                  300},
        MergeCase{"ShortPartsAreResentInFull",
                  450,
                  {{1, 60}, {2, 100}, {5, 50}},
                  OFFLINE_OK,
                  {{1, 100, S}, {2, 100, H}, {3, 100, S}, {4, 100, S}, {5, 50, S}},
                  100},
        MergeCase{"RepeatsZeroNegativeAndPastTheEndAreIgnored",
                  450,
                  {{-1, 100}, {0, 100}, {1, 100}, {1, 100}, {2, 100}, {9, 100}},
                  OFFLINE_OK,
                  {{1, 100, H}, {2, 100, H}, {3, 100, S}, {4, 100, S}, {5, 50, S}},
                  200},
        MergeCase{"AFullSizedLastPartOfAShortTailIsResent",
                  450,
                  {{5, 100}},
                  OFFLINE_OK,
                  {{1, 100, S}, {2, 100, S}, {3, 100, S}, {4, 100, S}, {5, 50, S}},
                  0},
        MergeCase{"TheServerHoldsEveryByte", 300, {{1, 100}, {2, 100}, {3, 100}}, OFFLINE_E_PART_LIST, {}, 0}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Resume end to end
// ---------------------------------------------------------------------------

class ResumeTest : public MultiPartTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs an upload of five parts (the last one short) whose part 3 never
    // arrives, and cancels it once the other four are on the server.
    ResumeData InterruptedUpload(const std::string& content) {
        Rule stall;
        stall.method = "PUT";
        stall.path = "/upload/*";
        stall.query = {{PartKey(), "3"}};
        stall.fault.action = Fault::Action::kStallRequestBody;
        stall.fault.bytes = 0;
        int id = server_->AddRule(stall);
        OfflineCtrlRef ref = StartUpload();
        EXPECT_TRUE(login_testing::WaitFor([] { return ProgressCalls().size() >= 4; }, std::chrono::seconds(30)));
        ResumeData data;
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            OfflineCtrl* c = engine().GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
            EXPECT_NE(c, nullptr);
            if (c != nullptr) {
                data.fileId = c->pcFileId;
                data.upUrl = c->PreUploadURL;
                data.md5 = c->stFileParam.pcMd5 != nullptr ? c->stFileParam.pcMd5 : "";
                data.downUrl = c->pcDownloadURL != nullptr ? c->pcDownloadURL : "";
                data.opAuth = c->opAuth != nullptr ? c->opAuth : "";
            }
        }
        EXPECT_EQ(OFFLINE_OK, engine().OfflineCancel(ref.ulHandle));
        JoinWorkers();
        EXPECT_TRUE(WaitIdle());
        server_->RemoveRule(id);
        EXPECT_TRUE(Results().empty());
        EXPECT_FALSE(Stored());
        EXPECT_EQ(content.size(), 4 * kPart + kPart / 2);
        ClearRecords();
        server_->ClearRequests();
        return data;
    }
};

TEST_P(ResumeTest, OnlyThePartsTheServerLacksAreSentAndTheCommitNamesEveryPart) {
    const int mode = GetParam();
    Start(mode, kPart);
    const std::string content = MakeFile(4 * kPart + kPart / 2);
    ResumeData data = InterruptedUpload(content);
    ASSERT_FALSE(data.upUrl.empty());

    StartUpload("big.bin", &data);
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, 0u);
    EXPECT_EQ(results[0].status, 200u);
    ASSERT_EQ(Stored(), content);
    EXPECT_EQ(PreUploadCalls(), 0) << "a resume announces nothing";

    const std::string oldPath = data.upUrl.substr(data.upUrl.find("/upload/"));
    std::string base = oldPath;
    std::vector<RecordedRequest> all = server_->Requests(Scheme::kHttps);
    if (mode == 1) {
        std::vector<RecordedRequest> refresh = login_testing::RequestsTo(
            *server_, "PUT", "/api/v2/files/" + std::to_string(uid_) + "/" + data.fileId + "/refreshurl");
        ASSERT_EQ(refresh.size(), 1u);
        EXPECT_EQ(refresh[0].body, "{\n   \"uploadUrl\" : \"" + data.upUrl + "\"\n}\n");
        EXPECT_EQ(login_testing::HostHeaders(refresh[0]), (std::vector<std::string>{"Authorization", "Content-Type"}));
        EXPECT_EQ(all.front().index, refresh[0].index) << "the refresh comes first";
        std::vector<RecordedRequest> lists = UploadRequests("GET");
        ASSERT_EQ(lists.size(), 1u);
        base = lists[0].Path();
        EXPECT_NE(base, oldPath) << "the parts go to the refreshed URL";
        EXPECT_EQ(lists[0].target, base);
        // The part list goes on the refresh's handle, with nothing of the refresh.
        EXPECT_TRUE(lists[0].body.empty()) << lists[0].body;
        EXPECT_FALSE(lists[0].HasHeader("Content-Length"));
        EXPECT_EQ(login_testing::HostHeaders(lists[0]), (std::vector<std::string>{"Authorization", "Content-Type"}));
    } else {
        std::vector<RecordedRequest> lists = UploadRequests("GET");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].target, base + "?opAuth=" + data.opAuth);
        EXPECT_EQ(all.front().index, lists[0].index) << "the part list comes first";
    }

    std::set<int> sent;
    for (const RecordedRequest& r : PartRequests()) {
        EXPECT_EQ(r.Path(), base);
        EXPECT_TRUE(sent.insert(PartNumber(r)).second);
    }
    EXPECT_EQ(sent, (std::set<int>{3, 5})) << "part 5, short, is sent again in full";
    std::vector<RecordedRequest> puts = UploadRequests("PUT");
    ASSERT_FALSE(puts.empty());
    const std::string key = PartKey();
    std::string parts;
    for (int n = 1; n <= 5; ++n) parts += (n > 1 ? "," : "") + ("{\"" + key + "\":" + std::to_string(n) + "}");
    EXPECT_EQ(puts.back().body, "{\"parts\":[" + parts + "]}");
    EXPECT_TRUE(puts.back().HasQuery("commit"));

    std::vector<Progress> progress = ProgressCalls();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_GT(progress[0].now, 3 * kPart) << "the held parts count as done";
    EXPECT_EQ(progress[0].total, content.size());
    EXPECT_TRUE(progress[0].now == 4 * kPart || progress[0].now == 3 * kPart + kPart / 2);
    EXPECT_EQ(std::max(progress[0].now, progress[1].now), content.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, ResumeTest, ::testing::Values(1, 2));

// ---------------------------------------------------------------------------
// Answers to the part list and to the refresh
// ---------------------------------------------------------------------------

struct ListCase {
    const char* label;
    std::optional<Reply> reply;  // the part list's answer (none: the server's own)
    bool unknownUpload;          // resume an upload URL the server does not know
    uint32_t code;               // 0: the upload succeeds
};

class PartListTest : public MultiPartTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(PartListTest, EachAnswerOfThePartListEndsTheResumeAsItShould) {
    const ListCase& c = GetParam();
    Start(2, kPart);
    const std::string content = MakeFile(3 * kPart);
    // An upload the server knows and holds no part of.
    ResumeData data;
    {
        OfflineCtrlRef ref = TakeUpload();
        OfflineCtrl* ctrl = nullptr;
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            ctrl = engine().GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
            ASSERT_TRUE(CHTTPOfflineImplTestPeer::SetState(ref, OFFLINE_CTRL_USED_UPLOAD));
        }
        uint32_t status = 0;
        ASSERT_EQ(OFFLINE_OK, CHTTPOfflineImplTestPeer::Calls().PreUploadFile(engine(), ref, &status));
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        data.fileId = ctrl->pcFileId;
        data.upUrl = c.unknownUpload ? server_->BaseUrl(Scheme::kHttps) + "/upload/0123456789abcdef" : ctrl->PreUploadURL;
        data.downUrl = ctrl->pcDownloadURL;
        lock.Unlock();
        ASSERT_TRUE(engine().FreeOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration));
    }
    ClearRecords();
    if (c.reply) {
        Rule list;
        list.method = "GET";
        list.path = "/upload/*";
        list.reply = c.reply;
        server_->AddRule(list);
    }
    StartUpload("big.bin", &data, "op-9");
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    std::vector<RecordedRequest> lists = UploadRequests("GET");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].Query("opAuth"), "op-9");
    if (c.code == 0) {
        EXPECT_EQ(results[0].status, 200u);
        EXPECT_EQ(PartRequests().size(), 3u) << "every part is sent";
        EXPECT_EQ(Stored(), content);
    } else {
        EXPECT_TRUE(results[0].reported);
        EXPECT_EQ(results[0].code, c.code);
        EXPECT_EQ(results[0].status, c.code);
        EXPECT_TRUE(PartRequests().empty());
        EXPECT_FALSE(Stored());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PartListTest,
    ::testing::Values(ListCase{"NotFoundSendsEveryPart", ErrorReply(404, "NotFound", "no parts"), false, 0},
                      ListCase{"EmptyListSendsEveryPart", std::nullopt, false, 0},
                      ListCase{"NoSuchFileHasNoList", std::nullopt, true, OFFLINE_E_PART_UPLOAD},
                      ListCase{"ForbiddenGivesItsStatus", ErrorReply(403, "Forbidden", "not yours"), false, 403},
                      ListCase{"EveryByteHeld",
                               Reply{200,
                                     {{"Content-Type", "application/json"}},
                                     "{\"parts\":[{\"part_id\":1,\"size\":65536},{\"part_id\":2,\"size\":65536},"
                                     "{\"part_id\":3,\"size\":65536}]}"},
                               false, OFFLINE_E_PART_LIST},
                      // A 200 that is not the part list tells nothing of the parts held.
                      ListCase{"TruncatedListIsNoAnswer",
                               Reply{200, {}, "{\"parts\":[{\"part_id\":1,\"size\":65536}"}, false,
                               OFFLINE_E_PREUPLOAD_REPLY},
                      ListCase{"GarbageIsNoAnswer", Reply{200, {}, "Service Unavailable"}, false,
                               OFFLINE_E_PREUPLOAD_REPLY},
                      ListCase{"AnArrayIsNoAnswer", Reply{200, {}, "[]"}, false, OFFLINE_E_PREUPLOAD_REPLY},
                      ListCase{"AnEmptyObjectIsNoAnswer", Reply{200, {}, "{}"}, false, OFFLINE_E_PREUPLOAD_REPLY},
                      ListCase{"AnEmptyBodyIsNoAnswer", Reply{200, {}, ""}, false, OFFLINE_E_PREUPLOAD_REPLY}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

struct RefreshCase {
    const char* label;
    Reply reply;
    uint32_t code;
};

class RefreshTest : public MultiPartTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshTest, AFailedRefreshEndsTheResumeWithACodeThatIsNoSuccess) {
    const RefreshCase& c = GetParam();
    Start(1, kPart);
    MakeFile(3 * kPart);
    Rule refresh;
    refresh.method = "PUT";
    refresh.path = "/api/v2/files/*";
    refresh.reply = c.reply;
    server_->AddRule(refresh);
    ResumeData data{"4711", server_->BaseUrl(Scheme::kHttps) + "/upload/feedfacefeedface", "", std::string(32, 'a'), ""};
    StartUpload("big.bin", &data);
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].reported);
    EXPECT_EQ(results[0].code, c.code);
    EXPECT_EQ(results[0].status, c.code);
    EXPECT_TRUE(UploadRequests().empty()) << "no part list and no part";
    EXPECT_FALSE(Stored());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshTest,
    ::testing::Values(RefreshCase{"EmptyOkIsNoSuccess", Reply{200, {}, ""}, OFFLINE_E_PREUPLOAD_REPLY},
                      RefreshCase{"RefusedGivesItsStatus", ErrorReply(404, "NoSuchFile", "NoSuchFile"), 404},
                      RefreshCase{"NoNewUrlLeavesNoUrlToAsk",
                                  Reply{200, {{"Content-Type", "application/json"}}, "{\"id\":4711}"},
                                  OFFLINE_E_NO_SERVER},
                      RefreshCase{"TruncatedIsNoSuccess", Reply{200, {}, "{\"id\":4711,\"uploadUrl\":\"https:"},
                                  OFFLINE_E_PREUPLOAD_REPLY},
                      RefreshCase{"AnArrayIsNoSuccess", Reply{200, {}, "[{\"uploadUrl\":\"https://h/u\"}]"},
                                  OFFLINE_E_PREUPLOAD_REPLY},
                      // The new URL would take the token to http: nothing is asked of it.
                      RefreshCase{"AnHttpUrlIsRefused",
                                  Reply{200, {}, "{\"id\":4711,\"uploadUrl\":\"http://127.0.0.1:1/upload/x\"}"},
                                  OFFLINE_E_INVALID_PARAM}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.label); });

// A resume URL the host kept is asked for the parts only when it keeps the
// login's https: an http one gets nothing, and the upload fails once.
TEST_F(MultiPartTest, AResumeUrlThatLeavesHttpsIsNotAsked) {
    Start(2, kPart);
    ASSERT_TRUE(server_->StartHttp());
    MakeFile(3 * kPart);
    ResumeData data{"4712", server_->BaseUrl(Scheme::kHttp) + "/upload/feedfacefeedface", "/api/v1/files/1/4712/content",
                    "", ""};
    server_->ClearRequests();
    StartUpload("big.bin", &data, "op-1");
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].reported);
    EXPECT_EQ(results[0].code, OFFLINE_E_INVALID_PARAM);
    EXPECT_TRUE(server_->Requests(Scheme::kHttp).empty());
    EXPECT_TRUE(UploadRequests().empty());
}

}  // namespace
}  // namespace multipart_testing
