/*
 * jsonparaseradapt.h - reply adapters: read a server reply (stHttpBody) into
 * the engine's plain records.
 *
 * Common rules of every reply adapter:
 *   - The reply is read in place; it is never changed or freed.
 *   - A NULL required pointer gives 0x8006103 and leaves every output as it
 *     was.
 *   - A reply that is empty, not JSON, truncated, lacks keys, holds keys of
 *     another JSON type, is not an object or is nested too deeply is no
 *     error: the values take the getters' defaults and the result is 0. An
 *     array element that is not an object reads as one with every key
 *     missing.
 *   - Every text handed out is a fresh Offline_strdup copy that the caller
 *     frees with free; a value the reply lacks is the empty text "" (ids
 *     and times held as decimal text: "0"), never NULL, unless the heap is
 *     exhausted. Texts are stored over the record's pointers without freeing
 *     what was there.
 *   - 0x8006107 when memory runs out while the reply is read (the outputs
 *     are then left as they were).
 *   - No exception leaves an adapter.
 */
#ifndef KEM_JSONPARASERADAPT_H
#define KEM_JSONPARASERADAPT_H

#include <stdint.h>

#include <list>

#include "platform/httptrans/httpapi.h"

/* The server's error reply; every text is an Offline_strdup copy ("" when absent). */
typedef struct stErrorInfo {
    char* type;
    char* code;
    char* message;
    char* requestId;
} stErrorInfo;

/* 0, or 0x8006103 when the reply, its body or the record is NULL. */
uint32_t parseErrorInfoadapt(stHttpBody* pstBody, stErrorInfo* pstErrorInfo);

/* ------------------------------------------------------------------------ */
/* Login and token                                                           */
/* ------------------------------------------------------------------------ */

/* The login or refresh reply. */
typedef struct stLoginRsp {
    char*   pcUserId;       /* decimal; "0" when absent */
    char*   pcToken;
    char*   pcRefreshToken;
    int32_t iExpiredAt;     /* token lifetime in seconds */
} stLoginRsp;

/* Login reply: "token", "refreshToken", "timeout", "cloudUserId". 0, or
 * 0x8006103 when the reply, its body or the record is NULL. */
uint32_t parseLoginRespInfoV2adapt(stHttpBody* pstBody, stLoginRsp* pstLoginRsp);

/* Token-refresh reply: "userId", "token", "refreshToken", "toExpiredAt".
 * 0, or 0x8006103 as above. */
uint32_t parseLoginRespInfoadapt(stHttpBody* pstBody, stLoginRsp* pstLoginRsp);

/* ------------------------------------------------------------------------ */
/* Upload                                                                    */
/* ------------------------------------------------------------------------ */

/* The pre-upload or refresh-URL reply. */
typedef struct stUploadInfo {
    char* pcFileId;      /* decimal; "0" when absent */
    char* pcUrl;
    char* pcDownloadURL;
    char* pcUploadUrl;
    char* pcSignature;
} stUploadInfo;

/* All five texts are set. 0, or 0x8006103 when the reply, its body or the
 * record is NULL. */
uint32_t parseUploadInfoadapt(stHttpBody* pstBody, stUploadInfo* pstUploadInfo);

/* A part the server already holds. */
typedef struct PartInfo {
    int32_t  partId;
    uint64_t size;
} PartInfo;

/* Empties the list, then fills it with the reply's parts sorted by
 * ascending partId (parts of equal id keep their reply order). 0, or
 * 0x8006103 when the reply, its body or the list is NULL. */
uint32_t parsePartInfoadapt(stHttpBody* pstBody, std::list<PartInfo>* plstPartInfo);

/* ------------------------------------------------------------------------ */
/* Folders, files, listing and versions                                      */
/* ------------------------------------------------------------------------ */

/* A folder. Copying an entry shares its texts (the path list is copied
 * element by element); destroying it frees no text: the last holder frees
 * name, mender and menderName with free. */
struct FolderEntry {
    int32_t                id = 0;
    int32_t                type = 0;
    char*                  name = nullptr;
    int64_t                createdAt = 0;
    int64_t                modifiedAt = 0;
    char*                  mender = nullptr;
    char*                  menderName = nullptr;
    int32_t                parent = 0;
    std::list<FolderEntry> path; /* the folders above this one */
};

/* A file; texts held as in FolderEntry (name, md5, mender, menderName). */
struct FileEntry {
    int32_t                id = 0;
    int32_t                parent = 0;
    int32_t                type = 0;
    char*                  name = nullptr;
    int32_t                size = 0;
    int32_t                versions = 0;
    char*                  md5 = nullptr;
    int64_t                createdAt = 0;
    int64_t                modifiedAt = 0;
    int32_t                ownedBy = 0;
    int32_t                createdBy = 0;
    int32_t                modifiedBy = 0;
    char*                  mender = nullptr;
    char*                  menderName = nullptr;
    int64_t                contentCreatedAt = 0;
    int64_t                contentModifiedAt = 0;
    uint8_t                isShare = 0;
    uint8_t                isSharelink = 0;
    uint8_t                isEncrypt = 0;
    int32_t                linkCount = 0;
    int32_t                gebStatus = 0;
    std::list<FolderEntry> path;
};

/* A version of a file; texts held as in FolderEntry (name, md5, mender,
 * menderName). */
struct VersionEntry {
    int32_t  id = 0;
    int32_t  parent = 0;
    int32_t  type = 0;
    char*    name = nullptr;
    uint64_t size = 0;
    char*    md5 = nullptr;
    char*    mender = nullptr;
    char*    menderName = nullptr;
    int64_t  createdAt = 0;
    int64_t  modifiedAt = 0;
    int32_t  ownedBy = 0;
    int32_t  createdBy = 0;
    int32_t  modifiedBy = 0;
    int64_t  contentCreatedAt = 0;
    int64_t  contentModifiedAt = 0;
    uint8_t  isEncrypt = 0;
    uint32_t gebStatus = 0;
};

/* Folder reply: sets id, type, createdAt, modifiedAt (64-bit millisecond
 * numbers), parent, name and mender; menderName and path are not touched.
 * 0, or 0x8006103 when the reply, its body or the entry is NULL. */
uint32_t parseFolderInfoadapt(stHttpBody* pstBody, FolderEntry* pstFolderInfo);

/* File reply: sets every member but versions, menderName and path
 * (linkCount 0). 0, or 0x8006103 as above. */
uint32_t parseFileInfoadapt(stHttpBody* pstBody, FileEntry* pstFileInfo);

/* Listing or search reply: sets the three numbers, empties both lists
 * (freeing no text) and fills them in reply order, each entry with its path.
 * 0, or 0x8006103 when the reply, its body or any output is NULL. */
uint32_t parseDirectoryInfoadapt(stHttpBody* pstBody, int32_t* piTotalCount, uint32_t* puiOffset,
                                 int32_t* piLimit, std::list<FolderEntry>* plstFolder,
                                 std::list<FileEntry>* plstFile);

/* Versions reply: sets the total and appends one entry per version (the list
 * is not emptied first). 0, or 0x8006103 when the reply, its body or an
 * output is NULL. */
uint32_t parseVersionInfoadapt(stHttpBody* pstBody, int32_t* piTotalCount, std::list<VersionEntry>* plstVersion);

/* Remote-copy reply: 1 when its "failedList" holds an element, else 0 (also
 * for a reply without body); 0x8006103 when the reply is NULL. */
uint32_t parseRemoteCopyadapt(stHttpBody* pstBody);

/* ------------------------------------------------------------------------ */
/* Share links and downloads                                                 */
/* ------------------------------------------------------------------------ */

/* A share link read from a reply. */
typedef struct HttpSharelinkNode {
    char*   SharkLintId;       /* the link id */
    char*   pcINodeId;         /* decimal; "0" when absent */
    char*   pcOwnedBy;         /* decimal */
    char*   pcURL;
    char*   pcDownloadURL;
    char*   pcPlainAccessCode;
    char*   pcEffectiveAt;     /* decimal */
    char*   pcExpireAt;        /* decimal */
    int64_t llCreatedAt;
    int64_t llModifiedAt;
    char*   pcCreatedBy;       /* decimal */
    char*   pcModifiedBy;      /* decimal */
} HttpSharelinkNode;

/* Sets all twelve fields. 0, or 0x8006103 when the reply, its body or the
 * record is NULL. */
uint32_t parseShareLinkNodeadapt(stHttpBody* pstBody, HttpSharelinkNode* pstShareLinkNode);

/* The download URL ("downloadUrl", else "downloadURL", else ""). 0, or
 * 0x8006103 when the reply, its body or the out pointer is NULL. */
uint32_t parseDownloadInfoadapt(stHttpBody* pstBody, char** ppcDownloadInfo);

/* The share's id ("id" as a string, else ""). 0, or 0x8006103 as above. */
uint32_t parseShareLinkadapt(stHttpBody* pstBody, char** ppcShareLinkId);

#endif /* KEM_JSONPARASERADAPT_H */
