// Operations of the engine that this build does not provide yet. Each answers
// OFFLINE_E_NOT_BUILT and does nothing else; the part of the engine that
// provides an operation removes it from this file.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "log/logadapt.h"

namespace {

uint32_t NotBuilt(const char* pcFunc) {
    KEM_LOG(LOG_LEVEL_ERR, pcFunc, "not available in this build");
    return OFFLINE_E_NOT_BUILT;
}

}  // namespace

// ---- Uploads ----

uint32_t CHTTPOfflineImpl::OfflineUploadFile(OfflineUpFileInfo*, uint32_t*, offLineProgNotifyFunc,
                                             offLineRspNotifyFunc) {
    return NotBuilt("CHTTPOfflineImpl::OfflineUploadFile");
}

uint32_t CHTTPOfflineImpl::OfflineGetResumeUpURL(uint32_t, char**, char**, char**, char**, char**) {
    return NotBuilt("CHTTPOfflineImpl::OfflineGetResumeUpURL");
}

uint32_t CHTTPOfflineImpl::UploadRspNotifyProcess(RspNotifyMsg*) {
    return NotBuilt("CHTTPOfflineImpl::UploadRspNotifyProcess");
}

uint32_t CHTTPOfflineImpl::UploadFileErrorPro(uint32_t, uint32_t, uint32_t, uint32_t) {
    return NotBuilt("CHTTPOfflineImpl::UploadFileErrorPro");
}

uint32_t CHTTPOfflineImpl::PreUploadFile(OfflineCtrl*, uint32_t*) {
    return NotBuilt("CHTTPOfflineImpl::PreUploadFile");
}

// ---- Downloads ----

uint32_t CHTTPOfflineImpl::OfflineDownloadfile(OfflineDownFileInfo*, uint32_t*, offLineProgNotifyFunc,
                                               offLineRspNotifyFunc) {
    return NotBuilt("CHTTPOfflineImpl::OfflineDownloadfile");
}

uint32_t CHTTPOfflineImpl::DownloadRspNotifyProcess(RspNotifyMsg*) {
    return NotBuilt("CHTTPOfflineImpl::DownloadRspNotifyProcess");
}

// ---- Share links and remote copy ----

uint32_t CHTTPOfflineImpl::GetShareLinkInfoV2(const char*, const char*, const char*, uint32_t*, char**, char**,
                                              int64_t*, int64_t*) {
    return NotBuilt("CHTTPOfflineImpl::GetShareLinkInfoV2");
}

uint32_t CHTTPOfflineImpl::OfflineGetShareLink(uint32_t, uint32_t, char**) {
    return NotBuilt("CHTTPOfflineImpl::OfflineGetShareLink");
}

uint32_t CHTTPOfflineImpl::OfflineRemoteCopy(OfflineAccountList*, OfflineRemoteCopyInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineRemoteCopy");
}

// ---- Folder and file operations ----

uint32_t CHTTPOfflineImpl::OfflineDeleteServerFile(OfflineDeleteFileInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineDeleteServerFile");
}

uint32_t CHTTPOfflineImpl::OfflineDeleteServerFolder(OfflineDeleteFolderInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineDeleteServerFolder");
}

uint32_t CHTTPOfflineImpl::OfflineGetGroupFileUrl(char*, uint32_t, char**, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineGetGroupFileUrl");
}

uint32_t CHTTPOfflineImpl::OfflineGetDownloadUrl(char*, char**) {
    return NotBuilt("CHTTPOfflineImpl::OfflineGetDownloadUrl");
}

uint32_t CHTTPOfflineImpl::OfflineMakeDir(char*, OfflineFolderSet*, OfflineFolderInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineMakeDir");
}

uint32_t CHTTPOfflineImpl::OfflineModifyFolder(char*, uint32_t, char*, OfflineFolderInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineModifyFolder");
}

uint32_t CHTTPOfflineImpl::OfflineMoveFolder(char*, uint32_t, uint32_t, OfflineFolderInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineMoveFolder");
}

uint32_t CHTTPOfflineImpl::OfflineCopyFolder(char*, uint32_t, uint32_t, OfflineFolderInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineCopyFolder");
}

uint32_t CHTTPOfflineImpl::OfflineMoveFile(char*, uint32_t, uint32_t, OfflineFileInfo*, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineMoveFile");
}

uint32_t CHTTPOfflineImpl::OfflineCopyFile(char*, uint32_t, uint32_t, uint32_t, OfflineFileInfo*,
                                           OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineCopyFile");
}

// ---- Listings, search and versions ----

uint32_t CHTTPOfflineImpl::OfflineListDirectory(OfflineListSubset*, OfflineDirectoryInfo**, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineListDirectory");
}

uint32_t CHTTPOfflineImpl::OfflineSearchByName(OfflineSearchInfo*, OfflineDirectoryInfo**, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineSearchByName");
}

uint32_t CHTTPOfflineImpl::OfflineSearchFileVersion(OfflineVersionQuery*, OfflineVersionList**, OfflineHttpInfo*) {
    return NotBuilt("CHTTPOfflineImpl::OfflineSearchFileVersion");
}
