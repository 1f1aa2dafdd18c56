// Login: the host's settings, the user record, the login request and its
// reply, the refresh-token timer it starts, and the login-state callback.
//
// Secrets (the login password, the proxy password, the TLS client-key
// password) are held only enciphered and deciphered while a request or a
// connection is made; the access token of a single sign-on and the tokens
// of the reply are heap copies that are wiped when they go. None of them is
// ever logged.

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"

namespace {

const char* Text(const char* pcText) { return pcText != nullptr ? pcText : ""; }

}  // namespace

// What the body of a password login is made of, taken under the engine
// mutex; the deciphered password is wiped when it goes.
struct CHTTPOfflineImpl::LoginBodyParts {
    std::string strLoginName;
    std::string strLoginType;
    bool bHasLoginType = false;
    bool bHasPassword = false;
    uint32_t ulReveal = 0;
    char* pcPassword = nullptr;
    ~LoginBodyParts() { OfflineWipeFreeText(&pcPassword); }
};

namespace {

// The answer of a login setting after holding its password (OfflineHoldSecret).
uint32_t LoginSecretResult(const char* pcFunc, uint32_t ulHeld) {
    if (ulHeld == OFFLINE_SECRET_CIPHER) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "Offline_CommonEncrypt failed.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (ulHeld == OFFLINE_SECRET_NO_MEMORY) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pointer is NULL.");
        return OFFLINE_E_NO_MEMORY;
    }
    return OFFLINE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Login
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineLogIn(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                        uint32_t* pLogInResult) {
    uint32_t ulSession = 0;
    return LogInSession(pstLoginInfo, pstUserInfo, pLogInResult, &ulSession);
}

uint32_t CHTTPOfflineImpl::LogInSession(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                        uint32_t* pLogInResult, uint32_t* pulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineLogIn";
    *pulSession = 0;
    if (m_enInitState.load() != OFFLINE_SDK_INITED) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is UnInitialized !");
        return OFFLINE_E_NOT_INITIALIZED;
    }
    if (pstLoginInfo == nullptr || pstUserInfo == nullptr || pLogInResult == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input param NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    uint32_t ulSession = 0;
    for (;;) {
        // A silent re-login does not turn the host's login away: answering
        // 0 without logging in would leave the host believing in a login
        // that is not there. The login waits until the re-login has ended
        // and reported its outcome, and then runs.
        WaitForRelogin();
        // Tested and taken in one step: of two logins, exactly one runs.
        CtrlGuard stLock(*this);
        if (ReloginRunsElsewhere()) {
            continue;  // a re-login began meanwhile
        }
        if (m_enLogIn.load() == OFFLINE_LOGGING) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline is logining !");
            return OFFLINE_OK;
        }
        m_enLogIn.store(OFFLINE_LOGGING);
        ulSession = m_ulLoginSession.load() + 1;
        if (ulSession == 0) {
            ulSession = 1;
        }
        m_ulLoginSession.store(ulSession);
        m_stTable.Wait().Notify();  // a logout of the earlier session waits no more
        ReleaseLoginInfoLocked();
        break;
    }
    *pulSession = ulSession;

    // A failed step ends this login only: a login that the host started
    // meanwhile (possible once a refusal has set the state to 0) is left alone.
    auto Fail = [this, ulSession](const char* pcText, uint32_t ulCode) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", pcText);
        CtrlGuard stLock(*this);
        if (m_ulLoginSession.load() == ulSession) {
            m_enLogIn.store(OFFLINE_LOGOUT);
        }
        return ulCode;
    };
    uint32_t ulRet = OFFLINE_OK;
    if (OSAD_StrLen(pstLoginInfo->proxy.proxy_ip) != 0 && (ulRet = SetProxyInfo(&pstLoginInfo->proxy)) != OFFLINE_OK) {
        return Fail("SetProxyInfo fail !", ulRet);
    }
    if (OSAD_StrLen(pstLoginInfo->reverse_proxy.reverse_proxy_ip) != 0 &&
        (ulRet = SetReverseProxyInfo(&pstLoginInfo->reverse_proxy)) != OFFLINE_OK) {
        return Fail("SetReverseProxy fail !", ulRet);
    }
    if ((ulRet = SetLoginInfo(pstLoginInfo)) != OFFLINE_OK) {
        return Fail("SetLoginInfo fail !", ulRet);
    }
    if ((ulRet = SetLoginUserInfo(pstUserInfo)) != OFFLINE_OK) {
        return Fail("SetLoginUserInfo fail !", ulRet);
    }
    if ((ulRet = SetServerInfo(&pstLoginInfo->http_ser_list, &pstLoginInfo->https_ser_list,
                               pstLoginInfo->server_expired_at)) != OFFLINE_OK) {
        return Fail("SetServerInfo fail !", ulRet);
    }
    if ((ulRet = GetValidServerUrl()) != OFFLINE_OK) {
        return Fail("GetValidServerUrl fail.", ulRet);
    }
    if ((ulRet = SendLoginRequest(pLogInResult, ulSession)) != OFFLINE_OK) {
        return Fail("SendLoginRequest fail !", ulRet);
    }
    ulRet = InitLumoLibrary(pstLoginInfo->iListCompressFileType);
    if (ulRet != OFFLINE_OK) {
        // Without its label scanner a mode-1 login does not stand: nothing of
        // it is kept, and the next login starts afresh.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "InitLumoLibrary failed !");
        CtrlGuard stLock(*this);
        if (ReleaseLoginInfoOfSession(ulSession)) {
            m_enLogIn.store(OFFLINE_LOGOUT);
        }
        return ulRet;
    }
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::ReleaseFailedLogin(uint32_t ulSession) {
    CtrlGuard stLock(*this);
    if (m_enLogIn.load() == OFFLINE_LOGGING) {
        return;  // another login or a re-login runs: what it builds is not ours to drop
    }
    if (ulSession == 0 || ulSession == m_ulLoginSession.load()) {
        ReleaseLoginInfoLocked();
        m_enLogIn.store(OFFLINE_LOGOUT);  // nothing of a login is left
    }
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SetProxyInfo(const OfflineProxyInfo* pstProxy) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetProxyInfo";
    if (pstProxy == nullptr || OSAD_StrLen(pstProxy->proxy_ip) == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input ProxyIP NULL.");
        return OFFLINE_OK;
    }
    CtrlGuard stLock(*this);
    Offline_ReplaceText(&m_stProxy.proxyIP, pstProxy->proxy_ip);
    if (pstProxy->proxy_auth_mode < 0 || pstProxy->proxy_auth_mode > 3) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "stProxy.proxyAuthMode: %d", pstProxy->proxy_auth_mode);
        return OFFLINE_OK;
    }
    m_stProxy.proxyAuthMode = static_cast<uint32_t>(pstProxy->proxy_auth_mode);
    if (pstProxy->proxy_auth_mode != 0) {
        if (OSAD_StrLen(pstProxy->proxy_user_name) == 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input proxyUserName NULL.");
            return OFFLINE_OK;
        }
        Offline_ReplaceText(&m_stProxy.proxyUserName, pstProxy->proxy_user_name);
        if (OSAD_StrLen(pstProxy->proxy_password) == 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input proxyPd NULL.");
            return OFFLINE_OK;
        }
        uint32_t ulCipherCode = 0;
        uint32_t ulHeld = OfflineHoldSecret(pstProxy->proxy_password, &m_stProxy.pucProxyPd, m_stProxy.aucKey,
                                            m_stProxy.aucIv, &m_stProxy.ulPdLen, &ulCipherCode);
        if (ulHeld == OFFLINE_SECRET_CIPHER) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Encrypt failed, ret: %u.", ulCipherCode);
            return OFFLINE_R_BAD_ARGUMENT;
        }
        if (ulHeld == OFFLINE_SECRET_NO_MEMORY) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return OFFLINE_E_NO_MEMORY;
        }
    }
    if (pstProxy->proxy_port == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input proxyPort NULL.");
        return OFFLINE_OK;
    }
    m_stProxy.proxyPort = pstProxy->proxy_port;
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetReverseProxyInfo(const OfflineReverseProxyInfo* pstReverseProxy) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetReverseProxyInfo";
    if (pstReverseProxy == nullptr) {
        return OFFLINE_OK;
    }
    CtrlGuard stLock(*this);
    if (OSAD_StrLen(pstReverseProxy->reverse_proxy_ip) == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "stReverseProxy.reverseProxyIP : %s",
                OfflineLogText(pstReverseProxy->reverse_proxy_ip).c_str());
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input ReverseProxyIP NULL.");
        return OFFLINE_OK;
    }
    Offline_ReplaceText(&m_stReverseProxy.reverseProxyIP, pstReverseProxy->reverse_proxy_ip);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "reverseProxyIP : %s", OfflineLogText(m_stReverseProxy.reverseProxyIP).c_str());
    if (pstReverseProxy->reverse_proxy_port == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "stReverseProxy.reverseProxyPort : %d", pstReverseProxy->reverse_proxy_port);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input reverseProxyPort NULL.");
        return OFFLINE_OK;
    }
    m_stReverseProxy.reverseProxyPort = pstReverseProxy->reverse_proxy_port;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "reverseProxyPort : %d", m_stReverseProxy.reverseProxyPort);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetLoginInfo(const OfflineLoginInfo* pstLoginInfo) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetLoginInfo";
    if (pstLoginInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input param NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    const OfflineLoginInfo& stIn = *pstLoginInfo;
    KEM_LOG(LOG_LEVEL_INF, kFunc,
            "ServerMode : %d, LocalIP : %s, timeout : %u, tryConnectTimeout : %u, EncryTrans : %u, "
            "MaxFileSize : %llu, PartTrans : %u, MinPartSize : %llu, PartTransSize : %llu, NotifyFn : %p, "
            "TlsMode : %u, DSCP : %d",
            stIn.en_server_mode, OfflineLogText(stIn.local_ip).c_str(), stIn.time_out, stIn.try_connect_time_out,
            stIn.encry_trans, static_cast<unsigned long long>(stIn.max_file_size), stIn.part_trans,
            static_cast<unsigned long long>(stIn.min_part_size), static_cast<unsigned long long>(stIn.part_trans_size),
            reinterpret_cast<void*>(stIn.NotifyFn), stIn.en_tls_mode, stIn.dscp);
    if (stIn.dscp < 0 || stIn.dscp > 63) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "DSCP = %d, not valid !", stIn.dscp);
        return OFFLINE_E_INVALID_PARAM;
    }
    CtrlGuard stLock(*this);
    NotifyFn = stIn.NotifyFn;
    if (stIn.en_server_mode != OFFLINE_SERVER_MODE_CLOUD && stIn.en_server_mode != OFFLINE_SERVER_MODE_QV) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input ServerMode is wrong : %d", stIn.en_server_mode);
        return OFFLINE_E_SERVER_MODE;
    }
    m_enServerMode = static_cast<EN_OFFLINE_SERVER_MODE>(stIn.en_server_mode);
    if (OSAD_StrLen(stIn.local_ip) == 0) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input LocalIP is NULL");
        return OFFLINE_E_INVALID_PARAM;
    }
    LocalIP = stIn.local_ip;
    timeout = stIn.time_out;
    tryConnectTimeout = stIn.try_connect_time_out;
    EncryTrans = stIn.encry_trans;
    TlsMode = stIn.en_tls_mode;
    DSCP = static_cast<uint32_t>(stIn.dscp);
    MaxFileSize = stIn.max_file_size != 0 ? stIn.max_file_size : OFFLINE_DEFAULT_MAX_FILE_SIZE;
    PartTrans = stIn.part_trans;
    MinPartSize = stIn.min_part_size != 0 ? stIn.min_part_size : OFFLINE_DEFAULT_MIN_PART_SIZE;
    m_ulPartTransSize = stIn.part_trans_size != 0 ? stIn.part_trans_size : OFFLINE_DEFAULT_PART_SIZE;

    const OfflineTlsPara& stTls = stIn.st_tls_para;
    ReleaseTLSPara();
    m_stTlsPara.ca_cert_path = Offline_strdup(stTls.ca_cert_path);
    m_stTlsPara.client_cert_path = Offline_strdup(stTls.client_cert_path);
    m_stTlsPara.client_cert_type = Offline_strdup(stTls.client_cert_type);
    m_stTlsPara.client_key_path = Offline_strdup(stTls.client_key_path);
    m_stTlsPara.client_key_kype = Offline_strdup(stTls.client_key_kype);
    m_stTlsPara.en_verify_server_mode = stTls.en_verify_server_mode;
    if (stTls.client_priv_keypw != nullptr) {
        uint32_t ulCipherCode = 0;
        uint32_t ulHeld = OfflineHoldSecret(stTls.client_priv_keypw, &m_stTlsKeyPw.pucCipher, m_stTlsKeyPw.aucKey,
                                            m_stTlsKeyPw.aucIv, &m_stTlsKeyPw.ulLen, &ulCipherCode);
        stLock.Unlock();
        return LoginSecretResult(kFunc, ulHeld);
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetLoginUserInfo(const OfflineUserInfo* pstUserInfo) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetLoginUserInfo";
    if (pstUserInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    const OfflineUserInfo& stIn = *pstUserInfo;
    const char* const apcRequired[] = {stIn.login_name, stIn.device_type,    stIn.device_name,
                                       stIn.device_os,  stIn.device_sn,      stIn.device_version};
    for (const char* pcText : apcRequired) {
        if (pcText == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    for (const char* pcText : apcRequired) {
        if (pcText[0] == '\0') {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer len is 0.");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    std::vector<const char*> vecCredentials;
    if (stIn.is_sso_login != 0) {
        vecCredentials = {stIn.app_name, stIn.access_token};
    } else {
        vecCredentials = {stIn.pass_word};
    }
    for (const char* pcText : vecCredentials) {
        if (pcText == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (pcText[0] == '\0') {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer len is 0.");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "LoginName : %s, LoginType : %s, DeviceName : %s, DeviceOS : %s, DeviceVersion : %s",
            OfflineLogText(stIn.login_name).c_str(), OfflineLogText(stIn.login_type).c_str(),
            OfflineLogText(stIn.device_name).c_str(), OfflineLogText(stIn.device_os).c_str(),
            OfflineLogText(stIn.device_version).c_str());

    CtrlGuard stLock(*this);
    OfflineUserRecord& stUser = m_stUserInfo;
    Offline_ReplaceText(&stUser.pcParam, stIn.app_name);
    Offline_ReplaceText(&stUser.DeviceName, stIn.device_name);
    Offline_ReplaceText(&stUser.DeviceOS, stIn.device_os);
    Offline_ReplaceText(&stUser.pcDeviceSN, stIn.device_sn);
    Offline_ReplaceText(&stUser.pcDeviceType, stIn.device_type);
    Offline_ReplaceText(&stUser.DeviceVersion, stIn.device_version);
    Offline_ReplaceText(&stUser.LoginName, stIn.login_name);
    Offline_ReplaceText(&stUser.pcLoginType, stIn.login_type);
    OfflineWipeFreeText(&stUser.pcAccessToken);
    stUser.pcAccessToken = Offline_strdup(stIn.access_token);
    stUser.bSsoLogin = stIn.is_sso_login;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pstUserInfo->bSsoLogin: %d, sso login", stUser.bSsoLogin);
    if (stIn.is_sso_login != 0) {
        OfflineDropSecret(&stUser.pucPassWord);  // a single sign-on keeps no password
        return OFFLINE_OK;
    }
    uint32_t ulCipherCode = 0;
    uint32_t ulHeld = OfflineHoldSecret(stIn.pass_word, &stUser.pucPassWord, stUser.aucKey, stUser.aucIv,
                                        &stUser.ulPassWordLen, &ulCipherCode);
    stLock.Unlock();
    return LoginSecretResult(kFunc, ulHeld);
}

// ---------------------------------------------------------------------------
// The login request
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SendLoginRequest(uint32_t* pulStatus, uint32_t ulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::SendLoginRequest";
    OfflineSyncExchange stEx;
    SessionExchange(OFFLINE_SESSION_LOGIN, &stEx);
    LoginBodyParts stBody;
    // The session, the server and what the request carries, read in one hold
    // of the engine mutex.
    stEx.fnHeldCheck = [&]() -> uint32_t {
        if (ulSession == 0) {
            ulSession = m_ulLoginSession.load();
        }
        if (ulSession != m_ulLoginSession.load()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "a newer login runs, session : %u", ulSession);
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        if (m_pstCurAuthSer == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input is null !");
            return OFFLINE_E_INVALID_PARAM;
        }
        return SetLoginRequestLineAndBody(&stEx, &stBody);
    };
    auto Dispose = [this, &ulSession](stHttpRsp* pstRsp) {
        uint32_t ulRet = DisposalLoginRsp(pstRsp, ulSession);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "DisposalLoginRsp fail !");
        }
        return ulRet;
    };
    stEx.fnReadReply = Dispose;
    stEx.fnRefused = Dispose;
    stEx.pulStatus = pulStatus;
    const uint32_t ulRet = RunSyncExchange(stEx);
    for (auto& stHead : stEx.vecExtraHeads) {
        OfflineWipeString(&stHead.second);
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::SetLoginRequestLineAndBody(OfflineSyncExchange* pstEx, LoginBodyParts* pstBody) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetLoginRequestLineAndBody";
    if (m_pstCurAuthSer == nullptr || m_pstCurAuthSer->pc_url == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_pstCurAuthSer or url is null!");
        return OFFLINE_E_INVALID_PARAM;
    }
    const OfflineUserRecord& stUser = m_stUserInfo;
    const EN_OFFLINE_SERVER_MODE enMode = m_enServerMode;
    const bool bSso = stUser.bSsoLogin != 0;
    // Which of the two rows the login is, the user record says.
    SessionExchange(bSso ? OFFLINE_SESSION_SSO_LOGIN : OFFLINE_SESSION_LOGIN, pstEx);
    if (!SessionRequestLine(bSso ? OFFLINE_SESSION_SSO_LOGIN : OFFLINE_SESSION_LOGIN, enMode, pstEx)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_pstCurAuthSer or url is null!");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (bSso && enMode == OFFLINE_SERVER_MODE_CLOUD) {
        // The application name stays one segment of the path.
        std::string strApp;
        if (Offline_EncodePathSegment(Text(stUser.pcParam), &strApp) != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "the application name cannot go into the path");
            return OFFLINE_E_INVALID_PARAM;
        }
        pstEx->strPath += strApp;
    }
    // A header the transport refuses (a value with CR or LF) fails the login
    // rather than sending it without that header.
    std::vector<std::pair<std::string, std::string>>& vecHeads = pstEx->vecExtraHeads;
    vecHeads.reserve(vecHeads.size() + 7);  // no move leaves a copy of the access token behind
    if (bSso) {
        vecHeads.emplace_back("x-access-token", Text(stUser.pcAccessToken));
    } else {
        vecHeads.emplace_back("Content-Type", "application/json");
        vecHeads.emplace_back("x-request-ip", LocalIP);
    }
    vecHeads.emplace_back("x-device-sn", Text(stUser.pcDeviceSN));
    vecHeads.emplace_back("x-device-os", Text(stUser.DeviceOS));
    vecHeads.emplace_back("x-device-name", Text(stUser.DeviceName));
    vecHeads.emplace_back("x-device-type", Text(stUser.pcDeviceType));
    vecHeads.emplace_back("x-client-version", Text(stUser.DeviceVersion));
    KEM_LOG(LOG_LEVEL_INF, kFunc, "SendLoginRequest stRequestLine.pcUrl : %s ",
            OfflineLogText(std::string(m_pstCurAuthSer->pc_url) + pstEx->strPath).c_str());
    if (bSso) {
        return OFFLINE_OK;  // a sign-on has no body
    }

    pstBody->strLoginName = Text(stUser.LoginName);
    pstBody->bHasLoginType = enMode == OFFLINE_SERVER_MODE_QV && stUser.pcLoginType != nullptr;
    pstBody->strLoginType = Text(stUser.pcLoginType);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stLoginInfoV2.pcLoginType : [%s]stUserInfo.pcLoginType[%s] server[%u] ",
            OfflineLogText(pstBody->bHasLoginType ? pstBody->strLoginType.c_str() : "").c_str(),
            OfflineLogText(stUser.pcLoginType).c_str(), enMode);
    pstBody->bHasPassword = stUser.pucPassWord != nullptr;
    if (pstBody->bHasPassword) {
        pstBody->ulReveal = OfflineRevealSecret(stUser.pucPassWord, stUser.ulPassWordLen, stUser.aucKey, stUser.aucIv,
                                                &pstBody->pcPassword);
    }
    pstEx->fnBuildBody = [pstBody](stHttpBody* pstOut) -> uint32_t {
        if (!pstBody->bHasPassword) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_stUserInfo.pcParam is null");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (pstBody->ulReveal != 0 || pstBody->pcPassword == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline_CommonDecrypt failed.");
            return OFFLINE_E_INVALID_PARAM;
        }
        stLoginInfoV2 stBodyInfo = {const_cast<char*>(OFFLINE_APP_ID), &pstBody->strLoginName[0],
                                    pstBody->pcPassword,
                                    pstBody->bHasLoginType ? &pstBody->strLoginType[0] : nullptr};
        uint32_t ulRet = genLoginInfoV2adapt(&stBodyInfo, pstOut);
        OfflineWipeFreeText(&pstBody->pcPassword);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "genLoginInfoV2adapt fail !");
        }
        return ulRet;
    };
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::DisposalLoginRsp(stHttpRsp* pstRsp, uint32_t ulSession) {
    static const char* const kFunc = "CHTTPOfflineImpl::DisposalLoginRsp";
    if (pstRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Login ReCode : %d\n", pstRsp->ulStatusCode);
    // Whether the login this reply answers is still the current one.
    auto IsCurrent = [this, &ulSession]() {
        if (ulSession == 0) {
            ulSession = m_ulLoginSession.load();
        }
        return ulSession == m_ulLoginSession.load();
    };
    if (pstRsp->ulStatusCode != 200) {
        {
            CtrlGuard stLock(*this);
            if (IsCurrent()) {
                m_enLogIn.store(OFFLINE_LOGOUT);
                Offline_FreeText(&m_pcUserId);
            }
        }
        KEM_LOG(LOG_LEVEL_INF, kFunc, "log in failed !");
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Login RspBody : %s ", OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return OFFLINE_E_LOGIN_REFUSED;
    }
    // A body that is not the reply's JSON object carries no login.
    if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {})) {
        return OFFLINE_E_REPLY;
    }
    stLoginRsp stLogin = {nullptr, nullptr, nullptr, 0};
    uint32_t ulRet = parseLoginRespInfoV2adapt(&pstRsp->stHttpBody, &stLogin);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseLoginRespInfoV2adapt fail !");
        FreeLoginRsp(&stLogin);
        return ulRet;
    }
    // A reply without a token cannot carry any later request.
    if (OSAD_StrLen(stLogin.pcToken) == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "login reply carries no token !");
        FreeLoginRsp(&stLogin);
        return OFFLINE_E_REPLY;
    }
    CtrlGuard stLock(*this);
    if (!IsCurrent() || m_pstCurAuthSer == nullptr || ulSession == m_ulLogoutSession.load()) {
        // The login state was released or is being released (a logout), or
        // was replaced by a newer login, while the request ran.
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "login state released during the login !");
        FreeLoginRsp(&stLogin);
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    Offline_ReplaceText(&m_pcUserId, stLogin.pcUserId);
    (void)SaveLoginRSP(&stLogin);
    FreeLoginRsp(&stLogin);

    if (refreshTokenTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer refreshTokenTimer : %p", static_cast<void*>(refreshTokenTimer));
        OSAD_FreeRelTimer(refreshTokenTimer);
        refreshTokenTimer = nullptr;
    }
    uint32_t ulTimerGen = ++m_ulRefreshTimerGen;
    OSAD_TIMER hTimer = OSAD_CreateRelTimerM(&CHTTPOfflineImpl::RefreshTokenTimerProc, 0, __LINE__, __FILE__);
    if (hTimer == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateRelTimer refresh token Timer Fail !");
    } else {
        uint32_t ulPeriod = RefreshPeriodMs(m_lToExpiredAt);
        uint32_t ulStart = OSAD_StartRelTimer(hTimer, ulPeriod, PackCtrlRef(ulTimerGen, m_ulLoginSession.load()));
        if (ulStart != OSAD_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "StartRelTimer refreshTokenTimer Fail: %x", ulStart);
            OSAD_FreeRelTimer(hTimer);
        } else {
            refreshTokenTimer = hTimer;
            KEM_LOG(LOG_LEVEL_INF, kFunc, "StartRelTimer refreshTokenTimer success, period : %u ms", ulPeriod);
        }
    }
    m_enLogIn.store(OFFLINE_LOGGED_IN);
    stLock.Unlock();
    KEM_LOG(LOG_LEVEL_INF, kFunc, "log in success !");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SaveLoginRSP(stLoginRsp* pstLoginRsp) {
    if (pstLoginRsp == nullptr) {
        return OFFLINE_OK;
    }
    CtrlGuard stLock(*this);
    OfflineWipeFreeText(&m_pcToken);
    m_pcToken = Offline_strdup(pstLoginRsp->pcToken);
    OfflineWipeFreeText(&m_pcRefreshToken);
    m_pcRefreshToken = Offline_strdup(pstLoginRsp->pcRefreshToken);
    m_lToExpiredAt = pstLoginRsp->iExpiredAt;
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::RefreshPeriodMs(int32_t lExpiredAt) {
    // In 64 bits: a lifetime near the top of its range must not wrap the
    // timer's 32-bit milliseconds.
    int64_t llSeconds = lExpiredAt <= OFFLINE_REFRESH_MIN_S ? OFFLINE_REFRESH_MIN_S
                                                            : static_cast<int64_t>(lExpiredAt) - OFFLINE_REFRESH_AHEAD_S;
    int64_t llMs = llSeconds * 1000;
    return llMs > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(llMs);
}

// ---------------------------------------------------------------------------
// Helpers of the other operations
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::CheckOfflineLogined(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::CheckOfflineLogined";
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId != nullptr) {
            return 0;
        }
    }
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline not login");
    // No HTTP status belongs to a login that has gone.
    (void)Calls().UploadFileErrorPro(*this, stRef, OFFLINE_E_NOT_LOGGED_IN, 0, OFFLINE_CALLBACK_UPLOAD);
    return 1;
}

void CHTTPOfflineImpl::LoginStateNotify(uint32_t ulState, uint32_t ulCode) {
    ::NotifyFn pfnNotify = nullptr;
    {
        CtrlGuard stLock(*this);
        pfnNotify = NotifyFn;
    }
    if (pfnNotify == nullptr) {
        KEM_LOG(LOG_LEVEL_WAR, "CHTTPOfflineImpl::LoginStateNotify", "Notify Callback Fn is null !");
        return;
    }
    pfnNotify(ulState, ulCode);
}

void CHTTPOfflineImpl::ReleaseTLSPara() {
    Offline_FreeText(&m_stTlsPara.ca_cert_path);
    Offline_FreeText(&m_stTlsPara.client_cert_path);
    Offline_FreeText(&m_stTlsPara.client_cert_type);
    Offline_FreeText(&m_stTlsPara.client_key_path);
    Offline_FreeText(&m_stTlsPara.client_key_kype);
    OfflineWipeFreeText(&m_stTlsPara.client_priv_keypw);
    m_stTlsPara.en_verify_server_mode = 2;
    OfflineDropSecret(&m_stTlsKeyPw.pucCipher);
}

void CHTTPOfflineImpl::ReleaseUserInfo() {
    OfflineUserRecord& stUser = m_stUserInfo;
    Offline_FreeText(&stUser.LoginName);
    Offline_FreeText(&stUser.pcParam);
    Offline_FreeText(&stUser.pcLoginType);
    Offline_FreeText(&stUser.pcDeviceType);
    Offline_FreeText(&stUser.DeviceName);
    Offline_FreeText(&stUser.DeviceOS);
    Offline_FreeText(&stUser.pcDeviceSN);
    Offline_FreeText(&stUser.DeviceVersion);
    OfflineWipeFreeText(&stUser.pcAccessToken);
    OfflineDropSecret(&stUser.pucPassWord);
}
