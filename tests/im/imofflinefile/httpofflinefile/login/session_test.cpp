// Staying logged in and logging out: the token refresh started by the
// refresh-token timer, its period, the silent re-login, and the logout.

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "login_fixture.h"
#include "platform/osad/osad_testing.h"

namespace login_testing {
namespace {

using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;

const char* RefreshMethod(int mode) { return mode == 1 ? "PUT" : "GET"; }
const char* RefreshPath(int mode) { return mode == 1 ? "/api/v2/token" : "/api/v1/auth/token"; }
const char* LoginPath(int mode) { return mode == 1 ? "/api/v2/token" : "/api/v2/login"; }
const char* LogoutPath(int mode) { return mode == 1 ? "/api/v2/token" : "/api/v1/auth/logout"; }

uint32_t FireRefreshTimer() { return osad_testing::FireTimersNow(&CHTTPOfflineImpl::RefreshTokenTimerProc); }

osad_testing::TimerInfo RefreshTimer() {
    osad_testing::TimerInfo info{};
    OSAD_TIMER timer = nullptr;
    {
        CHTTPOfflineImpl::CtrlGuard lock(CHTTPOfflineImpl::Instance());
        timer = engine_fields().refreshTokenTimer;
    }
    if (timer == nullptr || !osad_testing::GetTimerInfo(timer, &info)) {
        return osad_testing::TimerInfo{};
    }
    return info;
}

class SessionTest : public LoginFixture {
protected:
    // No refresh or logout thread of the test is still running.
    void Settle() {
        ASSERT_TRUE(WaitEngineIdle());
        ASSERT_TRUE(WaitFor([] { return engine_fields().m_enLoginSate.load() == 0; }));
    }
};

class SessionModeTest : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionModeTest, TimerRefreshesTheTokensAndTheNextRequestUsesThem) {
    const int mode = GetParam();
    auto server = StartServer(mode);
    ASSERT_EQ(OFFLINE_OK, LogIn(mode, *server));
    const std::string userId = HeldUserId();
    const kem_fileserver::Tokens first = server->CurrentTokens(kUser);
    const osad_testing::TimerInfo timer = RefreshTimer();
    ASSERT_TRUE(timer.started);

    ASSERT_EQ(1u, FireRefreshTimer());
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*server, RefreshMethod(mode), RefreshPath(mode)).size() == 1; }));
    auto refresh = RequestsTo(*server, RefreshMethod(mode), RefreshPath(mode))[0];
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Authorization"}), HostHeaders(refresh));
    EXPECT_EQ(first.refresh, refresh.Header("Authorization"));  // bare, no scheme word
    // The server records a request before it answers it: the new tokens are
    // there once the engine holds what the reply carried.
    ASSERT_TRUE(WaitFor([&] {
        const std::string held = HeldToken();
        return !held.empty() && held != first.access;
    }));
    const kem_fileserver::Tokens second = server->CurrentTokens(kUser);
    ASSERT_NE(first.access, second.access);
    ASSERT_TRUE(WaitFor([&] { return HeldToken() == second.access; }));
    EXPECT_EQ(second.refresh, HeldRefreshToken());
    EXPECT_EQ(userId, HeldUserId());
    // The refresh does not restart the timer.
    const osad_testing::TimerInfo after = RefreshTimer();
    EXPECT_EQ(timer.timer, after.timer);
    EXPECT_EQ(timer.arg, after.arg);
    EXPECT_EQ(timer.ms, after.ms);
    EXPECT_EQ(1u, osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).size());
    EXPECT_TRUE(NotifyCalls().empty());
    Settle();

    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogout());
    auto logout = RequestsTo(*server, "DELETE", LogoutPath(mode));
    ASSERT_EQ(1u, logout.size());
    EXPECT_EQ(second.access, logout[0].Header("Authorization"));
}

TEST_P(SessionModeTest, RefusedRefreshLogsInAgainSilently) {
    const int mode = GetParam();
    auto server = StartServer(mode);
    ASSERT_EQ(OFFLINE_OK, LogIn(mode, *server));
    const std::string oldToken = HeldToken();
    const void* oldArg = RefreshTimer().arg;
    server->ExpireTokens(kUser);

    ASSERT_EQ(1u, FireRefreshTimer());
    ASSERT_TRUE(WaitFor([] { return NotifyCalls().size() == 2; }));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {0, 0}}), NotifyCalls());
    Settle();
    EXPECT_EQ(2u, RequestsTo(*server, "POST", LoginPath(mode)).size());
    EXPECT_EQ(server->CurrentTokens(kUser).access, HeldToken());
    EXPECT_NE(oldToken, HeldToken());
    EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    // The re-login started a timer of its own (the old one is gone).
    const osad_testing::TimerInfo timer = RefreshTimer();
    EXPECT_TRUE(timer.started);
    EXPECT_NE(oldArg, timer.arg);
    EXPECT_EQ(1u, osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).size());
}

TEST_P(SessionModeTest, LogoutSendsTheRequestAndReleasesTheLogin) {
    const int mode = GetParam();
    auto server = StartServer(mode);
    ASSERT_EQ(OFFLINE_OK, LogIn(mode, *server));
    const std::string token = HeldToken();
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_logout());

    auto logout = RequestsTo(*server, "DELETE", LogoutPath(mode));
    ASSERT_EQ(1u, logout.size());
    EXPECT_EQ((std::vector<std::string>{"Authorization"}), HostHeaders(logout[0]));
    EXPECT_EQ(token, logout[0].Header("Authorization"));
    EXPECT_EQ(200, logout[0].reply_status);
    EXPECT_EQ("", HeldUserId());
    EXPECT_EQ("", HeldToken());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
    EXPECT_EQ(nullptr, engine_fields().m_pstCurAuthSer);
    EXPECT_TRUE(osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).empty());
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, kem_offlinefile_release(0));
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, kem_offlinefile_cancel(0));
    EXPECT_EQ(1u, engine().CheckOfflineLogined(OfflineCtrlRef{0, 0}));
    EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
    // A new login works.
    EXPECT_EQ(OFFLINE_OK, LogIn(mode, *server));
}

INSTANTIATE_TEST_SUITE_P(BothModes, SessionModeTest, ::testing::Values(1, 2));

TEST_F(SessionTest, RefreshPeriodFollowsTheTokenLifetime) {
    auto server = StartServer(1);
    struct Case {
        int64_t lifetime;
        uint32_t periodMs;
    };
    for (Case c : {Case{7200, 7080000}, Case{601, 481000}, Case{600, 600000}, Case{0, 600000}, Case{-30, 600000},
                   // A lifetime near the top of its range saturates instead of wrapping.
                   Case{INT32_MAX, UINT32_MAX}, Case{4295087, 4294967000u}, Case{4295088, UINT32_MAX}}) {
        SCOPED_TRACE(c.lifetime);
        server->SetTokenLifetime(std::chrono::seconds(c.lifetime));
        ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
        const osad_testing::TimerInfo timer = RefreshTimer();
        EXPECT_TRUE(timer.started);
        EXPECT_EQ(c.periodMs, timer.ms);
        // Only one timer lives: each login frees the one before.
        EXPECT_EQ(1u, osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).size());
    }
}

TEST_F(SessionTest, FailedReloginReleasesTheLogin) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    server->ExpireTokens(kUser);
    server->SetPassword(kUser, "changed-elsewhere");
    ASSERT_EQ(1u, FireRefreshTimer());
    ASSERT_TRUE(WaitFor([] { return NotifyCalls().size() == 2; }));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {0, OFFLINE_E_LOGIN_REFUSED}}), NotifyCalls());
    Settle();
    EXPECT_EQ("", HeldUserId());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, kem_offlinefile_release(0));
    EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
    EXPECT_TRUE(osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).empty());

    // A later failure of a transfer of the dropped login repeats nothing and
    // says nothing: there is no login to repair.
    ClearNotifyCalls();
    server->ClearRequests();
    RspNotifyMsg failed;
    failed.ulStatusCode = 401;
    failed.ulLoginSession = engine_fields().m_ulLoginSession.load();
    EXPECT_EQ(0u, engine().CheckNeedLogInAgain(&failed));
    EXPECT_TRUE(NotifyCalls().empty());
    EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
}

TEST_F(SessionTest, SimultaneousTriggersRunOneRelogin) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    Rule slow;
    slow.method = "POST";
    slow.path = "/api/v2/token";
    slow.fault.delay = std::chrono::milliseconds(300);
    server->AddRule(slow);
    struct Case {
        uint32_t code, status;
        bool relogin;
    };
    // Which results suggest a lost login.
    for (Case c : {Case{0, 200, false}, Case{0, 399, false}, Case{0, 104, false}, Case{0, 108, false},
                   Case{0, 401, true}, Case{0, 105, true}, Case{0, 107, true}, Case{HTTPAPI_E_TIMEOUT, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.status));
        server->ClearRequests();
        ClearNotifyCalls();
        RspNotifyMsg msg;
        msg.ulCode = c.code;
        msg.ulStatusCode = c.status;
        msg.ulLoginSession = engine_fields().m_ulLoginSession.load();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 3) {
                }
                RspNotifyMsg copy = msg;
                EXPECT_EQ(0u, engine().CheckNeedLogInAgain(&copy));
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        Settle();
        EXPECT_EQ(c.relogin ? 1u : 0u, RequestsTo(*server, "POST", "/api/v2/token").size());
        EXPECT_EQ(c.relogin ? 2u : 0u, NotifyCalls().size());
        EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    }
}

TEST_F(SessionTest, LogoutWhoseRequestFailsStillReleases) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    Rule cut;
    cut.method = "DELETE";
    cut.path = "/api/v2/token";
    cut.fault.action = Fault::Action::kCloseWithoutReply;
    server->AddRule(cut);
    EXPECT_EQ(OFFLINE_OK, kem_offlinefile_logout());
    EXPECT_EQ(1u, RequestsTo(*server, "DELETE", "/api/v2/token").size());
    EXPECT_EQ("", HeldUserId());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
}

TEST_F(SessionTest, LogoutWithoutServerKeepsTheLogin) {
    EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    HttpServerInfo* auth = nullptr;
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        auth = engine_fields().m_pstCurAuthSer;
        engine_fields().m_pstCurAuthSer = nullptr;
    }
    EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
    EXPECT_NE("", HeldUserId());
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine_fields().m_pstCurAuthSer = auth;
    }
}

TEST_F(SessionTest, LateLogoutThreadLeavesANewerLoginAlone) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    Rule slow;
    slow.method = "DELETE";
    slow.path = "/api/v2/token";
    slow.fault.delay = std::chrono::milliseconds(1500);
    server->AddRule(slow);
    std::thread host([] { EXPECT_EQ(OFFLINE_OK, kem_offlinefile_logout()); });
    ASSERT_TRUE(WaitFor([&] { return server->RequestCount(Scheme::kHttps) == 2; }));
    // A new login while the logout request still waits for its answer.
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    host.join();
    const std::string token = HeldToken();
    ASSERT_TRUE(WaitFor([&] {
        auto deletes = RequestsTo(*server, "DELETE", "/api/v2/token");
        return deletes.size() == 1 && deletes[0].reply_status != 0;
    }));
    ASSERT_TRUE(WaitEngineIdle());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::to_string(server->UserId(kUser)), HeldUserId());
    EXPECT_EQ(token, HeldToken());
    EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    EXPECT_TRUE(RefreshTimer().started);
}

TEST_F(SessionTest, LogoutLeavesRunningExchangesTheirBlocks) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    Rule slow;
    slow.method = "GET";
    slow.path = "/api/v2/hello";
    slow.fault.delay = std::chrono::milliseconds(600);
    server->AddRule(slow);
    uint32_t exchange = 99;
    uint32_t status = 0;
    std::thread worker([&] {
        OfflineSyncExchange ex;
        ex.strPath = "/api/v2/hello";
        ex.pulStatus = &status;
        exchange = engine().RunSyncExchange(ex);
    });
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*server, "GET", "/api/v2/hello").size() == 1; }));
    EXPECT_EQ(OFFLINE_OK, kem_offlinefile_logout());
    worker.join();
    // The exchange ran to its end on its own block.
    EXPECT_EQ(OFFLINE_OK, exchange);
    EXPECT_EQ(200u, status);
    EXPECT_TRUE(WaitEngineIdle());
    EXPECT_EQ("", HeldUserId());
}

TEST_F(SessionTest, RefreshOfAnEarlierLoginChangesNothing) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    const uint32_t oldSession = engine_fields().m_ulLoginSession.load();
    void* oldTimerArg = RefreshTimer().arg;
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));

    // A timer call or a refresh of the earlier login sends nothing.
    CHTTPOfflineImpl::RefreshTokenTimerProc(oldTimerArg);
    uint32_t status = 7;
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, engine().RefreshTokenOfSession(&status, oldSession));
    EXPECT_EQ(0u, status);
    Settle();
    EXPECT_TRUE(RequestsTo(*server, "PUT", "/api/v2/token").empty());

    // A refresh whose reply comes after a newer login began keeps nothing.
    Rule slow;
    slow.method = "PUT";
    slow.path = "/api/v2/token";
    slow.fault.delay = std::chrono::milliseconds(800);
    server->AddRule(slow);
    uint32_t refreshed = 99;
    std::thread refresh([&] { refreshed = engine().RefreshToken(&status); });
    ASSERT_TRUE(WaitFor([&] { return RequestsTo(*server, "PUT", "/api/v2/token").size() == 1; }));
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    const std::string token = HeldToken();
    refresh.join();
    EXPECT_EQ(OFFLINE_OK, refreshed);
    EXPECT_EQ(200u, status);
    EXPECT_EQ(token, HeldToken());
    EXPECT_TRUE(NotifyCalls().empty());
}

// What a host login or logout meets while a silent re-login of the current
// login waits for its reply: neither is turned away, the re-login reports its
// end first, and the host's own login is the one that stands.
TEST_F(SessionTest, LogoutAndLoginDuringAReloginWaitForItAndTheNewLoginStands) {
    for (bool logoutFirst : {true, false}) {
        SCOPED_TRACE(logoutFirst ? "logout, then login" : "login over the running re-login");
        auto server = StartServer(1);
        ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
        ClearNotifyCalls();
        Rule slow;
        slow.method = "POST";
        slow.path = "/api/v2/token";
        slow.fault.delay = std::chrono::milliseconds(1500);
        slow.times = 1;
        server->AddRule(slow);
        std::thread relogin([] {
            RspNotifyMsg failed;
            failed.ulStatusCode = 401;
            failed.ulLoginSession = engine_fields().m_ulLoginSession.load();
            EXPECT_EQ(0u, CHTTPOfflineImpl::Instance().CheckNeedLogInAgain(&failed));
        });
        ASSERT_TRUE(WaitFor([&] { return RequestsTo(*server, "POST", "/api/v2/token").size() == 2; }));

        if (logoutFirst) {
            // The logout returns once the re-login has ended; its reply came
            // for a login being logged out and is not kept.
            EXPECT_EQ(OFFLINE_OK, kem_offlinefile_logout());
            auto calls = NotifyCalls();
            ASSERT_EQ(2u, calls.size());
            EXPECT_EQ(std::make_pair(1u, 0u), calls[0]);
            EXPECT_EQ(0u, calls[1].first);
            EXPECT_NE(0u, calls[1].second);
            EXPECT_EQ("", HeldUserId());
            EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
            EXPECT_TRUE(osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).empty());
        }
        // The host's login waits for the re-login to report, then logs in.
        uint32_t status = 0;
        EXPECT_EQ(OFFLINE_OK, LogIn(1, *server, &status));
        EXPECT_EQ(200u, status);
        relogin.join();
        const size_t heard = NotifyCalls().size();
        EXPECT_EQ(2u, heard);
        EXPECT_EQ(std::make_pair(1u, 0u), NotifyCalls()[0]);
        Settle();
        EXPECT_EQ(heard, NotifyCalls().size()) << "nothing is reported after the host's login";
        EXPECT_EQ(std::to_string(server->UserId(kUser)), HeldUserId());
        EXPECT_EQ(server->CurrentTokens(kUser).access, HeldToken());
        EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
        EXPECT_EQ(1u, osad_testing::LiveTimers(&CHTTPOfflineImpl::RefreshTokenTimerProc).size());
        EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, kem_offlinefile_release(0));  // logged in: the handle is checked
        ASSERT_EQ(OFFLINE_OK, kem_offlinefile_logout());
    }
}

// Which failures may repeat the login: only those of a transfer of the
// current login while it holds its login and is not being logged out.
TEST_F(SessionTest, OnlyAFailureOfTheCurrentHeldLoginLogsInAgain) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    const uint32_t earlier = engine_fields().m_ulLoginSession.load();
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    const uint32_t current = engine_fields().m_ulLoginSession.load();
    struct Case {
        const char* name;
        uint32_t session;
        bool relogin;
    };
    for (Case c : {Case{"no session recorded", 0, false}, Case{"an earlier login", earlier, false},
                   Case{"a later number", current + 1, false}, Case{"the current login", current, true}}) {
        SCOPED_TRACE(c.name);
        Settle();
        server->ClearRequests();
        ClearNotifyCalls();
        RspNotifyMsg failed;
        failed.ulStatusCode = 401;
        failed.ulLoginSession = c.session;
        EXPECT_EQ(0u, engine().CheckNeedLogInAgain(&failed));
        Settle();
        EXPECT_EQ(c.relogin ? 1u : 0u, RequestsTo(*server, "POST", "/api/v2/token").size());
        EXPECT_EQ(c.relogin ? 2u : 0u, NotifyCalls().size());
        EXPECT_EQ(OFFLINE_LOGGED_IN, engine_fields().m_enLogIn.load());
    }
    // Once the host has logged out, failures of that login say nothing.
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_logout());
    server->ClearRequests();
    ClearNotifyCalls();
    RspNotifyMsg failed;
    failed.ulStatusCode = 401;
    failed.ulLoginSession = current;
    EXPECT_EQ(0u, engine().CheckNeedLogInAgain(&failed));
    EXPECT_TRUE(NotifyCalls().empty());
    EXPECT_EQ(0u, server->RequestCount(Scheme::kHttps));
}

TEST_F(SessionTest, LogoutAfterARefusedLoginReturnsAtOnceAndReleasesTheServers) {
    auto server = StartServer(1);
    server->SetPassword(kUser, "another");
    auto login = MakeLogin(1, {server->BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    uint32_t status = 0;
    // The engine's own entry keeps the servers of a refused login.
    ASSERT_EQ(OFFLINE_E_LOGIN_REFUSED, engine().OfflineLogIn(&login->info, &user->info, &status));
    ASSERT_NE("", [] {
        CHTTPOfflineImpl::CtrlGuard lock(CHTTPOfflineImpl::Instance());
        auto* auth = engine_fields().m_pstCurAuthSer;
        return std::string(auth != nullptr ? auth->pc_url : "");
    }());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OFFLINE_OK, engine().OfflineLogout());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(WaitFor([] {
        CHTTPOfflineImpl::CtrlGuard lock(CHTTPOfflineImpl::Instance());
        return engine_fields().m_pstCurAuthSer == nullptr;
    }));
    // Without a token there is nothing to log out of on the server.
    EXPECT_TRUE(RequestsTo(*server, "DELETE", "/api/v2/token").empty());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
}

// A refresh answered 200 with a body that is not the reply's JSON object
// keeps the tokens held (it would otherwise read a cut-short token).
TEST_F(SessionTest, ARefreshReplyThatIsNotItsJsonKeepsTheTokens) {
    auto server = StartServer(1);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    const std::string token = HeldToken();
    const std::string refresh = HeldRefreshToken();
    for (const char* body : {"{\"token\":\"cut", "{\"token\":\"t-2\",\"refreshToken\":\"r-2\"", "[]", "ok"}) {
        SCOPED_TRACE(body);
        AnswerOnceWithJson(*server, "PUT", "/api/v2/token", body);
        uint32_t status = 0;
        EXPECT_EQ(OFFLINE_E_REPLY, engine().RefreshToken(&status));
        EXPECT_EQ(200u, status);
        EXPECT_EQ(token, HeldToken());
        EXPECT_EQ(refresh, HeldRefreshToken());
    }
}

}  // namespace
}  // namespace login_testing
