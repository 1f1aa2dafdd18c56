// Body adapters: the engine's plain records to request bodies.

#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "json/jsondatabuffer.h"
#include "json/jsongeneration.h"
#include "json/jsonobjects.h"
#include "log/logadapt.h"

namespace {

const uint32_t kNoBodyCode = static_cast<uint32_t>(KEM_JSON_E_NO_MEMORY);

std::string TextOf(const char* pcText) { return (pcText != nullptr) ? std::string(pcText) : std::string(); }

const char* LogText(const char* pcText) { return (pcText != nullptr) ? pcText : "(null)"; }

// Hands the buffer's text to the body as a heap copy, then frees the buffer's
// text (wiping it first when it held a secret). False when there is no text
// or no copy could be made; the body is then untouched.
bool TakeBody(DATA_BUFFER_STRU* pstBuffer, stHttpBody* pstBody, bool bWipe) {
    if (pstBuffer->pcData == nullptr) {
        return false;
    }
    char* pcCopy = Offline_strdup(pstBuffer->pcData);
    if (bWipe) {
        OPENSSL_cleanse(pstBuffer->pcData, static_cast<size_t>(pstBuffer->llBufferLen));
    }
    free(pstBuffer->pcData);
    pstBuffer->pcData = nullptr;
    if (pcCopy == nullptr) {
        return false;
    }
    pstBody->pcbody = pcCopy;
    pstBody->ulBodyLen = static_cast<uint32_t>(pstBuffer->llBufferLen);
    return true;
}

void LogBody(const char* pcFunction, const stHttpBody* pstBody) {
    if (pstBody->pcbody != nullptr) {
        KEM_LOG(LOG_LEVEL_INF, pcFunction, "pstBody->pcbody = %s", pstBody->pcbody);
    }
}

uint32_t FailNoBody(const char* pcFunction, uint32_t uiCode) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunction, "Body cannot be allocated, ret = %d", static_cast<int>(uiCode));
    KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
    return uiCode;
}

uint32_t FailNull(const char* pcFunction, const char* pcMessage) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunction, "%s", pcMessage);
    KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
    return OFFLINE_E_INVALID_PARAM;
}

}  // namespace

uint32_t genLoginInfoV2adapt(const stLoginInfoV2* pstLoginInfoV2, stHttpBody* pstBody) {
    static const char* const kFn = "genLoginInfoV2adapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstLoginInfoV2 == nullptr || pstLoginInfoV2->pcAppId == nullptr || pstLoginInfoV2->pcLoginName == nullptr ||
        pstLoginInfoV2->pcPassword == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "Input pstLoginInfoV2 or pstBody is NULL");
    }
    try {
        bool bDone = false;
        {
            // The record wipes its password when it goes.
            LoginReqInfoV2 stInfo;
            stInfo.appId = pstLoginInfoV2->pcAppId;
            stInfo.loginName = pstLoginInfoV2->pcLoginName;
            stInfo.password.assign(pstLoginInfoV2->pcPassword);
            if (pstLoginInfoV2->pcLoginType != nullptr) {
                stInfo.loginType = pstLoginInfoV2->pcLoginType;
            }
            DATA_BUFFER_STRU stBuffer;
            (void)genLoginInfoV2(stInfo, &stBuffer);
            bDone = TakeBody(&stBuffer, pstBody, true);
        }
        if (!bDone) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "pappId = %s", pstLoginInfoV2->pcAppId);
    KEM_LOG(LOG_LEVEL_INF, kFn, "pcLoginName = %s", pstLoginInfoV2->pcLoginName);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genUploadReqadapt(const stFileParam* pstFileParam, stHttpBody* pstBody, int32_t iGroupFlag) {
    static const char* const kFn = "genUploadReqadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstFileParam == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "FileInfo or Body is NULL!");
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "Upload pcFileType : %s", LogText(pstFileParam->pcFileType));
    KEM_LOG(LOG_LEVEL_INF, kFn, "Upload pcGroupId : %s", LogText(pstFileParam->pcGroupId));
    try {
        CSFileItem stItem;
        stItem.contentCreatedAt = TextOf(pstFileParam->CreateTime);
        stItem.contentModifiedAt = TextOf(pstFileParam->ModifieTime);
        stItem.name = TextOf(pstFileParam->pcFileName);
        stItem.parent = TextOf(pstFileParam->pcParentId);
        stItem.sha1 = TextOf(pstFileParam->pcSha1);
        stItem.md5 = TextOf(pstFileParam->pcMd5);
        stItem.blockMD5 = TextOf(pstFileParam->pcBlockMd5);
        stItem.fileType = TextOf(pstFileParam->pcFileType);
        if (iGroupFlag != 0) {
            stItem.groupId = TextOf(pstFileParam->pcGroupId);
        }
        stItem.size = pstFileParam->lFileSize;
        DATA_BUFFER_STRU stBuffer;
        const int32_t iRet =
            genUploadReq(stItem, TextOf(pstFileParam->pcEncryptKey), TextOf(pstFileParam->pcDeleteFlag), &stBuffer);
        if (iRet != 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFn, "Generation UploadReq fail, ret = %d", iRet);
            KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
            return static_cast<uint32_t>(iRet);
        }
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genUploadUrladapt(const char* pcUploadUrl, stHttpBody* pstBody) {
    static const char* const kFn = "genUploadUrladapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pcUploadUrl == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "UploadUrl or Body is NULL!");
    }
    try {
        DATA_BUFFER_STRU stBuffer;
        (void)genUploadUrl(std::string(pcUploadUrl), &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genPartListadapt(const std::list<FilePart*>* plstFilePart, stHttpBody* pstBody, int32_t iKeyFlag) {
    static const char* const kFn = "genPartListadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (plstFilePart == nullptr || plstFilePart->empty() || pstBody == nullptr) {
        return FailNull(kFn, "PartInfo is empty or Body is NULL!");
    }
    try {
        std::vector<uint32_t> vecPartIds;
        for (const FilePart* pstPart : *plstFilePart) {
            if (pstPart != nullptr && pstPart->state == FILE_PART_STATE_ON_SERVER) {
                vecPartIds.push_back(pstPart->partId);
            }
        }
        DATA_BUFFER_STRU stBuffer;
        (void)genPartList(vecPartIds, &stBuffer, iKeyFlag);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genListDirectoryadapt(const OfflineListSubset* pstListSubset, stHttpBody* pstBody) {
    static const char* const kFn = "genListDirectoryadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstListSubset == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "list_subset or Body is NULL!");
    }
    DATA_BUFFER_STRU stBuffer;
    (void)genListDirectory(pstListSubset->offset, pstListSubset->limit, &stBuffer);
    if (!TakeBody(&stBuffer, pstBody, false)) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genSearchInfoadapt(const OfflineSearchInfo* pstSearchInfo, stHttpBody* pstBody) {
    static const char* const kFn = "genSearchInfoadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstSearchInfo == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "search_info or Body is NULL!");
    }
    try {
        SearchReqInfo stInfo;
        stInfo.offset = pstSearchInfo->offset;
        stInfo.limit = pstSearchInfo->limit;
        stInfo.name = TextOf(pstSearchInfo->name);
        stInfo.withPath = (pstSearchInfo->with_path != 0);
        DATA_BUFFER_STRU stBuffer;
        (void)genSearchInfo(stInfo, &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genSharkLinkV2adapt(const stSharkLinkV2* pstSharkLinkV2, stHttpBody* pstBody) {
    static const char* const kFn = "genSharkLinkV2adapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstSharkLinkV2 == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "Input pstSharkLinkV2 or pstBody is NULL!");
    }
    try {
        ShareLinkNode stNode;
        stNode.access = TextOf(pstSharkLinkV2->pcAccess);
        stNode.plainAccessCode = TextOf(pstSharkLinkV2->pcPlainAccessCode);
        DATA_BUFFER_STRU stBuffer;
        const int32_t iRet = genSharkLinkV2(stNode, &stBuffer);
        if (iRet != 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFn, "Generation ShareLinkNode fail, ret = %d", iRet);
            KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
            return (iRet == KEM_JSON_E_NO_MEMORY) ? OFFLINE_E_NO_MEMORY : static_cast<uint32_t>(iRet);
        }
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, OFFLINE_E_NO_MEMORY);
        }
    } catch (...) {
        return FailNoBody(kFn, OFFLINE_E_NO_MEMORY);
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstBody->ulBodyLen = %ld", static_cast<long>(pstBody->ulBodyLen));
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genDownloadInfoV2adapt(const stDownloadInfoV2* pstDownloadInfoV2, stHttpBody* pstBody) {
    static const char* const kFn = "genDownloadInfoV2adapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstDownloadInfoV2 == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "Input pstDownloadInfoV2 or pstBody is NULL!");
    }
    try {
        DownloadReqInfoV2 stInfo;
        stInfo.plainAccessCode = TextOf(pstDownloadInfoV2->pcPlainAccessCode);
        stInfo.type = TextOf(pstDownloadInfoV2->pcType);
        stInfo.height = TextOf(pstDownloadInfoV2->pcHeight);
        stInfo.width = TextOf(pstDownloadInfoV2->pcWidth);
        DATA_BUFFER_STRU stBuffer;
        (void)genDownloadInfoV2(stInfo, &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstBody->ulBodyLen = %d", static_cast<int>(pstBody->ulBodyLen));
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genShareLinkadapt(stHttpBody* pstBody) {
    static const char* const kFn = "genShareLinkadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstBody == nullptr) {
        return FailNull(kFn, "Body is NULL!");
    }
    DATA_BUFFER_STRU stBuffer;
    (void)genShareLink(&stBuffer);
    if (!TakeBody(&stBuffer, pstBody, false)) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genFolderSetadapt(const OfflineFolderSet* pstFolderSet, stHttpBody* pstBody) {
    static const char* const kFn = "genFolderSetadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstFolderSet == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "FolderSet or Body is NULL!");
    }
    try {
        FolderSetReqInfo stInfo;
        stInfo.name = TextOf(pstFolderSet->pcName);
        stInfo.parent = static_cast<int32_t>(pstFolderSet->parent_id);
        DATA_BUFFER_STRU stBuffer;
        (void)genFolderSet(stInfo, &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "pstBody->ulBodyLen = %d", static_cast<int>(pstBody->ulBodyLen));
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genFolderModifyadapt(const char* pcFolderName, stHttpBody* pstBody) {
    static const char* const kFn = "genFolderModifyadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pcFolderName == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "pstFolderName or Body is NULL!");
    }
    try {
        DATA_BUFFER_STRU stBuffer;
        (void)genFolderModify(std::string(pcFolderName), &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genFileMoveadapt(uint32_t uiDestParentId, const char* pcDestOwnerId, stHttpBody* pstBody) {
    static const char* const kFn = "genFileMoveadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pcDestOwnerId == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "pstDestOwnerId or Body is NULL!");
    }
    try {
        DATA_BUFFER_STRU stBuffer;
        (void)genFileMove(static_cast<int32_t>(uiDestParentId), std::string(pcDestOwnerId), &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genRemoteCopyadapt(const OfflineAccountList* pstAccountList, const OfflineRemoteCopyInfo* pstRemoteCopyInfo,
                            stHttpBody* pstBody) {
    static const char* const kFn = "genRemoteCopyadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstAccountList == nullptr || pstRemoteCopyInfo == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "account_list,remotecopy_info or Body is NULL!");
    }
    if (pstAccountList->count > OFFLINE_MAX_ACCOUNT_NUM) {
        KEM_LOG(LOG_LEVEL_ERR, kFn, "account_list count %u is above %u!", pstAccountList->count,
                static_cast<unsigned>(OFFLINE_MAX_ACCOUNT_NUM));
        KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
        return OFFLINE_E_INVALID_PARAM;
    }
    for (uint32_t i = 0; i < pstAccountList->count; ++i) {
        if (memchr(pstAccountList->account[i], '\0', OFFLINE_ACCOUNT_LEN) == nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFn, "account %u is not ended within %u bytes!", i,
                    static_cast<unsigned>(OFFLINE_ACCOUNT_LEN));
            KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    if (pstRemoteCopyInfo->file_id == nullptr) {
        return FailNull(kFn, "remotecopy_info file_id is NULL!");
    }
    try {
        std::vector<std::string> vecAccounts;
        vecAccounts.reserve(pstAccountList->count);
        for (uint32_t i = 0; i < pstAccountList->count; ++i) {
            vecAccounts.emplace_back(pstAccountList->account[i]);
        }
        DATA_BUFFER_STRU stBuffer;
        (void)genRemoteCopy(vecAccounts, std::string(pstRemoteCopyInfo->file_id), &stBuffer);
        if (!TakeBody(&stBuffer, pstBody, false)) {
            return FailNoBody(kFn, kNoBodyCode);
        }
    } catch (...) {
        return FailNoBody(kFn, kNoBodyCode);
    }
    LogBody(kFn, pstBody);
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}
