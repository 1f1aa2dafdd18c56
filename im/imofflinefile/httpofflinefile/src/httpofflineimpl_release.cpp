// Result records and their release: the host's three releases and the
// engine's own release of each record it fills. A release frees the texts the
// record owns and clears each freed field, so a second release frees nothing.

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

// A path chain: folders above an item of a listing or search.
void FreePathChain(OfflineFolderNode* pstPath) {
    while (pstPath != nullptr) {
        OfflineFolderNode* pstNext = pstPath->next;
        Offline_FreeText(&pstPath->name);
        Offline_FreeText(&pstPath->mender);
        Offline_FreeText(&pstPath->mender_name);
        free(pstPath);
        pstPath = pstNext;
    }
}

}  // namespace

uint32_t CHTTPOfflineImpl::OfflineReleaseMemory(void* memory) {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineReleaseMemory", "Enter...");
    free(memory);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineReleaseDirectory(OfflineDirectoryInfo* directory) {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineReleaseDirectory", "Enter...");
    if (directory == nullptr) {
        return OFFLINE_OK;
    }
    OfflineFolderNode* pstFolder = directory->folder_nodes;
    while (pstFolder != nullptr) {
        OfflineFolderNode* pstNext = pstFolder->next;
        Offline_FreeText(&pstFolder->name);
        Offline_FreeText(&pstFolder->mender);
        Offline_FreeText(&pstFolder->mender_name);
        FreePathChain(pstFolder->path);
        pstFolder->path = nullptr;
        free(pstFolder);
        pstFolder = pstNext;
    }
    directory->folder_nodes = nullptr;
    OfflineFileNode* pstFile = directory->file_nodes;
    while (pstFile != nullptr) {
        OfflineFileNode* pstNext = pstFile->next;
        Offline_FreeText(&pstFile->name);
        Offline_FreeText(&pstFile->md5);
        Offline_FreeText(&pstFile->mender);
        Offline_FreeText(&pstFile->mender_name);
        FreePathChain(pstFile->path);
        pstFile->path = nullptr;
        free(pstFile);
        pstFile = pstNext;
    }
    directory->file_nodes = nullptr;
    free(directory);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineReleaseVersion(OfflineVersionList* version_list) {
    KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineReleaseVersion", "Enter...");
    if (version_list == nullptr) {
        return OFFLINE_OK;
    }
    OfflineVersionNode* pstNode = version_list->version_nodes;
    while (pstNode != nullptr) {
        OfflineVersionNode* pstNext = pstNode->next;
        Offline_FreeText(&pstNode->name);
        Offline_FreeText(&pstNode->md5);
        Offline_FreeText(&pstNode->mender);
        Offline_FreeText(&pstNode->mender_name);
        free(pstNode);
        pstNode = pstNext;
    }
    version_list->version_nodes = nullptr;
    free(version_list);
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::FreeFileParam(stFileParam* pstFileParam) {
    if (pstFileParam == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileParam", "pstFileParam is NULL!");
        return;
    }
    Offline_FreeText(&pstFileParam->pcFileName);
    Offline_FreeText(&pstFileParam->pcSha1);
    Offline_FreeText(&pstFileParam->pcMd5);
    Offline_FreeText(&pstFileParam->pcBlockMd5);
    Offline_FreeText(&pstFileParam->pcFileType);
    Offline_FreeText(&pstFileParam->pcGroupId);
    Offline_FreeText(&pstFileParam->CreateTime);
    Offline_FreeText(&pstFileParam->ModifieTime);
    Offline_FreeText(&pstFileParam->pcDeleteFlag);
    // The record owns these two as well (see OfflineCtrl).
    Offline_FreeText(&pstFileParam->pcParentId);
    Offline_FreeText(&pstFileParam->pcEncryptKey);
}

void CHTTPOfflineImpl::FreeErrorInfo(stErrorInfo* pErrorInfo) {
    if (pErrorInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeErrorInfo", "pErrorInfo is NULL!");
        return;
    }
    Offline_FreeText(&pErrorInfo->code);
    Offline_FreeText(&pErrorInfo->message);
    Offline_FreeText(&pErrorInfo->requestId);
    Offline_FreeText(&pErrorInfo->type);
}

void CHTTPOfflineImpl::FreeLoginRsp(stLoginRsp* pLoginRsp) {
    if (pLoginRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeLoginRsp", "pLoginRsp is NULL!");
        return;
    }
    OfflineWipeFreeText(&pLoginRsp->pcRefreshToken);
    OfflineWipeFreeText(&pLoginRsp->pcToken);
    Offline_FreeText(&pLoginRsp->pcUserId);
}

void CHTTPOfflineImpl::FreeUploadInfo(stUploadInfo* pstUploadInfo) {
    if (pstUploadInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeUploadInfo", "pstUploadInfo is NULL!");
        return;
    }
    Offline_FreeText(&pstUploadInfo->pcFileId);
    Offline_FreeText(&pstUploadInfo->pcUrl);
    Offline_FreeText(&pstUploadInfo->pcDownloadURL);
    Offline_FreeText(&pstUploadInfo->pcUploadUrl);
    Offline_FreeText(&pstUploadInfo->pcSignature);
}

void CHTTPOfflineImpl::FreeShareLinkNode(HttpSharelinkNode* pstShareLinkNode) {
    if (pstShareLinkNode == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeShareLinkNode", "ShareLinkNode is NULL!");
        return;
    }
    Offline_FreeText(&pstShareLinkNode->SharkLintId);
    Offline_FreeText(&pstShareLinkNode->pcINodeId);
    Offline_FreeText(&pstShareLinkNode->pcOwnedBy);
    Offline_FreeText(&pstShareLinkNode->pcURL);
    Offline_FreeText(&pstShareLinkNode->pcDownloadURL);
    Offline_FreeText(&pstShareLinkNode->pcPlainAccessCode);
    Offline_FreeText(&pstShareLinkNode->pcEffectiveAt);
    Offline_FreeText(&pstShareLinkNode->pcExpireAt);
    Offline_FreeText(&pstShareLinkNode->pcCreatedBy);
    Offline_FreeText(&pstShareLinkNode->pcModifiedBy);
}

void CHTTPOfflineImpl::FreeFolderInfo(FolderEntry* pstFolderInfo) {
    if (pstFolderInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFolderInfo", "pstFolderInfo is NULL!");
        return;
    }
    Offline_FreeText(&pstFolderInfo->name);
    Offline_FreeText(&pstFolderInfo->mender);
    Offline_FreeText(&pstFolderInfo->menderName);
}

void CHTTPOfflineImpl::FreeFileInfo(FileEntry* pstFileInfo) {
    if (pstFileInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileInfo", "pstFileInfo is NULL!");
        return;
    }
    Offline_FreeText(&pstFileInfo->name);
    Offline_FreeText(&pstFileInfo->md5);
    Offline_FreeText(&pstFileInfo->mender);
    Offline_FreeText(&pstFileInfo->menderName);
}

void CHTTPOfflineImpl::FreeFolderListInfo(std::list<FolderEntry>* pstFolderListInfo) {
    if (pstFolderListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFolderListInfo", "pstFolderListInfo is NULL!");
        return;
    }
    for (FolderEntry& stEntry : *pstFolderListInfo) {
        Offline_FreeText(&stEntry.name);
        Offline_FreeText(&stEntry.mender);
        Offline_FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeFileListInfo(std::list<FileEntry>* pstFileListInfo) {
    if (pstFileListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileListInfo", "pstFileListInfo is NULL!");
        return;
    }
    for (FileEntry& stEntry : *pstFileListInfo) {
        Offline_FreeText(&stEntry.name);
        Offline_FreeText(&stEntry.md5);
        Offline_FreeText(&stEntry.mender);
        Offline_FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeFileVersionListInfo(std::list<VersionEntry>* pstFileVersionListInfo) {
    if (pstFileVersionListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileVersionListInfo", "pstFileVersionListInfo is NULL!");
        return;
    }
    for (VersionEntry& stEntry : *pstFileVersionListInfo) {
        Offline_FreeText(&stEntry.name);
        Offline_FreeText(&stEntry.md5);
        Offline_FreeText(&stEntry.mender);
        Offline_FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeDownloadInfo(char** ppcDownloadInfo) {
    if (ppcDownloadInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeDownloadInfo", "pstDownloadInfo is NULL!");
        return;
    }
    Offline_FreeText(ppcDownloadInfo);
}

void CHTTPOfflineImpl::FreeFilePart(std::list<FilePart*>* plstFilePart) { COfflineCtrlTable::FreeParts(plstFilePart); }

void CHTTPOfflineImpl::FreeAllFilePart() { m_stTable.FreeAllPartsLocked(); }
