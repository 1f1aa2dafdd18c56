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

uint32_t CHTTPOfflineImpl::UploadMultiPartFile_Part(void*) {
    return NotBuilt("CHTTPOfflineImpl::UploadMultiPartFile_Part");
}

uint32_t CHTTPOfflineImpl::FinishUploadPart(OfflineCtrl*) {
    return NotBuilt("CHTTPOfflineImpl::FinishUploadPart");
}

// ---- Downloads ----

uint32_t CHTTPOfflineImpl::OfflineDownloadfile(OfflineDownFileInfo*, uint32_t*, offLineProgNotifyFunc,
                                               offLineRspNotifyFunc) {
    return NotBuilt("CHTTPOfflineImpl::OfflineDownloadfile");
}

uint32_t CHTTPOfflineImpl::DownloadRspNotifyProcess(RspNotifyMsg*) {
    return NotBuilt("CHTTPOfflineImpl::DownloadRspNotifyProcess");
}
