// The part list of a multi-part upload and the resume of an interrupted
// one: the refresh of the upload URL, the server's list of the parts it
// holds, and the merge of those parts with the parts the file needs.

#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "log/logadapt.h"

namespace {

// Appends one part to the list; false when it cannot be allocated.
bool AppendPart(std::list<FilePart*>* plstPart, uint32_t ulPartId, uint64_t ullSize, uint32_t ulState) {
    FilePart* pstPart = static_cast<FilePart*>(malloc(sizeof(FilePart)));
    if (pstPart == nullptr) {
        return false;
    }
    pstPart->partId = ulPartId;
    pstPart->size = ullSize;
    pstPart->state = ulState;
    try {
        plstPart->push_back(pstPart);
    } catch (...) {
        free(pstPart);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Refresh of the upload URL
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::GetRefreshUploadURL(OfflineCtrlRef stRef, char** ppcUrl, uint32_t* pulStatus) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetRefreshUploadURL";
    std::string strToken;
    std::string strOldUrl;
    std::string strPath;
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline not login");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || ppcUrl == nullptr || pstCtrl->pcFileId == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offlineCtrl or pcFileId or ppcUrl is Null.");
            return OFFLINE_E_INVALID_PARAM;
        }
        // The file id comes from the host's resume data: encoded, it stays
        // one path segment whatever it holds.
        std::string strUser;
        std::string strFile;
        if (Offline_EncodePathSegment(m_pcUserId, &strUser) != OFFLINE_OK ||
            Offline_EncodePathSegment(pstCtrl->pcFileId, &strFile) != OFFLINE_OK) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "the user id or the file id cannot go into the path");
            return OFFLINE_E_INVALID_PARAM;
        }
        strPath = "/api/v2/files/" + strUser + "/" + strFile + "/refreshurl";
        if (m_pcToken == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_pcToken is Null.");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        const char* pcOld = pstCtrl->PreUploadURL != nullptr ? pstCtrl->PreUploadURL : pstCtrl->pcResumeUpURL;
        if (pcOld == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshUploadUrl is Null.");
            return OFFLINE_E_INVALID_PARAM;
        }
        strOldUrl = pcOld;
        strToken = m_pcToken;
    }
    *ppcUrl = nullptr;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "RefreshUploadUrl =%s ", OfflineLogText(strOldUrl).c_str());

    OfflineSyncExchange stEx;
    stEx.pcCaller = kFunc;
    stEx.pcMethod = "PUT";
    stEx.strPath = strPath;
    stEx.ulPinGeneration = stRef.ulGeneration;
    stEx.pulStatus = pulStatus;
    stEx.fnBuildBody = [&strOldUrl](stHttpBody* pstBody) {
        uint32_t ulRet = genUploadUrladapt(strOldUrl.c_str(), pstBody);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "RefreshUploadURL genUploadUrladapt fail !");
            return ulRet;
        }
        KEM_LOG(LOG_LEVEL_INF, kFunc, "RefreshUploadURL stHttpBody : %s ",
                OfflineLogText::OwnLines(pstBody->pcbody).c_str());
        return OFFLINE_OK;
    };
    stEx.fnReadReply = [ppcUrl](stHttpRsp* pstRsp) {
        if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {})) {
            return OFFLINE_E_PREUPLOAD_REPLY;
        }
        stUploadInfo stInfo = {nullptr, nullptr, nullptr, nullptr, nullptr};
        uint32_t ulRet = parseUploadInfoadapt(&pstRsp->stHttpBody, &stInfo);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "PreUpload parseUploadInfoadapt fail !");
            ulRet = OFFLINE_E_PREUPLOAD_REPLY;
        } else if (stInfo.pcUploadUrl != nullptr && stInfo.pcUploadUrl[0] != '\0') {
            *ppcUrl = Offline_strdup(stInfo.pcUploadUrl);
            KEM_LOG(LOG_LEVEL_INF, kFunc, "GetRefreshUploadURL pcRefreshUploadUrl : %s",
                    OfflineLogText(stInfo.pcUploadUrl).c_str());
        }
        Instance().FreeUploadInfo(&stInfo);
        return ulRet;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetRefreshUploadURL StatusCode not 200 : %d ", pstRsp->ulStatusCode);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetRefreshUploadURL RspBody : %s ",
                OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        return OFFLINE_E_PREUPLOAD_REPLY;
    };
    stEx.ulNoReplyCode = OFFLINE_E_PREUPLOAD_REPLY;
    uint32_t ulRet = SendSyncRequest(stRef.ulHandle, strToken, stEx);
    OfflineWipeString(&strToken);
    return ulRet;
}

// ---------------------------------------------------------------------------
// The parts the server holds
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::GetFileExistPart(OfflineCtrlRef stRef) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetFileExistPart";
    std::string strToken;
    std::string strUrl;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input offline ctrl is null.");
            return OFFLINE_E_INVALID_PARAM;
        }
        if (m_pcToken == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Token is null");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        const char* pcUrl = pstCtrl->pcResumeUpURL != nullptr ? pstCtrl->pcResumeUpURL : pstCtrl->PreUploadURL;
        if (pcUrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "url is null");
            return OFFLINE_E_NO_SERVER;
        }
        strUrl = pcUrl;
        if (m_enServerMode == OFFLINE_SERVER_MODE_QV && pstCtrl->opAuth != nullptr && pstCtrl->opAuth[0] != '\0') {
            std::string strToken;
            if (Offline_EncodePathSegment(pstCtrl->opAuth, &strToken) != OFFLINE_OK) {
                stLock.Unlock();
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "the operation token cannot go into the query");
                return OFFLINE_E_INVALID_PARAM;
            }
            strUrl += "?opAuth=" + strToken;
        }
        strToken = m_pcToken;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "GetFileExistPart stRequestLine.pcUrl : %s  handle=%d",
            OfflineLogText(strUrl).c_str(), stRef.ulHandle);

    OfflineSyncExchange stEx;
    stEx.pcCaller = kFunc;
    stEx.pcMethod = "GET";
    stEx.strPath = strUrl;
    stEx.bPathIsUrl = true;
    stEx.ulPinGeneration = stRef.ulGeneration;
    stEx.vecAccepted = {200, 404};
    auto fnDispose = [this, stRef](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pstHttpRsp->stHttpBody : %s ",
                OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        uint32_t ulRet = DisposalFileExistPartRsp(stRef, pstRsp);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "DisposalFileExistPartRsp fail. ");
        }
        return ulRet;
    };
    stEx.fnReadReply = fnDispose;
    stEx.fnRefused = fnDispose;
    stEx.ulNoReplyCode = OFFLINE_E_TRANSPORT;
    uint32_t ulRet = SendSyncRequest(stRef.ulHandle, strToken, stEx);
    OfflineWipeString(&strToken);
    return ulRet;
}

uint32_t CHTTPOfflineImpl::DisposalFileExistPartRsp(OfflineCtrlRef stRef, stHttpRsp* pstRsp) {
    static const char* const kFunc = "CHTTPOfflineImpl::DisposalFileExistPartRsp";
    std::list<PartInfo> lstServerParts;
    if (pstRsp->ulStatusCode == 200 || pstRsp->ulStatusCode == 404) {
        if (pstRsp->ulStatusCode == 200) {
            // The parts come as an array: a body that is none tells nothing of them.
            if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {{"parts", OFFLINE_JSON_ARRAY}})) {
                return OFFLINE_E_PREUPLOAD_REPLY;
            }
            uint32_t ulRet = parsePartInfoadapt(&pstRsp->stHttpBody, &lstServerParts);
            if (ulRet != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "parsePartInfoadapt fail !");
                return ulRet;
            }
        } else {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "GetFileExistPart statuscode is 404 : no exist part. ");
        }
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        uint32_t ulRet = pstCtrl != nullptr ? SetFilePartInfo(pstCtrl, lstServerParts) : OFFLINE_E_INVALID_PARAM;
        stLock.Unlock();
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetFilePartInfo fail.");
        }
        return ulRet;
    }
    stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
    if (!ReadErrorReply(kFunc, &pstRsp->stHttpBody, &stError)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseErrorInfoadapt fail !");
        FreeErrorInfo(&stError);
        return pstRsp->ulStatusCode;
    }
    auto Text = [](const char* pcText) { return pcText != nullptr ? pcText : ""; };
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "stErrorInfo.type =%s !", OfflineLogText(stError.type).c_str());
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "stErrorInfo.code =%s !", OfflineLogText(stError.code).c_str());
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "stErrorInfo.message =%s !", OfflineLogText(stError.message).c_str());
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "stErrorInfo.requestId =%s !", OfflineLogText(stError.requestId).c_str());
    uint32_t ulRet = pstRsp->ulStatusCode;
    if (strcmp(Text(stError.message), "NoSuchFile") == 0) {
        // No list is built: the dispatch then fails the upload.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "ErrorInfo Message is NoSuchFile.");
        ulRet = OFFLINE_OK;
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetFileExistPart fail : %ld", static_cast<long>(ulRet));
    }
    FreeErrorInfo(&stError);
    return ulRet;
}

// ---------------------------------------------------------------------------
// The part list
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SetFilePartInfo(OfflineCtrl* pstCtrl, const std::list<PartInfo>& lstServerParts) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetFilePartInfo";
    if (pstCtrl == nullptr || pstCtrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input OfflineCtrl is Null or lstPart is empty .");
        return OFFLINE_E_INVALID_PARAM;
    }
    // The part size is the login's: a login that has gone leaves none.
    if (m_pcUserId == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline not login");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    std::list<FilePart*>& lstPart = m_stTable.PartsLocked(pstCtrl->ulHandle);
    if (!lstPart.empty()) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineCtrl %ld has existed Partlist .", static_cast<long>(pstCtrl->ulHandle));
        FreeFilePart(&lstPart);
    }
    pstCtrl->llExistFileSize = 0;
    pstCtrl->llCurTransFileSize = 0;
    uint32_t ulNext = 1;
    uint64_t ullCovered = 0;
    uint32_t ulRet = SetUploadPartInfo(lstServerParts, pstCtrl, &ullCovered, &ulNext, &lstPart);
    if (ulRet != OFFLINE_OK) {
        FreeFilePart(&lstPart);
        return ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->llCurTransFileSize =%llu",
            static_cast<unsigned long long>(pstCtrl->llCurTransFileSize));
    KEM_LOG(LOG_LEVEL_INF, kFunc, "llCountFileSize =%llu", static_cast<unsigned long long>(ullCovered));
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl->llExistFileSize =%llu",
            static_cast<unsigned long long>(pstCtrl->llExistFileSize));
    KEM_LOG(LOG_LEVEL_INF, kFunc, "iCount =%u", ulNext);

    const uint64_t ullFileSize = pstCtrl->stFileParam.lFileSize;
    if (ullFileSize <= ullCovered) {
        return OFFLINE_OK;
    }
    const uint64_t ullPartSize = m_ulPartTransSize;
    if (ullPartSize == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_ulPartTransSize is zero");
        return OFFLINE_E_INVALID_PARAM;
    }
    const uint64_t ullRest = ullFileSize - ullCovered;
    const uint64_t ullFull = ullRest / ullPartSize;
    const uint64_t ullTail = ullRest % ullPartSize;
    for (uint64_t i = 0; i <= ullFull; ++i) {
        uint64_t ullSize = i < ullFull ? ullPartSize : ullTail;
        if (ullSize == 0) {
            break;
        }
        if (!AppendPart(&lstPart, ulNext++, ullSize, FILE_PART_STATE_TO_SEND)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pFilePart malloc fail.");
            FreeFilePart(&lstPart);
            return OFFLINE_E_NO_MEMORY;
        }
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::SetUploadPartInfo(const std::list<PartInfo>& lstServerParts, OfflineCtrl* pstCtrl,
                                             uint64_t* pullCovered, uint32_t* pulNextPart,
                                             std::list<FilePart*>* plstPart) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetUploadPartInfo";
    const uint64_t ullPartSize = m_ulPartTransSize;
    if (ullPartSize == 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_ulPartTransSize is 0");
        return OFFLINE_E_INVALID_PARAM;
    }
    const uint64_t ullFileSize = pstCtrl->stFileParam.lFileSize;
    const uint64_t ullNumParts = ullFileSize / ullPartSize;
    const uint64_t ullLastPart = ullNumParts + (ullFileSize % ullPartSize != 0 ? 1 : 0);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "need to send part num =%llu", static_cast<unsigned long long>(ullNumParts));
    if (lstServerParts.empty()) {
        return OFFLINE_OK;
    }
    std::list<PartInfo> lstSorted = lstServerParts;
    lstSorted.sort([](const PartInfo& a, const PartInfo& b) { return a.partId < b.partId; });

    auto itServer = lstSorted.begin();
    while (itServer != lstSorted.end()) {
        const PartInfo& stServer = *itServer;
        const uint64_t ullNext = *pulNextPart;
        // Parts below the next number (repeats, 0, negative) and past the
        // file's last part name nothing of this file.
        if (stServer.partId < 0 || static_cast<uint64_t>(stServer.partId) < ullNext ||
            static_cast<uint64_t>(stServer.partId) > ullLastPart) {
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "Ignored PartID : %d, PartSize : %llu", stServer.partId,
                    static_cast<unsigned long long>(stServer.size));
            ++itServer;
            continue;
        }
        uint32_t ulState = FILE_PART_STATE_TO_SEND;
        uint64_t ullSize = ullPartSize;
        if (static_cast<uint64_t>(stServer.partId) == ullNext) {
            if (stServer.size == ullPartSize && ullNext <= ullNumParts) {
                ulState = FILE_PART_STATE_ON_SERVER;
                pstCtrl->llExistFileSize += ullPartSize;
                KEM_LOG(LOG_LEVEL_INF, kFunc, "Exist PartID : %d, PartSize : %llu", stServer.partId,
                        static_cast<unsigned long long>(ullSize));
            } else {
                if (ullNext == ullNumParts + 1) {
                    ullSize = ullFileSize - ullNumParts * ullPartSize;
                }
                KEM_LOG(LOG_LEVEL_INF, kFunc, "Resume PartID : %d, PartSize : %llu", stServer.partId,
                        static_cast<unsigned long long>(ullSize));
            }
            ++itServer;
        } else {
            // A gap before this server part: the part is still to send.
            KEM_LOG(LOG_LEVEL_INF, kFunc, "NoTrans PartID : %llu, PartSize : %llu",
                    static_cast<unsigned long long>(ullNext), static_cast<unsigned long long>(ullSize));
        }
        if (!AppendPart(plstPart, static_cast<uint32_t>(ullNext), ullSize, ulState)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pFilePart malloc fail.");
            return OFFLINE_E_NO_MEMORY;
        }
        *pulNextPart = static_cast<uint32_t>(ullNext + 1);
        *pullCovered += ullSize;
        if (ullFileSize < pstCtrl->llExistFileSize) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "The Exist FilePart is larger than the MaxCount.");
            return OFFLINE_E_PART_LIST;
        }
        if (ullFileSize == pstCtrl->llExistFileSize) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "The Exist FilePart is equal to the UploadFile.");
            return OFFLINE_E_PART_LIST;
        }
    }
    return OFFLINE_OK;
}
