// Control blocks as the engine uses them: taking a block with its transport
// handle, the connection record, releasing, the host's release and cancel
// and the logout's (the table itself: httpofflineimpl_ctrltable.cpp).

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"
#include "platform/exception/kem_exception.h"

// Joins the engine's calls to the control-block table and to the HTTP transport. A block is taken
// by having the transport issue a handle and then claiming the table slot that has the handle's
// number, so one number names both. Connection settings are copied under the engine mutex into a
// temporary record, handed to the transport with the mutex dropped, and wiped straight after.
// Releases from the host, a cancel or a logout go through the table's MarkRelease, and the table
// calls back through CtrlOwner to return the handle once the block is cleared.
static_assert(sizeof(void*) >= 8, "a packed block reference needs 64-bit pointers");

namespace {

// Copies the login's TLS parameters into a connection record; the client-key
// password, held enciphered, is deciphered into it. 0, or non-zero when the
// password cannot be deciphered.
uint32_t CopyTlsPara(const OfflineTlsPara& stFrom, const OfflineSecretRecord& stKeyPw, stHttpTlsPara* pstTo) {
    // These copies belong to the record from here on. When the password at the end cannot be
    // deciphered they are still in it, so a caller has to run FreeHandleConfig on failure as well
    // as on success.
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
    // Fields that were never filled are null here, because both callers zero the record before
    // they start. That lets one routine serve the half-filled record of an error path and the
    // complete one after the transport call.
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
    // Clears what the frees leave behind, such as lengths, modes and ports. OPENSSL_cleanse is
    // used because a plain memset of a record that is about to go out of scope may be dropped by
    // the optimizer.
    OPENSSL_cleanse(pstConfig, sizeof(*pstConfig));
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine mutex and the table's owner
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::LockCtrl() { m_stTable.Lock(); }

// Pairs one to one with LockCtrl. The mutex is recursive, so nested guards on one thread are fine,
// but other threads get in only after the outermost unlock.
void CHTTPOfflineImpl::UnlockCtrl() { m_stTable.Unlock(); }

// The table calls this lazily on the first lock, and again on a later lock if no mutex came back.
HTTP_MUTEX CHTTPOfflineImpl::CtrlOwner::MakeEngineMutex() { return HTTP_MutexCreate(); }

// Runs from the table's ClearLocked, with the engine mutex held, because the parameter's layout is
// known to the engine and not to the table.
void CHTTPOfflineImpl::CtrlOwner::FreeBlockFileParam(stFileParam* pstFileParam) {
    m_stEngine.FreeFileParam(pstFileParam);
}

void CHTTPOfflineImpl::CtrlOwner::GiveHandleBack(uint32_t ulHandle, EN_OFFLINE_RELEASE_BY enBy) {
    // The block is already clear: the transport cannot issue the handle to a
    // new exchange before this release, and a callback that still runs for
    // the old use finds an idle block.
    if (enBy == OFFLINE_RELEASE_BY_CANCEL) {
        // PartTrans is copied out under the mutex so that the transport is called without it. The
        // download mode has to be set before the handle is released, since afterwards the number
        // may already belong to another exchange.
        uint32_t ulPartTrans = 0;
        {
            CtrlGuard stLock(m_stEngine);
            ulPartTrans = m_stEngine.PartTrans;
        }
        if (ulPartTrans == 1) {
            HTTPAPI_SetDownloadMode(ulHandle, 0);
        }
    }
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::FreeOfflineCtrlContent", "HTTPAPI_ReleaseHandle Handle : %d", ulHandle);
    HTTPAPI_ReleaseHandle(ulHandle);
    // Comes last: the block is idle and the handle is back with the transport by the time the
    // engine checks on its own shutdown.
    m_stEngine.CheckSDKUniniting();
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineCtrlInit(uint32_t* pulCtrlNum) {
    // A null count opens the table with 0 blocks, and then each lookup by handle answers null.
    return m_stTable.Open(pulCtrlNum != nullptr ? *pulCtrlNum : 0);
}

// Checks the range only. The block returned may be idle or may serve a later use of the same
// handle; code that remembers a use should ask with its generation instead.
OfflineCtrl* CHTTPOfflineImpl::GetOfflineCtrlByHandle(uint32_t ulHandle) { return m_stTable.ByHandle(ulHandle); }

// The caller must hold the engine mutex, and may use the returned block only while it keeps
// holding it.
OfflineCtrl* CHTTPOfflineImpl::GetOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration) {
    return m_stTable.CurrentLocked({ulHandle, ulGeneration});
}

// Packs a use into one pointer-sized word, generation in the upper 32 bits and handle in the lower
// 32. Handle 5 in generation 3 becomes 0x0000000300000005. The result is a number in pointer form
// and must not be dereferenced; a callback that gets it back can tell whether its use is still
// current without holding a pointer to the block.
void* CHTTPOfflineImpl::PackCtrlRef(uint32_t ulHandle, uint32_t ulGeneration) {
    uintptr_t ulWord = (static_cast<uintptr_t>(ulGeneration) << 32) | static_cast<uintptr_t>(ulHandle);
    return reinterpret_cast<void*>(ulWord);
}

// Exact inverse of PackCtrlRef: 0x0000000300000005 gives handle 5 and generation 3. A null
// argument gives generation 0, which the table does not accept as a current use.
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

uint32_t CHTTPOfflineImpl::CreateOfflineCtrl(uint32_t ulTlsMode, uint32_t ulTimeOut, uint32_t* pulHandle,
                                             const char* pcTag, uint32_t* pulGeneration, EN_OFFLINE_CTRL_KIND enKind) {
    static const char* const kFunc = "CHTTPOfflineImpl::CreateOfflineCtrl";
    if (pulHandle == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "NULL == phandle !");
        return OFFLINE_E_INVALID_PARAM;
    }
    uint32_t ulHandle = 0;
    // The transport picks the handle, and that number is then the index of the block. This is why
    // the handle comes first and the block second.
    uint32_t ulRet = CreateHTTPHandle(ulTlsMode, ulTimeOut, &ulHandle, pcTag);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateHTTPHandle fail !");
        return ulRet;
    }
    *pulHandle = ulHandle;
    // A handle that the transport has just issued belongs to this caller.
    ulRet = m_stTable.Take(ulHandle, enKind, pulGeneration);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateOfflineCtrlByHandle fail !");
        // The table has no block for this use, so nothing else would return the handle. It goes
        // straight back to the transport here, not through GiveHandleBack, which belongs to a
        // block that was cleared.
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
    // Zeroing makes each setting that is skipped below read as null or 0, and it makes
    // FreeHandleConfig usable from any of the early returns.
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
        // User name and password are copied only for a mode within this range. For any other value
        // the record keeps mode 0 and no credentials, even if a login has stored some.
        if (m_stProxy.proxyAuthMode >= HTTPAPI_PROXY_AUTH_BASIC && m_stProxy.proxyAuthMode <= HTTPAPI_PROXY_AUTH_NTLM) {
            stConfig.stProxy.proxyAuthMode = m_stProxy.proxyAuthMode;
            stConfig.stProxy.proxyUserName = Offline_strdup(m_stProxy.proxyUserName);
            if (m_stProxy.pucProxyPd != nullptr && m_stProxy.ulPdLen != 0) {
                unsigned char aucPlain[OFFLINE_SECRET_BLOCK_LEN] = {0};
                // In and out value: it goes in as the buffer's capacity and comes back as the
                // number of plain bytes. The check below rejects a length beyond the buffer before
                // it is used for the copy.
                uint32_t ulPlainLen = sizeof(aucPlain);
                uint32_t ulRet = Offline_CommonDecrypt(m_stProxy.pucProxyPd, m_stProxy.ulPdLen, m_stProxy.aucKey,
                                                       OFFLINE_SECRET_KEY_LEN, m_stProxy.aucIv, OFFLINE_SECRET_IV_LEN,
                                                       aucPlain, &ulPlainLen);
                if (ulRet != OFFLINE_OK || ulPlainLen > sizeof(aucPlain)) {
                    OPENSSL_cleanse(aucPlain, sizeof(aucPlain));
                    // Dropped early so that logging and freeing run outside the engine mutex. The
                    // record is local, so it needs no lock.
                    stLock.Unlock();
                    KEM_LOG(LOG_LEVEL_ERR, kFunc, "Decrypt failed: %u", ulRet);
                    FreeHandleConfig(&stConfig);
                    return OFFLINE_R_BAD_ARGUMENT;
                }
                // One byte more than the plain text, because the deciphered bytes carry no
                // terminator that could be relied on: 8 bytes of password take 9 bytes here.
                char* pcPlain = static_cast<char*>(malloc(ulPlainLen + 1));
                if (pcPlain != nullptr) {
                    memcpy(pcPlain, aucPlain, ulPlainLen);
                    pcPlain[ulPlainLen] = '\0';
                }
                // Wiped before the allocation result is looked at, so that the stack copy is gone
                // on both paths.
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
        // The tests run left to right, so for modes 0 and 1 the TLS parameters are not copied and
        // the key password is not deciphered.
        if (ulTlsMode != 0 && ulTlsMode != 1 && CopyTlsPara(m_stTlsPara, m_stTlsKeyPw, &stConfig.stTlsPara) != 0) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Decrypt failed: client key password");
            FreeHandleConfig(&stConfig);
            return OFFLINE_R_BAD_ARGUMENT;
        }
        // One caller value sets both limits: 30 gives 30 for the whole exchange and 30 for
        // connecting. With 0, each falls back to its own engine-wide setting, and these two can
        // differ.
        stConfig.uiTimeout = (ulTimeOut != 0) ? ulTimeOut : timeout;
        stConfig.uiConnectTimeout = (ulTimeOut != 0) ? ulTimeOut : tryConnectTimeout;
        stConfig.uiDscp = DSCP;
    }
    // Logs from the local record, after the mutex is dropped. The proxy password is left out of
    // these lines on purpose of keeping it out of the log.
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyIP : %s",
            OfflineLogText(stConfig.stProxy.proxyIP).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyPort : %d", stConfig.stProxy.proxyPort);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyAuthMode : %d", stConfig.stProxy.proxyAuthMode);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpHangleConfig.stProxy.proxyUserName : %s",
            OfflineLogText(stConfig.stProxy.proxyUserName).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFunc, "HTTPAPI_CreateHandle timeout=%d,tryConnectTimeout=%d", stConfig.uiTimeout,
            stConfig.uiConnectTimeout);

    uint32_t ulRet = HTTPAPI_CreateHandle(&stConfig, pcTag, pulHandle);
    // Runs before the result is examined, so the deciphered passwords do not outlive the call on
    // either path.
    FreeHandleConfig(&stConfig);
    if (ulRet != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_CreateHandle fail !");
        // Transport errors are shifted by a fixed base, so a caller can recover the transport's
        // own code by subtracting OFFLINE_E_TRANSPORT.
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "HTTPAPI_CreateHandle : %d", *pulHandle);
    return OFFLINE_OK;
}

// Variant for a handle the caller already names. Only the TLS mode, TLS parameters and the two
// engine-wide time limits are filled in; proxy, reverse proxy and DSCP stay zero in the record.
// The word is passed through to the transport unread.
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

void CHTTPOfflineImpl::FreeOfflineCtrlContent(OfflineCtrl* pstCtrl) { m_stTable.ReleaseBlock(pstCtrl); }

// Release for an owner that remembers its use. If the handle has since gone to a later use,
// nothing is touched and the answer is false.
bool CHTTPOfflineImpl::FreeOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration) {
    return m_stTable.Release({ulHandle, ulGeneration});
}

// Returns 1 when the block is in the expected state, else 0. The mutex is dropped on return, so
// the answer is a snapshot: a caller that must act on the state without a gap has to hold the
// engine mutex around both.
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
    // Only the log text depends on this. A block marked for release during shutdown is reported as
    // already ended, and the result is 0 either way.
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
    // The logout reason lets MarkRelease touch blocks that are not the host's own transfers, which
    // a host release or cancel may not.
    if (m_stTable.MarkRelease(ulHandle, OFFLINE_RELEASE_BY_LOGOUT) == OFFLINE_MARK_NO_BLOCK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Ctrl is NULL.");
    }
}

// The host's release and cancel: only with a login, and only of the host's
// own transfers (the table's one switch decides what the handle's use gets).
uint32_t CHTTPOfflineImpl::HostRelease(uint32_t uiFileHandle, EN_OFFLINE_RELEASE_BY enBy) {
    const bool bCancel = enBy == OFFLINE_RELEASE_BY_CANCEL;
    const char* const kFunc = bCancel ? "CHTTPOfflineImpl::OfflineCancel" : "CHTTPOfflineImpl::OfflineRelease";
    {
        // Guards only the login check. MarkRelease takes the mutex again by itself, and the
        // release it may carry out calls the transport.
        CtrlGuard stLock(*this);
        if (m_pcUserId == nullptr || m_pstCurTransSer == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or CurServerUrl is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
    }
    // Only a number outside the table raises an interface error to the host. An idle block or one
    // that is not the host's gives the same return code quietly. The other outcomes, including a
    // release that is merely marked or was marked earlier, count as success.
    switch (m_stTable.MarkRelease(uiFileHandle, enBy)) {
        case OFFLINE_MARK_NO_BLOCK:
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstCtrl is NULL.");
            kem_exception_raise_interface_err("fileHandle", 0, bCancel ? "kem_offlinefile_cancel" : "kem_offlinefile_release",
                                              OFFLINE_MODULE);
            return OFFLINE_E_INVALID_HANDLE;
        case OFFLINE_MARK_IDLE:
        case OFFLINE_MARK_NOT_HOSTS:
            return OFFLINE_E_INVALID_HANDLE;
        default:
            return OFFLINE_OK;
    }
}

uint32_t CHTTPOfflineImpl::OfflineRelease(uint32_t uiFileHandle) {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineRelease",
            "OfflineRelease,CtrlHandle is:=============================%d", uiFileHandle);
    return HostRelease(uiFileHandle, OFFLINE_RELEASE_BY_HOST);
}

uint32_t CHTTPOfflineImpl::OfflineCancel(uint32_t uiFileHandle) {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineCancel",
            "OfflineCancel,CtrlHandle is:=============================%d", uiFileHandle);
    return HostRelease(uiFileHandle, OFFLINE_RELEASE_BY_CANCEL);
}
