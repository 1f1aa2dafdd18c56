// Local files before they go to the server: the host's path, size and times,
// the MD5 values, compressed-file names, and the label scanner (a shared
// library loaded at a mode-1 login from the folder of this library itself).

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "api/zr_md5.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "log/logadapt.h"

namespace {

// The label library's entry points.
typedef int32_t (*LumoSetCheckEnvFn)(const char* pcEnv, int32_t iListCompressFileType);
typedef char* (*LumoCheckFileFn)(const char16_t* pwcPath, int32_t iCheckItem, int32_t iCompressCheckType,
                                 const char* pcText1, const char* pcText2, int32_t iValue);
typedef void (*LumoReleaseMemoryFn)(char* pcVerdict);

struct LumoEntryPoints {
    LumoSetCheckEnvFn pfnSetCheckEnv;
    LumoCheckFileFn pfnCheckFile;
    LumoReleaseMemoryFn pfnReleaseMemory;
};

// Published once, whole, when all three were found; the library is never
// unloaded afterwards, so readers may call them without a lock.
std::atomic<const LumoEntryPoints*> g_pstLumo{nullptr};

const char* const kCompressNames[] = {".rar", ".tar", ".zip", ".gzip", ".apk", ".ipa", ".7z"};

// Backslashes are folder separators on every platform.
std::string LocalPath(const char* pcPath) {
    std::string strPath(pcPath);
    for (char& c : strPath) {
        if (c == '\\') {
            c = '/';
        }
    }
    return strPath;
}

struct ObjectSearch {
    uintptr_t ulAddress;
    bool bFound;
    bool bMainProgram;
};

int FindObject(struct dl_phdr_info* pstInfo, size_t, void* pData) {
    auto* pstSearch = static_cast<ObjectSearch*>(pData);
    for (ElfW(Half) i = 0; i < pstInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)& stPhdr = pstInfo->dlpi_phdr[i];
        if (stPhdr.p_type != PT_LOAD) {
            continue;
        }
        uintptr_t ulStart = pstInfo->dlpi_addr + stPhdr.p_vaddr;
        if (pstSearch->ulAddress >= ulStart && pstSearch->ulAddress < ulStart + stPhdr.p_memsz) {
            pstSearch->bFound = true;
            pstSearch->bMainProgram = pstInfo->dlpi_name == nullptr || pstInfo->dlpi_name[0] == '\0';
            return 1;
        }
    }
    return 0;
}

// The folder of the object this code was linked into: the shared library
// for a host, the program itself when it links the engine statically. Never
// the current folder: "" when no absolute path can be had.
std::string OwnFolder() {
    Dl_info stInfo = {};
    void* pvSelf = reinterpret_cast<void*>(&OwnFolder);
    if (dladdr(pvSelf, &stInfo) == 0 || stInfo.dli_fname == nullptr) {
        return "";
    }
    std::string strPath = stInfo.dli_fname;
    if (strPath.empty() || strPath[0] != '/') {
        // The main program is named as it was started; find its file instead.
        ObjectSearch stSearch = {reinterpret_cast<uintptr_t>(pvSelf), false, false};
        dl_iterate_phdr(&FindObject, &stSearch);
        if (!stSearch.bFound || !stSearch.bMainProgram) {
            return "";
        }
        char acExe[4096] = {0};
        ssize_t lLen = readlink("/proc/self/exe", acExe, sizeof(acExe) - 1);
        if (lLen <= 0) {
            return "";
        }
        strPath.assign(acExe, static_cast<size_t>(lLen));
    }
    size_t ulSlash = strPath.rfind('/');
    return ulSlash == 0 ? std::string("/") : strPath.substr(0, ulSlash);
}

struct FileStatus {
    bool bRegular = false;
    uint64_t ullSize = 0;
    int64_t llCreated = 0;   // seconds since 1970
    int64_t llModified = 0;
};

// The file's status by path. The creation time is the birth time where the
// file system keeps one, else the earliest time it does keep.
bool StatFile(const std::string& strPath, FileStatus* pstStatus) {
    struct statx stX = {};
    if (statx(AT_FDCWD, strPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stX) == 0) {
        pstStatus->bRegular = S_ISREG(stX.stx_mode);
        pstStatus->ullSize = stX.stx_size;
        pstStatus->llModified = stX.stx_mtime.tv_sec;
        if ((stX.stx_mask & STATX_BTIME) != 0) {
            pstStatus->llCreated = stX.stx_btime.tv_sec;
        } else {
            pstStatus->llCreated = std::min<int64_t>(stX.stx_mtime.tv_sec, stX.stx_ctime.tv_sec);
        }
        return true;
    }
    if (errno != ENOSYS) {
        return false;
    }
    struct stat stOld = {};
    if (stat(strPath.c_str(), &stOld) != 0) {
        return false;
    }
    pstStatus->bRegular = S_ISREG(stOld.st_mode);
    pstStatus->ullSize = static_cast<uint64_t>(stOld.st_size);
    pstStatus->llModified = stOld.st_mtime;
    pstStatus->llCreated = std::min<int64_t>(stOld.st_mtime, stOld.st_ctime);
    return true;
}

// Decimal milliseconds of a time in seconds.
char* MillisecondsText(int64_t llSeconds) {
    char acText[32] = {0};
    (void)snprintf(acText, sizeof(acText), "%" PRId64, llSeconds * 1000);
    return Offline_strdup(acText);
}

// One read of a file: where it went, how many bytes it gave, whether the
// stream reported an error.
struct FilePiece {
    unsigned char* pucData;
    size_t ulSize;
    bool bFailed;
};

// Reads the pieces of a file one ahead of the thread that hashes them, on a
// thread of its own, into whichever of two buffers is not being hashed. The
// bytes of a piece handed back are zeroed before the next piece is read into
// its buffer. The reading stops after a piece of 0 bytes or a failed one.
class PieceReadAhead {
public:
    explicit PieceReadAhead(std::function<FilePiece(unsigned char*)> fnRead) : m_fnRead(std::move(fnRead)) {}
    ~PieceReadAhead() { Stop(); }
    PieceReadAhead(const PieceReadAhead&) = delete;
    PieceReadAhead& operator=(const PieceReadAhead&) = delete;

    // Starts reading the next piece into pucBuffer; false when no thread
    // could be started.
    bool Start(unsigned char* pucBuffer) {
        try {
            m_thread = std::thread(&PieceReadAhead::Run, this, pucBuffer);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Waits for the next piece.
    FilePiece Take() {
        std::unique_lock<std::mutex> stLock(m_mutex);
        m_cv.wait(stLock, [this] { return m_bHasPiece; });
        m_bHasPiece = false;
        return m_stPiece;
    }

    // Hands back a piece that has been hashed, once the piece after it has
    // been taken: the one after that is read into its buffer.
    void GiveBack(const FilePiece& stPiece) {
        std::lock_guard<std::mutex> stLock(m_mutex);
        m_stFree = stPiece;
        m_bHasFree = true;
        m_cv.notify_all();
    }

    // Ends the reading thread; neither buffer is touched by it afterwards.
    void Stop() {
        if (!m_thread.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> stLock(m_mutex);
            m_bStop = true;
            m_cv.notify_all();
        }
        m_thread.join();
    }

private:
    void Run(unsigned char* pucBuffer) {
        for (;;) {
            FilePiece stPiece = m_fnRead(pucBuffer);
            std::unique_lock<std::mutex> stLock(m_mutex);
            m_stPiece = stPiece;
            m_bHasPiece = true;
            m_cv.notify_all();
            if (stPiece.ulSize == 0 || stPiece.bFailed) {
                return;
            }
            m_cv.wait(stLock, [this] { return m_bHasFree || m_bStop; });
            if (m_bStop) {
                return;
            }
            FilePiece stFree = m_stFree;
            m_bHasFree = false;
            stLock.unlock();
            memset(stFree.pucData, 0, stFree.ulSize);
            pucBuffer = stFree.pucData;
        }
    }

    const std::function<FilePiece(unsigned char*)> m_fnRead;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    FilePiece m_stPiece{nullptr, 0, false};
    bool m_bHasPiece = false;
    FilePiece m_stFree{nullptr, 0, false};
    bool m_bHasFree = false;
    bool m_bStop = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Paths, size and times
// ---------------------------------------------------------------------------

void CHTTPOfflineImpl::ParseFilePath(const char* pcPath, char** ppcFilePath) {
    static const char* const kFunc = "CHTTPOfflineImpl::ParseFilePath";
    if (pcPath == nullptr || ppcFilePath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return;
    }
    const char* pcRest = pcPath;
    if (strncmp(pcPath, "file:", 5) == 0) {
        pcRest = pcPath + 5;
    }
    size_t ulLen = strlen(pcRest);
    char* pcCopy = static_cast<char*>(calloc(ulLen + 1, 1));
    if (pcCopy == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "malloc pFilePath failed!");
        return;
    }
    memcpy(pcCopy, pcRest, ulLen);
    *ppcFilePath = pcCopy;
}

uint32_t CHTTPOfflineImpl::GetFileBaseParam(const char* pcFile, const char* pcFileName, stFileParam* pstFileParam,
                                            uint32_t /* bUseZvoFile */) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetFileBaseParam";
    if (pcFile == nullptr || pstFileParam == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Input pFile or pcFileName is Null.");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (pcFileName != nullptr) {
        size_t ulNameLen = strlen(pcFileName);
        KEM_LOG(LOG_LEVEL_INF, kFunc, "FileNamelen : %d", static_cast<int>(ulNameLen));
        if (ulNameLen > OFFLINE_MAX_FILE_NAME_LEN) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "FileNamelen %d is longer than %d ", static_cast<int>(ulNameLen),
                    static_cast<int>(OFFLINE_MAX_FILE_NAME_LEN));
            return OFFLINE_E_FILE_NAME;
        }
        Offline_ReplaceText(&pstFileParam->pcFileName, pcFileName);
    }
    Offline_ReplaceText(&pstFileParam->pcParentId, "0");
    Offline_ReplaceText(&pstFileParam->pcEncryptKey, "");

    char16_t* pwcPath = Offline_Utf8ToUnicodeW(pcFile);
    if (pwcPath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pGetPath is null");
        return OFFLINE_E_FILE_UNREADABLE;
    }
    delete[] pwcPath;
    FileStatus stStatus;
    if (!StatFile(LocalPath(pcFile), &stStatus)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Couldnt open file");
        return OFFLINE_E_FILE_UNREADABLE;
    }
    // Only a regular file has content to send (a folder, a pipe or a device
    // has none that can be read whole).
    if (!stStatus.bRegular) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Couldnt open file");
        return OFFLINE_E_FILE_UNREADABLE;
    }
    pstFileParam->lFileSize = stStatus.ullSize;
    uint64_t ullMax;
    {
        CtrlGuard stLock(*this);
        ullMax = MaxFileSize != 0 ? MaxFileSize : OFFLINE_DEFAULT_MAX_FILE_SIZE;
    }
    if (pstFileParam->lFileSize > ullMax) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "File size more than MaxFileSize, lFileSize = %lld",
                static_cast<long long>(pstFileParam->lFileSize));
        return OFFLINE_E_FILE_TOO_LARGE;
    }
    Offline_TakeText(&pstFileParam->CreateTime, MillisecondsText(stStatus.llCreated));
    Offline_TakeText(&pstFileParam->ModifieTime, MillisecondsText(stStatus.llModified));
    KEM_LOG(LOG_LEVEL_WAR, kFunc, "iRet = %d", 0);
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// MD5
// ---------------------------------------------------------------------------

char* CHTTPOfflineImpl::GetFileMd5(const char* pcFilePath, uint32_t bUseZvoFile, uint32_t enOfflineMd5Mode) {
    static const char* const kFunc = "CHTTPOfflineImpl::GetFileMd5";
    if (pcFilePath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pcFilePath is null !");
        return nullptr;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "GetFileMd5 bUseZvoFile =%d", bUseZvoFile);
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pcFilePath =%s", OfflineLogText(pcFilePath).c_str());
    std::string strPath = LocalPath(pcFilePath);
    FILE* pFile = FileUniCodeOpen(strPath.c_str(), "rb");
    if (pFile == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Couldn't open file '%s'", OfflineLogText(pcFilePath).c_str());
        return nullptr;
    }
    // The records of a read are written when its piece is taken.
    auto LogRead = [bUseZvoFile](size_t ulSize) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, bUseZvoFile != 0 ? "HTTPAPI_FileFread in" : "fread in");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "uiSize =%d", static_cast<int>(ulSize));
    };
    auto Read = [bUseZvoFile, pFile](unsigned char* pucBuf) -> FilePiece {
        size_t ulSize = bUseZvoFile != 0 ? HTTPAPI_FileFread(pucBuf, 1, OFFLINE_FILE_READ_LEN, pFile)
                                         : fread(pucBuf, 1, OFFLINE_FILE_READ_LEN, pFile);
        return FilePiece{pucBuf, ulSize, ferror(pFile) != 0};
    };
    auto Close = [bUseZvoFile, pFile]() {
        if (bUseZvoFile != 0) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "HTTPAPI_FileFclose in");
            (void)HTTPAPI_FileFclose(pFile);
        } else {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "fclose in");
            (void)fclose(pFile);
        }
    };
    auto* pucBuf = static_cast<unsigned char*>(calloc(OFFLINE_FILE_READ_LEN + 1, 1));
    if (pucBuf == nullptr) {
        Close();
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "cFileBuf malloc fail");
        return nullptr;
    }
    // A second buffer for reading ahead, and the most bytes either buffer
    // has held (the rest of each is still the zeros it was allocated with).
    unsigned char* pucSpare = nullptr;
    size_t ulBufHeld = 0;
    size_t ulSpareHeld = 0;
    auto Held = [&](const FilePiece& stRead) {
        size_t& ulHeld = stRead.pucData == pucBuf ? ulBufHeld : ulSpareHeld;
        ulHeld = std::max(ulHeld, stRead.ulSize);
    };

    unsigned char aucDigest[16] = {0};
    bool bOk = true;
    FilePiece stPiece = Read(pucBuf);
    Held(stPiece);
    LogRead(stPiece.ulSize);
    // A read that fails part-way gives no digest: never the digest of a prefix.
    if (stPiece.bFailed) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "read of '%s' failed", OfflineLogText(pcFilePath).c_str());
        bOk = false;
    } else if (enOfflineMd5Mode == EN_OFFLINE_MD5_BLOCK) {
        ZR_MD5_CTX stCtx;
        if (stPiece.ulSize > OFFLINE_MD5_BLOCK_LARGE) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "(256 * 1024) in");
            ZR_MD5Init(&stCtx);
            ZR_MD5Update(&stCtx, pucBuf, OFFLINE_MD5_BLOCK_LARGE);
            ZR_MD5Final(aucDigest, &stCtx);
        } else if (stPiece.ulSize > OFFLINE_MD5_BLOCK_SMALL) {
            KEM_LOG(LOG_LEVEL_INF, kFunc, "(256) in");
            ZR_MD5Init(&stCtx);
            ZR_MD5Update(&stCtx, pucBuf, OFFLINE_MD5_BLOCK_SMALL);
            ZR_MD5Final(aucDigest, &stCtx);
        } else {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "less than (256)");
            bOk = false;
        }
    } else if (enOfflineMd5Mode == EN_OFFLINE_MD5_TOTAL) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "EN_OFFLINE_MD5_TOTAL in");
        ZR_MD5_CTX stCtx;
        ZR_MD5Init(&stCtx);
        // After a whole first piece, the next piece is read into a second
        // buffer while this one is hashed; a shorter file, or one without a
        // second buffer or thread, is read one piece after the other.
        PieceReadAhead stAhead(Read);
        bool bAhead = false;
        if (stPiece.ulSize == OFFLINE_FILE_READ_LEN) {
            pucSpare = static_cast<unsigned char*>(calloc(OFFLINE_FILE_READ_LEN + 1, 1));
            bAhead = pucSpare != nullptr && stAhead.Start(pucSpare);
        }
        while (stPiece.ulSize > 0) {
            ZR_MD5Update(&stCtx, stPiece.pucData, static_cast<unsigned int>(stPiece.ulSize));
            const FilePiece stHashed = stPiece;
            if (bAhead) {
                stPiece = stAhead.Take();
                stAhead.GiveBack(stHashed);
            } else {
                memset(stHashed.pucData, 0, stHashed.ulSize);
                stPiece = Read(stHashed.pucData);
            }
            Held(stPiece);
            LogRead(stPiece.ulSize);
            if (stPiece.bFailed) {
                KEM_LOG(LOG_LEVEL_ERR, kFunc, "read of '%s' failed", OfflineLogText(pcFilePath).c_str());
                bOk = false;
                break;
            }
        }
        stAhead.Stop();
        ZR_MD5Final(aucDigest, &stCtx);
    } else {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "enOfflineMd5Mode is wrong");
        bOk = false;
    }
    // No piece of the file stays behind in freed memory.
    (void)kem_memset_s(pucBuf, OFFLINE_FILE_READ_LEN + 1, 0, ulBufHeld);
    free(pucBuf);
    if (pucSpare != nullptr) {
        (void)kem_memset_s(pucSpare, OFFLINE_FILE_READ_LEN + 1, 0, ulSpareHeld);
        free(pucSpare);
    }
    Close();
    if (!bOk) {
        return nullptr;
    }
    char* pcMd5 = static_cast<char*>(calloc(33, 1));
    if (pcMd5 == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pGetMD5 malloc fail");
        return nullptr;
    }
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof(aucDigest); ++i) {
        pcMd5[2 * i] = kHex[aucDigest[i] >> 4];
        pcMd5[2 * i + 1] = kHex[aucDigest[i] & 0x0F];
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "pGetMD5 : %s ", pcMd5);
    return pcMd5;
}

uint32_t CHTTPOfflineImpl::OfflineIsCompressFile(const char* pcFileName) {
    if (pcFileName == nullptr) {
        return 0;
    }
    for (const char* pcName : kCompressNames) {
        if (OSAD_StrStr(pcFileName, pcName) != nullptr) {
            KEM_LOG(LOG_LEVEL_INF, "CHTTPOfflineImpl::OfflineIsCompressFile", "%s is compress file",
                    OfflineLogText(pcFileName).c_str());
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Label scanning
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::InitLumoLibrary(int32_t iListCompressFileType) {
    static const char* const kFunc = "CHTTPOfflineImpl::InitLumoLibrary";
    {
        CtrlGuard stLock(*this);
        if (m_enServerMode != OFFLINE_SERVER_MODE_CLOUD) {
            return OFFLINE_OK;
        }
    }
    std::string strFolder = OwnFolder();
    void* pvLibrary = nullptr;
    if (strFolder.empty()) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "label library %s not looked for: the folder of this library is unknown",
                OFFLINE_LABEL_LIBRARY_NAME);
    } else {
        // The host learns from this line where the scanner belongs and why
        // it was not taken (missing, unreadable, wrong architecture...).
        std::string strPath = strFolder + "/" + OFFLINE_LABEL_LIBRARY_NAME;
        pvLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (pvLibrary == nullptr) {
            const char* pcWhy = dlerror();
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "label library %s cannot be loaded: %s", strPath.c_str(),
                    pcWhy != nullptr ? pcWhy : "no reason given");
        }
    }
    if (pvLibrary == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Load GEBLIBRARY fail. \n");
        return OFFLINE_E_LABEL_LIBRARY_LOAD;
    }
    {
        CtrlGuard stLock(*this);
        m_hLabelLibrary = pvLibrary;
    }
    LumoEntryPoints stFound = {
        reinterpret_cast<LumoSetCheckEnvFn>(dlsym(pvLibrary, "SetCheckEnv")),
        reinterpret_cast<LumoCheckFileFn>(dlsym(pvLibrary, "CheckFile")),
        reinterpret_cast<LumoReleaseMemoryFn>(dlsym(pvLibrary, "ReleaseMemory")),
    };
    if (stFound.pfnSetCheckEnv == nullptr || stFound.pfnCheckFile == nullptr || stFound.pfnReleaseMemory == nullptr) {
        {
            CtrlGuard stLock(*this);
            m_hLabelLibrary = nullptr;
        }
        dlclose(pvLibrary);
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Get Lumo function NULL !");
        return OFFLINE_E_LABEL_LIBRARY_FUNCTION;
    }
    if (g_pstLumo.load() == nullptr) {
        auto* pstNew = new LumoEntryPoints(stFound);
        const LumoEntryPoints* pstNone = nullptr;
        if (!g_pstLumo.compare_exchange_strong(pstNone, pstNew)) {
            delete pstNew;  // published by another login meanwhile
        }
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "iListCompressFileType: %d ", iListCompressFileType);
    (void)stFound.pfnSetCheckEnv("", iListCompressFileType);
    return OFFLINE_OK;
}

uint32_t CHTTPOfflineImpl::CheckLumoLabel(const char* pcPath, uint32_t iCompressCheckType, uint32_t iCheckItem,
                                          uint32_t enServerMode) {
    static const char* const kFunc = "CHTTPOfflineImpl::CheckLumoLabel";
    if (enServerMode != OFFLINE_SERVER_MODE_CLOUD) {
        return OFFLINE_OK;
    }
    const LumoEntryPoints* pstLumo = g_pstLumo.load();
    if (pstLumo == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "Check_File or Release_Memory is NULL.");
        return OFFLINE_E_LABEL_LIBRARY_FUNCTION;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "iCheckItem: %d ,iCompressCheckType: %d", iCheckItem, iCompressCheckType);
    if (pcPath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pointer is NULL.");
        return OFFLINE_E_INVALID_PARAM;
    }
    // A path the scanner cannot be given cannot be checked: such a file is
    // not let through unchecked.
    char16_t* pwcPath = KEM_Utf8ToUnicodeW(pcPath);
    if (pwcPath == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "path is not UTF-8, the file cannot be checked");
        return OFFLINE_E_FILE_UNREADABLE;
    }
    char* pcVerdict = pstLumo->pfnCheckFile(pwcPath, static_cast<int32_t>(iCheckItem),
                                            static_cast<int32_t>(iCompressCheckType), "", "", 0);
    int32_t iResultType = 0;
    if (pcVerdict != nullptr) {
        uint32_t ulRet = xmlGetLabelResultType(pcVerdict, &iResultType);
        if (ulRet != ZEL_XML_OK) {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "ZEL_XML_Parse failed uiRet:%u", ulRet);
            KEM_StrMemFree(pwcPath);
            pstLumo->pfnReleaseMemory(pcVerdict);
            return OFFLINE_E_INVALID_PARAM;
        }
    }
    KEM_StrMemFree(pwcPath);
    pstLumo->pfnReleaseMemory(pcVerdict);
    if (iResultType == OFFLINE_LABEL_REFUSED_TYPE) {
        KEM_LOG(LOG_LEVEL_INF, kFunc, "ZIRALabel is 1, can't be uploaded. ");
        return OFFLINE_E_LABEL_REFUSED;
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "ZIRALabel is not 1, could be uploaded. ");
    return OFFLINE_OK;
}

uint32_t xmlGetLabelResultType(const char* pcXml, int32_t* piResultType) {
    if (piResultType == nullptr) {
        return ZEL_XML_E_PARAM;
    }
    *piResultType = 0;
    ZEL_XML_NODE pstRoot = nullptr;
    uint32_t ulRet = ZEL_XML_Parse(pcXml, &pstRoot);
    if (ulRet != ZEL_XML_OK) {
        return ulRet;
    }
    const char* pcValue = nullptr;
    if (xmlGetNoteValueByName(pstRoot, OFFLINE_LABEL_RESULT_PATH, &pcValue) == OFFLINE_OK) {
        int32_t iNumber = 0;
        if (OSAD_StrToInt32(pcValue, &iNumber) == 0) {
            *piResultType = iNumber;
        }
    }
    ZEL_XML_Free(pstRoot);
    return ZEL_XML_OK;
}

uint32_t xmlGetNoteValueByName(ZEL_XML_NODE pRootNote, const char* pcUrl, const char** ppcNoteValue) {
    static const char* const kFunc = "xmlGetNoteValueByName";
    if (pRootNote == nullptr || pcUrl == nullptr || ppcNoteValue == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "RootNote or pcUrl or ppcNoteValue is NULL");
        return OFFLINE_E_INVALID_PARAM;
    }
    ZEL_XML_NODE pstNode = nullptr;
    uint32_t ulRet = ZEL_XML_GetNodeByUrl(pRootNote, pcUrl, &pstNode);
    if (ulRet != ZEL_XML_OK) {
        KEM_LOG(LOG_LEVEL_WAR, kFunc, "ZEL_XML_GetNodeByUrl failed uiRet:%u, url:%s", ulRet, pcUrl);
        return ulRet;
    }
    uint32_t ulLen = 0;
    ulRet = ZEL_XML_GetNodeValue(pstNode, &ulLen, 0, 0, ppcNoteValue);
    if (ulRet != ZEL_XML_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "ZEL_XML_GetNodeValue failed uiRet:%u, url:%s", ulRet, pcUrl);
        return ulRet;
    }
    return *ppcNoteValue != nullptr ? OFFLINE_OK : OFFLINE_E_INVALID_PARAM;
}
