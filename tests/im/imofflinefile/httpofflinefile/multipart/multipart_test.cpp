// A fresh multi-part upload: its part requests, the three-in-flight limit,
// the pause after the first part in mode 1, the commit, and every way the
// upload ends early.
#include <algorithm>
#include <map>
#include <set>

#include "multipart_fixture.h"
#include "support/transport_handles.h"

namespace multipart_testing {
namespace {

using kem_fileserver::ErrorReply;
using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using std::chrono::milliseconds;

// 65536 bytes, small enough that a file of a few parts is sent quickly.
constexpr uint64_t kPart = 64 * 1024;

// A rule for the commit of an upload.
Rule CommitRule() {
    Rule rule;
    rule.method = "PUT";
    rule.path = "/upload/*";
    rule.query = {{"commit", "true"}};
    return rule;
}

// Most part requests whose exchanges overlapped on the server.
size_t MostOpenAtOnce(const std::vector<RecordedRequest>& parts) {
    // The number of open exchanges can rise only when a request arrives, so checking each arrival
    // finds the peak.
    size_t most = 0;
    for (const RecordedRequest& r : parts) {
        size_t open = 0;
        for (const RecordedRequest& o : parts) {
            // Each request counts itself. One answered at the very moment another arrives counts
            // as closed, so a slot that is reused at once does not look like a fourth open part.
            open += (o.received_at <= r.received_at && r.received_at < o.replied_at) ? 1 : 0;
        }
        most = std::max(most, open);
    }
    return most;
}

// One row per way a part gets its token: none in mode 1, the host's own in mode 2, or the file id
// in mode 2.
struct FreshCase {
    const char* label;
    int mode;
    const char* opAuth;  // the host's operation token ("": none)
};

class FreshUploadTest : public MultiPartTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshUploadTest, PartsOfTheRightSizesAreSentOnceAndCommittedInOrder) {
    const FreshCase& c = GetParam();
    Start(c.mode, kPart);
    // 131073 bytes make parts of 65536, 65536 and 1, so the last part is as short as it can be.
    const std::string content = MakeFile(2 * kPart + 1);
    OfflineCtrlRef ref = StartUpload("big.bin", nullptr, c.opAuth);
    ASSERT_TRUE(WaitResults(1));

    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].handle, ref.ulHandle);
    EXPECT_EQ(results[0].code, 0u);
    EXPECT_EQ(results[0].status, 200u);
    EXPECT_FALSE(results[0].reported);
    ASSERT_EQ(Stored(), content) << "the server assembled the source file";

    // The upload URL the pre-upload gave, and the operation token the parts carry.
    std::vector<RecordedRequest> puts = UploadRequests("PUT");
    ASSERT_EQ(puts.size(), 4u) << "three parts and one commit";
    // The pre-upload chose this path, so it is read from the first PUT and the other requests are
    // compared with it.
    const std::string base = puts[0].Path();
    std::string token = c.opAuth;
    if (c.mode == 2 && token.empty()) {
        std::optional<kem_fileserver::NodeInfo> node = server_->Find(uid_, "big.bin");
        ASSERT_TRUE(node);
        token = std::to_string(node->id);  // the server's file id stands in
    }
    const std::string auth = c.mode == 2 ? "opAuth=" + token + "&" : "";

    std::map<int, RecordedRequest> parts;
    for (const RecordedRequest& r : PartRequests()) {
        // emplace reports false for a number already in the map, which is how a repeated part is
        // noticed.
        EXPECT_TRUE(parts.emplace(PartNumber(r), r).second) << "part " << PartNumber(r) << " sent twice";
    }
    ASSERT_EQ(parts.size(), 3u);
    const uint64_t sizes[] = {kPart, kPart, 1};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(parts.count(n), 1u) << "part " << n;
        const RecordedRequest& r = parts.at(n);
        EXPECT_EQ(r.target, base + "?" + auth + PartKey() + "=" + std::to_string(n));
        // Part numbers start at 1, so part 3 begins at offset 2 * 65536 = 131072 and has one byte.
        EXPECT_EQ(r.body, content.substr((n - 1) * kPart, sizes[n - 1])) << "part " << n;
        EXPECT_EQ(login_testing::HostHeaders(r), (std::vector<std::string>{"Authorization", "Content-Type"}));
        EXPECT_EQ(r.Header("Authorization"), HeldToken());
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }

    const RecordedRequest& commit = puts.back();
    EXPECT_EQ(commit.target, base + "?" + auth + "commit=true");
    const std::string key = PartKey();
    // The list must be in ascending order even when the parts were answered in another order.
    EXPECT_EQ(commit.body, "{\"parts\":[{\"" + key + "\":1},{\"" + key + "\":2},{\"" + key + "\":3}]}");
    EXPECT_EQ(login_testing::HostHeaders(commit), (std::vector<std::string>{"Authorization", "Content-Type"}));
    for (const auto& entry : parts) {
        EXPECT_LE(entry.second.replied_at, commit.received_at) << "the commit follows every part";
    }

    if (c.mode == 1) {
        // The other parts wait for the first one (slack for clock and scheduling).
        for (int n = 2; n <= 3; ++n) {
            EXPECT_GE(parts.at(n).received_at - parts.at(1).received_at, milliseconds(450)) << "part " << n;
        }
    }

    std::vector<Progress> progress = ProgressCalls();
    // One progress call is expected per part, each with the size of the whole file as its total.
    ASSERT_EQ(progress.size(), 3u);
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].handle, ref.ulHandle);
        EXPECT_EQ(progress[i].total, content.size());
    }
    std::vector<uint64_t> nows;
    for (const Progress& p : progress) nows.push_back(p.now);
    // Part threads report side by side, so the calls may be recorded out of order. Only the
    // highest value has to equal the file size.
    std::sort(nows.begin(), nows.end());
    EXPECT_EQ(nows.back(), content.size());
    EXPECT_EQ(LateMessages(), 0);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FreshUploadTest,
                         ::testing::Values(FreshCase{"CloudDrive", 1, ""}, FreshCase{"QvHostToken", 2, "op-7"},
                                           FreshCase{"QvFileIdToken", 2, ""}),
                         [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.label); });

TEST_F(MultiPartTest, NeverMoreThanThreePartsAreOpenAtOnce) {
    Start(2, kPart);
    // 393223 bytes make seven parts, enough for more than two full rounds of three.
    const std::string content = MakeFile(6 * kPart + 7);
    Rule slow;
    slow.method = "PUT";
    slow.path = "/upload/*";
    // The delay keeps each exchange open long enough to overlap with others. The rule has no
    // query, so it slows the commit as well.
    slow.fault.delay = milliseconds(1000);
    server_->AddRule(slow);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    ASSERT_EQ(Results()[0].status, 200u);
    ASSERT_EQ(Stored(), content);

    std::vector<RecordedRequest> parts = PartRequests();
    ASSERT_EQ(parts.size(), 7u);
    // Checks for exactly three: fewer would mean the parts are not sent side by side, more that
    // the limit is broken.
    EXPECT_EQ(MostOpenAtOnce(parts), 3u);
    // Part 4 starts only once one of the first three has been answered.
    std::map<int, RecordedRequest> byNumber;
    // The records come in arrival order, which need not be the order of the part numbers.
    for (const RecordedRequest& r : parts) byNumber.emplace(PartNumber(r), r);
    auto firstReply = std::min({byNumber.at(1).replied_at, byNumber.at(2).replied_at, byNumber.at(3).replied_at});
    EXPECT_GE(byNumber.at(4).received_at, firstReply);
}

TEST_F(MultiPartTest, AFailedPartEndsTheUploadWithOneResultAndNoCommit) {
    Start(2, kPart);
    // 262154 bytes make five parts, so parts 4 and 5 are still waiting when part 2 fails.
    MakeFile(4 * kPart + 10);
    Rule failing = PartRule("2");
    failing.reply = ErrorReply(500, "InternalError", "the disk broke");
    server_->AddRule(failing);
    // Parts 1 and 3 are held back so that the failure of part 2 arrives while both are in flight.
    DelayParts({"1", "3"}, milliseconds(1500));
    OfflineCtrlRef ref = StartUpload();
    ASSERT_TRUE(WaitResults(1));
    // Parts still in flight end without a second result.
    ASSERT_TRUE(login_testing::WaitFor([this] { return PartRequests().size() >= 3; }));
    // Gives a wrongly started part or a second result time to show up before the checks.
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_TRUE(WaitIdle());

    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].handle, ref.ulHandle);
    // The exchange itself worked, so the code is 0 and only the HTTP status tells of the failure.
    EXPECT_EQ(results[0].code, 0u);
    EXPECT_EQ(results[0].status, 500u);
    std::set<int> sent;
    for (const RecordedRequest& r : PartRequests()) sent.insert(PartNumber(r));
    EXPECT_EQ(sent, (std::set<int>{1, 2, 3})) << "no part starts after the failure";
    for (const RecordedRequest& r : UploadRequests("PUT")) {
        EXPECT_FALSE(r.HasQuery("commit"));
    }
    EXPECT_FALSE(Stored()) << "nothing was assembled";
}

class CommitFailureTest : public MultiPartTest, public ::testing::WithParamInterface<int> {};

TEST_P(CommitFailureTest, ARefusedCommitFailsTheUpload) {
    Start(GetParam(), kPart);
    // 65541 bytes make two parts. Both succeed, so the bytes add up to the file size and the
    // commit is tried.
    MakeFile(kPart + 5);
    Rule refuse = CommitRule();
    refuse.reply = ErrorReply(500, "InternalError", "cannot assemble");
    server_->AddRule(refuse);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    // The commit's own error replaces the code 0 of the last part, so the host does not see a
    // success.
    EXPECT_EQ(results[0].code, OFFLINE_E_COMMIT_REQUEST);
    EXPECT_EQ(results[0].status, OFFLINE_E_PART_UPLOAD);
    EXPECT_EQ(PartRequests().size(), 2u);
    EXPECT_FALSE(Stored());
}

INSTANTIATE_TEST_SUITE_P(Modes, CommitFailureTest, ::testing::Values(1, 2));

TEST_F(MultiPartTest, PartsAndTheCommitRideOnKeptConnections) {
    Start(1, kPart);
    const std::string content = MakeFile(6 * kPart + 7);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    ASSERT_EQ(Results()[0].code, 0u);
    ASSERT_EQ(Stored(), content);
    std::vector<RecordedRequest> puts = UploadRequests("PUT");
    ASSERT_EQ(puts.size(), 8u) << "seven parts and the commit";
    std::set<uint64_t> connections;
    // The server numbers its connections, so the size of the set is the number of connections used
    // by all eight requests.
    for (const RecordedRequest& r : puts) connections.insert(r.connection);
    // Three parts at a time, each on a connection an earlier request left open.
    EXPECT_LE(connections.size(), 3u);
}

TEST_F(MultiPartTest, APartWhoseKeptConnectionIsCutIsSentAgain) {
    Start(2, kPart);
    const std::string content = MakeFile(4 * kPart);
    // Part 4 starts after one of the first three was answered, so a kept connection is normally
    // waiting for it.
    Rule cut = PartRule("4");
    // Only the first attempt is cut, so a second one can succeed.
    cut.times = 1;
    cut.fault.action = Fault::Action::kCloseWithoutReply;
    server_->AddRule(cut);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<RecordedRequest> fourth;
    std::set<uint64_t> earlier;
    for (const RecordedRequest& r : PartRequests()) {
        if (PartNumber(r) == 4) {
            fourth.push_back(r);
        } else {
            earlier.insert(r.connection);
        }
    }
    ASSERT_FALSE(fourth.empty());
    if (earlier.count(fourth[0].connection) == 0) {
        // Part 4 found no kept connection (one held idle past the server's
        // keep-alive limit, on a machine this slow): its cut fails the upload.
        EXPECT_EQ(fourth.size(), 1u);
        EXPECT_EQ(Results()[0].code, HTTPAPI_E_PROTOCOL);
        return;
    }
    EXPECT_EQ(Results()[0].code, 0u);
    EXPECT_EQ(Results()[0].status, 200u);
    EXPECT_EQ(Stored(), content);
    ASSERT_EQ(fourth.size(), 2u) << "part 4 went out on a kept connection and was not sent again";
    // A fresh connection is needed because another kept one might have been closed by the server
    // as well.
    EXPECT_EQ(earlier.count(fourth[1].connection), 0u) << "and again on a new one";
    // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 64 KiB.
    EXPECT_TRUE(fourth[1].body == fourth[0].body);
}

TEST_F(MultiPartTest, ACommitWhoseKeptConnectionIsCutIsNotSentAgain) {
    Start(1, kPart);
    MakeFile(3 * kPart);
    // The rule has no limit on its uses, so a second commit would be cut as well and appear in the
    // requests.
    Rule cut = CommitRule();
    cut.fault.action = Fault::Action::kCloseWithoutReply;  // the server may have assembled the file
    server_->AddRule(cut);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    // A commit's transport error is added to OFFLINE_E_TRANSPORT, unlike a part's, which arrives
    // as the bare HTTPAPI code.
    EXPECT_EQ(results[0].code, OFFLINE_E_TRANSPORT + HTTPAPI_E_PROTOCOL);
    EXPECT_EQ(results[0].status, OFFLINE_E_PART_UPLOAD);

    std::vector<RecordedRequest> commits;
    std::set<uint64_t> partConnections;
    for (const RecordedRequest& r : UploadRequests("PUT")) {
        if (r.HasQuery("commit")) {
            commits.push_back(r);
        } else {
            partConnections.insert(r.connection);
        }
    }
    ASSERT_EQ(commits.size(), 1u) << "the commit was sent twice";
    // Proves that the commit used a connection that had carried a part. On a new connection the
    // test would say nothing about kept ones.
    EXPECT_EQ(partConnections.count(commits[0].connection), 1u) << "the commit did not ride on a kept connection";
}

TEST_F(MultiPartTest, CancelStopsTheUploadAndFreesItsHandleForTheNextUse) {
    Start(2, kPart);
    MakeFile(6 * kPart);
    Rule slow;
    slow.method = "PUT";
    slow.path = "/upload/*";
    slow.fault.delay = milliseconds(1500);
    server_->AddRule(slow);
    OfflineCtrlRef ref = StartUpload();
    // Cancelling only once three parts have reached the server makes sure that answers are still
    // due afterwards.
    ASSERT_TRUE(login_testing::WaitFor([this] { return PartRequests().size() >= 3; }));

    ASSERT_EQ(OFFLINE_OK, engine().OfflineCancel(ref.ulHandle));
    // The handle goes to the next use at once.
    ASSERT_TRUE(kem_testing::ReissueNext(ref.ulHandle));
    OfflineCtrlRef next{0, 0};
    // Same handle but a new generation, which is what tells this use from the cancelled upload.
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &next.ulHandle, nullptr, &next.ulGeneration));
    EXPECT_EQ(next.ulHandle, ref.ulHandle);
    JoinWorkers();
    // The parts that were in flight end; their late answers touch nothing.
    ASSERT_TRUE(login_testing::WaitFor([this, next] {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        for (uint32_t h = 0; h < OFFLINE_MAX_CTRL_NUM; ++h) {
            OfflineCtrl* c = engine().GetOfflineCtrlByHandle(h);
            if (c != nullptr && h != next.ulHandle && c->enCtrlState != OFFLINE_CTRL_IDLE) return false;
        }
        return true;
    }));
    // Longer than the 1500 ms delay, so the late answers have gone out before the new block is
    // examined.
    std::this_thread::sleep_for(milliseconds(1700));
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        OfflineCtrl* c = engine().GetOfflineCtrlIfCurrent(next.ulHandle, next.ulGeneration);
        ASSERT_NE(c, nullptr);
        // An answer applied by handle alone would change the state, the thread count, the byte
        // count or the part list of the new block.
        EXPECT_EQ(c->enCtrlState, OFFLINE_CTRL_PROCEEDING);
        EXPECT_EQ(c->iThreadNum, 0);
        EXPECT_EQ(c->llCurTransFileSize, 0u);
        EXPECT_TRUE(CHTTPOfflineImplTestPeer::Parts(next.ulHandle).empty());
    }
    // The test created this block, so it must release it. The true result also shows that the late
    // answers did not free it.
    EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(next.ulHandle, next.ulGeneration));
    EXPECT_TRUE(Results().empty());
    // The cancelled upload must not even send a message to the result processing.
    EXPECT_EQ(LateMessages(), 0);
    EXPECT_EQ(PartRequests().size(), 3u) << "no part starts after the cancel";
    EXPECT_FALSE(Stored());
}

TEST_F(MultiPartTest, AHostReleaseEndsTheUploadWithoutAResultAndFreesTheBlock) {
    Start(2, kPart);
    MakeFile(6 * kPart);
    Rule slow;
    slow.method = "PUT";
    slow.path = "/upload/*";
    // Holds the first three parts open while the host releases the handle.
    slow.fault.delay = milliseconds(800);
    server_->AddRule(slow);
    OfflineCtrlRef ref = StartUpload();
    ASSERT_TRUE(login_testing::WaitFor([this] { return PartRequests().size() >= 3; }));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineRelease(ref.ulHandle));
    ASSERT_TRUE(WaitIdle()) << "the last part thread to leave releases the upload";
    // Outlasts the 800 ms delay, so a late result or a fourth part would be recorded by now.
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_TRUE(Results().empty());
    EXPECT_EQ(PartRequests().size(), 3u);
    EXPECT_FALSE(Stored());
}

struct StartFailureCase {
    const char* label;
    // Part threads that start normally before one is refused: 0 refuses the first, 1 lets one run.
    int startsBeforeFailure;
};

class StartFailureTest : public MultiPartTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, APartThreadThatCannotStartFailsTheUploadOnce) {
    Start(2, kPart);
    MakeFile(3 * kPart);
    // Armed after Start, so a thread started during the login cannot use up the count.
    FailThreadStartAfter(GetParam().startsBeforeFailure);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    // With one part thread already running, its end could bring a second result; the pause gives
    // that time to appear.
    std::this_thread::sleep_for(milliseconds(300));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].reported);
    EXPECT_EQ(results[0].code, OFFLINE_E_THREAD);
    EXPECT_EQ(results[0].status, OFFLINE_E_THREAD);
    // An upper bound only, since the thread that did start may leave before it sends its part.
    EXPECT_LE(PartRequests().size(), static_cast<size_t>(GetParam().startsBeforeFailure));
    EXPECT_FALSE(Stored());
}

INSTANTIATE_TEST_SUITE_P(Starts, StartFailureTest,
                         ::testing::Values(StartFailureCase{"First", 0}, StartFailureCase{"Second", 1}),
                         [](const ::testing::TestParamInfo<StartFailureCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(MultiPartTest, APartSizeBeyondThirtyTwoBitsIsRefusedBeforeAnythingIsSent) {
    // 0x100000000 is 4294967296, one more than 32 bits can hold; cut to 32 bits it would become a
    // part size of 0.
    Start(1, 0x100000000ull);
    MakeFile(3 * kPart);
    // Drops the requests of the login, so the empty list checked at the end speaks for the upload
    // alone.
    server_->ClearRequests();
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].reported);
    EXPECT_EQ(results[0].code, OFFLINE_E_INVALID_PARAM);
    EXPECT_EQ(results[0].status, OFFLINE_E_INVALID_PARAM);
    // The size is refused before the pre-upload, so the server has not been told of the file.
    EXPECT_EQ(PreUploadCalls(), 0);
    EXPECT_TRUE(server_->Requests(Scheme::kHttps).empty());
}

// The parts carry the token: an upload URL that leaves the login's https
// sends none; a login that has gone by the time the parts start sends none
// either and is reported without a status.
TEST_F(MultiPartTest, NoPartGoesToAnHttpUploadUrlOrWithoutALogin) {
    // Four rounds share one fixture. Each starts a new server and must clear the records, join its
    // worker and stop the server before the next.
    for (int mode : {1, 2}) {
        for (bool dropLogin : {false, true}) {
            SCOPED_TRACE(std::string(dropLogin ? "login gone" : "http upload URL") + " mode " + std::to_string(mode));
            Start(mode, kPart);
            ASSERT_TRUE(server_->StartHttp());
            MakeFile(3 * kPart);
            // Each round breaks one condition only: with the login dropped the URL stays https,
            // and with the http URL the login stays.
            const std::string base = server_->BaseUrl(dropLogin ? Scheme::kHttps : Scheme::kHttp);
            Rule pre;
            pre.method = "PUT";
            pre.path = mode == 1 ? "/api/v2/files/*" : "/api/v1/files/*";
            pre.times = 1;
            pre.handler = [mode, base, dropLogin](const RecordedRequest&) {
                if (dropLogin) {
                    // Runs while the server answers the pre-upload, so that request still goes out
                    // with a login and the parts find none.
                    DropLogin();
                }
                // The two modes name the same fields differently: fileId and uploadUrl in mode 1,
                // fileID and url in mode 2.
                const std::string id = mode == 1 ? "\"fileId\":81," : "\"fileID\":81,";
                const std::string url = std::string(mode == 1 ? "\"uploadUrl\":\"" : "\"url\":\"") + base + "/upload/t\"";
                return Reply{200, {{"Content-Type", "application/json"}},
                             "{" + id + url + ",\"downloadURL\":\"/api/v1/files/1/81/content\"}"};
            };
            server_->AddRule(pre);
            server_->ClearRequests();
            ClearRecords();
            StartUpload();
            ASSERT_TRUE(WaitResults(1));
            ASSERT_TRUE(WaitIdle());
            std::vector<Result> results = Results();
            ASSERT_EQ(results.size(), 1u);
            EXPECT_TRUE(results[0].reported);
            EXPECT_EQ(results[0].code, dropLogin ? OFFLINE_E_NOT_LOGGED_IN : OFFLINE_E_INVALID_PARAM);
            // With the login gone the status is 0, since no server answer stands behind the
            // result. The refused URL repeats its error code as the status.
            EXPECT_EQ(results[0].status, dropLogin ? 0u : OFFLINE_E_INVALID_PARAM);
            EXPECT_TRUE(PartRequests().empty());
            // Checks the plain http port too, so a part sent there would not go unnoticed.
            EXPECT_TRUE(server_->Requests(Scheme::kHttp).empty());
            JoinWorkers();
            server_->Stop();
        }
    }
}

// A login lost while parts are in flight (a silent re-login that failed)
// takes the part list with it: the upload ends once, as a login that has gone.
TEST_F(MultiPartTest, ALoginLostWhilePartsAreInFlightEndsTheUploadAsNotLoggedIn) {
    Start(2, kPart);
    // Five parts, so two are still waiting when the login goes.
    MakeFile(5 * kPart);
    Rule first = PartRule("1");
    first.handler = [](const RecordedRequest&) {
        // The login is dropped before part 1 gets its 200, so the engine handles a successful
        // answer without a login.
        DropLogin();
        return Reply{200, {}, ""};
    };
    server_->AddRule(first);
    // Keeps parts 2 and 3 in flight across the loss, so their answers also arrive after it and
    // must not add a result.
    DelayParts({"2", "3"}, milliseconds(300));
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    ASSERT_TRUE(WaitIdle());
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, OFFLINE_E_NOT_LOGGED_IN);
    EXPECT_EQ(results[0].status, 0u);
    for (const RecordedRequest& r : UploadRequests("PUT")) {
        EXPECT_FALSE(r.HasQuery("commit"));
        // Parts 4 and 5 must not appear. A request without a part number counts as 0 and passes.
        EXPECT_LE(PartNumber(r), 3) << "no part starts once the login has gone";
    }
}

TEST_F(MultiPartTest, ResumeDataWithoutItsDigestStartsAfreshOnTheNewUploadUrl) {
    Start(1, kPart);
    const std::string content = MakeFile(2 * kPart + 9);
    // The fields are file id, upload URL, download URL, digest and token. The empty digest becomes
    // null in the block, and the upload must then ignore the old URL.
    ResumeData partial{"4711", server_->BaseUrl(Scheme::kHttps) + "/upload/deadbeefdeadbeef", "", "", ""};
    StartUpload("big.bin", &partial);
    ASSERT_TRUE(WaitResults(1));
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(Results()[0].status, 200u);
    // The pre-upload ran, so the parts went to the URL it returned and not to the one in the
    // resume data.
    EXPECT_EQ(PreUploadCalls(), 1);
    for (const RecordedRequest& r : UploadRequests()) {
        EXPECT_EQ(r.Path().find("deadbeef"), std::string::npos) << r.target;
    }
    // All three parts of the 131081 bytes are sent; the old upload is not credited with any of
    // them.
    EXPECT_EQ(PartRequests().size(), 3u);
    EXPECT_EQ(Stored(), content);
}

TEST_F(MultiPartTest, APartThatStopsMovingIsEndedByTheTransferTimeOut) {
    Start(2, kPart);
    MakeFile(3 * kPart);
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        // Set before the upload starts, so every transfer of this test runs with the short limit.
        engine_fields().timeout = 2;  // seconds without progress
    }
    Rule stall;
    stall.method = "PUT";
    stall.path = "/upload/*";
    // Only part 2 stalls. Parts 1 and 3 can finish, so a success here would mean that the missing
    // part was overlooked.
    stall.query = {{PartKey(), "2"}};
    stall.fault.action = Fault::Action::kStallRequestBody;
    stall.fault.bytes = 0;
    server_->AddRule(stall);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    // The time-out comes through the result processing, like a part's other transport errors, and
    // not through the failure report.
    EXPECT_FALSE(results[0].reported);
    EXPECT_NE(results[0].code, 0u) << "a transport failure, not a success";
    EXPECT_FALSE(Stored());
}

TEST_F(MultiPartTest, AFileTheServerAlreadyHoldsIsFinishedWithoutParts) {
    Start(1, kPart);
    const std::string content = MakeFile(2 * kPart + 3);
    // Same bytes under another name, so the server has to recognise the content and not the file
    // name.
    server_->AddFile(uid_, 0, "earlier.bin", content);
    StartUpload();
    ASSERT_TRUE(WaitResults(1));
    std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].reported);
    // This is the status of the pre-upload's answer, as no later request was made.
    EXPECT_EQ(results[0].status, 201u);
    EXPECT_TRUE(UploadRequests().empty()) << "no part and no commit";
    // The file exists under its new name although its bytes were not sent.
    EXPECT_EQ(Stored(), content);
}

}  // namespace
}  // namespace multipart_testing
