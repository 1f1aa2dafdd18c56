// The reason text of a failure: libcurl's or the transport's own, safe to
// write into a log (no control byte, no credential of a URL), "" after a
// success.
#include "platform/httptrans/httptrans_internal.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

namespace kem_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Reason(uint32_t handle) {
    char text[HTTPAPI_MAX_REASON];
    EXPECT_EQ(HTTPAPI_GetFailureReason(handle, text, sizeof text), HTTPAPI_OK);
    return text;
}

bool Printable(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    return true;
}

class ReasonTest : public TransportTest {};

TEST_F(ReasonTest, SaysWhatWentWrongAndIsEmptyAfterASuccess) {
    TempDir dir;
    TestCertificates certs = MakeTestCertificates(dir.path());
    LibServer secure(std::make_unique<httplib::SSLServer>(certs.server_cert_path.c_str(),
                                                          certs.server_key_path.c_str()));
    secure.http().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    secure.Start();
    RawServer big([](const RawRequest&) {
        RawReply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(HTTPAPI_MAX_SYNC_BODY + 1) + "\r\n\r\n";
        reply.stallAfter = true;
        return reply;
    });
    stHttpHangleConfig tls = PlainConfig();
    tls.uiTlsMode = 1;
    struct Case {
        const char* name;
        std::string url;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", HTTPAPI_E_UNREACHABLE,
         "Connection refused"},
        {"unknown CA", secure.Url("/"), HTTPAPI_E_TLS, "SSL certificate problem"},
        {"too large", big.Url("/"), HTTPAPI_E_TOO_LARGE, "larger than the transport keeps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = Prepare("GET", c.url, tls);
        EXPECT_EQ(Reason(h), "");  // nothing has failed yet
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), c.code);
        std::string reason = Reason(h);
        EXPECT_THAT(reason, HasSubstr(c.text));
        EXPECT_TRUE(Printable(reason)) << reason;
        // The text does not fit: nothing but an empty text.
        char small[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(HTTPAPI_GetFailureReason(h, small, sizeof small), HTTPAPI_E_PARAM);
        EXPECT_EQ(small[0], '\0');
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
    // A success on the same handle clears the text.
    char* pem = &certs.ca_cert_pem[0];
    ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
    uint32_t h = Prepare("GET", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", tls);
    stHttpRsp* reply = nullptr;
    ASSERT_EQ(Send(h, &reply), HTTPAPI_E_UNREACHABLE);
    std::string url = secure.Url("/");
    stRequestLine line{const_cast<char*>("GET"), &url[0]};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), HTTPAPI_OK);
    ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
    HTTPAPI_ReleaseSynRsp(reply);
    EXPECT_EQ(Reason(h), "");
    char text[HTTPAPI_MAX_REASON];
    EXPECT_EQ(HTTPAPI_GetFailureReason(kHandles, text, sizeof text), HTTPAPI_E_INVALID_HANDLE);
    EXPECT_EQ(HTTPAPI_GetFailureReason(h, nullptr, 10), HTTPAPI_E_PARAM);
}

TEST_F(ReasonTest, AProxyTextWithCredentialsIsMasked) {
    // libcurl names the proxy it could not use as it was given.
    stHttpHangleConfig config = PlainConfig();
    char proxy[] = "http://user:pass-secret@[::1";
    config.stProxy.proxyIP = proxy;
    uint32_t h = Prepare("GET", "http://127.0.0.1:1/", config);
    stHttpRsp* reply = nullptr;
    EXPECT_NE(Send(h, &reply), HTTPAPI_OK);
    std::string reason = Reason(h);
    EXPECT_THAT(reason, Not(HasSubstr("pass-secret")));
    EXPECT_THAT(reason, Not(HasSubstr("user")));
}

TEST(SafeReasonTextTest, EscapesControlBytesAndMasksUrlCredentials) {
    using kem_httptrans::SafeReasonText;
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Connection refused", "Connection refused"},
        {"line one\r\nline two\t\x01\x7f", "line one\\x0d\\x0aline two\\x09\\x01\\x7f"},
        {"caf\xc3\xa9 \\", "caf\\xc3\\xa9 \\x5c"},
        {"proxy 'http://u:p@proxy:8080/x?token=abc#f' refused",
         "proxy 'http://***@proxy:8080/x?***' refused"},
        {"at https://h/p?access_token=zz and ?not-a-url", "at https://h/p?*** and ?not-a-url"},
        {"no user https://h:443/a@b", "no user https://h:443/a@b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeReasonText(c.in.c_str()), c.out) << c.in;
    EXPECT_EQ(SafeReasonText(nullptr), "");
    // Cut short, never in the middle of an escape.
    std::string escapes(200, '\n');
    std::string cut = SafeReasonText(escapes.c_str());
    EXPECT_LT(cut.size(), HTTPAPI_MAX_REASON);
    EXPECT_EQ(cut.size() % 4, 0u);
}

}  // namespace
}  // namespace kem_testing
