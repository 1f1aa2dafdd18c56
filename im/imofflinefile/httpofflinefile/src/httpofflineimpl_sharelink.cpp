// Share links and remote copy: the link chain that follows an upload to a
// cloud drive (a new direct link; the existing one after a 409; the older
// direct link after a 404), the share link of a node, and the copy of a file
// into the drives of other accounts. Each request is a row of the drive table.

#include <cstdlib>
#include <cstring>

#include "hash/sha256.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

bool IsEmpty(const char* pcText) { return pcText == nullptr || pcText[0] == '\0'; }

// A link reply: a JSON object carrying the link's URL under pcUrlKey as a text.
bool IsLinkReply(const char* pcFunc, const stHttpRsp* pstRsp, const char* pcUrlKey) {
    return CHTTPOfflineImpl::IsReadableReply(pcFunc, pstRsp->stHttpBody, {{pcUrlKey, OFFLINE_JSON_STRING}});
}

// "<status label> StatusCode : N " and, with a body, "<body label> RspBody : BODY ".
void LogRefusal(const char* pcFunc, const char* pcStatusLabel, const char* pcBodyLabel, const stHttpRsp* pstRsp) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s StatusCode : %d ", pcStatusLabel, pstRsp->ulStatusCode);
    if (pstRsp->stHttpBody.pcbody != nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s RspBody : %s ", pcBodyLabel,
                OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The link chain after an upload
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::GetShareLinkInfoV2(const char* pcOwnerId, const char* pcFileId, const char* pcMd5,
                                              uint32_t* pulStatus, char** ppcUrl, char** ppcPlainAccessCode,
                                              int64_t* pllCreated, int64_t* pllModified) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetShareLinkInfoV2";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (pcFileId == nullptr || pcMd5 == nullptr || pulStatus == nullptr || ppcUrl == nullptr ||
        ppcPlainAccessCode == nullptr || pllCreated == nullptr || pllModified == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pcFileId, pcMd5 or an output is null !");
        return OFFLINE_E_INVALID_PARAM;
    }
    std::string strUserId = HeldUserId();
    if (strUserId.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    // The drive table puts each text into the path as one segment.
    std::string strOwner = IsEmpty(pcOwnerId) ? strUserId : std::string(pcOwnerId);
    std::string strFileId = pcFileId;

    // The plain access code: SHA-256 hex of the file's MD5 hex text.
    char acPlainAccess[65] = {0};
    (void)SHA256HexString(reinterpret_cast<const unsigned char*>(pcMd5), static_cast<uint32_t>(strlen(pcMd5)),
                          acPlainAccess);
    Offline_ReplaceText(ppcPlainAccessCode, acPlainAccess);

    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [&acPlainAccess](stHttpBody* pstBody) {
        stSharkLinkV2 stLink = {const_cast<char*>("direct"), acPlainAccess};
        uint32_t ulRet = genSharkLinkV2adapt(&stLink, pstBody);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "SetShareLinkReqBodyV2 fail");
        }
        return ulRet;
    };
    stEx.fnReadReply = [&](stHttpRsp* pstRsp) {
        if (!IsLinkReply(kFunc, pstRsp, "url")) {
            return OFFLINE_E_SHARE_LINK;
        }
        HttpSharelinkNode stNode = {};
        uint32_t ulRet = parseShareLinkNodeadapt(&pstRsp->stHttpBody, &stNode);
        if (ulRet == OFFLINE_OK && IsEmpty(stNode.pcURL)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "link reply names no URL");
            ulRet = OFFLINE_E_SHARE_LINK;
        } else if (ulRet == OFFLINE_OK) {
            Offline_ReplaceText(ppcUrl, stNode.pcURL);
            if (!IsEmpty(stNode.pcPlainAccessCode)) {
                if (*ppcPlainAccessCode != nullptr && strcmp(*ppcPlainAccessCode, stNode.pcPlainAccessCode) == 0) {
                    KEM_LOG(LOG_LEVEL_INF, kFunc, "Generaled is the same to the Get.");
                }
                Offline_ReplaceText(ppcPlainAccessCode, stNode.pcPlainAccessCode);
            }
            *pllCreated = stNode.llCreatedAt;
            *pllModified = stNode.llModifiedAt;
        } else {
            ulRet = OFFLINE_E_SHARE_LINK;
        }
        FreeShareLinkNode(&stNode);
        return ulRet;
    };
    stEx.fnRefused = [&](stHttpRsp* pstRsp) -> uint32_t {
        if (pstRsp->ulStatusCode == 409) {
            return GetShareLinkInfoExist(strOwner, strFileId, pulStatus, ppcUrl, ppcPlainAccessCode, pllCreated,
                                         pllModified);
        }
        if (pstRsp->ulStatusCode == 404) {
            return GetShareLinkInfoV1(strFileId, pulStatus, ppcUrl);
        }
        LogRefusal(kFunc, "GetsharelinkResult", "GetsharelinkResult", pstRsp);
        return OFFLINE_E_SHARE_LINK;
    };
    stEx.pulStatus = pulStatus;
    uint32_t ulRet = RunDriveRequest(OFFLINE_REQ_LINK_CREATE_V2, {strOwner, strFileId}, stEx);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "DisposalShareLinkRsp fail : %d", ulRet);
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::GetShareLinkInfoExist(const std::string& strOwner, const std::string& strFileId,
                                                 uint32_t* pulStatus, char** ppcUrl, char** ppcPlainAccessCode,
                                                 int64_t* pllCreated, int64_t* pllModified) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetShareLinkInfoExist";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "before GetShareLinkInfoExist HTTPAPI_ReqSynSend.");
    OfflineSyncExchange stEx;
    stEx.fnReadReply = [&](stHttpRsp* pstRsp) {
        if (!IsLinkReply(kFunc, pstRsp, "url")) {
            return OFFLINE_E_SHARE_LINK;
        }
        HttpSharelinkNode stNode = {};
        uint32_t ulRet = parseShareLinkNodeadapt(&pstRsp->stHttpBody, &stNode);
        if (ulRet == OFFLINE_OK && IsEmpty(stNode.pcURL)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "link reply names no URL");
            ulRet = OFFLINE_E_SHARE_LINK;
        } else if (ulRet == OFFLINE_OK) {
            Offline_ReplaceText(ppcUrl, stNode.pcURL);
            Offline_ReplaceText(ppcPlainAccessCode, IsEmpty(stNode.pcPlainAccessCode) ? nullptr : stNode.pcPlainAccessCode);
            *pllCreated = stNode.llCreatedAt;
            *pllModified = stNode.llModifiedAt;
        } else {
            ulRet = OFFLINE_E_SHARE_LINK;
        }
        FreeShareLinkNode(&stNode);
        return ulRet;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        LogRefusal(kFunc, "GetShareLinkExist", "GetsharelinkExist", pstRsp);
        return OFFLINE_OK;
    };
    stEx.pulStatus = pulStatus;
    return RunDriveRequest(OFFLINE_REQ_LINK_EXISTING, {strOwner, strFileId}, stEx);
}

uint32_t CHTTPOfflineImpl::GetShareLinkInfoV1(const std::string& strFileId, uint32_t* pulStatus, char** ppcUrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetShareLinkInfoV1";
    // This path always names the user, also for a link in a group's drive.
    std::string strUserId = HeldUserId();
    if (strUserId.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    OfflineSyncExchange stEx;
    stEx.fnReadReply = [&](stHttpRsp* pstRsp) {
        if (!IsLinkReply(kFunc, pstRsp, "downloadUrl")) {
            return OFFLINE_E_SHARE_LINK;
        }
        HttpSharelinkNode stNode = {};
        uint32_t ulRet = parseShareLinkNodeadapt(&pstRsp->stHttpBody, &stNode);
        if (ulRet != OFFLINE_OK || IsEmpty(stNode.pcDownloadURL)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "GetShareLink URL is NULL !");
            ulRet = OFFLINE_E_SHARE_LINK;
        } else {
            Offline_ReplaceText(ppcUrl, stNode.pcDownloadURL);
        }
        FreeShareLinkNode(&stNode);
        return ulRet;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        LogRefusal(kFunc, "GetsharelinkV1", "GetsharelinkV1", pstRsp);
        return OFFLINE_OK;
    };
    stEx.pulStatus = pulStatus;
    return RunDriveRequest(OFFLINE_REQ_LINK_FORCE_GET, {strUserId, strFileId}, stEx);
}

// ---------------------------------------------------------------------------
// The share link of a node
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineGetShareLink(uint32_t owner_id, uint32_t node_id, char** share_link) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineGetShareLink";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (share_link == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [](stHttpBody* pstBody) { return genShareLinkadapt(pstBody); };
    stEx.fnReadReply = [share_link](stHttpRsp* pstRsp) {
        char* pcId = nullptr;
        if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {{"id", OFFLINE_JSON_STRING}}) ||
            parseShareLinkadapt(&pstRsp->stHttpBody, &pcId) != OFFLINE_OK || IsEmpty(pcId)) {
            // A 201 without a usable id is no link.
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "share link id is missing in the reply !");
            free(pcId);
            return OFFLINE_E_DOWNLOAD_URL_REPLY;
        }
        *share_link = pcId;
        return OFFLINE_OK;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "get share link rsp ulStatusCode = %d", pstRsp->ulStatusCode);
        return pstRsp->ulStatusCode;
    };
    uint32_t ulRet = RunDriveRequest(OFFLINE_REQ_SHARE_LINK, {std::to_string(owner_id), std::to_string(node_id)}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

// ---------------------------------------------------------------------------
// Remote copy
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineRemoteCopy(OfflineAccountList* account_list, OfflineRemoteCopyInfo* remotecopy_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineRemoteCopy";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (account_list == nullptr || remotecopy_info == nullptr || remotecopy_info->file_id == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (account_list->count > OFFLINE_MAX_ACCOUNT_NUM) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "account count %u is above %d.", account_list->count, OFFLINE_MAX_ACCOUNT_NUM);
        return OFFLINE_E_INVALID_PARAM;
    }
    for (uint32_t ul = 0; ul < account_list->count; ++ul) {
        if (memchr(account_list->account[ul], '\0', OFFLINE_ACCOUNT_LEN) == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "account %u has no end.", ul);
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    std::string strOwner =
        IsEmpty(remotecopy_info->group_space_id) ? HeldUserId() : std::string(remotecopy_info->group_space_id);
    if (strOwner.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or Token or CurServerUrl is null!");
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [account_list, remotecopy_info](stHttpBody* pstBody) {
        uint32_t ulRet = genRemoteCopyadapt(account_list, remotecopy_info, pstBody);
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "genRemoteCopyadapt fail !");
        }
        return ulRet;
    };
    stEx.fnReadReply = [](stHttpRsp* pstRsp) {
        // Some accounts may have failed: the copy still stands for the others.
        if (parseRemoteCopyadapt(&pstRsp->stHttpBody) == 1) {
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "remote copy failed for some accounts : %s",
                    OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return OFFLINE_OK;
    };
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        LogRefusal(kFunc, "remote copy", "remote copy", pstRsp);
        return pstRsp->ulStatusCode;
    };
    uint32_t ulRet = RunDriveRequest(OFFLINE_REQ_REMOTE_COPY, {strOwner}, stEx);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineRemoteCopy fail : %d", ulRet);
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}
