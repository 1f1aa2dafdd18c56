// Control blocks: the table, taking and releasing a block with its transport
// handle, the connection record, and the host's release and cancel.

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"
#include "platform/exception/kem_exception.h"

static_assert(sizeof(void*) >= 8, "a packed block reference needs 64-bit pointers");

namespace {

bool IsHostTransfer(const OfflineCtrl* pstCtrl) {
    return pstCtrl->enCtrlKind == OFFLINE_CTRL_KIND_UPLOAD || pstCtrl->enCtrlKind == OFFLINE_CTRL_KIND_DOWNLOAD;
}

// Copies the login's TLS parameters into a connection record; the client-key
// password, held enciphered, is deciphered into it. 0, or non-zero when the
// password cannot be deciphered.
uint32_t CopyTlsPara(const OfflineTlsPara& stFrom, const OfflineSecretRecord& stKeyPw, stHttpTlsPara* pstTo) {
    pstTo->ca_cert_path = Offline_strdup(stFrom.ca_cert_path);
    pstTo->client_cert_path = Offline_strdup(stFrom.client_cert_path);
    pstTo->client_cert_type = Offline_strdup(stFrom.client_cert_type);
    pstTo->client_key_path = Offline_strdup(stFrom.client_key_path);
    pstTo->client_key_kype = Offline_strdup(stFrom.client_key_kype);
    pstTo->en_verify_server_mode = stFrom.en_verify_server_mode;
    return OfflineRevealSecret(stKeyPw.pucCipher, stKeyPw.ulLen, stKeyPw.aucKey, stKeyPw.aucIv,
                               &pstTo->client_priv_keypw);
}

// Frees every copy a connection record holds (secrets overwritten first) and
// zeroes the record.
void FreeHandleConfig(stHttpHangleConfig* pstConfig) {
    Offline_FreeText(&pstConfig->stProxy.proxyIP);
    Offline_FreeText(&pstConfig->stProxy.proxyUserName);
    OfflineWipeFreeText(&pstConfig->stProxy.proxyPassword);
    Offline_FreeText(&pstConfig->stReverseProxy.reverseProxyIP);
    Offline_FreeText(&pstConfig->stTlsPara.ca_cert_path);
    Offline_FreeText(&pstConfig->stTlsPara.client_cert_path);
    Offline_FreeText(&pstConfig->stTlsPara.client_cert_type);
    Offline_FreeText(&pstConfig->stTlsPara.client_key_path);
    Offline_FreeText(&pstConfig->stTlsPara.client_key_kype);
    OfflineWipeFreeText(&pstConfig->stTlsPara.client_priv_keypw);
    OPENSSL_cleanse(pstConfig, sizeof(*pstConfig));
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine mutex
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::LockCtrl() {
    HTTP_MUTEX hMutex = CtrlMutex.load();
    if (hMutex == nullptr) {
        std::lock_guard<std::mutex> stMake(m_mtxMutexMake);
        hMutex = CtrlMutex.load();
        if (hMutex == nullptr) {
            hMutex = HTTP_MutexCreate();
            CtrlMutex.store(hMutex);
        }
    }
    if (hMutex != nullptr) {
        HTTP_MutexLock(hMutex);
    }
}

void CHTTPOfflineImpl::UnlockCtrl() {
    HTTP_MUTEX hMutex = CtrlMutex.load();
    if (hMutex != nullptr) {
        HTTP_MutexUnlock(hMutex);
    }
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineCtrlInit(uint32_t* pulCtrlNum) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineCtrlInit";
    uint32_t ulNum = (pulCtrlNum != nullptr && *pulCtrlNum < OFFLINE_MAX_CTRL_NUM) ? *pulCtrlNum
                                                                                      : OFFLINE_MAX_CTRL_NUM;
    if (pulCtrlNum == nullptr) {
        ulNum = 0;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Offline Ctrl Num : %d !", ulNum);
    if (m_pstCtrlStorage == nullptr) {
        m_pstCtrlStorage = static_cast<OfflineCtrl*>(calloc(OFFLINE_MAX_CTRL_NUM, sizeof(OfflineCtrl)));
        if (m_pstCtrlStorage == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Ctrl malloc failed.");
            return OFFLINE_E_NO_MEMORY;
        }
    }
    CtrlGuard stLock(*this);
    for (uint32_t i = 0; i < OFFLINE_MAX_CTRL_NUM; ++i) {
        ClearOfflineCtrl(&m_pstCtrlStorage[i]);
        m_pstCtrlStorage[i].ulHandle = i;
    }
    m_ulCtrlNum.store(ulNum);
    m_pstOfflineCtrlHead.store(m_pstCtrlStorage);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "m_pstOfflineCtrlHead : %p", static_cast<void*>(m_pstCtrlStorage));
    return OFFLINE_OK;
}

OfflineCtrl* CHTTPOfflineImpl::GetOfflineCtrlByHandle(uint32_t ulHandle) {
    OfflineCtrl* pstHead = m_pstOfflineCtrlHead.load();
    if (pstHead == nullptr || ulHandle >= m_ulCtrlNum.load()) {
        return nullptr;
    }
    return pstHead + ulHandle;
}

OfflineCtrl* CHTTPOfflineImpl::GetOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration) {
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
    if (pstCtrl == nullptr || ulGeneration == 0 || pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE ||
        pstCtrl->ulGeneration != ulGeneration) {
        return nullptr;
    }
    return pstCtrl;
}

bool CHTTPOfflineImpl::AllOfflineCtrlIdleLocked() {
    OfflineCtrl* pstHead = m_pstOfflineCtrlHead.load();
    if (pstHead == nullptr) {
        return true;
    }
    uint32_t ulNum = m_ulCtrlNum.load();
    for (uint32_t i = 0; i < ulNum; ++i) {
        if (pstHead[i].enCtrlState != OFFLINE_CTRL_IDLE) {
            return false;
        }
    }
    return true;
}

void* CHTTPOfflineImpl::PackCtrlRef(uint32_t ulHandle, uint32_t ulGeneration) {
    uintptr_t ulWord = (static_cast<uintptr_t>(ulGeneration) << 32) | static_cast<uintptr_t>(ulHandle);
    return reinterpret_cast<void*>(ulWord);
}

OfflineCtrlRef CHTTPOfflineImpl::UnpackCtrlRef(const void* pArg) {
    uintptr_t ulWord = reinterpret_cast<uintptr_t>(pArg);
    OfflineCtrlRef stRef;
    stRef.ulHandle = static_cast<uint32_t>(ulWord & 0xFFFFFFFFu);
    stRef.ulGeneration = static_cast<uint32_t>(ulWord >> 32);
    return stRef;
}

// ---------------------------------------------------------------------------
// Taking a block
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::ClearOfflineCtrl(OfflineCtrl* pstCtrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::FreeOfflineCtrlContent";
    if (pstCtrl->UploadFileTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer UploadFileTimer=%p", static_cast<void*>(pstCtrl->UploadFileTimer));
        OSAD_FreeRelTimer(pstCtrl->UploadFileTimer);
    }
    if (pstCtrl->DownloadFileTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer DownloadFileTimer=%p",
                static_cast<void*>(pstCtrl->DownloadFileTimer));
        OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
    }
    if (pstCtrl->pcDownloadTempPath != nullptr) {
        // The download did not complete: its bytes go, the target stays as it was.
        (void)unlink(pstCtrl->pcDownloadTempPath);
    }
    char** const appcTexts[] = {
        &pstCtrl->pcFileId,      &pstCtrl->pcLocalPath,     &pstCtrl->PreUploadURL,   &pstCtrl->pcDownloadPath,
        &pstCtrl->pcDownloadURL, &pstCtrl->pcResumeUpURL,   &pstCtrl->pcResumeDownURL, &pstCtrl->opAuth,
        &pstCtrl->pcSignature,   &pstCtrl->pcStaffaccount,  &pstCtrl->pcUserAgent,    &pstCtrl->pcErrorMsg,
        &pstCtrl->pcErrorCode,   &pstCtrl->pcErrorType,     &pstCtrl->pcDownloadTempPath,
        &pstCtrl->pcDownloadFinalPath,
    };
    for (char** ppcText : appcTexts) {
        Offline_FreeText(ppcText);
    }
    FreeFileParam(&pstCtrl->stFileParam);
    auto itParts = m_mapFilePart.find(pstCtrl->ulHandle);
    if (itParts != m_mapFilePart.end() && !itParts->second.empty()) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeFilePart handle = %d ", pstCtrl->ulHandle);
        FreeFilePart(&itParts->second);
    }
    uint32_t ulHandle = pstCtrl->ulHandle;
    uint32_t ulGeneration = pstCtrl->ulGeneration;
    memset(static_cast<void*>(pstCtrl), 0, sizeof(*pstCtrl));
    pstCtrl->ulHandle = ulHandle;
    pstCtrl->ulGeneration = ulGeneration;
}

uint32_t CHTTPOfflineImpl::OfflineCtrlInitMem(uint32_t ulHandle) {
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::OfflineCtrlInitMem", "pstCtrl is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    if (pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::OfflineCtrlInitMem", "OfflineCtrl is used");
        return OFFLINE_E_CTRL_IN_USE;
    }
    ClearOfflineCtrl(pstCtrl);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::CreateOfflineCtrlByHandle(uint32_t ulHandle, uint32_t* pulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateOfflineCtrlByHandle";
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    if (pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is used");
        return OFFLINE_E_CTRL_IN_USE;
    }
    ClearOfflineCtrl(pstCtrl);
    uint32_t ulGeneration = pstCtrl->ulGeneration + 1;
    if (ulGeneration == 0) {
        ulGeneration = 1;
    }
    pstCtrl->ulGeneration = ulGeneration;
    pstCtrl->enCtrlKind = OFFLINE_CTRL_KIND_EXCHANGE;
    pstCtrl->enCtrlState = OFFLINE_CTRL_PROCEEDING;
    if (pulGeneration != nullptr) {
        *pulGeneration = ulGeneration;
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::CreateOfflineCtrl(uint32_t ulTlsMode, uint32_t ulTimeOut, uint32_t* pulHandle,
                                             const char* pcTag, uint32_t* pulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateOfflineCtrl";
    if (pulHandle == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "NULL == phandle !");
        return OFFLINE_E_INVALID_PARAM;
    }
    uint32_t ulHandle = 0;
    uint32_t ulRet = CreateHTTPHandle(ulTlsMode, ulTimeOut, &ulHandle, pcTag);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateHTTPHandle fail !");
        return ulRet;
    }
    *pulHandle = ulHandle;
    ulRet = CreateOfflineCtrlByHandle(ulHandle, pulGeneration);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateOfflineCtrlByHandle fail !");
        HTTPAPI_ReleaseHandle(ulHandle);
        return ulRet;
    }
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Connection records
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::CreateHTTPHandle(uint32_t ulTlsMode, uint32_t ulTimeOut, uint32_t* pulHandle,
                                            const char* pcTag) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateHTTPHandle";
    if (pulHandle == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "NULL == phandle !");
        return OFFLINE_E_INVALID_PARAM;
    }
    stHttpHangleConfig stConfig;
    memset(&stConfig, 0, sizeof(stConfig));
    {
        // The login writes these settings under the engine mutex.
        CtrlGuard stLock(*this);
        if (m_stProxy.proxyIP != nullptr) {
            stConfig.stProxy.proxyIP = Offline_strdup(m_stProxy.proxyIP);
        }
        if (m_stProxy.proxyPort != 0) {
            stConfig.stProxy.proxyPort = m_stProxy.proxyPort;
        }
        if (m_stProxy.proxyAuthMode >= HTTPAPI_PROXY_AUTH_BASIC && m_stProxy.proxyAuthMode <= HTTPAPI_PROXY_AUTH_NTLM) {
            stConfig.stProxy.proxyAuthMode = m_stProxy.proxyAuthMode;
            stConfig.stProxy.proxyUserName = Offline_strdup(m_stProxy.proxyUserName);
            if (m_stProxy.pucProxyPd != nullptr && m_stProxy.ulPdLen != 0) {
                unsigned char aucPlain[OFFLINE_SECRET_BLOCK_LEN] = {0};
                uint32_t ulPlainLen = sizeof(aucPlain);
                uint32_t ulRet = Offline_CommonDecrypt(m_stProxy.pucProxyPd, m_stProxy.ulPdLen, m_stProxy.aucKey,
                                                       OFFLINE_SECRET_KEY_LEN, m_stProxy.aucIv, OFFLINE_SECRET_IV_LEN,
                                                       aucPlain, &ulPlainLen);
                if (ulRet != OFFLINE_OK || ulPlainLen > sizeof(aucPlain)) {
                    OPENSSL_cleanse(aucPlain, sizeof(aucPlain));
                    stLock.Unlock();
                    KEM_LOG(LOG_LEVEL_ERR, kFunc, "Decrypt failed: %u", ulRet);
                    FreeHandleConfig(&stConfig);
                    return OFFLINE_R_BAD_ARGUMENT;
                }
                char* pcPlain = static_cast<char*>(malloc(ulPlainLen + 1));
                if (pcPlain != nullptr) {
                    memcpy(pcPlain, aucPlain, ulPlainLen);
                    pcPlain[ulPlainLen] = '\0';
                }
                OPENSSL_cleanse(aucPlain, sizeof(aucPlain));
                if (pcPlain == nullptr) {
                    stLock.Unlock();
                    KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
                    FreeHandleConfig(&stConfig);
                    return OFFLINE_E_NO_MEMORY;
                }
                stConfig.stProxy.proxyPassword = pcPlain;
            }
        }
        if (m_stReverseProxy.reverseProxyIP != nullptr && m_stReverseProxy.reverseProxyIP[0] != '\0') {
            stConfig.stReverseProxy.reverseProxyIP = Offline_strdup(m_stReverseProxy.reverseProxyIP);
        }
        if (m_stReverseProxy.reverseProxyPort != 0) {
            stConfig.stReverseProxy.reverseProxyPort = m_stReverseProxy.reverseProxyPort;
        }
        stConfig.uiTlsMode = ulTlsMode;
        if (ulTlsMode != 0 && ulTlsMode != 1 && CopyTlsPara(m_stTlsPara, m_stTlsKeyPw, &stConfig.stTlsPara) != 0) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Decrypt failed: client key password");
            FreeHandleConfig(&stConfig);
            return OFFLINE_R_BAD_ARGUMENT;
        }
        stConfig.uiTimeout = (ulTimeOut != 0) ? ulTimeOut : timeout;
        stConfig.uiConnectTimeout = (ulTimeOut != 0) ? ulTimeOut : tryConnectTimeout;
        stConfig.uiDscp = DSCP;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyIP : %s",
            OfflineLogText(stConfig.stProxy.proxyIP).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyPort : %d", stConfig.stProxy.proxyPort);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyAuthMode : %d", stConfig.stProxy.proxyAuthMode);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyUserName : %s",
            OfflineLogText(stConfig.stProxy.proxyUserName).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFunc, "HTTPAPI_CreateHandle timeout=%d,tryConnectTimeout=%d", stConfig.uiTimeout,
            stConfig.uiConnectTimeout);

    uint32_t ulRet = HTTPAPI_CreateHandle(&stConfig, pcTag, pulHandle);
    FreeHandleConfig(&stConfig);
    if (ulRet != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_CreateHandle fail !");
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "HTTPAPI_CreateHandle : %d", *pulHandle);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::CreateHTTPHandleByHandle(uint32_t ulTlsMode, uint32_t ulHandle, uintptr_t ulWord) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateHTTPHandleByHandle";
    stHttpHangleConfig stConfig;
    memset(&stConfig, 0, sizeof(stConfig));
    {
        CtrlGuard stLock(*this);
        stConfig.uiTlsMode = ulTlsMode;
        if (ulTlsMode != 0 && ulTlsMode != 1 && CopyTlsPara(m_stTlsPara, m_stTlsKeyPw, &stConfig.stTlsPara) != 0) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Decrypt failed: client key password");
            FreeHandleConfig(&stConfig);
            return OFFLINE_R_BAD_ARGUMENT;
        }
        stConfig.uiTimeout = timeout;
        stConfig.uiConnectTimeout = tryConnectTimeout;
    }
    uint32_t ulRet = HTTPAPI_CreateHandleByHandle(&stConfig, ulHandle, ulWord);
    FreeHandleConfig(&stConfig);
    if (ulRet != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_CreateHandleByHandle fail !");
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Releasing a block
// ---------------------------------------------------------------------------

bool CHTTPOfflineImpl::DetachOfflineCtrlLocked(OfflineCtrl* pstCtrl) {
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
        return false;
    }
    ClearOfflineCtrl(pstCtrl);
    return true;
}

void CHTTPOfflineImpl::FinishOfflineCtrlRelease(uint32_t ulHandle) {
    // The block is already clear: the transport cannot issue the handle to a
    // new exchange before this release, and a callback that still runs for
    // the old use finds an idle block.
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::FreeOfflineCtrlContent", "HTTPAPI_ReleaseHandle Handle : %d", ulHandle);
    HTTPAPI_ReleaseHandle(ulHandle);
    CheckSDKUniniting();
}

void CHTTPOfflineImpl::FreeOfflineCtrlContent(OfflineCtrl* pstCtrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::FreeOfflineCtrlContent";
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is NULL");
        return;
    }
    // The handle is read under the mutex: a reset of the block rewrites it.
    CtrlGuard stLock(*this);
    uint32_t ulHandle = pstCtrl->ulHandle;
    if (ulHandle >= m_ulCtrlNum.load()) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is invalid, handle : %d", ulHandle);
        return;
    }
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
        return;
    }
    if (DeferReleaseWhilePinnedLocked(pstCtrl)) {
        return;
    }
    DetachOfflineCtrlLocked(pstCtrl);
    stLock.Unlock();
    FinishOfflineCtrlRelease(ulHandle);
}

bool CHTTPOfflineImpl::DeferReleaseWhilePinnedLocked(OfflineCtrl* pstCtrl) {
    if (pstCtrl->ulPinCount == 0) {
        return false;
    }
    // An owner is calling the transport on the handle: the handle must not
    // go to another exchange under it. The use ends now (no callback of the
    // host follows); the last unpin carries the release out.
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::FreeOfflineCtrlContent", "handle %d is in use, free late",
            pstCtrl->ulHandle);
    pstCtrl->enCtrlState = OFFLINE_CTRL_USED_RELEASEREQ;
    pstCtrl->bReleasePending = 1;
    pstCtrl->OffLineRspNotify = nullptr;
    pstCtrl->offlineProgNotify = nullptr;
    return true;
}

bool CHTTPOfflineImpl::FreeOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration) {
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    if (pstCtrl == nullptr) {
        return false;
    }
    if (DeferReleaseWhilePinnedLocked(pstCtrl)) {
        return true;
    }
    DetachOfflineCtrlLocked(pstCtrl);
    stLock.Unlock();
    FinishOfflineCtrlRelease(ulHandle);
    return true;
}

bool CHTTPOfflineImpl::PinOfflineCtrl(uint32_t ulHandle, uint32_t ulGeneration) {
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    if (pstCtrl == nullptr || pstCtrl->bReleasePending != 0) {
        return false;
    }
    ++pstCtrl->ulPinCount;
    return true;
}

void CHTTPOfflineImpl::UnpinOfflineCtrl(uint32_t ulHandle, uint32_t ulGeneration) {
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    if (pstCtrl == nullptr || pstCtrl->ulPinCount == 0) {
        return;
    }
    if (--pstCtrl->ulPinCount != 0 || pstCtrl->bReleasePending == 0) {
        return;
    }
    DetachOfflineCtrlLocked(pstCtrl);
    stLock.Unlock();
    FinishOfflineCtrlRelease(ulHandle);
}

uint32_t CHTTPOfflineImpl::CheckOfflineCtrlState(OfflineCtrl* pstCtrl, EN_OFFLINE_CTRL_STATE enExpected) {
    static const char* const kFunc = "CHTTPOfflineImpl::CheckOfflineCtrlState";
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULLL.");
        return 0;
    }
    CtrlGuard stLock(*this);
    if (pstCtrl->enCtrlState == enExpected) {
        return 1;
    }
    if (m_enInitState.load() == OFFLINE_SDK_RELEASING && pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is already uninit.");
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl->enCtrlState is not same as enCtrlState");
    }
    return 0;
}

void CHTTPOfflineImpl::FreeOfflineCtrl(uint32_t ulHandle) {
    static const char* const kFunc = "CHTTPOfflineImpl::FreeOfflineCtrl";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeOfflineCtrl handle = %d", ulHandle);
    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
    if (pstCtrl == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Ctrl is NULL.");
        return;
    }
    switch (pstCtrl->enCtrlState) {
        case OFFLINE_CTRL_IDLE:
            break;
        case OFFLINE_CTRL_PROCEEDING:
            // A synchronous exchange on another thread owns its block: it is
            // only marked, and its owner releases it when the exchange ends.
            if (IsHostTransfer(pstCtrl) && pstCtrl->ulPinCount == 0) {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "OFFLINE_CTRL_PROCEEDING, free normal ");
                DetachOfflineCtrlLocked(pstCtrl);
                stLock.Unlock();
                FinishOfflineCtrlRelease(ulHandle);
                return;
            }
            KEM_LOG(LOG_LEVEL_INF, kFunc, "RUNNING or UPLOAD or DOWNLOAD state, free late");
            pstCtrl->enCtrlState = OFFLINE_CTRL_USED_RELEASEREQ;
            if (IsHostTransfer(pstCtrl)) {
                pstCtrl->bReleasePending = 1;
            }
            break;
        case OFFLINE_CTRL_RUNNING:
        case OFFLINE_CTRL_USED_UPLOAD:
        case OFFLINE_CTRL_USED_DOWNLOAD:
            KEM_LOG(LOG_LEVEL_INF, kFunc, "RUNNING or UPLOAD or DOWNLOAD state, free late");
            pstCtrl->enCtrlState = OFFLINE_CTRL_USED_RELEASEREQ;
            break;
        case OFFLINE_CTRL_USED_RELEASEREQ:
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "OFFLINE_CTRL_USED_RELEASEREQ, already free!");
            break;
        default:
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "error state = %d", static_cast<int>(pstCtrl->enCtrlState));
            break;
    }
}

uint32_t CHTTPOfflineImpl::OfflineRelease(uint32_t uiFileHandle) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineRelease";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineRelease,CtrlHandle is:=============================%d", uiFileHandle);
    CtrlGuard stLock(*this);
    if (m_pcUserId == nullptr || m_pstCurTransSer == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or CurServerUrl is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(uiFileHandle);
    if (pstCtrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULL.");
        stLock.Unlock();
        kem_exception_raise_interface_err("fileHandle", 0, "kem_offlinefile_release", OFFLINE_MODULE);
        return OFFLINE_E_INVALID_HANDLE;
    }
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "already release,CtrlHandle is:=============================%d", uiFileHandle);
        return OFFLINE_E_INVALID_HANDLE;
    }
    // The host holds the handles of its own transfers only; a block of a
    // synchronous exchange or of an engine-internal request is not its to touch.
    if (!IsHostTransfer(pstCtrl)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "fileHandle is invalid.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    switch (pstCtrl->enCtrlState) {
        case OFFLINE_CTRL_PROCEEDING:
            if (pstCtrl->ulPinCount == 0) {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "OFFLINE_CTRL_PROCEEDING, free normal ");
                DetachOfflineCtrlLocked(pstCtrl);
                stLock.Unlock();
                FinishOfflineCtrlRelease(uiFileHandle);
                return OFFLINE_OK;
            }
            KEM_LOG(LOG_LEVEL_INF, kFunc, "RUNNING state, free late");
            pstCtrl->enCtrlState = OFFLINE_CTRL_USED_RELEASEREQ;
            pstCtrl->bReleasePending = 1;
            return OFFLINE_OK;
        case OFFLINE_CTRL_RUNNING:
        case OFFLINE_CTRL_USED_UPLOAD:
        case OFFLINE_CTRL_USED_DOWNLOAD:
            KEM_LOG(LOG_LEVEL_INF, kFunc, "RUNNING state, free late");
            pstCtrl->enCtrlState = OFFLINE_CTRL_USED_RELEASEREQ;
            return OFFLINE_OK;
        case OFFLINE_CTRL_USED_RELEASEREQ:
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "OFFLINE_CTRL_USED_RELEASEREQ, already free!");
            return OFFLINE_OK;
        default:
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "error state = %d", static_cast<int>(pstCtrl->enCtrlState));
            return OFFLINE_OK;
    }
}

uint32_t CHTTPOfflineImpl::OfflineCancel(uint32_t uiFileHandle) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineCancel";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineCancel,CtrlHandle is:=============================%d", uiFileHandle);
    CtrlGuard stLock(*this);
    if (m_pcUserId == nullptr || m_pstCurTransSer == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or CurServerUrl is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(uiFileHandle);
    if (pstCtrl == nullptr) {
        stLock.Unlock();
        kem_exception_raise_interface_err("fileHandle", 0, "kem_offlinefile_cancel", OFFLINE_MODULE);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    if (pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE || !IsHostTransfer(pstCtrl)) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "fileHandle is invalid.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    // Its owner may be calling the transport on the handle right now: the
    // callbacks go at once, the block when the owner lets go of it.
    if (DeferReleaseWhilePinnedLocked(pstCtrl)) {
        return OFFLINE_OK;
    }
    uint32_t ulPartTrans = PartTrans;
    DetachOfflineCtrlLocked(pstCtrl);
    stLock.Unlock();
    if (ulPartTrans == 1) {
        HTTPAPI_SetDownloadMode(uiFileHandle, 0);
    }
    FinishOfflineCtrlRelease(uiFileHandle);
    return OFFLINE_OK;
}
