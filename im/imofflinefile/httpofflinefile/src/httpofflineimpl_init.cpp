// Initialisation, uninitialisation and the log-control operations of the
// engine.
//
// SDK states: 0 uninitialised, 1 initialised, 2 release pending. An
// uninitialisation that finds a busy block enters state 2; the dispatcher
// keeps delivering results in state 2 and completes the release on its own
// thread once every block is idle (so the transport is never uninitialised
// from one of its own callback threads). The table storage and the engine
// mutex are kept for the engine's life; "releasing" them detaches the table.

#include <mutex>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "log/logadapt.h"

uint32_t CHTTPOfflineImpl::OfflineJustInit(OfflineConfig* pstConfig) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineJustInit";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    KEM_LOG(LOG_LEVEL_INF, kFunc, "before init : %d", static_cast<int>(m_enInitState.load()));
    uint32_t ulRet = OfflineInit(pstConfig);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "after init : %d", static_cast<int>(m_enInitState.load()));
    KEM_LOG(LOG_LEVEL_INF, kFunc, "kem offlinefile build data:%s, %s", __DATE__, __TIME__);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "built at zvo version :%d", OFFLINE_BUILD_REVISION);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineInit failed !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineInitlogin(OfflineConfig* pstConfig, OfflineLoginInfo* pstLoginInfo,
                                            OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineInitlogin";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    KEM_LOG(LOG_LEVEL_INF, kFunc, "before init : %d", static_cast<int>(m_enInitState.load()));
    uint32_t ulRet = OfflineInit(pstConfig);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "after init : %d", static_cast<int>(m_enInitState.load()));
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineInit failed !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return ulRet;
    }
    uint32_t ulSession = 0;
    ulRet = LogInSession(pstLoginInfo, pstUserInfo, pLogInResult, &ulSession);
    if (ulRet != OFFLINE_OK) {
        ReleaseFailedLogin(ulSession);
        OfflineCtrlUninit();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineLogIn failed !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineJustlogin(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                            uint32_t* pLogInResult) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineJustlogin";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulSession = 0;
    uint32_t ulRet = LogInSession(pstLoginInfo, pstUserInfo, pLogInResult, &ulSession);
    if (ulRet != OFFLINE_OK) {
        ReleaseFailedLogin(ulSession);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineLogIn fail !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineJustUninit() {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineJustUninit", "Enter...");
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineUninit", "Enter...");
    OfflineCtrlUninit();
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineJustUninit", "Leave...");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineUninitlogout() {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineUninitlogout";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    (void)OfflineLogout();
    ReleaseLoginInfo();
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineUninit", "Enter...");
    OfflineCtrlUninit();
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineOpenLog(OfflineLogConfig* pstLogConfig) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineOpenLog";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (pstLogConfig == nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_R_BAD_ARGUMENT;
    }
    if (m_enInitState.load() != OFFLINE_SDK_INITED) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is UnInitialized !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_NOT_INITIALIZED;
    }
    uint32_t ulRet = LogAdapt_Start(pstLogConfig->en_level, pstLogConfig->log_file_size,
                                    pstLogConfig->pcfile_path, OFFLINE_LOG_FILE_NAME);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "LogAdapt_Start failed !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineCloseLog() {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineCloseLog";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (m_enInitState.load() != OFFLINE_SDK_INITED) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is UnInitialized !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_NOT_INITIALIZED;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    LogAdapt_Stop();
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineSetLogParams(OfflineLogConfig* pstLogConfig) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineSetLogParams";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (m_enInitState.load() != OFFLINE_SDK_INITED) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is UnInitialized !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_NOT_INITIALIZED;
    }
    if (pstLogConfig == nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_R_BAD_ARGUMENT;
    }
    if (LogAdapt_GetHandle() == 0) {
        uint32_t ulRet = LogAdapt_Start(pstLogConfig->en_level, pstLogConfig->log_file_size,
                                        pstLogConfig->pcfile_path, OFFLINE_LOG_FILE_NAME);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "LogAdapt_Start failed !");
            KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
            return ulRet;
        }
    } else {
        LogAdapt_SetParams(pstLogConfig->en_level, pstLogConfig->log_file_size);
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineInit(OfflineConfig* pstConfig) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineInit";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    std::lock_guard<COfflineRankedMutex> stLife(m_mtxLife);

    // A release that waits only for the dispatcher to notice the last idle
    // block is completed here.
    if (m_enInitState.load() == OFFLINE_SDK_RELEASING && OfflineRelAllResourcesLocked(0)) {
        UninitTransport();
    }
    EN_OFFLINE_INIT_STATE enState = m_enInitState.load();
    if (enState == OFFLINE_SDK_INITED) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is inited.");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_ALREADY_INITIALIZED;
    }
    // A release completed on the dispatcher's thread is still uninitialising
    // the transport: the release is not over until it has.
    if (enState == OFFLINE_SDK_RELEASING || m_bTransportUniniting.load()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline SDK is unitializing !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_UNINITIALIZING;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Offline SDK is : %d", static_cast<int>(enState));
    if (pstConfig == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input pstConfig NULL.");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_INVALID_PARAM;
    }

    uint32_t ulRet = HTTPInit(pstConfig);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return ulRet;
    }

    uint32_t ulCtrlNum = pstConfig->ui_handle_num;
    ulRet = OfflineCtrlInit(&ulCtrlNum);
    if (ulRet != OFFLINE_OK) {
        HTTPAPI_UnInit();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrlInit failed !");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return ulRet;
    }

    if (!m_stTable.MakeMutex()) {
        UndoInit();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "offline create mutex fail.");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_MUTEX;
    }

    // The state is 1 before the dispatcher starts: it runs only while the SDK
    // is initialised or releasing, and only while its epoch is the current one.
    uint32_t ulEpoch = m_ulDispatcherEpoch.fetch_add(1) + 1;
    m_enInitState.store(OFFLINE_SDK_INITED);
    HTTP_THREAD hThread = HTTP_ThreadCreate(&CHTTPOfflineImpl::RspNotifyProcessFun,
                                            reinterpret_cast<void*>(static_cast<uintptr_t>(ulEpoch)));
    if (hThread == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "RspNotifyProcessFun HTTP_ThreadCreate fail!");
        UndoInit();
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_THREAD;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "RspNotifyProcessFun HTTP_ThreadCreate thread_handle =%u!",
            static_cast<unsigned>(hThread));
    HTTP_ThreadCloseHandle(&hThread);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "kem offlinefile version : %d", OFFLINE_BUILD_REVISION);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::HTTPInit(OfflineConfig* pstConfig) {
    static const char* const kFunc = "CHTTPOfflineImpl::HTTPInit";
    // A logger that cannot start leaves the engine without a log, nothing more.
    (void)LogAdapt_Start(pstConfig->st_log_config.en_level, pstConfig->st_log_config.log_file_size,
                         pstConfig->st_log_config.pcfile_path, OFFLINE_LOG_FILE_NAME);
    (void)HTTPAPI_SetZvo(pstConfig->b_use_zvo, pstConfig->b_use_zvo_file);
    stHttpInitPara stPara = {};
    stPara.uiHandleNum = pstConfig->ui_handle_num;
    uint32_t ulRet = HTTPAPI_Init(&stPara);
    if (ulRet != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI init fail !");
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::UndoInit() {
    {
        CtrlGuard stLock(*this);
        m_stTable.Close();
        m_enInitState.store(OFFLINE_SDK_UNINIT);
    }
    HTTPAPI_UnInit();
}

uint32_t CHTTPOfflineImpl::OfflineCtrlUninit() {
    if (m_enInitState.load() == OFFLINE_SDK_UNINIT) {
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineCtrlUninit", "offline sdk is uninited.");
        return OFFLINE_OK;
    }
    OfflineRelAllResources(0);
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::OfflineRelAllResources(uint32_t ulEpoch) {
    bool bReleased = false;
    {
        std::lock_guard<COfflineRankedMutex> stLife(m_mtxLife);
        bReleased = OfflineRelAllResourcesLocked(ulEpoch);
    }
    // Outside the life lock: the transport's uninitialisation waits for its
    // threads, and one of them may be in a host callback that initialises or
    // uninitialises the engine (an initialisation meanwhile answers
    // "unitializing").
    if (bReleased) {
        UninitTransport();
    }
}

void CHTTPOfflineImpl::UninitTransport() {
    if (!m_bUnloading.load()) {
        HTTPAPI_UnInit();
    }
    m_bTransportUniniting.store(false);
    WakeDispatcher();
}

bool CHTTPOfflineImpl::OfflineRelAllResourcesLocked(uint32_t ulEpoch) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineRelAllResources";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineRelAllResources enter");
    std::list<RspNotifyMsg> lstDropped;
    {
        CtrlGuard stLock(*this);
        EN_OFFLINE_INIT_STATE enState = m_enInitState.load();
        // The dispatcher completes only the pending release of its own era.
        bool bStale = ulEpoch != 0 && (enState != OFFLINE_SDK_RELEASING || ulEpoch != m_ulDispatcherEpoch.load());
        if (enState == OFFLINE_SDK_UNINIT || bStale) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineRelAllResources leave");
            return false;
        }
        if (!m_stTable.AllIdleLocked()) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "At least one offlinectrl not idle, release all resource later !");
            m_enInitState.store(OFFLINE_SDK_RELEASING);
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineRelAllResources leave");
            return false;
        }
        // Checked and released in one section: no block can be taken between.
        KEM_LOG(LOG_LEVEL_INF, kFunc, "All offlinectrl idle, release all resources !");
        lstDropped.swap(m_lstRspNotify);
        m_stTable.Close();
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Free OfflineCtrlHead.");
        m_bTransportUniniting.store(true);
        m_enInitState.store(OFFLINE_SDK_UNINIT);
    }
    lstDropped.clear();
    KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineRelAllResources leave");
    return true;  // the caller uninitialises the transport last
}

void CHTTPOfflineImpl::CheckSDKUniniting() {
    if (m_enInitState.load() == OFFLINE_SDK_RELEASING) {
        WakeDispatcher();
    }
}
