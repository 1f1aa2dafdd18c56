// Result records and their release: the host's three releases and the
// engine's own release of each record it fills. A release frees the texts the
// record owns and clears each freed field, so a second release frees nothing.

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "log/logadapt.h"

namespace {

void FreeText(char** ppcText) {
    if (*ppcText != nullptr) {
        free(*ppcText);
        *ppcText = nullptr;
    }
}

// A secret (token): overwritten before it is freed.
void FreeSecret(char** ppcText) {
    if (*ppcText != nullptr) {
        OPENSSL_cleanse(*ppcText, strlen(*ppcText));
        FreeText(ppcText);
    }
}

// A path chain: folders above an item of a listing or search.
void FreePathChain(OfflineFolderNode* pstPath) {
    while (pstPath != nullptr) {
        OfflineFolderNode* pstNext = pstPath->next;
        FreeText(&pstPath->name);
        FreeText(&pstPath->mender);
        FreeText(&pstPath->mender_name);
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
        FreeText(&pstFolder->name);
        FreeText(&pstFolder->mender);
        FreeText(&pstFolder->mender_name);
        FreePathChain(pstFolder->path);
        pstFolder->path = nullptr;
        free(pstFolder);
        pstFolder = pstNext;
    }
    directory->folder_nodes = nullptr;
    OfflineFileNode* pstFile = directory->file_nodes;
    while (pstFile != nullptr) {
        OfflineFileNode* pstNext = pstFile->next;
        FreeText(&pstFile->name);
        FreeText(&pstFile->md5);
        FreeText(&pstFile->mender);
        FreeText(&pstFile->mender_name);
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
        FreeText(&pstNode->name);
        FreeText(&pstNode->md5);
        FreeText(&pstNode->mender);
        FreeText(&pstNode->mender_name);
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
    FreeText(&pstFileParam->pcFileName);
    FreeText(&pstFileParam->pcSha1);
    FreeText(&pstFileParam->pcMd5);
    FreeText(&pstFileParam->pcBlockMd5);
    FreeText(&pstFileParam->pcFileType);
    FreeText(&pstFileParam->pcGroupId);
    FreeText(&pstFileParam->CreateTime);
    FreeText(&pstFileParam->ModifieTime);
    FreeText(&pstFileParam->pcDeleteFlag);
    // The record owns these two as well (see OfflineCtrl).
    FreeText(&pstFileParam->pcParentId);
    FreeText(&pstFileParam->pcEncryptKey);
}

void CHTTPOfflineImpl::FreeErrorInfo(stErrorInfo* pErrorInfo) {
    if (pErrorInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeErrorInfo", "pErrorInfo is NULL!");
        return;
    }
    FreeText(&pErrorInfo->code);
    FreeText(&pErrorInfo->message);
    FreeText(&pErrorInfo->requestId);
    FreeText(&pErrorInfo->type);
}

void CHTTPOfflineImpl::FreeLoginRsp(stLoginRsp* pLoginRsp) {
    if (pLoginRsp == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeLoginRsp", "pLoginRsp is NULL!");
        return;
    }
    FreeSecret(&pLoginRsp->pcRefreshToken);
    FreeSecret(&pLoginRsp->pcToken);
    FreeText(&pLoginRsp->pcUserId);
}

void CHTTPOfflineImpl::FreeUploadInfo(stUploadInfo* pstUploadInfo) {
    if (pstUploadInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeUploadInfo", "pstUploadInfo is NULL!");
        return;
    }
    FreeText(&pstUploadInfo->pcFileId);
    FreeText(&pstUploadInfo->pcUrl);
    FreeText(&pstUploadInfo->pcDownloadURL);
    FreeText(&pstUploadInfo->pcUploadUrl);
    FreeText(&pstUploadInfo->pcSignature);
}

void CHTTPOfflineImpl::FreeShareLinkNode(HttpSharelinkNode* pstShareLinkNode) {
    if (pstShareLinkNode == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeShareLinkNode", "ShareLinkNode is NULL!");
        return;
    }
    FreeText(&pstShareLinkNode->SharkLintId);
    FreeText(&pstShareLinkNode->pcINodeId);
    FreeText(&pstShareLinkNode->pcOwnedBy);
    FreeText(&pstShareLinkNode->pcURL);
    FreeText(&pstShareLinkNode->pcDownloadURL);
    FreeText(&pstShareLinkNode->pcPlainAccessCode);
    FreeText(&pstShareLinkNode->pcEffectiveAt);
    FreeText(&pstShareLinkNode->pcExpireAt);
    FreeText(&pstShareLinkNode->pcCreatedBy);
    FreeText(&pstShareLinkNode->pcModifiedBy);
}

void CHTTPOfflineImpl::FreeFolderInfo(FolderEntry* pstFolderInfo) {
    if (pstFolderInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFolderInfo", "pstFolderInfo is NULL!");
        return;
    }
    FreeText(&pstFolderInfo->name);
    FreeText(&pstFolderInfo->mender);
    FreeText(&pstFolderInfo->menderName);
}

void CHTTPOfflineImpl::FreeFileInfo(FileEntry* pstFileInfo) {
    if (pstFileInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileInfo", "pstFileInfo is NULL!");
        return;
    }
    FreeText(&pstFileInfo->name);
    FreeText(&pstFileInfo->md5);
    FreeText(&pstFileInfo->mender);
    FreeText(&pstFileInfo->menderName);
}

void CHTTPOfflineImpl::FreeFolderListInfo(std::list<FolderEntry>* pstFolderListInfo) {
    if (pstFolderListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFolderListInfo", "pstFolderListInfo is NULL!");
        return;
    }
    for (FolderEntry& stEntry : *pstFolderListInfo) {
        FreeText(&stEntry.name);
        FreeText(&stEntry.mender);
        FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeFileListInfo(std::list<FileEntry>* pstFileListInfo) {
    if (pstFileListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileListInfo", "pstFileListInfo is NULL!");
        return;
    }
    for (FileEntry& stEntry : *pstFileListInfo) {
        FreeText(&stEntry.name);
        FreeText(&stEntry.md5);
        FreeText(&stEntry.mender);
        FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeFileVersionListInfo(std::list<VersionEntry>* pstFileVersionListInfo) {
    if (pstFileVersionListInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeFileVersionListInfo", "pstFileVersionListInfo is NULL!");
        return;
    }
    for (VersionEntry& stEntry : *pstFileVersionListInfo) {
        FreeText(&stEntry.name);
        FreeText(&stEntry.md5);
        FreeText(&stEntry.mender);
        FreeText(&stEntry.menderName);
    }
}

void CHTTPOfflineImpl::FreeDownloadInfo(char** ppcDownloadInfo) {
    if (ppcDownloadInfo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "CHTTPOfflineImpl::FreeDownloadInfo", "pstDownloadInfo is NULL!");
        return;
    }
    FreeText(ppcDownloadInfo);
}

void CHTTPOfflineImpl::FreeFilePart(std::list<FilePart*>* plstFilePart) {
    if (plstFilePart == nullptr) {
        return;
    }
    for (FilePart* pstPart : *plstFilePart) {
        free(pstPart);
    }
    plstFilePart->clear();
}

void CHTTPOfflineImpl::FreeAllFilePart() {
    for (auto& stEntry : m_mapFilePart) {
        FreeFilePart(&stEntry.second);
    }
}
