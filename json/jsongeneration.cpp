// The request-body builders.

#include "json/jsongeneration.h"

#include <openssl/crypto.h>

#include <json/value.h>

#include "json/kem_json_writer.h"

namespace {

int32_t TextToBuffer(const std::string& strText, DATA_BUFFER_STRU* pstBuffer) {
    Offline_StringToDataBuffer(strText, pstBuffer);
    return (pstBuffer->pcData == nullptr) ? KEM_JSON_E_NO_MEMORY : 0;
}

int32_t WriteToBuffer(const Json::Value& root, DATA_BUFFER_STRU* pstBuffer) {
    return TextToBuffer(KemStyledWrite(root), pstBuffer);
}

// Sets obj[key] to the string when it is not empty.
void SetIfNotEmpty(Json::Value& obj, const char* key, const std::string& value) {
    if (!value.empty()) {
        obj[key] = Json::Value(value.data(), value.data() + value.size());
    }
}

void SetString(Json::Value& obj, const char* key, const std::string& value) {
    obj[key] = Json::Value(value.data(), value.data() + value.size());
}

// Sets obj[key] to the unsigned number of the decimal text when the text is
// not empty.
void SetNumberIfNotEmpty(Json::Value& obj, const char* key, const std::string& value) {
    if (!value.empty()) {
        obj[key] = Json::Value(static_cast<Json::UInt64>(Offline_StringToUInt64(value)));
    }
}

// Wipes the bytes of a string value held by a document.
void CleanseStringValue(const Json::Value* pValue) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (pValue != nullptr && pValue->isString() && pValue->getString(&begin, &end) && end > begin) {
        OPENSSL_cleanse(const_cast<char*>(begin), static_cast<size_t>(end - begin));
    }
}

// Upper bound of the written login body: every byte may become six.
size_t LoginTextBound(const LoginReqInfoV2& stInfo) {
    return 6 * (stInfo.appId.size() + stInfo.loginName.size() + stInfo.password.size() + stInfo.loginType.size()) +
           128;
}

}  // namespace

int32_t genLoginInfoV2(const LoginReqInfoV2& stInfo, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    // The password passes through the document and the written text; both
    // are wiped whatever happens. The text is reserved large enough that it
    // never moves while it grows.
    Json::Value root(Json::objectValue);
    Json::Value password;
    std::string text;
    int32_t ret = KEM_JSON_E_NO_MEMORY;
    try {
        SetString(root, "appId", stInfo.appId);
        SetString(root, "loginName", stInfo.loginName);
        password = Json::Value(stInfo.password.data(), stInfo.password.data() + stInfo.password.size());
        root["password"].swap(password);
        SetIfNotEmpty(root, "loginType", stInfo.loginType);
        text.reserve(LoginTextBound(stInfo));
        KemStyledWriteAppend(root, &text);
        ret = TextToBuffer(text, pstBuffer);
    } catch (...) {
        ret = KEM_JSON_E_NO_MEMORY;
    }
    CleanseStringValue(&password);
    static const char kPassword[] = "password";
    CleanseStringValue(root.isObject() ? root.find(kPassword, kPassword + sizeof(kPassword) - 1) : nullptr);
    KemCleanseString(&text);
    return ret;
}

int32_t genUploadReq(const CSFileItem& stItem, const std::string& strEncryptKey, const std::string& strDeleteFlag,
                     DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetIfNotEmpty(root, "parent", stItem.parent);
        SetIfNotEmpty(root, "name", stItem.name);
        root["size"] = Json::Value(static_cast<Json::UInt64>(stItem.size));
        SetIfNotEmpty(root, "sha1", stItem.sha1);
        SetIfNotEmpty(root, "md5", stItem.md5);
        SetIfNotEmpty(root, "blockMD5", stItem.blockMD5);
        SetIfNotEmpty(root, "fileType", stItem.fileType);
        SetIfNotEmpty(root, "groupId", stItem.groupId);
        SetNumberIfNotEmpty(root, "contentCreatedAt", stItem.contentCreatedAt);
        SetNumberIfNotEmpty(root, "contentModifiedAt", stItem.contentModifiedAt);
        SetString(root, "encryptKey", strEncryptKey);
        SetIfNotEmpty(root, "allowDelete", strDeleteFlag);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genUploadUrl(const std::string& strUploadUrl, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetString(root, "uploadUrl", strUploadUrl);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genPartList(const std::vector<uint32_t>& vecPartIds, DATA_BUFFER_STRU* pstBuffer, int32_t iKeyFlag) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        const char* const key = (iKeyFlag != 0) ? "{\"partID\":" : "{\"partId\":";
        std::string text = "{\"parts\":[";
        for (uint32_t partId : vecPartIds) {
            text += key;
            text += Offline_IntToString(static_cast<int32_t>(partId));
            text += "},";
        }
        if (text.back() == ',') {
            text.pop_back();
        }
        text += "]}";
        return TextToBuffer(text, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genListDirectory(uint32_t uiOffset, uint32_t uiLimit, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    // The written form of {"limit", "offset", "order": [{"direction": "ASC",
    // "field": "type"}, {"direction": "DESC", "field": "modifiedAt"}]}; only
    // the two numbers change, so the text is put together directly (it is
    // the one body every listing sends).
    try {
        std::string text;
        text.reserve(256);
        text += "{\n   \"limit\" : ";
        text += std::to_string(uiLimit);
        text += ",\n   \"offset\" : ";
        text += std::to_string(uiOffset);
        text +=
            ",\n   \"order\" : [\n"
            "      {\n         \"direction\" : \"ASC\",\n         \"field\" : \"type\"\n      },\n"
            "      {\n         \"direction\" : \"DESC\",\n         \"field\" : \"modifiedAt\"\n      }\n"
            "   ]\n}\n";
        return TextToBuffer(text, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genSearchInfo(const SearchReqInfo& stInfo, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        root["offset"] = Json::Value(static_cast<Json::UInt>(stInfo.offset));
        root["limit"] = Json::Value(static_cast<Json::UInt>(stInfo.limit));
        SetString(root, "name", stInfo.name);
        root["withPath"] = Json::Value(stInfo.withPath);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genSharkLinkV2(const ShareLinkNode& stNode, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetIfNotEmpty(root, "access", stNode.access);
        SetIfNotEmpty(root, "plainAccessCode", stNode.plainAccessCode);
        SetNumberIfNotEmpty(root, "effectiveAt", stNode.effectiveAt);
        SetNumberIfNotEmpty(root, "expireAt", stNode.expireAt);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genDownloadInfoV2(const DownloadReqInfoV2& stInfo, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetIfNotEmpty(root, "plainAccessCode", stInfo.plainAccessCode);
        SetIfNotEmpty(root, "type", stInfo.type);
        SetNumberIfNotEmpty(root, "height", stInfo.height);
        SetNumberIfNotEmpty(root, "width", stInfo.width);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genShareLink(DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        root["access"] = "object";
        root["accessCodeMode"] = "static";
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genFolderSet(const FolderSetReqInfo& stInfo, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetIfNotEmpty(root, "name", stInfo.name);
        root["parent"] = Json::Value(static_cast<Json::Int>(stInfo.parent));
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genFolderModify(const std::string& strName, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        SetString(root, "name", strName);
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genFileMove(int32_t iDestParent, const std::string& strDestOwnerId, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        root["destParent"] = Json::Value(static_cast<Json::Int>(iDestParent));
        SetString(root, "destOwnerId", strDestOwnerId);
        root["autoRename"] = "true";
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}

int32_t genRemoteCopy(const std::vector<std::string>& vecAccounts, const std::string& strNodeId,
                      DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return KEM_JSON_E_NO_MEMORY;
    }
    try {
        Json::Value root(Json::objectValue);
        Json::Value& keywords = root["keywords"];
        keywords = Json::Value(Json::arrayValue);
        for (const std::string& account : vecAccounts) {
            Json::Value item(Json::objectValue);
            SetString(item, "keyword", account);
            keywords.append(std::move(item));
        }
        Json::Value& nodeIds = root["nodeIds"];
        nodeIds = Json::Value(Json::arrayValue);
        Json::Value node(Json::objectValue);
        SetString(node, "nodeId", strNodeId);
        nodeIds.append(std::move(node));
        return WriteToBuffer(root, pstBuffer);
    } catch (...) {
        return KEM_JSON_E_NO_MEMORY;
    }
}
