// Uploads through the host's calls from start to result: a login that asks
// for parts, kem_offlinefile_uploadfile, kem_offlinefile_getresumeupurl and
// kem_offlinefile_cancel, against the local file server over HTTPS in both
// modes. Every case checks what the server holds afterwards.

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "upload_fixture.h"

namespace upload_testing {
namespace {

constexpr uint64_t kPart = 64 * 1024;

// Varied bytes, so that a part in the wrong place shows.
std::string Pattern(uint64_t size, uint32_t seed) {
    std::string content(size, '\0');
    uint32_t x = 0x9E3779B9u ^ seed;
    for (uint64_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        content[i] = static_cast<char>(x >> 24);
    }
    return content;
}

// PUTs to the upload URLs (parts, commits, whole files), in arrival order.
std::vector<RecordedRequest> UploadPuts(const FileServer& server) {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.Requests(Scheme::kHttps)) {
        if (r.method == "PUT" && r.Path().rfind("/upload/", 0) == 0) {
            out.push_back(r);
        }
    }
    return out;
}

// What kem_offlinefile_getresumeupurl hands out, as the host keeps it.
struct Resume {
    std::string fileId, upUrl, downUrl, md5, signature;
};

std::string Take(char* text) {
    std::string out = text != nullptr ? text : "";
    (void)kem_offlinefile_releasememory(text);
    return out;
}

class UploadE2eTest : public UploadFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        mode_ = GetParam();
        server_ = StartServer(mode_);
        uid_ = server_->UserId(login_testing::kUser);
        // Files above one part go in parts of kPart bytes.
        auto login = MakeLogin(mode_, {server_->BaseUrl(Scheme::kHttps)});
        login->info.part_trans = 1;
        login->info.min_part_size = kPart;
        login->info.part_trans_size = kPart;
        auto user = PasswordUser();
        uint32_t result = 0;
        ASSERT_EQ(OFFLINE_OK, kem_offlinefile_login(&login->info, &user->info, &result));
        server_->ClearRequests();
    }
    void TearDown() override {
        UploadFixture::TearDown();
        server_->Stop();
    }

    uint32_t Upload(UpRecord& record, uint32_t* handle) {
        return kem_offlinefile_uploadfile(&record.info, handle, &RecordProgress, &RecordResult);
    }
    std::unique_ptr<UpRecord> NewFile(const std::string& name, const std::string& content) {
        return Record(MakeFile(name, content), name);
    }
    // Waits for the one result of the uploads so far, for the engine to let go
    // of every block, and a while longer for a second result that must not come.
    std::vector<Result> OnlyResults(size_t n) {
        EXPECT_TRUE(login_testing::WaitFor([n] { return Results().size() >= n; }, std::chrono::seconds(60)));
        EXPECT_TRUE(WaitEngineIdle());
        EXPECT_FALSE(login_testing::WaitFor([n] { return Results().size() > n; }, std::chrono::seconds(2)));
        return Results();
    }
    std::optional<std::string> Stored(const std::string& name) const {
        std::optional<kem_fileserver::NodeInfo> node = server_->Find(uid_, name);
        if (!node) {
            return std::nullopt;
        }
        return server_->FileContent(node->id);
    }
    std::string PartKey() const { return mode_ == 1 ? "partId" : "partID"; }
    // Part number -> body size of every part PUT since the last clear.
    std::multimap<int, size_t> PartsSent() const {
        std::multimap<int, size_t> parts;
        for (const RecordedRequest& r : UploadPuts(*server_)) {
            if (r.HasQuery(PartKey())) {
                parts.emplace(std::atoi(r.Query(PartKey()).c_str()), r.body.size());
            }
        }
        return parts;
    }
    size_t Commits() const {
        size_t n = 0;
        for (const RecordedRequest& r : UploadPuts(*server_)) {
            n += r.Query("commit") == "true" ? 1 : 0;
        }
        return n;
    }
    size_t PreUploads() const {
        const std::string path = std::string(mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(uid_);
        size_t n = 0;
        for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) {
            n += r.method == "PUT" && (r.Path() == path || r.Path() == path + "/") ? 1 : 0;
        }
        return n;
    }
    Rule OnPart(int part) const {
        Rule rule;
        rule.method = "PUT";
        rule.path = "/upload/*";
        rule.query = {{PartKey(), std::to_string(part)}};
        rule.times = 1;
        return rule;
    }
    static Rule OnCommit() {
        Rule rule;
        rule.method = "PUT";
        rule.path = "/upload/*";
        rule.query = {{"commit", "true"}};
        rule.times = 1;
        return rule;
    }

    int mode_ = 0;
    uint64_t uid_ = 0;
    std::unique_ptr<FileServer> server_;
};

TEST_P(UploadE2eTest, AFileInPartsLandsByteForByteAndItsResultCarriesTheLink) {
    const std::string content = Pattern(3 * kPart + 1000, 1);
    auto record = NewFile("big.bin", content);
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Upload(*record, &handle));
    std::vector<Result> results = OnlyResults(1);
    ASSERT_EQ(1u, results.size());
    const Result& r = results[0];
    EXPECT_EQ(0u, r.code);
    EXPECT_EQ(200u, r.status);
    EXPECT_EQ(1u, r.callbackType);
    EXPECT_EQ(handle, r.recordHandle);
    EXPECT_EQ(record.get(), r.userData);
    ASSERT_EQ(content, Stored("big.bin"));

    // Three full parts and the short rest, each once, numbered from 1, then
    // one commit; the file never goes in one request.
    EXPECT_EQ((std::multimap<int, size_t>{{1, kPart}, {2, kPart}, {3, kPart}, {4, 1000}}), PartsSent());
    EXPECT_EQ(1u, Commits());
    EXPECT_EQ(0, UploadFileCalls());
    EXPECT_EQ(4, ProgressCalls(handle));

    std::optional<kem_fileserver::NodeInfo> node = server_->Find(uid_, "big.bin");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(std::to_string(node->id), r.fileId);
    if (mode_ == 1) {
        // The share link the server made for the new file, with its plain access code.
        std::vector<kem_fileserver::LinkInfo> links = server_->Links();
        ASSERT_EQ(1u, links.size());
        EXPECT_EQ(node->id, links[0].node);
        EXPECT_EQ(server_->BaseUrl(Scheme::kHttps) + "/dl/" + links[0].id, r.url);
        EXPECT_EQ(links[0].plain_access_code, r.plainAccessCode);
        EXPECT_FALSE(r.plainAccessCode.empty());
    } else {
        EXPECT_EQ("/api/v1/files/" + std::to_string(uid_) + "/" + r.fileId + "/content", r.url);
        EXPECT_EQ(node->signature, r.plainAccessCode);
    }
}

TEST_P(UploadE2eTest, AResumeAfterACancelSendsOnlyTheMissingParts) {
    const std::string content = Pattern(4 * kPart + kPart / 2, 2);
    // Part 3 of the first run never arrives.
    Rule stall = OnPart(3);
    stall.fault.action = Fault::Action::kStallRequestBody;
    const int stallId = server_->AddRule(stall);
    auto first = NewFile("big.bin", content);
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Upload(*first, &handle));
    ASSERT_TRUE(login_testing::WaitFor([&] { return ProgressCalls(handle) >= 4; }, std::chrono::seconds(30)));

    Resume resume;
    char *fileId = nullptr, *upUrl = nullptr, *downUrl = nullptr, *md5 = nullptr, *signature = nullptr;
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_getresumeupurl(handle, &fileId, &upUrl, &downUrl, &md5, &signature));
    resume = {Take(fileId), Take(upUrl), Take(downUrl), Take(md5), Take(signature)};
    ASSERT_FALSE(resume.upUrl.empty());
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_cancel(handle));
    ASSERT_TRUE(WaitEngineIdle());
    server_->RemoveRule(stallId);
    EXPECT_TRUE(Results().empty()) << "a cancelled upload reports nothing";
    EXPECT_FALSE(Stored("big.bin").has_value());
    server_->ClearRequests();

    auto second = NewFile("big.bin", content);
    second->info.resume_file_id = second->Keep(resume.fileId);
    second->info.resume_up_url = second->Keep(resume.upUrl);
    second->info.resume_down_url = resume.downUrl.empty() ? nullptr : second->Keep(resume.downUrl);
    second->info.resume_md5 = resume.md5.empty() ? nullptr : second->Keep(resume.md5);
    second->info.resume_signature = resume.signature.empty() ? nullptr : second->Keep(resume.signature);
    ASSERT_EQ(OFFLINE_OK, Upload(*second, &handle));
    std::vector<Result> results = OnlyResults(1);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].status);
    EXPECT_EQ(second.get(), results[0].userData);
    EXPECT_EQ(resume.fileId, results[0].fileId);
    ASSERT_EQ(content, Stored("big.bin"));
    // The missing part, and the short last one, which the server's list
    // cannot show as whole: it goes again in full.
    EXPECT_EQ((std::multimap<int, size_t>{{3, kPart}, {5, kPart / 2}}), PartsSent());
    EXPECT_EQ(0u, PreUploads()) << "a resume announces nothing";
    EXPECT_EQ(1u, Commits());
    if (mode_ == 2) {
        EXPECT_EQ(resume.downUrl, results[0].url);
    }
}

TEST_P(UploadE2eTest, AFailedPartOrCommitGivesOneResultAndNoFile) {
    struct Case {
        const char* what;
        Rule rule;
        uint32_t code;
        uint32_t status;
    };
    Rule refusedPart = OnPart(2);
    refusedPart.reply = kem_fileserver::ErrorReply(500, "InternalError", "disk trouble");
    Rule cutPart = OnPart(2);
    cutPart.fault.action = Fault::Action::kCloseWithoutReply;
    cutPart.times = 2;  // a part is sent once more when its kept connection closed without a reply
    Rule refusedCommit = OnCommit();
    refusedCommit.reply = kem_fileserver::ErrorReply(500, "InternalError", "disk trouble");
    // The login goes (a silent re-login that failed) as the last part is
    // answered: whichever step finds it gone, the upload ends as not logged
    // in, without a status. Last in the table: it takes the login.
    Rule loginGone = OnPart(5);
    loginGone.handler = [](const RecordedRequest&) {
        DropLogin();
        return Reply{200, {}, ""};
    };
    const Case cases[] = {
        {"a part answered 500", refusedPart, 0, 500},
        {"a part without a reply", cutPart, 0, OFFLINE_E_PART_UPLOAD},
        {"a commit answered 500", refusedCommit, OFFLINE_E_COMMIT_REQUEST, OFFLINE_E_PART_UPLOAD},
        {"the login gone before the commit", loginGone, OFFLINE_E_NOT_LOGGED_IN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        server_->ClearRules();
        server_->AddRule(c.rule);
        const std::string name = "f" + std::to_string(&c - cases) + ".bin";
        auto record = NewFile(name, Pattern(4 * kPart + 7, 3));
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Upload(*record, &handle));
        std::vector<Result> results = OnlyResults(1);
        ASSERT_EQ(1u, results.size());
        if (c.code == 0) {
            // The part's own failure: its status (a connection lost without
            // a reply has the transport's code instead).
            EXPECT_EQ(c.status, results[0].status);
            if (c.status == OFFLINE_E_PART_UPLOAD) {
                EXPECT_NE(0u, results[0].code);
            } else {
                EXPECT_EQ(0u, results[0].code);
                EXPECT_EQ("disk trouble", results[0].codeMsg);
            }
            EXPECT_EQ(0u, Commits());
        } else {
            EXPECT_EQ(c.code, results[0].code);
            EXPECT_EQ(c.status, results[0].status);
        }
        EXPECT_FALSE(Stored(name).has_value());
    }
}

TEST_P(UploadE2eTest, ACancelDuringTheCommitEndsTheUploadWithoutAResultAReleaseWithIt) {
    struct Case {
        const char* what;
        uint32_t (*end)(uint32_t);
        bool result;  // the upload still reports
    };
    const Case cases[] = {
        {"cancel", &kem_offlinefile_cancel, false},
        // Every part is on the server: the released upload is finished and told.
        {"release", &kem_offlinefile_release, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        server_->ClearRules();
        server_->ClearRequests();
        Rule slowCommit = OnCommit();
        slowCommit.fault.delay = std::chrono::milliseconds(1500);
        server_->AddRule(slowCommit);
        const std::string name = std::string(c.what) + ".bin";
        const std::string content = Pattern(2 * kPart + 5, c.result ? 4 : 5);  // new to the server each time
        auto record = NewFile(name, content);
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Upload(*record, &handle));
        ASSERT_TRUE(login_testing::WaitFor([&] { return Commits() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(OFFLINE_OK, c.end(handle));
        std::vector<Result> results = OnlyResults(c.result ? 1 : 0);
        ASSERT_EQ(c.result ? 1u : 0u, results.size());
        if (c.result) {
            EXPECT_EQ(record.get(), results[0].userData);
            EXPECT_EQ(0u, results[0].code);
            EXPECT_EQ(200u, results[0].status);
        }

        // The handle serves the next upload, which gets its own result only.
        ClearRecords();
        auto next = NewFile("next-" + name, "next upload");
        uint32_t nextHandle = 0;
        ASSERT_EQ(OFFLINE_OK, Upload(*next, &nextHandle));
        results = OnlyResults(1);
        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(next.get(), results[0].userData);
        EXPECT_EQ(0u, results[0].code);
        EXPECT_EQ("next upload", Stored("next-" + name));
        // The server finished the commit it had been sent: the file is whole.
        EXPECT_EQ(content, Stored(name));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadE2eTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

// Mode 1 only: the server answers the pre-upload of content it holds with 201.
TEST_F(UploadFixture, AFileInPartsTheServerAlreadyHoldsIsNeitherSentNorCommitted) {
    auto server = StartServer(1);
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    login->info.part_trans = 1;
    login->info.min_part_size = kPart;
    login->info.part_trans_size = kPart;
    auto user = PasswordUser();
    uint32_t loginResult = 0;
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_login(&login->info, &user->info, &loginResult));
    const uint64_t uid = server->UserId(login_testing::kUser);
    const std::string content = Pattern(3 * kPart + 1, 5);
    ASSERT_GE(server->AddFile(uid, 0, "held.bin", content), 0);
    server->ClearRequests();

    auto record = Record(MakeFile("copy.bin", content), "copy.bin");
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_uploadfile(&record->info, &handle, &RecordProgress, &RecordResult));
    ASSERT_TRUE(WaitResults(1));
    ASSERT_TRUE(WaitEngineIdle());
    std::vector<Result> results = Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].status);
    EXPECT_FALSE(results[0].fileId.empty());
    EXPECT_EQ(content, server->FileContent(std::stoi(results[0].fileId)));
    EXPECT_TRUE(UploadPuts(*server).empty()) << "no part and no commit";
    server->Stop();
}

// The host's resume file id goes into the refresh request's path: whatever it
// holds, it stays one path segment, and the upload fails once.
TEST_P(UploadE2eTest, AResumeFileIdStaysOnePathSegment) {
    if (mode_ != 1) {
        GTEST_SKIP() << "only server mode 1 refreshes the upload URL";
    }
    auto record = NewFile("big.bin", Pattern(2 * kPart + 1, 6));
    record->info.resume_file_id = record->Keep("7/../../8?x=1");
    record->info.resume_up_url = record->Keep(server_->BaseUrl(Scheme::kHttps) + "/upload/feedface");
    record->info.resume_md5 = record->Keep(std::string(32, 'a'));
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Upload(*record, &handle));
    std::vector<Result> results = OnlyResults(1);
    ASSERT_EQ(1u, results.size());
    EXPECT_NE(0u, results[0].code);
    // The refused refresh (then a silent re-login) is all that was sent.
    std::vector<RecordedRequest> all = server_->Requests(Scheme::kHttps);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ("/api/v2/files/" + std::to_string(uid_) + "/7%2F..%2F..%2F8%3Fx%3D1/refreshurl", all[0].target);
    EXPECT_TRUE(UploadPuts(*server_).empty());
    EXPECT_FALSE(Stored("big.bin").has_value());
}

}  // namespace
}  // namespace upload_testing
