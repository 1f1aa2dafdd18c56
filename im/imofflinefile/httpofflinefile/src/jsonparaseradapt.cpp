// Reply adapters: server replies to the engine's plain records.

#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "json/jsondatabuffer.h"
#include "json/jsonobjects.h"
#include "json/jsonparaser.h"
#include "log/logadapt.h"

namespace {

// Wraps the reply for reading, without copying it; the buffer owns nothing.
void WrapReply(const stHttpBody* pstBody, DATA_BUFFER_STRU* pstBuffer) {
    pstBuffer->pcData = pstBody->pcbody;
    pstBuffer->llBufferLen = pstBody->ulBodyLen;
    pstBuffer->llDataLen = pstBody->ulBodyLen;
    pstBuffer->pfnFree = nullptr;
}

char* Copy(const std::string& strText) { return Offline_strdup(strText.c_str()); }

uint32_t FailNull(const char* pcFunction, const char* pcMessage) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunction, "%s", pcMessage);
    KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
    return OFFLINE_E_INVALID_PARAM;
}

uint32_t FailMemory(const char* pcFunction) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunction, "reply cannot be read: out of memory");
    KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
    return OFFLINE_E_NO_MEMORY;
}

void LogReply(const char* pcFunction, const stHttpBody* pstBody) {
    KEM_LOG(LOG_LEVEL_INF, pcFunction, "pstBody->pcbody = %s", OfflineLogText(pstBody->pcbody).c_str());
}

// Reads the reply in place into a fresh object record with `parse`, then
// hands the record to `take`, which fills the engine's record. No exception
// leaves it; running out of memory answers 0x8006107.
template <typename Record, typename Parse, typename Take>
uint32_t ReadReply(const char* pcFunction, const stHttpBody* pstBody, Parse parse, Take take) {
    try {
        DATA_BUFFER_STRU stBuffer;
        WrapReply(pstBody, &stBuffer);
        Record stRecord;
        if (parse(&stBuffer, &stRecord) != 0) {
            return FailMemory(pcFunction);
        }
        take(stRecord);
    } catch (...) {
        return FailMemory(pcFunction);
    }
    return 0;
}

// The numbers that a file entry takes from a file item (the texts and the
// counts that only some replies give are the callers').
void CopyFileNumbers(const FileItem& item, FileEntry* pstEntry) {
    pstEntry->id = item.id;
    pstEntry->parent = item.parent;
    pstEntry->type = item.type;
    pstEntry->size = item.size;
    pstEntry->createdAt = item.createdAt;
    pstEntry->modifiedAt = item.modifiedAt;
    pstEntry->ownedBy = item.ownedBy;
    pstEntry->createdBy = item.createdBy;
    pstEntry->modifiedBy = item.modifiedBy;
    pstEntry->contentCreatedAt = item.contentCreatedAt;
    pstEntry->contentModifiedAt = item.contentModifiedAt;
    pstEntry->isShare = item.isShare ? 1 : 0;
    pstEntry->isSharelink = item.isSharelink ? 1 : 0;
    pstEntry->isEncrypt = item.isEncrypt ? 1 : 0;
    pstEntry->linkCount = item.linkCount;
    pstEntry->gebStatus = item.gebStatus;
}

void CopyFolderNumbers(const FolderItem& item, FolderEntry* pstEntry) {
    pstEntry->id = item.id;
    pstEntry->type = item.type;
    pstEntry->createdAt = item.createdAt;
    pstEntry->modifiedAt = item.modifiedAt;
    pstEntry->parent = item.parent;
}

// Frees the texts of entries that were being built when memory ran out.
void FreeFolderTexts(std::list<FolderEntry>* plstFolder) {
    for (FolderEntry& entry : *plstFolder) {
        free(entry.name);
        free(entry.mender);
        free(entry.menderName);
        entry.name = entry.mender = entry.menderName = nullptr;
        FreeFolderTexts(&entry.path);
    }
}

void FreeFileTexts(std::list<FileEntry>* plstFile) {
    for (FileEntry& entry : *plstFile) {
        free(entry.name);
        free(entry.md5);
        free(entry.mender);
        free(entry.menderName);
        entry.name = entry.md5 = entry.mender = entry.menderName = nullptr;
        FreeFolderTexts(&entry.path);
    }
}

void FreeVersionTexts(std::list<VersionEntry>* plstVersion) {
    for (VersionEntry& entry : *plstVersion) {
        free(entry.name);
        free(entry.md5);
        free(entry.mender);
        free(entry.menderName);
        entry.name = entry.md5 = entry.mender = entry.menderName = nullptr;
    }
}

// The entries are appended empty first and filled afterwards, so that every
// text made so far is reachable from the list when an append fails.
void AppendPath(const std::vector<FolderItem>& vecPath, std::list<FolderEntry>* plstPath) {
    for (const FolderItem& item : vecPath) {
        plstPath->emplace_back();
        FolderEntry& entry = plstPath->back();
        entry.id = item.id;
        entry.type = item.type;
        entry.name = Copy(item.name);
        entry.parent = item.parent;
    }
}

void AppendFolders(const std::vector<FolderItem>& vecItems, std::list<FolderEntry>* plstFolder) {
    for (const FolderItem& item : vecItems) {
        plstFolder->emplace_back();
        FolderEntry& entry = plstFolder->back();
        CopyFolderNumbers(item, &entry);
        entry.name = Copy(item.name);
        entry.mender = Copy(item.mender);
        entry.menderName = Copy(item.menderName);
        AppendPath(item.path, &entry.path);
    }
}

void AppendFiles(const std::vector<FileItem>& vecItems, std::list<FileEntry>* plstFile) {
    for (const FileItem& item : vecItems) {
        plstFile->emplace_back();
        FileEntry& entry = plstFile->back();
        CopyFileNumbers(item, &entry);
        entry.versions = item.versions;
        entry.name = Copy(item.name);
        entry.md5 = Copy(item.md5);
        entry.mender = Copy(item.mender);
        entry.menderName = Copy(item.menderName);
        AppendPath(item.path, &entry.path);
    }
}

void AppendVersions(const std::vector<VersionItem>& vecItems, std::list<VersionEntry>* plstVersion) {
    for (const VersionItem& item : vecItems) {
        plstVersion->emplace_back();
        VersionEntry& entry = plstVersion->back();
        entry.id = item.id;
        entry.parent = item.parent;
        entry.type = item.type;
        entry.size = item.size;
        entry.createdAt = item.createdAt;
        entry.modifiedAt = item.modifiedAt;
        entry.ownedBy = item.ownedBy;
        entry.createdBy = item.createdBy;
        entry.modifiedBy = item.modifiedBy;
        entry.contentCreatedAt = item.contentCreatedAt;
        entry.contentModifiedAt = item.contentModifiedAt;
        entry.isEncrypt = item.isEncrypt ? 1 : 0;
        entry.gebStatus = static_cast<uint32_t>(item.gebStatus);
        entry.name = Copy(item.name);
        entry.md5 = Copy(item.md5);
        entry.mender = Copy(item.mender);
        entry.menderName = Copy(item.menderName);
    }
}

}  // namespace

uint32_t parseErrorInfoadapt(stHttpBody* pstBody, stErrorInfo* pstErrorInfo) {
    static const char* const kFn = "parseErrorInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstErrorInfo == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstErrorInfo) !");
    }
    LogReply(kFn, pstBody);
    return ReadReply<ErrorRspInfo>(kFn, pstBody, parseErrorInfo, [&](const ErrorRspInfo& stInfo) {
        pstErrorInfo->type = Copy(stInfo.type);
        pstErrorInfo->code = Copy(stInfo.code);
        pstErrorInfo->message = Copy(stInfo.message);
        pstErrorInfo->requestId = Copy(stInfo.requestId);
    });
}

uint32_t parseLoginRespInfoV2adapt(stHttpBody* pstBody, stLoginRsp* pstLoginRsp) {
    static const char* const kFn = "parseLoginRespInfoV2adapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstLoginRsp == nullptr) {
        return FailNull(kFn, "Input pstBody or pstLoginRsp is NULL .");
    }
    const uint32_t uiRet =
        ReadReply<LoginRspInfoV2>(kFn, pstBody, parseLoginRespInfoV2, [&](LoginRspInfoV2& stInfo) {
            pstLoginRsp->pcUserId = Copy(stInfo.cloudUserId);
            pstLoginRsp->pcToken = Copy(stInfo.token);
            pstLoginRsp->pcRefreshToken = Copy(stInfo.refreshToken);
            pstLoginRsp->iExpiredAt = stInfo.timeout;
            KemCleanseString(&stInfo.token);
            KemCleanseString(&stInfo.refreshToken);
        });
    if (uiRet != 0) {
        return uiRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "iExpiredAt =%d", pstLoginRsp->iExpiredAt);
    return 0;
}

uint32_t parseLoginRespInfoadapt(stHttpBody* pstBody, stLoginRsp* pstLoginRsp) {
    static const char* const kFn = "parseLoginRespInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstLoginRsp == nullptr) {
        return FailNull(kFn, "Body or LoginRsp is NULL !");
    }
    const uint32_t uiRet = ReadReply<LoginRspInfo>(kFn, pstBody, parseLoginRespInfo, [&](LoginRspInfo& stInfo) {
        pstLoginRsp->pcUserId = Copy(stInfo.userId);
        pstLoginRsp->pcToken = Copy(stInfo.token);
        pstLoginRsp->pcRefreshToken = Copy(stInfo.refreshToken);
        pstLoginRsp->iExpiredAt = stInfo.toExpiredAt;
        KemCleanseString(&stInfo.token);
        KemCleanseString(&stInfo.refreshToken);
    });
    if (uiRet != 0) {
        return uiRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "iExpiredAt = %d", pstLoginRsp->iExpiredAt);
    return 0;
}

uint32_t parseUploadInfoadapt(stHttpBody* pstBody, stUploadInfo* pstUploadInfo) {
    static const char* const kFn = "parseUploadInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstUploadInfo == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstUploadInfo) !");
    }
    return ReadReply<UploadRspInfo>(kFn, pstBody, parseUploadInfo, [&](const UploadRspInfo& stInfo) {
        pstUploadInfo->pcFileId = Copy(stInfo.fileId);
        pstUploadInfo->pcUrl = Copy(stInfo.url);
        pstUploadInfo->pcDownloadURL = Copy(stInfo.downloadURL);
        pstUploadInfo->pcUploadUrl = Copy(stInfo.uploadUrl);
        pstUploadInfo->pcSignature = Copy(stInfo.signature);
    });
}

uint32_t parsePartInfoadapt(stHttpBody* pstBody, std::list<PartInfo>* plstPartInfo) {
    static const char* const kFn = "parsePartInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || plstPartInfo == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == plstPartInfo) !");
    }
    try {
        LogReply(kFn, pstBody);
        DATA_BUFFER_STRU stBuffer;
        WrapReply(pstBody, &stBuffer);
        std::vector<PartPair> vecParts;
        if (parsePartInfo(&stBuffer, &vecParts) != 0) {
            return FailMemory(kFn);
        }
        std::list<PartInfo> lstParts;
        for (const PartPair& part : vecParts) {
            PartInfo stPart;
            stPart.partId = part.partId;
            stPart.size = static_cast<uint32_t>(part.size);
            lstParts.push_back(stPart);
        }
        // Stable: parts of equal id keep their reply order.
        lstParts.sort([](const PartInfo& a, const PartInfo& b) { return a.partId < b.partId; });
        plstPartInfo->swap(lstParts);
    } catch (...) {
        return FailMemory(kFn);
    }
    return 0;
}

uint32_t parseDirectoryInfoadapt(stHttpBody* pstBody, int32_t* piTotalCount, uint32_t* puiOffset,
                                 int32_t* piLimit, std::list<FolderEntry>* plstFolder,
                                 std::list<FileEntry>* plstFile) {
    static const char* const kFn = "parseDirectoryInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody)!");
    }
    if (piTotalCount == nullptr || puiOffset == nullptr || piLimit == nullptr || plstFolder == nullptr ||
        plstFile == nullptr) {
        return FailNull(kFn, "total, offset, limit, folder list or file list is NULL!");
    }
    std::list<FolderEntry> lstFolder;
    std::list<FileEntry> lstFile;
    try {
        LogReply(kFn, pstBody);
        DATA_BUFFER_STRU stBuffer;
        WrapReply(pstBody, &stBuffer);
        int32_t iTotal = 0;
        uint32_t uiOffset = 0;
        int32_t iLimit = 0;
        std::vector<FolderItem> vecFolders;
        std::vector<FileItem> vecFiles;
        if (parseDirectoryInfo(&stBuffer, &iTotal, &uiOffset, &iLimit, &vecFolders, &vecFiles) != 0) {
            return FailMemory(kFn);
        }
        AppendFolders(vecFolders, &lstFolder);
        AppendFiles(vecFiles, &lstFile);
        *piTotalCount = iTotal;
        *puiOffset = uiOffset;
        *piLimit = iLimit;
    } catch (...) {
        FreeFolderTexts(&lstFolder);
        FreeFileTexts(&lstFile);
        return FailMemory(kFn);
    }
    // The old entries go without their texts, which are not theirs.
    plstFolder->swap(lstFolder);
    plstFile->swap(lstFile);
    return 0;
}

uint32_t parseVersionInfoadapt(stHttpBody* pstBody, int32_t* piTotalCount, std::list<VersionEntry>* plstVersion) {
    static const char* const kFn = "parseVersionInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody)!");
    }
    if (piTotalCount == nullptr || plstVersion == nullptr) {
        return FailNull(kFn, "total or version list is NULL!");
    }
    std::list<VersionEntry> lstVersion;
    try {
        LogReply(kFn, pstBody);
        DATA_BUFFER_STRU stBuffer;
        WrapReply(pstBody, &stBuffer);
        int32_t iTotal = 0;
        std::vector<VersionItem> vecVersions;
        if (parseVersionInfo(&stBuffer, &iTotal, &vecVersions) != 0) {
            return FailMemory(kFn);
        }
        AppendVersions(vecVersions, &lstVersion);
        *piTotalCount = iTotal;
    } catch (...) {
        FreeVersionTexts(&lstVersion);
        return FailMemory(kFn);
    }
    plstVersion->splice(plstVersion->end(), lstVersion);
    return 0;
}

uint32_t parseFolderInfoadapt(stHttpBody* pstBody, FolderEntry* pstFolderInfo) {
    static const char* const kFn = "parseFolderInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstFolderInfo == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstFolderInfo) !");
    }
    LogReply(kFn, pstBody);
    return ReadReply<FolderItem>(kFn, pstBody, parseFolderInfo, [&](const FolderItem& stItem) {
        CopyFolderNumbers(stItem, pstFolderInfo);
        pstFolderInfo->name = Copy(stItem.name);
        pstFolderInfo->mender = Copy(stItem.mender);
    });
}

uint32_t parseFileInfoadapt(stHttpBody* pstBody, FileEntry* pstFileInfo) {
    static const char* const kFn = "parseFileInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstFileInfo == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstFileInfo) !");
    }
    LogReply(kFn, pstBody);
    return ReadReply<FileItem>(kFn, pstBody, parseFileInfo, [&](const FileItem& stItem) {
        CopyFileNumbers(stItem, pstFileInfo);
        pstFileInfo->name = Copy(stItem.name);
        pstFileInfo->md5 = Copy(stItem.md5);
        pstFileInfo->mender = Copy(stItem.mender);
    });
}

uint32_t parseRemoteCopyadapt(stHttpBody* pstBody) {
    static const char* const kFn = "parseRemoteCopyadapt";
    if (pstBody == nullptr) {
        return FailNull(kFn, "pstBody is NULL !");
    }
    DATA_BUFFER_STRU stBuffer;
    WrapReply(pstBody, &stBuffer);
    return parseRemoteCopy(&stBuffer);
}

uint32_t parseShareLinkNodeadapt(stHttpBody* pstBody, HttpSharelinkNode* pstShareLinkNode) {
    static const char* const kFn = "parseShareLinkNodeadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || pstShareLinkNode == nullptr) {
        return FailNull(kFn,
                        "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstShareLinkNode)!");
    }
    const uint32_t uiRet = ReadReply<ShareLinkNode>(kFn, pstBody, parseShareLinkNode, [&](const ShareLinkNode& stNode) {
        pstShareLinkNode->SharkLintId = Copy(stNode.id);
        pstShareLinkNode->pcINodeId = Copy(stNode.iNodeId);
        pstShareLinkNode->pcOwnedBy = Copy(stNode.ownedBy);
        pstShareLinkNode->pcURL = Copy(stNode.url);
        pstShareLinkNode->pcDownloadURL = Copy(stNode.downloadUrl);
        pstShareLinkNode->pcPlainAccessCode = Copy(stNode.plainAccessCode);
        pstShareLinkNode->pcEffectiveAt = Copy(stNode.effectiveAt);
        pstShareLinkNode->pcExpireAt = Copy(stNode.expireAt);
        pstShareLinkNode->llCreatedAt = stNode.createdAt;
        pstShareLinkNode->llModifiedAt = stNode.modifiedAt;
        pstShareLinkNode->pcCreatedBy = Copy(stNode.createdBy);
        pstShareLinkNode->pcModifiedBy = Copy(stNode.modifiedBy);
    });
    if (uiRet != 0) {
        return uiRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstShareLinkNode->SharkLintId = %s",
            OfflineLogText(pstShareLinkNode->SharkLintId).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstShareLinkNode->pcURL = %s", OfflineLogText(pstShareLinkNode->pcURL).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstShareLinkNode->pcDownloadURL  = %s",
            OfflineLogText(pstShareLinkNode->pcDownloadURL).c_str());
    return 0;
}

uint32_t parseDownloadInfoadapt(stHttpBody* pstBody, char** ppcDownloadInfo) {
    static const char* const kFn = "parseDownloadInfoadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || ppcDownloadInfo == nullptr) {
        return FailNull(kFn,
                        "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == pstDownloadInfo) !");
    }
    LogReply(kFn, pstBody);
    return ReadReply<std::string>(kFn, pstBody, parseDownloadInfo,
                                  [&](const std::string& strUrl) { *ppcDownloadInfo = Copy(strUrl); });
}

uint32_t parseShareLinkadapt(stHttpBody* pstBody, char** ppcShareLinkId) {
    static const char* const kFn = "parseShareLinkadapt";
    if (pstBody == nullptr || pstBody->pcbody == nullptr || ppcShareLinkId == nullptr) {
        return FailNull(kFn, "(NULL == pstBody) || (NULL == pstBody->pcbody) || (HTTP_NULL == ppcShareLinkId) !");
    }
    return ReadReply<std::string>(kFn, pstBody, parseShareLink,
                                  [&](const std::string& strId) { *ppcShareLinkId = Copy(strId); });
}
