// Downloads: starting one, its progress and inactivity timer, the outcome's
// processing on the dispatcher (redirect, default-port retry, delete after
// download) and the one result the host receives.
//
// Who reports. Each download ends with at most one result. The inactivity
// expiry and the processing of the completion both claim the final delivery
// under the engine mutex (the table's claim); whoever claims first delivers
// and releases the block, the other finds the claim (or the use gone) and
// does nothing. The timer is disarmed when the completion is queued, so the
// time a finished download waits in the queue never counts as inactivity.
//
// The local file. A download that is not a resume (every one but a QV
// download with parts switched on, and a redirect followed with parts
// switched on) writes into a temporary file of its own beside the target and
// renames it over the target once it has succeeded; however else it ends,
// the block's release removes the temporary file and the target keeps every
// byte it had. The transport opens the temporary file without creating it,
// so a transfer that winds down after its use has ended cannot bring it back.
// A process that dies mid-download leaves its temporary file behind
// ("NAME.kemdl-" and 12 hex digits); the library never removes such files.
//
// Redirects. A cloud-drive download with parts on, and any download whose
// request is the signed POST, has the engine follow a 307 itself, hop by
// hop (the transport is told not to follow), at most
// OFFLINE_MAX_DOWNLOAD_REDIRECTS times per transfer; the others leave
// redirects to the transport. A further 307, or a Location that is no
// http(s) URL, holds a blank or a control byte, or leads from https to http,
// ends the download with HTTPAPI_E_REDIRECTS and the status 307. The
// followed request is a GET that carries no header and no body of the first.

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "log/logadapt.h"

namespace {

bool HasText(const char* pcText) { return pcText != nullptr && pcText[0] != '\0'; }

// NULL and "" pass: only a given value must be a decimal number.
bool IsDecimalOrEmpty(const char* pcText) {
    if (pcText == nullptr) {
        return true;
    }
    for (const char* pc = pcText; *pc != '\0'; ++pc) {
        if (*pc < '0' || *pc > '9') {
            return false;
        }
    }
    return true;
}

uint32_t SetRequestLine(uint32_t ulHandle, const char* pcMethod, const std::string& strUrl) {
    stRequestLine stLine = {const_cast<char*>(pcMethod), const_cast<char*>(strUrl.c_str())};
    return HTTPAPI_SetRequestLine(ulHandle, &stLine);
}

// A block that still carries a download the host may hear of: a released
// one (state 5 marked by the host) still gets the result of a completion;
// one whose use ended while pinned (a cancel: claim ended) gets nothing.
bool IsReportingDownload(const OfflineCtrl* pstCtrl) {
    if (pstCtrl == nullptr || pstCtrl->enCtrlKind != OFFLINE_CTRL_KIND_DOWNLOAD ||
        pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
        return false;
    }
    return pstCtrl->enCtrlState == OFFLINE_CTRL_USED_DOWNLOAD || pstCtrl->enCtrlState == OFFLINE_CTRL_USED_RELEASEREQ;
}

// The signed body of a mode-1 download with an access code: header "Date",
// then the code signed with that date in the body.
uint32_t SetSignedDownloadBody(uint32_t ulHandle, const OfflinePlainAccess* pstAccess) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDownloadfile";
    char acDate[64] = {0};
    uint32_t ulRet = getUTCDate(acDate, sizeof(acDate));
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "getUTCDate fail : %d", ulRet);
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    if (HTTPAPI_AddHead(ulHandle, "Date", acDate) != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_AddHead Date fail !");
    }
    char acSigned[128] = {0};
    ulRet = getSignPlainAccess(acSigned, pstAccess->access_code, acDate);
    if (ulRet != OFFLINE_OK) {
        OPENSSL_cleanse(acSigned, sizeof(acSigned));
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "getSignPlainAccess fail : %d", ulRet);
        return OFFLINE_E_TRANSPORT + ulRet;
    }
    stDownloadInfoV2 stInfo = {acSigned, pstAccess->pctype, pstAccess->pcheight, pstAccess->pcwidth};
    stHttpBody stBody = {nullptr, 0};
    ulRet = genDownloadInfoV2adapt(&stInfo, &stBody);
    OPENSSL_cleanse(acSigned, sizeof(acSigned));
    if (ulRet != OFFLINE_OK) {
        free(stBody.pcbody);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "genDownloadInfoV2adapt fail : %d", ulRet);
        return ulRet;
    }
    uint32_t ulCode = HTTPAPI_SetBody(ulHandle, &stBody);
    if (stBody.pcbody != nullptr) {
        OPENSSL_cleanse(stBody.pcbody, stBody.ulBodyLen);
    }
    free(stBody.pcbody);
    if (ulCode != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetBody fail : %d", ulCode);
        return OFFLINE_E_TRANSPORT + ulCode;
    }
    return OFFLINE_OK;
}

// The result record of a download as the host receives it; the texts are
// the record's own until Deliver returns.
void DeliverDownloadResult(offLineRspNotifyFunc pfnRsp, uint32_t ulHandle, uint32_t ulCode, uint32_t ulStatus,
                           void* pUserInfo, const std::string* pstrErrorTexts) {
    if (pfnRsp == nullptr) {
        return;
    }
    OfflineRspResult stResult;
    memset(&stResult, 0, sizeof(stResult));
    stResult.callback_type = OFFLINE_CALLBACK_DOWNLOAD;
    stResult.status_code = ulStatus;
    if (pstrErrorTexts != nullptr) {
        stResult.code_msg = Offline_strdup(pstrErrorTexts[0].c_str());
        stResult.error_code = Offline_strdup(pstrErrorTexts[1].c_str());
        stResult.error_type = Offline_strdup(pstrErrorTexts[2].c_str());
    }
    pfnRsp(ulHandle, ulCode, &stResult, pUserInfo);
    free(stResult.code_msg);
    free(stResult.error_code);
    free(stResult.error_type);
}

bool StartsWithNoCase(const std::string& strText, const char* pcPrefix) {
    return strncasecmp(strText.c_str(), pcPrefix, strlen(pcPrefix)) == 0;
}

// Why a 307's Location is not followed, or NULL when it may be.
const char* RefusedLocation(const std::string& strLocation, const std::string& strFrom) {
    if (Offline_HasUnsafeUrlByte(strLocation.c_str()) != 0) {
        return "it holds a blank or a control byte";
    }
    const bool bHttps = StartsWithNoCase(strLocation, "https://");
    if (!bHttps && !StartsWithNoCase(strLocation, "http://")) {
        return "it is no http or https URL";
    }
    if (!bHttps && StartsWithNoCase(strFrom, "https://")) {
        return "it leads from https to http";
    }
    return nullptr;
}

// A text of a block while it carries that use, read under the engine
// mutex; false when the use has ended or the text is not set.
bool ReadBlockText(CHTTPOfflineImpl& stEngine, uint32_t ulHandle, uint32_t ulGeneration, char* OfflineCtrl::*pField,
                   std::string* pstrOut) {
    CHTTPOfflineImpl::CtrlGuard stLock(stEngine);
    const OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    if (pstCtrl == nullptr || pstCtrl->*pField == nullptr) {
        return false;
    }
    *pstrOut = pstCtrl->*pField;
    return true;
}

// Where a download that is not a resume writes first.
struct DownloadTemp {
    std::string strTemp;   // empty: the target is written in place
    std::string strFinal;  // what the temporary file replaces
};

// Makes the temporary file beside the target: a fresh name in the target's
// folder, created exclusively, with the permission bits an existing target
// has (a new one gets what the umask leaves, as the target would). A link at
// the target is followed: the file it names is replaced. A target that
// exists but is no regular file (a device, a pipe) is written in place.
// false, errno set, when no file can be made.
bool MakeDownloadTemp(const char* pcTarget, DownloadTemp* pstTemp) {
    std::string strFinal = pcTarget;
    for (char& c : strFinal) {
        if (c == '\\') {
            c = '/';
        }
    }
    struct stat stInfo;
    if (lstat(strFinal.c_str(), &stInfo) == 0 && S_ISLNK(stInfo.st_mode)) {
        char* pcResolved = realpath(strFinal.c_str(), nullptr);
        if (pcResolved != nullptr) {
            strFinal = pcResolved;
            free(pcResolved);
        }
    }
    const bool bExists = stat(strFinal.c_str(), &stInfo) == 0;
    if (bExists && !S_ISREG(stInfo.st_mode)) {
        pstTemp->strTemp.clear();
        pstTemp->strFinal.clear();
        return true;
    }
    const size_t ulSlash = strFinal.rfind('/');
    const std::string strFolder = ulSlash == std::string::npos ? "" : strFinal.substr(0, ulSlash + 1);
    const std::string strName = ulSlash == std::string::npos ? strFinal : strFinal.substr(ulSlash + 1);
    bool bShortName = false;
    for (int iTry = 0; iTry < 16; ++iTry) {
        unsigned char aucRandom[6];
        if (getrandom(aucRandom, sizeof(aucRandom), 0) != static_cast<ssize_t>(sizeof(aucRandom))) {
            errno = EIO;
            return false;
        }
        char acSuffix[sizeof(aucRandom) * 2 + 1];
        for (size_t i = 0; i < sizeof(aucRandom); ++i) {
            snprintf(acSuffix + 2 * i, 3, "%02x", aucRandom[i]);
        }
        std::string strTemp = strFolder + (bShortName ? std::string() : strName) + ".kemdl-" + acSuffix;
        int iFd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       bExists ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
        if (iFd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            if (errno == ENAMETOOLONG && !bShortName) {
                bShortName = true;  // the target's name leaves no room for a suffix
                continue;
            }
            return false;
        }
        if (bExists) {
            (void)fchmod(iFd, stInfo.st_mode & 0777);
        }
        close(iFd);
        pstTemp->strTemp = std::move(strTemp);
        pstTemp->strFinal = std::move(strFinal);
        return true;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Starting a download (caller's thread)
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineDownloadfile(OfflineDownFileInfo* pDownFileInfo, uint32_t* pFileHandle,
                                               offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDownloadfile";
    if (pDownFileInfo == nullptr || pDownFileInfo->pcfile_path == nullptr ||
        pDownFileInfo->pcfile_down_url == nullptr || pfnRsp == nullptr || pFileHandle == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (pDownFileInfo->pcfile_path[0] == '\0' || pDownFileInfo->pcfile_down_url[0] == '\0') {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer len is 0.");
        return OFFLINE_E_INVALID_PARAM;
    }
    // The URL pieces go into the request line as given: a blank or a
    // control byte would change what the line says.
    const OfflinePlainAccess* pstAccess = pDownFileInfo->pplain_access;
    if (Offline_HasUnsafeUrlByte(pDownFileInfo->pcfile_down_url) != 0 ||
        (pstAccess != nullptr &&
         (Offline_HasUnsafeUrlByte(pstAccess->access_code) != 0 || Offline_HasUnsafeUrlByte(pstAccess->pcheight) != 0 ||
          Offline_HasUnsafeUrlByte(pstAccess->pcwidth) != 0))) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url or access text holds a blank or a control byte.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (pstAccess != nullptr && (!IsDecimalOrEmpty(pstAccess->pcheight) || !IsDecimalOrEmpty(pstAccess->pcwidth))) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pcheight or pcwidth is not a decimal number.");
        return OFFLINE_E_INVALID_PARAM;
    }

    std::string strToken;
    OfflineWipeOnExit stWipeToken(&strToken);
    std::string strServerUrl;
    uint32_t ulTlsMode = 0;
    uint32_t ulPartTrans = 0;
    uint32_t ulLoginSession = 0;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        if (m_pcUserId == nullptr || m_pcToken == nullptr || m_pstCurTransSer == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "UserId or Token or CurServerUrl is null!");
            return OFFLINE_E_NOT_LOGGED_IN;
        }
        ulLoginSession = m_ulLoginSession.load();
        strToken = m_pcToken;
        ulTlsMode = m_pstCurTransSer->en_tls_mode;
        ulPartTrans = PartTrans;
        enMode = m_enServerMode;
        strServerUrl = m_pstCurTransSer->pc_url != nullptr ? m_pstCurTransSer->pc_url : "";
    }
    // The token goes with the request: a mode-1 URL must be http(s) and keep
    // the server's https, a mode-2 path must stay on the server.
    if ((enMode == OFFLINE_SERVER_MODE_CLOUD || enMode == OFFLINE_SERVER_MODE_QV) && !strServerUrl.empty() &&
        Offline_CheckRequestUrl(strServerUrl.c_str(), pDownFileInfo->pcfile_down_url,
                                enMode == OFFLINE_SERVER_MODE_CLOUD ? OFFLINE_URL_ABSOLUTE : OFFLINE_URL_APPENDED) !=
            OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "the download URL is refused");
        return OFFLINE_E_INVALID_PARAM;
    }

    uint32_t ulHandle = 0;
    uint32_t ulGeneration = 0;
    uint32_t ulRet = CreateOfflineCtrl(ulTlsMode, 0, &ulHandle, nullptr, &ulGeneration, OFFLINE_CTRL_KIND_DOWNLOAD);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateOfflineCtrl fail : %d", ulRet);
        return ulRet;
    }
    *pFileHandle = ulHandle;
    COfflineCtrlTable::Pin stPin(m_stTable);
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pOfflineCtrl is NULL, handle : %d", ulHandle);
            return OFFLINE_E_INVALID_HANDLE;
        }
        pstCtrl->userInfo = pDownFileInfo->user_data;
        (void)m_stTable.SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_DOWNLOAD);
        pstCtrl->OffLineRspNotify = pfnRsp;
        pstCtrl->offlineProgNotify = pfnProg;
        pstCtrl->pcDownloadURL = Offline_strdup(pDownFileInfo->pcfile_down_url);
        pstCtrl->pcDownloadPath = Offline_strdup(pDownFileInfo->pcfile_path);
        pstCtrl->bDownDelete = pDownFileInfo->bdown_delete;
        pstCtrl->bUseZvoFile = pDownFileInfo->buse_zvo_file;
        pstCtrl->ulLoginSession = ulLoginSession;
        if (pstCtrl->pcDownloadURL == nullptr || pstCtrl->pcDownloadPath == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "Offline_strdup fail !");
            FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
            return OFFLINE_E_NO_MEMORY;
        }
        // The transport is called on the handle below, outside the mutex.
        (void)stPin.Take({ulHandle, ulGeneration});
    }

    bool bSignedBody = false;
    ulRet = OfflineSetDownloadfileRequestLine(ulHandle, pDownFileInfo, &bSignedBody);
    if (ulRet == OFFLINE_OK) {
        if (HTTPAPI_AddHead(ulHandle, "Authorization", strToken.c_str()) != HTTPAPI_OK ||
            HTTPAPI_AddHead(ulHandle, "Content-Type", "application/json") != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_AddHead fail !");
        }
        if (enMode == OFFLINE_SERVER_MODE_QV && ulPartTrans == 1) {
            SetDownloadParam(ulHandle, pDownFileInfo->pcfile_path, pDownFileInfo->buse_zvo_file);
        }
        SetDownloadZvoFile(ulHandle, pDownFileInfo->buse_zvo_file);
        if ((enMode == OFFLINE_SERVER_MODE_CLOUD && ulPartTrans == 1) || bSignedBody) {
            // A 307 comes back to the engine, which follows it without the
            // token; a redirect the transport followed would send the signed
            // access code on to wherever the server pointed.
            (void)HTTPAPI_SetCurlNotRepoint(ulHandle, 1);
        }
        if (bSignedBody) {
            ulRet = SetSignedDownloadBody(ulHandle, pstAccess);
        }
    }
    if (ulRet == OFFLINE_OK && !(enMode == OFFLINE_SERVER_MODE_QV && ulPartTrans == 1)) {
        ulRet = UseDownloadTemp(ulHandle, ulGeneration);
    }
    if (ulRet == OFFLINE_OK) {
        ulRet = StartDownloadTransfer(ulHandle, ulGeneration);
    }
    stPin.Drop();
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineDownloadfile fail : %d, handle : %d", ulRet, ulHandle);
        FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        return ulRet;
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::OfflineSetDownloadfileRequestLine(uint32_t ulHandle, OfflineDownFileInfo* pDownFileInfo,
                                                              bool* pbSignedBody) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineSetDownloadfileRequestLine";
    std::string strServerUrl;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        if (m_pstCurTransSer == nullptr || m_pstCurTransSer->pc_url == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "CurServerUrl is null!");
            return OFFLINE_E_NO_SERVER;
        }
        strServerUrl = m_pstCurTransSer->pc_url;
        enMode = m_enServerMode;
    }
    const OfflinePlainAccess* pstAccess = pDownFileInfo->pplain_access;
    const bool bAccessCode = pstAccess != nullptr && HasText(pstAccess->access_code);
    const char* pcMethod = "GET";
    std::string strUrl;
    bool bThumbnail = false;
    *pbSignedBody = false;
    if (enMode == OFFLINE_SERVER_MODE_CLOUD) {
        strUrl = pDownFileInfo->pcfile_down_url;
        if (bAccessCode) {
            pcMethod = "POST";
            *pbSignedBody = true;
        }
    } else if (enMode == OFFLINE_SERVER_MODE_QV) {
        strUrl = strServerUrl + pDownFileInfo->pcfile_down_url;
        if (bAccessCode) {
            bThumbnail = pstAccess->pctype != nullptr && strcmp(pstAccess->pctype, "thumbnail") == 0 &&
                         HasText(pstAccess->pcheight) && HasText(pstAccess->pcwidth);
            if (bThumbnail) {
                strUrl += std::string("/thumbnail?minHeight=") + pstAccess->pcheight + "&minWidth=" +
                          pstAccess->pcwidth + "&signature=" + pstAccess->access_code;
            } else {
                strUrl += std::string("?signature=") + pstAccess->access_code;
            }
        }
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "m_enServerMode is not NIMBO or QV");
        return OFFLINE_E_SERVER_MODE;
    }
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlByHandle(ulHandle);
        if (pstCtrl != nullptr && pstCtrl->enCtrlState != OFFLINE_CTRL_IDLE) {
            pstCtrl->bDownSignedBody = *pbSignedBody ? 1 : 0;
            pstCtrl->bDownThumbnail = bThumbnail ? 1 : 0;
            if (enMode == OFFLINE_SERVER_MODE_QV && bAccessCode) {
                Offline_ReplaceText(&pstCtrl->pcSignature, pstAccess->access_code);
            }
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "stRequestLine.pcMethod : %s, pcUrl : %s", pcMethod, OfflineLogText(strUrl).c_str());
    uint32_t ulCode = SetRequestLine(ulHandle, pcMethod, strUrl);
    if (ulCode != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetRequestLine fail : %d", ulCode);
        return OFFLINE_E_TRANSPORT + ulCode;
    }
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::SetDownloadParam(uint32_t ulHandle, const char* pcPath, uint32_t bUseZvoFile) {
    static const char* const kFunc = "CHTTPOfflineImpl::SetDownloadParam";
    (void)HTTPAPI_SetDownloadMode(ulHandle, 1);
    stFileParam stParam;
    memset(&stParam, 0, sizeof(stParam));
    const char* pcMode = "ab+";
    if (GetFileBaseParam(pcPath, nullptr, &stParam, bUseZvoFile) == OFFLINE_OK) {
        // The whole local file counts as received; the rest is asked for.
        std::string strRange = "bytes=" + std::to_string(stParam.lFileSize) + "-";
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Range : %s", strRange.c_str());
        if (HTTPAPI_AddHead(ulHandle, "Range", strRange.c_str()) != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_AddHead Range fail !");
        }
        (void)HTTPAPI_SetPartFileLength(ulHandle, stParam.lFileSize);
    } else if (pcPath != nullptr && OSAD_Access(pcPath, F_OK) == 0) {
        // A file is there that cannot be resumed (too large, or not a
        // regular file): the whole reply appended to it would corrupt it.
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "local file cannot be resumed, it is written anew");
        pcMode = "wb";
    }
    FreeFileParam(&stParam);
    (void)HTTPAPI_SetFileMode(ulHandle, pcMode);
}

void CHTTPOfflineImpl::SetDownloadZvoFile(uint32_t ulHandle, uint32_t bUseZvoFile) {
    if (HTTPAPI_CheckBeUseZvoFile() != 0 && bUseZvoFile == 1) {
        (void)HTTPAPI_SetBeUseZvoFile(ulHandle, 1);
        KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineDownloadfile", "Set UseZvoFile TRUE");
    }
}

uint32_t CHTTPOfflineImpl::StartDownloadTransfer(uint32_t ulHandle, uint32_t ulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDownloadfile";
    std::string strPath;
    std::string strWritten;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr || pstCtrl->pcDownloadPath == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "pOfflineCtrl is NULL, handle : %d", ulHandle);
            return OFFLINE_E_INVALID_HANDLE;
        }
        // A release the host asked for meanwhile stays asked.
        (void)m_stTable.SetStateLocked(pstCtrl, OFFLINE_CTRL_USED_DOWNLOAD);
        strPath = pstCtrl->pcDownloadPath;
        strWritten = pstCtrl->pcDownloadTempPath != nullptr ? pstCtrl->pcDownloadTempPath : strPath;
    }
    uint32_t ulCode = HTTPAPI_DownloadFile(ulHandle, strWritten.c_str(), &CHTTPOfflineImpl::DownloadRrogressNotify,
                                           &CHTTPOfflineImpl::DownloadRspNotify);
    if (ulCode != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_DownloadFile fail, handle: %d, pcPath: %s, ret: %d !", ulHandle,
                OfflineLogText(strPath).c_str(), ulCode);
        return OFFLINE_E_TRANSPORT + ulCode;
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::UseDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDownloadfile";
    std::string strTarget;
    if (!ReadBlockText(*this, ulHandle, ulGeneration, &OfflineCtrl::pcDownloadPath, &strTarget)) {
        return OFFLINE_E_INVALID_HANDLE;
    }
    DownloadTemp stTemp;
    if (!MakeDownloadTemp(strTarget.c_str(), &stTemp)) {
        const int iErr = errno;
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "temporary file beside %s cannot be made: %s", OfflineLogText(strTarget).c_str(),
                strerror(iErr));
        return OFFLINE_E_TRANSPORT + HTTPAPI_E_FILE;
    }
    if (stTemp.strTemp.empty()) {
        return OFFLINE_OK;  // no regular file: written in place
    }
    char* pcTemp = Offline_strdup(stTemp.strTemp.c_str());
    char* pcFinal = Offline_strdup(stTemp.strFinal.c_str());
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl != nullptr && pcTemp != nullptr && pcFinal != nullptr) {
            Offline_TakeText(&pstCtrl->pcDownloadTempPath, pcTemp);
            Offline_TakeText(&pstCtrl->pcDownloadFinalPath, pcFinal);
            pcTemp = nullptr;
            pcFinal = nullptr;
        }
    }
    if (pcTemp != nullptr || pcFinal != nullptr) {
        (void)unlink(stTemp.strTemp.c_str());
        free(pcTemp);
        free(pcFinal);
        return OFFLINE_E_NO_MEMORY;
    }
    return SetDownloadTempMode(ulHandle, ulGeneration);
}

uint32_t CHTTPOfflineImpl::SetDownloadTempMode(uint32_t ulHandle, uint32_t ulGeneration) {
    std::string strTemp;
    if (!ReadBlockText(*this, ulHandle, ulGeneration, &OfflineCtrl::pcDownloadTempPath, &strTemp)) {
        return OFFLINE_OK;  // no temporary file: nothing to prepare
    }
    // Each request of the transfer writes the temporary file from its start
    // (the transport's "wb" empties a file with bytes in it), and only while
    // the file is there.
    struct stat stInfo;
    if (stat(strTemp.c_str(), &stInfo) != 0) {
        return OFFLINE_E_TRANSPORT + HTTPAPI_E_FILE;
    }
    return OFFLINE_OK;
}

void CHTTPOfflineImpl::DropDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration) {
    char* pcTemp = nullptr;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            return;
        }
        pcTemp = pstCtrl->pcDownloadTempPath;
        pstCtrl->pcDownloadTempPath = nullptr;
        Offline_FreeText(&pstCtrl->pcDownloadFinalPath);
    }
    if (pcTemp != nullptr) {
        (void)unlink(pcTemp);
        free(pcTemp);
    }
}

uint32_t CHTTPOfflineImpl::CommitDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadRspNotifyProcess";
    char* pcTemp = nullptr;
    char* pcFinal = nullptr;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            return HTTPAPI_E_FILE;  // the use has ended; its release removed the file
        }
        pcTemp = pstCtrl->pcDownloadTempPath;
        pcFinal = pstCtrl->pcDownloadFinalPath;
        pstCtrl->pcDownloadTempPath = nullptr;
        pstCtrl->pcDownloadFinalPath = nullptr;
    }
    uint32_t ulCode = HTTPAPI_OK;
    if (pcTemp != nullptr) {
        if (pcFinal == nullptr || rename(pcTemp, pcFinal) != 0) {
            const int iErr = errno;
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "downloaded file cannot replace %s: %s",
                    OfflineLogText(pcFinal != nullptr ? pcFinal : "").c_str(), strerror(iErr));
            (void)unlink(pcTemp);
            ulCode = HTTPAPI_E_FILE;
        }
    }
    free(pcTemp);
    free(pcFinal);
    return ulCode;
}

// ---------------------------------------------------------------------------
// Progress and inactivity (transport threads, timer threads)
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::DownloadRrogressNotify(uint32_t ulHandle, uint64_t ullTotal, uint64_t ullNow) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadRrogressNotify";
    CHTTPOfflineImpl& stEngine = Instance();
    offLineProgNotifyFunc pfnProg = nullptr;
    void* pUserInfo = nullptr;
    uint32_t ulGeneration = 0;
    {
        CtrlGuard stLock(stEngine);
        OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlByHandle(ulHandle);
        if (pstCtrl == nullptr || pstCtrl->enCtrlState == OFFLINE_CTRL_IDLE ||
            pstCtrl->enCtrlKind != OFFLINE_CTRL_KIND_DOWNLOAD || pstCtrl->enClaim != OFFLINE_CLAIM_OPEN) {
            return;
        }
        ulGeneration = pstCtrl->ulGeneration;
        if (pstCtrl->enCtrlState != OFFLINE_CTRL_USED_DOWNLOAD) {
            // The host released the download during the transfer: it ends here.
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc,
                    "pOfflineCtrl is already uninit or enCtrlState is not OFFLINE_CTRL_USED_DOWNLOAD.");
            stEngine.FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
            return;
        }
        pfnProg = pstCtrl->offlineProgNotify;
        pUserInfo = pstCtrl->userInfo;
        const uint32_t ulIdleMs = OfflineTransferIdleMs();
        void* pArg = PackCtrlRef(ulHandle, ulGeneration);
        if (pstCtrl->DownloadFileTimer == nullptr) {
            pstCtrl->DownloadFileTimer =
                OSAD_CreateRelTimerM(&CHTTPOfflineImpl::DownloadFileTimerProc, 0, __LINE__, __FILE__);
            if (pstCtrl->DownloadFileTimer == nullptr) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "CreateRelTimer download timer Fail handle=%d!", ulHandle);
            } else if (OSAD_StartRelTimer(pstCtrl->DownloadFileTimer, ulIdleMs, pArg) != 0) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "StartRelTimer download timer Fail handle=%d!", ulHandle);
                OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
                pstCtrl->DownloadFileTimer = nullptr;
            }
        } else if (OSAD_StartRelTimer(pstCtrl->DownloadFileTimer, ulIdleMs, pArg) != 0) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "ReStartRelTimer download timer Fail handle=%d!", ulHandle);
            OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
            pstCtrl->DownloadFileTimer = nullptr;
        }
    }
    if (pfnProg != nullptr) {
        pfnProg(ulHandle, ullTotal, ullNow, pUserInfo);
    }
    if (stEngine.m_enInitState.load() == OFFLINE_SDK_RELEASING) {
        stEngine.FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration);
    }
}

void CHTTPOfflineImpl::DownloadFileTimerProc(void* pArg) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadFileTimerProc";
    const OfflineCtrlRef stRef = UnpackCtrlRef(pArg);
    CHTTPOfflineImpl& stEngine = Instance();
    offLineRspNotifyFunc pfnRsp = nullptr;
    void* pUserInfo = nullptr;
    {
        CtrlGuard stLock(stEngine);
        OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
        // No timer on the block: the completion disarmed it first (this call
        // was already under way when it was freed).
        if (!IsReportingDownload(pstCtrl) || pstCtrl->DownloadFileTimer == nullptr) {
            return;
        }
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer DownloadFileTimer=%p, handle=%d",
                static_cast<void*>(pstCtrl->DownloadFileTimer), stRef.ulHandle);
        OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
        pstCtrl->DownloadFileTimer = nullptr;
        (void)stEngine.m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_DELIVERING);
        pfnRsp = pstCtrl->OffLineRspNotify;
        pUserInfo = pstCtrl->userInfo;
    }
    KEM_LOG(LOG_LEVEL_ERR, kFunc, "download has made no progress for %u ms, handle=%d", OfflineTransferIdleMs(),
            stRef.ulHandle);
    DeliverDownloadResult(pfnRsp, stRef.ulHandle, OFFLINE_R_DOWNLOAD_TIMEOUT, OFFLINE_R_DOWNLOAD_TIMEOUT, pUserInfo,
                          nullptr);
    stEngine.FreeOfflineCtrlIfCurrent(stRef.ulHandle, stRef.ulGeneration);
}

// ---------------------------------------------------------------------------
// Completion (transport thread)
// ---------------------------------------------------------------------------

const char* CHTTPOfflineImpl::FindLocationUrl(const stHttpHead* pstHead) {
    for (const stHttpHead* pst = pstHead; pst != nullptr; pst = pst->pstNext) {
        if (pst->pcName == nullptr || pst->pcValue == nullptr) {
            continue;
        }
        if (strcasecmp(pst->pcName, "Location") == 0) {
            return pst->pcValue;
        }
    }
    return nullptr;
}

uint32_t CHTTPOfflineImpl::DownloadRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp,
                                             uintptr_t ulWord) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadRspNotify";
    RspNotifyMsg stMsg;
    stMsg.ulType = OFFLINE_RSP_DOWNLOAD;
    stMsg.ulHandle = ulHandle;
    stMsg.ulCode = ulCode;
    stMsg.ulUserWord = ulWord;
    uint32_t ulRet = OFFLINE_OK;
    if (pstRsp != nullptr) {
        stMsg.ulStatusCode = pstRsp->ulStatusCode;
        if (pstRsp->stHttpBody.pcbody != nullptr) {
            stMsg.strBody.assign(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
            stMsg.ulBodyLen = pstRsp->stHttpBody.ulBodyLen;
        }
        if (pstRsp->pcUrl != nullptr) {
            stMsg.strFetchedUrl = pstRsp->pcUrl;
        }
        if (pstRsp->ulStatusCode == 307) {
            const char* pcLocation = FindLocationUrl(pstRsp->pstHttpHead);
            if (pcLocation != nullptr) {
                stMsg.strLocation = pcLocation;
            } else {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "FindLocationUrl fail !");
                ulRet = OFFLINE_E_INVALID_HANDLE;
            }
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "handle : %d, code : %d, status : %d", ulHandle, ulCode, stMsg.ulStatusCode);
    CHTTPOfflineImpl& stEngine = Instance();
    CtrlGuard stLock(stEngine);
    OfflineCtrl* pstCtrl = stEngine.GetOfflineCtrlByHandle(ulHandle);
    if (!IsReportingDownload(pstCtrl)) {
        stLock.Unlock();
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "download of handle %d has ended already, outcome dropped", ulHandle);
        return ulRet;
    }
    // The transfer is over: waiting in the queue is no inactivity.
    if (pstCtrl->DownloadFileTimer != nullptr) {
        OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
        pstCtrl->DownloadFileTimer = nullptr;
    }
    stMsg.ulGeneration = pstCtrl->ulGeneration;
    stEngine.PushRspNotifyLocked(std::move(stMsg));
    return ulRet;
}

// ---------------------------------------------------------------------------
// Processing (dispatcher thread)
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::DownloadRspNotifyProcess(RspNotifyMsg* pstMsg) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadRspNotifyProcess";
    if (pstMsg == nullptr) {
        return OFFLINE_E_INVALID_PARAM;
    }
    const uint32_t ulHandle = pstMsg->ulHandle;
    const uint32_t ulGeneration = pstMsg->ulGeneration;
    uint32_t bIsRetry = 0;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (!IsReportingDownload(pstCtrl)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "pOfflineCtrl is NULL or not this download, handle : %d", ulHandle);
            return OFFLINE_E_INVALID_HANDLE;
        }
        bIsRetry = pstCtrl->bIsRetry;
    }
    if (bIsRetry == 0) {
        (void)CheckNeedLogInAgain(pstMsg);
    }

    std::string strDownloadUrl;
    std::string strSignature;
    uint32_t bDownDelete = 0;
    uint32_t bThumbnail = 0;
    uint32_t ulRedirects = 0;
    bool bActive = false;
    EN_OFFLINE_SERVER_MODE enMode = OFFLINE_SERVER_MODE_NONE;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (!IsReportingDownload(pstCtrl)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "download of handle %d ended during the re-login", ulHandle);
            return OFFLINE_E_INVALID_HANDLE;
        }
        if (pstCtrl->DownloadFileTimer != nullptr) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "FreeRelTimer DownloadFileTimer=%p, handle=%d",
                    static_cast<void*>(pstCtrl->DownloadFileTimer), ulHandle);
            OSAD_FreeRelTimer(pstCtrl->DownloadFileTimer);
            pstCtrl->DownloadFileTimer = nullptr;
        }
        strDownloadUrl = pstCtrl->pcDownloadURL != nullptr ? pstCtrl->pcDownloadURL : "";
        strSignature = pstCtrl->pcSignature != nullptr ? pstCtrl->pcSignature : "";
        bDownDelete = pstCtrl->bDownDelete;
        bThumbnail = pstCtrl->bDownThumbnail;
        bIsRetry = pstCtrl->bIsRetry;
        ulRedirects = pstCtrl->ulDownRedirects;
        bActive = pstCtrl->enCtrlState == OFFLINE_CTRL_USED_DOWNLOAD;
        enMode = m_enServerMode;
    }
    OfflineWipeOnExit stWipeSignature(&strSignature);

    uint32_t ulCode = pstMsg->ulCode;
    const uint32_t ulStatus = pstMsg->ulStatusCode;
    if (bActive && enMode == OFFLINE_SERVER_MODE_CLOUD && bIsRetry == 0 &&
        (ulCode == HTTPAPI_E_TIMEOUT || ulCode == HTTPAPI_E_UNREACHABLE)) {
        if (RetryDownload(ulHandle, ulGeneration, pstMsg->strFetchedUrl.c_str()) == 0) {
            return OFFLINE_OK;  // the retried download reports on its own
        }
    }

    std::string astrErrorTexts[3];  // message, code, type
    bool bErrorTexts = false;
    if (ulStatus == 200 || ulStatus == 201 || ulStatus == 206) {
        if (ulCode == OFFLINE_OK) {
            ulCode = CommitDownloadTemp(ulHandle, ulGeneration);
        }
        // Only a complete download of the file itself lets the server copy go.
        if (ulCode == OFFLINE_OK && enMode == OFFLINE_SERVER_MODE_QV && bDownDelete == 1 && !strDownloadUrl.empty() &&
            bThumbnail == 0) {
            uint32_t ulRet = DeleteOfflineFile(strDownloadUrl.c_str(), strSignature.c_str());
            if (ulRet != OFFLINE_OK) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "DownloadRspNotify DeleteDownloadFile fail : %d, ErrMsg : %s ", ulRet,
                        "delete after download refused");
            }
        }
    } else if (ulStatus == 307 && bActive && ulCode == OFFLINE_OK) {
        const char* pcRefused = RefusedLocation(pstMsg->strLocation, pstMsg->strFetchedUrl);
        if (pstMsg->strLocation.empty()) {
            ulCode = OFFLINE_E_INVALID_HANDLE;
        } else if (ulRedirects >= OFFLINE_MAX_DOWNLOAD_REDIRECTS) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "redirect not followed, handle : %d: %u redirects already", ulHandle,
                    ulRedirects);
            ulCode = HTTPAPI_E_REDIRECTS;
        } else if (pcRefused != nullptr) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "redirect not followed, handle : %d: %s: %s", ulHandle, pcRefused,
                    OfflineLogText(pstMsg->strLocation).c_str());
            ulCode = HTTPAPI_E_REDIRECTS;
        } else {
            uint32_t ulRet = RedirectDownload(ulHandle, ulGeneration, pstMsg);
            if (ulRet == OFFLINE_OK) {
                return OFFLINE_OK;  // the redirected download reports on its own
            }
            ulCode = ulRet;
        }
    } else if (ulStatus != 307 && !pstMsg->strBody.empty()) {
        stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
        stHttpBody stBody = {const_cast<char*>(pstMsg->strBody.c_str()), pstMsg->ulBodyLen};
        if (parseErrorInfoadapt(&stBody, &stError) == OFFLINE_OK) {
            astrErrorTexts[0] = stError.message != nullptr ? stError.message : "";
            astrErrorTexts[1] = stError.code != nullptr ? stError.code : "";
            astrErrorTexts[2] = stError.type != nullptr ? stError.type : "";
            bErrorTexts = true;
        }
        FreeErrorInfo(&stError);
    }

    offLineRspNotifyFunc pfnRsp = nullptr;
    void* pUserInfo = nullptr;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (!IsReportingDownload(pstCtrl)) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_WAR, kFunc, "pOfflineCtrl is already release ");
            return OFFLINE_OK;
        }
        (void)m_stTable.ClaimLocked(pstCtrl, OFFLINE_CLAIM_DELIVERING);
        pfnRsp = pstCtrl->OffLineRspNotify;
        pUserInfo = pstCtrl->userInfo;
    }
    const uint32_t ulReported = (ulStatus == 201 || ulStatus == 206) ? 200 : ulStatus;
    KEM_LOG(LOG_LEVEL_INF, kFunc, "download result, handle : %d, code : %d, status : %d", ulHandle, ulCode, ulReported);
    DeliverDownloadResult(pfnRsp, ulHandle, ulCode, ulReported, pUserInfo, bErrorTexts ? astrErrorTexts : nullptr);
    if (!FreeOfflineCtrlIfCurrent(ulHandle, ulGeneration)) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "pOfflineCtrl is already release ");
    }
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::RedirectDownload(uint32_t ulHandle, uint32_t ulGeneration, RspNotifyMsg* pstMsg) {
    static const char* const kFunc = "CHTTPOfflineImpl::DownloadRspNotifyProcess";
    uint32_t ulTlsMode = 0;
    uint32_t ulPartTrans = 0;
    {
        CtrlGuard stLock(*this);
        if (m_pstCurTransSer == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "CurServerUrl is null!");
            return OFFLINE_E_NO_SERVER;
        }
        ulTlsMode = m_pstCurTransSer->en_tls_mode;
        ulPartTrans = PartTrans;
    }
    COfflineCtrlTable::Pin stPin(m_stTable);
    if (!stPin.Take({ulHandle, ulGeneration})) {
        return OFFLINE_E_INVALID_HANDLE;
    }
    // The remade handle keeps nothing of the first request: no token goes
    // to the host the redirect names.
    uint32_t ulRet = CreateHTTPHandleByHandle(ulTlsMode, ulHandle, pstMsg->ulUserWord);
    if (ulRet == OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "redirect, handle : %d, pcUrl : %s", ulHandle,
                OfflineLogText(pstMsg->strLocation).c_str());
        uint32_t ulCode = SetRequestLine(ulHandle, "GET", pstMsg->strLocation);
        if (ulCode != HTTPAPI_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetRequestLine fail : %d", ulCode);
            ulRet = OFFLINE_E_TRANSPORT + ulCode;
        }
    }
    if (ulRet == OFFLINE_OK) {
        std::string strPath;
        uint32_t bUseZvoFile = 0;
        {
            CtrlGuard stLock(*this);
            OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
            if (pstCtrl != nullptr) {
                strPath = pstCtrl->pcDownloadPath != nullptr ? pstCtrl->pcDownloadPath : "";
                bUseZvoFile = pstCtrl->bUseZvoFile;
                pstCtrl->bDownSignedBody = 0;
                pstCtrl->bDownResume = ulPartTrans == 1 ? 1 : 0;
                ++pstCtrl->ulDownRedirects;
            }
        }
        // The next 307 comes back here too, so that every hop is counted and checked.
        (void)HTTPAPI_SetCurlNotRepoint(ulHandle, 1);
        if (ulPartTrans == 1) {
            // The redirected request resumes the bytes on disk: it appends to the target itself.
            DropDownloadTemp(ulHandle, ulGeneration);
            SetDownloadParam(ulHandle, strPath.c_str(), bUseZvoFile);
        } else {
            ulRet = SetDownloadTempMode(ulHandle, ulGeneration);
        }
        SetDownloadZvoFile(ulHandle, bUseZvoFile);
        if (ulRet == OFFLINE_OK) {
            ulRet = StartDownloadTransfer(ulHandle, ulGeneration);
        }
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::RetryDownload(uint32_t ulHandle, uint32_t ulGeneration, const char* pcFetchedUrl) {
    static const char* const kFunc = "CHTTPOfflineImpl::RetryDownload";
    std::string strUrl = pcFetchedUrl != nullptr ? pcFetchedUrl : "";
    std::string strPath;
    uint32_t bUseZvoFile = 0;
    uint32_t bResume = 0;
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl == nullptr) {
            return 1;
        }
        // Without a reply (a connect failure) the transport names no URL.
        if (strUrl.empty() && pstCtrl->pcDownloadURL != nullptr) {
            strUrl = pstCtrl->pcDownloadURL;
        }
        strPath = pstCtrl->pcDownloadPath != nullptr ? pstCtrl->pcDownloadPath : "";
        bUseZvoFile = pstCtrl->bUseZvoFile;
        bResume = pstCtrl->bDownResume;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "qos fail try pcDownloadURL : %s", OfflineLogText(strUrl).c_str());
    char* pcNewUrl = Offline_DefaultPortUrl(strUrl.c_str());
    if (pcNewUrl == nullptr) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "not need to retry");
        return 1;
    }
    std::string strNewUrl = pcNewUrl;
    free(pcNewUrl);
    COfflineCtrlTable::Pin stPin(m_stTable);
    if (!stPin.Take({ulHandle, ulGeneration})) {
        return 1;
    }
    {
        CtrlGuard stLock(*this);
        OfflineCtrl* pstCtrl = GetOfflineCtrlIfCurrent(ulHandle, ulGeneration);
        if (pstCtrl != nullptr) {
            char* pcCopy = Offline_strdup(strNewUrl.c_str());
            if (pcCopy != nullptr) {
                Offline_TakeText(&pstCtrl->pcDownloadURL, pcCopy);
            }
            pstCtrl->bIsRetry = 1;
        }
    }
    // The same request (method, headers and body; a signed POST included)
    // goes to the default port of the same host.
    KEM_LOG(LOG_LEVEL_INF, kFunc, "OfflineDownloadfile retry stRequestLine.pcUrl = %s .",
            OfflineLogText(strNewUrl).c_str());
    uint32_t ulRet = 1;
    uint32_t ulCode = HTTPAPI_SetRequestUrl(ulHandle, strNewUrl.c_str());
    if (ulCode != HTTPAPI_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetRequestLine fail : %d", ulCode);
    } else {
        bool bReady = true;
        if (bResume != 0) {
            // Bytes may have come before the failure: ask for the rest.
            SetDownloadParam(ulHandle, strPath.c_str(), bUseZvoFile);
        } else {
            bReady = SetDownloadTempMode(ulHandle, ulGeneration) == OFFLINE_OK;
        }
        SetDownloadZvoFile(ulHandle, bUseZvoFile);
        if (bReady) {
            ulRet = StartDownloadTransfer(ulHandle, ulGeneration) == OFFLINE_OK ? 0 : 1;
        }
    }
    return ulRet;
}

uint32_t CHTTPOfflineImpl::DeleteOfflineFile(const char* pcPath, const char* pcSignature) {
    static const char* const kFunc = "CHTTPOfflineImpl::DeleteOfflineFile";
    std::string strPath = pcPath != nullptr ? pcPath : "";
    if (HasText(pcSignature)) {
        strPath += std::string("?signature=") + pcSignature;
    }
    OfflineWipeOnExit stWipePath(&strPath);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "strDownloadURL : %s ", OfflineLogText(strPath).c_str());
    {
        CtrlGuard stLock(*this);
        if (m_pstCurTransSer == nullptr || m_pstCurTransSer->pc_url == nullptr) {
            stLock.Unlock();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "CurServerUrl is NULL.");
            return OFFLINE_E_NO_SERVER;
        }
    }
    OfflineSyncExchange stEx;
    stEx.pcCaller = kFunc;
    stEx.pcMethod = "DELETE";
    stEx.strPath = strPath;
    stEx.bMarkRunning = true;
    stEx.ulNoReplyCode = OFFLINE_OK;
    stEx.fnRefused = [](stHttpRsp* pstRsp) -> uint32_t {
        stErrorInfo stError = {nullptr, nullptr, nullptr, nullptr};
        if (ReadErrorReply(kFunc, &pstRsp->stHttpBody, &stError)) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "type : %s, code : %s, message : %s, requestId : %s",
                    OfflineLogText(stError.type).c_str(), OfflineLogText(stError.code).c_str(),
                    OfflineLogText(stError.message).c_str(), OfflineLogText(stError.requestId).c_str());
        }
        CHTTPOfflineImpl::Instance().FreeErrorInfo(&stError);
        return OFFLINE_E_DELETE_AFTER_DOWNLOAD;
    };
    uint32_t ulRet = RunSyncExchange(stEx);
    OfflineWipeString(&stEx.strPath);
    return ulRet;
}
