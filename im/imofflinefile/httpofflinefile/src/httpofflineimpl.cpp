// The engine object: its life, the two compositions of the interface and the
// transport's security settings.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "log/logadapt.h"

namespace {

// The engine object lives in static storage: made before every other static
// object of the library (loading starts nothing) and never destroyed. Threads
// of the library (logout, refresh, probes, the dispatcher, timers, transfers)
// may still run while the process exits or after a host's dlclose, and must
// find the object, its mutexes and its condition variables intact.
class EngineStorage {
public:
    EngineStorage() { new (m_aucBytes) CHTTPOfflineImpl(); }
    CHTTPOfflineImpl& Engine() { return *std::launder(reinterpret_cast<CHTTPOfflineImpl*>(m_aucBytes)); }

private:
    alignas(CHTTPOfflineImpl) unsigned char m_aucBytes[sizeof(CHTTPOfflineImpl)];
};
static_assert(std::is_trivially_destructible<EngineStorage>::value, "the engine must outlive every thread");

EngineStorage g_stOfflineImpl __attribute__((init_priority(101)));

struct CipherSuiteName {
    uint32_t ulId;
    const char* pcName;
};

// Numeric suite identifiers (0x03000000 + the TLS cipher-suite number) and
// their OpenSSL names.
const CipherSuiteName kCipherSuites[] = {
    {0x03000001, "NULL-MD5"},
    {0x03000002, "NULL-SHA"},
    {0x03000004, "RC4-MD5"},
    {0x03000005, "RC4-SHA"},
    {0x03000009, "DES-CBC-SHA"},
    {0x0300000A, "DES-CBC3-SHA"},
    {0x03000012, "EDH-DSS-DES-CBC-SHA"},
    {0x03000013, "EDH-DSS-DES-CBC3-SHA"},
    {0x03000015, "EDH-RSA-DES-CBC-SHA"},
    {0x03000016, "EDH-RSA-DES-CBC3-SHA "},
    {0x03000018, "ADH-RC4-MD5"},
    {0x0300001A, "ADH-DES-CBC-SHA"},
    {0x0300001B, "ADH-DES-CBC3-SHA"},
    {0x0300002F, "AES128-SHA"},
    {0x03000032, "DHE-DSS-AES128-SHA"},
    {0x03000033, "DHE-RSA-AES128-SHA"},
    {0x03000034, "ADH-AES128-SHA"},
    {0x03000035, "AES256-SHA"},
    {0x03000038, "DHE-DSS-AES256-SHA"},
    {0x03000039, "DHE-RSA-AES256-SHA"},
    {0x0300003A, "ADH-AES256-SHA"},
    {0x0300003B, "NULL-SHA256"},
    {0x0300003C, "AES128-SHA256"},
    {0x0300003D, "AES256-SHA256"},
    {0x03000040, "DHE-DSS-AES128-SHA256"},
    {0x03000067, "DHE-RSA-AES128-SHA256"},
    {0x0300006A, "DHE-DSS-AES256-SHA256"},
    {0x0300006B, "DHE-RSA-AES256-SHA256"},
    {0x0300006C, "ADH-AES128-SHA256"},
    {0x0300006D, "ADH-AES256-SHA256"},
    {0x0300009C, "AES128-GCM-SHA256"},
    {0x0300009D, "AES256-GCM-SHA384"},
    {0x0300009E, "DHE-RSA-AES128-GCM-SHA256"},
    {0x0300009F, "DHE-RSA-AES256-GCM-SHA384"},
    {0x030000A2, "DHE-DSS-AES128-GCM-SHA256"},
    {0x030000A3, "DHE-DSS-AES256-GCM-SHA384"},
};

// Appends a piece when it fits whole (with the NUL) into the buffer; a piece
// that does not fit ends the text there.
bool AppendPiece(char* pcText, size_t ulSize, size_t* pulLen, const char* pcPiece) {
    size_t ulPiece = strlen(pcPiece);
    if (*pulLen + ulPiece + 1 > ulSize) {
        return false;
    }
    memcpy(pcText + *pulLen, pcPiece, ulPiece);
    *pulLen += ulPiece;
    pcText[*pulLen] = '\0';
    return true;
}

}  // namespace

CHTTPOfflineImpl& CHTTPOfflineImpl::Instance() { return g_stOfflineImpl.Engine(); }

CHTTPOfflineImpl::CHTTPOfflineImpl()
    : m_enInitState(OFFLINE_SDK_UNINIT),
      m_enLoginSate(0),
      m_enServerMode(OFFLINE_SERVER_MODE_NONE),
      refreshTokenTimer(nullptr),
      m_pcToken(nullptr),
      m_pcRefreshToken(nullptr),
      m_lToExpiredAt(0),
      m_stProxy(),
      m_stReverseProxy(),
      m_stTlsPara(),
      timeout(0),
      tryConnectTimeout(0),
      m_stUserInfo(),
      EncryTrans(0),
      m_pstCurAuthSer(nullptr),
      m_pstCurTransSer(nullptr),
      TlsMode(1),
      DSCP(0),
      m_enLogIn(OFFLINE_LOGOUT),
      m_bSearchEffecServer(0),
      m_iServerUrlNum(0),
      ServerExpiredAt(0),
      m_pcUserId(nullptr),
      m_pcGroupSpaceId(nullptr),
      MaxFileSize(OFFLINE_DEFAULT_MAX_FILE_SIZE),
      PartTrans(0),
      MinPartSize(0),
      m_ulPartTransSize(0),
      NotifyFn(nullptr),
      m_hLabelLibrary(nullptr),
      m_stTlsKeyPw(),
      m_ulLoginSession(0),
      m_ulLogoutSession(0),
      m_ulLogoutDoneSession(0),
      m_ulProbeRound(0),
      m_ulRefreshTimerGen(0),
      m_ulDispatcherEpoch(0),
      m_iDispatcherCount(0),
      m_bUnloading(false),
      m_bTransportUniniting(false) {}

CHTTPOfflineImpl::~CHTTPOfflineImpl() {
    // Never run for the one engine object, which outlives the process's exit
    // handlers (EngineStorage). Any other object releases what it holds here
    // without a transport call.
    m_bUnloading.store(true);
    try {
        ReleaseLoginInfo();
        OfflineCtrlUninit();
    } catch (...) {
    }
    // The block storage and the engine mutex stay: detached threads that are
    // still running at unload must not find them freed.
}

uint32_t CHTTPOfflineImpl::OfflineDeleteFile(char* pcChar) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineDeleteFile";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    if (pcChar == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "pcChar is NULL.");
        KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
        return OFFLINE_E_INVALID_PARAM;
    }
    OfflineDeleteFileInfo stDeleteFile = {pcChar, nullptr, nullptr, nullptr};
    uint32_t ulRet = OfflineDeleteServerFile(&stDeleteFile);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineDeleteServerFile fail ulRet = %d", ulRet);
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflineJustlogout() {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflineJustlogout";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = OfflineLogout();
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflineLogout fail .");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

// ---------------------------------------------------------------------------
// Transport security settings. The engine keeps none of them; they take no
// engine lock and do not depend on the SDK state.
// ---------------------------------------------------------------------------

uint32_t CHTTPOfflineImpl::OfflineSetCipherList(uint32_t* puiCipherList, uint32_t uiCount) {
    if (puiCipherList == nullptr || uiCount == 0) {
        return OFFLINE_R_FAILED;
    }
    char acText[OFFLINE_CIPHER_TEXT_LEN] = {0};
    size_t ulLen = 0;
    bool bRoom = true;
    for (uint32_t i = 0; i < uiCount && bRoom; ++i) {
        for (const CipherSuiteName& stRow : kCipherSuites) {
            if (stRow.ulId != puiCipherList[i]) {
                continue;
            }
            bRoom = AppendPiece(acText, sizeof(acText), &ulLen, stRow.pcName);
            if (bRoom && i + 1 != uiCount) {
                bRoom = AppendPiece(acText, sizeof(acText), &ulLen, ":");
            }
            if (!bRoom) {
                break;
            }
        }
    }
    return HTTPAPI_setOfflineCipherList(acText);
}

uint32_t CHTTPOfflineImpl::OfflinefileJustSetSystemTrustCAs(char** certs, int32_t count) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflinefileJustSetSystemTrustCAs";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Set system trust CAs: %d", count);
    uint32_t ulRet = OfflinefileSetSystemTrustCAs(certs, count);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "OfflinefileSetSystemTrustCAs failed !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflinefileSetSystemTrustCAs(char** certs, int32_t count) {
    return HTTPAPI_SetSystemTrustCAsAdapt(certs, count);
}

uint32_t CHTTPOfflineImpl::OfflinefileJustRegisterVerifyCallback(offLineCertVerifyFunc callback) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflinefileJustRegisterVerifyCallback";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = HTTPAPI_RegisterVerifyCallback(callback);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_RegisterVerifyCallback failed !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}

uint32_t CHTTPOfflineImpl::OfflinefileJustSetSystemVerify(uint32_t flag) {
    static const char* const kFunc = "CHTTPOfflineImpl::OfflinefileJustSetSystemVerify";
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Enter...");
    uint32_t ulRet = HTTPAPI_SetSystemVerify(flag);
    if (ulRet != OFFLINE_OK) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "HTTPAPI_SetSystemVerify failed !");
    }
    KEM_LOG(LOG_LEVEL_INF, kFunc, "Leave...");
    return ulRet;
}
