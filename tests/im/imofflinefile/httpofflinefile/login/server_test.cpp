// Server lists and the choice of the servers: list errors, the cloud
// drive's choice by host order and transfer encryption, and the QV
// server's probe rounds.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_fixture.h"

namespace login_testing {
namespace {

using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;

class ServerTest : public LoginFixture {
protected:
    std::string AuthUrl() {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        return engine_fields().m_pstCurAuthSer != nullptr ? engine_fields().m_pstCurAuthSer->pc_url : "";
    }
    std::string TransUrl(uint32_t* tlsMode = nullptr) {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        HttpServerInfo* trans = engine_fields().m_pstCurTransSer;
        if (tlsMode != nullptr && trans != nullptr) {
            *tlsMode = trans->en_tls_mode;
        }
        return trans != nullptr ? trans->pc_url : "";
    }
    // Answers every probe ("hello") of this server with a status.
    static void ProbeAnswers(FileServer& server, int status) {
        Rule rule;
        rule.method = "GET";
        rule.path = "/api/v2/hello";
        rule.reply = Reply{status, {}, ""};
        server.AddRule(rule);
    }
    static void ProbeWaits(FileServer& server, std::chrono::milliseconds delay, int status = 0) {
        Rule rule;
        rule.method = "GET";
        rule.path = "/api/v2/hello";
        rule.fault.delay = delay;
        if (status != 0) {
            rule.reply = Reply{status, {}, ""};
        }
        server.AddRule(rule);
    }
};

TEST_F(ServerTest, ListErrorsAreRefusedBeforeAnythingIsSent) {
    auto server = StartServer(1);
    ASSERT_TRUE(server->StartHttp());
    const std::string https = server->BaseUrl(Scheme::kHttps);
    const std::string http = server->BaseUrl(Scheme::kHttp);
    struct Case {
        const char* name;
        std::function<void(LoginRecord&)> build;
        uint32_t expected;
    };
    auto entries = [](uint32_t n, const std::string& url) {
        return [n, url](LoginRecord& l) {
            for (uint32_t i = 0; i < n; ++i) {
                l.AddHttps(url);
            }
        };
    };
    std::vector<Case> cases = {
        {"no HTTPS entry", entries(0, https), OFFLINE_E_INVALID_PARAM},
        {"twelve HTTPS entries",
         [https](LoginRecord& l) {
             for (int i = 0; i < 11; ++i) {
                 l.AddHttps(https);
             }
             l.info.https_ser_list.ul_cnt = 12;
         },
         OFFLINE_E_INVALID_PARAM},
        {"twelve HTTP entries",
         [https](LoginRecord& l) {
             l.AddHttps(https);
             l.info.http_ser_list.ul_cnt = 12;
         },
         OFFLINE_E_INVALID_PARAM},
        {"HTTPS entries without URL", entries(3, ""), OFFLINE_E_NO_SERVER},
        {"HTTPS entry with an http URL", entries(1, http), OFFLINE_E_NO_SERVER},
        {"HTTPS entry without scheme", entries(1, https.substr(8)), OFFLINE_E_NO_SERVER},
        {"HTTPS entry without host", entries(1, "https://:443/x"), OFFLINE_E_NO_SERVER},
        {"HTTP entry with an https URL",
         [https](LoginRecord& l) {
             l.AddHttps(https);
             l.AddHttp(https);
         },
         OFFLINE_E_NO_SERVER},
        {"HTTP entry of a host without HTTPS entry",
         [https, http](LoginRecord& l) {
             l.AddHttps(https);
             l.AddHttp(WithHost(http, "127.1"));
         },
         OFFLINE_E_NO_SERVER},
        {"plain transfers but no HTTP entry",
         [https](LoginRecord& l) {
             l.AddHttps(https);
             l.info.encry_trans = 0;
         },
         OFFLINE_E_NO_SERVER},
        {"an unknown transfer-encryption flag with an HTTP entry",
         [https, http](LoginRecord& l) {
             l.AddHttps(https);
             l.AddHttp(http);
             l.info.encry_trans = 2;
         },
         OFFLINE_E_NO_SERVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        auto login = MakeLogin(1, {});
        c.build(*login);
        auto user = PasswordUser();
        uint32_t status = 0;
        EXPECT_EQ(c.expected, engine().OfflineJustlogin(&login->info, &user->info, &status));
        EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
        EXPECT_EQ(0u, server->RequestCount(Scheme::kHttp));
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        EXPECT_TRUE(engine_fields().m_mapServerList.empty());
        EXPECT_EQ(nullptr, engine_fields().m_pstCurAuthSer);
    }
}

TEST_F(ServerTest, CloudChoosesTheFirstHostInNameOrder) {
    auto a = StartServer(1);
    auto b = StartServer(1);
    // "127.0.1" sorts before "127.1" though it comes second in the list.
    const std::string aUrl = WithHost(a->BaseUrl(Scheme::kHttps), "127.0.1");
    const std::string bUrl = WithHost(b->BaseUrl(Scheme::kHttps), "127.1");
    auto login = MakeLogin(1, {bUrl, aUrl});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(aUrl, AuthUrl());
    EXPECT_EQ(aUrl, TransUrl());
    EXPECT_EQ(1u, a->RequestCount(Scheme::kHttps));
    EXPECT_EQ(0u, b->RequestCount(Scheme::kHttps));  // no probe in server mode 1
}

TEST_F(ServerTest, CloudTransferServerFollowsTransferEncryption) {
    auto server = StartServer(1);
    ASSERT_TRUE(server->StartHttp());
    const std::string https = server->BaseUrl(Scheme::kHttps);
    const std::string http = server->BaseUrl(Scheme::kHttp);
    struct Case {
        uint32_t encryTrans;
        bool httpEntry;
        std::string trans;
        uint32_t transTls;
    };
    for (const Case& c : {Case{1, true, https, 2}, Case{1, false, https, 2}, Case{0, true, http, 0}}) {
        SCOPED_TRACE(std::to_string(c.encryTrans) + (c.httpEntry ? " with HTTP entry" : ""));
        auto login = MakeLogin(1, {https}, c.httpEntry ? std::vector<std::string>{http} : std::vector<std::string>{});
        login->info.encry_trans = c.encryTrans;
        auto user = PasswordUser();
        uint32_t status = 0;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
        EXPECT_EQ(https, AuthUrl());
        uint32_t tls = 99;
        EXPECT_EQ(c.trans, TransUrl(&tls));
        EXPECT_EQ(c.transTls, tls);
    }
}

TEST_F(ServerTest, QvProbeChoosesTheHostThatAnswers) {
    auto refusing = StartServer(2);
    auto answering = StartServer(2);
    auto gone = StartServer(2);
    ProbeAnswers(*refusing, 503);
    const std::string refusingUrl = refusing->BaseUrl(Scheme::kHttps);
    const std::string answeringUrl = WithHost(answering->BaseUrl(Scheme::kHttps), "127.1");
    const std::string goneUrl = WithHost(gone->BaseUrl(Scheme::kHttps), "127.0.1");
    gone->Stop();
    auto login = MakeLogin(2, {refusingUrl, answeringUrl, goneUrl});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
    EXPECT_EQ(answeringUrl, AuthUrl());
    EXPECT_EQ(answeringUrl, TransUrl());

    auto probes = RequestsTo(*answering, "GET", "/api/v2/hello");
    ASSERT_EQ(1u, probes.size());
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "x-device-sn", "x-device-os", "x-device-name", "x-device-type",
                                        "x-client-version"}),
              HostHeaders(probes[0]));
    EXPECT_EQ("SN-0042", probes[0].Header("x-device-sn"));
    EXPECT_EQ(1u, RequestsTo(*answering, "POST", "/api/v2/login").size());
    EXPECT_EQ(0u, RequestsTo(*refusing, "POST", "/api/v2/login").size());
    EXPECT_TRUE(WaitFor([&] { return RequestsTo(*refusing, "GET", "/api/v2/hello").size() == 1; }));
}

TEST_F(ServerTest, QvLoginFailsOnceEveryProbeHasFailed) {
    auto a = StartServer(2);
    auto b = StartServer(2);
    ProbeAnswers(*a, 404);
    ProbeWaits(*b, std::chrono::milliseconds(300), 500);
    auto login = MakeLogin(2, {a->BaseUrl(Scheme::kHttps), WithHost(b->BaseUrl(Scheme::kHttps), "127.1")});
    auto user = PasswordUser();
    uint32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OFFLINE_E_NO_SERVER, engine().OfflineJustlogin(&login->info, &user->info, &status));
    // It waited for the slow probe's answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(1u, b->RequestCount(Scheme::kHttps));
    EXPECT_EQ("", HeldUserId());
}

TEST_F(ServerTest, QvTwoAnsweringHostsGiveOneChoice) {
    auto a = StartServer(2);
    auto b = StartServer(2);
    const std::string aUrl = a->BaseUrl(Scheme::kHttps);
    const std::string bUrl = WithHost(b->BaseUrl(Scheme::kHttps), "127.1");
    for (int round = 0; round < 5; ++round) {
        a->ClearRequests();
        b->ClearRequests();
        auto login = MakeLogin(2, {aUrl, bUrl});
        auto user = PasswordUser();
        uint32_t status = 0;
        ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &status));
        std::string chosen = AuthUrl();
        ASSERT_TRUE(chosen == aUrl || chosen == bUrl);
        EXPECT_EQ(chosen, TransUrl());
        size_t logins = RequestsTo(*a, "POST", "/api/v2/login").size() + RequestsTo(*b, "POST", "/api/v2/login").size();
        EXPECT_EQ(1u, logins);
        EXPECT_EQ(1u, RequestsTo(chosen == aUrl ? *a : *b, "POST", "/api/v2/login").size());
        ASSERT_TRUE(WaitEngineIdle());
    }
}

TEST_F(ServerTest, LateProbeOfAnEarlierRoundNeitherCountsNorChooses) {
    // First login: the probe of `late` is still under way when `quick` has
    // answered and the login is done.
    auto late = StartServer(2);
    auto quick = StartServer(2);
    ProbeWaits(*late, std::chrono::milliseconds(1500), 503);
    auto first = MakeLogin(2, {late->BaseUrl(Scheme::kHttps), WithHost(quick->BaseUrl(Scheme::kHttps), "127.1")});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&first->info, &user->info, &status));

    // Second login, at once: its map replaces the one the late probe came
    // from. Its only answering host answers after the late probe has ended;
    // counting that probe would end the round as failed before it.
    auto slow = StartServer(2);
    auto gone = StartServer(2);
    ProbeWaits(*slow, std::chrono::milliseconds(2500));
    const std::string slowUrl = WithHost(slow->BaseUrl(Scheme::kHttps), "127.0.1");
    const std::string goneUrl = WithHost(gone->BaseUrl(Scheme::kHttps), "2130706433");
    gone->Stop();
    auto second = MakeLogin(2, {slowUrl, goneUrl});
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&second->info, &user->info, &status));
    EXPECT_EQ(slowUrl, AuthUrl());
    EXPECT_EQ(1u, RequestsTo(*slow, "POST", "/api/v2/login").size());
    EXPECT_EQ(1u, late->RequestCount(Scheme::kHttps));
}

TEST_F(ServerTest, LateProbeNeverOverridesTheChoiceOfALaterCloudLogin) {
    // A QV login whose probe of the host 127.1 is still under way when it
    // is done.
    auto quick = StartServer(2);
    auto late = StartServer(2);
    ProbeWaits(*late, std::chrono::milliseconds(2000), 200);
    auto qv = MakeLogin(2, {quick->BaseUrl(Scheme::kHttps), WithHost(late->BaseUrl(Scheme::kHttps), "127.1")});
    auto user = PasswordUser();
    uint32_t status = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&qv->info, &user->info, &status));
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*late, "GET", "/api/v2/hello").size() == 1; }));
    ASSERT_EQ(0, RequestsTo(*late, "GET", "/api/v2/hello")[0].reply_status);

    // A cloud login over the same two host names chooses the first one;
    // the late probe's 200 belongs to a map that is gone.
    auto first = StartServer(1);
    auto second = StartServer(1);
    const std::string firstUrl = first->BaseUrl(Scheme::kHttps);
    auto cloud = MakeLogin(1, {firstUrl, WithHost(second->BaseUrl(Scheme::kHttps), "127.1")});
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&cloud->info, &user->info, &status));
    ASSERT_EQ(firstUrl, AuthUrl());
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*late, "GET", "/api/v2/hello").at(0).reply_status == 200; }));
    ASSERT_TRUE(WaitEngineIdle());
    EXPECT_EQ(firstUrl, AuthUrl());
    EXPECT_EQ(firstUrl, TransUrl());
}

}  // namespace
}  // namespace login_testing
