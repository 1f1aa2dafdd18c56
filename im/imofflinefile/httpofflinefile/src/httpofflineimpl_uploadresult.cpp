// What happens to an upload once its bytes are with the transport: progress
// and the inactivity timer, the completion, the result processing on the
// dispatcher (commit, share link or download URL, the host's result), the
// retry on the default port, and the failure report of every upload path.
//
// One final result per upload: whoever delivers it (the result processing,
// the inactivity expiry or a failure report) first claims it under the engine
// mutex (ClaimUploadResultLocked: the table's claim, delivering); the others
// then find the use claimed or ended and do nothing. A multi-part upload
// first settles its outcome among its own threads (claim settled,
// httpofflineimpl_multipart.cpp): only the one path that settled it goes on
// to this claim, through the failure report or a message for the result
// processing.

#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

bool Present(const char* pcText) {
    return pcText != nullptr && pcText[0] != '\0';
}

void FreeResultTexts(OfflineRspResult* pstResult) {
    char** const appcTexts[] = {&pstResult->file_id,  &pstResult->plain_access_code, &pstResult->url,
                                &pstResult->code_msg, &pstResult->error_code,        &pstResult->error_type};
    for (char** ppcText : appcTexts) {
        free(*ppcText);
        *ppcText = nullptr;
    }
}

// A copy of a text the reply really carried (an error reply read from a body
// that is none gives empty texts: they are no texts).
char* PresentCopy(const char* pcText) {
    return Present(pcText) ? Offline_strdup(pcText) : nullptr;
}

// A status that means the login may have been lost.
bool LoginMayBeLost(uint32_t ulStatus) {
    return ulStatus >= 400 || (ulStatus >= 105 && ulStatus <= 107);
}

}  // namespace

// ---------------------------------------------------------------------------
// The claim of the final result
// ---------------------------------------------------------------------------

bool CHTTPOfflineImpl::ClaimUploadResultLocked(OfflineCtrlRef stRef, offLineRspNotifyFunc* ppfnRsp, void** ppUserInfo) {
    OfflineCtrl* pstCtrl = m_stTable.CurrentLocked(stRef);
    if (pstCtrl == nullptr || !m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_DELIVERING)) {
        return false;
    }
    if (pstCtrl->UploadFileTimer != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::UploadRspNotifyProcess", "FreeRelTimer UploadFileTimer=%p",
                static_cast<void*>(pstCtrl->UploadFileTimer));
        OSAD_FreeRelTimer(pstCtrl->UploadFileTimer);
        pstCtrl->UploadFileTimer = nullptr;
    }
    // A single upload that the host released wants no result. A multi-part
    // upload only gets here once its outcome is settled (every part on the
    // server, or a part failed): the host hears of it even after a release.
    const bool bHostReleased = pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ && pstCtrl->bMultiPart == 0;
    *ppfnRsp = bHostReleased ? nullptr : pstCtrl->OffLineRspNotify;
    *ppUserInfo = pstCtrl->userInfo;
    return true;
}

void CHTTPOfflineImpl::DeliverUploadResult(OfflineCtrlRef stRef, offLineRspNotifyFunc pfnRsp, void* pUserInfo,
                                           uint32_t ulCode, OfflineRspResult* pstResult) {
    if (pfnRsp != nullptr) {
        pfnRsp(stRef.ulHandle, ulCode, pstResult, pUserInfo);
    } else {
        KEM_LOG(LOG_LEVEL_WAR, "CHTTPOfflineImpl::UploadFileErrorPro", "OffLineRspNotify is NULL");
    }
    FreeResultTexts(pstResult);
    if (!FreeOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration)) {
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::UploadRspNotifyProcess", "pOfflineCtrl is already release ");
    }
}

// ---------------------------------------------------------------------------
// Progress and inactivity
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::UploadRrogressNotify(uint32_t ulHandle, uint64_t ullTotal, uint64_t ullNow) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadRrogressNotify";
    CHTTPOfflineImpl& stEngine = Instance();
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadRrogressNotify in handle=%d", ulHandle);
    offLineProgNotifyFunc pfnProg = nullptr;
    void* pUserInfo = nullptr;
    uint32_t ulGeneration = 0;
    {
        // The transport issues the handle to no other use while this call
        // runs, so the block's current use is the transfer's.
        CtrlGuard stLock(stEngine);
        OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlByHandle(ulHandle);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return;
        }
        ulGeneration = pstCtrl->ulGeneration;
        if (pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
            const bool bReleaseAsked = pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ &&
                                       pstCtrl->enClaim == OFFLINE_CLAIM_OPEN && pstCtrl->bMultiPart == 0;
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc,
                    "pOfflineCtrl is already uninit or enCtrlState is not OFFLINE_CTRL_USED_UPLOAD.");
            if (bReleaseAsked) {
                // The host released the upload while it ran: it ends here, without a result.
                stEngine.FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
            }
            return;
        }
        pfnProg = pstCtrl->offlineProgNotify;
        pUserInfo = pstCtrl->userInfo;
        if (pstCtrl->UploadFileTimer == nullptr) {
            pstCtrl->UploadFileTimer =
                OSAD_CreateRelTimerM(&CHTTPOfflineImpl::UploadFileTimerProc, 0, __LINE__, __FILE__);
            if (pstCtrl->UploadFileTimer == nullptr) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateRelTimer uploadtimer Fail handle=%d!", ulHandle);
            }
        }
        if (pstCtrl->UploadFileTimer != nullptr) {
            uint32_t ulStart = OSAD_StartRelTimer(pstCtrl->UploadFileTimer, OfflineTransferIdleMs(),
                                                  PackCtrlRef(ulHandle, ulGeneration));
            if (ulStart != 0) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "StartRelTimer UploadTimer Fail: %x", ulStart);
                OSAD_FreeRelTimer(pstCtrl->UploadFileTimer);
                pstCtrl->UploadFileTimer = nullptr;
            }
        }
    }
    if (pfnProg != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "uploadRrogresssnotify \n");
        pfnProg(ulHandle, ullTotal, ullNow, pUserInfo);
    }
    if (stEngine.m_enInitState.load() == OFFLINE_SDK_RELEASING) {
        // The engine is going away: the transfer ends without a result.
        bool bOwn;
        {
            CtrlGuard stLock(stEngine);
            offLineRspNotifyFunc pfnRsp = nullptr;
            bOwn = stEngine.ClaimUploadResultLocked({ulHandle, ulGeneration}, &pfnRsp, &pUserInfo);
        }
        if (bOwn) {
            stEngine.FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadRrogressNotify end \n");
}

void CHTTPOfflineImpl::UploadFileTimerProc(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadFileTimerProc";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileTimerProc in ");
    if (pArg == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return;
    }
    const OfflineCtrlRef stRef = UnpackCtrlRef(pArg);
    CHTTPOfflineImpl& stEngine = Instance();
    {
        CtrlGuard stLock(stEngine);
        OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
            return;
        }
    }
    (void)stEngine.ReportUploadFailure(stRef.ulHandle, stRef.ulGeneration, OFFLINE_E_UPLOAD_TIMEOUT,
                                       OFFLINE_E_UPLOAD_TIMEOUT, OFFLINE_CALLBACK_UPLOAD, true);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileTimerProc end ");
}

// ---------------------------------------------------------------------------
// Completion
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::UploadFileRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp,
                                               uintptr_t ulWord) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadFileRspNotify";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileRspNotify in handle : %d enCode=%d", ulHandle, ulCode);
    RspNotifyMsg stMsg;
    stMsg.ulType = OFFLINE_RSP_UPLOAD;
    stMsg.ulHandle = ulHandle;
    stMsg.ulCode = ulCode;
    stMsg.ulUserWord = ulWord;
    if (pstRsp != nullptr) {
        stMsg.ulStatusCode = pstRsp->ulStatusCode;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileRspNotify in statuscode : %d", pstRsp->ulStatusCode);
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            stMsg.strBody.assign(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
            stMsg.ulBodyLen = pstRsp->stHttpBody.ulBodyLen;
        }
    }
    CHTTPOfflineImpl& stEngine = Instance();
    CtrlGuard stLock(stEngine);
    OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlByHandle(ulHandle);
    if (pstCtrl == nullptr || pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "pOfflineCtrl is already release ");
        return 0;
    }
    stMsg.ulGeneration = pstCtrl->ulGeneration;
    stEngine.PushRspNotifyLocked(std::move(stMsg));
    return 0;
}

// ---------------------------------------------------------------------------
// Result processing (dispatcher thread)
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::UploadRspNotifyProcess(RspNotifyMsg* pstMsg) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadRspNotifyProcess";
    if (pstMsg == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    const OfflineCtrlRef stRef = {pstMsg->ulHandle, pstMsg->ulGeneration};
    uint32_t bIsRetry = 0;
    uint32_t bMultiPart = 0;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        // Open for a single upload; settled for a multi-part one.
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || !COfflineCtrlTable::ClaimAllowed(pstCtrl->enClaim, OFFLINE_CLAIM_DELIVERING)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return OFFLINE_E_INVALID_HANDLE;
        }
        bIsRetry = pstCtrl->bIsRetry;
        bMultiPart = pstCtrl->bMultiPart;
        enMode = m_enServerMode;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->bIsRetry : %d", bIsRetry);
    if (bIsRetry == 0) {
        (void)CheckNeedLogInAgain(pstMsg);
    }
    // A transfer that could not reach its server goes once more to the
    // default port of its scheme; that transfer's completion brings the result.
    if (enMode == OFFLINE_SERVER_MODE_CLOUD && bMultiPart == 0 && bIsRetry == 0 &&
        (pstMsg->ulCode == HTTPAPI_E_TIMEOUT || pstMsg->ulCode == HTTPAPI_E_UNREACHABLE) &&
        RetryUpload(stRef.ulHandle, stRef.ulGeneration) == OFFLINE_OK) {
        return OFFLINE_OK;
    }

    OfflineRspResult stResult;
    memset(&stResult, 0, sizeof(stResult));
    stResult.callback_type = OFFLINE_CALLBACK_UPLOAD;
    stResult.handle = stRef.ulHandle;
    stResult.status_code = pstMsg->ulStatusCode;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadRspNotifyProcess,CtrlHandle is:=============================%d",
            stRef.ulHandle);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadRspNotifyProcess,StatusCode : %d", pstMsg->ulStatusCode);

    offLineRspNotifyFunc pfnRsp = nullptr;
    void* pUserInfo = nullptr;
    // The commit and the link chain take a while: the handle stays this
    // upload's until its result is out, whatever the host does meanwhile.
    COfflineCtrlTable::Pin stPin(m_stTable);
    {
        CtrlGuard stLock(*this);
        if (!ClaimUploadResultLocked(stRef, &pfnRsp, &pUserInfo) || !stPin.Take(stRef)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineCtrl is NULL");
            return OFFLINE_E_INVALID_PARAM;
        }
    }

    uint32_t ulRet = pstMsg->ulCode;
    if (pfnRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "the upload was released, no result");
    } else if (ulRet == OFFLINE_OK && (pstMsg->ulStatusCode == 200 || pstMsg->ulStatusCode == 201)) {
        char* pcMd5 = nullptr;
        char* pcGroupId = nullptr;
        OfflineCtrl* pstCtrl = nullptr;
        bool bCommit = false;
        {
            CtrlGuard stLock(*this);
            pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
            if (pstCtrl != nullptr) {
                stResult.file_id = Offline_strdup(pstCtrl->pcFileId);
                pcMd5 = Offline_strdup(pstCtrl->stFileParam.pcMd5);
                pcGroupId = Offline_strdup(pstCtrl->stFileParam.pcGroupId);
                // Only a multi-part upload whose parts cover the file is
                // committed; one the server already held (201) has nothing to
                // name, and one the host has cancelled makes no file.
                bCommit = bMultiPart == 1 && pstCtrl->enClaim != OFFLINE_CLAIM_ENDED &&
                          pstCtrl->llExistFileSize + pstCtrl->llCurTransFileSize >= pstCtrl->stFileParam.lFileSize;
            }
        }
        bool bCommitFailed = false;
        if (bCommit) {
            ulRet = FinishUploadPart(pstCtrl);
            if (ulRet != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "FinishUploadPart fail");
                // A login that has gone has no status of its own.
                stResult.status_code = ulRet == OFFLINE_E_NOT_LOGGED_IN ? 0 : OFFLINE_E_PART_UPLOAD;
                bCommitFailed = true;
            }
        }
        if (enMode == OFFLINE_SERVER_MODE_QV) {
            CtrlGuard stLock(*this);
            pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
            if (pstCtrl != nullptr) {
                const char* pcUrl =
                    Present(pstCtrl->pcResumeDownURL) ? pstCtrl->pcResumeDownURL : pstCtrl->pcDownloadURL;
                stResult.url = Offline_strdup(pcUrl);
                stResult.plain_access_code = Offline_strdup(pstCtrl->pcSignature);
            }
            stLock.Unlock();
            if (stResult.url == nullptr) {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "DownloadURL is NULL");
            }
            KEM_LOG(LOG_LEVEL_INF, kFunc, "QV File URL : %s", OfflineLogText(stResult.url).c_str());
        } else {
            if (!Present(pcGroupId)) {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "m_pcGroupSpaceId is null.personal");
                CtrlGuard stLock(*this);
                Offline_FreeText(&m_pcGroupSpaceId);
            }
            // The link belongs to the owner this upload went to, whatever
            // later uploads did to the engine's current group space.
            uint32_t ulShareStatus = 0;
            uint32_t ulShare = Calls().GetShareLinkInfoV2(*this, pcGroupId, stResult.file_id, pcMd5, &ulShareStatus,
                                                          &stResult.url, &stResult.plain_access_code,
                                                          &stResult.link_created_at, &stResult.link_modified_at);
            if (ulShare != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetShareLinkInfoV2 fail : %d", ulShare);
            } else {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "Nimbo File URL : %s .", OfflineLogText(stResult.url).c_str());
                KEM_LOG(LOG_LEVEL_INF, kFunc, "Nimbo File ulStatusCode : %d .", ulShareStatus);
                KEM_LOG(LOG_LEVEL_INF, kFunc, "Nimbo File pcFileId : %s .", OfflineLogText(stResult.file_id).c_str());
            }
            KEM_LOG(LOG_LEVEL_INF, kFunc, "ulShareResult : %d ", ulShareStatus);
            if (!bCommitFailed) {
                ulRet = ulShare;
                stResult.status_code = ulShareStatus;
            }
        }
        free(pcMd5);
        free(pcGroupId);
    } else if (ulRet == OFFLINE_OK) {
        stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
        stHttpBody stBody = {pstMsg->strBody.empty() ? nullptr : &pstMsg->strBody[0], pstMsg->ulBodyLen};
        if (parseErrorInfoadapt(&stBody, &stError) == OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "stErrorInfo.message =%s", OfflineLogText(stError.message).c_str());
            stResult.code_msg = PresentCopy(stError.message);
            stResult.error_code = PresentCopy(stError.code);
            stResult.error_type = PresentCopy(stError.type);
        } else {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseErrorInfoadapt fail !");
        }
        FreeErrorInfo(&stError);
    }
    if (stResult.status_code == 201) {
        stResult.status_code = 200;
    }
    {
        // A cancel while the result was being made ends the upload without it.
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->enClaim == OFFLINE_CLAIM_ENDED) {
            pfnRsp = nullptr;
        }
    }
    DeliverUploadResult(stRef, pfnRsp, pUserInfo, ulRet, &stResult);
    return ulRet;
}

// ---------------------------------------------------------------------------
// Retry on the default port
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::RetryUpload(uint32_t ulHandle, uint32_t ulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::RetryUpload";
    std::string strUrl;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            return OFFLINE_E_INVALID_HANDLE;
        }
        if (pstCtrl->PreUploadURL == nullptr) {
            return OFFLINE_R_FAILED;
        }
        strUrl = pstCtrl->PreUploadURL;
    }
    char* pcNewUrl = Offline_DefaultPortUrl(strUrl.c_str());
    if (pcNewUrl == nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "no retry for this URL");
        return OFFLINE_R_FAILED;
    }
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
            stLock.Unlock();
            free(pcNewUrl);
            return OFFLINE_E_INVALID_HANDLE;
        }
        Offline_TakeText(&pstCtrl->PreUploadURL, pcNewUrl);
        // Set before the send: the new transfer's completion must not retry again.
        pstCtrl->bIsRetry = 1;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "retry upload, handle : %d", ulHandle);
    return SendUploadFile({ulHandle, ulGeneration});
}

// ---------------------------------------------------------------------------
// Failure report
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::ReportUploadFailure(uint32_t ulHandle, uint32_t ulGeneration, uint32_t ulCode,
                                               uint32_t ulStatus, uint32_t ulType, bool bLoginAgain) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadFileErrorPro";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileErrorPro Handle : %d. ", ulHandle);
    if (bLoginAgain && LoginMayBeLost(ulStatus)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "FileRspError : %d", ulStatus);
        uint32_t ulLoginSession = 0;
        {
            // The upload's own login is the one that may be repaired.
            CtrlGuard stLock(*this);
            OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
            if (pstCtrl != nullptr && pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE &&
                pstCtrl->ulGeneration == ulGeneration) {
                ulLoginSession = pstCtrl->ulLoginSession;
            }
        }
        if (m_enLogIn.load() != OFFLINE_LOGGING) {
            uint32_t ulLogin = OfflineLoginAgain(ulLoginSession);
            KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFileErrorPro loginagain : %ld", static_cast<long>(ulLogin));
        }
    }
    OfflineRspResult stResult;
    memset(&stResult, 0, sizeof(stResult));
    offLineRspNotifyFunc pfnRsp = nullptr;
    void* pUserInfo = nullptr;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
        if (pstCtrl == nullptr || !ClaimUploadResultLocked({ulHandle, ulGeneration}, &pfnRsp, &pUserInfo)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadFileErrorPro GetOfflineCtrlHead NULL : %d. ", ulHandle);
            return OFFLINE_E_INVALID_HANDLE;
        }
        stResult.callback_type = ulType;
        stResult.status_code = ulStatus;
        stResult.code_msg = Offline_strdup(pstCtrl->pcErrorMsg);
        stResult.error_code = Offline_strdup(pstCtrl->pcErrorCode);
        stResult.error_type = Offline_strdup(pstCtrl->pcErrorType);
    }
    DeliverUploadResult({ulHandle, ulGeneration}, pfnRsp, pUserInfo, ulCode, &stResult);
    return OFFLINE_OK;
}
