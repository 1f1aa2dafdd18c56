// Keeping a login alive and ending it: the token refresh that the
// refresh-token timer starts, the silent re-login, the logout, and the
// release of the whole login state.
//
// Late paths carry the login session they belong to (see the header): a
// refresh-token timer call, a refresh thread or a logout thread of an
// earlier session changes nothing of a newer one.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"

namespace {

void* SessionArg(uint32_t ulSession) { return CHTTPOfflineImpl::PackCtrlRef(0, ulSession); }

uint32_t ArgSession(const void* pArg) { return CHTTPOfflineImpl::UnpackCtrlRef(pArg).ulGeneration; }

// Set on the thread that runs a silent re-login, while it runs.
thread_local bool t_bInRelogin = false;

}  // namespace

// ---------------------------------------------------------------------------
// The session requests
// ---------------------------------------------------------------------------

namespace {

// One row per session request on the exchange frame. What each answers when
// the transport sends it and no reply comes differs on purpose: a login
// without a reply is no login (0x8006103); a refresh without one changes
// nothing (0); a logout without one failed in the transport (0x8006100);
// a probe without one chooses nothing (0, the probe just ends).
struct SessionRequestRow {
    const char* pcCaller;          // the name the frame's log lines carry
    EN_OFFLINE_SERVER_ROLE enServer;
    const char* pcTag;             // of the transport handle
    bool bMarkRunning;             // the block runs in state 2
    bool bAuthorization;           // "Authorization" with the access token (else the request sets its own)
    bool bNeedUserId;              // what must be held, else ulNotLoggedInCode
    bool bNeedToken;
    const char* pcNotLoggedInText;
    uint32_t ulNotLoggedInCode;
    uint32_t ulNoReplyCode;        // the transport sent it, no reply came
    bool bSecrets;                 // the body and the reply carry secrets (wiped)
    const char* pcMethodCloud;     // server mode 1
    const char* pcPathCloud;
    const char* pcMethodQv;        // server mode 2
    const char* pcPathQv;
    const char* pcBeforeSendText;  // its own log lines (NULL: the frame's)
    const char* pcSendFailedText;
};

// clang-format off
const SessionRequestRow kSessionRequests[] = {
    /* LOGIN */     {"CHTTPOfflineImpl::SendLoginRequest", OFFLINE_SERVER_AUTH, nullptr, false, false, false, false,
                     "Input is null !", OFFLINE_E_INVALID_PARAM, OFFLINE_E_INVALID_PARAM, true,
                     "POST", "/api/v2/token", "POST", "/api/v2/login",
                     "before SendLoginRequest HTTPAPI_ReqSynSend.", nullptr},
    /* SSO_LOGIN */ {"CHTTPOfflineImpl::SendLoginRequest", OFFLINE_SERVER_AUTH, nullptr, false, false, false, false,
                     "Input is null !", OFFLINE_E_INVALID_PARAM, OFFLINE_E_INVALID_PARAM, true,
                     "GET", "/api/v2/sso/", "GET", "/api/v2/login",
                     "before SendLoginRequest HTTPAPI_ReqSynSend.", nullptr},
    /* REFRESH */   {"CHTTPOfflineImpl::RefreshToken", OFFLINE_SERVER_AUTH, nullptr, true, false, true, false,
                     "UserId or CurServerUrl is null!", OFFLINE_E_NOT_LOGGED_IN, OFFLINE_OK, true,
                     "PUT", "/api/v2/token", "GET", "/api/v1/auth/token",
                     "before RefreshTOkenFun HTTPAPI_ReqSynSend.", "RefreshTOkenFun HTTPAPI_ReqSynSend failed : "},
    /* LOGOUT */    {"CHTTPOfflineImpl::SendLogOut", OFFLINE_SERVER_AUTH, nullptr, true, true, false, true,
                     "Token or CurAuthSer or url is null!", OFFLINE_E_INVALID_PARAM, OFFLINE_E_TRANSPORT, false,
                     "DELETE", "/api/v2/token", "DELETE", "/api/v1/auth/logout",
                     "before HTTPAPI_ReqSynSend.", nullptr},
    /* PROBE */     {"CHTTPOfflineImpl::SearchServerFun", OFFLINE_SERVER_GIVEN, "Test", true, false, false, false,
                     "", OFFLINE_E_NOT_LOGGED_IN, OFFLINE_OK, false,
                     "GET", "/api/v2/hello", "GET", "/api/v2/hello",
                     "before SearchServerFun HTTPAPI_ReqSynSend.", "SearchServerFun HTTPAPI_ReqSynSend failed : "},
};
// clang-format on
static_assert(sizeof(kSessionRequests) / sizeof(kSessionRequests[0]) == CHTTPOfflineImpl::OFFLINE_SESSION_COUNT,
              "one row per session request");

}  // namespace

void CHTTPOfflineImpl::SessionExchange(EN_OFFLINE_SESSION_REQ enReq, OfflineSyncExchange* pstEx) {
    const SessionRequestRow& stRow = kSessionRequests[enReq];
    pstEx->pcCaller = stRow.pcCaller;
    pstEx->enServer = stRow.enServer;
    pstEx->ulTimeOut = OFFLINE_SESSION_TIMEOUT_S;
    pstEx->pcTag = stRow.pcTag;
    pstEx->bMarkRunning = stRow.bMarkRunning;
    pstEx->bAuthorization = stRow.bAuthorization;
    pstEx->bContentType = false;  // where a session request sends it, it is one of its own headers
    pstEx->bHeadFailureFatal = true;
    pstEx->bNeedUserId = stRow.bNeedUserId;
    pstEx->bNeedToken = stRow.bNeedToken;
    pstEx->pcNotLoggedInText = stRow.pcNotLoggedInText;
    pstEx->ulNotLoggedInCode = stRow.ulNotLoggedInCode;
    pstEx->ulNoReplyCode = stRow.ulNoReplyCode;
    pstEx->bSecretBody = stRow.bSecrets;
    pstEx->bSecretReply = stRow.bSecrets;
    pstEx->pcBeforeSendText = stRow.pcBeforeSendText;
    pstEx->pcSendFailedText = stRow.pcSendFailedText;
}

bool CHTTPOfflineImpl::SessionRequestLine(EN_OFFLINE_SESSION_REQ enReq, EN_OFFLINE_SERVER_MODE enMode,
                                          OfflineSyncExchange* pstEx) {
    const SessionRequestRow& stRow = kSessionRequests[enReq];
    if (enMode != OFFLINE_SERVER_MODE_CLOUD && enMode != OFFLINE_SERVER_MODE_QV) {
        return false;
    }
    const bool bCloud = enMode == OFFLINE_SERVER_MODE_CLOUD;
    pstEx->pcMethod = bCloud ? stRow.pcMethodCloud : stRow.pcMethodQv;
    pstEx->strPath = bCloud ? stRow.pcPathCloud : stRow.pcPathQv;
    return true;
}

// ---------------------------------------------------------------------------
// Token refresh
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::RefreshTokenTimerProc(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::RefreshTokenTimerProc";
    CHTTPOfflineImpl& stEngine = Instance();
    // The argument names the timer and the session it was started for; a
    // call that slipped in after that timer was freed finds neither current.
    OfflineCtrlRef stRef = UnpackCtrlRef(pArg);
    {
        CtrlGuard stLock(stEngine);
        if (stEngine.refreshTokenTimer == nullptr || stRef.ulHandle != stEngine.m_ulRefreshTimerGen ||
            stRef.ulGeneration != stEngine.m_ulLoginSession.load() ||
            stRef.ulGeneration == stEngine.m_ulLogoutSession.load()) {
            return;
        }
    }
    HTTP_THREAD hThread = HTTP_ThreadCreate(&CHTTPOfflineImpl::RefreshTokenFun, SessionArg(stRef.ulGeneration));
    if (hThread == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshTokenFun HTTP_ThreadCreate fail!");
        return;
    }
    HTTP_ThreadCloseHandle(&hThread);
}

uint32_t CHTTPOfflineImpl::RefreshTokenFun(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::RefreshTokenFun";
    CHTTPOfflineImpl& stEngine = Instance();
    uint32_t ulSession = ArgSession(pArg);
    uint32_t ulStatus = 0;
    uint32_t ulRet = stEngine.RefreshTokenOfSession(&ulStatus, ulSession);
    if (ulRet == OFFLINE_OK) {
        return 0;
    }
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshToken failed : %d", ulRet);
    EN_OFFLINE_LOGIN_STATE enLogIn = stEngine.m_enLogIn.load();
    if (enLogIn == OFFLINE_LOGGING) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "m_enLogIn= %d", static_cast<int>(enLogIn));
        return 0;
    }
    if (ulSession != stEngine.m_ulLoginSession.load()) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "refresh of an earlier login, session : %u", ulSession);
        return 0;
    }
    ulRet = stEngine.OfflineLoginAgain(ulSession);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Refreshtoken loginagain : %ld", static_cast<long>(ulRet));
    return 0;
}

uint32_t CHTTPOfflineImpl::RefreshToken(uint32_t* pulStatus) { return RefreshTokenOfSession(pulStatus, 0); }

uint32_t CHTTPOfflineImpl::RefreshTokenOfSession(uint32_t* pulStatus, uint32_t ulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::RefreshToken";
    uint32_t ulDummy = 0;
    uint32_t* pulStatusOut = pulStatus != nullptr ? pulStatus : &ulDummy;
    *pulStatusOut = 0;
    OfflineSyncExchange stEx;
    SessionExchange(OFFLINE_SESSION_REFRESH, &stEx);
    // The refresh token goes with the request of the session it belongs to.
    stEx.fnHeldCheck = [&]() -> uint32_t {
        if (ulSession == 0) {
            ulSession = m_ulLoginSession.load();
        }
        if (ulSession != m_ulLoginSession.load() || m_pcUserId == nullptr || m_pstCurAuthSer == nullptr ||
            OSAD_StrLen(m_pstCurAuthSer->pc_url) == 0 || OSAD_StrLen(m_pcRefreshToken) == 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or CurServerUrl is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        if (!SessionRequestLine(OFFLINE_SESSION_REFRESH, m_enServerMode, &stEx)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshToken HTTPAPI_SetRequestLine fail !");
            return OFFLINE_E_INVALID_PARAM;
        }
        // Made in place: no copy of the token is left unwiped.
        stEx.vecExtraHeads.reserve(2);
        stEx.vecExtraHeads.emplace_back("Content-Type", "application/json");
        stEx.vecExtraHeads.emplace_back("Authorization", m_pcRefreshToken);
        return OFFLINE_OK;
    };
    stEx.fnReadReply = [&](stHttpRsp* pstRsp) -> uint32_t {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "RefreshTokenRsp StatusCode : %d", pstRsp->ulStatusCode);
        stLoginRsp stLogin = {nullptr, nullptr, nullptr, 0};
        uint32_t ulRet = IsReadableReply(kFunc, pstRsp->stHttpBody, {})
                             ? parseLoginRespInfoadapt(&pstRsp->stHttpBody, &stLogin)
                             : OFFLINE_E_REPLY;
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseLoginRespInfoadapt fail : %d", ulRet);
        } else if (OSAD_StrLen(stLogin.pcToken) == 0) {
            // Keep the tokens held rather than replace them with nothing.
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "refresh reply carries no token !");
            ulRet = OFFLINE_E_REPLY;
        } else {
            CtrlGuard stLock(*this);
            if (ulSession == m_ulLoginSession.load() && m_pcUserId != nullptr) {
                (void)SaveLoginRSP(&stLogin);
            }
        }
        FreeLoginRsp(&stLogin);
        return ulRet;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) -> uint32_t {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "RefreshTokenRsp StatusCode : %d", pstRsp->ulStatusCode);
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshToken RspBody : %s ",
                    OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return OFFLINE_R_FAILED;
    };
    stEx.pulStatus = pulStatusOut;
    const uint32_t ulRet = RunSyncExchange(stEx);
    for (auto& stHead : stEx.vecExtraHeads) {
        OfflineWipeString(&stHead.second);
    }
    return ulRet;
}

// ---------------------------------------------------------------------------
// Silent re-login
// ---------------------------------------------------------------------------

bool CHTTPOfflineImpl::LoginSessionLiveLocked(uint32_t ulSession) {
    return ulSession != 0 && ulSession == m_ulLoginSession.load() && ulSession != m_ulLogoutSession.load() &&
           m_pcUserId != nullptr;
}

bool CHTTPOfflineImpl::ReloginRunsElsewhere() {
    // The re-login's own thread (a host call inside its notification) does
    // not wait for itself.
    return !t_bInRelogin && m_enLoginSate.load() == 1;
}

void CHTTPOfflineImpl::WaitForRelogin() {
    (void)m_stTable.Wait().WaitFor([this] { return !ReloginRunsElsewhere(); }, OFFLINE_WAIT_FOREVER);
}

uint32_t CHTTPOfflineImpl::OfflineLoginAgain(uint32_t ulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineLoginAgain";
    {
        // Tested and taken in one step: at most one login or re-login runs.
        CtrlGuard stLock(*this);
        // Only the login the failure belongs to may be repaired: a transfer,
        // refresh or failure report of an earlier login, or of one that was
        // logged out or dropped, changes nothing of what the host holds now.
        if (!LoginSessionLiveLocked(ulSession)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "no login of session %u is held, nothing to repeat", ulSession);
            return OFFLINE_OK;
        }
        // While the SDK is released its own shutdown fails the transfers
        // still running: that says nothing about the login, which the
        // release keeps for the next initialisation.
        if (GetInitState() != OFFLINE_SDK_INITED) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "offline SDK is uninited, the login is kept.");
            return OFFLINE_E_UNINITIALIZING;
        }
        if (m_enLogIn.load() == OFFLINE_LOGGING) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline is logining !");
            return OFFLINE_OK;
        }
        if (m_enLoginSate.load() == 1) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "m_enLoginSate is logining ");
            WaitForRelogin();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "m_enLoginSate= %d", static_cast<int>(m_enLoginSate.load()));
            return OFFLINE_OK;
        }
        m_enLogIn.store(OFFLINE_LOGGING);
        m_enLoginSate.store(1);
    }
    struct InRelogin {
        InRelogin() { t_bInRelogin = true; }
        ~InRelogin() { t_bInRelogin = false; }
    } stInRelogin;
    LoginStateNotify(1, 0);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "m_enLoginSate set  logining");

    // A failed re-login drops the login it was repairing; one whose session
    // the host is logging out leaves the release to that logout. Either way
    // the login state it held is given back.
    auto EndFailed = [this, ulSession]() {
        CtrlGuard stLock(*this);
        if (ulSession == m_ulLoginSession.load()) {
            if (ulSession != m_ulLogoutSession.load()) {
                ReleaseLoginInfoLocked();
            }
            m_enLogIn.store(OFFLINE_LOGOUT);
        }
    };
    // The outcome is reported before the re-login counts as ended, so that a
    // login of the host that waited for it comes after the report.
    auto End = [this](uint32_t ulCode) {
        LoginStateNotify(0, ulCode);
        m_enLoginSate.store(0);
        m_stTable.Wait().Notify();
    };
    uint32_t ulRet = GetValidServerUrl();
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetValidServerUrl fail.");
        EndFailed();
        End(OFFLINE_E_NOT_LOGGED_IN);
        return ulRet;
    }
    uint32_t ulStatus = 0;
    ulRet = SendLoginRequest(&ulStatus, ulSession);
    if (ulRet == OFFLINE_OK) {
        End(0);
        return OFFLINE_OK;
    }
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "SendLoginRequest fail : %ld", static_cast<long>(ulStatus));
    EndFailed();
    End(ulRet);
    return ulRet;
}

uint32_t CHTTPOfflineImpl::CheckNeedLogInAgain(RspNotifyMsg* pstMsg) {
    if (pstMsg == nullptr) {
        return 0;
    }
    uint32_t ulStatus = pstMsg->ulStatusCode;
    bool bLost = pstMsg->ulCode != 0 || ulStatus >= 400 || (ulStatus >= 105 && ulStatus <= 107);
    if (bLost && m_enLogIn.load() != OFFLINE_LOGGING) {
        uint32_t ulRet = OfflineLoginAgain(pstMsg->ulLoginSession);
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::CheckNeedLogInAgain", "Login Again : %d", ulRet);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Logout
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineLogout() {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineLogout";
    uint32_t ulSession = 0;
    uint32_t ulEarlierLogout = 0;
    {
        CtrlGuard stLock(*this);
        if (m_pstCurAuthSer == nullptr || OSAD_StrLen(m_pstCurAuthSer->pc_url) == 0) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "CurServerUrl is NULL .");
            return OFFLINE_E_NO_SERVER;
        }
        ulSession = m_ulLoginSession.load();
        // From now on no failure of this session starts a silent re-login.
        ulEarlierLogout = m_ulLogoutSession.exchange(ulSession);
    }
    HTTP_THREAD hThread = HTTP_ThreadCreate(&CHTTPOfflineImpl::SendLogOutFun, SessionArg(ulSession));
    if (hThread == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SendLogOutFun HTTP_ThreadCreate fail!");
        CtrlGuard stLock(*this);
        uint32_t ulExpected = ulSession;
        (void)m_ulLogoutSession.compare_exchange_strong(ulExpected, ulEarlierLogout);
        return OFFLINE_R_FAILED;
    }
    HTTP_ThreadCloseHandle(&hThread);
    // The logout is over when its thread has released every transfer and
    // the login (or found a newer login), and no silent re-login of this
    // session is still to report its end; at most about 11 s.
    const auto tStart = std::chrono::steady_clock::now();
    const bool bOver = m_stTable.Wait().WaitFor(
        [this, ulSession]() {
            return m_ulLoginSession.load() != ulSession ||
                   (m_ulLogoutDoneSession.load() == ulSession && !ReloginRunsElsewhere());
        },
        OFFLINE_LOGOUT_WAIT_MS);
    if (!bOver) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "LogOut timeout, beyond 10 seconds !");
    } else {
        const auto llWaited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        KEM_LOG(LOG_LEVEL_INF, kFunc, "LogOut wait time: %u mill-seconds !", static_cast<uint32_t>(llWaited));
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SendLogOutFun(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::SendLogOutFun";
    CHTTPOfflineImpl& stEngine = Instance();
    uint32_t ulSession = ArgSession(pArg);
    struct Done {
        CHTTPOfflineImpl& stEngine;
        uint32_t ulSession;
        ~Done() {
            stEngine.m_ulLogoutDoneSession.store(ulSession);
            stEngine.m_stTable.Wait().Notify();
        }
    } stDone{stEngine, ulSession};
    uint32_t ulStatus = 0;
    uint32_t ulRet = stEngine.SendLogOut(&ulStatus, ulSession);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SendLogOut failed : %d", ulRet);
    }
    if (ulSession != stEngine.m_ulLoginSession.load()) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "a newer login runs, session : %u", ulSession);
        return 0;
    }
    // Every transfer ends: idle blocks stay idle, busy ones are marked and
    // released by whoever owns them.
    uint32_t ulNum = stEngine.m_stTable.Live() ? stEngine.m_stTable.Count() : 0;
    for (uint32_t i = 0; i < ulNum && ulSession == stEngine.m_ulLoginSession.load(); ++i) {
        stEngine.FreeOfflineCtrl(i);
    }
    {
        CtrlGuard stLock(stEngine);
        if (!stEngine.ReleaseLoginInfoOfSession(ulSession)) {
            return 0;
        }
        // A re-login of this session that still runs finds its state gone,
        // ends as failed and gives the login state back; until then no other
        // login may start.
        if (stEngine.m_enLogIn.load() != OFFLINE_LOGGING) {
            stEngine.m_enLogIn.store(OFFLINE_LOGOUT);
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "log out success !");
    return 0;
}

uint32_t CHTTPOfflineImpl::SendLogOut(uint32_t* pulStatus, uint32_t ulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::SendLogOut";
    OfflineSyncExchange stEx;
    SessionExchange(OFFLINE_SESSION_LOGOUT, &stEx);
    // The token the frame sends is taken in this same hold of the mutex: a
    // newer login's token is never sent.
    stEx.fnHeldCheck = [&]() -> uint32_t {
        if (ulSession != 0 && ulSession != m_ulLoginSession.load()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "a newer login runs, session : %u", ulSession);
            return OFFLINE_E_INVALID_PARAM;
        }
        if (m_pcToken == nullptr || m_pstCurAuthSer == nullptr || m_pstCurAuthSer->pc_url == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Token or CurAuthSer or url is null!");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (!SessionRequestLine(OFFLINE_SESSION_LOGOUT, m_enServerMode, &stEx)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetRequestLine fail !");
            return OFFLINE_E_INVALID_PARAM;
        }
        return OFFLINE_OK;
    };
    // The server's answer changes nothing: the logout goes on.
    stEx.fnRefused = [](stHttpRsp* pstRsp) -> uint32_t {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "logout fail, logout StatusCode : %d !", pstRsp->ulStatusCode);
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Logout RspBody : %s ", OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return OFFLINE_OK;
    };
    stEx.pulStatus = pulStatus;
    return RunSyncExchange(stEx);
}

// ---------------------------------------------------------------------------
// Releasing the login
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::ReleaseLoginInfo() {
    CtrlGuard stLock(*this);
    ReleaseLoginInfoLocked();
}

bool CHTTPOfflineImpl::ReleaseLoginInfoOfSession(uint32_t ulSession) {
    CtrlGuard stLock(*this);
    if (ulSession != m_ulLoginSession.load()) {
        return false;
    }
    ReleaseLoginInfoLocked();
    return true;
}

void CHTTPOfflineImpl::ReleaseLoginInfoLocked() {
    static const char* const kFunc = "CHTTPOfflineImpl::ReleaseLoginInfo";
    if (refreshTokenTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer refreshTokenTimer : %p", static_cast<void*>(refreshTokenTimer));
        OSAD_FreeRelTimer(refreshTokenTimer);
        refreshTokenTimer = nullptr;
    } else {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "refreshTokenTimer is NULL");
    }
    OfflineWipeFreeText(&m_pcToken);
    OfflineWipeFreeText(&m_pcRefreshToken);
    Offline_FreeText(&m_stProxy.proxyIP);
    Offline_FreeText(&m_stProxy.proxyUserName);
    OfflineDropSecret(&m_stProxy.pucProxyPd);
    Offline_FreeText(&m_stReverseProxy.reverseProxyIP);
    m_lToExpiredAt = 0;
    ReleaseTLSPara();
    ReleaseUserInfo();
    Offline_FreeText(&m_pcUserId);
    m_enServerMode = OFFLINE_SERVER_MODE_NONE;
    FreeServerLst();
    m_iServerUrlNum = 0;
    ServerExpiredAt = 0;
    timeout = 0;
    tryConnectTimeout = 0;
    MaxFileSize = 0;
    PartTrans = 0;
    MinPartSize = 0;
    m_ulPartTransSize = 0;
    FreeAllFilePart();
}
