// The engine's test peer: what the engine's tests may reach of its inner
// state (the engine and its control-block table name it as a friend). Every
// test program of the engine uses this one definition.
#ifndef KEM_TESTS_SUPPORT_ENGINE_PEER_H
#define KEM_TESTS_SUPPORT_ENGINE_PEER_H

#include <cstdlib>
#include <list>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

class CHTTPOfflineImplTestPeer {
public:
    static CHTTPOfflineImpl& Engine() { return CHTTPOfflineImpl::Instance(); }
    static COfflineCtrlTable& Table() { return Engine().m_stTable; }

    // ---- The table ----
    // The block of a handle in the table storage (also while no table is live).
    static OfflineCtrl* Storage(uint32_t handle) {
        OfflineCtrl* storage = Table().m_pstStorage;
        return storage != nullptr && handle < OFFLINE_MAX_CTRL_NUM ? storage + handle : nullptr;
    }
    static bool TableLive() { return Table().Live(); }
    static uint32_t CtrlNum() { return Table().Count(); }
    static HTTP_MUTEX EngineMutex() { return Table().m_hMutex.load(); }
    // Forgets the engine mutex so that the next initialisation makes it again
    // (only while nothing runs in the engine).
    static void ForgetCtrlMutex() {
        HTTP_MUTEX old = Table().m_hMutex.exchange(nullptr);
        if (old != nullptr) {
            HTTP_MutexFree(old);
        }
    }
    static int32_t Dispatchers() { return Engine().m_iDispatcherCount.load(); }
    // The part list of a handle (made when missing); the caller holds the engine mutex.
    static std::list<FilePart*>& Parts(uint32_t handle) { return Table().PartsLocked(handle); }
    static bool HasPartList(uint32_t handle) { return Table().m_mapFilePart.count(handle) != 0; }
    // A run record of a multi-part upload, as its worker opens it; all of them go.
    static void OpenRun(OfflineCtrlRef use) {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        (void)Table().OpenRunLocked(use);
    }
    static void ClearRuns() {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        Table().m_mapRuns.clear();
    }

    // ---- Pins, states and claims, through the table's own rules ----
    static bool Pin(uint32_t handle, uint32_t generation) { return Table().PinLocked({handle, generation}); }
    static void Unpin(uint32_t handle, uint32_t generation) { Table().Unpin({handle, generation}); }
    // Takes the block to that state the way the engine may: directly, or by
    // one state between.
    static bool SetState(OfflineCtrlRef use, EN_OFFLINE_CTRL_STATE state) {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        OfflineCtrl* ctrl = Table().CurrentLocked(use);
        if (ctrl == nullptr) {
            return false;
        }
        if (!COfflineCtrlTable::StateChangeAllowed(ctrl->enCtrlState, state)) {
            for (EN_OFFLINE_CTRL_STATE between : {OFFLINE_CTRL_RUNNING, OFFLINE_CTRL_USED_UPLOAD,
                                                  OFFLINE_CTRL_USED_DOWNLOAD}) {
                if (COfflineCtrlTable::StateChangeAllowed(ctrl->enCtrlState, between) &&
                    COfflineCtrlTable::StateChangeAllowed(between, state)) {
                    (void)Table().SetStateLocked(ctrl, between);
                    break;
                }
            }
        }
        return Table().SetStateLocked(ctrl, state);
    }
    static void SetState(uint32_t handle, EN_OFFLINE_CTRL_STATE state) {
        OfflineCtrl* ctrl = Storage(handle);
        (void)SetState(OfflineCtrlRef{handle, ctrl != nullptr ? ctrl->ulGeneration : 0}, state);
    }
    static EN_OFFLINE_CTRL_STATE State(uint32_t handle) {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        OfflineCtrl* ctrl = Storage(handle);
        return ctrl != nullptr ? ctrl->enCtrlState : OFFLINE_CTRL_IDLE;
    }
    static bool Claim(OfflineCtrlRef use, EN_OFFLINE_CLAIM claim) {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        OfflineCtrl* ctrl = Table().CurrentLocked(use);
        return ctrl != nullptr && Table().ClaimLocked(ctrl, claim);
    }
    // Takes a block (needs an initialised engine) of that kind and takes it to that state.
    static uint32_t Take(EN_OFFLINE_CTRL_KIND kind, EN_OFFLINE_CTRL_STATE state, uint32_t* handle,
                         uint32_t* generation) {
        uint32_t ret = Engine().CreateOfflineCtrl(0, 0, handle, nullptr, generation, kind);
        if (ret != OFFLINE_OK || state == OFFLINE_CTRL_PROCEEDING) {
            return ret;
        }
        return SetState(OfflineCtrlRef{*handle, *generation}, state) ? OFFLINE_OK : OFFLINE_E_INVALID_HANDLE;
    }
    // Releases every busy block as its owner would, its pins let go first.
    static void ReleaseAll() {
        for (uint32_t h = 0; h < OFFLINE_MAX_CTRL_NUM; ++h) {
            OfflineCtrlRef use{h, 0};
            uint32_t pins = 0;
            {
                CHTTPOfflineImpl::CtrlGuard lock(Engine());
                OfflineCtrl* ctrl = Engine().GetOfflineCtrlByHandle(h);
                if (ctrl == nullptr || ctrl->enCtrlState == OFFLINE_CTRL_IDLE) {
                    continue;
                }
                use.ulGeneration = ctrl->ulGeneration;
                pins = ctrl->ulPinCount;
            }
            for (; pins != 0; --pins) {
                Unpin(use.ulHandle, use.ulGeneration);
            }
            (void)Engine().FreeOfflineCtrlIfCurrent(use.ulHandle, use.ulGeneration);
        }
    }
    static bool AllIdle() {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        return Table().AllIdleLocked();
    }
    static size_t QueueLength() {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        return Engine().m_lstRspNotify.size();
    }

    // ---- Login ----
    // A login as far as the control blocks and the exchange frame look at it.
    static void FakeLogin(const std::string& url, uint32_t tlsMode = 0) {
        ClearLogin();
        CHTTPOfflineImpl& e = Engine();
        CHTTPOfflineImpl::CtrlGuard lock(e);
        e.m_pcUserId = Offline_strdup("10001");
        e.m_pcToken = Offline_strdup("token-abc");
        auto* server = static_cast<HttpServerInfo*>(calloc(1, sizeof(HttpServerInfo)));
        server->host_ip = Offline_strdup("127.0.0.1");
        server->pc_url = Offline_strdup(url.c_str());
        server->en_tls_mode = tlsMode;
        e.m_pstCurTransSer = server;
        e.m_pstCurAuthSer = server;
    }
    static void ClearLogin() {
        CHTTPOfflineImpl& e = Engine();
        CHTTPOfflineImpl::CtrlGuard lock(e);
        Offline_FreeText(&e.m_pcUserId);
        Offline_FreeText(&e.m_pcToken);
        if (e.m_pstCurTransSer != nullptr) {
            free(e.m_pstCurTransSer->host_ip);
            free(e.m_pstCurTransSer->pc_url);
            free(e.m_pstCurTransSer);
        }
        e.m_pstCurTransSer = nullptr;
        e.m_pstCurAuthSer = nullptr;
        e.PartTrans = 0;
    }

    // ---- The engine's login, server and transfer settings ----
    // The fields tests read and set, by their names in the engine; a test
    // that writes one holds the engine mutex where the engine would.
#define KEM_ENGINE_TEST_FIELDS(X) \
    X(m_enLogIn) \
    X(m_lstRspNotify) \
    X(m_stProxy) \
    X(m_stReverseProxy) \
    X(m_stTlsPara) \
    X(m_stTlsKeyPw) \
    X(timeout) \
    X(tryConnectTimeout) \
    X(DSCP) \
    X(m_pcUserId) \
    X(MaxFileSize) \
    X(m_enServerMode) \
    X(m_enLoginSate) \
    X(NotifyFn) \
    X(m_pcToken) \
    X(m_pcRefreshToken) \
    X(m_pstCurAuthSer) \
    X(refreshTokenTimer) \
    X(MinPartSize) \
    X(m_ulPartTransSize) \
    X(m_stUserInfo) \
    X(m_hLabelLibrary) \
    X(m_mapServerList) \
    X(m_pstCurTransSer) \
    X(m_ulLoginSession) \
    X(PartTrans) \
    X(m_iServerUrlNum)
#define KEM_ENGINE_TEST_FIELD_REF(name) decltype(CHTTPOfflineImpl::name)& name;
#define KEM_ENGINE_TEST_FIELD_INIT(name) Engine().name,
    struct EngineFields {
        KEM_ENGINE_TEST_FIELDS(KEM_ENGINE_TEST_FIELD_REF)
    };
    static EngineFields Fields() { return EngineFields{KEM_ENGINE_TEST_FIELDS(KEM_ENGINE_TEST_FIELD_INIT)}; }
#undef KEM_ENGINE_TEST_FIELD_INIT
#undef KEM_ENGINE_TEST_FIELD_REF
#undef KEM_ENGINE_TEST_FIELDS

    // ---- Stand-ins ----
    // Installs the stand-in for the engine's calls that a test program takes
    // over (NULL: the engine's own again). A program installs one for its
    // whole run, before its first test.
    static void SetCalls(COfflineEngineCalls* calls) { CHTTPOfflineImpl::s_pCalls.store(calls); }
    // The calls as the engine makes them (the stand-in where one is installed).
    static COfflineEngineCalls& Calls() { return CHTTPOfflineImpl::Calls(); }
};

// The engine's fields as tests reach them (CHTTPOfflineImplTestPeer::Fields).
inline CHTTPOfflineImplTestPeer::EngineFields engine_fields() { return CHTTPOfflineImplTestPeer::Fields(); }

#endif  // KEM_TESTS_SUPPORT_ENGINE_PEER_H
