// Multi-part uploads: the worker that prepares the part list and hands the
// parts to part threads (at most FILE_PART_NUM at a time), the part threads
// and their transport callbacks, and the commit that names the parts.


#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"

namespace {

constexpr int32_t FILE_PART_NUM = 3;           /* part threads in flight per upload */
constexpr uint32_t kPartSlotWaitMs = 100;      /* longest wait of the worker while every slot is taken */
constexpr uint32_t kPartPollMs = 100;          /* part thread's look at its upload */
constexpr uint32_t kFirstPartPauseMs = 500;    /* after part 1 of a fresh mode-1 upload */
constexpr uint64_t kMaxPartSize = 0xFFFFFFFFull; /* the transport's part record holds 32-bit sizes */

// The argument of one part thread.
struct PartUploadInfo {
    uint32_t uiPartId;
    uint32_t uiPartSize;
    OfflineCtrlRef stParent;
};

// The status reported with a failure that came before any reply: the code
// itself, except for a login that has gone, which has no status.
uint32_t StatusOfFailure(uint32_t ulCode) {
    return ulCode == OFFLINE_E_NOT_LOGGED_IN ? 0 : ulCode;
}

// "?opAuth=TOKEN&" + pcNext, or "?" + pcNext when there is no token; the
// token stays one query value. 0, or 0x8006103 for a token that cannot.
uint32_t OpAuthQuery(const char* pcOpAuth, const std::string& strNext, std::string* pstrQuery) {
    *pstrQuery = "?";
    if (pcOpAuth != nullptr && pcOpAuth[0] != '\0') {
        std::string strToken;
        uint32_t ulRet = Offline_EncodePathSegment(pcOpAuth, &strToken);
        if (ulRet != OFFLINE_OK) {
            pstrQuery->clear();
            return ulRet;
        }
        *pstrQuery += "opAuth=" + strToken + "&";
    }
    *pstrQuery += strNext;
    return OFFLINE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The run record
// ---------------------------------------------------------------------------

OfflineCtrl* CHTTPOfflineImpl::GetRunningMultiPartLocked(OfflineCtrlRef stRef) {
    OfflineCtrl* pstCtrl = m_stTable.CurrentLocked(stRef);
    if (pstCtrl == nullptr || m_stTable.RunLocked(stRef) == nullptr || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN ||
        pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
        return nullptr;
    }
    return pstCtrl;
}

bool CHTTPOfflineImpl::SettleMultiPartLocked(OfflineCtrlRef stRef, COfflineCtrlTable::Pin* pstPin) {
    // A host release (state 5) or a cancel ends the upload without a result.
    OfflineCtrl* pstCtrl = GetRunningMultiPartLocked(stRef);
    if (pstCtrl == nullptr || !m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_SETTLED)) {
        return false;
    }
    // The handle stays this upload's until the report has been made.
    return pstPin->Take(stRef);
}

void CHTTPOfflineImpl::ReportSettledMultiPart(OfflineCtrlRef stRef, uint32_t ulCode, uint32_t ulStatus) {
    (void)Calls().UploadFileErrorPro(*this, stRef, ulCode, ulStatus, OFFLINE_CALLBACK_UPLOAD);
}

void CHTTPOfflineImpl::ReportMultiPartFailure(OfflineCtrlRef stRef, uint32_t ulCode, uint32_t ulStatus) {
    COfflineCtrlTable::Pin stPin(m_stTable);
    bool bSettled = false;
    {
        CtrlGuard stLock(*this);
        bSettled = SettleMultiPartLocked(stRef, &stPin);
    }
    if (!bSettled) {
        KEM_LOG(LOG_LEVEL_WAR, "CHTTPOfflineImpl::ReportMultiPartFailure", "handle %d has ended, no report of %x",
                stRef.ulHandle, ulCode);
        return;
    }
    ReportSettledMultiPart(stRef, ulCode, ulStatus);
}

void CHTTPOfflineImpl::LeaveMultiPartRun(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::LeaveMultiPartRun";
    COfflineCtrlTable::Pin stPin(m_stTable);
    bool bRelease = false;
    bool bReport = false;
    bool bLoginGone = false;
    {
        CtrlGuard stLock(*this);
        MultiPartRun* pstRun = m_stTable.RunLocked(stRef);
        if (pstRun == nullptr || --pstRun->ulLive != 0) {
            return;
        }
        OfflineCtrl* pstCtrl = m_stTable.CurrentLocked(stRef);
        if (pstCtrl != nullptr && pstCtrl->enClaim != OFFLINE_CLAIM_SETTLED &&
            pstCtrl->enClaim != OFFLINE_CLAIM_DELIVERING) {
            if (pstCtrl->enClaim == OFFLINE_CLAIM_OPEN && pstCtrl->enCtrlState == OFFLINE_CTRL_USED_UPLOAD) {
                // Every thread has gone and no part brought the file to its
                // end (its list was dropped): the upload fails once. A login
                // that has gone took the list with it.
                bReport = SettleMultiPartLocked(stRef, &stPin);
                bLoginGone = m_pcUserId == nullptr;
            } else {
                bRelease = true;
            }
        }
        m_stTable.CloseRunLocked(stRef);
    }
    if (bReport) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "handle %d: parts ended before the file was complete", stRef.ulHandle);
        const uint32_t ulCode = bLoginGone ? OFFLINE_E_NOT_LOGGED_IN : OFFLINE_E_PART_UPLOAD;
        ReportSettledMultiPart(stRef, ulCode, StatusOfFailure(ulCode));
    } else if (bRelease) {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "Offline Ctrl RELEASEREQ state, free Offline Ctrl Content !!! handle = %d",
                stRef.ulHandle);
        (void)FreeOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
    }
}

// ---------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::UploadMultiPartFile_Part(void* pArg) {
    return Instance().RunMultiPartUpload(UnpackCtrlRef(pArg));
}

uint32_t CHTTPOfflineImpl::RunMultiPartUpload(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadMultiPartFile_Part";
    bool bHavePath = false;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offlineCtrl is Null.");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ || m_enInitState.load() == OFFLINE_SDK_RELEASING) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "Offline Ctrl RELEASEREQ state, free Offline Ctrl Content !!!");
            (void)FreeOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
            return OFFLINE_E_NOT_UPLOADING;
        }
        (void)m_stTable.SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_UPLOAD);
        (void)m_stTable.OpenRunLocked(stRef);
        bHavePath = pstCtrl->pcLocalPath != nullptr;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "MultiPart Upload File,CtrlHandle is:=============================%d",
            stRef.ulHandle);

    uint32_t ulRet = OFFLINE_OK;
    bool bLoggedIn = false;
    uint64_t ullPartSize = 0;
    {
        CtrlGuard stLock(*this);
        bLoggedIn = m_pcUserId != nullptr;
        ullPartSize = m_ulPartTransSize;
    }
    if (!bHavePath) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offlineCtrl is Null.");
        ulRet = OFFLINE_E_INVALID_PARAM;
        ReportMultiPartFailure(stRef, ulRet, ulRet);
    } else if (!bLoggedIn) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline not login");
        ulRet = OFFLINE_E_NOT_LOGGED_IN;
        ReportMultiPartFailure(stRef, ulRet, StatusOfFailure(ulRet));
    } else if (ullPartSize > kMaxPartSize) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "part size %llu does not fit a part request",
                static_cast<unsigned long long>(ullPartSize));
        ulRet = OFFLINE_E_INVALID_PARAM;
        ReportMultiPartFailure(stRef, ulRet, ulRet);
    } else {
        ulRet = PrepareFileParts(stRef);
        if (ulRet == OFFLINE_OK) {
            ulRet = DispatchFileParts(stRef);
        }
    }
    LeaveMultiPartRun(stRef);
    return ulRet;
}

// Resume or fresh start: 0 when the upload's part list is built and the
// parts are to be sent; otherwise the upload has been reported, handed to
// the result processing (the server held the file) or given up.
uint32_t CHTTPOfflineImpl::PrepareFileParts(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadMultiPartFile_Part";
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    bool bResumeCloud = false;
    bool bResumeQv = false;
    std::string strPath;
    uint32_t bUseZvoFile = 0;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetRunningMultiPartLocked(stRef);
        if (pstCtrl == nullptr) {
            return OFFLINE_E_NOT_UPLOADING;
        }
        enMode = m_enServerMode;
        bResumeCloud = enMode == OFFLINE_SERVER_MODE_CLOUD && pstCtrl->pcResumeUpURL != nullptr &&
                       pstCtrl->pcFileId != nullptr && pstCtrl->stFileParam.pcMd5 != nullptr;
        bResumeQv = enMode == OFFLINE_SERVER_MODE_QV && pstCtrl->pcResumeUpURL != nullptr &&
                    pstCtrl->pcResumeDownURL != nullptr;
        strPath = pstCtrl->pcLocalPath;
        bUseZvoFile = pstCtrl->bUseZvoFile;
    }

    if (bResumeCloud || bResumeQv) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "need to GetFileExistPart");
        if (bResumeCloud) {
            char* pcNewUrl = nullptr;
            uint32_t ulStatus = 0;
            uint32_t ulRet = GetRefreshUploadURL(stRef, &pcNewUrl, &ulStatus);
            if (ulRet != OFFLINE_OK) {
                // A 200 that could not be read is no success for the host.
                uint32_t ulReport = ulStatus == 200 ? OFFLINE_E_PREUPLOAD_REPLY : (ulStatus != 0 ? ulStatus : 1u);
                if (ulRet == OFFLINE_E_NOT_LOGGED_IN) {
                    ulReport = ulRet;
                }
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetRefreshUploadURL fail ResultCode : %d", ulReport);
                free(pcNewUrl);
                ReportMultiPartFailure(stRef, ulReport, StatusOfFailure(ulReport));
                return ulRet;
            }
            CtrlGuard stLock(*this);
            OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
            if (pstCtrl == nullptr) {
                free(pcNewUrl);
                return OFFLINE_E_NOT_UPLOADING;
            }
            Offline_TakeText(&pstCtrl->pcResumeUpURL, pcNewUrl);
            std::string strShown = OfflineLogText(pcNewUrl != nullptr ? pcNewUrl : "").c_str();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadPartFile PartHandle : %d, pcResumeUpURL : %s ", stRef.ulHandle,
                    strShown.c_str());
        }
        uint32_t ulRet = GetFileExistPart(stRef);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetFileExistPart fail. ");
            ReportMultiPartFailure(stRef, ulRet, StatusOfFailure(ulRet));
        }
        return ulRet;
    }

    // A fresh upload.
    if (enMode == OFFLINE_SERVER_MODE_CLOUD) {
        char* pcMd5 = GetFileMd5(strPath.c_str(), bUseZvoFile, EN_OFFLINE_MD5_TOTAL);
        if (pcMd5 == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Get File MD5 failed.");
            ReportMultiPartFailure(stRef, OFFLINE_E_FILE_MD5, OFFLINE_E_FILE_MD5);
            return OFFLINE_E_FILE_MD5;
        }
        char* pcBlockMd5 = GetFileMd5(strPath.c_str(), bUseZvoFile, EN_OFFLINE_MD5_BLOCK);
        if (pcBlockMd5 == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Get File block MD5 is null.");
        }
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            free(pcMd5);
            free(pcBlockMd5);
            return OFFLINE_E_NOT_UPLOADING;
        }
        Offline_TakeText(&pstCtrl->stFileParam.pcMd5, pcMd5);
        Offline_TakeText(&pstCtrl->stFileParam.pcBlockMd5, pcBlockMd5);
    }

    // The pre-upload runs on the upload's handle, which stays this upload's meanwhile.
    COfflineCtrlTable::Pin stPin(m_stTable);
    if (!stPin.Take(stRef)) {
        return OFFLINE_E_NOT_UPLOADING;
    }
    uint32_t ulStatus = 0;
    uint32_t ulRet = Calls().PreUploadFile(*this, stRef, &ulStatus);
    stPin.Drop();
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload File failed. ulStatusCode =%d", ulStatus);
        ReportMultiPartFailure(stRef, ulRet, ulStatus);
        return ulRet;
    }

    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetRunningMultiPartLocked(stRef);
    if (pstCtrl == nullptr || m_enInitState.load() == OFFLINE_SDK_RELEASING) {
        // Released by the host meanwhile, or the engine is going: the last
        // thread to leave (this one) releases the block without a report.
        OfflineCtrl* pstGiven = m_stTable.CurrentLocked(stRef);
        if (pstGiven != nullptr && m_stTable.RunLocked(stRef) != nullptr && pstGiven->enClaim == OFFLINE_CLAIM_OPEN) {
            (void)m_stTable.ClaimLocked(pstGiven, OFFLINE_CLAIM_ENDED);
        }
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "Offline Ctrl RELEASEREQ state, free Offline Ctrl Content !!!");
        return OFFLINE_E_NOT_UPLOADING;
    }
    if (ulStatus == 201) {
        // The server holds the file already: no part is sent.
        (void)m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_SETTLED);
        PushUploadFinishedLocked(stRef, pstCtrl->userInfo);
        return OFFLINE_E_NOT_UPLOADING;
    }
    if (pstCtrl->pcResumeUpURL != nullptr) {
        // Resume data without its file id or digest starts afresh: the parts
        // and the commit go to the upload the pre-upload has just opened.
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "incomplete resume data, the new upload URL is used");
        Offline_FreeText(&pstCtrl->pcResumeUpURL);
    }
    ulRet = SetFilePartInfo(pstCtrl, std::list<PartInfo>());
    stLock.Unlock();
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetFilePartInfo fail.");
        ReportMultiPartFailure(stRef, ulRet, StatusOfFailure(ulRet));
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::DispatchFileParts(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadMultiPartFile_Part";
    bool bFirstPartPause = false;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetRunningMultiPartLocked(stRef);
        if (pstCtrl == nullptr) {
            return OFFLINE_OK;
        }
        std::string strUrl = OfflineLogText(pstCtrl->PreUploadURL != nullptr ? pstCtrl->PreUploadURL : "").c_str();
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->enCtrlState =%d", static_cast<int>(pstCtrl->enCtrlState));
        KEM_LOG(LOG_LEVEL_INF, kFunc, "PreUploadURL: %s, FileId : %s ", strUrl.c_str(),
                OfflineLogText(pstCtrl->pcFileId).c_str());
        KEM_LOG(LOG_LEVEL_INF, kFunc, "download: %s", OfflineLogText(pstCtrl->pcDownloadURL).c_str());
        pstCtrl->iThreadNum = 0;
        bool bToSend = false;
        const std::list<FilePart*>* plstParts = m_stTable.FindPartsLocked(stRef.ulHandle);
        if (plstParts != nullptr) {
            for (const FilePart* pstPart : *plstParts) {
                bToSend = bToSend || (pstPart != nullptr && pstPart->state == FILE_PART_STATE_TO_SEND);
            }
        }
        if (!bToSend) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "File Part is empty.");
            ReportMultiPartFailure(stRef, OFFLINE_E_PART_UPLOAD, OFFLINE_E_PART_UPLOAD);
            return OFFLINE_E_PART_UPLOAD;
        }
        bFirstPartPause = m_enServerMode == OFFLINE_SERVER_MODE_CLOUD && pstCtrl->pcResumeUpURL == nullptr;
    }

    size_t ulNext = 0;  // position in the list: the list may be rebuilt or dropped between passes
    for (;;) {
        CtrlGuard stLock(*this);
        MultiPartRun* pstRun = m_stTable.RunLocked(stRef);
        OfflineCtrl* pstCtrl = m_stTable.CurrentLocked(stRef);
        if (pstCtrl == nullptr || pstRun == nullptr || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
            return OFFLINE_OK;
        }
        if (pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ || m_enInitState.load() == OFFLINE_SDK_RELEASING) {
            // The parts in flight stop; the last thread out releases the block.
            (void)m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_ENDED);
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "enCtrlState be released , break !");
            return OFFLINE_OK;
        }
        if (pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "enCtrlState is not upload state, need to break");
            return OFFLINE_OK;
        }
        if (pstCtrl->iThreadNum >= FILE_PART_NUM) {
            int32_t iUsed = pstCtrl->iThreadNum;
            // Read while the slots are seen taken: a completion that frees
            // one from now on ends the wait at once.
            const uint64_t ullSeen = m_stTable.Wait().Epoch();
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_DBG, kFunc, "Upload Part UseNum > FILE_PART_NUM: %d ", iUsed);
            m_stTable.Wait().WaitChange(ullSeen, kPartSlotWaitMs);
            continue;
        }
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Upload Part UseNum : %d  can trans part", pstCtrl->iThreadNum);
        const std::list<FilePart*>* plstParts = m_stTable.FindPartsLocked(stRef.ulHandle);
        if (plstParts == nullptr || plstParts->empty()) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "handle %d File Part is empty", stRef.ulHandle);
            return OFFLINE_OK;
        }
        if (ulNext >= plstParts->size()) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_INF, kFunc, "itPart is end");
            return OFFLINE_OK;
        }
        const FilePart* pstPart = *std::next(plstParts->begin(), static_cast<std::ptrdiff_t>(ulNext));
        ++ulNext;
        if (pstPart == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pFilePart is NULL.");
            return OFFLINE_OK;
        }
        if (pstPart->state == FILE_PART_STATE_ON_SERVER) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "file part is already trans.");
            continue;
        }
        PartUploadInfo* pstInfo = new (std::nothrow) PartUploadInfo;
        if (pstInfo == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadInfo malloc fail");
            ReportMultiPartFailure(stRef, OFFLINE_E_NO_MEMORY, OFFLINE_E_NO_MEMORY);
            return OFFLINE_E_NO_MEMORY;
        }
        pstInfo->uiPartId = pstPart->partId;
        pstInfo->uiPartSize = static_cast<uint32_t>(pstPart->size);
        pstInfo->stParent = stRef;
        uint32_t uiPartId = pstInfo->uiPartId;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pUploadInfo->uiPartId : %d ", pstInfo->uiPartId);
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pUploadInfo->uiPartSize : %d ", pstInfo->uiPartSize);
        // Counted before the thread runs: its part may complete at once.
        ++pstCtrl->iThreadNum;
        ++pstRun->ulLive;
        int32_t iThreads = pstCtrl->iThreadNum;
        stLock.Unlock();

        HTTP_THREAD hThread = HTTP_ThreadCreate(&CHTTPOfflineImpl::UploadPartFileFun_Part, pstInfo);
        if (hThread == 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadPartFile HTTP_ThreadCreate fail! pUploadInfo=%p",
                    static_cast<void*>(pstInfo));
            delete pstInfo;
            {
                CtrlGuard stUndo(*this);
                OfflineCtrl* pstUndo = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
                if (pstUndo != nullptr) {
                    --pstUndo->iThreadNum;
                }
                MultiPartRun* pstUndoRun = m_stTable.RunLocked(stRef);
                if (pstUndoRun != nullptr) {
                    --pstUndoRun->ulLive;  // the worker itself is still counted
                }
            }
            ReportMultiPartFailure(stRef, OFFLINE_E_THREAD, OFFLINE_E_THREAD);
            return OFFLINE_E_THREAD;
        }
        (void)HTTP_ThreadCloseHandle(&hThread);
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Upload Part iThreadNum : %d ", iThreads);
        if (bFirstPartPause && uiPartId == 1) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "first part need to sleep 500ms");
            OSAD_SleepMs(kFirstPartPauseMs);
        }
    }
}

// ---------------------------------------------------------------------------
// Part threads
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::UploadPartFileFun_Part(void* pArg) { return Instance().RunUploadPart(pArg); }

uint32_t CHTTPOfflineImpl::RunUploadPart(void* pInfo) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadPartFileFun_Part";
    std::unique_ptr<PartUploadInfo> pstInfo(static_cast<PartUploadInfo*>(pInfo));
    if (!pstInfo) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pUploadInfo or pFileCtrl or pCurPart is null!");
        return OFFLINE_E_INVALID_PARAM;
    }
    const OfflineCtrlRef stParent = pstInfo->stParent;
    std::string strToken;
    std::string strUrl;
    std::string strPath;
    uint32_t ulTlsMode = 0;
    uint32_t bUseZvoFile = 0;
    stHttpPartInfo stPart = {pstInfo->uiPartId, 0, pstInfo->uiPartSize};
    uint32_t ulFail = OFFLINE_OK;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetRunningMultiPartLocked(stParent);
        if (pstCtrl == nullptr) {
            // The upload has ended or is being given up: nothing to report.
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "File Ctrl is not UploadState");
            LeaveMultiPartRun(stParent);
            return OFFLINE_E_NOT_UPLOADING;
        }
        if (m_pcUserId == nullptr || m_pcToken == nullptr || m_pstCurTransSer == nullptr ||
            m_pstCurTransSer->pc_url == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline not logined. ");
            ulFail = OFFLINE_E_NOT_LOGGED_IN;
        } else if (pstCtrl->pcLocalPath == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "File Path is NULL");
            ulFail = OFFLINE_E_FILE_NAME;
        } else {
            strToken = m_pcToken;
            ulTlsMode = m_pstCurTransSer->en_tls_mode;
            strPath = pstCtrl->pcLocalPath;
            bUseZvoFile = pstCtrl->bUseZvoFile;
            stPart.uiPartSize = static_cast<uint32_t>(m_ulPartTransSize);
            KEM_LOG(LOG_LEVEL_INF, kFunc, "uiPartId =%d,uiPartSize =%d", pstInfo->uiPartId, pstInfo->uiPartSize);
            char acPartId[16] = {0};
            const char* pcBase = pstCtrl->pcResumeUpURL != nullptr ? pstCtrl->pcResumeUpURL : pstCtrl->PreUploadURL;
            if (OSAD_IntToStr(static_cast<int32_t>(pstInfo->uiPartId), acPartId) == nullptr) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "pPartID is null pUploadInfo=%p", pInfo);
                ulFail = OFFLINE_E_PART_UPLOAD;
            } else if (pcBase == nullptr) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadPartFile's PreUpload is NULL pUploadInfo=%p", pInfo);
                ulFail = OFFLINE_E_PART_UPLOAD;
            } else if (Offline_CheckRequestUrl(m_pstCurTransSer->pc_url, pcBase, OFFLINE_URL_ABSOLUTE) != OFFLINE_OK) {
                // The token goes with the part: only to an http(s) URL that keeps the server's https.
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadPartFile's upload URL is refused pUploadInfo=%p", pInfo);
                ulFail = OFFLINE_E_INVALID_PARAM;
            } else {
                std::string strQuery = std::string("?partId=") + acPartId;
                if (m_enServerMode != OFFLINE_SERVER_MODE_CLOUD) {
                    ulFail = OpAuthQuery(pstCtrl->opAuth, std::string("partID=") + acPartId, &strQuery);
                }
                strUrl = std::string("/") + pcBase + strQuery;
            }
        }
    }
    if (ulFail != OFFLINE_OK) {
        OfflineWipeString(&strToken);
        ReportMultiPartFailure(stParent, ulFail, StatusOfFailure(ulFail));
        LeaveMultiPartRun(stParent);
        return ulFail;
    }

    uint32_t ulChild = 0;
    uint32_t ulChildGen = 0;
    uint32_t ulRet = CreateOfflineCtrl(ulTlsMode, 0, &ulChild, "Test", &ulChildGen, OFFLINE_CTRL_KIND_PART);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadPart creat offline ctrl failed pUploadInfo=%p", pInfo);
        OfflineWipeString(&strToken);
        ReportMultiPartFailure(stParent, ulRet, ulRet);
        LeaveMultiPartRun(stParent);
        return ulRet;
    }
    bool bGoOn = false;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstChild = GetOfflineCtrlIfCurrent(ulChild, ulChildGen);
        if (pstChild == nullptr) {
            ulFail = OFFLINE_E_PART_UPLOAD;
        } else if (GetRunningMultiPartLocked(stParent) != nullptr) {
            (void)m_stTable.SetStateLocked(pstChild, OFFLINE_CTRL_USED_UPLOAD);
            pstChild->llPartFileSize = pstInfo->uiPartSize;
            pstChild->ulPartId = pstInfo->uiPartId;
            pstChild->ulParentHandle = stParent.ulHandle;
            pstChild->ulParentGeneration = stParent.ulGeneration;
            bGoOn = true;
        }
    }
    if (ulFail != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetOfflineCtrlHead fail pUploadInfo=%p", pInfo);
    }

    if (bGoOn) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Upload Part File,CtrlHandle is:%d, parent handle =%d", ulChild,
                stParent.ulHandle);
        KEM_LOG(LOG_LEVEL_INF, kFunc, "PartId =%d, PartFileSize =%llu", stPart.uiPartId,
                static_cast<unsigned long long>(stPart.uiCurPartSize));
        std::string strShown = OfflineLogText(strUrl).c_str();
        KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadPartFileFun stRequestLine.pcUrl : %s ", strShown.c_str());
        std::string strMethod = "PUT";
        stRequestLine stLine = {&strMethod[0], &strUrl[0]};
        // The request line starts the request: its headers come after it.
        uint32_t ulCode = HTTPAPI_SetRequestLine(ulChild, &stLine);
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadPartFile HTTPAPI_SetRequestLine fail pUploadInfo=%p", pInfo);
            ulFail = ulCode;
        } else {
            // The server replaces part N when it comes again: the part may
            // be sent once more when its kept connection turns out dead.
            (void)HTTPAPI_SetRequestRepeatable(ulChild, 1);
            const char* const apcHeads[][2] = {{"Authorization", strToken.c_str()},
                                               {"Content-Type", "application/json"}};
            for (const auto& apcHead : apcHeads) {
                (void)HTTPAPI_AddHead(ulChild, apcHead[0], apcHead[1]);
            }
            if (bUseZvoFile == 1) {
                (void)HTTPAPI_SetBeUseZvoFile(ulChild, 1);
            }
            ulCode = HTTPAPI_UploadFilePart(ulChild, strPath.c_str(), &stPart, &CHTTPOfflineImpl::UploadPartRrogressNotify,
                                            &CHTTPOfflineImpl::UploadFilePartRspNotify);
            if (ulCode != HTTPAPI_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_UploadFilePart fail pUploadInfo=%p", pInfo);
                ulFail = ulCode;
            }
        }
    }
    OfflineWipeString(&strToken);

    // The part is in the transport's hands: wait until it has finished (its
    // completion wakes the wait) or, looking every kPartPollMs, until the
    // upload stops.
    bool bDone = false;
    bool bGone = false;
    auto PartEnded = [&] {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstChild = GetOfflineCtrlIfCurrent(ulChild, ulChildGen);
        bDone = pstChild != nullptr && pstChild->enCtrlState == OFFLINE_CTRL_PART_DONE;
        bGone = pstChild == nullptr;
        return bDone || bGone;
    };
    while (bGoOn && ulFail == OFFLINE_OK && !PartEnded()) {
        bool bStopped = false;
        {
            CtrlGuard stLock(*this);
            bStopped = GetRunningMultiPartLocked(stParent) == nullptr;
        }
        if (bStopped || m_stTable.Wait().WaitFor(PartEnded, kPartPollMs)) {
            break;
        }
    }
    if (bDone) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "upload part file complete");
    } else if (bGoOn && ulFail == OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_UploadFilePart release !");
    }
    // Releasing the child stops a transfer still running; no callback of it follows.
    (void)FreeOfflineCtrlIfCurrent(ulChild, ulChildGen);
    if (ulFail != OFFLINE_OK) {
        ReportMultiPartFailure(stParent, ulFail, ulFail);
    }
    LeaveMultiPartRun(stParent);
    return ulFail;
}

void CHTTPOfflineImpl::UploadPartRrogressNotify(uint32_t, uint64_t, uint64_t) {}

uint32_t CHTTPOfflineImpl::UploadFilePartRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp,
                                                   uintptr_t ulWord) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadFilePartRspNotify";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "UploadFilePartRspNotify in handle : %d enCode=%d", ulHandle, ulCode);
    CHTTPOfflineImpl& stEngine = Instance();
    CtrlGuard stLock(stEngine);
    OfflineCtrl* pstChild = stEngine.GetOfflineCtrlByHandle(ulHandle);
    if (pstChild == nullptr || pstChild->enCtrlKind != OFFLINE_CTRL_KIND_PART ||
        pstChild->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    const OfflineCtrlRef stParent = {pstChild->ulParentHandle, pstChild->ulParentGeneration};
    const uint64_t ullPartSize = pstChild->llPartFileSize;
    const uint32_t ulPartId = pstChild->ulPartId;
    OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlIfCurrent(stParent.ulHandle, stParent.ulGeneration);
    if (pstCtrl == nullptr) {
        (void)stEngine.m_stTable.SetStateLocked(pstChild, OFFLINE_CTRL_PART_DONE);
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    --pstCtrl->iThreadNum;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->iThreadNum = %d", pstCtrl->iThreadNum);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pPartCtrl->llPartFileSize= %llu", static_cast<unsigned long long>(ullPartSize));
    if (stEngine.GetRunningMultiPartLocked(stParent) == nullptr) {
        // Another path has the upload's outcome, or the host let it go.
        (void)stEngine.m_stTable.SetStateLocked(pstChild, OFFLINE_CTRL_PART_DONE);
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "handle %d is no longer uploading", stParent.ulHandle);
        return OFFLINE_OK;
    }

    RspNotifyMsg stMsg;
    stMsg.ulType = OFFLINE_RSP_UPLOAD;
    stMsg.ulHandle = stParent.ulHandle;
    stMsg.ulCode = ulCode;
    stMsg.ulUserWord = ulWord;
    stMsg.ulGeneration = stParent.ulGeneration;
    if (pstRsp != nullptr && pstRsp->stHttpBody.pcbody != nullptr) {
        stMsg.strBody.assign(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
        stMsg.ulBodyLen = pstRsp->stHttpBody.ulBodyLen;
    }
    bool bQueue = false;
    offLineProgNotifyFunc pfnProg = nullptr;
    void* pUser = nullptr;
    uint64_t ullTotal = 0;
    uint64_t ullNow = 0;
    if (pstRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pstHttpRsp is null");
        stMsg.ulStatusCode = OFFLINE_E_PART_UPLOAD;
        bQueue = true;
    } else if (ulCode == HTTPAPI_OK && (pstRsp->ulStatusCode == 200 || pstRsp->ulStatusCode == 201)) {
        pstCtrl->llCurTransFileSize += ullPartSize;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->llCurTransFileSize = %llu",
                static_cast<unsigned long long>(pstCtrl->llCurTransFileSize));
        std::list<FilePart*>* plstParts = stEngine.m_stTable.FindPartsLocked(stParent.ulHandle);
        if (plstParts == nullptr || plstParts->empty()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "File Part is empty");
        } else {
            for (FilePart* pstPart : *plstParts) {
                if (pstPart != nullptr && pstPart->partId == ulPartId) {
                    pstPart->state = FILE_PART_STATE_ON_SERVER;
                    KEM_LOG(LOG_LEVEL_INF, kFunc, "save File Part info");
                }
            }
        }
        ullNow = pstCtrl->llCurTransFileSize + pstCtrl->llExistFileSize;
        ullTotal = pstCtrl->stFileParam.lFileSize;
        pfnProg = pstCtrl->offlineProgNotify;
        pUser = pstCtrl->userInfo;
        stMsg.ulStatusCode = 200;
        bQueue = ullNow >= ullTotal;
    } else {
        // A transport failure after the status line counts as a failed part too.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UploadFilePartRspNotify  ulStatusCode = %d", pstRsp->ulStatusCode);
        stMsg.ulStatusCode = pstRsp->ulStatusCode;
        bQueue = true;
    }
    if (bQueue) {
        (void)stEngine.m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_SETTLED);
    }
    // Marked last: the part thread releases the child once it sees this (the
    // change wakes it, and the worker waiting for the slot it frees).
    (void)stEngine.m_stTable.SetStateLocked(pstChild, OFFLINE_CTRL_PART_DONE);
    stLock.Unlock();

    if (pfnProg != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "handle = %d total = %llu now = %llu", stParent.ulHandle,
                static_cast<unsigned long long>(ullTotal), static_cast<unsigned long long>(ullNow));
        pfnProg(stParent.ulHandle, ullTotal, ullNow, pUser);
    } else if (stMsg.ulStatusCode == 200) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->offlineProgNotify is null");
    }
    if (bQueue) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "%s", stMsg.ulStatusCode == 200 ? "part trans complete " : "part trans fail");
        stEngine.PushRspNotify(std::move(stMsg));
    } else {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "part trans not complete, need to trans");
    }
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Commit
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::FinishUploadPart(OfflineCtrl* pstCtrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::FinishUploadPart";
    std::string strUrl;
    stHttpBody stBody = {nullptr, 0};
    {
        CtrlGuard stLock(*this);
        if (pstCtrl == nullptr || pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "offlinectrl or CurTransSer or token is null.");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (m_pstCurTransSer == nullptr || m_pcToken == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "offlinectrl or CurTransSer or token is null.");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        const char* pcBase = pstCtrl->pcResumeUpURL != nullptr ? pstCtrl->pcResumeUpURL : pstCtrl->PreUploadURL;
        if (pcBase == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetUploadURL is NULL !");
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetFinishReqLine fail : %uld !", OFFLINE_E_COMMIT_REQUEST);
            return OFFLINE_E_COMMIT_REQUEST;
        }
        std::string strQuery;
        const uint32_t ulQuery = OpAuthQuery(pstCtrl->opAuth, "commit=true", &strQuery);
        std::list<FilePart*>* plstParts = m_stTable.FindPartsLocked(pstCtrl->ulHandle);
        if (ulQuery != OFFLINE_OK || plstParts == nullptr || plstParts->empty()) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "FilePartlist is empty. ");
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetFinishBody fail : %uld !", OFFLINE_E_COMMIT_REQUEST);
            return OFFLINE_E_COMMIT_REQUEST;
        }
        strUrl = std::string(pcBase) + strQuery;
        if (genPartListadapt(plstParts, &stBody, m_enServerMode == OFFLINE_SERVER_MODE_QV ? 1 : 0) !=
            OFFLINE_OK) {
            stLock.Unlock();
            free(stBody.pcbody);
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "FinishUuploadPart genPartListadapt fail !");
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetFinishBody fail : %uld !", OFFLINE_E_COMMIT_REQUEST);
            return OFFLINE_E_COMMIT_REQUEST;
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stHttpBody.pcbody : %s", OfflineLogText::OwnLines(stBody.pcbody).c_str());

    OfflineSyncExchange stEx;
    stEx.pcCaller = kFunc;
    stEx.pcMethod = "PUT";
    stEx.strPath = strUrl;
    stEx.bPathIsUrl = true;
    stEx.bNeedUserId = false;
    stEx.pcNotLoggedInText = "offlinectrl or CurTransSer or token is null.";
    stEx.bMarkRunning = true;
    stEx.fnBuildBody = [&stBody](stHttpBody* pstOut) {
        *pstOut = stBody;
        stBody = {nullptr, 0};
        return OFFLINE_OK;
    };
    stEx.fnReadReply = [](stHttpRsp*) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FinishUploadPart success.");
        return OFFLINE_OK;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "FinishUploadPart fail : %d .", pstRsp->ulStatusCode);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "FinishUploadPart RspBody : %s ",
                OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        return OFFLINE_E_COMMIT_REQUEST;
    };
    // A commit without a reply is not confirmed.
    stEx.ulNoReplyCode = OFFLINE_E_COMMIT_REQUEST;
    uint32_t ulRet = RunSyncExchange(stEx);
    free(stBody.pcbody);
    return ulRet;
}
