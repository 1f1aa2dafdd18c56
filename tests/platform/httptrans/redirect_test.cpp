// Redirects the transport follows itself: only to the same origin for a
// synchronous exchange, never from https to http, without credentials to
// another origin for a transfer, with libcurl's method rules, and never to a
// location that is not an http(s) URL. A recording listener on 127.0.0.2
// shows what reached another host.
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

#include <set>

namespace kem_testing {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

RawReply Landed(const RawRequest&) { return TextReply(200, "landed"); }

RawReply Redirect(int status, const std::string& location) {
    return TextReply(status, "moved", "Location: " + location + "\r\n");
}

// The headers a caller sets on every redirected request below; the last five
// carry credentials.
const std::vector<std::pair<std::string, std::string>> kHeaders = {
    {"Content-Type", "application/json"}, {"User-Agent", "agent/1"},     {"Accept", "*/*"},
    {"Date", "Thu, 01 Jan 2026 00:00:00 GMT"}, {"Authorization", "tok-1"}, {"x-access-token", "tok-2"},
    {"Cookie", "session=tok-3"}, {"Proxy-Authorization", "Basic dG9rLTQ="}, {"X-Custom", "tok-5"},
};

class RedirectSecurityTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        third_ = std::make_unique<RawServer>(Landed, "127.0.0.2");
        otherPort_ = std::make_unique<RawServer>(Landed);
    }

    uint32_t PrepareWithHeaders(const std::string& method, const std::string& url, const std::string& body = "") {
        uint32_t h = Prepare(method, url);
        for (const auto& header : kHeaders) {
            EXPECT_EQ(HTTPAPI_AddHead(h, header.first.c_str(), header.second.c_str()), HTTPAPI_OK);
        }
        if (!body.empty()) {
            std::string built = body + '\0';
            stHttpBody stBody{&built[0], static_cast<uint32_t>(built.size())};
            EXPECT_EQ(HTTPAPI_SetBody(h, &stBody), HTTPAPI_OK);
        }
        return h;
    }

    // What reached neither the third host nor the other port.
    void ExpectNothingElsewhere() {
        EXPECT_EQ(third_->RequestCount(), 0u);
        EXPECT_EQ(otherPort_->RequestCount(), 0u);
    }

    std::unique_ptr<RawServer> third_;
    std::unique_ptr<RawServer> otherPort_;
    TempDir dir_;
};

TEST_F(RedirectSecurityTest, SynchronousExchangeFollowsOnlyItsOwnOrigin) {
    std::string location;
    RawServer origin([&](const RawRequest& r) {
        if (r.target == "/landing") return Landed(r);
        return Redirect(302, location);
    });
    const std::string self = "127.0.0.1:" + std::to_string(origin.port());
    struct Case {
        const char* name;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"relative", "/landing", true},
        {"absolute, same origin", "http://" + self + "/landing", true},
        {"host in capitals", "HTTP://127.0.0.1:" + std::to_string(origin.port()) + "/landing", true},
        {"another host", third_->Url("/landing"), false},
        {"another host, no scheme", "//127.0.0.2:" + std::to_string(third_->port()) + "/landing", false},
        {"another port", otherPort_->Url("/landing"), false},
        {"user info to another host", "http://" + self + "@127.0.0.2:" + std::to_string(third_->port()) + "/",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        location = c.location;
        uint32_t h = PrepareWithHeaders("POST", origin.Url("/start"), "{\"password\":\"pw\"}");
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
        if (c.followed) {
            EXPECT_EQ(reply->ulStatusCode, 200u);
            EXPECT_EQ(std::string(reply->pcUrl), origin.Url("/landing"));
        } else {
            // Reported as it came: status, headers and body of the 3xx.
            EXPECT_EQ(reply->ulStatusCode, 302u);
            EXPECT_EQ(ReplyHeader(reply, "Location"), c.location);
            ASSERT_NE(reply->stHttpBody.pcbody, nullptr);
            EXPECT_EQ(std::string(reply->stHttpBody.pcbody), "moved");
            EXPECT_EQ(std::string(reply->pcUrl), origin.Url("/start"));
        }
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
    ExpectNothingElsewhere();
    // A followed hop keeps the caller's headers on its own origin.
    std::vector<RawRequest> own = origin.Requests();
    ASSERT_EQ(own.size(), 10u);
    EXPECT_EQ(own[1].target, "/landing");
    EXPECT_EQ(own[1].Header("Authorization"), "tok-1");
}

TEST_F(RedirectSecurityTest, MethodAndBodyFollowLibcurlsRules) {
    int status = 0;
    RawServer origin([&](const RawRequest& r) {
        if (r.target == "/landing") return Landed(r);
        return Redirect(status, "/landing");
    });
    struct Case {
        int status;
        const char* method;
        const char* nextMethod;  // nullptr: not followed
        bool bodyKept;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false},  {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {303, "DELETE", "GET", false}, {301, "PUT", "PUT", true},
        {302, "DELETE", "DELETE", true}, {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
        {300, "POST", nullptr, false}, {305, "GET", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        status = c.status;
        size_t before = origin.RequestCount();
        uint32_t h = PrepareWithHeaders(c.method, origin.Url("/start"), "payload");
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
        EXPECT_EQ(reply->ulStatusCode, c.nextMethod != nullptr ? 200u : static_cast<uint32_t>(c.status));
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        std::vector<RawRequest> got = origin.Requests();
        ASSERT_EQ(got.size(), before + (c.nextMethod != nullptr ? 2 : 1));
        if (c.nextMethod == nullptr) continue;
        const RawRequest& next = got.back();
        EXPECT_EQ(next.method, c.nextMethod);
        EXPECT_EQ(next.body, c.bodyKept ? "payload" : "");
        EXPECT_EQ(next.HasHeader("Content-Length"), c.bodyKept);
    }
}

TEST_F(RedirectSecurityTest, LocationsThatAreNotHttpAreRefusedAndReachNothing) {
    std::string location;
    RawServer origin([&](const RawRequest&) {
        RawReply reply;
        reply.bytes = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
        return reply;
    });
    const std::string third = "127.0.0.2:" + std::to_string(third_->port());
    const std::string cases[] = {
        "file:///etc/passwd",
        "ftp://" + third + "/x",
        "gopher://" + third + "/x",
        "/landing\rX-Injected: 1",
        "http://" + third + "/a\rb",
        "http://[::1/",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        location = c;
        stHttpRsp* reply = nullptr;
        uint32_t sync = PrepareWithHeaders("GET", origin.Url("/start"));
        EXPECT_EQ(Send(sync, &reply), HTTPAPI_E_PROTOCOL);
        EXPECT_EQ(reply, nullptr);
        uint32_t download = PrepareWithHeaders("GET", origin.Url("/start"));
        Outcome outcome = RunTransfer(download, false, dir_.File("f"));
        EXPECT_EQ(outcome.code, HTTPAPI_E_PROTOCOL);
        EXPECT_EQ(outcome.status, 302u);  // the reply that named the location
        EXPECT_EQ(HTTPAPI_ReleaseHandle(sync), HTTPAPI_OK);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(download), HTTPAPI_OK);
    }
    EXPECT_EQ(origin.RequestCount(), 2 * (sizeof cases / sizeof cases[0]));
    ExpectNothingElsewhere();
}

TEST_F(RedirectSecurityTest, ARedirectToItselfEndsAfterTheLimit) {
    RawServer loop([](const RawRequest& r) { return Redirect(307, r.target); });
    stHttpRsp* reply = nullptr;
    uint32_t sync = Prepare("GET", loop.Url("/again"));
    EXPECT_EQ(Send(sync, &reply), HTTPAPI_E_REDIRECTS);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(loop.RequestCount(), 1u + HTTPAPI_MAX_REDIRECTS);

    Outcome outcome = RunTransfer(Prepare("GET", loop.Url("/again")), false, dir_.File("f"));
    EXPECT_EQ(outcome.code, HTTPAPI_E_REDIRECTS);
    EXPECT_EQ(outcome.status, 307u);
    EXPECT_EQ(loop.RequestCount(), 2u * (1u + HTTPAPI_MAX_REDIRECTS));
}

TEST_F(RedirectSecurityTest, TransferRedirectsTakeNoCredentialToAnotherOrigin) {
    const std::string content = Pattern(300000);
    ASSERT_TRUE(WriteFileText(dir_.File("up.bin"), content));
    std::string location;
    RawServer origin([&](const RawRequest& r) {
        if (r.target == "/landing") return Landed(r);
        return Redirect(307, location);
    });
    const std::set<std::string> sentAnywhere = {"Host", "Content-Length", "Content-Type", "User-Agent", "Accept",
                                                "Date", "Range"};
    for (bool sameOrigin : {false, true}) {
        for (bool upload : {true, false}) {
            SCOPED_TRACE(std::string(upload ? "upload" : "download") + (sameOrigin ? ", same origin" : ""));
            RawServer& target = sameOrigin ? origin : *third_;
            location = sameOrigin ? "/landing" : third_->Url("/landing");
            size_t before = target.RequestCount();
            uint32_t h = PrepareWithHeaders(upload ? "PUT" : "GET", origin.Url("/start"));
            ASSERT_EQ(HTTPAPI_AddHead(h, "Range", "bytes=0-"), HTTPAPI_OK);
            Outcome outcome = RunTransfer(h, upload, dir_.File(upload ? "up.bin" : "down.bin"));
            EXPECT_EQ(outcome.code, HTTPAPI_OK);
            EXPECT_EQ(outcome.status, 200u);
            std::vector<RawRequest> got = target.Requests();
            ASSERT_EQ(got.size(), before + (sameOrigin ? 2 : 1));
            const RawRequest& landed = got.back();
            EXPECT_EQ(landed.method, upload ? "PUT" : "GET");
            EXPECT_TRUE(landed.body == (upload ? content : std::string()));
            std::set<std::string> names;
            for (const std::string& name : landed.HeaderNames()) names.insert(name);
            if (sameOrigin) {
                for (const auto& header : kHeaders) EXPECT_EQ(landed.Header(header.first), header.second);
            } else {
                for (const std::string& name : names) EXPECT_EQ(sentAnywhere.count(name), 1u) << name;
                EXPECT_EQ(landed.Header("Range"), "bytes=0-");
                EXPECT_EQ(landed.Header("User-Agent"), "agent/1");
            }
            EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        }
    }
    EXPECT_EQ(otherPort_->RequestCount(), 0u);
}

TEST_F(RedirectSecurityTest, NothingIsFollowedFromHttpsToHttp) {
    TempDir certDir;
    TestCertificates certs = MakeTestCertificates(certDir.path());
    char* pem = &certs.ca_cert_pem[0];
    ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
    LibServer secure(std::make_unique<httplib::SSLServer>(certs.server_cert_path.c_str(),
                                                          certs.server_key_path.c_str()));
    const std::string plain = third_->Url("/landing");
    secure.http().Put("/up", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", plain);
    });
    secure.http().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", plain);
    });
    secure.Start();
    ASSERT_TRUE(WriteFileText(dir_.File("up.bin"), "file body"));
    stHttpHangleConfig config = PlainConfig();
    config.uiTlsMode = 1;
    // One at a time: the test server's TLS side is not safe for two at once.
    uint32_t up = Prepare("PUT", secure.Url("/up"), config);
    ASSERT_EQ(HTTPAPI_AddHead(up, "Authorization", "tok-1"), HTTPAPI_OK);
    Outcome upload = RunTransfer(up, true, dir_.File("up.bin"));
    EXPECT_EQ(upload.code, HTTPAPI_OK);  // the 3xx is the transfer's reply
    EXPECT_EQ(upload.status, 307u);
    Outcome download = RunTransfer(Prepare("GET", secure.Url("/down"), config), false, dir_.File("down.bin"));
    EXPECT_EQ(download.code, HTTPAPI_OK);
    EXPECT_EQ(download.status, 302u);
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(Prepare("GET", secure.Url("/down"), config), &reply), HTTPAPI_OK);
    EXPECT_EQ(reply->ulStatusCode, 302u);
    HTTPAPI_ReleaseSynRsp(reply);
    ExpectNothingElsewhere();
}

}  // namespace
}  // namespace kem_testing
