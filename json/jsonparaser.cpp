// The reply parsers.

#include "json/jsonparaser.h"

#include <json/value.h>

#include "json/jsonrespreader.h"

namespace {

// The folders above an item: each element gives id, type, parent by the
// lenient 32-bit rule and name as text.
void ReadPath(const Json::Value& element, std::vector<FolderItem>* pvecPath) {
    const Json::Value* pPath = KemJsonGetArray(element, "path");
    if (pPath == nullptr) {
        return;
    }
    for (Json::ArrayIndex i = 0; i < pPath->size(); ++i) {
        const Json::Value& node = (*pPath)[i];
        FolderItem item;
        item.id = KemJsonToInt32(KemJsonMember(node, "id"));
        item.type = KemJsonToInt32(KemJsonMember(node, "type"));
        item.parent = KemJsonToInt32(KemJsonMember(node, "parent"));
        item.name = KemJsonGetString(node, "name");
        pvecPath->push_back(std::move(item));
    }
}

void ReadListedFolder(const Json::Value& element, FolderItem* pstItem) {
    pstItem->id = KemJsonGetInt(element, "id");
    pstItem->type = KemJsonGetInt(element, "type");
    pstItem->name = KemJsonGetString(element, "name");
    pstItem->menderName = KemJsonGetString(element, "menderName");
    pstItem->createdAt = KemJsonGetInt64(element, "createdAt");
    pstItem->modifiedAt = KemJsonGetInt64(element, "modifiedAt");
    pstItem->mender = KemJsonGetString(element, "mender");
    pstItem->parent = KemJsonGetInt(element, "parent");
    ReadPath(element, &pstItem->path);
}

void ReadListedFile(const Json::Value& element, FileItem* pstItem) {
    pstItem->id = KemJsonGetInt(element, "id");
    pstItem->parent = KemJsonGetInt(element, "parent");
    pstItem->type = KemJsonGetInt(element, "type");
    pstItem->name = KemJsonGetString(element, "name");
    pstItem->size = KemJsonGetInt(element, "size");
    pstItem->md5 = KemJsonGetString(element, "md5");
    pstItem->createdAt = KemJsonGetInt64(element, "createdAt");
    pstItem->modifiedAt = KemJsonGetInt64(element, "modifiedAt");
    pstItem->ownedBy = KemJsonGetInt(element, "ownedBy");
    pstItem->createdBy = KemJsonGetInt(element, "createdBy");
    pstItem->modifiedBy = KemJsonGetInt(element, "modifiedBy");
    pstItem->mender = KemJsonGetString(element, "mender");
    pstItem->menderName = KemJsonGetString(element, "menderName");
    pstItem->contentCreatedAt = KemJsonGetInt64(element, "contentCreatedAt");
    pstItem->contentModifiedAt = KemJsonGetInt64(element, "contentModifiedAt");
    pstItem->isShare = KemJsonGetBool(element, "isShare");
    pstItem->isSharelink = KemJsonGetBool(element, "isSharelink");
    pstItem->isEncrypt = KemJsonGetBool(element, "isEncrypt");
    pstItem->gebStatus = KemJsonGetBool(element, "gebStatus") ? 1 : 0;
    pstItem->versions = KemJsonGetInt(element, "versions");
    ReadPath(element, &pstItem->path);
}

void ReadVersion(const Json::Value& element, VersionItem* pstItem) {
    pstItem->id = KemJsonGetInt(element, "id");
    pstItem->parent = KemJsonGetInt(element, "parent");
    pstItem->type = KemJsonGetInt(element, "type");
    pstItem->name = KemJsonGetString(element, "name");
    pstItem->size = KemJsonGetUInt64(element, "size");
    pstItem->md5 = KemJsonGetString(element, "md5");
    pstItem->mender = KemJsonGetString(element, "mender");
    pstItem->menderName = KemJsonGetString(element, "menderName");
    pstItem->createdAt = KemJsonGetInt64(element, "createdAt");
    pstItem->modifiedAt = KemJsonGetInt64(element, "modifiedAt");
    pstItem->ownedBy = KemJsonGetInt(element, "ownedBy");
    pstItem->createdBy = KemJsonGetInt(element, "createdBy");
    pstItem->modifiedBy = KemJsonGetInt(element, "modifiedBy");
    pstItem->contentCreatedAt = KemJsonGetInt64(element, "contentCreatedAt");
    pstItem->contentModifiedAt = KemJsonGetInt64(element, "contentModifiedAt");
    pstItem->isEncrypt = KemJsonGetBool(element, "isEncrypt");
    pstItem->gebStatus = KemJsonGetBool(element, "gebStatus") ? 1 : 0;
}

std::string UInt64Text(const CJsonRespReader& reader, const char* key) {
    uint64_t value = 0;
    (void)reader.GetUInt64(key, value);
    return Offline_UInt64ToString(value);
}

}  // namespace

uint32_t parseErrorInfo(const DATA_BUFFER_STRU* pstBuffer, ErrorRspInfo* pstInfo) {
    if (pstInfo == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetString("type", pstInfo->type);
        (void)reader.GetString("code", pstInfo->code);
        (void)reader.GetString("message", pstInfo->message);
        (void)reader.GetString("requestId", pstInfo->requestId);
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseLoginRespInfoV2(const DATA_BUFFER_STRU* pstBuffer, LoginRspInfoV2* pstInfo) {
    if (pstInfo == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetString("token", pstInfo->token);
        (void)reader.GetString("refreshToken", pstInfo->refreshToken);
        (void)reader.GetInt("timeout", pstInfo->timeout);
        (void)reader.GetString("objectSid", pstInfo->objectSid);
        pstInfo->cloudUserId = UInt64Text(reader, "cloudUserId");
        (void)reader.GetString("loginName", pstInfo->loginName);
        reader.WipeStrings();
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseLoginRespInfo(const DATA_BUFFER_STRU* pstBuffer, LoginRspInfo* pstInfo) {
    if (pstInfo == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        pstInfo->userId = UInt64Text(reader, "userId");
        (void)reader.GetString("tokenType", pstInfo->tokenType);
        (void)reader.GetString("token", pstInfo->token);
        (void)reader.GetString("refreshToken", pstInfo->refreshToken);
        (void)reader.GetInt("toExpiredAt", pstInfo->toExpiredAt);
        reader.WipeStrings();
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseUploadInfo(const DATA_BUFFER_STRU* pstBuffer, UploadRspInfo* pstInfo) {
    if (pstInfo == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        std::string id = UInt64Text(reader, "fileID");
        if (id != "0") {
            pstInfo->fileId = id;
            (void)reader.GetString("url", pstInfo->url);
            (void)reader.GetString("downloadURL", pstInfo->downloadURL);
            (void)reader.GetString("signature", pstInfo->signature);
            return 0;
        }
        id = UInt64Text(reader, "fileId");
        if (id != "0") {
            pstInfo->fileId = id;
            (void)reader.GetString("uploadUrl", pstInfo->url);
            (void)reader.GetString("downloadURL", pstInfo->downloadURL);
            return 0;
        }
        pstInfo->fileId = UInt64Text(reader, "id");
        (void)reader.GetString("uploadUrl", pstInfo->uploadUrl);
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parsePartInfo(const DATA_BUFFER_STRU* pstBuffer, std::vector<PartPair>* pvecParts) {
    if (pvecParts == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        const Json::Value* pParts = KemJsonGetArray(reader.Root(), "parts");
        if (pParts == nullptr) {
            return 0;
        }
        for (Json::ArrayIndex i = 0; i < pParts->size(); ++i) {
            const Json::Value& element = (*pParts)[i];
            PartPair part;
            part.partId = KemJsonGetInt(element, "part_id");
            if (part.partId == 0) {
                part.partId = KemJsonGetInt(element, "partId");
            }
            part.size = KemJsonGetInt(element, "size");
            pvecParts->push_back(part);
        }
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseDirectoryInfo(const DATA_BUFFER_STRU* pstBuffer, int32_t* piTotalCount, uint32_t* puiOffset,
                            int32_t* piLimit, std::vector<FolderItem>* pvecFolders,
                            std::vector<FileItem>* pvecFiles) {
    if (piTotalCount == nullptr || puiOffset == nullptr || piLimit == nullptr || pvecFolders == nullptr ||
        pvecFiles == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetInt("totalCount", *piTotalCount);
        uint64_t offset = 0;
        (void)reader.GetUInt64("offset", offset);
        *puiOffset = static_cast<uint32_t>(offset);
        (void)reader.GetInt("limit", *piLimit);
        const Json::Value* pFolders = KemJsonGetArray(reader.Root(), "folders");
        if (pFolders != nullptr) {
            for (Json::ArrayIndex i = 0; i < pFolders->size(); ++i) {
                FolderItem item;
                ReadListedFolder((*pFolders)[i], &item);
                pvecFolders->push_back(std::move(item));
            }
        }
        const Json::Value* pFiles = KemJsonGetArray(reader.Root(), "files");
        if (pFiles != nullptr) {
            for (Json::ArrayIndex i = 0; i < pFiles->size(); ++i) {
                FileItem item;
                ReadListedFile((*pFiles)[i], &item);
                pvecFiles->push_back(std::move(item));
            }
        }
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseVersionInfo(const DATA_BUFFER_STRU* pstBuffer, int32_t* piTotalCount,
                          std::vector<VersionItem>* pvecVersions) {
    if (piTotalCount == nullptr || pvecVersions == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetInt("totalCount", *piTotalCount);
        const Json::Value* pVersions = KemJsonGetArray(reader.Root(), "versions");
        if (pVersions != nullptr) {
            for (Json::ArrayIndex i = 0; i < pVersions->size(); ++i) {
                VersionItem item;
                ReadVersion((*pVersions)[i], &item);
                pvecVersions->push_back(std::move(item));
            }
        }
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseShareLinkNode(const DATA_BUFFER_STRU* pstBuffer, ShareLinkNode* pstNode) {
    if (pstNode == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        std::string text;
        (void)reader.GetString("id", text);
        pstNode->setId(text);
        pstNode->setINodeId(UInt64Text(reader, "iNodeId"));
        pstNode->setOwnedBy(UInt64Text(reader, "ownedBy"));
        (void)reader.GetString("url", text);
        pstNode->setUrl(text);
        (void)reader.GetString("downloadUrl", text);
        pstNode->setDownloadUrl(text);
        (void)reader.GetString("plainAccessCode", text);
        pstNode->setPlainAccessCode(text);
        pstNode->setEffectiveAt(UInt64Text(reader, "effectiveAt"));
        pstNode->setExpireAt(UInt64Text(reader, "expireAt"));
        (void)reader.GetInt64("createdAt", pstNode->createdAt);
        (void)reader.GetInt64("modifiedAt", pstNode->modifiedAt);
        pstNode->setCreatedBy(UInt64Text(reader, "createdBy"));
        pstNode->setModifiedBy(UInt64Text(reader, "modifiedBy"));
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseDownloadInfo(const DATA_BUFFER_STRU* pstBuffer, std::string* pstrUrl) {
    if (pstrUrl == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        std::string url;
        (void)reader.GetString("downloadURL", url);
        if (!url.empty()) {
            *pstrUrl = url;
        }
        (void)reader.GetString("downloadUrl", url);
        if (!url.empty()) {
            *pstrUrl = url;
        }
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseShareLink(const DATA_BUFFER_STRU* pstBuffer, std::string* pstrId) {
    if (pstrId == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetString("id", *pstrId);
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseFolderInfo(const DATA_BUFFER_STRU* pstBuffer, FolderItem* pstItem) {
    if (pstItem == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetInt("id", pstItem->id);
        (void)reader.GetInt("type", pstItem->type);
        (void)reader.GetString("name", pstItem->name);
        // Millisecond times: 64-bit numbers.
        (void)reader.GetInt64("createdAt", pstItem->createdAt);
        (void)reader.GetInt64("modifiedAt", pstItem->modifiedAt);
        (void)reader.GetString("mender", pstItem->mender);
        (void)reader.GetInt("parent", pstItem->parent);
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseFileInfo(const DATA_BUFFER_STRU* pstBuffer, FileItem* pstItem) {
    if (pstItem == nullptr) {
        return 0;
    }
    try {
        CJsonRespReader reader(pstBuffer);
        (void)reader.GetInt("id", pstItem->id);
        (void)reader.GetInt("parent", pstItem->parent);
        (void)reader.GetInt("type", pstItem->type);
        (void)reader.GetString("name", pstItem->name);
        (void)reader.GetInt("size", pstItem->size);
        (void)reader.GetString("md5", pstItem->md5);
        (void)reader.GetInt64("createdAt", pstItem->createdAt);
        (void)reader.GetInt64("modifiedAt", pstItem->modifiedAt);
        (void)reader.GetInt("ownedBy", pstItem->ownedBy);
        (void)reader.GetInt("createdBy", pstItem->createdBy);
        (void)reader.GetInt("modifiedBy", pstItem->modifiedBy);
        (void)reader.GetString("mender", pstItem->mender);
        (void)reader.GetInt64("contentCreatedAt", pstItem->contentCreatedAt);
        (void)reader.GetInt64("contentModifiedAt", pstItem->contentModifiedAt);
        (void)reader.GetBool("isShare", pstItem->isShare);
        (void)reader.GetBool("isSharelink", pstItem->isSharelink);
        (void)reader.GetBool("isEncrypt", pstItem->isEncrypt);
        (void)reader.GetInt("gebStatus", pstItem->gebStatus);
        return 0;
    } catch (...) {
        return KEM_JSON_E_PARSE_NO_MEMORY;
    }
}

uint32_t parseRemoteCopy(const DATA_BUFFER_STRU* pstBuffer) {
    CJsonRespReader reader(pstBuffer);
    const Json::Value* pFailed = KemJsonGetArray(reader.Root(), "failedList");
    return (pFailed != nullptr && pFailed->size() > 0) ? 1u : 0u;
}
