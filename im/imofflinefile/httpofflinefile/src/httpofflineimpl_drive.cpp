// The drive's request table and the synchronous folder and file operations:
// create, rename, move and copy a folder; move and copy a file; the download
// URL of a share link or of a group's file; delete a file or a folder.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_entry.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

// Headers after "Authorization".
enum EN_DRIVE_HEADS : uint32_t {
    HEADS_NONE = 0,      // "Authorization" only
    HEADS_CT = 1,        // then "Content-Type"
    HEADS_DATE_CT = 2,   // then "Date" and "Content-Type"
};

enum EN_DRIVE_ACCEPT : uint32_t {
    ACCEPT_200 = 0,
    ACCEPT_200_201,
    ACCEPT_201,
    ACCEPT_2XX,
    ACCEPT_ANY,
};

struct DriveRequestRow {
    CHTTPOfflineImpl::EN_OFFLINE_DRIVE_REQ enReq;
    const char* pcCaller;     // name the log lines carry
    const char* pcMethod;
    const char* pcPath;       // after the server's URL; {N} is piece N
    EN_OFFLINE_SERVER_ROLE enServer;
    EN_DRIVE_HEADS enHeads;
    bool bHeadFailureFatal;   // a refused "Content-Type" answers transport code + 0x8006100
    EN_DRIVE_ACCEPT enAccept;
    uint32_t ulNoReplyCode;   // a send without a reply record
    bool bRawTransportCode;   // transport failures answered unchanged
    bool bMarkRunning;        // the block runs in state 2
    bool bNeedUserId;
    const char* pcNotLoggedIn;
    bool bRepeatable = false;  // only reads: sent again when its kept connection turns out dead
    bool bRawPieces = false;   // the pieces are a path and a query of their own, not segments
};

using R = CHTTPOfflineImpl;
constexpr EN_OFFLINE_SERVER_ROLE TRANS = OFFLINE_SERVER_TRANS;
constexpr EN_OFFLINE_SERVER_ROLE AUTH = OFFLINE_SERVER_AUTH;
constexpr const char* kNotLoggedIn = "UserId or Token or CurServerUrl is null!";
constexpr const char* kNotLoggedInAuth = "UserId or CurAuthSer is null!";

// clang-format off
const DriveRequestRow kDriveRequests[] = {
    {R::OFFLINE_REQ_MAKE_FOLDER, "CHTTPOfflineImpl::OfflineMakeDir", "POST", "/api/v2/folders/{0}",
     TRANS, HEADS_CT, false, ACCEPT_200_201, OFFLINE_E_MAKE_FOLDER_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_MODIFY_FOLDER, "CHTTPOfflineImpl::OfflineModifyFolder", "PUT", "/api/v2/folders/{0}/{1}",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_MODIFY_FOLDER_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_MOVE_FOLDER, "CHTTPOfflineImpl::OfflineMoveFolder", "PUT", "/api/v2/folders/{0}/{1}/move",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_COPY_FOLDER, "CHTTPOfflineImpl::OfflineCopyFolder", "PUT", "/api/v2/folders/{0}/{1}/copy",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_MOVE_FILE, "CHTTPOfflineImpl::OfflineMoveFile", "PUT", "/api/v2/files/{0}/{1}/move",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_MOVE_FILE_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_COPY_FILE, "CHTTPOfflineImpl::OfflineCopyFile", "PUT", "/api/v2/files/{0}/{1}/copy",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_LINK_DOWNLOAD_URL, "CHTTPOfflineImpl::OfflineGetDownloadUrl", "GET", "/api/v2/files/{0}",
     TRANS, HEADS_DATE_CT, false, ACCEPT_ANY, OFFLINE_E_DOWNLOAD_URL_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_GROUP_FILE_URL, "CHTTPOfflineImpl::OfflineGetGroupFileUrl", "GET", "/api/v2/files/{0}/{1}/url",
     TRANS, HEADS_DATE_CT, false, ACCEPT_200, OFFLINE_E_DOWNLOAD_URL_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_DELETE_FILE_CLOUD, "CHTTPOfflineImpl::OfflineDeleteServerFile", "DELETE", "/api/v2/files/{0}/{1}",
     AUTH, HEADS_NONE, false, ACCEPT_200, OFFLINE_E_TRANSPORT, false, true, true, kNotLoggedInAuth},
    {R::OFFLINE_REQ_DELETE_FILE_QV, "CHTTPOfflineImpl::OfflineDeleteServerFile", "DELETE", "{0}{1}",
     AUTH, HEADS_NONE, false, ACCEPT_200, OFFLINE_E_TRANSPORT, false, true, true, kNotLoggedInAuth, false, true},
    {R::OFFLINE_REQ_DELETE_FOLDER, "CHTTPOfflineImpl::OfflineDeleteServerFolder", "DELETE", "/api/v2/nodes/{0}/{1}",
     AUTH, HEADS_NONE, false, ACCEPT_200, OFFLINE_E_TRANSPORT, false, true, true, kNotLoggedInAuth},
    {R::OFFLINE_REQ_LIST_DIRECTORY, "CHTTPOfflineImpl::OfflineListDirectory", "POST", "/api/v2/folders/{0}/{1}/items",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn, true},
    {R::OFFLINE_REQ_SEARCH, "CHTTPOfflineImpl::OfflineSearchByName", "POST", "/api/v2/nodes/{0}/search",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn, true},
    {R::OFFLINE_REQ_VERSIONS, "CHTTPOfflineImpl::OfflineSearchFileVersion", "GET",
     "/api/v2/files/{0}/{1}/versions?offset={2}&limit={3}",
     TRANS, HEADS_CT, true, ACCEPT_200, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn, true},
    {R::OFFLINE_REQ_LINK_CREATE_V2, "CHTTPOfflineImpl::GetShareLinkInfoV2", "POST", "/api/v2/links/{0}/{1}",
     TRANS, HEADS_CT, false, ACCEPT_200_201, OFFLINE_OK, true, true, true, "UserId is null!"},
    {R::OFFLINE_REQ_LINK_EXISTING, "CHTTPOfflineImpl::GetShareLinkInfoExist", "GET", "/api/v2/links/{0}/{1}",
     TRANS, HEADS_CT, false, ACCEPT_200_201, OFFLINE_OK, false, true, true, "UserId is null!"},
    {R::OFFLINE_REQ_LINK_FORCE_GET, "CHTTPOfflineImpl::GetShareLinkInfoV1", "GET",
     "/api/v1/link/forceGet/{0}/{1}?directlink=true",
     TRANS, HEADS_CT, false, ACCEPT_200_201, OFFLINE_OK, false, true, true, "UserId is null!"},
    {R::OFFLINE_REQ_SHARE_LINK, "CHTTPOfflineImpl::OfflineGetShareLink", "POST", "/api/v2/links/{0}/{1}",
     TRANS, HEADS_DATE_CT, false, ACCEPT_201, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn},
    {R::OFFLINE_REQ_REMOTE_COPY, "CHTTPOfflineImpl::OfflineRemoteCopy", "POST",
     "/microservice/api/v2/remote/copy/{0}",
     TRANS, HEADS_CT, false, ACCEPT_2XX, OFFLINE_E_REPLY, false, false, true, kNotLoggedIn},
};
// clang-format on
static_assert(sizeof(kDriveRequests) / sizeof(kDriveRequests[0]) == CHTTPOfflineImpl::OFFLINE_REQ_COUNT,
              "one row per drive request");

std::vector<uint32_t> AcceptedStatuses(EN_DRIVE_ACCEPT enAccept) {
    switch (enAccept) {
        case ACCEPT_200_201:
            return {200, 201};
        case ACCEPT_201:
            return {201};
        case ACCEPT_2XX:
        case ACCEPT_ANY: {
            std::vector<uint32_t> vec;
            uint32_t ulFirst = enAccept == ACCEPT_2XX ? 200 : 100;
            uint32_t ulLast = enAccept == ACCEPT_2XX ? 299 : 999;
            for (uint32_t ul = ulFirst; ul <= ulLast; ++ul) {
                vec.push_back(ul);
            }
            return vec;
        }
        case ACCEPT_200:
        default:
            return {200};
    }
}

// The row's pattern with {N} replaced by piece N (the pieces as they go into the path).
std::string FillPath(const char* pcPattern, const std::vector<std::string>& vecPieces) {
    std::string strOut;
    for (const char* pc = pcPattern; *pc != '\0'; ++pc) {
        if (*pc == '{' && pc[1] >= '0' && pc[1] <= '9' && pc[2] == '}') {
            size_t ulIndex = static_cast<size_t>(pc[1] - '0');
            if (ulIndex < vecPieces.size()) {
                strOut += vecPieces[ulIndex];
            }
            pc += 2;
            continue;
        }
        strOut += *pc;
    }
    return strOut;
}

// 0x8006103 (logged) when the text cannot go into a request path or a
// required place is missing.
uint32_t CheckTextAndPlaces(const char* pcFunc, const char* pcName, const char* pcText,
                            std::initializer_list<const void*> ilPlaces) {
    uint32_t ulRet = CHTTPOfflineImpl::CheckPathText(pcFunc, pcName, pcText);
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    for (const void* pPlace : ilPlaces) {
        if (pPlace == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, pcFunc, "pointer is NULL.");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    return OFFLINE_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The request table's runner and shared checks
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::RunDriveRequest(EN_OFFLINE_DRIVE_REQ enReq, const std::vector<std::string>& vecPieces,
                                           OfflineSyncExchange& stEx) {
    const DriveRequestRow& stRow = kDriveRequests[enReq];
    // Each text goes into the path as one segment (or one query value),
    // whatever it holds; a text of dots alone is refused before anything is sent.
    std::vector<std::string> vecEncoded;
    if (!stRow.bRawPieces) {
        vecEncoded.resize(vecPieces.size());
        for (size_t i = 0; i < vecPieces.size(); ++i) {
            if (Offline_EncodePathSegment(vecPieces[i].c_str(), &vecEncoded[i]) != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, stRow.pcCaller, "a path text of dots alone is refused");
                return OFFLINE_E_INVALID_PARAM;
            }
        }
    }
    stEx.pcCaller = stRow.pcCaller;
    stEx.pcMethod = stRow.pcMethod;
    stEx.strPath = FillPath(stRow.pcPath, stRow.bRawPieces ? vecPieces : vecEncoded);
    stEx.enServer = stRow.enServer;
    stEx.bNeedUserId = stRow.bNeedUserId;
    stEx.bNeedToken = true;
    stEx.pcNotLoggedInText = stRow.pcNotLoggedIn;
    stEx.ulTimeOut = 0;
    stEx.pcTag = nullptr;
    stEx.bMarkRunning = stRow.bMarkRunning;
    stEx.bRepeatable = stRow.bRepeatable;
    stEx.bAuthorization = true;
    stEx.bContentType = stRow.enHeads == HEADS_CT;
    stEx.vecExtraHeads.clear();
    if (stRow.enHeads == HEADS_DATE_CT) {
        char acDate[64] = {0};
        uint32_t ulRet = getUTCDate(acDate, sizeof(acDate));
        if (ulRet != OFFLINE_OK) {
            KEM_LOG(LOG_LEVEL_ERR, stRow.pcCaller, "getUTCDate fail !");
            return ulRet + OFFLINE_E_TRANSPORT;
        }
        stEx.vecExtraHeads.emplace_back("Date", acDate);
        stEx.vecExtraHeads.emplace_back("Content-Type", "application/json");
    }
    stEx.bHeadFailureFatal = stRow.bHeadFailureFatal;
    stEx.bRawTransportCode = stRow.bRawTransportCode;
    stEx.vecAccepted = AcceptedStatuses(stRow.enAccept);
    stEx.ulNoReplyCode = stRow.ulNoReplyCode;
    return RunSyncExchange(stEx);
}

uint32_t CHTTPOfflineImpl::CheckPathText(const char* pcFunc, const char* pcName, const char* pcText) {
    if (pcText == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s pointer is NULL.", pcName);
        return OFFLINE_E_INVALID_PARAM;
    }
    if (pcText[0] == '\0') {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s pointer len is 0.", pcName);
        return OFFLINE_E_INVALID_PARAM;
    }
    if (Offline_HasUnsafeUrlByte(pcText) != 0) {
        KEM_LOG(LOG_LEVEL_ERR, pcFunc, "%s holds a byte that a request path cannot carry.", pcName);
        return OFFLINE_E_INVALID_PARAM;
    }
    return OFFLINE_OK;
}

std::string CHTTPOfflineImpl::HeldUserId() {
    CtrlGuard stLock(*this);
    return m_pcUserId != nullptr ? std::string(m_pcUserId) : std::string();
}

// ---------------------------------------------------------------------------
// Reply readers
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::ReadFolderReply(stHttpRsp* pstRsp, OfflineFolderInfo* pstFolderInfo, uint32_t ulFailCode) {
    // A folder record without its id describes no folder.
    if (!IsReadableReply("CHTTPOfflineImpl::ReadFolderReply", pstRsp->stHttpBody, {{"id", OFFLINE_JSON_NUMBER}})) {
        return ulFailCode;
    }
    FolderEntry stEntry;
    if (parseFolderInfoadapt(&pstRsp->stHttpBody, &stEntry) != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::ReadFolderReply", "parseFolderInfoadapt fail !");
        FreeFolderInfo(&stEntry);
        return ulFailCode;
    }
    // owned_by, created_by, modify_by and mender_name keep the caller's values.
    CopyFolderEntry(stEntry, pstFolderInfo);
    FreeFolderInfo(&stEntry);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::ReadFileReply(stHttpRsp* pstRsp, OfflineFileInfo* pstFileInfo, uint32_t ulFailCode) {
    if (!IsReadableReply("CHTTPOfflineImpl::ReadFileReply", pstRsp->stHttpBody, {{"id", OFFLINE_JSON_NUMBER}})) {
        return ulFailCode;
    }
    FileEntry stEntry;
    if (parseFileInfoadapt(&pstRsp->stHttpBody, &stEntry) != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::ReadFileReply", "parseFileInfoadapt fail !");
        FreeFileInfo(&stEntry);
        return ulFailCode;
    }
    // versions keeps the caller's value, and so does every text the reply reader leaves unset.
    CopyFileEntry(stEntry, pstFileInfo);
    FreeFileInfo(&stEntry);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::ReadDownloadUrlReply(stHttpRsp* pstRsp, char** ppcDownloadUrl, bool bAnyStatus) {
    static const char* const kFunc = "CHTTPOfflineImpl::ReadDownloadUrlReply";
    // A 200 is the URL or a failure: one of the two keys as a text.
    const bool bOk = pstRsp->ulStatusCode == 200;
    if (bOk && !IsReadableReply(kFunc, pstRsp->stHttpBody,
                                {{"downloadURL", OFFLINE_JSON_STRING}, {"downloadUrl", OFFLINE_JSON_STRING}}, true)) {
        return OFFLINE_E_DOWNLOAD_URL_REPLY;
    }
    char* pcUrl = nullptr;
    if (parseDownloadInfoadapt(&pstRsp->stHttpBody, &pcUrl) != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseDownloadInfoadapt fail !");
        FreeDownloadInfo(&pcUrl);
        // A refusal without a readable body is the refusal's status.
        return (bAnyStatus && pstRsp->ulStatusCode != 200) ? pstRsp->ulStatusCode : OFFLINE_E_DOWNLOAD_URL_REPLY;
    }
    if (pcUrl == nullptr || pcUrl[0] == '\0') {
        FreeDownloadInfo(&pcUrl);
        if (bOk) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "download url reply names no URL");
            return OFFLINE_E_DOWNLOAD_URL_REPLY;
        }
        // A refusal names no URL: its status, and nothing handed out.
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "download url rsp ulStatusCode = %d", pstRsp->ulStatusCode);
        return pstRsp->ulStatusCode;
    }
    *ppcDownloadUrl = Offline_strdup(pcUrl);
    FreeDownloadInfo(&pcUrl);
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineMakeDir(char* group_space_id, OfflineFolderSet* folder_set,
                                          OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineMakeDir";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(kFunc, "group_space_id", group_space_id,
                                        {folder_set, folder_set != nullptr ? folder_set->pcName : nullptr, folder_info,
                                         http_info});
    if (ulRet == OFFLINE_OK && folder_set->pcName[0] == '\0') {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer len is 0.");
        ulRet = OFFLINE_E_INVALID_PARAM;
    }
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "folder_set->pcName is:%s", OfflineLogText(folder_set->pcName).c_str());
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [folder_set](stHttpBody* pstBody) { return genFolderSetadapt(folder_set, pstBody); };
    stEx.fnReadReply = [this, folder_info](stHttpRsp* pstRsp) {
        return ReadFolderReply(pstRsp, folder_info, OFFLINE_E_MAKE_FOLDER_REPLY);
    };
    stEx.pstHttpInfo = http_info;
    ulRet = RunDriveRequest(OFFLINE_REQ_MAKE_FOLDER, {group_space_id}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::FolderItemRequest(EN_OFFLINE_DRIVE_REQ enReq, const char* pcFunc, const char* pcOwner,
                                             uint32_t ulId, std::function<uint32_t(stHttpBody*)> fnBody,
                                             OfflineFolderInfo* pstFolderInfo, OfflineHttpInfo* pstHttpInfo) {
    KEM_LOG(LOG_LEVEL_INF, pcFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(pcFunc, "group_space_id", pcOwner, {pstFolderInfo, pstHttpInfo});
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_INF, pcFunc, "Leave...");
        return ulRet;
    }
    KEM_LOG(LOG_LEVEL_INF, pcFunc, "folder_id is:%u", ulId);
    uint32_t ulFailCode = kDriveRequests[enReq].ulNoReplyCode;
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = std::move(fnBody);
    stEx.fnReadReply = [this, pstFolderInfo, ulFailCode](stHttpRsp* pstRsp) {
        return ReadFolderReply(pstRsp, pstFolderInfo, ulFailCode);
    };
    stEx.pstHttpInfo = pstHttpInfo;
    ulRet = RunDriveRequest(enReq, {pcOwner, std::to_string(ulId)}, stEx);
    KEM_LOG(LOG_LEVEL_INF, pcFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineModifyFolder(char* group_space_id, uint32_t folder_id, char* folder_name,
                                               OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    if (folder_name == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::OfflineModifyFolder", "folder_name pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    return FolderItemRequest(
        OFFLINE_REQ_MODIFY_FOLDER, "CHTTPOfflineImpl::OfflineModifyFolder", group_space_id, folder_id,
        [folder_name](stHttpBody* pstBody) { return genFolderModifyadapt(folder_name, pstBody); }, folder_info,
        http_info);
}

uint32_t CHTTPOfflineImpl::OfflineMoveFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                             OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return FolderItemRequest(
        OFFLINE_REQ_MOVE_FOLDER, "CHTTPOfflineImpl::OfflineMoveFolder", group_space_id, folder_id,
        [group_space_id, dest_parent_id](stHttpBody* pstBody) {
            return genFileMoveadapt(dest_parent_id, group_space_id, pstBody);
        },
        folder_info, http_info);
}

uint32_t CHTTPOfflineImpl::OfflineCopyFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                             OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return FolderItemRequest(
        OFFLINE_REQ_COPY_FOLDER, "CHTTPOfflineImpl::OfflineCopyFolder", group_space_id, folder_id,
        [group_space_id, dest_parent_id](stHttpBody* pstBody) {
            return genFileMoveadapt(dest_parent_id, group_space_id, pstBody);
        },
        folder_info, http_info);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::FileItemRequest(EN_OFFLINE_DRIVE_REQ enReq, const char* pcFunc,
                                           const std::string& strPathOwner, const char* pcDestOwner, uint32_t ulId,
                                           uint32_t ulDestParentId, OfflineFileInfo* pstFileInfo,
                                           OfflineHttpInfo* pstHttpInfo) {
    KEM_LOG(LOG_LEVEL_INF, pcFunc, "file_id is:%u", ulId);
    uint32_t ulFailCode = kDriveRequests[enReq].ulNoReplyCode;
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [pcDestOwner, ulDestParentId](stHttpBody* pstBody) {
        return genFileMoveadapt(ulDestParentId, pcDestOwner, pstBody);
    };
    stEx.fnReadReply = [this, pstFileInfo, ulFailCode](stHttpRsp* pstRsp) {
        return ReadFileReply(pstRsp, pstFileInfo, ulFailCode);
    };
    stEx.pstHttpInfo = pstHttpInfo;
    uint32_t ulRet = RunDriveRequest(enReq, {strPathOwner, std::to_string(ulId)}, stEx);
    KEM_LOG(LOG_LEVEL_INF, pcFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineMoveFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                           OfflineFileInfo* file_info, OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineMoveFile";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(kFunc, "group_space_id", group_space_id, {file_info, http_info});
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    return FileItemRequest(OFFLINE_REQ_MOVE_FILE, kFunc, group_space_id, group_space_id, file_id, dest_parent_id,
                           file_info, http_info);
}

uint32_t CHTTPOfflineImpl::OfflineCopyFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                           uint32_t from_group, OfflineFileInfo* file_info,
                                           OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineCopyFile";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(kFunc, "group_space_id", group_space_id, {file_info, http_info});
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    // The source lies in the group's drive, or in the user's own.
    std::string strSourceOwner = from_group != 0 ? std::string(group_space_id) : HeldUserId();
    if (strSourceOwner.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNotLoggedIn);
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    return FileItemRequest(OFFLINE_REQ_COPY_FILE, kFunc, strSourceOwner, group_space_id, file_id, dest_parent_id,
                           file_info, http_info);
}

// ---------------------------------------------------------------------------
// Download URLs
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineGetDownloadUrl(char* share_link, char** download_url) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineGetDownloadUrl";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(kFunc, "share_link", share_link, {download_url});
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    OfflineSyncExchange stEx;
    stEx.fnReadReply = [this, download_url](stHttpRsp* pstRsp) {
        return ReadDownloadUrlReply(pstRsp, download_url, true);
    };
    ulRet = RunDriveRequest(OFFLINE_REQ_LINK_DOWNLOAD_URL, {share_link}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineGetGroupFileUrl(char* group_space_id, uint32_t file_id, char** download_url,
                                                  OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineGetGroupFileUrl";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = CheckTextAndPlaces(kFunc, "group_space_id", group_space_id, {download_url, http_info});
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    OfflineSyncExchange stEx;
    stEx.fnReadReply = [this, download_url](stHttpRsp* pstRsp) {
        return ReadDownloadUrlReply(pstRsp, download_url, false);
    };
    stEx.pstHttpInfo = http_info;
    ulRet = RunDriveRequest(OFFLINE_REQ_GROUP_FILE_URL, {group_space_id, std::to_string(file_id)}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

// ---------------------------------------------------------------------------
// Deletes (authentication server)
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineDeleteServerFile(OfflineDeleteFileInfo* pcDeleteFile) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDeleteServerFile";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (pcDeleteFile == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pcDeleteFile is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    const char* pcOwner = pcDeleteFile->owner_id;
    if (pcOwner != nullptr && pcOwner[0] == '\0') {
        pcOwner = nullptr;  // empty: the user's own drive
    }
    uint32_t ulRet = CheckPathText(kFunc, "pc_Char", pcDeleteFile->pc_Char);
    if (ulRet == OFFLINE_OK && pcOwner != nullptr) {
        ulRet = CheckPathText(kFunc, "owner_id", pcOwner);
    }
    if (ulRet == OFFLINE_OK && Offline_HasUnsafeUrlByte(pcDeleteFile->operation_token) != 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "operation_token holds a byte that a request cannot carry.");
        ulRet = OFFLINE_E_INVALID_PARAM;
    }
    if (ulRet == OFFLINE_OK && Offline_HasUnsafeUrlByte(pcDeleteFile->signature) != 0) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "signature holds a byte that a request cannot carry.");
        ulRet = OFFLINE_E_INVALID_PARAM;
    }
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    std::string strUserId;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId != nullptr && m_pcToken != nullptr && m_pstCurAuthSer != nullptr &&
            m_pstCurAuthSer->pc_url != nullptr) {
            strUserId = m_pcUserId;
            enMode = m_enServerMode;
        }
    }
    if (strUserId.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNotLoggedInAuth);
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    EN_OFFLINE_DRIVE_REQ enReq = OFFLINE_REQ_DELETE_FILE_CLOUD;
    std::vector<std::string> vecPieces;
    if (enMode == OFFLINE_SERVER_MODE_CLOUD) {
        vecPieces = {pcOwner != nullptr ? std::string(pcOwner) : strUserId, pcDeleteFile->pc_Char};
    } else if (enMode == OFFLINE_SERVER_MODE_QV) {
        enReq = OFFLINE_REQ_DELETE_FILE_QV;
        std::string strQuery;
        if (pcDeleteFile->operation_token != nullptr) {
            std::string strToken;
            if (Offline_EncodePathSegment(pcDeleteFile->operation_token, &strToken) != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "operation_token of dots alone is refused.");
                return OFFLINE_E_INVALID_PARAM;
            }
            strQuery = "?opAuth=" + strToken;
        } else if (pcDeleteFile->signature != nullptr) {
            strQuery = std::string("?signature=") + pcDeleteFile->signature;
            KEM_LOG(LOG_LEVEL_INF, kFunc, "Signature= %s", "***");
        }
        vecPieces = {pcDeleteFile->pc_Char, strQuery};
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "server mode %d has no delete.", enMode);
        return OFFLINE_E_INVALID_PARAM;
    }
    OfflineSyncExchange stEx;
    stEx.fnRefused = [](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "delete file fail, delete file StatusCode : %d !", pstRsp->ulStatusCode);
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "delete file RspBody : %s ",
                    OfflineLogText(pstRsp->stHttpBody.pcbody).c_str());
        }
        return 1u;
    };
    ulRet = RunDriveRequest(enReq, vecPieces, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineDeleteServerFolder(OfflineDeleteFolderInfo* delete_folder,
                                                     OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDeleteServerFolder";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (delete_folder == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "delete_folder is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    uint32_t ulRet = CheckPathText(kFunc, "group_space_id", delete_folder->group_space_id);
    if (ulRet == OFFLINE_OK) {
        ulRet = CheckPathText(kFunc, "folder_id", delete_folder->folder_id);
    }
    if (ulRet != OFFLINE_OK) {
        return ulRet;
    }
    bool bLoggedIn = false;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        bLoggedIn = m_pcUserId != nullptr && m_pcToken != nullptr && m_pstCurAuthSer != nullptr &&
                    m_pstCurAuthSer->pc_url != nullptr;
        enMode = m_enServerMode;
    }
    if (!bLoggedIn) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNotLoggedInAuth);
        return OFFLINE_E_NOT_LOGGED_IN;
    }
    if (enMode != OFFLINE_SERVER_MODE_CLOUD) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "server mode %d has no folder delete.", enMode);
        return OFFLINE_E_INVALID_PARAM;
    }
    OfflineSyncExchange stEx;
    stEx.fnRefused = [this, http_info](stHttpRsp* pstRsp) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "delete folder fail, delete folder StatusCode : %d !", pstRsp->ulStatusCode);
        // http_info may be NULL: the error is then only logged.
        if (pstRsp->stHttpBody.pcbody != nullptr && http_info != nullptr) {
            (void)ParseHttpRsp(pstRsp, http_info);
        }
        return pstRsp->ulStatusCode;
    };
    ulRet = RunDriveRequest(OFFLINE_REQ_DELETE_FOLDER, {delete_folder->group_space_id, delete_folder->folder_id},
                            stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}
