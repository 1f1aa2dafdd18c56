/*
 * jsongeneration.h - the request-body builders. Each writes its JSON object
 * in the library's text form (kem_json_writer.h) into the buffer with
 * Offline_StringToDataBuffer, and returns 0, or KEM_JSON_E_NO_MEMORY (-1003)
 * when the buffer holds no text afterwards. None throws.
 */
#ifndef KEM_JSONGENERATION_H
#define KEM_JSONGENERATION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "json/jsondatabuffer.h"
#include "json/jsonobjects.h"

/* {"appId", "loginName", "password"} always, "loginType" when not empty.
 * Every intermediate copy of the text is wiped; the caller wipes the
 * buffer's text before freeing it. */
int32_t genLoginInfoV2(const LoginReqInfoV2& stInfo, DATA_BUFFER_STRU* pstBuffer);

/* The pre-upload body: "size" and "encryptKey" always, every other member
 * only when its text is not empty ("contentCreatedAt"/"contentModifiedAt" as
 * unsigned numbers of the decimal texts, "allowDelete" as the delete flag's
 * text). */
int32_t genUploadReq(const CSFileItem& stItem, const std::string& strEncryptKey, const std::string& strDeleteFlag,
                     DATA_BUFFER_STRU* pstBuffer);

/* {"uploadUrl": url}. */
int32_t genUploadUrl(const std::string& strUploadUrl, DATA_BUFFER_STRU* pstBuffer);

/* The commit body, compact: {"parts":[{"partId":1},...]} ("partID" when the
 * key flag is non-zero); {"parts":[]} for no part. */
int32_t genPartList(const std::vector<uint32_t>& vecPartIds, DATA_BUFFER_STRU* pstBuffer, int32_t iKeyFlag);

/* {"limit", "offset", "order": [type ASC, modifiedAt DESC]}. */
int32_t genListDirectory(uint32_t uiOffset, uint32_t uiLimit, DATA_BUFFER_STRU* pstBuffer);

/* {"limit", "name", "offset", "withPath"}. */
int32_t genSearchInfo(const SearchReqInfo& stInfo, DATA_BUFFER_STRU* pstBuffer);

/* "access", "plainAccessCode", "effectiveAt", "expireAt", each when not
 * empty (the times as unsigned numbers of the decimal texts). */
int32_t genSharkLinkV2(const ShareLinkNode& stNode, DATA_BUFFER_STRU* pstBuffer);

/* "plainAccessCode", "type", "height", "width", each when not empty (height
 * and width as unsigned numbers of the decimal texts). */
int32_t genDownloadInfoV2(const DownloadReqInfoV2& stInfo, DATA_BUFFER_STRU* pstBuffer);

/* {"access": "object", "accessCodeMode": "static"}. */
int32_t genShareLink(DATA_BUFFER_STRU* pstBuffer);

/* "name" when not empty, "parent" always (signed). */
int32_t genFolderSet(const FolderSetReqInfo& stInfo, DATA_BUFFER_STRU* pstBuffer);

/* {"name": name}, also when empty. */
int32_t genFolderModify(const std::string& strName, DATA_BUFFER_STRU* pstBuffer);

/* {"autoRename": "true", "destOwnerId": owner, "destParent": parent}. */
int32_t genFileMove(int32_t iDestParent, const std::string& strDestOwnerId, DATA_BUFFER_STRU* pstBuffer);

/* {"keywords": [{"keyword": account}...], "nodeIds": [{"nodeId": node}]}. */
int32_t genRemoteCopy(const std::vector<std::string>& vecAccounts, const std::string& strNodeId,
                      DATA_BUFFER_STRU* pstBuffer);

#endif /* KEM_JSONGENERATION_H */
