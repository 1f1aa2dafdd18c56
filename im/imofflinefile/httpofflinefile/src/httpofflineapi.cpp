// The exported C functions: each reports every required pointer argument
// that is missing (the report does not stop the call) and forwards to one
// operation of the engine's interface.

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "platform/exception/kem_exception.h"

namespace {

// Forms the C boundary of the offline-file engine: an export hands its arguments to one method of
// the single CHTTPOfflineImpl object and returns that method's result unchanged. The two report
// helpers return nothing, so a missing argument is reported under the export's name and then still
// passed on. The cipher list export differs, because it reads the record itself and so has to
// refuse a missing or empty one. No state is kept at this level.
void ReportNull(const void* pArg, const char* pcArgName, const char* pcExport) {
    if (pArg == nullptr) {
        kem_exception_raise_param_null_ptr(pcArgName, pcExport, OFFLINE_MODULE);
    }
}

// The one engine object exists from load to unload; every export calls it
// through the interface's slots.
IHttpOfflineFile& Engine() { return CHTTPOfflineImpl::Instance(); }

// A text that must be present and not empty.
void ReportNullOrEmpty(const char* pcArg, const char* pcArgName, const char* pcExport) {
    // The null test has to come first, as the second operand reads through the pointer. An empty
    // text is raised through the same call as a missing one, so the report does not tell them
    // apart.
    if (pcArg == nullptr || pcArg[0] == '\0') {
        kem_exception_raise_param_null_ptr(pcArgName, pcExport, OFFLINE_MODULE);
    }
}

}  // namespace

// The same object that Engine() returns, so calls through this pointer and calls through the
// exports act on one engine. Calls made this way skip the argument reports.
IHttpOfflineFile* GetOfflineInstance() { return &CHTTPOfflineImpl::Instance(); }

// Configuration and login in one call. The checks are independent: with all four pointers null,
// four reports are raised and OfflineInitlogin is still called.
uint32_t kem_offlinefile_initlogin(OfflineConfig* pstConfig, OfflineLoginInfo* pstLoginInfo,
                                   OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult) {
    static const char* const kExport = "kem_offlinefile_initlogin";
    ReportNull(pstConfig, "pstConfig", kExport);
    ReportNull(pstLoginInfo, "pstLoginInfo", kExport);
    ReportNull(pstUserInfo, "pstUserInfo", kExport);
    ReportNull(pLogInResult, "pLogInResult", kExport);
    return Engine().OfflineInitlogin(pstConfig, pstLoginInfo, pstUserInfo, pLogInResult);
}

// Takes the configuration alone; kem_offlinefile_login takes the remaining arguments of the
// combined call.
uint32_t kem_offlinefile_init(OfflineConfig* pstConfig) {
    ReportNull(pstConfig, "pstConfig", "kem_offlinefile_init");
    return Engine().OfflineJustInit(pstConfig);
}

uint32_t kem_offlinefile_openlog(OfflineLogConfig* pstLogConfig) {
    ReportNull(pstLogConfig, "pstLogConfig", "kem_offlinefile_openlog");
    return Engine().OfflineOpenLog(pstLogConfig);
}

uint32_t kem_offlinefile_closelog(void) {
    return Engine().OfflineCloseLog();
}

// Takes the same record type as kem_offlinefile_openlog but reaches a different engine operation,
// so the two are not interchangeable.
uint32_t kem_offlinefile_set_logparams(OfflineLogConfig* pstLogConfig) {
    ReportNull(pstLogConfig, "pstLogConfig", "kem_offlinefile_set_logparams");
    return Engine().OfflineSetLogParams(pstLogConfig);
}

// The login half of kem_offlinefile_initlogin, with the same three arguments in the same order.
uint32_t kem_offlinefile_login(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                               uint32_t* pLogInResult) {
    static const char* const kExport = "kem_offlinefile_login";
    ReportNull(pstLoginInfo, "pstLoginInfo", kExport);
    ReportNull(pstUserInfo, "pstUserInfo", kExport);
    ReportNull(pLogInResult, "pLogInResult", kExport);
    return Engine().OfflineJustlogin(pstLoginInfo, pstUserInfo, pLogInResult);
}

uint32_t kem_offlinefile_uploadfile(OfflineUpFileInfo* pUpFileInfo, uint32_t* pFileHandle,
                                    offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) {
    static const char* const kExport = "kem_offlinefile_uploadfile";
    ReportNull(pUpFileInfo, "pUpFileInfo", kExport);
    ReportNull(pFileHandle, "pFileHandle", kExport);
    // The casts let ReportNull take function pointers; the result is only compared with null,
    // never called. The name reported is the callback's type, not the parameter name pfnProg.
    ReportNull(reinterpret_cast<const void*>(pfnProg), "offLineProgNotifyFunc", kExport);
    ReportNull(reinterpret_cast<const void*>(pfnRsp), "offLineRspNotifyFunc", kExport);
    return Engine().OfflineUploadFile(pUpFileInfo, pFileHandle, pfnProg, pfnRsp);
}

// Raises no reports: the handle and the five output pointers go to the engine exactly as given.
uint32_t kem_offlinefile_getresumeupurl(uint32_t uiFileHandle, char** ppcFileId, char** ppcResumeUpURL,
                                        char** ppcResumeDownURL, char** ppcMd5, char** ppcSignature) {
    return Engine().OfflineGetResumeUpURL(uiFileHandle, ppcFileId, ppcResumeUpURL, ppcResumeDownURL, ppcMd5,
                                          ppcSignature);
}

uint32_t kem_offlinefile_downloadfile(OfflineDownFileInfo* pDownFileInfo, uint32_t* pFileHandle,
                                      offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) {
    static const char* const kExport = "kem_offlinefile_downloadfile";
    // At most one report for the record: the record, else its path, else its URL.
    if (pDownFileInfo == nullptr) {
        // This test must stay first in the chain, since the branches after it read fields of the
        // record.
        kem_exception_raise_param_null_ptr("pDownFileInfo", kExport, OFFLINE_MODULE);
    } else if (pDownFileInfo->pcfile_path == nullptr || pDownFileInfo->pcfile_path[0] == '\0') {
        // Each text is tested for null before its first character is read. The reported names are
        // spelled differently from the fields: pcFilePath stands for pcfile_path, pcFileDownUrl
        // for pcfile_down_url. A record lacking both texts yields only the path report.
        kem_exception_raise_param_null_ptr("pDownFileInfo->pcFilePath", kExport, OFFLINE_MODULE);
    } else if (pDownFileInfo->pcfile_down_url == nullptr || pDownFileInfo->pcfile_down_url[0] == '\0') {
        kem_exception_raise_param_null_ptr("pDownFileInfo->pcFileDownUrl", kExport, OFFLINE_MODULE);
    }
    // Checked outside the chain, so a bad record and two missing callbacks give three reports in
    // one call.
    ReportNull(reinterpret_cast<const void*>(pfnProg), "offLineProgNotifyFunc", kExport);
    ReportNull(reinterpret_cast<const void*>(pfnRsp), "offLineRspNotifyFunc", kExport);
    return Engine().OfflineDownloadfile(pDownFileInfo, pFileHandle, pfnProg, pfnRsp);
}

uint32_t kem_offlinefile_deletefile(OfflineDeleteFileInfo* pcDeleteFile) {
    ReportNull(pcDeleteFile, "pcDeleteFile", "kem_offlinefile_deletefile");
    return Engine().OfflineDeleteServerFile(pcDeleteFile);
}

// Only the folder record is reported when missing; http_info is passed on as given, null included.
uint32_t kem_offlinefile_deletefolder(OfflineDeleteFolderInfo* delete_folder, OfflineHttpInfo* http_info) {
    ReportNull(delete_folder, "delete_folder", "kem_offlinefile_deletefolder");
    return Engine().OfflineDeleteServerFolder(delete_folder, http_info);
}

// The group identifier must have at least one character to escape a report, while file_id is
// passed on without a check, 0 included.
uint32_t kem_offlinefile_getgroupfiledownloadurl(char* group_space_id, uint32_t file_id, char** download_url,
                                                 OfflineHttpInfo* http_info) {
    static const char* const kExport = "kem_offlinefile_getgroupfiledownloadurl";
    ReportNullOrEmpty(group_space_id, "group_space_id", kExport);
    ReportNull(download_url, "download_url", kExport);
    return Engine().OfflineGetGroupFileUrl(group_space_id, file_id, download_url, http_info);
}

// Both identifiers are plain uint32_t values, so the compiler will not notice if they are swapped;
// the owner comes first.
uint32_t kem_offlinefile_getsharelink(uint32_t owner_id, uint32_t node_id, char** share_link) {
    ReportNull(share_link, "share_link", "kem_offlinefile_getsharelink");
    return Engine().OfflineGetShareLink(owner_id, node_id, share_link);
}

uint32_t kem_offlinefile_dispatch_file_to_cloud_drivers(OfflineAccountList* account_list,
                                                        OfflineRemoteCopyInfo* remotecopy_info) {
    static const char* const kExport = "kem_offlinefile_dispatch_file_to_cloud_drivers";
    ReportNull(account_list, "account_list", kExport);
    ReportNull(remotecopy_info, "remotecopy_info", kExport);
    return Engine().OfflineRemoteCopy(account_list, remotecopy_info);
}

// An empty text is reported like a null one, and in both cases the engine still receives the
// pointer.
uint32_t kem_offlinefile_delete(char* pcChar) {
    ReportNullOrEmpty(pcChar, "pcChar", "kem_offlinefile_delete");
    return Engine().OfflineDeleteFile(pcChar);
}

// A handle is a plain number and is not checked here; its validity is left to the engine. The same
// holds for kem_offlinefile_cancel.
uint32_t kem_offlinefile_release(uint32_t uiFileHandle) {
    return Engine().OfflineRelease(uiFileHandle);
}

uint32_t kem_offlinefile_cancel(uint32_t uiFileHandle) {
    return Engine().OfflineCancel(uiFileHandle);
}

// Three separate shutdown entries follow, matching the three start-up ones: this for the combined
// call, then logout alone and uninit alone. Each reaches its own engine operation.
uint32_t kem_offlinefile_uninitlogout(void) {
    return Engine().OfflineUninitlogout();
}

uint32_t kem_offlinefile_logout(void) {
    return Engine().OfflineJustlogout();
}

uint32_t kem_offlinefile_uninit(void) {
    return Engine().OfflineJustUninit();
}

uint32_t kem_offlinefile_getdownloadurl(char* share_link, char** download_url) {
    static const char* const kExport = "kem_offlinefile_getdownloadurl";
    ReportNullOrEmpty(share_link, "share_link", kExport);
    ReportNull(download_url, "download_url", kExport);
    return Engine().OfflineGetDownloadUrl(share_link, download_url);
}

uint32_t kem_offlinefile_setOfflineCipherList(OfflineCipherList* cipherList) {
    // The null test precedes the read of count. This is the one place where a failed check ends
    // the call, because the lines below read the record.
    if (cipherList == nullptr || cipherList->count == 0) {
        kem_exception_raise_param_null_ptr("cipherList", "kem_offlinefile_setOfflineCipherList", OFFLINE_MODULE);
        return OFFLINE_R_FAILED;
    }
    // The record holds at most OFFLINE_MAX_CIPHER_NUM identifiers.
    uint32_t uiCount = cipherList->count < OFFLINE_MAX_CIPHER_NUM ? cipherList->count : OFFLINE_MAX_CIPHER_NUM;
    // The engine gets the array and the capped count, not the record. A count one above
    // OFFLINE_MAX_CIPHER_NUM arrives as OFFLINE_MAX_CIPHER_NUM, and the excess is dropped without
    // a report or a failure code.
    return Engine().OfflineSetCipherList(cipherList->cipher_list, uiCount);
}

// From here to the end the exports raise no reports; every argument, null or not, goes straight to
// the engine.
uint32_t kem_offlinefile_createfolder(char* group_space_id, OfflineFolderSet* folder_set,
                                      OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineMakeDir(group_space_id, folder_set, folder_info, http_info);
}

uint32_t kem_offlinefile_modifyfolder(char* group_space_id, uint32_t folder_id, char* folder_name,
                                      OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineModifyFolder(group_space_id, folder_id, folder_name, folder_info, http_info);
}

uint32_t kem_offlinefile_movefolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                    OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineMoveFolder(group_space_id, folder_id, dest_parent_id, folder_info, http_info);
}

// Has the same parameter list as kem_offlinefile_movefolder, so calling one in place of the other
// compiles. The folder comes first, then the destination parent.
uint32_t kem_offlinefile_copyfolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                    OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineCopyFolder(group_space_id, folder_id, dest_parent_id, folder_info, http_info);
}

// The list comes back through a pointer to a pointer; kem_offlinefile_releaseversion is the export
// that accepts that list type.
uint32_t kem_offlinefile_listfileversion(OfflineVersionQuery* version_query, OfflineVersionList** version_list,
                                         OfflineHttpInfo* http_info) {
    return Engine().OfflineSearchFileVersion(version_query, version_list, http_info);
}

uint32_t kem_offlinefile_movefile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                  OfflineFileInfo* file_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineMoveFile(group_space_id, file_id, dest_parent_id, file_info, http_info);
}

// Differs from kem_offlinefile_movefile by from_group, the third of three adjacent uint32_t
// arguments, whose order the compiler cannot check.
uint32_t kem_offlinefile_copyfile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                  uint32_t from_group, OfflineFileInfo* file_info, OfflineHttpInfo* http_info) {
    return Engine().OfflineCopyFile(group_space_id, file_id, dest_parent_id, from_group, file_info, http_info);
}

uint32_t kem_offlinefile_listsubdirectory(OfflineListSubset* list_subset, OfflineDirectoryInfo** directory,
                                          OfflineHttpInfo* http_info) {
    return Engine().OfflineListDirectory(list_subset, directory, http_info);
}

// Yields the same result type as kem_offlinefile_listsubdirectory, the type that
// kem_offlinefile_releasedirectory takes.
uint32_t kem_offlinefile_searchbyname(OfflineSearchInfo* search_info, OfflineDirectoryInfo** directory,
                                      OfflineHttpInfo* http_info) {
    return Engine().OfflineSearchByName(search_info, directory, http_info);
}

uint32_t kem_offlinefile_releasedirectory(OfflineDirectoryInfo* directory) {
    return Engine().OfflineReleaseDirectory(directory);
}

// Accepts any object pointer, so the compiler will not object if a directory or version list,
// which have release exports of their own, is passed here.
uint32_t kem_offlinefile_releasememory(void* memory) {
    return Engine().OfflineReleaseMemory(memory);
}

uint32_t kem_offlinefile_releaseversion(OfflineVersionList* version_list) {
    return Engine().OfflineReleaseVersion(version_list);
}

uint32_t kem_offlinefile_set_trusted_certs(char** certs, int32_t count) {
    return Engine().OfflinefileJustSetSystemTrustCAs(certs, count);
}

uint32_t kem_offlinefile_register_cert_verify_callback(offLineCertVerifyFunc callback) {
    return Engine().OfflinefileJustRegisterVerifyCallback(callback);
}

// The flag is forwarded as a full uint32_t and is not reduced to 0 or 1 on the way.
uint32_t kem_offlinefile_enable_verify_server_using_system_cert(uint32_t flag) {
    return Engine().OfflinefileJustSetSystemVerify(flag);
}
