// Folder listing, search by name and the versions of a file: one request of
// the drive table each, and the conversion of the reply's entry lists into
// the chains of records the host walks and releases.

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_entry.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

constexpr const char* kNoMemory = "malloc failed!!!";

// A zero-filled record, or NULL.
template <typename T>
T* NewNode() {
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// Appends at the end of a chain linked by next.
template <typename T>
void Append(T** ppFirst, T** ppLast, T* pNode) {
    if (*ppLast == nullptr) {
        *ppFirst = pNode;
    } else {
        (*ppLast)->next = pNode;
    }
    *ppLast = pNode;
}

// The folders above a search hit, in the reply's order.
OfflineFolderNode* MakePath(const std::list<FolderEntry>& lstPath, uint32_t* pulCount) {
    OfflineFolderNode* pstFirst = nullptr;
    OfflineFolderNode* pstLast = nullptr;
    *pulCount = 0;
    for (const FolderEntry& stEntry : lstPath) {
        OfflineFolderNode* pstNode = NewNode<OfflineFolderNode>();
        if (pstNode == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::SearchByNameProcess", "%s", kNoMemory);
            continue;
        }
        pstNode->folder_id = stEntry.id;
        pstNode->resource_type = stEntry.type;
        pstNode->name = Offline_strdup(stEntry.name);
        pstNode->parent_id = stEntry.parent;
        Append(&pstFirst, &pstLast, pstNode);
        ++*pulCount;
    }
    return pstFirst;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listing and search
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::ListEntriesKept(uint32_t ulAsked) {
    return (ulAsked == 0 || ulAsked > OFFLINE_LIST_MAX_ENTRIES) ? OFFLINE_LIST_MAX_ENTRIES : ulAsked;
}

namespace {

// The most JSON values a list reply may hold for that many entries.
uint64_t ListValuesAllowed(uint32_t ulKept) {
    const uint64_t ullValues = static_cast<uint64_t>(ulKept) * OFFLINE_LIST_VALUES_PER_ENTRY;
    return ullValues > OFFLINE_REPLY_MAX_VALUES ? ullValues : OFFLINE_REPLY_MAX_VALUES;
}

}  // namespace

uint32_t CHTTPOfflineImpl::ReadDirectoryReply(stHttpRsp* pstRsp, OfflineDirectoryInfo** ppstDirectory,
                                              bool bWithPath, uint32_t ulAsked) {
    static const char* const kFunc = "CHTTPOfflineImpl::ReadDirectoryReply";
    const uint32_t ulKept = ListEntriesKept(ulAsked);
    // The items come as arrays; a reply far larger than the entries asked for is not read.
    if (!IsReadableReply(kFunc, pstRsp->stHttpBody,
                         {{"folders", OFFLINE_JSON_ARRAY}, {"files", OFFLINE_JSON_ARRAY}}, true,
                         ListValuesAllowed(ulKept))) {
        return OFFLINE_E_REPLY;
    }
    std::list<FolderEntry> lstFolders;
    std::list<FileEntry> lstFiles;
    int32_t iTotal = 0;
    uint32_t ulOffset = 0;
    int32_t iLimit = 0;
    auto FreeEntries = [&]() {
        for (FolderEntry& stEntry : lstFolders) {
            FreeFolderListInfo(&stEntry.path);
        }
        for (FileEntry& stEntry : lstFiles) {
            FreeFolderListInfo(&stEntry.path);
        }
        FreeFolderListInfo(&lstFolders);
        FreeFileListInfo(&lstFiles);
    };
    if (parseDirectoryInfoadapt(&pstRsp->stHttpBody, &iTotal, &ulOffset, &iLimit, &lstFolders, &lstFiles) !=
        OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseDirectoryInfoadapt fail !");
        FreeEntries();
        return OFFLINE_E_REPLY;
    }
    OfflineDirectoryInfo* pstDir = NewNode<OfflineDirectoryInfo>();
    *ppstDirectory = pstDir;
    if (pstDir == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNoMemory);
        FreeEntries();
        return 7;
    }
    pstDir->total_count = iTotal;
    pstDir->offset = static_cast<int32_t>(ulOffset);
    pstDir->limit = iLimit;
    // At most the entries asked for, folders first (the order the reply lists them in).
    if (lstFolders.size() + lstFiles.size() > ulKept) {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "reply lists %zu entries, %u kept", lstFolders.size() + lstFiles.size(),
                ulKept);
    }
    const size_t ulFolders = lstFolders.size() < ulKept ? lstFolders.size() : ulKept;
    const size_t ulFiles = lstFiles.size() < ulKept - ulFolders ? lstFiles.size() : ulKept - ulFolders;
    pstDir->folder_count = static_cast<int32_t>(ulFolders);
    OfflineFolderNode* pstLastFolder = nullptr;
    size_t ulTaken = 0;
    for (const FolderEntry& stEntry : lstFolders) {
        if (ulTaken++ == ulFolders) {
            break;
        }
        OfflineFolderNode* pstNode = NewNode<OfflineFolderNode>();
        if (pstNode == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNoMemory);
            continue;  // left out of the chain; its texts go with the others below
        }
        CopyFolderEntry(stEntry, pstNode);
        pstNode->mender_name = Offline_strdup(stEntry.menderName);
        if (bWithPath) {
            pstNode->path = MakePath(stEntry.path, &pstNode->path_count);
        }
        Append(&pstDir->folder_nodes, &pstLastFolder, pstNode);
    }
    pstDir->file_count = static_cast<int32_t>(ulFiles);
    OfflineFileNode* pstLastFile = nullptr;
    ulTaken = 0;
    for (const FileEntry& stEntry : lstFiles) {
        if (ulTaken++ == ulFiles) {
            break;
        }
        OfflineFileNode* pstNode = NewNode<OfflineFileNode>();
        if (pstNode == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNoMemory);
            continue;
        }
        CopyFileEntry(stEntry, pstNode);
        pstNode->versions = stEntry.versions;
        if (bWithPath) {
            pstNode->path = MakePath(stEntry.path, &pstNode->path_count);
        }
        Append(&pstDir->file_nodes, &pstLastFile, pstNode);
    }
    FreeEntries();
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineListDirectory(OfflineListSubset* list_subset, OfflineDirectoryInfo** directory,
                                                OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineListDirectory";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = list_subset == nullptr ? OFFLINE_E_INVALID_PARAM
                                            : CheckPathText(kFunc, "group_space_id", list_subset->group_space_id);
    if (ulRet == OFFLINE_OK && (directory == nullptr || http_info == nullptr)) {
        ulRet = OFFLINE_E_INVALID_PARAM;
    }
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return ulRet;
    }
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [list_subset](stHttpBody* pstBody) { return genListDirectoryadapt(list_subset, pstBody); };
    const uint32_t ulAsked = list_subset->limit;
    stEx.fnReadReply = [this, directory, ulAsked](stHttpRsp* pstRsp) {
        return ReadDirectoryReply(pstRsp, directory, false, ulAsked);
    };
    stEx.pstHttpInfo = http_info;
    ulRet = RunDriveRequest(OFFLINE_REQ_LIST_DIRECTORY,
                            {list_subset->group_space_id, std::to_string(list_subset->folder_id)}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineSearchByName(OfflineSearchInfo* search_info, OfflineDirectoryInfo** directory,
                                               OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineSearchByName";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = OFFLINE_OK;
    if (search_info == nullptr || search_info->name == nullptr || search_info->name[0] == '\0') {
        ulRet = OFFLINE_E_INVALID_PARAM;
    } else {
        ulRet = CheckPathText(kFunc, "group_space_id", search_info->group_space_id);
    }
    if (ulRet == OFFLINE_OK && (directory == nullptr || http_info == nullptr)) {
        ulRet = OFFLINE_E_INVALID_PARAM;
    }
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return ulRet;
    }
    OfflineSyncExchange stEx;
    stEx.fnBuildBody = [search_info](stHttpBody* pstBody) { return genSearchInfoadapt(search_info, pstBody); };
    const uint32_t ulAsked = search_info->limit;
    stEx.fnReadReply = [this, directory, ulAsked](stHttpRsp* pstRsp) {
        return ReadDirectoryReply(pstRsp, directory, true, ulAsked);
    };
    stEx.pstHttpInfo = http_info;
    ulRet = RunDriveRequest(OFFLINE_REQ_SEARCH, {search_info->group_space_id}, stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::ReadVersionReply(stHttpRsp* pstRsp, OfflineVersionList** ppstVersionList,
                                            uint32_t ulAsked) {
    static const char* const kFunc = "CHTTPOfflineImpl::ReadVersionReply";
    const uint32_t ulKept = ListEntriesKept(ulAsked);
    // A reply that cannot be read is no list (an empty list would pass for one).
    if (!IsReadableReply(kFunc, pstRsp->stHttpBody, {{"versions", OFFLINE_JSON_ARRAY}}, false,
                         ListValuesAllowed(ulKept))) {
        return OFFLINE_E_REPLY;
    }
    std::list<VersionEntry> lstVersions;
    int32_t iTotal = 0;
    if (parseVersionInfoadapt(&pstRsp->stHttpBody, &iTotal, &lstVersions) != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "parseVersionInfoadapt fail !");
        FreeFileVersionListInfo(&lstVersions);
        return OFFLINE_E_REPLY;
    }
    if (lstVersions.size() > ulKept) {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "reply lists %zu versions, %u kept", lstVersions.size(), ulKept);
    }
    OfflineVersionList* pstList = NewNode<OfflineVersionList>();
    *ppstVersionList = pstList;
    if (pstList == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNoMemory);
        FreeFileVersionListInfo(&lstVersions);
        return 7;
    }
    OfflineVersionNode* pstLast = nullptr;
    uint32_t ulCount = 0;
    for (const VersionEntry& stEntry : lstVersions) {
        if (ulCount == ulKept) {
            break;
        }
        ++ulCount;
        OfflineVersionNode* pstNode = NewNode<OfflineVersionNode>();
        if (pstNode == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "%s", kNoMemory);
            continue;
        }
        pstNode->file_id = stEntry.id;
        pstNode->parent_id = stEntry.parent;
        pstNode->resource_type = stEntry.type;
        pstNode->name = Offline_strdup(stEntry.name);
        pstNode->size = static_cast<int64_t>(stEntry.size);
        pstNode->md5 = Offline_strdup(stEntry.md5);
        pstNode->mender = Offline_strdup(stEntry.mender);
        pstNode->mender_name = Offline_strdup(stEntry.menderName);
        pstNode->created_at = stEntry.createdAt;
        pstNode->modified_at = stEntry.modifiedAt;
        pstNode->owned_by = stEntry.ownedBy;
        pstNode->created_by = stEntry.createdBy;
        pstNode->modify_by = stEntry.modifiedBy;
        pstNode->content_created_at = stEntry.contentCreatedAt;
        pstNode->content_modified_at = stEntry.contentModifiedAt;
        pstNode->is_encrypt = stEntry.isEncrypt != 0 ? 1u : 0u;
        pstNode->geb_status = static_cast<int32_t>(stEntry.gebStatus);
        Append(&pstList->version_nodes, &pstLast, pstNode);
    }
    pstList->version_count = static_cast<int32_t>(ulCount);
    pstList->total_count = iTotal;
    FreeFileVersionListInfo(&lstVersions);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineSearchFileVersion(OfflineVersionQuery* version_query,
                                                    OfflineVersionList** version_list, OfflineHttpInfo* http_info) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineSearchFileVersion";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (version_query == nullptr || version_list == nullptr || http_info == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    // No owner (NULL or empty): the user's own drive.
    std::string strOwner;
    const char* pcOwner = version_query->group_space_id;
    if (pcOwner != nullptr && pcOwner[0] != '\0') {
        uint32_t ulRet = CheckPathText(kFunc, "group_space_id", pcOwner);
        if (ulRet != OFFLINE_OK) {
            return ulRet;
        }
        strOwner = pcOwner;
    } else {
        strOwner = HeldUserId();
        if (strOwner.empty()) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or Token or CurServerUrl is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
    }
    OfflineSyncExchange stEx;
    const uint32_t ulAsked = version_query->count;
    stEx.fnReadReply = [this, version_list, ulAsked](stHttpRsp* pstRsp) {
        return ReadVersionReply(pstRsp, version_list, ulAsked);
    };
    stEx.pstHttpInfo = http_info;
    uint32_t ulRet = RunDriveRequest(OFFLINE_REQ_VERSIONS,
                                     {strOwner, std::to_string(version_query->file_id),
                                      std::to_string(version_query->offset), std::to_string(version_query->count)},
                                     stEx);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}
