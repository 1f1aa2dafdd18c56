// Downloads (whole, ranged, signed), share links, download URLs, the
// delete after download and the remote copy.
#include "client.h"

#include <thread>

#include "fileserver/server/util.h"

namespace fs_test {
namespace {

using kem_fileserver::detail::Base64;
using kem_fileserver::detail::Sha256Hex;

const char kDate[] = "Thu, 3 Nov 2011 02:27:39 GMT";

// The test parameter is the server mode, handed to ServerTest. Each test starts logged in, with
// one 20-byte file in alice's drive whose id is in file_.
class TransferTest : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    TransferTest() : ServerTest(GetParam()) {}
    void SetUp() override {
        // The base set-up comes first, since the login and AddFile need the running server and
        // alice's account.
        ServerTest::SetUp();
        Login();
        // Twenty distinct characters, so a wrong offset shows in the body: offset 5 is '5', offset
        // 10 is 'a' and the last offset, 19, is 'j'.
        content_ = "0123456789abcdefghij";
        file_ = server_->AddFile(alice_, 0, "data.txt", content_);
    }
    // The same path sits below v2 in mode 1 and below v1 in mode 2.
    std::string ContentUrl() const {
        std::string path = std::to_string(alice_) + "/" + std::to_string(file_) + "/content";
        return Https() + (mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + path;
    }
    std::string Owner() const { return std::to_string(alice_); }
    std::string File() const { return std::to_string(file_); }

    std::string content_;
    int32_t file_ = 0;
};

TEST_P(TransferTest, DownloadsWholeAndByRange) {
    Response whole = CallUrl("GET", ContentUrl(), std::nullopt, {"Content-Type: application/json"});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content_);
    // The expectations follow from a length of 20. An end past the file is clamped, so 18-99
    // becomes 18-19, and the suffix form -4 starts at 20 - 4 = 16. A start at 20 is already past
    // the last byte, and a list of two ranges is answered like an unsatisfiable one. For both the
    // Content-Range carries just the total.
    struct Case {
        const char* range;
        long status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"bytes=5-", 206, content_.substr(5), "bytes 5-19/20"},
        {"bytes=0-3", 206, "0123", "bytes 0-3/20"},
        {"bytes=18-99", 206, "ij", "bytes 18-19/20"},
        {"bytes=-4", 206, "ghij", "bytes 16-19/20"},
        {"bytes=20-", 416, "", "bytes */20"},
        {"bytes=1-2,4-5", 416, "", "bytes */20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Response r = CallUrl("GET", ContentUrl(), std::nullopt, {std::string("Range: ") + c.range});
        EXPECT_EQ(r.status, c.status);
        // The body is compared for partial content alone; the 416 rows leave it unchecked.
        if (c.status == 206) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
    }
    EXPECT_EQ(CallUrl("GET", ContentUrl(), std::nullopt, {"Authorization: other"}).status, 401);
    std::string missing = ContentUrl();
    // The id is matched with its slashes, hence the two extra characters in the replaced length;
    // what remains is a well-formed URL for a file id that was never handed out here.
    missing.replace(missing.find("/" + File() + "/"), File().size() + 2, "/4242/");
    EXPECT_EQ(CallUrl("GET", missing).status, 404);
}

// Without a Date header the request is a 400; with one, the URL in the reply must lead to the
// file's content.
TEST_P(TransferTest, TheDownloadUrlOfAGroupFileIsAskedWithADate) {
    std::string path = "/api/v2/files/" + Owner() + "/" + File() + "/url";
    EXPECT_EQ(Call("GET", path).status, 400) << "the Date header is required";
    Response r = Call("GET", path, std::nullopt, {std::string("Date: ") + kDate, "Content-Type: application/json"});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string url = r.Json()["downloadUrl"].asString();
    // Mode 1 replies with an absolute URL, mode 2 with a path that needs the server's address in
    // front.
    EXPECT_EQ(CallUrl("GET", mode_ == 1 ? url : Https() + url).body, content_);
}

// Follows a share link from its creation to the bytes: the POST gives an id, the id gives a
// download URL, and the URL gives the content. Repeating the POST yields a second link, unlike the
// direct links tested further down, where it is a conflict.
TEST_P(TransferTest, ShareLinksOfANode) {
    std::string path = "/api/v2/links/" + Owner() + "/" + File();
    std::string shareBody = R"({"access":"object","accessCodeMode":"static"})";
    EXPECT_EQ(Call("POST", path, shareBody).status, 400) << "the share request carries a Date";
    Response share = Call("POST", path, shareBody, {std::string("Date: ") + kDate});
    ASSERT_EQ(share.status, 201) << share.body;
    std::string id = share.Json()["id"].asString();
    ASSERT_FALSE(id.empty());
    Response again = Call("POST", path, shareBody, {std::string("Date: ") + kDate});
    EXPECT_NE(again.Json()["id"].asString(), id) << "each share request makes a link";
    // The download URL of a share link, from its id.
    Response url = Call("GET", "/api/v2/files/" + id, std::nullopt, {std::string("Date: ") + kDate});
    ASSERT_EQ(url.status, 200);
    EXPECT_EQ(CallUrl("GET", url.Json()["downloadUrl"].asString()).body, content_);
    // An id that no share request returned.
    Response none = Call("GET", "/api/v2/files/feedfacefeedface", std::nullopt, {std::string("Date: ") + kDate});
    EXPECT_EQ(none.status, 404);
    // JsonCpp yields a null value for an absent key, so this holds whether the key is missing or
    // explicitly null.
    EXPECT_TRUE(none.Json()["downloadUrl"].isNull());
}

// One request names two receivers, one existing and one not. The call as a whole still succeeds
// with 200, and the outcome per account is in successList and failedList.
TEST_P(TransferTest, RemoteCopyReportsEachAccount) {
    uint64_t bob = server_->AddUser("bob", "pw-bob");
    Json::Value body;
    // The appended null value turns into an object when the next line assigns to a key of it.
    body["keywords"].append(Json::Value());
    body["keywords"][0]["keyword"] = "bob";
    body["keywords"].append(Json::Value());
    body["keywords"][1]["keyword"] = "nobody";
    body["nodeIds"].append(Json::Value());
    body["nodeIds"][0]["nodeId"] = File();
    Response r = Call("POST", "/microservice/api/v2/remote/copy/" + Owner(), JsonText(body));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.Json()["successList"].size(), 1u);
    ASSERT_EQ(r.Json()["failedList"].size(), 1u);
    EXPECT_EQ(r.Json()["failedList"][0]["keyword"].asString(), "nobody");
    // The copy is a node in bob's own space, so it is looked up there by name and read by its own
    // id rather than by file_.
    auto copy = server_->Find(bob, "data.txt");
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(server_->FileContent(copy->id), content_);
    // The owner in the path is now bob while the caller is still alice, so the same body is
    // refused.
    EXPECT_EQ(Call("POST", "/microservice/api/v2/remote/copy/" + std::to_string(bob), JsonText(body)).status, 403);
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferTest, ::testing::Values(1, 2), [](const auto& info) {
    return "Mode" + std::to_string(info.param);
});

// Link tests that run in mode 1 alone. GoogleTest ties TEST_P cases to the fixture they name, so
// the tests of TransferTest are not repeated for this class.
class CloudTransferTest : public TransferTest {
protected:
    // The link the client asks for after an upload: direct, with the plain
    // access code derived from the file's MD5.
    Response DirectLink(const std::string& code) {
        Json::Value body;
        body["access"] = "direct";
        body["plainAccessCode"] = code;
        return Call("POST", "/api/v2/links/" + Owner() + "/" + File(), JsonText(body),
                    {"Content-Type: application/json"});
    }
    // Posts a signature to a direct link. It travels under the same key, plainAccessCode, that
    // carried the code itself when the link was made. An empty date leaves the Date header out
    // altogether.
    Response Signed(const std::string& url, const std::string& signature, const std::string& date) {
        Json::Value body;
        body["plainAccessCode"] = signature;
        std::vector<std::string> headers = {"Authorization: ignored", "Content-Type: application/json"};
        if (!date.empty()) headers.push_back("Date: " + date);
        return CallUrl("POST", url, JsonText(body), headers);
    }
};

// Walks through the ways to a direct link: creating it, getting 409 on a second try, reading the
// existing one with GET, and asking forceGet for a download URL.
TEST_P(CloudTransferTest, TheLinkChainCreatesFindsAndForces) {
    // The SHA-256 is taken over the 32 hex characters of the MD5, not over its 16 raw bytes.
    std::string code = Sha256Hex(kem_fileserver::detail::Md5Hex(content_));
    Response made = DirectLink(code);
    ASSERT_EQ(made.status, 201) << made.body;
    Json::Value link = made.Json();
    EXPECT_EQ(link["plainAccessCode"].asString(), code);
    EXPECT_EQ(link["iNodeId"].asInt(), file_);
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(link["url"].asString().rfind(Https() + "/", 0), 0u);
    EXPECT_TRUE(link["createdAt"].isInt64());
    EXPECT_EQ(DirectLink(code).status, 409) << "one direct link per file";
    Response existing = Call("GET", "/api/v2/links/" + Owner() + "/" + File());
    ASSERT_EQ(existing.status, 200);
    EXPECT_EQ(existing.Json()["url"].asString(), link["url"].asString());
    Response forced = Call("GET", "/api/v1/link/forceGet/" + Owner() + "/" + File() + "?directlink=true");
    ASSERT_EQ(forced.status, 200);
    EXPECT_EQ(CallUrl("GET", forced.Json()["downloadUrl"].asString()).body, content_);
    EXPECT_EQ(Call("GET", "/api/v2/links/" + Owner() + "/4242").status, 404);
}

TEST_P(CloudTransferTest, SignedDownloadChecksTheAccessSignature) {
    std::string code = Sha256Hex(kem_fileserver::detail::Md5Hex(content_));
    std::string url = DirectLink(code).Json()["url"].asString();
    // The signed text joins the access code and the date with "_sep_". Its SHA-256 is encoded as
    // 64 hex characters, and those characters, not the 32 raw bytes, go into Base64, which makes
    // 22 groups of 4, or 88 characters.
    std::string good = Base64(Sha256Hex(code + "_sep_" + kDate));
    ASSERT_EQ(good.size(), 88u);
    Response ok = Signed(url, good, kDate);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, content_);
    EXPECT_EQ(Signed(url, good, "Fri, 4 Nov 2011 02:27:39 GMT").status, 403) << "signed for another date";
    // Right date but wrong access code, so the hash differs.
    EXPECT_EQ(Signed(url, Base64(Sha256Hex("wrong_sep_" + std::string(kDate))), kDate).status, 403);
    // A missing date is a malformed request, 400, and not a failed signature, 403.
    EXPECT_EQ(Signed(url, good, "").status, 400);
    // Without a signature only someone with access to the drive gets it.
    Request anonymous;
    // Built by hand and given no headers, so it carries no login token.
    anonymous.url = url;
    anonymous.ca_file = certs_.ca_cert_path;
    EXPECT_EQ(Perform(anonymous).status, 403);
    EXPECT_EQ(CallUrl("GET", url).body, content_);
    EXPECT_EQ(CallUrl("GET", url, std::nullopt, {"Range: bytes=10-"}).body, content_.substr(10));
}

// The signed download is checked against the request it came with, even
// when the record lets go of that request while its body is still on the
// way (a ClearRequests, or newer requests pushing it out of a full record).
// The record's copy used to be what the check read: gone, it had no "Date"
// and the download was refused with 400.
TEST_P(CloudTransferTest, SignedDownloadWhoseRecordGoesMeanwhileIsStillChecked) {
    std::string code = Sha256Hex(kem_fileserver::detail::Md5Hex(content_));
    std::string url = DirectLink(code).Json()["url"].asString();
    std::string good = Base64(Sha256Hex(code + "_sep_" + kDate));
    // The rule below matches on the path, so scheme, host and port are cut off the link.
    std::string path = url.substr(Https().size());
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "record cleared" : "record pushed out");
        // Drops the requests made so far, so that the wait for one request below can be met by the
        // download alone.
        server_->ClearRequests();
        kem_fileserver::FileServer::RecordLimits limits;
        // Room for two entries lets the three later requests push the download out; in the other
        // round the limit is far from being reached.
        limits.requests = clear ? 10000 : 2;
        server_->SetRecordLimits(limits);
        kem_fileserver::Rule held;
        held.method = "POST";
        held.path = path;
        // The rule applies once, so the requests sent while the download hangs are not stalled as
        // well.
        held.times = 1;
        held.fault.action = kem_fileserver::Fault::Action::kStallRequestBody;
        held.fault.bytes = 0;  // right after the head
        // The pause is the time window in which the record is emptied; afterwards the body
        // continues and the reply can be completed.
        held.fault.stall = std::chrono::milliseconds(1000);
        held.fault.resume_after_stall = true;
        server_->AddRule(held);
        Response signedReply;
        std::thread download([&] { signedReply = Signed(url, good, kDate); });
        // The download has to be in the record before it is removed. Clearing earlier would take
        // nothing away, and the entry would appear afterwards.
        ASSERT_TRUE(server_->WaitForRequests(kem_fileserver::Scheme::kHttps, 1, std::chrono::seconds(10)));
        if (clear) {
            server_->ClearRequests();
        } else {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("GET", "/api/v2/hello").status, 200);
            auto log = server_->Requests(kem_fileserver::Scheme::kHttps);
            ASSERT_EQ(log.size(), 2u);
            // The download has index 0 and the three hello requests 1 to 3. With two places left,
            // 2 and 3 remain, which proves the download is out of the record.
            EXPECT_EQ(log[0].index, 2u);
            EXPECT_EQ(log[1].Path(), "/api/v2/hello");
        }
        // The thread writes signedReply, so it must have ended before the reply is read.
        download.join();
        EXPECT_EQ(signedReply.status, 200) << signedReply.body;
        EXPECT_EQ(signedReply.body, content_);
        // Back to the default limits, so the next round does not start from this one's.
        server_->SetRecordLimits(kem_fileserver::FileServer::RecordLimits());
    }
}

INSTANTIATE_TEST_SUITE_P(Mode1, CloudTransferTest, ::testing::Values(1));

// Signature, thumbnail and delete checks that are run in mode 2 alone.
class QvTransferTest : public TransferTest {};

TEST_P(QvTransferTest, SignaturesThumbnailsAndTheDeleteAfterDownload) {
    std::string signature;
    {
        // The signature reaches the client with the pre-upload reply.
        Json::Value announce;
        // Announcing the existing name returns the existing file's id along with a signature. No
        // bytes are uploaded afterwards, so the downloads below still find the original content.
        announce["name"] = "data.txt";
        announce["size"] = static_cast<Json::UInt64>(content_.size());
        Response pre = Call("PUT", "/api/v1/files/" + Owner() + "?opAuth=op-1", JsonText(announce));
        ASSERT_EQ(pre.status, 200) << pre.body;
        signature = pre.Json()["signature"].asString();
        EXPECT_EQ(pre.Json()["fileID"].asInt(), file_) << "same name: a new version of the file";
    }
    EXPECT_EQ(CallUrl("GET", ContentUrl() + "?signature=" + signature).body, content_);
    EXPECT_EQ(CallUrl("GET", ContentUrl() + "?signature=forged").status, 403);
    Response thumb = CallUrl("GET", ContentUrl() + "/thumbnail?minHeight=120&minWidth=80&signature=" + signature);
    EXPECT_EQ(thumb.status, 200);
    // The reply text names the height before the width, in the order of the query.
    EXPECT_EQ(thumb.body, "thumbnail 120x80 of data.txt");
    // Lacks minWidth, and the signature too.
    EXPECT_EQ(CallUrl("GET", ContentUrl() + "/thumbnail?minHeight=120").status, 400);
    // The forged delete comes before the genuine one, while there is still a file that it could
    // remove.
    EXPECT_EQ(CallUrl("DELETE", ContentUrl() + "?signature=forged").status, 403);
    EXPECT_EQ(CallUrl("DELETE", ContentUrl() + "?signature=" + signature).status, 200);
    // The node itself is gone, and the plain content URL then answers 404 rather than an empty
    // file.
    EXPECT_FALSE(server_->Describe(file_).has_value());
    EXPECT_EQ(CallUrl("GET", ContentUrl()).status, 404);
}

INSTANTIATE_TEST_SUITE_P(Mode2, QvTransferTest, ::testing::Values(2));

}  // namespace
}  // namespace fs_test
