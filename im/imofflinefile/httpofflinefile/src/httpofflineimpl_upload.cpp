// Uploads in one request: the start of every upload (checks, control block,
// file parameters, worker thread), the single-request worker, the pre-upload
// exchange shared with multi-part uploads, the whole-file send and the resume
// data a host keeps for a later upload.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"
#include "platform/exception/kem_exception.h"

namespace {

bool Present(const char* pcText) {
    return pcText != nullptr && pcText[0] != '\0';
}

// Copy of a present text into a field (an absent one leaves the field alone).
void CopyIfPresent(char** ppcField, const char* pcText) {
    if (Present(pcText)) {
        Offline_ReplaceText(ppcField, pcText);
    }
}

// A second set of the file parameters' texts, for building a body outside
// the engine mutex.
void CopyFileParam(const stFileParam& stFrom, stFileParam* pstTo) {
    memset(pstTo, 0, sizeof(*pstTo));
    pstTo->pcFileName = Offline_strdup(stFrom.pcFileName);
    pstTo->pcParentId = Offline_strdup(stFrom.pcParentId);
    pstTo->lFileSize = stFrom.lFileSize;
    pstTo->pcSha1 = Offline_strdup(stFrom.pcSha1);
    pstTo->pcMd5 = Offline_strdup(stFrom.pcMd5);
    pstTo->pcBlockMd5 = Offline_strdup(stFrom.pcBlockMd5);
    pstTo->CreateTime = Offline_strdup(stFrom.CreateTime);
    pstTo->ModifieTime = Offline_strdup(stFrom.ModifieTime);
    pstTo->pcEncryptKey = Offline_strdup(stFrom.pcEncryptKey);
    pstTo->pcDeleteFlag = Offline_strdup(stFrom.pcDeleteFlag);
    pstTo->pcFileType = Offline_strdup(stFrom.pcFileType);
    pstTo->pcGroupId = Offline_strdup(stFrom.pcGroupId);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineUploadFile(OfflineUpFileInfo* pUpFileInfo, uint32_t* pFileHandle,
                                             offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineUploadFile";
    if (pUpFileInfo == nullptr || pUpFileInfo->file_path == nullptr || pUpFileInfo->file_name == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (pUpFileInfo->file_path[0] == '\0' || pUpFileInfo->file_name[0] == '\0') {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer len is 0.");
        return OFFLINE_E_FILE_NAME;
    }
    if (pFileHandle == nullptr || pfnRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    uint32_t ulTlsMode = 0;
    uint32_t ulLoginSession = 0;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId == nullptr || m_pstCurTransSer == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        ulTlsMode = m_pstCurTransSer->en_tls_mode;
        enMode = m_enServerMode;
        ulLoginSession = m_ulLoginSession.load();
    }
    // The user agent becomes a header line of its own: a line break in it
    // would add headers the host never meant to send.
    if (enMode == OFFLINE_SERVER_MODE_QV && pUpFileInfo->user_agent != nullptr &&
        strpbrk(pUpFileInfo->user_agent, "\r\n") != nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "user_agent holds a line break.");
        return OFFLINE_E_INVALID_PARAM;
    }

    uint32_t ulHandle = 0;
    uint32_t ulGeneration = 0;
    uint32_t ulRet = CreateOfflineCtrl(ulTlsMode, 0, &ulHandle, nullptr, &ulGeneration, OFFLINE_CTRL_KIND_UPLOAD);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateOfflineCtrl fail !");
        return ulRet;
    }
    *pFileHandle = ulHandle;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Upload File,CtrlHandle is:%d", ulHandle);
    const OfflineCtrlRef stRef = {ulHandle, ulGeneration};

    ulRet = GetFileParam(pUpFileInfo, stRef);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetFileParam fail : %d", ulRet);
        FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        return ulRet;
    }

    uint32_t bMultiPart = 0;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
            return OFFLINE_E_INVALID_HANDLE;
        }
        CopyIfPresent(&pstCtrl->pcResumeUpURL, pUpFileInfo->resume_up_url);
        CopyIfPresent(&pstCtrl->pcResumeDownURL, pUpFileInfo->resume_down_url);
        CopyIfPresent(&pstCtrl->pcFileId, pUpFileInfo->resume_file_id);
        CopyIfPresent(&pstCtrl->stFileParam.pcMd5, pUpFileInfo->resume_md5);
        CopyIfPresent(&pstCtrl->pcSignature, pUpFileInfo->resume_signature);
        if (enMode == OFFLINE_SERVER_MODE_QV) {
            CopyIfPresent(&pstCtrl->stFileParam.pcFileType, pUpFileInfo->file_type);
            CopyIfPresent(&pstCtrl->opAuth, pUpFileInfo->operation_token);
            CopyIfPresent(&pstCtrl->stFileParam.pcGroupId, pUpFileInfo->group_id);
            CopyIfPresent(&pstCtrl->pcStaffaccount, pUpFileInfo->staff_account);
            CopyIfPresent(&pstCtrl->pcUserAgent, pUpFileInfo->user_agent);
        } else if (Present(pUpFileInfo->group_id)) {
            CopyIfPresent(&pstCtrl->stFileParam.pcGroupId, pUpFileInfo->group_id);
            Offline_ReplaceText(&m_pcGroupSpaceId, pUpFileInfo->group_id);
        }
        pstCtrl->offlineProgNotify = pfnProg;
        pstCtrl->userInfo = pUpFileInfo->user_data;
        pstCtrl->OffLineRspNotify = pfnRsp;
        pstCtrl->bCheckGEB = pUpFileInfo->bCheckGEB;
        pstCtrl->ulLoginSession = ulLoginSession;
        bMultiPart = pstCtrl->bMultiPart;
    }

    HTTP_THREAD hThread = HTTP_ThreadCreate(
        bMultiPart == 1 ? &CHTTPOfflineImpl::UploadMultiPartFile_Part : &CHTTPOfflineImpl::UploadSingleFileFun,
        PackCtrlRef(ulHandle, ulGeneration));
    if (hThread == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTP_ThreadCreate fail!");
        FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        return OFFLINE_E_THREAD;
    }
    HTTP_ThreadCloseHandle(&hThread);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::GetFileParam(const OfflineUpFileInfo* pUpFileInfo, OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetFileParam";
    char* pcLocalPath = nullptr;
    ParseFilePath(pUpFileInfo->file_path, &pcLocalPath);
    if (pcLocalPath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    const uint32_t bUseZvoFile = (HTTPAPI_CheckBeUseZvoFile() != 0 && pUpFileInfo->use_zvo_file != 0) ? 1 : 0;
    // Filled outside the engine mutex (the file is examined), moved into the block at the end.
    stFileParam stParam;
    memset(&stParam, 0, sizeof(stParam));
    uint32_t ulRet = GetFileBaseParam(pcLocalPath, pUpFileInfo->file_name, &stParam, bUseZvoFile);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetFileBaseParam fail.");
        FreeFileParam(&stParam);
        free(pcLocalPath);
        return ulRet;
    }
    CopyIfPresent(&stParam.pcParentId, pUpFileInfo->parent_id);

    CtrlGuard stLock(*this);
    OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
    if (pstCtrl == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        FreeFileParam(&stParam);
        free(pcLocalPath);
        return OFFLINE_E_INVALID_HANDLE;
    }
    if (m_enServerMode == OFFLINE_SERVER_MODE_QV) {
        stParam.pcDeleteFlag = Offline_strdup(pUpFileInfo->delete_file == 1 ? "true" : "false");
    }
    const uint64_t ullMinPart = MinPartSize != 0 ? MinPartSize : OFFLINE_DEFAULT_MIN_PART_SIZE;
    pstCtrl->bMultiPart = (PartTrans == 1 && stParam.lFileSize > ullMinPart) ? 1 : 0;
    FreeFileParam(&pstCtrl->stFileParam);
    pstCtrl->stFileParam = stParam;
    Offline_TakeText(&pstCtrl->pcLocalPath, pcLocalPath);
    pstCtrl->bUseZvoFile = bUseZvoFile;
    pstCtrl->iCompressCheckType = pUpFileInfo->iCompressCheckType;
    pstCtrl->iCheckItem = pUpFileInfo->iCheckItem;
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Worker
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::UploadSingleFileFun(void* pArg) {
    return Instance().UploadSingleFile(UnpackCtrlRef(pArg));
}

uint32_t CHTTPOfflineImpl::UploadSingleFile(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::UploadSingleFileFun";
    const uint32_t ulHandle = stRef.ulHandle;
    if (m_enInitState.load() != OFFLINE_SDK_INITED) {
        // Nobody waits for a result any more; a pending uninitialisation
        // waits for the block.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "offline SDK is uninited.");
        FreeOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        return OFFLINE_E_NOT_INITIALIZED;
    }
    std::string strPath;
    std::string strName;
    uint32_t bCheckGEB = 0;
    uint32_t iCompressCheckType = 0;
    uint32_t iCheckItem = 0;
    uint32_t bUseZvoFile = 0;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    OfflineCtrl* pstCtrl = nullptr;
    {
        CtrlGuard stLock(*this);
        pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->OffLineRspNotify == nullptr || pstCtrl->pcLocalPath == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "param is null!");
            return OFFLINE_E_INVALID_PARAM;
        }
        // The whole path: the check must examine the file that is sent.
        strPath = pstCtrl->pcLocalPath;
        strName = pstCtrl->stFileParam.pcFileName != nullptr ? pstCtrl->stFileParam.pcFileName : "";
        bCheckGEB = pstCtrl->bCheckGEB;
        iCompressCheckType = pstCtrl->iCompressCheckType;
        iCheckItem = pstCtrl->iCheckItem;
        bUseZvoFile = pstCtrl->bUseZvoFile;
        enMode = m_enServerMode;
    }

    if (bCheckGEB == 1) {
        if (OfflineIsCompressFile(strName.c_str()) == 1) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "compress file not need geb check");
        } else {
            uint32_t ulLabel = CheckLumoLabel(strPath.c_str(), iCompressCheckType, iCheckItem, enMode);
            if (ulLabel != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "CheckLumoLabel failed : %d", ulLabel);
                offLineRspNotifyFunc pfnRsp = nullptr;
                void* pUserInfo = nullptr;
                bool bClaimed;
                {
                    CtrlGuard stLock(*this);
                    bClaimed = ClaimUploadResultLocked(stRef, &pfnRsp, &pUserInfo);
                }
                if (bClaimed) {
                    OfflineRspResult stResult;
                    memset(&stResult, 0, sizeof(stResult));
                    stResult.callback_type = OFFLINE_CALLBACK_DEFAULT;
                    stResult.status_code = ulLabel;
                    DeliverUploadResult(stRef, pfnRsp, pUserInfo, ulLabel, &stResult);
                }
                return ulLabel;
            }
        }
    }

    KEM_LOG(LOG_LEVEL_INF, kFunc, "Single Upload File,CtrlHandle is:=============================%d", ulHandle);
    if (CheckOfflineLogined(stRef) == 1) {
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    {
        CtrlGuard stLock(*this);
        pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            return OFFLINE_E_INVALID_HANDLE;
        }
        // A release the host asked for meanwhile stays asked.
        (void)m_stTable.SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_UPLOAD);
    }

    if (enMode == OFFLINE_SERVER_MODE_CLOUD) {
        const uint32_t bZvo = (HTTPAPI_CheckBeUseZvoFile() != 0 && bUseZvoFile != 0) ? 1 : 0;
        char* pcMd5 = GetFileMd5(strPath.c_str(), bZvo, EN_OFFLINE_MD5_TOTAL);
        if (pcMd5 == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Get File MD5 failed.");
            (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, OFFLINE_E_FILE_MD5, OFFLINE_E_FILE_MD5,
                                      OFFLINE_CALLBACK_UPLOAD, true);
            return OFFLINE_E_FILE_MD5;
        }
        char* pcBlockMd5 = GetFileMd5(strPath.c_str(), bZvo, EN_OFFLINE_MD5_BLOCK);
        if (pcBlockMd5 == nullptr) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "Get File block MD5 is null.");
        }
        CtrlGuard stLock(*this);
        pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            free(pcMd5);
            free(pcBlockMd5);
            return OFFLINE_E_INVALID_HANDLE;
        }
        Offline_TakeText(&pstCtrl->stFileParam.pcMd5, pcMd5);
        Offline_TakeText(&pstCtrl->stFileParam.pcBlockMd5, pcBlockMd5);
    }

    uint32_t ulStatus = 0;
    uint32_t ulRet = PreUploadFile(stRef, &ulStatus);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload File failed. ulStatusCode =%d", ulStatus);
        (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, ulRet, ulStatus, OFFLINE_CALLBACK_UPLOAD, true);
        return ulRet;
    }

    {
        CtrlGuard stLock(*this);
        pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            return OFFLINE_E_INVALID_HANDLE;
        }
        if (pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ || m_enInitState.load() == OFFLINE_SDK_RELEASING) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "Offline Ctrl RELEASEREQ state, free Offline Ctrl Content !!!");
            FreeOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
            return OFFLINE_E_NOT_UPLOADING;
        }
        if (ulStatus == 201) {
            // The server already holds the file: nothing is sent.
            PushUploadFinishedLocked(stRef, pstCtrl->userInfo);
            return OFFLINE_OK;
        }
    }

    ulRet = SendUploadFile(stRef);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "SendUploadFile File failed. ");
    }
    return ulRet;
}

void CHTTPOfflineImpl::PushUploadFinishedLocked(OfflineCtrlRef stRef, void* pUserInfo) {
    RspNotifyMsg stMsg;
    stMsg.ulType = OFFLINE_RSP_UPLOAD;
    stMsg.ulHandle = stRef.ulHandle;
    stMsg.ulCode = 0;
    stMsg.ulStatusCode = 201;
    stMsg.ulUserWord = reinterpret_cast<uintptr_t>(pUserInfo);
    stMsg.ulGeneration = stRef.ulGeneration;
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::UploadSingleFileFun", "UploadFileRspNotify in statuscode : %d", 201);
    PushRspNotifyLocked(std::move(stMsg));
}

// ---------------------------------------------------------------------------
// Pre-upload
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::PreUploadFile(OfflineCtrlRef stRef, uint32_t* pulStatus) {
    static const char* const kFunc = "CHTTPOfflineImpl::PreUploadFile";
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offlinectrl is Null. ");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    OfflineSyncExchange stEx;
    std::string strToken;
    uint32_t ulRet = SetPreUploadRequestLineAndBody(stRef, &stEx, &strToken);
    if (ulRet != OFFLINE_OK) {
        OfflineWipeString(&strToken);
        return ulRet;
    }
    uint32_t ulStatus = 0;
    bool bReplied = false;
    auto Dispose = [&](stHttpRsp* pstRsp) {
        bReplied = true;
        return DisposalPreUploadRsp(pstRsp, stRef, &ulStatus);
    };
    stEx.pcCaller = kFunc;
    stEx.pcMethod = "PUT";
    stEx.ulPinGeneration = stRef.ulGeneration;
    stEx.bRawTransportCode = true;
    stEx.ulNoReplyCode = OFFLINE_E_PREUPLOAD_REPLY;
    stEx.vecAccepted = {200, 201};
    stEx.fnReadReply = Dispose;
    stEx.fnRefused = Dispose;
    ulRet = SendSyncRequest(stRef.ulHandle, strToken, stEx);
    OfflineWipeString(&strToken);
    if (!bReplied && ulRet != OFFLINE_OK && ulRet < OFFLINE_E_TRANSPORT) {
        // A transport failure: its code stands in for the status.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload HTTPAPI_ReqSynSend failed : %d ", ulRet);
        ulStatus = ulRet;
    }
    if (pulStatus != nullptr) {
        *pulStatus = ulStatus;
    }
    if (bReplied && ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload DisposalPreUploadRsp fail ulRet =%d", ulRet);
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::SetPreUploadRequestLineAndBody(OfflineCtrlRef stRef, OfflineSyncExchange* pstEx,
                                                          std::string* pstrToken) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetPreUploadRequestLineAndBody";
    // The copy lives as long as the frame's body builder; its texts go with it.
    std::shared_ptr<stFileParam> pstParam(new stFileParam(), [this](stFileParam* pstCopy) {
        FreeFileParam(pstCopy);
        delete pstCopy;
    });
    memset(pstParam.get(), 0, sizeof(*pstParam));
    int32_t iGroupFlag = 0;
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId == nullptr || m_pcToken == nullptr || m_pstCurTransSer == nullptr ||
            m_pstCurTransSer->pc_url == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offlinectrl is Null. ");
            return OFFLINE_E_INVALID_PARAM;
        }
        // The owner and the token go into the path and the query as one segment each.
        std::string strOwner;
        std::string strOpAuth;
        uint32_t ulEncoded = OFFLINE_OK;
        if (m_enServerMode == OFFLINE_SERVER_MODE_QV) {
            iGroupFlag = 1;
            ulEncoded = Offline_EncodePathSegment(m_pcUserId, &strOwner);
            if (ulEncoded == OFFLINE_OK && Present(pstCtrl->opAuth)) {
                ulEncoded = Offline_EncodePathSegment(pstCtrl->opAuth, &strOpAuth);
            }
            pstEx->strPath = "/api/v1/files/" + strOwner + (Present(pstCtrl->opAuth) ? "?opAuth=" + strOpAuth : "/");
        } else {
            const char* pcOwner = Present(pstCtrl->stFileParam.pcGroupId) ? pstCtrl->stFileParam.pcGroupId : m_pcUserId;
            ulEncoded = Offline_EncodePathSegment(pcOwner, &strOwner);
            pstEx->strPath = "/api/v2/files/" + strOwner + "/";
        }
        if (ulEncoded != OFFLINE_OK) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "the owner or the operation token cannot go into the path");
            return ulEncoded;
        }
        CopyFileParam(pstCtrl->stFileParam, pstParam.get());
        *pstrToken = m_pcToken;
        KEM_LOG(LOG_LEVEL_INF, kFunc, "PreUploadFile stRequestLine.pcUrl :%s ",
                OfflineLogText(std::string(m_pstCurTransSer->pc_url) + pstEx->strPath).c_str());
    }
    pstEx->fnBuildBody = [this, pstParam, iGroupFlag](stHttpBody* pstBody) {
        uint32_t ulRet = genUploadReqadapt(pstParam.get(), pstBody, iGroupFlag);
        FreeFileParam(pstParam.get());
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::SetPreUploadRequestLineAndBody",
                    "PreUpload genUploadReqadapt fail !");
        }
        return ulRet;
    };
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::DisposalPreUploadRsp(stHttpRsp* pstRsp, OfflineCtrlRef stRef, uint32_t* pulStatus) {
    static const char* const kFunc = "CHTTPOfflineImpl::DisposalPreUploadRsp";
    *pulStatus = pstRsp->ulStatusCode;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "PreUpload StatusCode = %ld", static_cast<long>(pstRsp->ulStatusCode));
    if (pstRsp->ulStatusCode == 200 || pstRsp->ulStatusCode == 201) {
        const bool bFinished = pstRsp->ulStatusCode == 201;
        // Without a readable reply naming the file there is no upload to go on with.
        if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {})) {
            return OFFLINE_E_PREUPLOAD_REPLY;
        }
        stUploadInfo stInfo = {nullptr, nullptr, nullptr, nullptr, nullptr};
        uint32_t ulRet = parseUploadInfoadapt(&pstRsp->stHttpBody, &stInfo);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload parseUploadInfoadapt fail !");
            FreeUploadInfo(&stInfo);
            return OFFLINE_E_PREUPLOAD_REPLY;
        }
        // A file id of "0" is the reader's default: the reply named none.
        if (!Present(stInfo.pcFileId) || strcmp(stInfo.pcFileId, "0") == 0 || (!bFinished && !Present(stInfo.pcUrl))) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload reply names no file id or no upload URL !");
            FreeUploadInfo(&stInfo);
            return OFFLINE_E_PREUPLOAD_REPLY;
        }
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl != nullptr && pstCtrl->enCtrlState == OFFLINE_CTRL_USED_UPLOAD) {
            if (Present(stInfo.pcFileId)) {
                Offline_ReplaceText(&pstCtrl->pcFileId, stInfo.pcFileId);
            }
            if (Present(stInfo.pcUrl)) {
                Offline_ReplaceText(&pstCtrl->PreUploadURL, stInfo.pcUrl);
            }
            const std::string strUrl = OfflineLogText(stInfo.pcUrl != nullptr ? stInfo.pcUrl : "").c_str();
            if (bFinished) {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "PreUploadURL: %s, FileId : %s ", strUrl.c_str(),
                        OfflineLogText(stInfo.pcFileId).c_str());
            } else {
                KEM_LOG(LOG_LEVEL_INF, kFunc, "PreUploadURL: %s", strUrl.c_str());
                if (m_enServerMode == OFFLINE_SERVER_MODE_QV) {
                    if (!Present(stInfo.pcDownloadURL)) {
                        KEM_LOG(LOG_LEVEL_ERR, kFunc, "QV PreUpload DownloadURL is NULL !");
                        ulRet = OFFLINE_E_PREUPLOAD_REPLY;
                    } else {
                        Offline_ReplaceText(&pstCtrl->pcDownloadURL, stInfo.pcDownloadURL);
                        Offline_ReplaceText(&pstCtrl->pcSignature, Present(stInfo.pcSignature) ? stInfo.pcSignature : nullptr);
                        if (!Present(pstCtrl->opAuth)) {
                            Offline_ReplaceText(&pstCtrl->opAuth, stInfo.pcFileId);
                        }
                    }
                }
            }
        }
        stLock.Unlock();
        FreeUploadInfo(&stInfo);
        return ulRet;
    }

    KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload RspBody : %s ", OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
    stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
    if (ReadErrorReply(kFunc, &pstRsp->stHttpBody, &stError)) {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl != nullptr) {
            // Empty texts come from a body that is no error reply: none are kept.
            Offline_ReplaceText(&pstCtrl->pcErrorMsg, Present(stError.message) ? stError.message : nullptr);
            Offline_ReplaceText(&pstCtrl->pcErrorCode, Present(stError.code) ? stError.code : nullptr);
            Offline_ReplaceText(&pstCtrl->pcErrorType, Present(stError.type) ? stError.type : nullptr);
        }
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseErrorInfoadapt fail !");
    }
    FreeErrorInfo(&stError);
    return pstRsp->ulStatusCode == 507 ? OFFLINE_E_SERVER_FULL : OFFLINE_E_PREUPLOAD_REPLY;
}

// ---------------------------------------------------------------------------
// Whole-file send
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SendUploadFile(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::SendUploadFile";
    const uint32_t ulHandle = stRef.ulHandle;
    std::string strToken;
    std::string strUrl;
    std::string strPath;
    std::string strUserAgent;
    uint32_t bUseZvoFile = 0;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Token or offlineCtrl or PreUploadURL is NULL");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (m_pcToken == nullptr || m_pstCurTransSer == nullptr || m_pstCurTransSer->pc_url == nullptr) {
            stLock.Unlock();
            // The login has gone: no HTTP status belongs to this failure.
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Token or CurServerUrl is NULL");
            (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, OFFLINE_E_NOT_LOGGED_IN, 0,
                                      OFFLINE_CALLBACK_UPLOAD, true);
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        if (!Present(pstCtrl->PreUploadURL) || pstCtrl->pcLocalPath == nullptr) {
            stLock.Unlock();
            // The upload cannot go on: the host hears of it, and the block goes.
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Token or offlineCtrl or PreUploadURL is NULL");
            (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, OFFLINE_E_INVALID_PARAM, OFFLINE_E_INVALID_PARAM,
                                      OFFLINE_CALLBACK_UPLOAD, true);
            return OFFLINE_E_INVALID_PARAM;
        }
        // The token goes where the upload URL says: only an http(s) URL that
        // keeps the server's https is taken. The operation token and the
        // staff account each stay one query value.
        uint32_t ulUrl = Offline_CheckRequestUrl(m_pstCurTransSer->pc_url, pstCtrl->PreUploadURL, OFFLINE_URL_ABSOLUTE);
        strUrl = std::string("/") + pstCtrl->PreUploadURL;
        if (ulUrl == OFFLINE_OK && m_enServerMode == OFFLINE_SERVER_MODE_QV && Present(pstCtrl->opAuth)) {
            std::string strValue;
            ulUrl = Offline_EncodePathSegment(pstCtrl->opAuth, &strValue);
            strUrl += "?opAuth=" + strValue;
            if (ulUrl == OFFLINE_OK && Present(pstCtrl->pcStaffaccount)) {
                ulUrl = Offline_EncodePathSegment(pstCtrl->pcStaffaccount, &strValue);
                strUrl += "&staffaccount=" + strValue;
            }
        }
        if (ulUrl != OFFLINE_OK) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "the upload URL is refused");
            (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, ulUrl, ulUrl, OFFLINE_CALLBACK_UPLOAD, true);
            return ulUrl;
        }
        strToken = m_pcToken;
        if (m_enServerMode == OFFLINE_SERVER_MODE_QV && Present(pstCtrl->pcUserAgent)) {
            strUserAgent = pstCtrl->pcUserAgent;
        }
        strPath = pstCtrl->pcLocalPath;
        bUseZvoFile = pstCtrl->bUseZvoFile;
    }

    // The handle is the transport's until the transfer runs: a cancel
    // meanwhile lets the last unpin release it.
    COfflineCtrlTable::Pin stPin(m_stTable);
    if (!stPin.Take(stRef)) {
        OfflineWipeString(&strToken);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "offlineCtrl is released");
        return OFFLINE_E_INVALID_HANDLE;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Upload file URL : %s", OfflineLogText(strUrl).c_str());
    uint32_t ulCode = HTTPAPI_OK;
    do {
        stRequestLine stLine = {const_cast<char*>("PUT"), &strUrl[0]};
        ulCode = HTTPAPI_SetRequestLine(ulHandle, &stLine);
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Upload file HTTPAPI_SetRequestLine fail !");
            break;
        }
        ulCode = HTTPAPI_AddHead(ulHandle, "Authorization", strToken.c_str());
        if (ulCode == HTTPAPI_OK) {
            ulCode = HTTPAPI_AddHead(ulHandle, "Content-Type", "application/json");
        }
        if (ulCode == HTTPAPI_OK && !strUserAgent.empty()) {
            ulCode = HTTPAPI_AddHead(ulHandle, "User-Agent", strUserAgent.c_str());
        }
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Upload file HTTPAPI_AddHead fail !");
            break;
        }
        const bool bZvo = HTTPAPI_CheckBeUseZvoFile() == 1 && bUseZvoFile == 1;
        if (bZvo) {
            (void)HTTPAPI_SetBeUseZvoFile(ulHandle, 1);
        }
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->bUseZvoFile= %s BeUseZvoFile=%s",
                bUseZvoFile == 1 ? "true" : "false", HTTPAPI_CheckBeUseZvoFile() == 1 ? "true" : "false");
        ulCode = HTTPAPI_UploadFile(ulHandle, strPath.c_str(), &CHTTPOfflineImpl::UploadRrogressNotify,
                                    &CHTTPOfflineImpl::UploadFileRspNotify);
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_UploadFile fail !");
        }
    } while (false);
    OfflineWipeString(&strToken);
    stPin.Drop();
    if (ulCode != HTTPAPI_OK) {
        const uint32_t ulRet = OFFLINE_E_TRANSPORT + ulCode;
        (void)ReportUploadFailure(ulHandle, stRef.ulGeneration, ulRet, ulRet, OFFLINE_CALLBACK_UPLOAD, true);
        return ulRet;
    }
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Resume data
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineGetResumeUpURL(uint32_t uiFileHandle, char** ppcFileId, char** ppcResumeUpURL,
                                                 char** ppcResumeDownURL, char** ppcMd5, char** ppcSignature) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineGetResumeUpURL";
    if (ppcFileId == nullptr || ppcResumeUpURL == nullptr || ppcResumeDownURL == nullptr || ppcMd5 == nullptr ||
        ppcSignature == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    CtrlGuard stLock(*this);
    if (m_pcUserId == nullptr || m_pstCurTransSer == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or CurServerUrl is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(uiFileHandle);
    if (pstCtrl == nullptr) {
        stLock.Unlock();
        kem_exception_raise_interface_err("fileHandle", 0, "kem_offlinefile_getresumeupurl", OFFLINE_MODULE);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Invalid file handle : %ld ", static_cast<long>(uiFileHandle));
        return OFFLINE_E_INVALID_HANDLE;
    }
    auto CopyOut = [](const char* pcField, char** ppcOut, const char* pcAbsent) {
        if (pcField != nullptr) {
            *ppcOut = Offline_strdup(pcField);
        } else {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "%s", pcAbsent);
        }
    };
    CopyOut(pstCtrl->pcFileId, ppcFileId, "ppcFileId is null ");
    CopyOut(pstCtrl->stFileParam.pcMd5, ppcMd5, "ppcMd5 is null ");
    CopyOut(pstCtrl->pcSignature, ppcSignature, "ppcSignature is null ");
    const char* pcDown = pstCtrl->pcResumeDownURL != nullptr ? pstCtrl->pcResumeDownURL : pstCtrl->pcDownloadURL;
    *ppcResumeDownURL = Offline_strdup(pcDown);
    if (pcDown == nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Resume down URL is NULL");
    }
    const char* pcUp = pstCtrl->pcResumeUpURL != nullptr ? pstCtrl->pcResumeUpURL : pstCtrl->PreUploadURL;
    *ppcResumeUpURL = Offline_strdup(pcUp);
    if (pcUp == nullptr) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Resume URL is NULL");
        return OFFLINE_E_NO_RESUME_URL;
    }
    return OFFLINE_OK;
}
