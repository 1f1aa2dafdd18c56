// Synchronous exchanges: what goes on the wire, what comes back, redirects,
// proxies and the failures of the connection.
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <algorithm>
#include <cstring>

namespace kem_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class RequestTest : public TransportTest {
protected:
    // Header lines of a request that are not the ones libcurl adds itself.
    static std::vector<std::string> OwnHeaderLines(const RawRequest& request) {
        std::vector<std::string> lines;
        for (const std::string& line : request.HeaderLines()) {
            if (line.rfind("Host:", 0) == 0 || line.rfind("Content-Length:", 0) == 0) continue;
            lines.push_back(line);
        }
        return lines;
    }
};

RawReply Ok(const RawRequest&) { return TextReply(200, "ok"); }

TEST_F(RequestTest, SendsHeadersInOrderWithReplacementAndTheBodyWithoutItsNul) {
    RawServer server(Ok);
    uint32_t h = Prepare("PUT", server.Url("/api/v2/files/7/?x=1"));
    ASSERT_EQ(HTTPAPI_AddHead(h, "Authorization", "token-1"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "Content-Type", "application/json"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "X-Empty", ""), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "content-type", "text/plain"), HTTPAPI_OK);  // replaces in place
    // A large built body: counted NUL at the end, large enough that a client
    // would normally ask for "100-continue".
    std::string text = Pattern(2 * 1024 * 1024);
    std::replace(text.begin(), text.end(), '\0', 'z');
    std::string built = text + '\0';
    stHttpBody body{&built[0], static_cast<uint32_t>(built.size())};
    ASSERT_EQ(HTTPAPI_SetBody(h, &body), HTTPAPI_OK);
    built.assign(built.size(), '#');  // the transport kept its own copy

    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    ASSERT_EQ(server.RequestCount(), 1u);
    RawRequest request = server.Requests()[0];
    EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "PUT /api/v2/files/7/?x=1 HTTP/1.1");
    EXPECT_THAT(OwnHeaderLines(request),
                ElementsAre("Authorization: token-1", "Content-Type: text/plain", "X-Empty:"));
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(text.size()));
    EXPECT_TRUE(request.body == text);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
}

struct MethodCase {
    const char* method;
    const char* body;           // nullptr: no body set
    const char* contentLength;  // nullptr: no Content-Length header
    const char* sent;           // the body on the wire
};

class MethodTest : public RequestTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodTest, SendsTheMethodWithOrWithoutABody) {
    const MethodCase& c = GetParam();
    RawServer server(Ok);
    uint32_t h = Prepare(c.method, server.Url("/m"));
    if (c.body != nullptr) {
        std::string built = std::string(c.body) + '\0';
        stHttpBody body{&built[0], static_cast<uint32_t>(built.size())};
        ASSERT_EQ(HTTPAPI_SetBody(h, &body), HTTPAPI_OK);
    }
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->ulStatusCode, 200u);
    HTTPAPI_ReleaseSynRsp(reply);
    ASSERT_EQ(server.RequestCount(), 1u);
    RawRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.HasHeader("Content-Length"), c.contentLength != nullptr);
    if (c.contentLength != nullptr) {
        EXPECT_EQ(request.Header("Content-Length"), c.contentLength);
    }
    EXPECT_EQ(request.body, c.sent);
    EXPECT_FALSE(request.HasHeader("Expect"));
    EXPECT_FALSE(request.HasHeader("Content-Type"));  // nothing the caller did not ask for
    EXPECT_THAT(request.head, HasSubstr(" HTTP/1.1\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodTest,
                         ::testing::Values(MethodCase{"PUT", nullptr, "0", ""}, MethodCase{"POST", nullptr, "0", ""},
                                           MethodCase{"GET", nullptr, nullptr, ""},
                                           MethodCase{"DELETE", nullptr, nullptr, ""},
                                           MethodCase{"POST", "{\"k\":\"v\"}", "9", "{\"k\":\"v\"}"},
                                           MethodCase{"DELETE", "{}", "2", "{}"},
                                           // GET and HEAD never carry a body.
                                           MethodCase{"GET", "abc", nullptr, ""},
                                           MethodCase{"HEAD", "abc", nullptr, ""}));

TEST_F(RequestTest, ANewRequestLineStartsARequestOfItsOwn) {
    RawServer server(Ok);
    RawServer otherPort(Ok);
    uint32_t h = NewHandle();
    ASSERT_EQ(HTTPAPI_AddHead(h, "X-Before-The-Line", "1"), HTTPAPI_OK);
    stRequestLine post{const_cast<char*>("POST"), const_cast<char*>("")};
    std::string postUrl = server.Url("/refresh");
    post.pcUrl = &postUrl[0];
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &post), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "Authorization", "refresh-token"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "Content-Type", "application/json"), HTTPAPI_OK);
    std::string built = std::string("{\"old\":\"url\"}") + '\0';
    stHttpBody body{&built[0], static_cast<uint32_t>(built.size())};
    ASSERT_EQ(HTTPAPI_SetBody(h, &body), HTTPAPI_OK);
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);

    // The same request again on another port of the same host.
    std::string retryUrl = otherPort.Url("/refresh");
    ASSERT_EQ(HTTPAPI_SetRequestUrl(h, retryUrl.c_str()), HTTPAPI_OK);
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    std::string elsewhere = "http://127.0.0.2:" + std::to_string(server.port()) + "/refresh";
    EXPECT_EQ(HTTPAPI_SetRequestUrl(h, elsewhere.c_str()), HTTPAPI_E_PARAM);
    std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + "/refresh";
    EXPECT_EQ(HTTPAPI_SetRequestUrl(h, secure.c_str()), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetRequestUrl(h, "ftp://127.0.0.1/x"), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetRequestUrl(h, nullptr), HTTPAPI_E_PARAM);

    // A new line: nothing of the request before it goes along.
    std::string getUrl = server.Url("/parts");
    stRequestLine get{const_cast<char*>("GET"), &getUrl[0]};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &get), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_AddHead(h, "Authorization", "access-token"), HTTPAPI_OK);
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    std::string putUrl = server.Url("/empty");
    stRequestLine put{const_cast<char*>("PUT"), &putUrl[0]};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &put), HTTPAPI_OK);
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);

    std::vector<RawRequest> got = server.Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_THAT(OwnHeaderLines(got[0]), ElementsAre("Authorization: refresh-token", "Content-Type: application/json"));
    EXPECT_EQ(got[0].body, "{\"old\":\"url\"}");
    std::vector<RawRequest> retried = otherPort.Requests();
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].method, "POST");
    EXPECT_THAT(OwnHeaderLines(retried[0]), ElementsAreArray(OwnHeaderLines(got[0])));
    EXPECT_EQ(retried[0].body, got[0].body);
    EXPECT_EQ(got[1].method, "GET");
    EXPECT_THAT(OwnHeaderLines(got[1]), ElementsAre("Authorization: access-token"));
    EXPECT_FALSE(got[1].HasHeader("Content-Length"));
    EXPECT_EQ(got[1].body, "");
    EXPECT_EQ(got[2].method, "PUT");
    EXPECT_THAT(OwnHeaderLines(got[2]), ElementsAre());
    EXPECT_EQ(got[2].Header("Content-Length"), "0");

    uint32_t bare = NewHandle();
    EXPECT_EQ(HTTPAPI_SetRequestUrl(bare, getUrl.c_str()), HTTPAPI_E_NO_REQUEST);
}

TEST_F(RequestTest, AFileIsNeverSentWithAMethodWithoutABody) {
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("f"), "data"));
    RawServer server(Ok);
    stHttpPartInfo part{1, 4, 4};
    for (const char* method : {"GET", "HEAD"}) {
        uint32_t h = Prepare(method, server.Url("/"));
        EXPECT_EQ(HTTPAPI_UploadFile(h, dir.File("f").c_str(), nullptr, RecordCompletion), HTTPAPI_E_PARAM) << method;
        EXPECT_EQ(HTTPAPI_UploadFilePart(h, dir.File("f").c_str(), &part, nullptr, RecordCompletion), HTTPAPI_E_PARAM)
            << method;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(RequestTest, RefusesBadHeadersAndKeepsTheGoodOnes) {
    RawServer server(Ok);
    uint32_t h = Prepare("GET", server.Url("/"));
    struct {
        const char* name;
        const char* value;
        uint32_t code;
    } cases[] = {
        {"", "v", HTTPAPI_E_BAD_HEADER},          {"Bad Name", "v", HTTPAPI_E_BAD_HEADER},
        {"Bad:Name", "v", HTTPAPI_E_BAD_HEADER},  {"X-Inject", "a\r\nX-Evil: 1", HTTPAPI_E_BAD_HEADER},
        {"X-Lf", "a\nb", HTTPAPI_E_BAD_HEADER},   {"X-Cr", "a\rb", HTTPAPI_E_BAD_HEADER},
        {nullptr, "v", HTTPAPI_E_PARAM},           {"X-Null", nullptr, HTTPAPI_E_PARAM},
        {"X-Good", "value with spaces", HTTPAPI_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPAPI_AddHead(h, c.name, c.value), c.code) << (c.name ? c.name : "(null)");
    }
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    RawRequest request = server.Requests().at(0);
    EXPECT_THAT(OwnHeaderLines(request), ElementsAre("X-Good: value with spaces"));
    EXPECT_THAT(request.head, Not(HasSubstr("X-Evil")));
}

TEST_F(RequestTest, RequestLineRules) {
    RawServer server(Ok);
    uint32_t h = NewHandle();
    std::string absolute = "/" + server.Url("/abs/path?q=%20");
    struct {
        const char* method;
        std::string url;
        uint32_t code;
    } cases[] = {
        {"GET", absolute, HTTPAPI_OK},
        {"GET", "/relative/path", HTTPAPI_E_PARAM},
        {"GET", "ftp://127.0.0.1/x", HTTPAPI_E_PARAM},
        {"GET", "", HTTPAPI_E_PARAM},
        {"GE T", server.Url("/"), HTTPAPI_E_PARAM},
        {"", server.Url("/"), HTTPAPI_E_PARAM},
    };
    for (const auto& c : cases) {
        stRequestLine line{const_cast<char*>(c.method), const_cast<char*>(c.url.c_str())};
        EXPECT_EQ(HTTPAPI_SetRequestLine(h, &line), c.code) << c.method << " " << c.url;
    }
    EXPECT_EQ(HTTPAPI_SetRequestLine(h, nullptr), HTTPAPI_E_PARAM);
    // The good line stayed: "/" + absolute URL goes to that URL.
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    EXPECT_EQ(std::string(reply->pcUrl), server.Url("/abs/path?q=%20"));
    HTTPAPI_ReleaseSynRsp(reply);
    EXPECT_EQ(server.Requests().at(0).target, "/abs/path?q=%20");

    uint32_t bare = NewHandle();
    EXPECT_EQ(Send(bare, &reply), HTTPAPI_E_NO_REQUEST);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(Send(bare, nullptr), HTTPAPI_E_PARAM);
}

TEST_F(RequestTest, ReplyKeepsHeaderOrderCaseAndTheBody) {
    std::string binary("a\0b\0c", 5);
    RawServer server([&](const RawRequest& r) {
        if (r.target == "/empty") return TextReply(200, "", "X-Only: 1\r\n");
        if (r.target == "/nocontent") {
            RawReply reply;
            reply.bytes = "HTTP/1.1 204 No Content\r\n\r\n";
            return reply;
        }
        return TextReply(201, binary, "x-lower: one\r\nX-Folded: part1\r\n  part2\r\nSet-Thing:  spaced  \r\n");
    });
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(Prepare("GET", server.Url("/body")), &reply), HTTPAPI_OK);
    EXPECT_EQ(reply->ulStatusCode, 201u);
    EXPECT_THAT(ReplyHeaders(reply),
                ElementsAre(std::make_pair(std::string("x-lower"), std::string("one")),
                            std::make_pair(std::string("X-Folded"), std::string("part1 part2")),
                            std::make_pair(std::string("Set-Thing"), std::string("spaced")),
                            std::make_pair(std::string("Content-Length"), std::string("5"))));
    ASSERT_NE(reply->stHttpBody.pcbody, nullptr);
    EXPECT_EQ(reply->stHttpBody.ulBodyLen, 5u);
    EXPECT_EQ(std::string(reply->stHttpBody.pcbody, 5), binary);
    EXPECT_EQ(reply->stHttpBody.pcbody[5], '\0');
    EXPECT_EQ(std::string(reply->pcUrl), server.Url("/body"));
    HTTPAPI_ReleaseSynRsp(reply);

    for (const char* path : {"/empty", "/nocontent"}) {
        ASSERT_EQ(Send(Prepare("GET", server.Url(path)), &reply), HTTPAPI_OK) << path;
        EXPECT_EQ(reply->stHttpBody.pcbody, nullptr) << path;
        EXPECT_EQ(reply->stHttpBody.ulBodyLen, 0u) << path;
        HTTPAPI_ReleaseSynRsp(reply);
    }
    HTTPAPI_ReleaseSynRsp(nullptr);
}

class RedirectTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        server_.http().Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("end of chain", "text/plain");
                return;
            }
            res.status = 302;
            res.set_header("Location", "/chain/" + std::to_string(left - 1));
        });
        server_.http().Put("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "/target");
        });
        server_.http().Put("/target", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("got " + req.body, "text/plain");
        });
        server_.Start();
    }
    LibServer server_;
};

TEST_F(RedirectTest, FollowsUpToTheLimit) {
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(Prepare("GET", server_.Url("/chain/5")), &reply), HTTPAPI_OK);
    EXPECT_EQ(reply->ulStatusCode, 200u);
    EXPECT_EQ(std::string(reply->stHttpBody.pcbody), "end of chain");
    EXPECT_EQ(std::string(reply->pcUrl), server_.Url("/chain/0"));
    HTTPAPI_ReleaseSynRsp(reply);

    EXPECT_EQ(Send(Prepare("GET", server_.Url("/chain/6")), &reply), HTTPAPI_E_REDIRECTS);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(RedirectTest, ResendsTheBodyOn307AndReportsTheRedirectWhenAskedNotToFollow) {
    uint32_t h = Prepare("PUT", server_.Url("/moved"));
    std::string built = std::string("payload") + '\0';
    stHttpBody body{&built[0], static_cast<uint32_t>(built.size())};
    ASSERT_EQ(HTTPAPI_SetBody(h, &body), HTTPAPI_OK);
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    EXPECT_EQ(std::string(reply->stHttpBody.pcbody), "got payload");
    HTTPAPI_ReleaseSynRsp(reply);

    ASSERT_EQ(HTTPAPI_SetCurlNotRepoint(h, 1), HTTPAPI_OK);
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    EXPECT_EQ(reply->ulStatusCode, 307u);
    EXPECT_EQ(ReplyHeader(reply, "Location"), "/target");
    EXPECT_EQ(std::string(reply->pcUrl), server_.Url("/moved"));
    HTTPAPI_ReleaseSynRsp(reply);
}

TEST_F(RequestTest, ProxyAndReverseProxy) {
    RawServer proxy(Ok);
    stHttpHangleConfig config = PlainConfig();
    char proxyIp[] = "127.0.0.1";
    char user[] = "proxy-user";
    char password[] = "proxy-pass";
    config.stProxy.proxyIP = proxyIp;
    config.stProxy.proxyPort = static_cast<uint32_t>(proxy.port());
    config.stProxy.proxyAuthMode = HTTPAPI_PROXY_AUTH_BASIC;
    config.stProxy.proxyUserName = user;
    config.stProxy.proxyPassword = password;
    uint32_t h = Prepare("GET", "http://files.example.invalid/p?q=1", config);
    std::memset(password, 0, sizeof password);  // the record's texts were copied
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    RawRequest viaProxy = proxy.Requests().at(0);
    EXPECT_EQ(viaProxy.target, "http://files.example.invalid/p?q=1");
    EXPECT_EQ(viaProxy.Header("Proxy-Authorization"), "Basic cHJveHktdXNlcjpwcm94eS1wYXNz");

    RawServer backend(Ok);
    stHttpHangleConfig reverse = PlainConfig();
    reverse.stReverseProxy.reverseProxyIP = proxyIp;
    reverse.stReverseProxy.reverseProxyPort = static_cast<uint32_t>(backend.port());
    ASSERT_EQ(Send(Prepare("GET", "http://front.example.invalid:8443/r", reverse), &reply), HTTPAPI_OK);
    EXPECT_EQ(std::string(reply->pcUrl), "http://front.example.invalid:8443/r");
    HTTPAPI_ReleaseSynRsp(reply);
    RawRequest viaReverse = backend.Requests().at(0);
    EXPECT_EQ(viaReverse.target, "/r");
    EXPECT_EQ(viaReverse.Header("Host"), "front.example.invalid:8443");
}

TEST_F(RequestTest, ProxyAuthenticationModesAnswerTheirChallenges) {
    struct {
        uint32_t mode;
        const char* scheme;
        const char* challenge;
    } cases[] = {
        {HTTPAPI_PROXY_AUTH_BASIC, "Basic ", "Basic realm=\"p\""},
        {HTTPAPI_PROXY_AUTH_DIGEST, "Digest username=\"proxy-user\"", "Digest realm=\"p\", nonce=\"abc123\", qop=\"auth\""},
        {HTTPAPI_PROXY_AUTH_NTLM, "NTLM TlRMTVNTUAAB", "NTLM"},  // the first NTLM message
    };
    for (const auto& c : cases) {
        RawServer proxy([&](const RawRequest& r) {
            if (r.HasHeader("Proxy-Authorization")) return TextReply(200, "through");
            return TextReply(407, "", std::string("Proxy-Authenticate: ") + c.challenge + "\r\n");
        });
        stHttpHangleConfig config = PlainConfig();
        char proxyIp[] = "127.0.0.1";
        char user[] = "proxy-user";
        char password[] = "proxy-pass";
        config.stProxy.proxyIP = proxyIp;
        config.stProxy.proxyPort = static_cast<uint32_t>(proxy.port());
        config.stProxy.proxyAuthMode = c.mode;
        config.stProxy.proxyUserName = user;
        config.stProxy.proxyPassword = password;
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(Prepare("GET", "http://files.example.invalid/a", config), &reply), HTTPAPI_OK);
        HTTPAPI_ReleaseSynRsp(reply);
        std::vector<RawRequest> requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().Header("Proxy-Authorization").rfind(c.scheme, 0), 0u)
            << c.mode << ": " << requests.back().Header("Proxy-Authorization");
        EXPECT_EQ(requests.back().Header("Proxy-Authorization").find("proxy-pass"), std::string::npos);
    }
}

TEST_F(RequestTest, ProxyRefusingTheTunnelIsAProxyFailure) {
    RawServer proxy([](const RawRequest&) { return TextReply(407, "", "Proxy-Authenticate: Basic realm=\"p\"\r\n"); });
    stHttpHangleConfig config = PlainConfig();
    char proxyIp[] = "127.0.0.1";
    config.stProxy.proxyIP = proxyIp;
    config.stProxy.proxyPort = static_cast<uint32_t>(proxy.port());
    stHttpRsp* reply = nullptr;
    EXPECT_EQ(Send(Prepare("GET", "https://files.example.invalid/x", config), &reply), HTTPAPI_E_PROXY);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(proxy.Requests().at(0).method, "CONNECT");
}

TEST_F(RequestTest, MarksPacketsWithTheDscpValue) {
    RawServer server(Ok);
    stHttpHangleConfig config = PlainConfig();
    config.uiDscp = 46;
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(Prepare("GET", server.Url("/"), config), &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    ASSERT_EQ(Send(Prepare("GET", server.Url("/")), &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    std::vector<RawRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    if (requests[0].tos < 0) GTEST_SKIP() << "this kernel does not report the TOS of TCP packets";
    EXPECT_EQ(requests[0].tos, 46 << 2);
    EXPECT_EQ(requests[1].tos, 0);
}

struct FaultCase {
    const char* name;
    RawReply reply;
    uint32_t timeoutS;
    uint32_t code;
};

class FaultTest : public RequestTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, MapsConnectionFaultsToCodes) {
    const FaultCase& c = GetParam();
    RawServer server([&](const RawRequest&) { return c.reply; });
    stHttpRsp* reply = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(Prepare("GET", server.Url("/f"), PlainConfig(c.timeoutS, 2)), &reply), c.code);
    EXPECT_EQ(reply, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.timeoutS + 5));
}

RawReply Stall(const std::string& bytes) {
    RawReply reply;
    reply.bytes = bytes;
    reply.stallAfter = true;
    return reply;
}

RawReply CloseAfter(const std::string& bytes) {
    RawReply reply;
    reply.bytes = bytes;
    reply.closeAfter = true;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"silent", Stall(""), 1, HTTPAPI_E_TIMEOUT},
                      FaultCase{"stalls_mid_body", Stall("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), 1,
                                HTTPAPI_E_TIMEOUT},
                      FaultCase{"closes_mid_body", CloseAfter("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), 5,
                                HTTPAPI_E_PROTOCOL},
                      FaultCase{"closes_without_reply", CloseAfter(""), 5, HTTPAPI_E_PROTOCOL},
                      FaultCase{"not_http", CloseAfter("SSH-2.0-nothing here\r\n\r\n"), 5, HTTPAPI_E_PROTOCOL}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(RequestTest, RefusedPortIsUnreachable) {
    stHttpRsp* reply = nullptr;
    std::string url = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/";
    EXPECT_EQ(Send(Prepare("GET", url), &reply), HTTPAPI_E_UNREACHABLE);
    EXPECT_EQ(reply, nullptr);
}

}  // namespace
}  // namespace kem_testing
