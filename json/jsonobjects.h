/*
 * jsonobjects.h - the object records of the JSON model: what a builder
 * writes and what a parser fills. Texts are std::string; a new record has
 * every number 0, every text empty, every flag false.
 */
#ifndef KEM_JSONOBJECTS_H
#define KEM_JSONOBJECTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "json/jsondatabuffer.h"

/* The server's error reply. */
struct ErrorRspInfo {
    std::string type;
    std::string code;
    std::string message;
    std::string requestId;
};

/* The login body. It carries the clear password: destroying the record
 * wipes the password's bytes. */
struct LoginReqInfoV2 {
    std::string appId;
    std::string loginName;
    std::string password;
    std::string loginType;

    LoginReqInfoV2() = default;
    LoginReqInfoV2(const LoginReqInfoV2&) = delete;
    LoginReqInfoV2& operator=(const LoginReqInfoV2&) = delete;
    ~LoginReqInfoV2() { KemCleanseString(&password); }
};

/* The login reply. */
struct LoginRspInfoV2 {
    std::string token;
    std::string refreshToken;
    int32_t     timeout = 0;
    std::string objectSid;
    std::string cloudUserId; /* decimal */
    std::string loginName;
};

/* The token-refresh reply. */
struct LoginRspInfo {
    std::string userId; /* decimal */
    std::string tokenType;
    std::string token;
    std::string refreshToken;
    int32_t     toExpiredAt = 0;
};

/* A file announced before its upload. */
class CSFileItem {
public:
    virtual ~CSFileItem() = default;

    std::string name;
    std::string parent;
    uint64_t    size = 0;
    std::string sha1;
    std::string md5;
    std::string blockMD5;
    std::string fileType;
    std::string groupId;
    std::string contentCreatedAt;  /* decimal */
    std::string contentModifiedAt; /* decimal */
};

/* The pre-upload and refresh-URL reply. */
struct UploadRspInfo {
    std::string fileId; /* decimal */
    std::string url;
    std::string downloadURL;
    std::string uploadUrl;
    std::string signature;
};

/* A part the server holds: (part id, size) as read. */
struct PartPair {
    int32_t partId = 0;
    int64_t size = 0;
};

/* The search body. */
struct SearchReqInfo {
    uint32_t    offset = 0;
    uint32_t    limit = 0;
    std::string name;
    bool        withPath = false;
};

/* One version of a file. */
struct VersionItem {
    int32_t     id = 0;
    int32_t     parent = 0;
    int32_t     type = 0;
    std::string name;
    uint64_t    size = 0; /* bytes; a negative or non-integer value reads as 0 */
    std::string md5;
    std::string mender;
    std::string menderName;
    int64_t     createdAt = 0;
    int64_t     modifiedAt = 0;
    int32_t     ownedBy = 0;
    int32_t     createdBy = 0;
    int32_t     modifiedBy = 0;
    int64_t     contentCreatedAt = 0;
    int64_t     contentModifiedAt = 0;
    bool        isEncrypt = false;
    int32_t     gebStatus = 0; /* 0 or 1 */
};

/* The create-folder body. */
struct FolderSetReqInfo {
    std::string name;
    int32_t     parent = 0;
};

/* A folder of a reply, with the folders above it (listing only). */
struct FolderItem {
    int32_t                 id = 0;
    int32_t                 type = 0;
    std::string             name;
    int64_t                 createdAt = 0;
    int64_t                 modifiedAt = 0;
    std::string             mender;
    std::string             menderName;
    int32_t                 parent = 0;
    std::vector<FolderItem> path;
};

/* A file of a reply, with the folders above it (listing only). */
struct FileItem {
    int32_t                 id = 0;
    int32_t                 parent = 0;
    int32_t                 type = 1;
    std::string             name;
    int32_t                 size = 0;
    int32_t                 versions = 0;
    std::string             md5;
    int64_t                 createdAt = 0;
    int64_t                 modifiedAt = 0;
    int32_t                 ownedBy = 0;
    int32_t                 createdBy = 0;
    int32_t                 modifiedBy = 0;
    std::string             mender;
    std::string             menderName;
    int64_t                 contentCreatedAt = 0;
    int64_t                 contentModifiedAt = 0;
    bool                    isShare = false;
    bool                    isSharelink = false;
    bool                    isEncrypt = false;
    int32_t                 linkCount = 0; /* no reply key fills it */
    int32_t                 gebStatus = 0;
    std::vector<FolderItem> path;
};

/* A share link: the V2 link body, and a link read from a reply. Ids and
 * times the server sends as unsigned 64-bit numbers are held as decimal
 * text. */
class ShareLinkNode {
public:
    virtual ~ShareLinkNode() = default;

    void setId(const std::string& s) { id = s; }
    void setINodeId(const std::string& s) { iNodeId = s; }
    void setOwnedBy(const std::string& s) { ownedBy = s; }
    void setUrl(const std::string& s) { url = s; }
    void setDownloadUrl(const std::string& s) { downloadUrl = s; }
    void setPlainAccessCode(const std::string& s) { plainAccessCode = s; }
    void setEffectiveAt(const std::string& s) { effectiveAt = s; }
    void setExpireAt(const std::string& s) { expireAt = s; }
    void setCreatedBy(const std::string& s) { createdBy = s; }
    void setModifiedBy(const std::string& s) { modifiedBy = s; }

    std::string id;
    std::string iNodeId;
    std::string ownedBy;
    std::string url;
    std::string downloadUrl;
    std::string access;
    std::string plainAccessCode;
    std::string effectiveAt;
    std::string expireAt;
    int64_t     createdAt = 0;
    int64_t     modifiedAt = 0;
    std::string createdBy;
    std::string modifiedBy;
};

/* The V2 download body. */
struct DownloadReqInfoV2 {
    std::string plainAccessCode;
    std::string type;
    std::string height; /* decimal */
    std::string width;  /* decimal */
};

#endif /* KEM_JSONOBJECTS_H */
