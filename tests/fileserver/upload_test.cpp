// Upload endpoints in both modes: pre-upload, whole-file upload, parts and
// commit, the parts held, the refresh of the upload URL, and their errors.
#include "client.h"

#include "fileserver/server/util.h"

namespace fs_test {
namespace {

using kem_fileserver::detail::Md5Hex;

// Runs in both modes and hides their differences behind helpers: the API version in the path, the
// spelling of the JSON keys, and whether digests are announced. A typical test announces a file
// with PreUpload, takes the URL from the reply with UploadUrlOf, and then sends bytes to that URL
// with CallUrl.
class UploadTest : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    UploadTest() : ServerTest(GetParam()) {}
    void SetUp() override {
        ServerTest::SetUp();
        Login();
    }

    std::string PreUploadPath(uint64_t owner) const {
        return (mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(owner) + "/";
    }
    // Builds the pre-upload body for a file with this content. The size is always the true one, so
    // tests that need a bad announcement change the returned value.
    Json::Value Announce(const std::string& name, const std::string& content, bool withMd5 = true) const {
        Json::Value v;
        v["name"] = name;
        v["parent"] = "0";
        v["size"] = static_cast<Json::UInt64>(content.size());
        v["encryptKey"] = "";
        v["contentCreatedAt"] = 100;
        v["contentModifiedAt"] = 200;
        // Mode 2 never announces a digest, which is why the tests expect digest mismatches in mode
        // 1 alone.
        if (mode_ == 1 && withMd5) {
            v["md5"] = Md5Hex(content);
            // Up to 256 bytes no block digest is sent. From 257 to 262144 bytes it covers the
            // first 256, and above that the first 262144. A 400-byte file therefore hashes 256
            // bytes, and one of 3 MiB hashes 0x40000.
            if (content.size() > 256) {
                v["blockMD5"] = Md5Hex(content.substr(0, content.size() > 0x40000 ? 0x40000 : 256));
            }
        }
        // The value is the string "false", not a JSON boolean.
        if (mode_ == 2) v["allowDelete"] = "false";
        return v;
    }
    // An owner of 0 stands for alice, so passing 0 cannot test an owner that does not exist.
    Response PreUpload(const Json::Value& body, uint64_t owner = 0) {
        return Call("PUT", PreUploadPath(owner == 0 ? alice_ : owner), JsonText(body),
                    {"Content-Type: application/json"});
    }
    // The modes spell their reply keys differently: uploadUrl and fileId in mode 1, url and fileID
    // in mode 2. Reading the wrong one gives an empty string or 0 and not an error.
    std::string UploadUrlOf(const Response& r) const {
        return r.Json()[mode_ == 1 ? "uploadUrl" : "url"].asString();
    }
    int32_t FileIdOf(const Response& r) const { return r.Json()[mode_ == 1 ? "fileId" : "fileID"].asInt(); }
    const char* PartKey() const { return mode_ == 1 ? "partId" : "partID"; }
    std::string PartUrl(const std::string& url, int n) const {
        return url + "?" + PartKey() + "=" + std::to_string(n);
    }
    // Keeps the numbers in the order given, repeats included, so tests can send unsorted or
    // doubled lists.
    std::string CommitBody(std::initializer_list<int> parts) const {
        Json::Value v;
        // Set explicitly to an array so that an empty list is written as [] and not as null.
        v["parts"] = Json::Value(Json::arrayValue);
        for (int p : parts) {
            Json::Value e;
            e[PartKey()] = p;
            v["parts"].append(e);
        }
        return JsonText(v);
    }
};

TEST_P(UploadTest, AWholeFileLandsByteForByte) {
    std::string content;
    // Seven is coprime to 256, so the first 256 steps produce each byte value once, zero included.
    // At 300 bytes the file is also long enough to carry a block digest in mode 1.
    for (int i = 0; i < 300; ++i) content += static_cast<char>(i * 7);
    Response pre = PreUpload(Announce("report.bin", content));
    ASSERT_EQ(pre.status, 200) << pre.body;
    Json::Value v = pre.Json();
    std::string url = UploadUrlOf(pre);
    EXPECT_EQ(url.rfind(Https() + "/", 0), 0u) << "an absolute URL on the same listener: " << url;
    if (mode_ == 1) {
        EXPECT_TRUE(v["fileId"].isInt());
        EXPECT_EQ(v["downloadURL"].asString().rfind(Https() + "/", 0), 0u);
    } else {
        EXPECT_TRUE(v["fileID"].isInt());
        EXPECT_EQ(v["downloadURL"].asString().rfind("/api/v1/files/", 0), 0u) << "a path below the server URL";
        EXPECT_FALSE(v["signature"].asString().empty());
    }
    Response put = CallUrl("PUT", url, content, {"Content-Type: application/json"});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.Json()["id"].asInt(), FileIdOf(pre));
    EXPECT_EQ(server_->FileContent(FileIdOf(pre)), content);
    // The 200 is the contentModifiedAt that Announce put into the pre-upload, returned by the
    // upload's reply.
    EXPECT_EQ(put.Json()["contentModifiedAt"].asInt(), 200);

    // Mode 1 hands out a complete URL; in mode 2 the path needs the server's address and the
    // signature from the pre-upload reply.
    std::string download = mode_ == 1 ? v["downloadURL"].asString()
                                      : Https() + v["downloadURL"].asString() + "?signature=" + v["signature"].asString();
    EXPECT_EQ(CallUrl("GET", download).body, content);
    EXPECT_EQ(CallUrl("PUT", url, content).status, 404) << "a finished upload URL is gone";
}

TEST_P(UploadTest, LargeBodiesSentWithExpectContinueArrive) {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
    Response pre = PreUpload(Announce("large.bin", content));
    ASSERT_EQ(pre.status, 200) << pre.body;
    // Built by hand to set the Expect header explicitly, so the token and the CA file have to be
    // filled in here too.
    Request put;
    put.method = "PUT";
    put.url = UploadUrlOf(pre);
    put.headers = {"Authorization: " + token_, "Content-Type: application/json", "Expect: 100-continue"};
    put.body = content;
    put.ca_file = certs_.ca_cert_path;
    Response r = Perform(put);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(server_->FileContent(FileIdOf(pre)), content);
    // The upload was the last request sent, so it is the last entry of the log.
    auto log = server_->Requests(kem_fileserver::Scheme::kHttps);
    EXPECT_EQ(log.back().Header("Expect"), "100-continue");
    // Above the record's body limit: kept as its size and digest.
    EXPECT_FALSE(log.back().body_kept);
    EXPECT_EQ(log.back().body_size, content.size());
    EXPECT_EQ(log.back().body_md5, kem_fileserver::detail::Md5Hex(content));
}

// The parts arrive as 3, 1, 4, 2 and are named in the commit as 3, 1, 2. The file must still be 1,
// 2, 3, so neither the order of arrival nor that of the list counts. Part 4 is held but not named,
// and is left out of the result.
TEST_P(UploadTest, TheCommitAssemblesTheNamedPartsInAscendingOrder) {
    std::string p1(1000, 'a'), p2(1000, 'b'), p3(17, 'c');
    Response pre = PreUpload(Announce("parts.bin", p1 + p2 + p3));
    ASSERT_EQ(pre.status, 200) << pre.body;
    std::string url = UploadUrlOf(pre);
    for (auto [n, bytes] : {std::pair<int, std::string>{3, p3}, {1, p1}, {4, "unnamed"}, {2, p2}}) {
        Response part = CallUrl("PUT", PartUrl(url, n), bytes, {"Content-Type: application/json"});
        ASSERT_EQ(part.status, 200) << part.body;
    }
    Response held = CallUrl("GET", url);
    ASSERT_EQ(held.status, 200);
    // In mode 2 the listing spells the key part_id, although the upload and the commit use partID.
    const char* listedKey = mode_ == 1 ? "partId" : "part_id";
    ASSERT_EQ(held.Json()["parts"].size(), 4u);
    EXPECT_EQ(held.Json()["parts"][0][listedKey].asInt(), 1);
    // The listing is sorted by part number, so index 2 is part 3 with its 17 bytes, although that
    // part was sent first.
    EXPECT_EQ(held.Json()["parts"][2]["size"].asInt(), 17);

    Response commit = CallUrl("PUT", url + "?commit=true", CommitBody({3, 1, 2}));
    ASSERT_EQ(commit.status, 200) << commit.body;
    EXPECT_EQ(server_->FileContent(FileIdOf(pre)), p1 + p2 + p3);
    // The commit also clears away part 4, which it did not use.
    EXPECT_TRUE(server_->UploadedParts(FileIdOf(pre)).empty());
}

// Sends a series of faulty commits to one upload URL. Each refusal must leave both parts in place,
// or the following case would fail for another reason than the one it names.
TEST_P(UploadTest, ACommitThatDoesNotAddUpIsRefusedAndTheUploadKept) {
    std::string p1(50, 'a'), p2(50, 'b');
    Json::Value announce = Announce("c.bin", p1 + p2);
    // A false digest of the right form, so that in mode 1 even the commit with the right parts and
    // size is refused at the end.
    if (mode_ == 1) announce["md5"] = Md5Hex("something else");
    Response pre = PreUpload(announce);
    std::string url = UploadUrlOf(pre);
    ASSERT_EQ(CallUrl("PUT", PartUrl(url, 1), p1).status, 200);
    ASSERT_EQ(CallUrl("PUT", PartUrl(url, 2), p2).status, 200);
    // The spelling that belongs to the other mode; keys are case-sensitive, so the entry counts as
    // having no part number.
    const char* otherKey = mode_ == 1 ? "partID" : "partId";
    struct Case {
        const char* what;
        std::string body;
        std::string code;
    } cases[] = {
        {"a part never sent", CommitBody({1, 2, 3}), "NoSuchPart"},
        {"no part", CommitBody({}), "InvalidParameter"},
        {"a part named twice", CommitBody({1, 1, 2}), "InvalidParameter"},
        {"the other mode's key", std::string(R"({"parts":[{")") + otherKey + R"(":1}]})", "InvalidParameter"},
        {"too few bytes", CommitBody({1}), "SizeMismatch"},
        {"not JSON", "parts 1 and 2", "InvalidParameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Response r = CallUrl("PUT", url + "?commit=true", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.Json()["code"].asString(), c.code);
    }
    // Both parts are still there and add up to the announced 100 bytes, so what remains to be
    // compared is the digest. Mode 1 stops there and mode 2 completes the file.
    Response all = CallUrl("PUT", url + "?commit=true", CommitBody({1, 2}));
    if (mode_ == 1) {
        EXPECT_EQ(all.status, 400);
        EXPECT_EQ(all.Json()["code"].asString(), "MD5Mismatch");
    } else {
        EXPECT_EQ(all.status, 200) << "mode 2 announces no MD5";
    }
}

TEST_P(UploadTest, BadPartsAndBadWholeFilesAreRefused) {
    std::string content(400, 'z');
    Response pre = PreUpload(Announce("w.bin", content));
    std::string url = UploadUrlOf(pre);
    const char* otherKey = mode_ == 1 ? "partID" : "partId";
    // The other mode's query key is refused with 400.
    EXPECT_EQ(CallUrl("PUT", url + "?" + otherKey + "=1", "x").status, 400);
    // Part numbers start at 1.
    EXPECT_EQ(CallUrl("PUT", PartUrl(url, 0), "x").status, 400);
    // 399 bytes against the announced 400.
    EXPECT_EQ(CallUrl("PUT", url, content.substr(1)).Json()["code"].asString(), "SizeMismatch");
    if (mode_ == 1) {
        std::string other = content;
        other[399] = 'y';  // same block digest, other whole digest
        EXPECT_EQ(CallUrl("PUT", url, other).Json()["code"].asString(), "MD5Mismatch");
        Json::Value announce = Announce("b.bin", content);
        // The whole-file MD5 stays right here, so the block digest is the one thing that can
        // refuse the upload.
        announce["blockMD5"] = Md5Hex("not the block");
        Response badBlock = PreUpload(announce);
        EXPECT_EQ(CallUrl("PUT", UploadUrlOf(badBlock), content).Json()["code"].asString(), "BlockMD5Mismatch");
    }
    EXPECT_EQ(CallUrl("PUT", url, content).status, 200) << "a refused body leaves the upload open";
    // The upload is finished by now and its URL would answer 404, yet the reply is 401: the token
    // is checked before the URL is looked up.
    EXPECT_EQ(CallUrl("PUT", url, content, {"Authorization: wrong"}).status, 401);
}

// An upload URL that was never issued gives a different status by method: 400 with the message
// NoSuchFile when listing parts, and 404 when sending one.
TEST_P(UploadTest, AnUnknownUploadUrlSaysNoSuchFile) {
    std::string url = Https() + "/upload/0123456789abcdef";
    Response parts = CallUrl("GET", url);
    EXPECT_EQ(parts.status, 400);
    EXPECT_EQ(parts.Json()["message"].asString(), "NoSuchFile");
    EXPECT_EQ(CallUrl("PUT", url + "?" + PartKey() + "=1", "x").status, 404);
}

TEST_P(UploadTest, PreUploadRefusals) {
    uint64_t bob = server_->AddUser("bob", "pw-bob");
    // This folder takes the name that the clash case announces below.
    server_->AddFolder(alice_, 0, "docs");
    Json::Value noName = Announce("", "x");
    Json::Value noSize = Announce("n.bin", "x");
    noSize.removeMember("size");
    Json::Value badParent = Announce("n.bin", "x");
    badParent["parent"] = "999999";
    Json::Value clash = Announce("docs", "x");
    // Each row has a single fault, so the status can be traced to it. All the replies must also
    // carry a requestId, errors or not.
    struct Case {
        const char* what;
        Json::Value body;
        uint64_t owner;
        long status;
    } cases[] = {
        {"no name", noName, alice_, 400},
        {"no size", noSize, alice_, 400},
        {"no such parent", badParent, alice_, 404},
        {"a folder of that name", clash, alice_, 409},
        {"another user's drive", Announce("n.bin", "x"), bob, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Response r = PreUpload(c.body, c.owner);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(r.Json()["requestId"].isString());
    }
    // Set after the table, so the quota cannot affect the cases above. The limit is inclusive: 11
    // bytes are refused with 507, and exactly 10 fit.
    server_->SetQuota(alice_, 10);
    EXPECT_EQ(PreUpload(Announce("big.bin", std::string(11, 'q'))).status, 507);
    EXPECT_EQ(PreUpload(Announce("fits.bin", std::string(10, 'q'))).status, 200);
    // Comes last, because later calls in this test would go out with the spoiled token.
    token_ = "stale";
    EXPECT_EQ(PreUpload(Announce("n.bin", "x")).status, 401);
}

// Uploads twice under one name and expects one node with two versions. Versions count from 1, and
// FileContent without a version number returns the newest.
TEST_P(UploadTest, SameNameMakesANewVersion) {
    for (const char* content : {"first", "second!"}) {
        Response pre = PreUpload(Announce("v.txt", content));
        ASSERT_EQ(CallUrl("PUT", UploadUrlOf(pre), content).status, 200);
    }
    auto node = server_->Find(alice_, "v.txt");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->versions, 2);
    EXPECT_EQ(server_->FileContent(node->id, 1), "first");
    EXPECT_EQ(server_->FileContent(node->id), "second!");
}

TEST_P(UploadTest, GroupSpacesTakeUploadsOfTheirMembersOnly) {
    // Alice belongs to team but not to outsiders, so the two groups cover the accepted and the
    // refused case for the same caller.
    uint64_t team = server_->AddGroup("team", {"alice"});
    server_->AddUser("carol", "pw-carol");
    uint64_t outsiders = server_->AddGroup("outsiders", {"carol"});
    Json::Value body = Announce("g.txt", "group bytes");
    Response pre;
    // Mode 1 names the group as the owner in the path. Mode 2 keeps alice's path and names the
    // group in the body as groupId.
    if (mode_ == 1) {
        pre = PreUpload(body, team);
    } else {
        body["groupId"] = std::to_string(team);
        pre = PreUpload(body);
    }
    ASSERT_EQ(pre.status, 200) << pre.body;
    ASSERT_EQ(CallUrl("PUT", UploadUrlOf(pre), "group bytes").status, 200);
    EXPECT_TRUE(server_->Find(team, "g.txt").has_value());
    // The file must land in the group's space and not in the drive of the member who sent it,
    // which matters in mode 2, where the path names alice.
    EXPECT_FALSE(server_->Find(alice_, "g.txt").has_value());
    if (mode_ == 1) {
        EXPECT_EQ(PreUpload(body, outsiders).status, 403);
    } else {
        body["groupId"] = std::to_string(outsiders);
        EXPECT_EQ(PreUpload(body).status, 403);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadTest, ::testing::Values(1, 2), [](const auto& info) {
    return "Mode" + std::to_string(info.param);
});

// A server that hashes uploaded bytes and drops them still checks what it
// can: whole files against size, MD5 and block MD5, parts by their sizes.
class DiscardingUploadTest : public UploadTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already set when
    // ServerTest::SetUp runs.
    DiscardingUploadTest() { discard_uploads_ = true; }
};

TEST_P(DiscardingUploadTest, WholeFilesAreCheckedAsTheyStreamAndNoBytesAreKept) {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
    std::string sameBlockOtherWhole = content;
    // The last byte lies far beyond the first 0x40000, so the block digest is unchanged and just
    // the whole digest differs.
    sameBlockOtherWhole.back() ^= 1;
    std::string otherBlock = content;
    // Byte 10 is inside the block, so both digests differ. The expected code is MD5Mismatch, which
    // means the whole-file digest is reported ahead of the block digest.
    otherBlock[10] ^= 1;
    struct Case {
        std::string body;
        const char* refusal;  // nullptr: taken
    };
    // All rows go to the same upload URL. The accepted body must stay last, because it finishes
    // the upload and retires the URL.
    const Case cases[] = {
        {content.substr(1), "SizeMismatch"},
        {sameBlockOtherWhole, "MD5Mismatch"},
        {otherBlock, "MD5Mismatch"},
        {content, nullptr},
    };
    Response pre = PreUpload(Announce("large.bin", content));
    ASSERT_EQ(pre.status, 200) << pre.body;
    const std::string url = UploadUrlOf(pre);
    for (const Case& c : cases) {
        // Without an announced MD5, mode 2 would accept these bodies, as their size is right, and
        // the upload would be over before its real content was sent.
        if (mode_ == 2 && c.refusal != nullptr && std::string(c.refusal) == "MD5Mismatch") continue;
        Response put = CallUrl("PUT", url, c.body, {"Expect: 100-continue"});
        if (c.refusal != nullptr) {
            EXPECT_EQ(put.Json()["code"].asString(), c.refusal);
        } else {
            ASSERT_EQ(put.status, 200) << put.body;
        }
    }
    if (mode_ == 1) {
        Json::Value announce = Announce("b.bin", content);
        // The block check can be reached alone by keeping the whole MD5 right.
        announce["blockMD5"] = Md5Hex("not the block");
        Response badBlock = PreUpload(announce);
        EXPECT_EQ(CallUrl("PUT", UploadUrlOf(badBlock), content).Json()["code"].asString(), "BlockMD5Mismatch");
    }
    auto info = server_->Describe(FileIdOf(pre));
    ASSERT_TRUE(info.has_value());
    // Size and MD5 outlive the dropped bytes, as they were taken while the body streamed in.
    EXPECT_EQ(info->size, content.size());
    EXPECT_EQ(info->md5, Md5Hex(content));
    // The fallback "?" tells the two cases apart: an empty string means the file exists without
    // bytes, while a missing file would give "?".
    EXPECT_EQ(server_->FileContent(FileIdOf(pre)).value_or("?"), "");
    EXPECT_TRUE(server_->Requests(kem_fileserver::Scheme::kHttps).back().body.empty());
    if (mode_ == 1) {
        Response get = CallUrl("GET", pre.Json()["downloadURL"].asString());
        EXPECT_EQ(get.status, 410) << "no bytes to send";
    }
}

TEST_P(DiscardingUploadTest, PartsKeepTheirSizesAndTheCommitChecksTheTotal) {
    // Part 1 alone is longer than 0x40000 = 262144 bytes, so its full size has to be counted even
    // if only a head of it is held.
    std::string p1(300000, 'a'), p2(1000, 'b');
    Response pre = PreUpload(Announce("parts.bin", p1 + p2));
    ASSERT_EQ(pre.status, 200) << pre.body;
    std::string url = UploadUrlOf(pre);
    ASSERT_EQ(CallUrl("PUT", PartUrl(url, 2), p2).status, 200);
    // One byte short on purpose: 299999 + 1000 = 300999, where 301000 were announced.
    ASSERT_EQ(CallUrl("PUT", PartUrl(url, 1), p1.substr(1)).status, 200);
    Response held = CallUrl("GET", url);
    ASSERT_EQ(held.Json()["parts"].size(), 2u);
    // Part 1 comes first in the listing although it was sent second, and shows the shortened size.
    EXPECT_EQ(held.Json()["parts"][0]["size"].asUInt64(), p1.size() - 1);
    EXPECT_EQ(CallUrl("PUT", url + "?commit=true", CommitBody({1, 2})).Json()["code"].asString(), "SizeMismatch");

    // The refused commit left the upload open, so a corrected part 1 is enough to bring the total
    // to 301000.
    ASSERT_EQ(CallUrl("PUT", PartUrl(url, 1), p1).status, 200) << "a part sent again replaces the first";
    Response commit = CallUrl("PUT", url + "?commit=true", CommitBody({1, 2}));
    ASSERT_EQ(commit.status, 200) << commit.body;
    auto info = server_->Describe(FileIdOf(pre));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->size, p1.size() + p2.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, DiscardingUploadTest, ::testing::Values(1, 2), [](const auto& info) {
    return "Mode" + std::to_string(info.param);
});

// Tests of the URL refresh and of content the server already has, run in mode 1 alone.
class CloudUploadTest : public UploadTest {};

// One part goes to the old URL and the other to the new one. The commit on the new URL must join
// both, which shows that parts belong to the upload and not to the URL they were sent to.
TEST_P(CloudUploadTest, RefreshingTheUploadUrlKeepsThePartsAndRetiresTheOldUrl) {
    std::string p1(10, '1'), p2(10, '2');
    Response pre = PreUpload(Announce("r.bin", p1 + p2));
    std::string oldUrl = UploadUrlOf(pre);
    ASSERT_EQ(CallUrl("PUT", PartUrl(oldUrl, 1), p1).status, 200);
    std::string path = "/api/v2/files/" + std::to_string(alice_) + "/" + std::to_string(FileIdOf(pre)) + "/refreshurl";
    // An empty object rather than null, so the body is valid JSON and lacks nothing but uploadUrl.
    Response refresh = Call("PUT", path, JsonText(Json::Value(Json::objectValue)));
    EXPECT_EQ(refresh.status, 400) << "the old URL is required";
    Json::Value body;
    body["uploadUrl"] = oldUrl;
    refresh = Call("PUT", path, JsonText(body), {"Content-Type: application/json"});
    ASSERT_EQ(refresh.status, 200) << refresh.body;
    EXPECT_EQ(refresh.Json()["id"].asInt(), FileIdOf(pre));
    std::string newUrl = refresh.Json()["uploadUrl"].asString();
    EXPECT_NE(newUrl, oldUrl);
    // The retired URL now answers like one that was never issued, with 400 for a listing.
    EXPECT_EQ(CallUrl("GET", oldUrl).status, 400);
    Response held = CallUrl("GET", newUrl);
    ASSERT_EQ(held.Json()["parts"].size(), 1u);
    ASSERT_EQ(CallUrl("PUT", PartUrl(newUrl, 2), p2).status, 200);
    ASSERT_EQ(CallUrl("PUT", newUrl + "?commit=true", CommitBody({1, 2})).status, 200);
    EXPECT_EQ(server_->FileContent(FileIdOf(pre)), p1 + p2);
    // The body still names the old URL.
    EXPECT_EQ(Call("PUT", path, JsonText(body)).status, 404) << "a retired URL cannot be refreshed";
}

// When the announced digest matches content the server already holds, the pre-upload itself
// creates the file: status 201 in place of 200, and no upload URL, since there is nothing left to
// send.
TEST_P(CloudUploadTest, KnownContentIsTakenAtOnceWith201) {
    int32_t original = server_->AddFile(alice_, 0, "original.txt", "same bytes");
    Response pre = PreUpload(Announce("copy.txt", "same bytes"));
    ASSERT_EQ(pre.status, 201) << pre.body;
    int32_t id = pre.Json()["fileId"].asInt();
    // The result is a new node with its own id, not a second name for the original.
    EXPECT_NE(id, original);
    EXPECT_EQ(server_->FileContent(id), "same bytes");
    EXPECT_TRUE(pre.Json()["uploadUrl"].isNull());
    // With the shortcut switched off, the same kind of announcement gets the ordinary 200,
    // although the content is still known.
    server_->SetInstantUpload(false);
    EXPECT_EQ(PreUpload(Announce("again.txt", "same bytes")).status, 200);
    EXPECT_EQ(PreUpload(Announce("nomd5.txt", "same bytes", false)).status, 200) << "no MD5, no shortcut";
}

INSTANTIATE_TEST_SUITE_P(Mode1, CloudUploadTest, ::testing::Values(1));

}  // namespace
}  // namespace fs_test
