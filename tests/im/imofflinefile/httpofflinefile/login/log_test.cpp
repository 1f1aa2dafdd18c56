// A whole session logged at the highest level leaves no secret in the log:
// neither the passwords nor any token nor the client-key password.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "login_fixture.h"
#include "platform/osad/osad_testing.h"
#include "support/raw_http_server.h"
#include "support/test_certs.h"

namespace login_testing {
namespace {

class LogTest : public LoginFixture {};

TEST_F(LogTest, SessionLeavesNoSecretInTheLog) {
    OfflineLogConfig everything = {4, 10, const_cast<char*>(logDir_.path().c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&everything));
    std::vector<std::string> secrets = {kPassword, Certs().client_key_password};
    auto remember = [&secrets](const kem_fileserver::Tokens& tokens) {
        secrets.push_back(tokens.access);
        secrets.push_back(tokens.refresh);
    };

    // Password login over a connection with an enciphered client key, a
    // refresh, a refused refresh with its silent re-login, and the logout.
    auto server = StartServer(1);
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    login->info.st_tls_para.client_cert_path = login->Keep(Certs().client_cert_path);
    login->info.st_tls_para.client_key_path = login->Keep(Certs().client_key_path);
    login->info.st_tls_para.client_priv_keypw = login->Keep(Certs().client_key_password);
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    remember(server->CurrentTokens(kUser));
    auto fire = [] { return osad_testing::FireTimersNow(&CHTTPOfflineImpl::RefreshTokenTimerProc); };
    ASSERT_EQ(1u, fire());
    ASSERT_TRUE(WaitFor([&] { return HeldToken() != secrets[2]; }));
    remember(server->CurrentTokens(kUser));
    server->ExpireTokens(kUser);
    ASSERT_EQ(1u, fire());
    ASSERT_TRUE(WaitFor([] { return NotifyCalls().size() == 2; }));
    ASSERT_TRUE(WaitEngineIdle());
    remember(server->CurrentTokens(kUser));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogout());

    // Single sign-on in the other mode, and its logout.
    auto qv = StartServer(2);
    const std::string ssoToken = "sso-secret-8812";
    ASSERT_TRUE(qv->AddSsoToken(kUser, ssoToken));
    secrets.push_back(ssoToken);
    auto qvLogin = MakeLogin(2, {qv->BaseUrl(Scheme::kHttps)});
    auto sso = SsoUser("app", ssoToken);
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&qvLogin->info, &sso->info, &status));
    remember(qv->CurrentTokens(kUser));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogout());

    // A proxy password, kept and handed to a connection.
    const std::string proxyPassword = "proxy-secret-3307";
    secrets.push_back(proxyPassword);
    OfflineProxyInfo proxy = {const_cast<char*>("10.9.9.9"), 3128, 1, const_cast<char*>("proxy-user"),
                              const_cast<char*>(proxyPassword.c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().SetProxyInfo(&proxy));
    uint32_t handle = 0;
    uint32_t generation = 0;
    ASSERT_EQ(OFFLINE_OK, engine().CreateOfflineCtrl(0, 0, &handle, nullptr, &generation));
    EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(handle, generation));
    engine().ReleaseLoginInfo();
    ASSERT_TRUE(WaitEngineIdle());

    // The rest of the program runs without a log again.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineCloseLog());
    std::string log = kem_testing::ReadFileText(logDir_.File("kem_offlinefile.log"));
    ASSERT_NE(std::string::npos, log.find("log in success !"));
    ASSERT_NE(std::string::npos, log.find("log out success !"));
    ASSERT_NE(std::string::npos, log.find("RefreshTokenRsp StatusCode : 401"));
    for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(std::string::npos, log.find(secret)) << "the log holds " << secret;
    }
}

// The session requests keep their own lines around the send: the probes of a
// mode-2 login (one host answers, one is gone), the login, a refresh and
// the logout.
TEST_F(LogTest, SessionRequestsLogTheirOwnLinesAroundTheSend) {
    OfflineLogConfig everything = {4, 10, const_cast<char*>(logDir_.path().c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&everything));
    auto server = StartServer(2);
    auto gone = StartServer(2);
    const std::string goneUrl = WithHost(gone->BaseUrl(Scheme::kHttps), "127.1");
    gone->Stop();
    auto login = MakeLogin(2, {server->BaseUrl(Scheme::kHttps), goneUrl});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    // Both probes have ended.
    ASSERT_TRUE(WaitFor([] {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        return engine_fields().m_iServerUrlNum == 0;
    }));
    ASSERT_EQ(1u, osad_testing::FireTimersNow(&CHTTPOfflineImpl::RefreshTokenTimerProc));
    // The timer only starts the refresh's thread: the engine is idle before
    // that thread takes its block, so wait for its request first.
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*server, "GET", "/api/v1/auth/token").size() == 1; }));
    ASSERT_TRUE(WaitEngineIdle());
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogout());
    ASSERT_TRUE(WaitEngineIdle());
    ASSERT_EQ(OFFLINE_OK, engine().OfflineCloseLog());

    std::string log = kem_testing::ReadFileText(logDir_.File("kem_offlinefile.log"));
    for (const char* line : {"before SearchServerFun HTTPAPI_ReqSynSend.",
                             "SearchServerFun HTTPAPI_ReqSynSend failed : 107 ",
                             "before SendLoginRequest HTTPAPI_ReqSynSend.",
                             "before RefreshTOkenFun HTTPAPI_ReqSynSend.",
                             "before HTTPAPI_ReqSynSend."}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
}

// A transport failure of a synchronous exchange says why, beside its code.
TEST_F(LogTest, TransportFailuresAreLoggedWithTheTransportsReason) {
    OfflineLogConfig everything = {4, 10, const_cast<char*>(logDir_.path().c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&everything));
    uint32_t status = 0;
    // The login's own request: nothing listens, then a certificate of no
    // trusted authority.
    auto refused = MakeLogin(1, {"https://127.0.0.1:" + std::to_string(kem_testing::RefusedPort())});
    auto user = PasswordUser();
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_UNREACHABLE, engine().OfflineJustlogin(&refused->info, &user->info, &status));
    auto server = StartServer(1);
    kem_testing::TempDir otherCa;
    kem_testing::TestCertificates untrusted = kem_testing::MakeUntrustedCertificates(otherCa.path());
    auto distrusting = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    distrusting->info.st_tls_para.ca_cert_path = distrusting->Keep(untrusted.ca_cert_path);
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_TLS, engine().OfflineJustlogin(&distrusting->info, &user->info, &status));
    // An exchange of the frame once the server has gone.
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    server->Stop();
    OfflineSyncExchange ex;
    ex.pcCaller = "LogTest";
    ex.pcMethod = "GET";
    ex.strPath = "/api/v2/folders/0/items";
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_UNREACHABLE, engine().RunSyncExchange(ex));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineCloseLog());

    std::vector<std::string> failures;
    std::string log = kem_testing::ReadFileText(logDir_.File("kem_offlinefile.log"));
    for (size_t at = log.find("HTTPAPI_ReqSynSend fail !"); at != std::string::npos;
         at = log.find("HTTPAPI_ReqSynSend fail !", at + 1)) {
        failures.push_back(log.substr(at, log.find('\n', at) - at));
    }
    ASSERT_EQ(3u, failures.size()) << log;
    EXPECT_NE(std::string::npos, failures[0].find("code : 107, reason : ")) << failures[0];
    EXPECT_NE(std::string::npos, failures[0].find("(Connection refused)")) << failures[0];
    EXPECT_NE(std::string::npos, failures[1].find("code : 266, reason : SSL certificate problem: ")) << failures[1];
    EXPECT_NE(std::string::npos, failures[2].find("(Connection refused)")) << failures[2];
    EXPECT_NE(std::string::npos, log.find("LogTest")) << "the frame's line names its caller";
}

}  // namespace
}  // namespace login_testing
