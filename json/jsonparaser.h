/*
 * jsonparaser.h - the reply parsers. Each reads one reply buffer with
 * CJsonRespReader and its getter rules (jsonrespreader.h) into its object
 * record(s) and returns 0 (parseRemoteCopy: 1 or 0); a reply that is empty,
 * invalid, truncated, not an object or nested too deeply gives the defaults.
 * An array element that is not an object reads as an element with every
 * member missing. The records are expected to be new (parsers set only what
 * they read). None throws: when memory runs out mid-way a parser returns
 * KEM_JSON_E_PARSE_NO_MEMORY and its records may be partly filled.
 */
#ifndef KEM_JSONPARASER_H
#define KEM_JSONPARASER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "json/jsondatabuffer.h"
#include "json/jsonobjects.h"

#define KEM_JSON_E_PARSE_NO_MEMORY 0xFFFFFC15u /* -1003 as unsigned */

/* "type", "code", "message", "requestId" as strings. */
uint32_t parseErrorInfo(const DATA_BUFFER_STRU* pstBuffer, ErrorRspInfo* pstInfo);

/* The login reply: "token", "refreshToken", "timeout" (Int), "objectSid",
 * "cloudUserId" (UInt64 as decimal text), "loginName". */
uint32_t parseLoginRespInfoV2(const DATA_BUFFER_STRU* pstBuffer, LoginRspInfoV2* pstInfo);

/* The refresh reply: "userId" (UInt64 as decimal), "tokenType", "token",
 * "refreshToken", "toExpiredAt" (Int). */
uint32_t parseLoginRespInfo(const DATA_BUFFER_STRU* pstBuffer, LoginRspInfo* pstInfo);

/* The pre-upload and refresh-URL reply, in one of three forms told by the
 * first non-zero id of "fileID", "fileId" (else "id"). */
uint32_t parseUploadInfo(const DATA_BUFFER_STRU* pstBuffer, UploadRspInfo* pstInfo);

/* The "parts" array: per element ("part_id", else "partId"; "size"), both
 * by the Int rule, appended in reply order. */
uint32_t parsePartInfo(const DATA_BUFFER_STRU* pstBuffer, std::vector<PartPair>* pvecParts);

/* The listing reply: "totalCount" (Int), "offset" (UInt64, low 32 bits),
 * "limit" (Int), the "folders" and "files" arrays appended in reply order,
 * each element with its "path". */
uint32_t parseDirectoryInfo(const DATA_BUFFER_STRU* pstBuffer, int32_t* piTotalCount, uint32_t* puiOffset,
                            int32_t* piLimit, std::vector<FolderItem>* pvecFolders,
                            std::vector<FileItem>* pvecFiles);

/* The versions reply: "totalCount" (Int) and the "versions" array, appended
 * in reply order. */
uint32_t parseVersionInfo(const DATA_BUFFER_STRU* pstBuffer, int32_t* piTotalCount,
                          std::vector<VersionItem>* pvecVersions);

/* A share link. */
uint32_t parseShareLinkNode(const DATA_BUFFER_STRU* pstBuffer, ShareLinkNode* pstNode);

/* "downloadUrl" when it is a non-empty string, else "downloadURL" when it
 * is, else "". */
uint32_t parseDownloadInfo(const DATA_BUFFER_STRU* pstBuffer, std::string* pstrUrl);

/* "id" as a string. */
uint32_t parseShareLink(const DATA_BUFFER_STRU* pstBuffer, std::string* pstrId);

/* The folder reply (its times by the Int64 rule). */
uint32_t parseFolderInfo(const DATA_BUFFER_STRU* pstBuffer, FolderItem* pstItem);

/* The file reply. */
uint32_t parseFileInfo(const DATA_BUFFER_STRU* pstBuffer, FileItem* pstItem);

/* 1 when "failedList" is an array with at least one element, else 0. */
uint32_t parseRemoteCopy(const DATA_BUFFER_STRU* pstBuffer);

#endif /* KEM_JSONPARASER_H */
