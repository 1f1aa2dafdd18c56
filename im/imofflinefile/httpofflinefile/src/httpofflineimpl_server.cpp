// Server lists and the choice of the authentication and transfer servers:
// the server map (one HTTPS and at most one HTTP record per host name), the
// choice by host order (server mode 1) and the probe round (server mode 2).
//
// Probe rounds. Every round has a number (m_ulProbeRound). A probe thread
// gets a copy of what it sends (URL, TLS mode, device headers) and the
// number of its round; it never reads the map outside the engine mutex, and
// a probe of an earlier round neither counts down nor chooses for the
// current one. Releasing the map starts a new round number as well, so the
// map may be released (and rebuilt by the next login) while probes run.

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "log/logadapt.h"

namespace {

const uint32_t kDefaultServerExpiredAt = 1800000;
const uint32_t kProbeLogEvery = 5;
const uint32_t kProbeLogLimit = 1200;

// What one probe sends: copied under the engine mutex when its round starts.
struct ProbeArg {
    uint32_t ulRound = 0;
    std::string strHost;
    std::string strUrl;
    uint32_t ulTlsMode = 0;
    std::vector<std::pair<std::string, std::string>> vecHeads;
};

const char* Text(const char* pcText) { return pcText != nullptr ? pcText : ""; }

void FreeServerRecord(HttpServerInfo* pstServer) {
    if (pstServer != nullptr) {
        free(pstServer->host_ip);
        free(pstServer->pc_url);
        free(pstServer);
    }
}

HttpServerInfo* NewServerRecord(const HttpServerInfo& stEntry, uint32_t ulTlsMode) {
    auto* pstServer = static_cast<HttpServerInfo*>(calloc(1, sizeof(HttpServerInfo)));
    if (pstServer == nullptr) {
        return nullptr;
    }
    pstServer->host_ip = Offline_strdup(stEntry.host_ip);
    pstServer->ui_host_port = stEntry.ui_host_port;
    pstServer->pc_url = Offline_strdup(stEntry.pc_url);
    pstServer->en_tls_mode = ulTlsMode;
    if (pstServer->pc_url == nullptr || (stEntry.host_ip != nullptr && pstServer->host_ip == nullptr)) {
        FreeServerRecord(pstServer);
        return nullptr;
    }
    return pstServer;
}

// The pieces of a split URL, released together.
struct UrlPieces {
    char* pcScheme = nullptr;
    char* pcHost = nullptr;
    char* pcPort = nullptr;
    char* pcPath = nullptr;
    explicit UrlPieces(const char* pcUrl) { (void)Offline_SplitUrl(pcUrl, &pcScheme, &pcHost, &pcPort, &pcPath); }
    ~UrlPieces() {
        free(pcScheme);
        free(pcHost);
        free(pcPort);
        free(pcPath);
    }
    UrlPieces(const UrlPieces&) = delete;
    UrlPieces& operator=(const UrlPieces&) = delete;
    bool HasHost() const { return pcHost != nullptr && pcHost[0] != '\0'; }
    bool SchemeIs(const char* pcWanted) const { return pcScheme != nullptr && strcmp(pcScheme, pcWanted) == 0; }
};

bool HasUrl(const HttpServerInfo* pstServer) { return pstServer != nullptr && OSAD_StrLen(pstServer->pc_url) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The server map
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SetServerInfo(const OfflineServerList* pstHttpList, const OfflineServerList* pstHttpsList,
                                         uint32_t ulServerExpiredAt) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetServerInfo";
    uint32_t ulRet = SetHttpsSerList(pstHttpsList);
    if (ulRet != OFFLINE_OK) {
        CtrlGuard stLock(*this);
        FreeServerLst();
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetHttpsSerList fail.");
        return ulRet;
    }
    ulRet = SetHttpSerList(pstHttpList);
    if (ulRet != OFFLINE_OK) {
        CtrlGuard stLock(*this);
        FreeServerLst();
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetHttpSerList fail.");
        return ulRet;
    }
    CtrlGuard stLock(*this);
    if (EncryTrans == 0) {
        for (const auto& stHost : m_mapServerList) {
            const PairServer& stPair = stHost.second;
            if (HasUrl(stPair.pstHttpsSer) && !HasUrl(stPair.pstHttpSer)) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPS URL %s doesn't find the correspondence HTTP URL",
                        OfflineLogText(stPair.pstHttpsSer->pc_url).c_str());
                return OFFLINE_E_NO_SERVER;
            }
        }
    }
    ServerExpiredAt = ulServerExpiredAt != 0 ? ulServerExpiredAt : kDefaultServerExpiredAt;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "ServerExpiredAt : %ld", static_cast<long>(ServerExpiredAt));
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetHttpsSerList(const OfflineServerList* pstList) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetHttpsSerList";
    if (pstList == nullptr || pstList->ul_cnt == 0 || pstList->ul_cnt > OFFLINE_MAX_SERVER_NUM) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetServerUrl ServerList count error.");
        return OFFLINE_E_INVALID_PARAM;
    }
    CtrlGuard stLock(*this);
    FreeServerLst();
    for (uint32_t i = 0; i < pstList->ul_cnt; ++i) {
        const HttpServerInfo& stEntry = pstList->server_url[i];
        if (OSAD_StrLen(stEntry.pc_url) == 0) {
            continue;
        }
        UrlPieces stUrl(stEntry.pc_url);
        if (!stUrl.HasHost()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "URL %s is not contain hostname", OfflineLogText(stEntry.pc_url).c_str());
            return OFFLINE_E_NO_SERVER;
        }
        if (!stUrl.SchemeIs("https://")) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Https URL %s is not Https", OfflineLogText(stEntry.pc_url).c_str());
            return OFFLINE_E_NO_SERVER;
        }
        HttpServerInfo* pstServer = NewServerRecord(stEntry, TlsMode);
        if (pstServer == nullptr) {
            continue;
        }
        PairServer& stPair = m_mapServerList[stUrl.pcHost];
        FreeServerRecord(stPair.pstHttpsSer);
        stPair.pstHttpsSer = pstServer;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "TLSMode:%d, Url:%s, HostpIP:%s, HostPort:%d", pstServer->en_tls_mode,
                OfflineLogText(pstServer->pc_url).c_str(), OfflineLogText(pstServer->host_ip).c_str(),
                pstServer->ui_host_port);
    }
    if (m_mapServerList.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HttpsSerList is empty, there has no server info.");
        return OFFLINE_E_NO_SERVER;
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetHttpSerList(const OfflineServerList* pstList) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetHttpSerList";
    if (pstList == nullptr || pstList->ul_cnt > OFFLINE_MAX_SERVER_NUM) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetServerUrl ServerList count error.");
        return OFFLINE_E_INVALID_PARAM;
    }
    CtrlGuard stLock(*this);
    for (uint32_t i = 0; i < pstList->ul_cnt; ++i) {
        const HttpServerInfo& stEntry = pstList->server_url[i];
        if (OSAD_StrLen(stEntry.pc_url) == 0) {
            continue;
        }
        UrlPieces stUrl(stEntry.pc_url);
        if (!stUrl.HasHost()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "URL %s is not contain hostname", OfflineLogText(stEntry.pc_url).c_str());
            return OFFLINE_E_NO_SERVER;
        }
        if (!stUrl.SchemeIs("http://")) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Http URL %s is not Http", OfflineLogText(stEntry.pc_url).c_str());
            return OFFLINE_E_NO_SERVER;
        }
        auto itHost = m_mapServerList.find(stUrl.pcHost);
        if (itHost == m_mapServerList.end() || itHost->second.pstHttpsSer == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Http URL %s doesn't find the correspondence https URL",
                    OfflineLogText(stEntry.pc_url).c_str());
            return OFFLINE_E_NO_SERVER;
        }
        HttpServerInfo* pstServer = NewServerRecord(stEntry, 0);
        if (pstServer == nullptr) {
            continue;
        }
        FreeServerRecord(itHost->second.pstHttpSer);
        itHost->second.pstHttpSer = pstServer;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "TLSMode:%d, Url:%s, HostpIP:%s, HostPort:%d", pstServer->en_tls_mode,
                OfflineLogText(pstServer->pc_url).c_str(), OfflineLogText(pstServer->host_ip).c_str(),
                pstServer->ui_host_port);
    }
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::FreeServerLst() {
    for (auto& stHost : m_mapServerList) {
        FreeServerRecord(stHost.second.pstHttpSer);
        FreeServerRecord(stHost.second.pstHttpsSer);
    }
    m_mapServerList.clear();
    m_pstCurAuthSer = nullptr;
    m_pstCurTransSer = nullptr;
    m_bSearchEffecServer = 0;
    // Probes still running belong to a map that is gone: a new round
    // number keeps their answers from choosing in the next map.
    if (++m_ulProbeRound == 0) {
        m_ulProbeRound = 1;
    }
}

// ---------------------------------------------------------------------------
// The choice
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::GetValidServerUrl() {
    static const char* const kFunc = "CHTTPOfflineImpl::GetValidServerUrl";
    EN_OFFLINE_SERVER_MODE enMode;
    {
        CtrlGuard stLock(*this);
        enMode = m_enServerMode;
    }
    uint32_t ulRet = OFFLINE_OK;
    if (enMode == OFFLINE_SERVER_MODE_CLOUD) {
        ulRet = GetCloudValidServerUrl();
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetCloudValidServerUrl fail.");
        }
    } else if (enMode == OFFLINE_SERVER_MODE_QV) {
        ulRet = GetQVValidServerUrl();
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetQVValidServerUrl fail.");
        }
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::GetCloudValidServerUrl() {
    static const char* const kFunc = "CHTTPOfflineImpl::GetCloudValidServerUrl";
    CtrlGuard stLock(*this);
    if (m_mapServerList.empty()) {
        return OFFLINE_E_NO_SERVER;
    }
    HttpServerInfo* pstAuth = nullptr;
    HttpServerInfo* pstTrans = nullptr;
    for (auto& stHost : m_mapServerList) {
        PairServer& stPair = stHost.second;
        if (stPair.pstHttpsSer == nullptr) {
            continue;
        }
        pstAuth = stPair.pstHttpsSer;
        pstAuth->en_tls_mode = TlsMode;
        if (EncryTrans == 1 || stPair.pstHttpSer == nullptr) {
            pstTrans = stPair.pstHttpsSer;
        } else if (EncryTrans == 0) {
            pstTrans = stPair.pstHttpSer;
            pstTrans->en_tls_mode = 0;
        } else {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Nimbo not include the http URL");
            return OFFLINE_E_NO_SERVER;
        }
        break;
    }
    if (pstAuth == nullptr || pstTrans == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Invalid Server Url !");
        return OFFLINE_E_NO_SERVER;
    }
    m_pstCurAuthSer = pstAuth;
    m_pstCurTransSer = pstTrans;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Current Auth URL : %s, TlsMode : %d", OfflineLogText(pstAuth->pc_url).c_str(),
            pstAuth->en_tls_mode);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Current Trans URL : %s, TlsMode : %d", OfflineLogText(pstTrans->pc_url).c_str(),
            pstTrans->en_tls_mode);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::GetQVValidServerUrl() {
    static const char* const kFunc = "CHTTPOfflineImpl::GetQVValidServerUrl";
    if (SearchEffecServer() != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SearchEffecServer fail !");
        return OFFLINE_E_NO_SERVER;
    }
    // Decided by the first answer (a probe chose) or by the last probe's end.
    uint32_t ulRet = OFFLINE_OK;
    auto Decided = [this, &ulRet]() {
        CtrlGuard stLock(*this);
        if (m_bSearchEffecServer == 1 && m_pstCurAuthSer != nullptr && m_pstCurTransSer != nullptr) {
            int32_t iLeft = m_iServerUrlNum;
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "m_iServerUrlNum : %d ", iLeft);
            ulRet = OFFLINE_OK;
            return true;
        }
        // Every probe has ended without a usable answer.
        if (m_iServerUrlNum <= 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "No Valid ServerURL .");
            ulRet = OFFLINE_E_NO_SERVER;
            return true;
        }
        return false;
    };
    for (uint32_t ulWaits = 1; !m_stTable.Wait().WaitFor(Decided, OFFLINE_PROBE_POLL_MS); ++ulWaits) {
        if (ulWaits % kProbeLogEvery == 0 && ulWaits < kProbeLogLimit) {
            CtrlGuard stLock(*this);
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "wait for qv detect result : %d ms, cnt: %d, isSearched: %d",
                    static_cast<int>(ulWaits * OFFLINE_PROBE_POLL_MS), m_iServerUrlNum, m_bSearchEffecServer);
        }
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::SearchEffecServer() {
    static const char* const kFunc = "CHTTPOfflineImpl::SearchEffecServer";
    std::vector<ProbeArg*> vecProbes;
    {
        CtrlGuard stLock(*this);
        if (m_mapServerList.empty()) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "ServerList is empty, there has no server info.");
            return OFFLINE_E_NO_SERVER;
        }
        uint32_t ulRound = ++m_ulProbeRound;
        if (ulRound == 0) {
            ulRound = m_ulProbeRound = 1;
        }
        m_bSearchEffecServer = 0;
        m_iServerUrlNum = static_cast<int32_t>(m_mapServerList.size());
        KEM_LOG(LOG_LEVEL_INF, kFunc, "m_bSearchEffecServer : %d, m_iServerUrlNum : %d", m_bSearchEffecServer,
                m_iServerUrlNum);
        const std::pair<const char*, char*> astHeads[] = {
            {"Content-Type", const_cast<char*>("application/json")},
            {"x-device-sn", m_stUserInfo.pcDeviceSN},
            {"x-device-os", m_stUserInfo.DeviceOS},
            {"x-device-name", m_stUserInfo.DeviceName},
            {"x-device-type", m_stUserInfo.pcDeviceType},
            {"x-client-version", m_stUserInfo.DeviceVersion},
        };
        for (const auto& stHost : m_mapServerList) {
            auto* pstArg = new ProbeArg;
            pstArg->ulRound = ulRound;
            pstArg->strHost = stHost.first;
            const HttpServerInfo* pstHttps = stHost.second.pstHttpsSer;
            if (HasUrl(pstHttps)) {
                pstArg->strUrl = pstHttps->pc_url;
                pstArg->ulTlsMode = pstHttps->en_tls_mode;
            }
            for (const auto& stHead : astHeads) {
                pstArg->vecHeads.emplace_back(stHead.first, Text(stHead.second));
            }
            vecProbes.push_back(pstArg);
        }
    }
    uint32_t ulRet = OFFLINE_OK;
    for (ProbeArg* pstArg : vecProbes) {
        if (ulRet != OFFLINE_OK) {
            // Never started: it counts as ended.
            CountServerNum(pstArg->ulRound);
            delete pstArg;
            continue;
        }
        HTTP_THREAD hThread = HTTP_ThreadCreate(&CHTTPOfflineImpl::SearchServerFun, pstArg);
        if (hThread == 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SearchEffecServer HTTP_ThreadCreate fail!");
            CountServerNum(pstArg->ulRound);
            delete pstArg;
            ulRet = OFFLINE_E_THREAD;
            continue;
        }
        HTTP_ThreadCloseHandle(&hThread);
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::SearchServerFun(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::SearchServerFun";
    CHTTPOfflineImpl& stEngine = Instance();
    ProbeArg* pstArg = static_cast<ProbeArg*>(pArg);
    const uint32_t ulRound = pstArg->ulRound;
    struct ArgGuard {
        ProbeArg* p;
        ~ArgGuard() { delete p; }
    } stArgGuard{pstArg};

    if (stEngine.GetInitState() != OFFLINE_SDK_INITED) {
        stEngine.CountServerNum(ulRound);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "offline SDK is uninited.");
        return 0;
    }
    if (pstArg->strUrl.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "PairServer or HttpServerInfo or Url is NULL");
        stEngine.CountServerNum(ulRound);
        return 0;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Search Server Url : %s ", OfflineLogText(pstArg->strUrl).c_str());

    OfflineSyncExchange stEx;
    SessionExchange(OFFLINE_SESSION_PROBE, &stEx);
    (void)SessionRequestLine(OFFLINE_SESSION_PROBE, OFFLINE_SERVER_MODE_QV, &stEx);
    stEx.strGivenUrl = pstArg->strUrl;
    stEx.ulGivenTlsMode = pstArg->ulTlsMode;
    stEx.vecExtraHeads = pstArg->vecHeads;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "SearchServerFun stRequestLine.pcUrl : %s ",
            OfflineLogText(pstArg->strUrl + stEx.strPath).c_str());
    stEx.fnReadReply = [&stEngine, pstArg, ulRound](stHttpRsp*) -> uint32_t {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "SearchServerFun StatusCode is 200");
        CtrlGuard stLock(stEngine);
        auto itHost = stEngine.m_mapServerList.find(pstArg->strHost);
        if (ulRound != stEngine.m_ulProbeRound || itHost == stEngine.m_mapServerList.end()) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "probe of an earlier round, round : %u", ulRound);
        } else if (stEngine.m_bSearchEffecServer == 0) {
            stEngine.GetServerInfo(&itHost->second, stEngine.EncryTrans);
        } else {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "server has already find ");
        }
        return OFFLINE_OK;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) -> uint32_t {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SearchServerFun StatusCode is not 200 : %d", pstRsp->ulStatusCode);
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SearchServerFun RspBody : %s ",
                    OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return OFFLINE_OK;
    };
    // Whatever the answer, the probe has ended once its exchange has.
    (void)stEngine.RunSyncExchange(stEx);
    stEngine.CountServerNum(ulRound);
    return 0;
}

void CHTTPOfflineImpl::GetServerInfo(PairServer* pstPair, uint32_t ulEncryTrans) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetServerInfo";
    if (pstPair == nullptr || m_bSearchEffecServer != 0) {
        return;
    }
    m_bSearchEffecServer = 1;
    m_stTable.Wait().Notify();  // the login's choice waits for this
    if (HasUrl(pstPair->pstHttpsSer)) {
        m_pstCurAuthSer = pstPair->pstHttpsSer;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Search Auth URL : %s, TlsMode : %d ",
                OfflineLogText(m_pstCurAuthSer->pc_url).c_str(), m_pstCurAuthSer->en_tls_mode);
    }
    HttpServerInfo* pstTrans = ulEncryTrans != 0 ? pstPair->pstHttpsSer : pstPair->pstHttpSer;
    if (HasUrl(pstTrans)) {
        m_pstCurTransSer = pstTrans;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Search Trans URL : %s, TlsMode : %d ",
                OfflineLogText(m_pstCurTransSer->pc_url).c_str(), m_pstCurTransSer->en_tls_mode);
    }
}

void CHTTPOfflineImpl::CountServerNum(uint32_t ulRound) {
    CtrlGuard stLock(*this);
    if (ulRound == m_ulProbeRound && m_iServerUrlNum > 0) {
        --m_iServerUrlNum;
        m_stTable.Wait().Notify();
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::CountServerNum", "ServerUrlNum : %d ", m_iServerUrlNum);
    }
}
