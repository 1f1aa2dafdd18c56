// The share-link chain after an upload (a new direct link; the existing one
// after a 409; the older direct link after a 404), the share link of a node
// and remote copy, against the local file server.

#include <cstdlib>
#include <cstring>
#include <optional>

#include "drive_fixture.h"
#include "hash/sha256.h"

namespace drive_testing {
namespace {

using kem_fileserver::Fault;
using login_testing::kUser;

// The buffer holds 64 hex digits and a terminator. It starts zeroed, so the returned string ends
// correctly even if the hash call wrote less than the full text.
std::string Sha256Hex(const std::string& text) {
    char out[65] = {0};
    SHA256HexString(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()), out);
    return out;
}

// The exact body expected of a link request, down to the three-space indent and the closing
// newline. It is compared as text, so a change in the engine's JSON layout fails these tests even
// if the values stay the same.
std::string LinkBody(const std::string& plain) {
    return "{\n   \"access\" : \"direct\",\n   \"plainAccessCode\" : \"" + plain + "\"\n}\n";
}

// What the chain hands back.
struct ChainResult {
    uint32_t code = 0;
    uint32_t status = 0;
    // Optional, so that a pointer the engine left null (std::nullopt) can be told from an empty
    // string that it did hand back.
    std::optional<std::string> url;
    std::optional<std::string> plain;
    int64_t created = 0;
    int64_t modified = 0;
};

class ShareLinkTest : public DriveFixture {
protected:
    // Runs the chain once and turns its C-style outputs into values. The caller owns both strings,
    // so they are copied and then freed; both pointers start as null, which makes an output the
    // engine did not touch come back as std::nullopt.
    ChainResult Chain(const char* owner, const char* fileId, const char* md5) {
        ChainResult r;
        char* url = nullptr;
        char* plain = nullptr;
        r.code = engine().GetShareLinkInfoV2(owner, fileId, md5, &r.status, &url, &plain, &r.created, &r.modified);
        if (url != nullptr) r.url = url;
        if (plain != nullptr) r.plain = plain;
        free(url);
        free(plain);
        return r;
    }
    // Makes the server drop the connection for one method and path, so the engine sees a transport
    // error instead of an HTTP status. The rule stays in force until ClearRules().
    int Fail(const std::string& method, const std::string& path) {
        Rule rule;
        rule.method = method;
        rule.path = path;
        rule.fault.action = Fault::Action::kCloseWithoutReply;
        return server_->AddRule(rule);
    }
    // The recorded requests as "METHOD target" in the order sent. The target includes the query,
    // so "?directlink=true" is part of what gets compared.
    std::vector<std::string> Targets() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : Sent()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

// Each branch of the chain: its requests in order and what it hands back.
TEST_P(ShareLinkTest, ChainBranches) {
    int32_t file = server_->AddFile(alice_, 0, "c.txt", "content");
    const std::string id = std::to_string(file);
    const std::string md5 = server_->Describe(file)->md5;
    // The access code is the SHA-256 of the MD5's hex text, not of the file content or of the raw
    // digest bytes. It depends on the file alone, so repeated calls compute the same code.
    const std::string plain = Sha256Hex(md5);
    const std::string base = server_->BaseUrl(Scheme::kHttps);
    // POST and GET of a link share this path, so a scripted answer has to name the method to hit
    // one step of the chain.
    const std::string linkPath = "/api/v2/links/" + user_ + "/" + id;
    // Kept without the query because scripted answers are registered on the bare path, while the
    // recorded target carries the query that is added in v1 below.
    const std::string forceGet = "/api/v1/link/forceGet/" + user_ + "/" + id;
    const std::string post = "POST " + linkPath;
    const std::string get = "GET " + linkPath;
    const std::string v1 = "GET " + forceGet + "?directlink=true";
    const Reply notFound = ErrorReply(404, "NoSuchLink", "none");

    // A new link (201), then the same again: 409 and the existing link.
    ChainResult made = Chain(nullptr, id.c_str(), md5.c_str());
    EXPECT_EQ(OFFLINE_OK, made.code);
    EXPECT_EQ(201u, made.status);
    // Kept as a copy: the recorded requests are cleared before the second call, whose body is
    // compared with this one further down.
    std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    ExpectRequest({"POST", linkPath, {"Authorization", "Content-Type"}, LinkBody(plain)}, sent[0]);
    ASSERT_EQ(1u, server_->Links().size());
    const auto link = server_->Links()[0];
    EXPECT_EQ(plain, link.plain_access_code);
    EXPECT_EQ(link.url, made.url.value_or(""));
    EXPECT_EQ(plain, made.plain.value_or(""));
    // The time is in milliseconds since 1970. A value in seconds would be around 1.7 billion and
    // fail this check.
    EXPECT_GT(made.created, 1000000000000);

    server_->ClearRequests();
    // An empty owner behaves like the null owner of the first call: both lead to the path of the
    // logged-in user.
    ChainResult again = Chain("", id.c_str(), md5.c_str());
    EXPECT_EQ(OFFLINE_OK, again.code);
    // The status is that of the last reply in the chain, so the 200 of the GET replaces the 409 of
    // the POST.
    EXPECT_EQ(200u, again.status);
    EXPECT_EQ((std::vector<std::string>{post, get}), Targets());
    EXPECT_EQ(link.url, again.url.value_or(""));
    EXPECT_EQ(plain, again.plain.value_or(""));
    // The same creation time shows that the second call found the first link and did not make
    // another.
    EXPECT_EQ(made.created, again.created);
    EXPECT_EQ(sent[0].body, Sent()[0].body);

    // One scripted run of the chain. The script captures the test's locals by reference and
    // installs its answers when the loop calls it, not when the table is built.
    struct Case {
        std::string name;
        std::function<void()> script;
        uint32_t code;
        uint32_t status;
        std::vector<std::string> requests;
        std::optional<std::string> url;
        std::optional<std::string> plain;
        int64_t created, modified;
    };
    // Code 0 alone does not mean there is a link: two rows below end with code 0, status 404 or
    // 403 and no URL, so a caller has to look at the status and the URL too. The computed access
    // code is handed back even in the failing rows; it is missing only where an existing link came
    // without a code.
    const std::vector<Case> cases = {
        {"200 link without a code keeps the computed one",
         [&] { Answer("POST", linkPath, Reply{200, {}, "{\"url\":\"U2\",\"createdAt\":3,\"modifiedAt\":4}"}); }, 0,
         200, {post}, "U2", plain, 3, 4},
        {"409, existing link without a code: none handed back",
         [&] {
             // The existing link may have been made with a different code, so the computed one is
             // not put in its place when the reply names none.
             Answer("POST", linkPath, ErrorReply(409, "LinkExists", "exists"));
             Answer("GET", linkPath, Reply{200, {}, "{\"url\":\"U\",\"createdAt\":5,\"modifiedAt\":6}"});
         },
         0, 200, {post, get}, "U", std::nullopt, 5, 6},
        {"409, then 404: done without a link",
         [&] {
             // A 404 for the existing link does not lead on to the older direct link. That
             // fallback hangs on a 404 of the POST, as the request list {post, get} shows.
             Answer("POST", linkPath, ErrorReply(409, "LinkExists", "exists"));
             Answer("GET", linkPath, notFound);
         },
         0, 404, {post, get}, std::nullopt, plain, 0, 0},
        {"404: the older direct link, the computed code, no times",
         [&] { Answer("POST", linkPath, notFound); }, 0, 200, {post, v1},
         base + "/api/v2/files/" + user_ + "/" + id + "/content", plain, 0, 0},
        {"404, older link without a download URL",
         [&] {
             // The older reply is read for "downloadUrl". A "url" member, which is what the newer
             // replies use, does not count, and the call fails although the status is 200.
             Answer("POST", linkPath, notFound);
             Answer("GET", forceGet, Reply{200, {}, "{\"url\":\"U\"}"});
         },
         OFFLINE_E_SHARE_LINK, 200, {post, v1}, std::nullopt, plain, 0, 0},
        {"404, older link refused", [&] {
             // A refusal of the older link is reported through the status with code 0, unlike the
             // 500 to the POST in the next row, which gives OFFLINE_E_SHARE_LINK.
             Answer("POST", linkPath, notFound);
             Answer("GET", forceGet, ErrorReply(403, "Forbidden", "no"));
         },
         0, 403, {post, v1}, std::nullopt, plain, 0, 0},
        {"500", [&] { Answer("POST", linkPath, ErrorReply(500, "Internal", "down")); }, OFFLINE_E_SHARE_LINK, 500,
         {post}, std::nullopt, plain, 0, 0},
        {"201 without a body", [&] { Answer("POST", linkPath, Reply{201, {}, ""}); }, OFFLINE_E_SHARE_LINK, 201,
         {post}, std::nullopt, plain, 0, 0},
        // A link reply that is not a link: no URL is handed back as if it were one.
        {"201 cut short", [&] { Answer("POST", linkPath, Reply{201, {}, "{\"url\":\"U3\",\"createdAt\":3"}); },
         OFFLINE_E_SHARE_LINK, 201, {post}, std::nullopt, plain, 0, 0},
        {"201 without a URL", [&] { Answer("POST", linkPath, Reply{201, {}, "{\"createdAt\":3}"}); },
         OFFLINE_E_SHARE_LINK, 201, {post}, std::nullopt, plain, 0, 0},
        {"201 with an empty URL", [&] { Answer("POST", linkPath, Reply{201, {}, "{\"url\":\"\"}"}); },
         OFFLINE_E_SHARE_LINK, 201, {post}, std::nullopt, plain, 0, 0},
        {"409, existing link that is no JSON object",
         [&] {
             // The array contains a well-formed link object, but the reply itself must be an
             // object, so the URL inside is not picked up.
             Answer("POST", linkPath, ErrorReply(409, "LinkExists", "exists"));
             Answer("GET", linkPath, Reply{200, {}, "[{\"url\":\"U\"}]"});
         },
         OFFLINE_E_SHARE_LINK, 200, {post, get}, std::nullopt, plain, 0, 0},
        {"404, older link cut short",
         [&] {
             // The URL value is complete and only the closing brace is missing. The whole reply is
             // still rejected; nothing is salvaged from a part of it.
             Answer("POST", linkPath, notFound);
             Answer("GET", forceGet, Reply{200, {}, "{\"downloadUrl\":\"https://h/d\""});
         },
         OFFLINE_E_SHARE_LINK, 200, {post, v1}, std::nullopt, plain, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRules();
        server_->ClearRequests();
        // Has to come after the two clears: run earlier, its answers would be wiped and the server
        // would reply by its own logic.
        c.script();
        ChainResult r = Chain(nullptr, id.c_str(), md5.c_str());
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.requests, Targets());
        // The GET requests are held to the same two headers as the POST, Content-Type included,
        // although their body must be empty.
        for (const RecordedRequest& sentNow : Sent()) {
            EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}),
                      login_testing::HostHeaders(sentNow));
            EXPECT_EQ(sentNow.method == "POST" ? LinkBody(plain) : "", sentNow.body);
        }
        EXPECT_EQ(c.url, r.url);
        EXPECT_EQ(c.plain, r.plain);
        EXPECT_EQ(c.created, r.created);
        EXPECT_EQ(c.modified, r.modified);
    }

    // A transport failure of the link request is its code unchanged; of a
    // fallback request, that code + 0x8006100.
    server_->ClearRules();
    Fail("POST", linkPath);
    ChainResult cut = Chain(nullptr, id.c_str(), md5.c_str());
    EXPECT_EQ(HTTPAPI_E_PROTOCOL, cut.code);
    EXPECT_EQ(0u, cut.status);
    // Without this the rule that cuts the POST would still apply and the chain would not get as
    // far as the GET.
    server_->ClearRules();
    Answer("POST", linkPath, ErrorReply(409, "LinkExists", "exists"));
    Fail("GET", linkPath);
    ChainResult cutLater = Chain(nullptr, id.c_str(), md5.c_str());
    // The connection is cut the same way in both runs, so cut.code is the plain transport code and
    // the sum shows that the fallback's failure was shifted exactly once.
    EXPECT_EQ(OFFLINE_E_TRANSPORT + cut.code, cutLater.code);
}

// The chain of an upload to a group's drive names the group; the older
// direct link always names the user. Owner texts are percent-encoded.
TEST_P(ShareLinkTest, ChainOwners) {
    // The logged-in user is a member of the group. The file belongs to the group, so the owner in
    // the link path differs from the user.
    uint64_t group = server_->AddGroup("team", {kUser});
    int32_t file = server_->AddFile(group, 0, "g.txt", "group content");
    const std::string id = std::to_string(file);
    const std::string md5 = server_->Describe(file)->md5;
    const std::string g = std::to_string(group);

    ChainResult made = Chain(g.c_str(), id.c_str(), md5.c_str());
    EXPECT_EQ(OFFLINE_OK, made.code);
    EXPECT_EQ((std::vector<std::string>{"POST /api/v2/links/" + g + "/" + id}), Targets());
    ASSERT_EQ(1u, server_->Links().size());
    EXPECT_EQ(group, server_->Links()[0].owner);

    // Clears the requests only. The scripted 404 below hides the link that the first call made.
    server_->ClearRequests();
    Answer("POST", "/api/v2/links/" + g + "/" + id, ErrorReply(404, "NoSuchLink", "none"));
    ChainResult old = Chain(g.c_str(), id.c_str(), md5.c_str());
    EXPECT_EQ(OFFLINE_OK, old.code);
    EXPECT_EQ((std::vector<std::string>{"POST /api/v2/links/" + g + "/" + id,
                                        "GET /api/v1/link/forceGet/" + user_ + "/" + id + "?directlink=true"}),
              Targets());
    EXPECT_EQ(200u, old.status);

    server_->ClearRequests();
    // The blank becomes %20 and the slash %2F, so "g 1/x" stays a single path segment,
    // "g%201%2Fx". An unencoded slash would add a segment and miss this rule.
    Answer("POST", "/api/v2/links/g%201%2Fx/" + id, ErrorReply(500, "Internal", "down"));
    ChainResult odd = Chain("g 1/x", id.c_str(), md5.c_str());
    EXPECT_EQ(500u, odd.status);
    EXPECT_EQ(OFFLINE_E_SHARE_LINK, odd.code);
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ("/api/v2/links/g%201%2Fx/" + id, Sent()[0].target);
}

// Missing input and a logged-out engine: nothing is sent.
TEST_P(ShareLinkTest, ChainRefusals) {
    // The parameter checks run while the login is still in place, so each refusal is due to the
    // one null argument and not to a missing login.
    uint32_t status = 0;
    char* url = nullptr;
    char* plain = nullptr;
    int64_t created = 0;
    int64_t modified = 0;
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().GetShareLinkInfoV2(nullptr, nullptr, "m", &status, &url, &plain, &created, &modified));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().GetShareLinkInfoV2(nullptr, "5", nullptr, &status, &url, &plain, &created, &modified));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().GetShareLinkInfoV2(nullptr, "5", "m", &status, nullptr, &plain, &created, &modified));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().GetShareLinkInfoV2(nullptr, "5", "m", &status, &url, nullptr, &created, &modified));
    DropLogin();
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN,
              engine().GetShareLinkInfoV2(nullptr, "5", "m", &status, &url, &plain, &created, &modified));
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN,
              engine().GetShareLinkInfoV2("2002", "5", "m", &status, &url, &plain, &created, &modified));
    // The refused calls leave the outputs as they were, so there is nothing to free.
    EXPECT_EQ(nullptr, url);
    EXPECT_EQ(nullptr, plain);
    EXPECT_TRUE(Sent().empty());
}

// The share link of a node: the id of the server's new link; a 201 without
// an id is no success.
TEST_P(ShareLinkTest, ShareLinkOfANode) {
    int32_t file = server_->AddFile(alice_, 0, "s.txt", "share me");
    char* link = nullptr;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineGetShareLink(static_cast<uint32_t>(alice_), file, &link));
    ASSERT_NE(nullptr, link);
    ASSERT_EQ(1u, server_->Links().size());
    EXPECT_EQ(server_->Links()[0].id, link);
    // This call asks for "object" access, whereas the chain's request body says "direct".
    EXPECT_EQ("object", server_->Links()[0].access);
    // This string goes back through the engine's own release call, unlike the chain's strings,
    // which are freed with free().
    engine().OfflineReleaseMemory(link);

    Answer("POST", "/api/v2/links/" + user_ + "/" + std::to_string(file), Reply{201, {}, "{\"other\":1}"});
    // A recognisable pointer that the failing call must not overwrite. The comparison below is of
    // addresses, not of text.
    char keep[] = "keep";
    link = keep;
    EXPECT_EQ(OFFLINE_E_DOWNLOAD_URL_REPLY, engine().OfflineGetShareLink(static_cast<uint32_t>(alice_), file, &link));
    EXPECT_EQ(keep, link);
}

// Remote copy: the copies land in the named accounts; accounts that fail are
// no failure of the call; a group names its own path.
TEST_P(ShareLinkTest, RemoteCopyIntoOtherDrives) {
    uint64_t bob = server_->AddUser("bob", "pw-bob");
    uint64_t group = server_->AddGroup("team", {kUser});
    int32_t file = server_->AddFile(group, 0, "r.txt", "copy me");
    auto accounts = std::make_unique<OfflineAccountList>();
    snprintf(accounts->account[0], OFFLINE_ACCOUNT_LEN, "bob");
    snprintf(accounts->account[1], OFFLINE_ACCOUNT_LEN, "nobody");
    accounts->count = 2;
    const std::string g = std::to_string(group);
    OfflineRemoteCopyInfo info{Text(g), Text(std::to_string(file))};
    // "nobody" has no account on the server, yet the call succeeds. The failure of a single
    // account shows up only in the reply body checked below.
    EXPECT_EQ(OFFLINE_OK, engine().OfflineRemoteCopy(accounts.get(), &info));
    std::vector<RecordedRequest> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/microservice/api/v2/remote/copy/" + g, sent[0].target);
    EXPECT_NE(std::string::npos, sent[0].reply_body.find("nobody"));  // its failure came back
    // The copy is looked up by name in bob's drive, since it is a separate node with an id of its
    // own.
    auto copied = server_->Find(bob, "r.txt");
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ("copy me", server_->FileContent(copied->id).value_or(""));

    // A refusal other than a 2xx is answered unchanged.
    Answer("POST", "/microservice/api/v2/remote/copy/" + g, ErrorReply(500, "Internal", "down"));
    // The HTTP status itself becomes the return value, so a caller can receive 500 next to the
    // engine's own codes.
    EXPECT_EQ(500u, engine().OfflineRemoteCopy(accounts.get(), &info));
    // Removes the 500 answer for the same path before the 202 is scripted. A 2xx with an empty
    // body still counts as success.
    server_->ClearRules();
    Answer("POST", "/microservice/api/v2/remote/copy/" + g, Reply{202, {}, ""});
    EXPECT_EQ(OFFLINE_OK, engine().OfflineRemoteCopy(accounts.get(), &info));
}

INSTANTIATE_TEST_SUITE_P(CloudDrive, ShareLinkTest, ::testing::Values(1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace drive_testing
