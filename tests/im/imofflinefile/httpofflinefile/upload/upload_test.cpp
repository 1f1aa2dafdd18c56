// Single-request uploads against the local file server: the requests on the
// wire in both server modes, the result records of every outcome, the label
// check, the argument gate and the resume data.

#include <json/json.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "api/zr_md5.h"
#include "upload_fixture.h"

namespace upload_testing {
namespace {

// Computes the digest a test expects from its own data, as lower-case hex with the high half of
// each byte first: 0xA7 becomes "a7". The tests compare it as text, so the letter case matters.
std::string Md5Hex(const std::string& data) {
    ZR_MD5_CTX ctx;
    ZR_MD5Init(&ctx);
    ZR_MD5Update(&ctx, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                 static_cast<uint32_t>(data.size()));
    unsigned char digest[16];
    ZR_MD5Final(digest, &ctx);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Makes the same bytes for the same size and seed, in a pattern that repeats every 23 bytes. With
// seed 'a' it starts "ahovf" (offsets 0, 7, 14, 21, 28 % 23 = 5) and stays within 'a' to 'w', so
// it holds no zero bytes.
std::string Content(size_t size, char seed = 'a') {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
    return s;
}

class UploadTest : public UploadFixture {
protected:
    // The requests of the listener other than the login's.
    std::vector<RecordedRequest> Sent(const FileServer& server) {
        std::vector<RecordedRequest> out;
        // Looks at the https listener only. A test that cares about plain http has to ask for
        // Scheme::kHttp itself.
        for (const RecordedRequest& r : server.Requests(Scheme::kHttps)) {
            // Failure reports start silent re-logins: those are not the upload's.
            if (r.Path() != "/api/v2/token" && r.Path() != "/api/v2/login") {
                out.push_back(r);
            }
        }
        return out;
    }
    // Uploads a small file and waits for its one result, which comes
    // without a whole-file send.
    Result OneResultWithoutASend(uint32_t* handle) {
        // The counts checked below run from the last ClearRecords, so a caller that loops must
        // clear before each call. The record lives until this method returns, which is after the
        // engine has gone idle.
        auto record = Record(MakeFile("f.txt", "content"), "f.txt");
        EXPECT_EQ(OFFLINE_OK, Start(*record, handle));
        EXPECT_TRUE(WaitResults(1));
        // WaitResults returns at the first result. Waiting for idle as well gives a second result
        // or a late send the time to show up in the counts.
        EXPECT_TRUE(WaitEngineIdle());
        EXPECT_EQ(0, UploadFileCalls());
        std::vector<Result> results = Results();
        EXPECT_EQ(1u, results.size());
        // The checks above do not stop the method, so an empty list has to be handled before the
        // first element is read.
        return results.empty() ? Result{} : results[0];
    }
};

// ---------------------------------------------------------------------------
// The requests and the result of a finished upload
// ---------------------------------------------------------------------------

TEST_F(UploadTest, ModeOneAnnouncesTheFileSendsItWholeAndReportsItsLink) {
    struct Case {
        const char* what;
        size_t size;
        bool blockMd5;  // the block digest exists only above 256 bytes
    };
    // The two sizes lie on either side of the limit: 300 bytes carry a digest of their first 256
    // bytes, and exactly 256 bytes carry none.
    for (const Case& c : {Case{"300 bytes", 300, true}, Case{"256 bytes", 256, false}}) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, not once per case, so the records of the previous
        // round are cleared by hand.
        ClearRecords();
        auto server = LoggedInServer(1);
        const std::string content = Content(c.size);
        const std::string path = MakeFile("report.txt", content);
        auto record = Record(path, "report.txt");
        // Mode 1 must ignore both fields. The header lists below have no User-Agent, and the send
        // goes to the upload URL exactly as the server gave it, with no staff account added.
        record->info.staff_account = record->Keep("ignored-staff");
        record->info.user_agent = record->Keep("ignored-agent");
        uint32_t handle = 999;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));

        std::vector<RecordedRequest> sent = Sent(*server);
        ASSERT_EQ(2u, sent.size());
        const RecordedRequest& pre = sent[0];
        EXPECT_EQ("PUT", pre.method);
        EXPECT_EQ("/api/v2/files/" + std::to_string(server->UserId("alice")) + "/", pre.target);
        EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), login_testing::HostHeaders(pre));
        EXPECT_EQ(HeldToken(), pre.Header("Authorization"));
        EXPECT_EQ("application/json", pre.Header("Content-Type"));
        // The body is compared as text, so key order, the three-space indent and the spaces around
        // the colons all count. Keys are in alphabetical order, which puts the optional blockMD5
        // line first.
        std::string body = "{\n";
        if (c.blockMd5) body += "   \"blockMD5\" : \"" + Md5Hex(content.substr(0, 256)) + "\",\n";
        body += "   \"contentCreatedAt\" : " + std::to_string(CreatedMs(path)) +
                ",\n   \"contentModifiedAt\" : 1700000000000,\n   \"encryptKey\" : \"\",\n   \"md5\" : \"" +
                Md5Hex(content) +
                "\",\n   \"name\" : \"report.txt\",\n   \"parent\" : \"0\",\n   \"size\" : " + std::to_string(c.size) +
                "\n}\n";
        EXPECT_EQ(body, pre.body);

        // The server chooses the file id and upload URL, so the expected values are read from the
        // reply it recorded.
        Json::Value reply = ParseJson(pre.reply_body);
        const RecordedRequest& put = sent[1];
        EXPECT_EQ("PUT", put.method);
        // The reply holds a full URL while the recorded target starts at the path, so the base URL
        // is put in front before comparing.
        EXPECT_EQ(reply["uploadUrl"].asString(), server->BaseUrl(Scheme::kHttps) + put.target);
        EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), login_testing::HostHeaders(put));
        EXPECT_EQ(content, put.body);
        EXPECT_EQ(200, put.reply_status);

        const std::string fileId = std::to_string(reply["fileId"].asInt());
        // One link is asked for, with no owner, the id from the pre-upload reply and the digest of
        // the whole content rather than of the first block.
        ASSERT_EQ(1u, LinkCalls().size());
        EXPECT_EQ("", LinkCalls()[0].owner);
        EXPECT_EQ(fileId, LinkCalls()[0].fileId);
        EXPECT_EQ(Md5Hex(content), LinkCalls()[0].md5);

        // The result count is taken only after the engine is idle; before that, a second result
        // could still be on its way.
        ASSERT_TRUE(WaitEngineIdle());
        std::vector<Result> results = Results();
        ASSERT_EQ(1u, results.size());
        const Result& r = results[0];
        EXPECT_EQ(handle, r.handle);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(record.get(), r.userData);
        EXPECT_EQ(1u, r.callbackType);
        EXPECT_EQ(handle, r.recordHandle);
        EXPECT_EQ(200u, r.status);  // the link's 201
        EXPECT_EQ(fileId, r.fileId);
        // These link values are the defaults of LinkAnswer, which ClearRecords put back at the
        // start of the round.
        EXPECT_EQ("https://links.test/l/abc", r.url);
        EXPECT_EQ("pac-1", r.plainAccessCode);
        EXPECT_EQ(1700000000111, r.linkCreated);
        EXPECT_EQ(1700000000222, r.linkModified);
        EXPECT_FALSE(r.hasCodeMsg);
        // How often progress is reported depends on how the transfer is cut up, so only a lower
        // bound is checked.
        EXPECT_GE(ProgressCalls(handle), 1);
        EXPECT_EQ(content, server->FileContent(reply["fileId"].asInt()).value_or(""));
    }
}

TEST_F(UploadTest, ModeTwoSendsItsKeysAndReportsTheDownloadUrlAndSignature) {
    auto server = LoggedInServer(2);
    const uint64_t group = server->AddGroup("team", {"alice"});
    const int32_t folder = server->AddFolder(group, 0, "in");
    const std::string content = Content(300);
    const std::string path = MakeFile("report.txt", content, 1600000000);
    auto record = Record(path, "report.txt");
    // Fills every optional field that mode 2 passes on, each with its own value, so a mix-up
    // between two of them would show in the URL, headers or body below.
    record->info.delete_file = 1;
    record->info.file_type = record->Keep("doc");
    record->info.operation_token = record->Keep("op tok/1");
    record->info.group_id = record->Keep(std::to_string(group));
    record->info.staff_account = record->Keep("staff@1");
    record->info.user_agent = record->Keep("Agent/2.0");
    record->info.parent_id = record->Keep(std::to_string(folder));
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
    ASSERT_TRUE(WaitResults(1));

    std::vector<RecordedRequest> sent = Sent(*server);
    ASSERT_EQ(2u, sent.size());
    const RecordedRequest& pre = sent[0];
    // The operation token goes into the query percent-encoded: the space in "op tok/1" becomes %20
    // and the slash %2F.
    EXPECT_EQ("/api/v1/files/" + std::to_string(server->UserId("alice")) + "?opAuth=op%20tok%2F1", pre.target);
    EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), login_testing::HostHeaders(pre));
    // Unlike mode 1, this body has no digests. The delete flag is sent as the text "true", and the
    // group and parent ids are also quoted, while size and times are plain numbers.
    EXPECT_EQ(
        "{\n   \"allowDelete\" : \"true\",\n   \"contentCreatedAt\" : " + std::to_string(CreatedMs(path)) +
            ",\n   \"contentModifiedAt\" : 1600000000000,\n   \"encryptKey\" : \"\",\n   \"fileType\" : \"doc\",\n"
            "   \"groupId\" : \"" +
            std::to_string(group) + "\",\n   \"name\" : \"report.txt\",\n   \"parent\" : \"" + std::to_string(folder) +
            "\",\n   \"size\" : 300\n}\n",
        pre.body);

    Json::Value reply = ParseJson(pre.reply_body);
    const RecordedRequest& put = sent[1];
    // The engine adds both query values to the URL from the reply, again encoded: "staff@1"
    // becomes staff%401.
    EXPECT_EQ(reply["url"].asString() + "?opAuth=op%20tok%2F1&staffaccount=staff%401",
              server->BaseUrl(Scheme::kHttps) + put.target);
    EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type", "User-Agent"}),
              login_testing::HostHeaders(put));
    // The host's user agent appears on the send only; the pre-upload above carries no such header.
    EXPECT_EQ("Agent/2.0", put.Header("User-Agent"));
    EXPECT_EQ(content, put.body);

    std::vector<Result> results = Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].status);
    EXPECT_EQ(std::to_string(reply["fileID"].asInt()), results[0].fileId);
    // Mode 2 takes its link straight from the pre-upload reply: downloadURL becomes the url and
    // signature fills the plain access code. That is why the share-link chain must not have been
    // called.
    EXPECT_EQ(reply["downloadURL"].asString(), results[0].url);
    EXPECT_EQ(reply["signature"].asString(), results[0].plainAccessCode);
    EXPECT_TRUE(LinkCalls().empty());
}

TEST_F(UploadTest, ModeTwoWithoutOperationTokenAuthorisesTheSendWithTheFileId) {
    auto server = LoggedInServer(2);
    const std::string path = MakeFile("a.bin", Content(10));
    auto record = Record(path, "a.bin");
    record->info.staff_account = record->Keep("staff1");
    uint32_t handle = 0;
    // Without a progress callback only the result is reported.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineUploadFile(&record->info, &handle, nullptr, &RecordResult));
    ASSERT_TRUE(WaitResults(1));
    std::vector<RecordedRequest> sent = Sent(*server);
    ASSERT_EQ(2u, sent.size());
    // With no token the target ends in a slash and has no query, unlike the "?opAuth=" form that a
    // token gives.
    EXPECT_EQ("/api/v1/files/" + std::to_string(server->UserId("alice")) + "/", sent[0].target);
    EXPECT_NE(std::string::npos, sent[0].body.find("\"allowDelete\" : \"false\""));
    const std::string fileId = std::to_string(ParseJson(sent[0].reply_body)["fileID"].asInt());
    // The send still needs an opAuth value, and the file id from the reply takes the place of the
    // missing token.
    EXPECT_EQ(fileId, sent[1].Query("opAuth"));
    EXPECT_EQ("staff1", sent[1].Query("staffaccount"));
    EXPECT_EQ(0u, Results()[0].code);
    EXPECT_EQ(0, ProgressCalls(handle));
}

TEST_F(UploadTest, WithPartTransfersOnFilesUpToTheMinimumPartSizeGoInOneRequestWithoutACommit) {
    auto server = StartServer(2);
    // The login is built by hand because the part settings belong to the login record, which
    // LoggedInServer does not let a test change.
    auto login = MakeLogin(2, {server->BaseUrl(Scheme::kHttps)});
    login->info.part_trans = 1;
    login->info.min_part_size = 1000;
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    // An empty file and one of exactly min_part_size are the two ends of the range, so the limit
    // itself still counts as a single request.
    for (size_t size : {size_t{0}, size_t{1000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        ClearRecords();
        // One login serves both rounds, so the requests of the first have to be dropped along with
        // its records.
        server->ClearRequests();
        const std::string content = Content(size);
        auto record = Record(MakeFile("f.bin", content), "f.bin");
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        ASSERT_TRUE(WaitEngineIdle());
        EXPECT_EQ(1, UploadFileCalls());
        for (const RecordedRequest& r : Sent(*server)) {
            // A commit query would mean that the file had gone through the part transfer.
            EXPECT_FALSE(r.HasQuery("commit")) << r.target;
        }
        Result r = Results()[0];
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.status);
        // The fallback is "?" and not "", because the first round expects empty content and a file
        // missing on the server must not pass for it.
        EXPECT_EQ(content, server->FileContent(std::stoi(r.fileId)).value_or("?"));
    }
}

// ---------------------------------------------------------------------------
// Content the server already holds
// ---------------------------------------------------------------------------

TEST_F(UploadTest, ContentTheServerHoldsIsReportedFinishedWithoutSendingIt) {
    {
        SCOPED_TRACE("mode 1: the drive holds the same content");
        auto server = LoggedInServer(1);
        const std::string content = Content(500);
        // Puts the same bytes on the drive under another name, so the match can only come from the
        // content and not from the file name.
        const int32_t id = server->AddFile(server->UserId("alice"), 0, "old.txt", content);
        auto record = Record(MakeFile("new.txt", content), "new.txt");
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        std::vector<RecordedRequest> sent = Sent(*server);
        // The pre-upload is the only request: a 201 tells the engine that the content is already
        // there, so the send is left out.
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(201, sent[0].reply_status);
        EXPECT_EQ(0, UploadFileCalls());
        Result r = Results()[0];
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.status);
        EXPECT_NE("", r.fileId);
        EXPECT_NE(std::to_string(id), r.fileId);  // a file of its own with that content
        // Skipping the send does not skip the link. The chain is still asked once, for the new
        // file's id.
        ASSERT_EQ(1u, LinkCalls().size());
        EXPECT_EQ(r.fileId, LinkCalls()[0].fileId);
    }
    struct Case {
        const char* what;
        const char* resumeDownUrl;
        bool hasUrl;
    };
    for (const Case& c : {Case{"mode 2 with a resume download URL", "https://keep.test/d/1", true},
                          Case{"mode 2 without one", nullptr, false}}) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(2);
        // The scripted 201 has an empty url and no downloadURL, so the only download address the
        // result can carry is the one the host supplied.
        ReplyOnce(*server, "/api/v1/files/*",
                  Reply{201, {{"Content-Type", "application/json"}}, "{\"fileID\":4242,\"url\":\"\"}"});
        auto record = Record(MakeFile("same.txt", "same"), "same.txt");
        if (c.resumeDownUrl != nullptr) record->info.resume_down_url = record->Keep(c.resumeDownUrl);
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        EXPECT_EQ(1u, Sent(*server).size());
        EXPECT_EQ(0, UploadFileCalls());
        Result r = Results()[0];
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.status);
        EXPECT_EQ("4242", r.fileId);
        // Without a resume URL the result's url is NULL rather than an empty text. The flag tells
        // these apart, since the copied text is "" in both cases.
        EXPECT_EQ(c.hasUrl, r.hasUrl);
        EXPECT_EQ(c.resumeDownUrl != nullptr ? c.resumeDownUrl : "", r.url);
    }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(UploadTest, RefusedPreUploadsAreReportedOnceAndNothingIsSent) {
    struct Case {
        const char* what;
        int mode;
        Reply reply;
        uint32_t code;
        uint32_t status;
        const char* message;  // code_msg; NULL for none
    };
    // The status column is the HTTP status even when the code reports a failure: the truncated
    // reply, which lacks its closing brace, gives a pre-upload error with status 200. Only 507 has
    // an error code of its own. A message appears only where the body is a proper error reply.
    const Case cases[] = {
        {"drive full", 1, kem_fileserver::ErrorReply(507, "InsufficientStorage", "the drive is full"),
         OFFLINE_E_SERVER_FULL, 507, "the drive is full"},
        {"refused with an error reply", 1, kem_fileserver::ErrorReply(403, "Forbidden", "not yours"),
         OFFLINE_E_PREUPLOAD_REPLY, 403, "not yours"},
        {"refused with a body that is no error reply", 2, Reply{500, {}, "oops"}, OFFLINE_E_PREUPLOAD_REPLY, 500,
         nullptr},
        {"mode 2 reply without downloadURL", 2,
         Reply{200, {{"Content-Type", "application/json"}}, "{\"fileID\":77,\"url\":\"https://x.test/u\"}"},
         OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        // An accepted status whose body is not the reply the upload goes on with.
        {"reply without an upload URL", 1, Reply{200, {{"Content-Type", "application/json"}}, "{\"fileId\":5}"},
         OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"reply without a file id", 2, Reply{200, {}, "{\"url\":\"https://x.test/u\",\"downloadURL\":\"/d\"}"},
         OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"truncated reply", 1, Reply{200, {}, "{\"fileId\":5,\"uploadUrl\":\"https://x.test/u\""},
         OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"garbage", 2, Reply{200, {}, "<html>oops</html>"}, OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"JSON array", 1, Reply{200, {}, "[{\"fileId\":5,\"uploadUrl\":\"https://x.test/u\"}]"},
         OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"empty 200", 1, Reply{200, {}, ""}, OFFLINE_E_PREUPLOAD_REPLY, 200, nullptr},
        {"201 without a file id", 1, Reply{201, {}, "{\"downloadURL\":\"https://x.test/d\"}"},
         OFFLINE_E_PREUPLOAD_REPLY, 201, nullptr},
        {"201 with garbage", 2, Reply{201, {}, "done"}, OFFLINE_E_PREUPLOAD_REPLY, 201, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(c.mode);
        // The reply is used up by one PUT, and its path has to follow the mode, because the two
        // modes announce files under different API versions.
        ReplyOnce(*server, c.mode == 1 ? "/api/v2/files/*" : "/api/v1/files/*", c.reply);
        uint32_t handle = 0;
        const Result r = OneResultWithoutASend(&handle);
        EXPECT_EQ(handle, r.handle);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(1u, r.callbackType);
        // The handle reaches the host as the callback argument, but the record's own handle stays
        // 0 when the pre-upload fails. An upload that got as far as the send has it in both
        // places.
        EXPECT_EQ(0u, r.recordHandle);
        EXPECT_EQ(c.message != nullptr, r.hasCodeMsg);
        if (c.message != nullptr) {
            EXPECT_EQ(c.message, r.codeMsg);
        }
        EXPECT_FALSE(r.hasFileId);
    }
}

// The token goes where the upload URL points: an upload URL that leaves
// https (the login's server is https) or is no http(s) URL fails the upload
// before the file goes anywhere.
TEST_F(UploadTest, AnUploadUrlThatWouldLeaveHttpsIsRefusedBeforeTheFileIsSent) {
    struct Case {
        const char* what;
        int mode;
        std::string url;  // "HTTP" stands for the server's plain-http listener
    };
    const Case cases[] = {
        {"http on the same host", 1, "HTTP/upload/t1"},
        {"http on the same host", 2, "HTTP/upload/t2"},
        {"ftp", 1, "ftp://127.0.0.1/upload/t3"},
        {"a path, no URL", 2, "/upload/t4"},
        {"no host", 1, "https:///upload/t5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(c.mode));
        ClearRecords();
        auto server = LoggedInServer(c.mode);
        // The plain listener really runs, so a send that followed the http URL would arrive and be
        // recorded instead of failing to connect.
        ASSERT_TRUE(server->StartHttp());
        std::string url = c.url;
        if (url.rfind("HTTP", 0) == 0) url.replace(0, 4, server->BaseUrl(Scheme::kHttp));
        Json::Value reply(Json::objectValue);
        reply[c.mode == 1 ? "fileId" : "fileID"] = 77;
        reply[c.mode == 1 ? "uploadUrl" : "url"] = url;
        // Mode 2 refuses a reply without downloadURL, so it is included here to leave the upload
        // URL as the only reason for the refusal.
        reply["downloadURL"] = "/api/v1/files/1/77/content";
        ReplyOnce(*server, c.mode == 1 ? "/api/v2/files/*" : "/api/v1/files/*",
                  Reply{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(reply)});
        uint32_t handle = 0;
        const Result r = OneResultWithoutASend(&handle);
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, r.code);
        // The refusal happens inside the engine, so the status repeats the error code where other
        // failures carry an HTTP status.
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, r.status);
        // Sent covers the https listener and the check after the loop covers plain http, so
        // between them the file is shown to have reached neither.
        for (const RecordedRequest& sent : Sent(*server)) {
            EXPECT_EQ(std::string::npos, sent.Path().find("/upload/")) << sent.target;
        }
        EXPECT_TRUE(server->Requests(Scheme::kHttp).empty());
    }
}

// A login that goes while the pre-upload is answered: nothing is sent, and
// the one result is 0x800611E without a status (there is no HTTP status).
TEST_F(UploadTest, ALoginThatGoesBeforeTheSendEndsTheUploadWithNotLoggedInAndNoStatus) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ClearRecords();
        auto server = LoggedInServer(mode);
        const std::string base = server->BaseUrl(Scheme::kHttps);
        Rule rule;
        rule.method = "PUT";
        rule.path = mode == 1 ? "/api/v2/files/*" : "/api/v1/files/*";
        rule.times = 1;
        // The handler runs while the engine waits for the pre-upload's answer, so the login is
        // always gone by the time the engine could start the send. No timing or sleep is needed
        // for that.
        rule.handler = [mode, base](const RecordedRequest&) {
            DropLogin();
            Json::Value reply(Json::objectValue);
            reply[mode == 1 ? "fileId" : "fileID"] = 78;
            // The reply itself is complete and its URL stays on the login's https server, so the
            // missing login is the only thing left to stop the send.
            reply[mode == 1 ? "uploadUrl" : "url"] = base + "/upload/t";
            reply["downloadURL"] = "/api/v1/files/1/78/content";
            return Reply{200, {{"Content-Type", "application/json"}}, Json::FastWriter().write(reply)};
        };
        server->AddRule(rule);
        uint32_t handle = 0;
        const Result r = OneResultWithoutASend(&handle);
        EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, r.code);
        EXPECT_EQ(0u, r.status);
        // Counts all https requests, not just those from Sent, because Sent would hide the very
        // re-login that must not happen.
        EXPECT_EQ(1u, server->Requests(Scheme::kHttps).size()) << "the pre-upload alone, no re-login";
    }
}

TEST_F(UploadTest, AnErrorStatusOfTheSendReachesTheHostAsStatusWithCodeZero) {
    struct Case {
        const char* what;
        Reply reply;
        bool texts;
    };
    for (const Case& c : {Case{"error reply", kem_fileserver::ErrorReply(500, "InternalError", "disk broke"), true},
                          Case{"body that is no error reply", Reply{502, {}, "<html>bad gateway</html>"}, false}}) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(2);
        // Only the send is scripted; the pre-upload gets the server's normal answer, so the
        // failure falls in the second request.
        ReplyOnce(*server, "/upload/*", c.reply);
        auto record = Record(MakeFile("f.txt", Content(1000)), "f.txt");
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        ASSERT_TRUE(WaitEngineIdle());
        Result r = Results()[0];
        // Code 0 means here that the exchange with the server ran to its end, not that the file
        // was stored. A host has to look at the status too: 500 or 502 in these cases.
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(static_cast<uint32_t>(c.reply.status), r.status);
        EXPECT_EQ(handle, r.recordHandle);
        // The texts come from the body of an error reply. The HTML body has none, so they stay
        // NULL and only the status is left to report.
        EXPECT_EQ(c.texts, r.hasCodeMsg);
        if (c.texts) {
            EXPECT_EQ("disk broke", r.codeMsg);
            EXPECT_EQ("InternalError", r.errorCode);
        }
        EXPECT_FALSE(r.hasUrl);
        EXPECT_EQ(1u, Results().size());
    }
}

TEST_F(UploadTest, TheLabelCheckRefusesALabelledFileBeforeAnyRequest) {
    struct Case {
        const char* what;
        const char* name;
        bool check;
        bool refused;
    };
    // All three files hold the same labelled content. Only the name or the check flag differs, so
    // those alone decide the outcome.
    const Case cases[] = {
        {"labelled file", "secret.txt", true, true},
        {"compressed file name skips the check", "secret.zipx", true, false},
        {"check not asked for", "secret.txt", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(1);
        // A path far longer than 765 bytes: the check must see the whole of it.
        const std::string folder = files_.File("deep");
        std::string dir = folder;
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        // Each level adds 201 bytes (a slash and 200 letters), so five levels add 1005 to the
        // path. A single name that long would exceed the file system's limit for one name, and
        // mkdir creates one level at a time.
        for (int level = 0; level < 5; ++level) {
            dir += "/" + std::string(200, static_cast<char>('a' + level));
            ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        }
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(kem_testing::WriteFileText(path, "LABEL 4\nbody"));
        auto record = Record(path, c.name);
        record->info.bCheckGEB = c.check ? 1 : 0;
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        ASSERT_TRUE(WaitEngineIdle());
        Result r = Results()[0];
        // A label refusal has callback type 4, where the other results in these tests have 1. Its
        // status repeats the code because no request was made.
        if (c.refused) {
            EXPECT_EQ(OFFLINE_E_LABEL_REFUSED, r.code);
            EXPECT_EQ(4u, r.callbackType);
            EXPECT_EQ(OFFLINE_E_LABEL_REFUSED, r.status);
            EXPECT_EQ(0u, r.recordHandle);
            EXPECT_TRUE(Sent(*server).empty());
        } else {
            EXPECT_EQ(0u, r.code);
            // The pre-upload and the send, as for an ordinary mode-1 file.
            EXPECT_EQ(2u, Sent(*server).size());
        }
        // The folder has to go before the next round, because mkdir fails on a folder that already
        // exists.
        std::string cmd = "rm -rf '" + folder + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
}

TEST_F(UploadTest, TheArgumentGateRefusesBeforeTakingABlock) {
    auto server = LoggedInServer(2);
    const std::string path = MakeFile("f.txt", "x");
    struct Case {
        const char* what;
        std::function<void(UpRecord&)> edit;
        bool noRecord, noHandlePlace, noResultCallback;
        uint32_t code;
    };
    // A null edit leaves the record valid, so the flags after it make the fault. A NULL path or
    // name counts as an invalid parameter, while an empty one has the separate file name code.
    const Case cases[] = {
        {"no record", nullptr, true, false, false, OFFLINE_E_INVALID_PARAM},
        {"no path", [](UpRecord& r) { r.info.file_path = nullptr; }, false, false, false, OFFLINE_E_INVALID_PARAM},
        {"no name", [](UpRecord& r) { r.info.file_name = nullptr; }, false, false, false, OFFLINE_E_INVALID_PARAM},
        {"empty path", [](UpRecord& r) { r.info.file_path = r.Keep(""); }, false, false, false, OFFLINE_E_FILE_NAME},
        {"empty name", [](UpRecord& r) { r.info.file_name = r.Keep(""); }, false, false, false, OFFLINE_E_FILE_NAME},
        {"no handle place", nullptr, false, true, false, OFFLINE_E_INVALID_PARAM},
        {"no result callback", nullptr, false, false, true, OFFLINE_E_INVALID_PARAM},
        {"user agent with a line break", [](UpRecord& r) { r.info.user_agent = r.Keep("a\r\nX-Evil: 1"); }, false,
         false, false, OFFLINE_E_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = Record(path, "f.txt");
        if (c.edit) c.edit(*record);
        // 777 is a marker: if it is still there after the call, the engine refused before writing
        // any handle.
        uint32_t handle = 777;
        uint32_t ret =
            engine().OfflineUploadFile(c.noRecord ? nullptr : &record->info, c.noHandlePlace ? nullptr : &handle,
                                       &RecordProgress, c.noResultCallback ? nullptr : &RecordResult);
        EXPECT_EQ(c.code, ret);
        EXPECT_EQ(777u, handle);
    }
    // Refused after the block was taken: the handle is written, the block released.
    struct Late {
        const char* what;
        std::string path, name;
        uint32_t code;
    };
    const Late late[] = {
        {"name of 766 characters", path, std::string(766, 'n'), OFFLINE_E_FILE_NAME},
        {"missing file", files_.File("absent.txt"), "absent.txt", OFFLINE_E_FILE_UNREADABLE},
        {"a folder", files_.path(), "folder", OFFLINE_E_FILE_UNREADABLE},
    };
    // These faults show only once the engine works on the name or the file, so a handle has been
    // written by then. The block behind it must be idle again, or each refused upload would use
    // one up.
    for (const Late& c : late) {
        SCOPED_TRACE(c.what);
        auto record = Record(c.path, c.name);
        uint32_t handle = 777;
        EXPECT_EQ(c.code, Start(*record, &handle));
        EXPECT_NE(777u, handle);
        EXPECT_EQ(OFFLINE_CTRL_IDLE, engine().GetOfflineCtrlByHandle(handle)->enCtrlState);
    }
    // A refusal at the start is told by the return value alone: no request goes out and the result
    // callback is not called.
    EXPECT_TRUE(Sent(*server).empty());
    EXPECT_TRUE(Results().empty());

    {
        SCOPED_TRACE("not logged in");
        // The braces end the guard's life before Start is called below. ReleaseLoginInfoLocked
        // needs the lock held, but the upload call should not run while this test still holds it.
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine().ReleaseLoginInfoLocked();
    }
    auto record = Record(path, "f.txt");
    uint32_t handle = 777;
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, Start(*record, &handle));
    // The missing login is found before a block is taken, so the marker survives as it does for a
    // bad argument.
    EXPECT_EQ(777u, handle);
}

// ---------------------------------------------------------------------------
// Resume data
// ---------------------------------------------------------------------------

TEST_F(UploadTest, ResumeDataGivesCopiesOfWhatTheUploadKeeps) {
    auto server = LoggedInServer(1);
    char* outs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // Each round passes NULL for a different one of the five places, to show that all are
    // required. The others point to throwaway variables, so outs stays untouched for the checks
    // that follow.
    for (int missing = 0; missing < 5; ++missing) {
        char* places[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        char** p[5] = {&places[0], &places[1], &places[2], &places[3], &places[4]};
        p[missing] = nullptr;
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineGetResumeUpURL(0, p[0], p[1], p[2], p[3], p[4]));
    }
    // Handle 3 is a valid number with no upload behind it, while 100000 below is no valid handle;
    // the two have different errors.
    EXPECT_EQ(OFFLINE_E_NO_RESUME_URL,
              engine().OfflineGetResumeUpURL(3, &outs[0], &outs[1], &outs[2], &outs[3], &outs[4]));
    EXPECT_EQ(nullptr, outs[1]);
    EXPECT_EQ(nullptr, outs[2]);
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE,
              engine().OfflineGetResumeUpURL(100000, &outs[0], &outs[1], &outs[2], &outs[3], &outs[4]));

    // A transfer held by the server after its first bytes.
    Rule stall;
    stall.method = "PUT";
    stall.path = "/upload/*";
    stall.times = 1;
    stall.fault.action = Fault::Action::kStallRequestBody;
    // The server stops reading after 1 MiB of a 16 MiB body. The remainder keeps the upload
    // unfinished while its resume data is read.
    stall.fault.bytes = 1024 * 1024;
    server->AddRule(stall);
    const std::string content = Content(16 * 1024 * 1024);
    auto record = Record(MakeFile("big.bin", content), "big.bin");
    record->info.resume_down_url = record->Keep("https://keep.test/down");
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
    // Progress means that the send has begun, so the pre-upload's reply has been taken in and the
    // file id and upload URL are there to read.
    ASSERT_TRUE(login_testing::WaitFor([&] { return ProgressCalls(handle) > 0; }));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineGetResumeUpURL(handle, &outs[0], &outs[1], &outs[2], &outs[3], &outs[4]));
    std::vector<RecordedRequest> sent = Sent(*server);
    ASSERT_GE(sent.size(), 1u);
    Json::Value reply = ParseJson(sent[0].reply_body);
    // The places are filled in this order: file id, upload URL, the host's resume download URL and
    // the digest of the whole content. The fifth stays NULL for this upload.
    EXPECT_STREQ(std::to_string(reply["fileId"].asInt()).c_str(), outs[0]);
    EXPECT_STREQ(reply["uploadUrl"].asString().c_str(), outs[1]);
    EXPECT_STREQ("https://keep.test/down", outs[2]);
    EXPECT_STREQ(Md5Hex(content).c_str(), outs[3]);
    EXPECT_EQ(nullptr, outs[4]);
    for (char* out : outs) {
        // The caller owns the returned texts and gives them back through the engine; places that
        // stayed NULL are passed over.
        if (out != nullptr) engine().OfflineReleaseMemory(out);
    }
    // Cancelled before the server stops, so the broken connection is not what ends the upload. A
    // cancelled upload must not call the result callback, hence the empty list.
    EXPECT_EQ(OFFLINE_OK, engine().OfflineCancel(handle));
    server->Stop();
    EXPECT_TRUE(Results().empty());
}

}  // namespace
}  // namespace upload_testing
