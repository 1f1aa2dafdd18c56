// The login: the request the engine sends in both server modes (password
// and single sign-on), what it keeps from the reply, refusals, the checks of
// the host's records, concurrent logins, and the secrets it holds.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "login_fixture.h"

namespace login_testing {
namespace {

using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;

std::string PasswordBody(const std::string& loginType) {
    std::string body = "{\n   \"appId\" : \"dovrix\",\n   \"loginName\" : \"alice\",\n";
    if (!loginType.empty()) {
        body += "   \"loginType\" : \"" + loginType + "\",\n";
    }
    return body + "   \"password\" : \"" + kPassword + "\"\n}\n";
}

class LoginTest : public LoginFixture {};

class LoginModeTest : public LoginFixture, public ::testing::WithParamInterface<int> {};

TEST_P(LoginModeTest, PasswordLoginSendsTheExactRequestAndKeepsTheReply) {
    const int mode = GetParam();
    auto server = StartServer(mode);
    auto login = MakeLogin(mode, {server->BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    user->info.login_type = user->Keep("2");  // sent in mode 2 only
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(200u, status);

    const char* path = mode == 1 ? "/api/v2/token" : "/api/v2/login";
    auto sent = RequestsTo(*server, "POST", path);
    ASSERT_EQ(1u, sent.size());
    const RecordedRequest& r = sent[0];
    EXPECT_EQ(path, r.target);
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "x-request-ip", "x-device-sn", "x-device-os", "x-device-name",
                                        "x-device-type", "x-client-version"}),
              HostHeaders(r));
    EXPECT_EQ("application/json", r.Header("Content-Type"));
    EXPECT_EQ("10.1.2.3", r.Header("x-request-ip"));
    EXPECT_EQ("SN-0042", r.Header("x-device-sn"));
    EXPECT_EQ("linux", r.Header("x-device-os"));
    EXPECT_EQ("desk-7", r.Header("x-device-name"));
    EXPECT_EQ("pc", r.Header("x-device-type"));
    EXPECT_EQ("3.1.4", r.Header("x-client-version"));
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_EQ(PasswordBody(mode == 2 ? "2" : ""), r.body);

    EXPECT_EQ(std::to_string(server->UserId(kUser)), HeldUserId());
    EXPECT_EQ(server->CurrentTokens(kUser).access, HeldToken());
    EXPECT_EQ(server->CurrentTokens(kUser).refresh, HeldRefreshToken());
    EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    EXPECT_NE(nullptr, engine_fields().refreshTokenTimer);
}

TEST_P(LoginModeTest, SingleSignOnSendsTheAccessTokenAndNoBody) {
    const int mode = GetParam();
    auto server = StartServer(mode);
    ASSERT_TRUE(server->AddSsoToken(kUser, "sso-token-5521", "a1"));
    auto login = MakeLogin(mode, {server->BaseUrl(Scheme::kHttps)});
    auto user = SsoUser("a1", "sso-token-5521");
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));

    const char* path = mode == 1 ? "/api/v2/sso/a1" : "/api/v2/login";
    auto sent = RequestsTo(*server, "GET", path);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"x-access-token", "x-device-sn", "x-device-os", "x-device-name",
                                        "x-device-type", "x-client-version"}),
              HostHeaders(sent[0]));
    EXPECT_EQ("sso-token-5521", sent[0].Header("x-access-token"));
    EXPECT_EQ("", sent[0].body);
    EXPECT_EQ(server->CurrentTokens(kUser).access, HeldToken());
    // A single sign-on keeps no password.
    EXPECT_EQ(nullptr, engine_fields().m_stUserInfo.pucPassWord);
}

INSTANTIATE_TEST_SUITE_P(BothModes, LoginModeTest, ::testing::Values(1, 2));

TEST_F(LoginTest, SignOnApplicationNameIsOnePathElement) {
    auto server = StartServer(1);
    struct Case {
        const char* app;
        const char* target;  // NULL: refused, nothing sent
    };
    for (Case c : {Case{"v1.2-x_y~", "/api/v2/sso/v1.2-x_y~"}, Case{"my app/\xc3\xbc", "/api/v2/sso/my%20app%2F%C3%BC"},
                   Case{"a?b#c%", "/api/v2/sso/a%3Fb%23c%25"}, Case{"../token", "/api/v2/sso/..%2Ftoken"},
                   Case{"..", nullptr}, Case{".", nullptr}}) {
        SCOPED_TRACE(c.app);
        server->ClearRequests();
        auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
        auto user = SsoUser(c.app, "no-such-token");
        uint32_t status = 0;
        EXPECT_EQ(c.target != nullptr ? OFFLINE_E_LOGIN_REFUSED : OFFLINE_E_INVALID_PARAM,
                  engine().OfflineJustlogin(&login->info, &user->info, &status));
        auto sent = server->Requests(Scheme::kHttps);
        ASSERT_EQ(c.target != nullptr ? 1u : 0u, sent.size());
        if (c.target != nullptr) {
            EXPECT_EQ(c.target, sent[0].target);
        }
    }
}

TEST_F(LoginTest, RefusedLoginReportsTheStatusAndKeepsNothing) {
    auto server = StartServer(1);
    struct Case {
        const char* name;
        std::function<void()> script;
        uint32_t status;
    };
    std::vector<Case> cases = {
        {"wrong password", [&] { server->SetPassword(kUser, "another"); }, 401},
        {"201 is no success",
         [&] {
             Rule rule;
             rule.method = "POST";
             rule.path = "/api/v2/token";
             rule.times = 1;
             rule.reply = Reply{201, {{"Content-Type", "application/json"}}, "{}"};
             server->AddRule(rule);
         },
         201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        uint32_t status = 0;
        EXPECT_EQ(OFFLINE_E_LOGIN_REFUSED, LogIn(1, *server, &status));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ("", HeldUserId());
        EXPECT_EQ("", HeldToken());
        EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
        EXPECT_EQ(nullptr, engine_fields().m_pstCurAuthSer);
        EXPECT_EQ(nullptr, engine_fields().refreshTokenTimer);
        server->SetPassword(kUser, kPassword);
    }
    // A reply 200 that is not the login's JSON with a token is no login either.
    for (const char* body : {"{\"cloudUserId\":1001}", "{\"cloudUserId\":1001,\"token\":\"t-1\"",
                             "[{\"cloudUserId\":1001,\"token\":\"t-1\"}]", "logged in", ""}) {
        SCOPED_TRACE(body);
        AnswerOnceWithJson(*server, "POST", "/api/v2/token", body);
        EXPECT_EQ(OFFLINE_E_REPLY, LogIn(1, *server));
        EXPECT_EQ("", HeldUserId());
        EXPECT_EQ("", HeldToken());
        EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
    }
}

TEST_F(LoginTest, MissingRecordsAreRefusedWithoutARequest) {
    auto server = StartServer(1);
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    uint32_t status = 0;
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineJustlogin(nullptr, &user->info, &status));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineJustlogin(&login->info, nullptr, &status));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineJustlogin(&login->info, &user->info, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, kem_offlinefile_login(nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());

    // A failed login drops the login before it, and the state says so.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineJustlogin(&login->info, nullptr, &status));
    EXPECT_EQ(1u, server->RequestCount(Scheme::kHttps));
    EXPECT_EQ("", HeldUserId());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
    EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
}

TEST_F(LoginTest, ProxySettingsTakeWhatPassesTheirChecks) {
    struct Case {
        const char* name;
        OfflineProxyInfo in;
        uint32_t result;
        const char* ip;
        uint32_t mode;
        const char* user;
        bool password;
        uint32_t port;
    };
    char ip[] = "10.9.9.9";
    char name[] = "proxy-user";
    char password[] = "proxy-pw-5510";
    std::string tooLong(600, 'p');
    const std::vector<Case> cases = {
        {"no address", {nullptr, 3128, 1, name, password}, OFFLINE_OK, nullptr, 0, nullptr, false, 0},
        // An unknown scheme leaves everything but the address.
        {"scheme 4", {ip, 3128, 4, name, password}, OFFLINE_OK, ip, 0, nullptr, false, 0},
        {"scheme -1", {ip, 3128, -1, name, password}, OFFLINE_OK, ip, 0, nullptr, false, 0},
        {"no user name", {ip, 3128, 1, nullptr, password}, OFFLINE_OK, ip, 1, nullptr, false, 0},
        {"no password", {ip, 3128, 2, name, nullptr}, OFFLINE_OK, ip, 2, name, false, 0},
        {"no port", {ip, 0, 0, nullptr, nullptr}, OFFLINE_OK, ip, 0, nullptr, false, 0},
        {"complete", {ip, 3128, 3, name, password}, OFFLINE_OK, ip, 3, name, true, 3128},
        {"password too long to hold", {ip, 3128, 1, name, &tooLong[0]}, OFFLINE_R_BAD_ARGUMENT, ip, 1, name, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Port and scheme outlive a release of the login; start afresh.
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            engine().ReleaseLoginInfoLocked();
            engine_fields().m_stProxy.proxyPort = 0;
            engine_fields().m_stProxy.proxyAuthMode = 0;
        }
        OfflineProxyInfo in = c.in;
        EXPECT_EQ(c.result, engine().SetProxyInfo(&in));
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        const OfflineProxyRecord& kept = engine_fields().m_stProxy;
        EXPECT_EQ(std::string(c.ip != nullptr ? c.ip : ""), kept.proxyIP != nullptr ? kept.proxyIP : "");
        EXPECT_EQ(c.mode, kept.proxyAuthMode);
        EXPECT_EQ(std::string(c.user != nullptr ? c.user : ""), kept.proxyUserName != nullptr ? kept.proxyUserName : "");
        EXPECT_EQ(c.password, kept.pucProxyPd != nullptr);
        if (kept.pucProxyPd != nullptr) {
            EXPECT_EQ(nullptr, memmem(kept.pucProxyPd, OFFLINE_SECRET_BLOCK_LEN, password, strlen(password)));
        }
        EXPECT_EQ(c.port, kept.proxyPort);
    }

    // The reverse proxy: an address without a port is taken alone.
    struct ReverseCase {
        OfflineReverseProxyInfo in;
        const char* ip;
        uint32_t port;
    };
    for (const ReverseCase& c : {ReverseCase{{nullptr, 8443}, nullptr, 0}, ReverseCase{{ip, 0}, ip, 0},
                                 ReverseCase{{ip, 8443}, ip, 8443}}) {
        {
            CHTTPOfflineImpl::CtrlGuard lock(engine());
            engine().ReleaseLoginInfoLocked();
            engine_fields().m_stReverseProxy.reverseProxyPort = 0;
        }
        OfflineReverseProxyInfo in = c.in;
        EXPECT_EQ(OFFLINE_OK, engine().SetReverseProxyInfo(&in));
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        const OfflineReverseProxyRecord& kept = engine_fields().m_stReverseProxy;
        EXPECT_EQ(std::string(c.ip != nullptr ? c.ip : ""), kept.reverseProxyIP != nullptr ? kept.reverseProxyIP : "");
        EXPECT_EQ(c.port, kept.reverseProxyPort);
    }
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    engine().ReleaseLoginInfoLocked();
    engine_fields().m_stProxy.proxyPort = 0;
    engine_fields().m_stProxy.proxyAuthMode = 0;
    engine_fields().m_stReverseProxy.reverseProxyPort = 0;
}

TEST_F(LoginTest, RecordsAreCheckedBeforeAnythingIsSent) {
    auto server = StartServer(1);
    struct Case {
        const char* name;
        std::function<void(LoginRecord&, UserRecord&)> change;
        uint32_t expected;
    };
    std::vector<Case> cases = {
        {"dscp 64", [](LoginRecord& l, UserRecord&) { l.info.dscp = 64; }, OFFLINE_E_INVALID_PARAM},
        {"dscp -1", [](LoginRecord& l, UserRecord&) { l.info.dscp = -1; }, OFFLINE_E_INVALID_PARAM},
        {"server mode 0", [](LoginRecord& l, UserRecord&) { l.info.en_server_mode = 0; }, OFFLINE_E_SERVER_MODE},
        {"server mode 3", [](LoginRecord& l, UserRecord&) { l.info.en_server_mode = 3; }, OFFLINE_E_SERVER_MODE},
        {"no local address", [](LoginRecord& l, UserRecord&) { l.info.local_ip = nullptr; }, OFFLINE_E_INVALID_PARAM},
        {"empty local address", [](LoginRecord& l, UserRecord&) { l.info.local_ip = l.Keep(""); },
         OFFLINE_E_INVALID_PARAM},
        {"no login name", [](LoginRecord&, UserRecord& u) { u.info.login_name = nullptr; }, OFFLINE_E_INVALID_PARAM},
        {"empty device serial", [](LoginRecord&, UserRecord& u) { u.info.device_sn = u.Keep(""); },
         OFFLINE_E_INVALID_PARAM},
        {"no password", [](LoginRecord&, UserRecord& u) { u.info.pass_word = nullptr; }, OFFLINE_E_INVALID_PARAM},
        {"empty password", [](LoginRecord&, UserRecord& u) { u.info.pass_word = u.Keep(""); },
         OFFLINE_E_INVALID_PARAM},
        {"sign-on without token",
         [](LoginRecord&, UserRecord& u) {
             u.info.is_sso_login = 1;
             u.info.app_name = u.Keep("a1");
         },
         OFFLINE_E_INVALID_PARAM},
        {"sign-on without application",
         [](LoginRecord&, UserRecord& u) {
             u.info.is_sso_login = 1;
             u.info.access_token = u.Keep("t");
         },
         OFFLINE_E_INVALID_PARAM},
        {"password too long to hold", [](LoginRecord&, UserRecord& u) { u.info.pass_word = u.Keep(std::string(600, 'p')); },
         OFFLINE_E_INVALID_PARAM},
        // The transport refuses a header value with a line break; the login
        // is not sent without it.
        {"line break in a device text", [](LoginRecord&, UserRecord& u) { u.info.device_name = u.Keep("a\r\nX-Evil: 1"); },
         OFFLINE_E_TRANSPORT + HTTPAPI_E_BAD_HEADER},
        {"dscp 63 is accepted", [](LoginRecord& l, UserRecord&) { l.info.dscp = 63; }, OFFLINE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        ClearNotifyCalls();
        auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
        auto user = PasswordUser();
        c.change(*login, *user);
        uint32_t status = 7;
        EXPECT_EQ(c.expected, engine().OfflineJustlogin(&login->info, &user->info, &status));
        if (c.expected != OFFLINE_OK) {
            EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
            EXPECT_EQ(7u, status);
            EXPECT_EQ("", HeldUserId());
        } else {
            EXPECT_EQ(1u, server->RequestCount(Scheme::kHttps));
        }
    }
    // A refused server mode still takes the login-state callback.
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    login->info.en_server_mode = 3;
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_E_SERVER_MODE, engine().OfflineLogIn(&login->info, &user->info, &status));
    EXPECT_EQ(&RecordNotify, engine_fields().NotifyFn);
}

TEST_F(LoginTest, ZeroSizesTakeTheirDefaults) {
    auto server = StartServer(1);
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(0xC0000000ull, engine_fields().MaxFileSize);
    EXPECT_EQ(0x2800000ull, engine_fields().MinPartSize);
    EXPECT_EQ(0x500000ull, engine_fields().m_ulPartTransSize);

    login->info.max_file_size = 1234;
    login->info.min_part_size = 99;
    login->info.part_trans_size = 7;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(1234ull, engine_fields().MaxFileSize);
    EXPECT_EQ(99ull, engine_fields().MinPartSize);
    EXPECT_EQ(7ull, engine_fields().m_ulPartTransSize);
}

TEST_F(LoginTest, LoginBeforeInitialisationIsRefused) {
    engine().OfflineJustUninit();
    ASSERT_TRUE(WaitFor([] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    auto login = MakeLogin(1, {"https://127.0.0.1:1"});
    auto user = PasswordUser();
    uint32_t status = 0;
    EXPECT_EQ(OFFLINE_E_NOT_INITIALIZED, engine().OfflineJustlogin(&login->info, &user->info, &status));
}

TEST_F(LoginTest, ConcurrentLoginsSendOneRequest) {
    auto server = StartServer(1);
    Rule slow;
    slow.method = "POST";
    slow.path = "/api/v2/token";
    slow.fault.delay = std::chrono::milliseconds(400);
    server->AddRule(slow);
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<uint32_t> results(kThreads, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            uint32_t status = 0;
            results[i] = engine().OfflineJustlogin(&login->info, &user->info, &status);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (uint32_t r : results) {
        EXPECT_EQ(OFFLINE_OK, r);  // the others find a login running and leave it alone
    }
    EXPECT_EQ(1u, RequestsTo(*server, "POST", "/api/v2/token").size());
    EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    EXPECT_EQ(server->CurrentTokens(kUser).access, HeldToken());
}

TEST_F(LoginTest, SecretsAreHeldEncipheredAndTheKeyPasswordServesTheConnection) {
    auto server = StartServer(1);
    const kem_testing::TestCertificates& certs = Certs();
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    login->info.st_tls_para.client_cert_path = login->Keep(certs.client_cert_path);
    login->info.st_tls_para.client_key_path = login->Keep(certs.client_key_path);
    login->info.st_tls_para.client_priv_keypw = login->Keep(certs.client_key_password);
    auto user = PasswordUser();
    uint32_t status = 0;
    // The enciphered key can be opened only with the deciphered password.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));

    CHTTPOfflineImpl::CtrlGuard lock(engine());
    EXPECT_EQ(nullptr, engine_fields().m_stTlsPara.client_priv_keypw);
    ASSERT_NE(nullptr, engine_fields().m_stTlsKeyPw.pucCipher);
    ASSERT_NE(nullptr, engine_fields().m_stUserInfo.pucPassWord);
    const std::string& keyPw = certs.client_key_password;
    EXPECT_EQ(nullptr,
              memmem(engine_fields().m_stTlsKeyPw.pucCipher, OFFLINE_SECRET_BLOCK_LEN, keyPw.data(), keyPw.size()));
    EXPECT_EQ(nullptr, memmem(engine_fields().m_stUserInfo.pucPassWord, OFFLINE_SECRET_BLOCK_LEN, kPassword,
                              strlen(kPassword)));
    lock.Unlock();

    // A wrong key password makes no connection.
    server->ClearRequests();
    login->info.st_tls_para.client_priv_keypw = login->Keep("not-the-password");
    EXPECT_NE(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
}

// The label scanner stand-in that CMake puts next to this program.
void* LoadedLabelStub() {
    char exe[4096] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/')) + "/libLumoToolX86.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

int32_t StubCalls(void* stub, const char* function) {
    auto count = reinterpret_cast<int32_t (*)(const char*)>(dlsym(stub, "LumoStub_CallCount"));
    return count != nullptr ? count(function) : -1;
}

TEST_F(LoginTest, CloudLoginLoadsTheLabelScannerAndQvLoginDoesNot) {
    auto qv = StartServer(2);
    ASSERT_EQ(OFFLINE_OK, LogIn(2, *qv));
    void* before = LoadedLabelStub();
    int32_t envCalls = before != nullptr ? StubCalls(before, "SetCheckEnv") : 0;
    if (before != nullptr) {
        dlclose(before);
    }

    auto cloud = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *cloud));
    void* stub = LoadedLabelStub();
    ASSERT_NE(nullptr, stub);
    EXPECT_NE(nullptr, engine_fields().m_hLabelLibrary);
    EXPECT_EQ(envCalls + 1, StubCalls(stub, "SetCheckEnv"));

    ASSERT_EQ(OFFLINE_OK, LogIn(2, *qv));
    EXPECT_EQ(envCalls + 1, StubCalls(stub, "SetCheckEnv"));
    dlclose(stub);
}

}  // namespace
}  // namespace login_testing
