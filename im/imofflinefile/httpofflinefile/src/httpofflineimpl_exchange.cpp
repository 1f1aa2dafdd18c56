// The synchronous exchange frame, the copy of a server's error reply, the
// response queue and the response dispatcher.

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

// Copies as much of the text as the field holds, cut before a UTF-8
// character that does not fit whole; nothing is written past the field.
void CopyCut(char* pcField, size_t ulSize, const char* pcText) {
    size_t ulLen = pcText != nullptr ? strlen(pcText) : 0;
    if (ulLen >= ulSize) {
        ulLen = ulSize - 1;
        while (ulLen > 0 && (static_cast<unsigned char>(pcText[ulLen]) & 0xC0) == 0x80) {
            --ulLen;  // pcText[ulLen] continues a character: cut before its start
        }
    }
    if (ulLen > 0) {
        memcpy(pcField, pcText, ulLen);
    }
    pcField[ulLen] = '\0';
}

}  // namespace

HttpServerInfo* CHTTPOfflineImpl::CurServer(EN_OFFLINE_SERVER_ROLE enRole) {
    return enRole == OFFLINE_SERVER_AUTH ? m_pstCurAuthSer : m_pstCurTransSer;
}

namespace {

void FreeBody(stHttpBody* pstBody, bool bSecret) {
    if (bSecret && pstBody->pcbody != nullptr) {
        OPENSSL_cleanse(pstBody->pcbody, pstBody->ulBodyLen);
    }
    Offline_FreeText(&pstBody->pcbody);
}

}  // namespace

// ---------------------------------------------------------------------------
// The calls a test may stand in for
// ---------------------------------------------------------------------------

std::atomic<COfflineEngineCalls*> CHTTPOfflineImpl::s_pCalls{nullptr};

COfflineEngineCalls& CHTTPOfflineImpl::Calls() {
    static COfflineEngineCalls s_stDefault;
    COfflineEngineCalls* pCalls = s_pCalls.load(std::memory_order_acquire);
    return pCalls != nullptr ? *pCalls : s_stDefault;
}

uint32_t COfflineEngineCalls::UploadRspNotifyProcess(CHTTPOfflineImpl& stEngine, RspNotifyMsg* pstMsg) {
    return stEngine.UploadRspNotifyProcess(pstMsg);
}

uint32_t COfflineEngineCalls::DownloadRspNotifyProcess(CHTTPOfflineImpl& stEngine, RspNotifyMsg* pstMsg) {
    return stEngine.DownloadRspNotifyProcess(pstMsg);
}

uint32_t COfflineEngineCalls::GetShareLinkInfoV2(CHTTPOfflineImpl& stEngine, const char* pcOwnerId,
                                                 const char* pcFileId, const char* pcMd5, uint32_t* pulStatus,
                                                 char** ppcUrl, char** ppcPlainAccessCode, int64_t* pllCreated,
                                                 int64_t* pllModified) {
    return stEngine.GetShareLinkInfoV2(pcOwnerId, pcFileId, pcMd5, pulStatus, ppcUrl, ppcPlainAccessCode, pllCreated,
                                       pllModified);
}

uint32_t COfflineEngineCalls::PreUploadFile(CHTTPOfflineImpl& stEngine, OfflineCtrlRef stRef, uint32_t* pulStatus) {
    return stEngine.PreUploadFile(stRef, pulStatus);
}

uint32_t COfflineEngineCalls::UploadFileErrorPro(CHTTPOfflineImpl& stEngine, OfflineCtrlRef stRef, uint32_t ulCode,
                                                 uint32_t ulStatus, uint32_t ulType) {
    return stEngine.ReportUploadFailure(stRef.ulHandle, stRef.ulGeneration, ulCode, ulStatus, ulType, true);
}

// ---------------------------------------------------------------------------
// Entry method: login test, block, request method, release.
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::RunSyncExchange(OfflineSyncExchange& stEx) {
    const char* pcFunc = stEx.pcCaller;
    std::string strToken;
    uint32_t ulTlsMode = 0;
    {
        CtrlGuard stLock(*this);
        const uint32_t ulHeld = stEx.fnHeldCheck ? stEx.fnHeldCheck() : OFFLINE_OK;
        if (ulHeld != OFFLINE_OK) {
            return ulHeld;
        }
        if (stEx.enServer == OFFLINE_SERVER_GIVEN) {
            ulTlsMode = stEx.ulGivenTlsMode;
        } else {
            HttpServerInfo* pstServer = CurServer(stEx.enServer);
            if ((stEx.bNeedUserId && m_pcUserId == nullptr) || (stEx.bNeedToken && m_pcToken == nullptr) ||
                pstServer == nullptr) {
                stLock.Unlock();
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s", stEx.pcNotLoggedInText);
                return stEx.ulNotLoggedInCode;
            }
            if (m_pcToken != nullptr) {
                strToken = m_pcToken;
            }
            ulTlsMode = pstServer->en_tls_mode;
        }
    }

    uint32_t ulHandle = 0;
    uint32_t ulGeneration = 0;
    uint32_t ulRet = CreateOfflineCtrl(ulTlsMode, stEx.ulTimeOut, &ulHandle, stEx.pcTag, &ulGeneration);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "CreateOfflineCtrl fail !");
        OfflineWipeString(&strToken);
        return ulRet;
    }
    if (stEx.bMarkRunning) {
        (void)m_stTable.SetState({ulHandle, ulGeneration}, OFFLINE_CTRL_RUNNING);
    }

    ulRet = SendSyncRequest(ulHandle, strToken, stEx);
    OfflineWipeString(&strToken);

    // Released exactly once, here, whatever the request answered.
    FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s fail : %d", pcFunc, ulRet);
    }
    return ulRet;
}

// ---------------------------------------------------------------------------
// Request method: one request on a block the caller holds, and its reply.
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::SendSyncRequest(uint32_t ulHandle, const std::string& strToken, OfflineSyncExchange& stEx) {
    const char* pcFunc = stEx.pcCaller;
    if (GetOfflineCtrlByHandle(ulHandle) == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    std::string strUrl = stEx.strGivenUrl;
    if (stEx.enServer != OFFLINE_SERVER_GIVEN) {
        CtrlGuard stLock(*this);
        HttpServerInfo* pstServer = CurServer(stEx.enServer);
        if (pstServer == nullptr || pstServer->pc_url == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s",
                    stEx.enServer == OFFLINE_SERVER_AUTH ? "m_pstCurAuthSer or url is null!"
                                                         : "m_pstCurTransSer or url is null!");
            return OFFLINE_E_INVALID_PARAM;
        }
        strUrl = pstServer->pc_url;
    }
    // A path must stay on the server; a whole URL must be http(s) and keep its https.
    uint32_t ulUrlRet = Offline_CheckRequestUrl(strUrl.c_str(), stEx.strPath.c_str(),
                                                stEx.bPathIsUrl ? OFFLINE_URL_ABSOLUTE : OFFLINE_URL_APPENDED);
    if (ulUrlRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "the request URL is refused");
        return ulUrlRet;
    }
    strUrl = stEx.bPathIsUrl ? stEx.strPath : strUrl + stEx.strPath;

    COfflineCtrlTable::Pin stPin(m_stTable);
    if (stEx.ulPinGeneration != 0 && !stPin.Take({ulHandle, stEx.ulPinGeneration})) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_HANDLE;
    }
    auto Transport = [&stEx](uint32_t ulCode) { return stEx.bRawTransportCode ? ulCode : OFFLINE_E_TRANSPORT + ulCode; };
    uint32_t ulRet = OFFLINE_OK;
    stHttpRsp* pstRsp = nullptr;
    do {
        char* pcUrl = Offline_strdup(strUrl.c_str());
        stRequestLine stLine = {const_cast<char*>(stEx.pcMethod), pcUrl};
        // A query may carry an operation token: the log gets the URL without it.
        KEM_LOG(LOG_LEVEL_INF, pcFunc, "stRequestLine.pcUrl : %s ",
                OfflineLogText(strUrl.substr(0, strUrl.find('?'))).c_str());
        uint32_t ulCode = (pcUrl == nullptr) ? HTTPAPI_E_NO_MEMORY : HTTPAPI_SetRequestLine(ulHandle, &stLine);
        free(pcUrl);
        if (ulCode == HTTPAPI_OK && stEx.bRepeatable) {
            ulCode = HTTPAPI_SetRequestRepeatable(ulHandle, 1);
        }
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, pcFunc, "HTTPAPI_SetRequestLine fail !");
            ulRet = Transport(ulCode);
            break;
        }

        std::vector<std::pair<const char*, const char*>> vecHeads;
        if (stEx.bAuthorization) {
            vecHeads.emplace_back("Authorization", strToken.c_str());
        }
        if (stEx.bContentType) {
            vecHeads.emplace_back("Content-Type", "application/json");
        }
        for (const auto& stHead : stEx.vecExtraHeads) {
            vecHeads.emplace_back(stHead.first.c_str(), stHead.second.c_str());
        }
        for (const auto& stHead : vecHeads) {
            ulCode = HTTPAPI_AddHead(ulHandle, stHead.first, stHead.second);
            if (ulCode != HTTPAPI_OK && stEx.bHeadFailureFatal) {
                break;
            }
            ulCode = HTTPAPI_OK;
        }
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, pcFunc, "HTTPAPI_AddHead fail !");
            ulRet = Transport(ulCode);
            break;
        }

        if (stEx.fnBuildBody) {
            stHttpBody stBody = {nullptr, 0};
            ulRet = stEx.fnBuildBody(&stBody);
            if (ulRet != OFFLINE_OK) {
                FreeBody(&stBody, stEx.bSecretBody);
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "build body fail !");
                break;
            }
            ulCode = HTTPAPI_SetBody(ulHandle, &stBody);
            FreeBody(&stBody, stEx.bSecretBody);
            if (ulCode != HTTPAPI_OK) {
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "HTTPAPI_SetBody fail !");
                ulRet = Transport(ulCode);
                break;
            }
        }

        if (stEx.pcBeforeSendText != nullptr) {
            KEM_LOG(LOG_LEVEL_INF, pcFunc, "%s", stEx.pcBeforeSendText);
        } else {
            KEM_LOG(LOG_LEVEL_INF, pcFunc, "before %s HTTPAPI_ReqSynSend.", stEx.pcMethod);
        }
        ulCode = HTTPAPI_ReqSynSend(ulHandle, &pstRsp);
        if (ulCode != HTTPAPI_OK) {
            if (stEx.pcSendFailedText != nullptr) {
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s%u ", stEx.pcSendFailedText, ulCode);
            } else {
                // The transport's reason is printable text without credentials.
                char acReason[HTTPAPI_MAX_REASON] = {0};
                (void)HTTPAPI_GetFailureReason(ulHandle, acReason, sizeof(acReason));
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "HTTPAPI_ReqSynSend fail ! code : %u, reason : %s", ulCode, acReason);
            }
            ulRet = Transport(ulCode);
            break;
        }
        if (pstRsp == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pstHttpRsp is NULL !");
            ulRet = stEx.ulNoReplyCode;
            break;
        }
        if (stEx.pulStatus != nullptr) {
            *stEx.pulStatus = pstRsp->ulStatusCode;
        }
        const std::vector<uint32_t>& vecOk = stEx.vecAccepted;
        if (std::find(vecOk.begin(), vecOk.end(), pstRsp->ulStatusCode) != vecOk.end()) {
            KEM_LOG(LOG_LEVEL_INF, pcFunc, "pstHttpRsp->ulStatusCode = %d", pstRsp->ulStatusCode);
            ulRet = stEx.fnReadReply ? stEx.fnReadReply(pstRsp) : OFFLINE_OK;
            break;
        }
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pstHttpRsp->ulStatusCode = %d", pstRsp->ulStatusCode);
        if (stEx.fnRefused) {
            ulRet = stEx.fnRefused(pstRsp);
        } else {
            if (stEx.pstHttpInfo != nullptr) {
                (void)ParseHttpRsp(pstRsp, stEx.pstHttpInfo);
            }
            ulRet = pstRsp->ulStatusCode;
        }
    } while (false);

    if (pstRsp != nullptr) {
        if (stEx.bSecretReply) {
            OfflineWipeReplyBody(pstRsp);
        }
        HTTPAPI_ReleaseSynRsp(pstRsp);
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::ParseHttpRsp(stHttpRsp* pstHttpRsp, OfflineHttpInfo* pstHttpInfo) {
    static const char* const kFunc = "CHTTPOfflineImpl::ParseHttpRsp";
    if (pstHttpRsp == nullptr || pstHttpInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
    uint32_t ulRet =
        ReadErrorReply(kFunc, &pstHttpRsp->stHttpBody, &stError) ? OFFLINE_OK : OFFLINE_E_INVALID_PARAM;
    if (ulRet == OFFLINE_OK) {
        CopyCut(pstHttpInfo->type, sizeof(pstHttpInfo->type), stError.type);
        CopyCut(pstHttpInfo->code, sizeof(pstHttpInfo->code), stError.code);
        CopyCut(pstHttpInfo->message, sizeof(pstHttpInfo->message), stError.message);
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseErrorInfoadapt fail !");
    }
    FreeErrorInfo(&stError);
    return ulRet;
}

bool CHTTPOfflineImpl::ReadErrorReply(const char* pcFunc, stHttpBody* pstBody, stErrorInfo* pstError) {
    // Not JSON is no error reply, but the reader hands out empty texts for it; only size stops it.
    if (pstBody != nullptr && pstBody->pcbody != nullptr &&
        Offline_ScanJsonReply(pstBody->pcbody, pstBody->ulBodyLen, nullptr, 0, OFFLINE_REPLY_MAX_VALUES, nullptr) ==
            OFFLINE_JSON_TOO_LARGE) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "error reply holds more than %u values, not read", OFFLINE_REPLY_MAX_VALUES);
        return false;
    }
    return parseErrorInfoadapt(pstBody, pstError) == OFFLINE_OK;
}

bool CHTTPOfflineImpl::IsReadableReply(const char* pcFunc, const stHttpBody& stBody,
                                       std::initializer_list<OfflineJsonMember> ilNeeded, bool bAnyOf,
                                       uint64_t ullMaxValues) {
    uint32_t ulFound = 0;
    const uint32_t ulScan = Offline_ScanJsonReply(stBody.pcbody, stBody.ulBodyLen, ilNeeded.begin(), ilNeeded.size(),
                                                  ullMaxValues, &ulFound);
    if (ulScan == OFFLINE_JSON_TOO_LARGE) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "reply holds more than %llu values, not read",
                static_cast<unsigned long long>(ullMaxValues));
        return false;
    }
    if (ulScan != OFFLINE_JSON_OK) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "reply is not a JSON object (%u bytes)", stBody.ulBodyLen);
        return false;
    }
    const uint32_t ulAll = ilNeeded.size() >= 32 ? 0xFFFFFFFFu : (1u << ilNeeded.size()) - 1u;
    const bool bEnough = ilNeeded.size() == 0 || (bAnyOf ? ulFound != 0 : ulFound == ulAll);
    if (!bEnough) {
        for (size_t i = 0; i < ilNeeded.size(); ++i) {
            if ((ulFound & (1u << i)) == 0) {
                KEM_LOG(LOG_LEVEL_ERR, pcFunc, "reply lacks \"%s\"", ilNeeded.begin()[i].pcKey);
            }
        }
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Response queue and dispatcher
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::PushRspNotify(RspNotifyMsg stMsg) {
    CtrlGuard stLock(*this);
    PushRspNotifyLocked(std::move(stMsg));
}

void CHTTPOfflineImpl::PushRspNotifyLocked(RspNotifyMsg stMsg) {
    if (m_enInitState.load() == OFFLINE_SDK_UNINIT) {
        // No dispatcher runs and the blocks are gone: a late message is dropped.
        KEM_LOG(LOG_LEVEL_WAR, "CHTTPOfflineImpl::PushRspNotify", "Offline SDK is UnInitialized ! handle = %d",
                stMsg.ulHandle);
        return;
    }
    if (stMsg.ulLoginSession == 0) {
        // The processing decides on a re-login by the session of the transfer.
        const OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(stMsg.ulHandle, stMsg.ulGeneration);
        stMsg.ulLoginSession = pstCtrl != nullptr ? pstCtrl->ulLoginSession : 0;
    }
    m_lstRspNotify.push_back(std::move(stMsg));
    WakeDispatcher();
}

void CHTTPOfflineImpl::WakeDispatcher() { m_stTable.Wait().Notify(); }

uint32_t CHTTPOfflineImpl::RspNotifyProcessFun(void* pArg) {
    return Instance().RunDispatcher(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg)));
}

void CHTTPOfflineImpl::DispatchRspNotify(RspNotifyMsg* pstMsg) {
    static const char* const kFunc = "CHTTPOfflineImpl::RspNotifyProcessFun";
    try {
        switch (pstMsg->ulType) {
            case OFFLINE_RSP_UPLOAD:
                (void)Calls().UploadRspNotifyProcess(*this, pstMsg);
                break;
            case OFFLINE_RSP_DOWNLOAD:
                (void)Calls().DownloadRspNotifyProcess(*this, pstMsg);
                break;
            default:
                KEM_LOG(LOG_LEVEL_WAR, kFunc, "unknown RspNotify type : %d", pstMsg->ulType);
                break;
        }
    } catch (...) {
        // One broken message must not stop the delivery of the others.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "RspNotify process failed, handle = %d", pstMsg->ulHandle);
    }
}

uint32_t CHTTPOfflineImpl::RunDispatcher(uint32_t ulEpoch) {
    static const char* const kFunc = "CHTTPOfflineImpl::RspNotifyProcessFun";
    m_iDispatcherCount.fetch_add(1);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    for (;;) {
        EN_OFFLINE_INIT_STATE enState = m_enInitState.load();
        if (enState == OFFLINE_SDK_UNINIT || ulEpoch != m_ulDispatcherEpoch.load()) {
            break;
        }
        RspNotifyMsg stMsg;
        bool bHave = false;
        bool bIdle = false;
        uint64_t ullSeen = 0;
        {
            CtrlGuard stLock(*this);
            if (!m_lstRspNotify.empty()) {
                stMsg = std::move(m_lstRspNotify.front());
                m_lstRspNotify.pop_front();
                bHave = true;
            } else if (enState == OFFLINE_SDK_RELEASING) {
                bIdle = m_stTable.AllIdleLocked();
            }
            // Read while the queue is seen empty: a message pushed from now
            // on ends the wait at once.
            ullSeen = m_stTable.Wait().Epoch();
        }
        if (bHave) {
            DispatchRspNotify(&stMsg);
            continue;
        }
        if (bIdle) {
            // The last busy block has gone: complete the pending release here.
            OfflineRelAllResources(ulEpoch);
            continue;
        }
        m_stTable.Wait().WaitChange(ullSeen, OFFLINE_DISPATCH_IDLE_MS);
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    m_iDispatcherCount.fetch_sub(1);
    return 0;
}
