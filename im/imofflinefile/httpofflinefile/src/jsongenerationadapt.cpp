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
        KEM_LOG(LOG_LEVEL_INF, pcFunction, "pstBody->pcbody = %s", OfflineLogText::OwnLines(pstBody->pcbody).c_str());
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

// The common end of an adapter that logs its body: on success the body and
// "Leave...", then the result.
uint32_t LoggedBody(const char* pcFunction, const stHttpBody* pstBody, uint32_t uiRet) {
    if (uiRet == 0) {
        LogBody(pcFunction, pstBody);
        KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
    }
    return uiRet;
}

// How one adapter turns its builder's outcome into a body.
struct BodyRules {
    uint32_t uiNoBody = kNoBodyCode;   // answer when no body text can be had
    const char* pcBuildFail = nullptr; // when set, a builder result other than 0 is logged with it and answered
    bool bWipe = false;                // the text held a secret: wipe the buffer before freeing it
};

// Fills a fresh buffer with `build` (which answers the builder's result) and
// hands its text to the body. No exception leaves it; every failure has
// logged its line and "Leave..." when it returns.
template <typename Build>
uint32_t BuildBody(const char* pcFunction, stHttpBody* pstBody, Build build, const BodyRules& stRules = BodyRules()) {
    try {
        DATA_BUFFER_STRU stBuffer;
        const int32_t iRet = build(&stBuffer);
        if (iRet != 0 && stRules.pcBuildFail != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, pcFunction, stRules.pcBuildFail, iRet);
            KEM_LOG(LOG_LEVEL_INF, pcFunction, "Leave...");
            return (iRet == KEM_JSON_E_NO_MEMORY) ? stRules.uiNoBody : static_cast<uint32_t>(iRet);
        }
        if (TakeBody(&stBuffer, pstBody, stRules.bWipe)) {
            return 0;
        }
    } catch (...) {
    }
    return FailNoBody(pcFunction, stRules.uiNoBody);
}

}  // namespace

uint32_t genLoginInfoV2adapt(const stLoginInfoV2* pstLoginInfoV2, stHttpBody* pstBody) {
    static const char* const kFn = "genLoginInfoV2adapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstLoginInfoV2 == nullptr || pstLoginInfoV2->pcAppId == nullptr || pstLoginInfoV2->pcLoginName == nullptr ||
        pstLoginInfoV2->pcPassword == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "Input pstLoginInfoV2 or pstBody is NULL");
    }
    BodyRules stRules;
    stRules.bWipe = true;
    const uint32_t uiRet = BuildBody(
        kFn, pstBody,
        [&](DATA_BUFFER_STRU* pstBuffer) {
            // The record wipes its password when it goes.
            LoginReqInfoV2 stInfo;
            stInfo.appId = pstLoginInfoV2->pcAppId;
            stInfo.loginName = pstLoginInfoV2->pcLoginName;
            stInfo.password.assign(pstLoginInfoV2->pcPassword);
            if (pstLoginInfoV2->pcLoginType != nullptr) {
                stInfo.loginType = pstLoginInfoV2->pcLoginType;
            }
            return genLoginInfoV2(stInfo, pstBuffer);
        },
        stRules);
    if (uiRet != 0) {
        return uiRet;
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "pappId = %s", OfflineLogText(LogText(pstLoginInfoV2->pcAppId)).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFn, "pcLoginName = %s", OfflineLogText(LogText(pstLoginInfoV2->pcLoginName)).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFn, "Leave...");
    return 0;
}

uint32_t genUploadReqadapt(const stFileParam* pstFileParam, stHttpBody* pstBody, int32_t iGroupFlag) {
    static const char* const kFn = "genUploadReqadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstFileParam == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "FileInfo or Body is NULL!");
    }
    KEM_LOG(LOG_LEVEL_INF, kFn, "Upload pcFileType : %s", OfflineLogText(LogText(pstFileParam->pcFileType)).c_str());
    KEM_LOG(LOG_LEVEL_INF, kFn, "Upload pcGroupId : %s", OfflineLogText(LogText(pstFileParam->pcGroupId)).c_str());
    BodyRules stRules;
    stRules.pcBuildFail = "Generation UploadReq fail, ret = %d";
    const uint32_t uiRet = BuildBody(
        kFn, pstBody,
        [&](DATA_BUFFER_STRU* pstBuffer) {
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
            return genUploadReq(stItem, TextOf(pstFileParam->pcEncryptKey), TextOf(pstFileParam->pcDeleteFlag),
                                pstBuffer);
        },
        stRules);
    if (uiRet != 0) {
        return uiRet;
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
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          return genUploadUrl(std::string(pcUploadUrl), pstBuffer);
                      }));
}

uint32_t genPartListadapt(const std::list<FilePart*>* plstFilePart, stHttpBody* pstBody, int32_t iKeyFlag) {
    static const char* const kFn = "genPartListadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (plstFilePart == nullptr || plstFilePart->empty() || pstBody == nullptr) {
        return FailNull(kFn, "PartInfo is empty or Body is NULL!");
    }
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          std::vector<uint32_t> vecPartIds;
                          for (const FilePart* pstPart : *plstFilePart) {
                              if (pstPart != nullptr && pstPart->state == FILE_PART_STATE_ON_SERVER) {
                                  vecPartIds.push_back(pstPart->partId);
                              }
                          }
                          return genPartList(vecPartIds, pstBuffer, iKeyFlag);
                      }));
}

uint32_t genListDirectoryadapt(const OfflineListSubset* pstListSubset, stHttpBody* pstBody) {
    static const char* const kFn = "genListDirectoryadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstListSubset == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "list_subset or Body is NULL!");
    }
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          return genListDirectory(pstListSubset->offset, pstListSubset->limit, pstBuffer);
                      }));
}

uint32_t genSearchInfoadapt(const OfflineSearchInfo* pstSearchInfo, stHttpBody* pstBody) {
    static const char* const kFn = "genSearchInfoadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstSearchInfo == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "search_info or Body is NULL!");
    }
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          SearchReqInfo stInfo;
                          stInfo.offset = pstSearchInfo->offset;
                          stInfo.limit = pstSearchInfo->limit;
                          stInfo.name = TextOf(pstSearchInfo->name);
                          stInfo.withPath = (pstSearchInfo->with_path != 0);
                          return genSearchInfo(stInfo, pstBuffer);
                      }));
}

uint32_t genSharkLinkV2adapt(const stSharkLinkV2* pstSharkLinkV2, stHttpBody* pstBody) {
    static const char* const kFn = "genSharkLinkV2adapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pstSharkLinkV2 == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "Input pstSharkLinkV2 or pstBody is NULL!");
    }
    BodyRules stRules;
    stRules.uiNoBody = OFFLINE_E_NO_MEMORY;
    stRules.pcBuildFail = "Generation ShareLinkNode fail, ret = %d";
    const uint32_t uiRet = BuildBody(
        kFn, pstBody,
        [&](DATA_BUFFER_STRU* pstBuffer) {
            ShareLinkNode stNode;
            stNode.access = TextOf(pstSharkLinkV2->pcAccess);
            stNode.plainAccessCode = TextOf(pstSharkLinkV2->pcPlainAccessCode);
            return genSharkLinkV2(stNode, pstBuffer);
        },
        stRules);
    if (uiRet != 0) {
        return uiRet;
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
    const uint32_t uiRet = BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
        DownloadReqInfoV2 stInfo;
        stInfo.plainAccessCode = TextOf(pstDownloadInfoV2->pcPlainAccessCode);
        stInfo.type = TextOf(pstDownloadInfoV2->pcType);
        stInfo.height = TextOf(pstDownloadInfoV2->pcHeight);
        stInfo.width = TextOf(pstDownloadInfoV2->pcWidth);
        return genDownloadInfoV2(stInfo, pstBuffer);
    });
    if (uiRet != 0) {
        return uiRet;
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
    const uint32_t uiRet = BuildBody(kFn, pstBody, [](DATA_BUFFER_STRU* pstBuffer) { return genShareLink(pstBuffer); });
    if (uiRet != 0) {
        return uiRet;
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
    const uint32_t uiRet = BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
        FolderSetReqInfo stInfo;
        stInfo.name = TextOf(pstFolderSet->pcName);
        stInfo.parent = static_cast<int32_t>(pstFolderSet->parent_id);
        return genFolderSet(stInfo, pstBuffer);
    });
    if (uiRet != 0) {
        return uiRet;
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
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          return genFolderModify(std::string(pcFolderName), pstBuffer);
                      }));
}

uint32_t genFileMoveadapt(uint32_t uiDestParentId, const char* pcDestOwnerId, stHttpBody* pstBody) {
    static const char* const kFn = "genFileMoveadapt";
    KEM_LOG(LOG_LEVEL_INF, kFn, "Enter...");
    if (pcDestOwnerId == nullptr || pstBody == nullptr) {
        return FailNull(kFn, "pstDestOwnerId or Body is NULL!");
    }
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          return genFileMove(static_cast<int32_t>(uiDestParentId), std::string(pcDestOwnerId),
                                             pstBuffer);
                      }));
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
    return LoggedBody(kFn, pstBody, BuildBody(kFn, pstBody, [&](DATA_BUFFER_STRU* pstBuffer) {
                          std::vector<std::string> vecAccounts;
                          vecAccounts.reserve(pstAccountList->count);
                          for (uint32_t i = 0; i < pstAccountList->count; ++i) {
                              vecAccounts.emplace_back(pstAccountList->account[i]);
                          }
                          return genRemoteCopy(vecAccounts, std::string(pstRemoteCopyInfo->file_id), pstBuffer);
                      }));
}
