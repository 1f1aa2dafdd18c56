/*
 * jsongenerationadapt.h - body adapters: build a request body (stHttpBody)
 * from the engine's plain records.
 *
 * Common rules of every body adapter:
 *   - On success pcbody is a fresh Offline_strdup copy of the body text and
 *     ulBodyLen its length plus 1 (the NUL counted); the caller frees pcbody
 *     with free once the transport has it.
 *   - A NULL required pointer gives 0x8006103; the body is not touched.
 *   - A body that cannot be allocated is a failure: the adapter returns
 *     KEM_JSON_E_NO_MEMORY (-1003, 0xFFFFFC15 as unsigned) unless told
 *     otherwise below, and leaves the body as it was.
 *   - The adapters only read the records; no exception leaves an adapter.
 */
#ifndef KEM_JSONGENERATIONADAPT_H
#define KEM_JSONGENERATIONADAPT_H

#include <stdint.h>

#include <list>

#include "api/kem_offlinefile.h"
#include "platform/httptrans/httpapi.h"

/* The login body's input. pcAppId, pcLoginName and pcPassword are required;
 * pcLoginType may be NULL (then "loginType" is left out, as for ""). */
typedef struct stLoginInfoV2 {
    char* pcAppId;
    char* pcLoginName;
    char* pcPassword;  /* clear text, for this request only */
    char* pcLoginType;
} stLoginInfoV2;

/* The file parameters of an upload (held in the engine's control block).
 * Every text may be NULL. */
typedef struct stFileParam {
    char*    pcFileName;
    char*    pcParentId;    /* folder id, decimal */
    uint64_t lFileSize;     /* bytes */
    char*    pcSha1;
    char*    pcMd5;         /* MD5 hex of the whole file */
    char*    pcBlockMd5;    /* MD5 hex of the leading block */
    char*    CreateTime;    /* decimal milliseconds since 1970 */
    char*    ModifieTime;   /* decimal milliseconds since 1970 */
    char*    pcEncryptKey;
    char*    pcDeleteFlag;  /* "true" / "false" in server mode 2 */
    char*    pcFileType;
    char*    pcGroupId;
} stFileParam;

/* One part of a multi-part upload. */
#define FILE_PART_STATE_ON_SERVER 1u
#define FILE_PART_STATE_TO_SEND   2u
typedef struct FilePart {
    uint32_t partId; /* from 1 */
    uint64_t size;   /* bytes of the part */
    uint32_t state;  /* FILE_PART_STATE_* */
} FilePart;

/* The V2 share-link body's input; NULL texts count as empty. */
typedef struct stSharkLinkV2 {
    char* pcAccess;
    char* pcPlainAccessCode;
} stSharkLinkV2;

/* The V2 download body's input; NULL texts count as empty. */
typedef struct stDownloadInfoV2 {
    char* pcPlainAccessCode;
    char* pcType;
    char* pcHeight; /* decimal */
    char* pcWidth;  /* decimal */
} stDownloadInfoV2;

/* Login body {"appId", "loginName", ["loginType",] "password"}. Every
 * buffer of this library that held the password is wiped before it is
 * freed; the caller wipes pcbody (ulBodyLen bytes) before freeing it. */
uint32_t genLoginInfoV2adapt(const stLoginInfoV2* pstLoginInfoV2, stHttpBody* pstBody);

/* Pre-upload body. iGroupFlag non-zero lets pcGroupId into the body. The
 * allocation failure code is -1003. */
uint32_t genUploadReqadapt(const stFileParam* pstFileParam, stHttpBody* pstBody, int32_t iGroupFlag);

/* Refresh-URL body {"uploadUrl"}. */
uint32_t genUploadUrladapt(const char* pcUploadUrl, stHttpBody* pstBody);

/* Commit body listing the parts in state 1 (NULL entries skipped);
 * iKeyFlag non-zero spells the key "partID". 0x8006103 also when the list
 * is NULL or empty. */
uint32_t genPartListadapt(const std::list<FilePart*>* plstFilePart, stHttpBody* pstBody, int32_t iKeyFlag);

/* Listing body (offset, limit, fixed order). */
uint32_t genListDirectoryadapt(const OfflineListSubset* pstListSubset, stHttpBody* pstBody);

/* Search body (offset, limit, name, with_path). */
uint32_t genSearchInfoadapt(const OfflineSearchInfo* pstSearchInfo, stHttpBody* pstBody);

/* V2 share-link body. The allocation failure code is 0x8006107. */
uint32_t genSharkLinkV2adapt(const stSharkLinkV2* pstSharkLinkV2, stHttpBody* pstBody);

/* V2 download body. */
uint32_t genDownloadInfoV2adapt(const stDownloadInfoV2* pstDownloadInfoV2, stHttpBody* pstBody);

/* The constant share body (59 characters, ulBodyLen 60). */
uint32_t genShareLinkadapt(stHttpBody* pstBody);

/* Create-folder body ("name" when not empty, "parent" as a signed number). */
uint32_t genFolderSetadapt(const OfflineFolderSet* pstFolderSet, stHttpBody* pstBody);

/* Rename-folder body {"name"}. */
uint32_t genFolderModifyadapt(const char* pcFolderName, stHttpBody* pstBody);

/* Move and copy body {"autoRename": "true", "destOwnerId", "destParent"}. */
uint32_t genFileMoveadapt(uint32_t uiDestParentId, const char* pcDestOwnerId, stHttpBody* pstBody);

/* Remote-copy body: one keyword per account text of the first count, then
 * the node id. 0x8006103 also when count is above OFFLINE_MAX_ACCOUNT_NUM,
 * an account text has no NUL within its OFFLINE_ACCOUNT_LEN bytes, or
 * file_id is NULL. */
uint32_t genRemoteCopyadapt(const OfflineAccountList* pstAccountList, const OfflineRemoteCopyInfo* pstRemoteCopyInfo,
                            stHttpBody* pstBody);

#endif /* KEM_JSONGENERATIONADAPT_H */
