/*
 * httpofflineimpl.h - the offline-file engine: the one CHTTPOfflineImpl object
 * behind the exported kem_offlinefile_* functions, its control blocks, the
 * response queue and dispatcher, and the synchronous exchange frame.
 *
 * Rules every engine source follows. Each rule is carried out in one place,
 * named after it; no other code does what that place does.
 *
 * Engine mutex. It guards the login fields, the servers, the control blocks
 * (every field), the part lists, the multi-part run records and the response
 * queue. It is recursive, owned by the control-block table
 * (COfflineCtrlTable::Lock/Unlock, made once by MakeMutex) and taken through
 * CtrlGuard (or LockCtrl/UnlockCtrl). It is never held across a transport
 * request, a wait, a sleep or a host callback.
 *
 * Lock order. The engine's life lock (initialisation and final release),
 * the lock that makes the engine mutex, the engine mutex, the wait's lock;
 * the logging library's locks after all of them (EN_OFFLINE_LOCK_RANK).
 * Debug builds check it on every acquire (OfflineLockTaking, a per-thread
 * record of the ranks held) and stop a wait under the engine mutex
 * (OfflineLockNoneHeldForWait); TSan's deadlock detector checks it in CI.
 *
 * Uses and generations. A block is one slot of the table; its index is the
 * transport handle. COfflineCtrlTable::Take starts a use and gives it a new
 * generation (CreateOfflineCtrl is the engine's one caller); a path that may
 * run after the use has ended (transport callbacks, timer expiries, workers,
 * part completions, queued messages) carries {handle, generation}
 * (OfflineCtrlRef, PackCtrlRef for a thread or timer argument) and finds the
 * block with COfflineCtrlTable::CurrentLocked (GetOfflineCtrlIfCurrent) or
 * runs under WithUse, which answer nothing once that use has ended.
 * Generation 0 never names a use.
 *
 * States. COfflineCtrlTable::SetStateLocked is the one writer of enCtrlState
 * (Take and the release write state 1 and 0); its transition table
 * (StateChangeAllowed) refuses any other change, and every change is logged
 * at the debug level.
 *
 * Pins. A path that calls the transport on a handle outside the engine mutex
 * (or needs the handle to stay its use's across a longer step) holds a
 * COfflineCtrlTable::Pin; a release or cancel that comes meanwhile ends the
 * use at once and the last unpin releases the block.
 *
 * The one result. Every transfer (upload, download, multi-part upload) has
 * one final result, and COfflineCtrlTable::ClaimLocked decides who delivers
 * it: open -> delivering (uploads through ClaimUploadResultLocked, downloads
 * in DownloadRspNotifyProcess and DownloadFileTimerProc), open -> settled ->
 * delivering for a multi-part upload whose threads settle its outcome first
 * (SettleMultiPartLocked), and ended for a use that ends without a result.
 * The path whose claim succeeds delivers the result and releases the block;
 * every other path stops.
 *
 * Releases. Only the owner of a use releases it (COfflineCtrlTable::Release,
 * through FreeOfflineCtrlIfCurrent or FreeOfflineCtrlContent). A release the
 * owner did not ask for - the host's, a cancel, the logout's - goes through
 * the one switch COfflineCtrlTable::MarkRelease, which releases an idle
 * transfer at once, ends a pinned one or marks a busy one
 * OFFLINE_CTRL_USED_RELEASEREQ for its owner. Only blocks of a host transfer
 * (enCtrlKind upload or download) are the host's to release. A path that
 * gives up on a use it owns releases the block: a block left taken keeps a
 * pending uninitialisation waiting.
 *
 * Waits. Where the engine waits for a state (a re-login's or a logout's end,
 * a free part slot, a part's end, a probe's answer, the dispatcher's next
 * message) it waits on the table's COfflineWait (WaitFor/WaitChange);
 * whoever changes such a state notifies it (the table does for every state,
 * claim and release). Nobody waits holding the engine mutex.
 *
 * Uninitialisation with a busy block leaves the SDK releasing (state 2); the
 * dispatcher goes on delivering results and completes the release on its own
 * thread once every block is idle (never on a transport or timer thread).
 *
 * Response queue. Producers push RspNotifyMsg records (PushRspNotify) that
 * carry the generation of the block's use; the dispatcher (DispatchRspNotify)
 * hands type 1 to UploadRspNotifyProcess and type 2 to
 * DownloadRspNotifyProcess on its own thread, in arrival order, while the SDK
 * is initialised or releasing.
 *
 * Synchronous requests use the frame of RunSyncExchange / SendSyncRequest
 * (OfflineSyncExchange describes one request). The session requests (login,
 * sign-on, refresh, logout, server probe) take their descriptor from one
 * table, kSessionRequests (httpofflineimpl_session.cpp), which also says what
 * each answers when a send brings no reply.
 *
 * Secrets. Passwords, tokens and bodies or replies that carry them are wiped
 * before they are freed (httpofflineimpl_secret.h; the frame for bodies and
 * replies it is told are secret) and never logged in clear (OfflineLogText).
 *
 * Test stand-ins. The calls a test program may stand in for go through
 * COfflineEngineCalls (CHTTPOfflineImpl::Calls); the engine's data is
 * reached from tests only through CHTTPOfflineImplTestPeer.
 */
#ifndef KEM_HTTPOFFLINEIMPL_H
#define KEM_HTTPOFFLINEIMPL_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_ctrltable.h"
#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"
#include "platform/httptrans/httpapi.h"
#include "platform/osad/osad.h"
#include "platform/xml/zel_xml.h"

/* ------------------------------------------------------------------------ */
/* Limits and fixed values                                                   */
/* ------------------------------------------------------------------------ */

#define OFFLINE_DISPATCH_IDLE_MS    100u  /* dispatcher's wait when the queue is empty */
#define OFFLINE_BUILD_REVISION      26954
#define OFFLINE_LOG_FILE_NAME       "kem_offlinefile.log"
#define OFFLINE_SECRET_BLOCK_LEN    512u  /* ciphertext block of a kept password */
#define OFFLINE_SECRET_KEY_LEN      32u
#define OFFLINE_SECRET_IV_LEN       16u
#define OFFLINE_CIPHER_TEXT_LEN     1024u /* cipher-list text given to the transport */
#define OFFLINE_TRANSFER_IDLE_MS    150000u /* inactivity limit of a single upload or a download */
#define OFFLINE_MAX_DOWNLOAD_REDIRECTS 10u  /* 307 replies the engine follows in one download */
#define OFFLINE_DEFAULT_MAX_FILE_SIZE 0xC0000000ull
#define OFFLINE_DEFAULT_MIN_PART_SIZE 0x2800000ull  /* 40 MiB */
#define OFFLINE_DEFAULT_PART_SIZE   0x500000ull     /* 5 MiB */
#define OFFLINE_MODULE              "offline"
#define OFFLINE_SESSION_TIMEOUT_S   10u     /* time-out of login, refresh, logout and probe requests */
#define OFFLINE_APP_ID              "dovrix"
#define OFFLINE_REFRESH_MIN_S       600     /* lifetimes up to this refresh after it */
#define OFFLINE_REFRESH_AHEAD_S     120     /* longer ones this long before they run out */
#define OFFLINE_PROBE_POLL_MS       100u
#define OFFLINE_LOGOUT_WAIT_MS      11000u /* longest wait of a logout for its thread */
#define OFFLINE_MAX_FILE_NAME_LEN   765u
#define OFFLINE_FILE_READ_LEN       0x500000u /* one read of a local file */
#define OFFLINE_MD5_BLOCK_LARGE     0x40000u  /* leading block of a file above it */
#define OFFLINE_MD5_BLOCK_SMALL     256u      /* leading block of a smaller file */
#define OFFLINE_LABEL_LIBRARY_NAME  "libLumoToolX86.so"
#define OFFLINE_LABEL_RESULT_PATH   "CheckDutyInfo.FileInfo.ResultType"
#define OFFLINE_LABEL_REFUSED_TYPE  4
/* A reply is read only when its JSON holds at most OFFLINE_REPLY_MAX_VALUES
 * values; a listing, search or version reply at most max(that,
 * OFFLINE_LIST_VALUES_PER_ENTRY x entries kept), and of its entries at most
 * OFFLINE_LIST_MAX_ENTRIES are kept (the asked limit when it is lower and
 * not 0). That bounds what reading a reply costs: the JSON library's tree
 * and the reader's entries take at most about 420 bytes a value (a reply of
 * empty objects), so about 27 MiB for a reply and 260 MiB for a listing of
 * 10000 entries. */
#define OFFLINE_REPLY_MAX_VALUES      65536u
#define OFFLINE_LIST_MAX_ENTRIES      10000u
#define OFFLINE_LIST_VALUES_PER_ENTRY 64u

/* ------------------------------------------------------------------------ */
/* States                                                                    */
/* ------------------------------------------------------------------------ */

enum EN_OFFLINE_INIT_STATE : uint32_t {
    OFFLINE_SDK_UNINIT    = 0,
    OFFLINE_SDK_INITED    = 1,
    OFFLINE_SDK_RELEASING = 2, /* uninitialised with a busy block; the last release completes it */
};

enum EN_OFFLINE_LOGIN_STATE : uint32_t {
    OFFLINE_LOGOUT    = 0,
    OFFLINE_LOGGING   = 1,
    OFFLINE_LOGGED_IN = 2,
};

enum EN_OFFLINE_SERVER_MODE : uint32_t {
    OFFLINE_SERVER_MODE_NONE  = 0,
    OFFLINE_SERVER_MODE_CLOUD = 1,
    OFFLINE_SERVER_MODE_QV    = 2,
};

/* Digest kinds of GetFileMd5. */
enum EN_OFFLINE_MD5_MODE : uint32_t {
    EN_OFFLINE_MD5_TOTAL = 0, /* the whole file */
    EN_OFFLINE_MD5_BLOCK = 1, /* its leading block */
};

/* Response message types and result callback types. */
#define OFFLINE_RSP_UPLOAD        1u
#define OFFLINE_RSP_DOWNLOAD      2u
#define OFFLINE_CALLBACK_UPLOAD   1u
#define OFFLINE_CALLBACK_DOWNLOAD 2u
#define OFFLINE_CALLBACK_DEFAULT  4u

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* An entry of the response queue. */
struct RspNotifyMsg {
    uint32_t ulType = 0;        /* OFFLINE_RSP_UPLOAD or OFFLINE_RSP_DOWNLOAD */
    uint32_t ulHandle = 0;
    uint32_t ulCode = 0;        /* transport code of the completion */
    uint32_t ulStatusCode = 0;  /* HTTP status, 0 without a reply */
    uint32_t ulBodyLen = 0;
    std::string strBody;
    std::string strLocation;    /* "Location" of a 307 */
    uintptr_t ulUserWord = 0;   /* completion word, or the block's userInfo */
    std::string strFetchedUrl;  /* download: the URL the transport fetched last */
    uint32_t ulGeneration = 0;  /* the use of the block the message belongs to */
    uint32_t ulLoginSession = 0; /* the login session of that transfer (set when it is queued) */
};

/* Proxy settings of the login; the password is kept only enciphered. */
struct OfflineProxyRecord {
    char* proxyIP;
    uint32_t proxyPort;
    uint32_t proxyAuthMode; /* 0 none, 1 to 3 */
    char* proxyUserName;
    unsigned char* pucProxyPd; /* OFFLINE_SECRET_BLOCK_LEN bytes of ciphertext, or NULL */
    unsigned char aucKey[OFFLINE_SECRET_KEY_LEN];
    unsigned char aucIv[OFFLINE_SECRET_IV_LEN];
    uint32_t ulPdLen;          /* ciphertext bytes */
};

struct OfflineReverseProxyRecord {
    char* reverseProxyIP;
    uint32_t reverseProxyPort;
};

/* The user and device record of the login; the password is kept only enciphered. */
struct OfflineUserRecord {
    char* LoginName;
    unsigned char* pucPassWord; /* OFFLINE_SECRET_BLOCK_LEN bytes of ciphertext, or NULL */
    char* pcParam;              /* sign-on path element */
    char* pcLoginType;
    char* pcDeviceType;
    char* DeviceName;
    char* DeviceOS;
    char* pcDeviceSN;
    char* DeviceVersion;
    char* pcAccessToken;
    uint32_t bSsoLogin;
    unsigned char aucKey[OFFLINE_SECRET_KEY_LEN];
    unsigned char aucIv[OFFLINE_SECRET_IV_LEN];
    uint32_t ulPassWordLen;
};

/* A secret held enciphered: OFFLINE_SECRET_BLOCK_LEN bytes of ciphertext
 * (or NULL) under a key and IV of its own. */
struct OfflineSecretRecord {
    unsigned char* pucCipher;
    unsigned char aucKey[OFFLINE_SECRET_KEY_LEN];
    unsigned char aucIv[OFFLINE_SECRET_IV_LEN];
    uint32_t ulLen;            /* ciphertext bytes */
};

/* The two records of one host. */
struct PairServer {
    HttpServerInfo* pstHttpSer;
    HttpServerInfo* pstHttpsSer;
};

enum EN_OFFLINE_SERVER_ROLE : uint32_t {
    OFFLINE_SERVER_TRANS = 0, /* the transfer server: most requests */
    OFFLINE_SERVER_AUTH  = 1, /* the authentication server: login, refresh, logout, deletes */
    OFFLINE_SERVER_GIVEN = 2, /* a server the request names itself (a probe) */
};

/*
 * One synchronous request of the exchange frame. The defaults are those of a
 * drive operation: transfer server, "Authorization" (the bare token) then
 * "Content-Type: application/json", status 200 accepted.
 */
struct OfflineSyncExchange {
    const char* pcCaller = "CHTTPOfflineImpl::RunSyncExchange"; /* name the log lines carry */
    const char* pcMethod = "GET";
    std::string strPath;                 /* appended to the server's URL text */
    bool bPathIsUrl = false;             /* strPath is the whole URL (an upload URL the server gave) */
    EN_OFFLINE_SERVER_ROLE enServer = OFFLINE_SERVER_TRANS;
    std::string strGivenUrl;             /* OFFLINE_SERVER_GIVEN: that server's URL text */
    uint32_t ulGivenTlsMode = 0;         /* ... and its TLS mode */
    /* Entry method: what must be held under the engine mutex (else
     * ulNotLoggedInCode, logged as pcNotLoggedInText). */
    bool bNeedUserId = true;
    bool bNeedToken = true;
    const char* pcNotLoggedInText = "UserId or Token or CurServerUrl is null!";
    uint32_t ulNotLoggedInCode = OFFLINE_E_NOT_LOGGED_IN;
    /* Runs first, under the same hold of the engine mutex: 0, or the code to
     * answer (it logs why). It may fill what the request takes from the
     * login (path, headers) so that all of it is of one moment. */
    std::function<uint32_t()> fnHeldCheck;
    uint32_t ulTimeOut = 0;              /* 0 keeps the login's time-outs */
    /* SendSyncRequest on a block the caller does not own alone (a host
     * transfer's own handle): the generation of that use, which is pinned
     * for the request (0x8006104 once the use has ended). 0: no pin. */
    uint32_t ulPinGeneration = 0;
    const char* pcTag = nullptr;         /* NULL, or "Test" */
    bool bMarkRunning = false;           /* engine-internal request: the block runs in state 2 */
    bool bRepeatable = false;            /* the request only reads: it is sent again when its kept
                                            connection turns out dead (HTTPAPI_SetRequestRepeatable) */
    /* Request method. */
    bool bAuthorization = true;
    bool bContentType = true;
    std::vector<std::pair<std::string, std::string>> vecExtraHeads; /* after the default two */
    bool bHeadFailureFatal = false;      /* a refused header answers transport code + 0x8006100 */
    bool bRawTransportCode = false;      /* transport failures answer the transport's code unchanged */
    std::function<uint32_t(stHttpBody* pstBody)> fnBuildBody; /* empty: no body; else fills an
                                                                  Offline_strdup text, freed by the frame */
    bool bSecretBody = false;            /* the body holds a secret: wiped before it is freed */
    bool bSecretReply = false;           /* the reply holds secrets: its body is wiped before release */
    std::vector<uint32_t> vecAccepted = {200};
    std::function<uint32_t(stHttpRsp* pstRsp)> fnReadReply;   /* accepted status; empty: 0 */
    std::function<uint32_t(stHttpRsp* pstRsp)> fnRefused;     /* other status; empty: ParseHttpRsp
                                                                  into pstHttpInfo and the status */
    uint32_t ulNoReplyCode = OFFLINE_E_REPLY; /* a send without a reply record */
    /* The request's own log lines, where it has them: the level-2 line
     * before the send (NULL: "before <method> HTTPAPI_ReqSynSend.") and the
     * text before the transport's code when the send fails (NULL: the
     * frame's line with the code and the transport's reason). */
    const char* pcBeforeSendText = nullptr;
    const char* pcSendFailedText = nullptr;
    OfflineHttpInfo* pstHttpInfo = nullptr;
    uint32_t* pulStatus = nullptr;       /* receives the HTTP status when a reply came */
};

/* ------------------------------------------------------------------------ */
/* The engine                                                                */
/* ------------------------------------------------------------------------ */

class CHTTPOfflineImpl;

/*
 * The engine's calls that a test program may stand in for. The engine makes
 * each of them through CHTTPOfflineImpl::Calls() at the one place named
 * below; this class, the default, runs the engine's own method. A stand-in
 * derives from it, marks its methods override (a changed signature then
 * does not compile), calls the base for the real behaviour, and is installed
 * through the engine's test peer.
 */
class COfflineEngineCalls {
public:
    COfflineEngineCalls() = default;
    COfflineEngineCalls(const COfflineEngineCalls&) = delete;
    COfflineEngineCalls& operator=(const COfflineEngineCalls&) = delete;
    virtual ~COfflineEngineCalls() = default;
    /* The dispatcher's processing of an upload's or a download's result
     * message (DispatchRspNotify). */
    virtual uint32_t UploadRspNotifyProcess(CHTTPOfflineImpl& stEngine, RspNotifyMsg* pstMsg);
    virtual uint32_t DownloadRspNotifyProcess(CHTTPOfflineImpl& stEngine, RspNotifyMsg* pstMsg);
    /* The share-link chain after a mode-1 upload (UploadRspNotifyProcess). */
    virtual uint32_t GetShareLinkInfoV2(CHTTPOfflineImpl& stEngine, const char* pcOwnerId, const char* pcFileId,
                                        const char* pcMd5, uint32_t* pulStatus, char** ppcUrl,
                                        char** ppcPlainAccessCode, int64_t* pllCreated, int64_t* pllModified);
    /* The pre-upload of a multi-part upload (RunMultiPartUpload). */
    virtual uint32_t PreUploadFile(CHTTPOfflineImpl& stEngine, OfflineCtrlRef stRef, uint32_t* pulStatus);
    /* The failure report of an upload that ends without a transfer result:
     * a multi-part upload that settled (ReportSettledMultiPart), an upload
     * that found no login (CheckOfflineLogined). */
    virtual uint32_t UploadFileErrorPro(CHTTPOfflineImpl& stEngine, OfflineCtrlRef stRef, uint32_t ulCode,
                                        uint32_t ulStatus, uint32_t ulType);
};

class CHTTPOfflineImpl : public IHttpOfflineFile {
public:
    CHTTPOfflineImpl();
    CHTTPOfflineImpl(const CHTTPOfflineImpl&) = delete;
    CHTTPOfflineImpl& operator=(const CHTTPOfflineImpl&) = delete;

    /* The one object, from load to unload. */
    static CHTTPOfflineImpl& Instance();

    /* Slots 0 to 36 of IHttpOfflineFile, in order. */
    uint32_t OfflineInitlogin(OfflineConfig* pstConfig, OfflineLoginInfo* pstLoginInfo,
                              OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult) override;
    uint32_t OfflineJustInit(OfflineConfig* pstConfig) override;
    uint32_t OfflineOpenLog(OfflineLogConfig* pstLogConfig) override;
    uint32_t OfflineCloseLog() override;
    uint32_t OfflineSetLogParams(OfflineLogConfig* pstLogConfig) override;
    uint32_t OfflineJustlogin(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                              uint32_t* pLogInResult) override;
    uint32_t OfflineUploadFile(OfflineUpFileInfo* pUpFileInfo, uint32_t* pFileHandle,
                               offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) override;
    uint32_t OfflineGetResumeUpURL(uint32_t uiFileHandle, char** ppcFileId, char** ppcResumeUpURL,
                                   char** ppcResumeDownURL, char** ppcMd5, char** ppcSignature) override;
    uint32_t OfflineDownloadfile(OfflineDownFileInfo* pDownFileInfo, uint32_t* pFileHandle,
                                 offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) override;
    uint32_t OfflineDeleteServerFile(OfflineDeleteFileInfo* pcDeleteFile) override;
    uint32_t OfflineDeleteServerFolder(OfflineDeleteFolderInfo* delete_folder, OfflineHttpInfo* http_info) override;
    uint32_t OfflineGetGroupFileUrl(char* group_space_id, uint32_t file_id, char** download_url,
                                    OfflineHttpInfo* http_info) override;
    uint32_t OfflineGetShareLink(uint32_t owner_id, uint32_t node_id, char** share_link) override;
    uint32_t OfflineRemoteCopy(OfflineAccountList* account_list, OfflineRemoteCopyInfo* remotecopy_info) override;
    uint32_t OfflineDeleteFile(char* pcChar) override;
    uint32_t OfflineRelease(uint32_t uiFileHandle) override;
    uint32_t OfflineCancel(uint32_t uiFileHandle) override;
    uint32_t OfflineUninitlogout() override;
    uint32_t OfflineJustlogout() override;
    uint32_t OfflineJustUninit() override;
    uint32_t OfflineGetDownloadUrl(char* share_link, char** download_url) override;
    uint32_t OfflineSetCipherList(uint32_t* puiCipherList, uint32_t uiCount) override;
    uint32_t OfflineMakeDir(char* group_space_id, OfflineFolderSet* folder_set, OfflineFolderInfo* folder_info,
                            OfflineHttpInfo* http_info) override;
    uint32_t OfflineModifyFolder(char* group_space_id, uint32_t folder_id, char* folder_name,
                                 OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) override;
    uint32_t OfflineMoveFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                               OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) override;
    uint32_t OfflineCopyFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                               OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) override;
    uint32_t OfflineSearchFileVersion(OfflineVersionQuery* version_query, OfflineVersionList** version_list,
                                      OfflineHttpInfo* http_info) override;
    uint32_t OfflineMoveFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                             OfflineFileInfo* file_info, OfflineHttpInfo* http_info) override;
    uint32_t OfflineCopyFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id, uint32_t from_group,
                             OfflineFileInfo* file_info, OfflineHttpInfo* http_info) override;
    uint32_t OfflineListDirectory(OfflineListSubset* list_subset, OfflineDirectoryInfo** directory,
                                  OfflineHttpInfo* http_info) override;
    uint32_t OfflineSearchByName(OfflineSearchInfo* search_info, OfflineDirectoryInfo** directory,
                                 OfflineHttpInfo* http_info) override;
    uint32_t OfflineReleaseDirectory(OfflineDirectoryInfo* directory) override;
    uint32_t OfflineReleaseMemory(void* memory) override;
    uint32_t OfflineReleaseVersion(OfflineVersionList* version_list) override;
    uint32_t OfflinefileJustSetSystemTrustCAs(char** certs, int32_t count) override;
    uint32_t OfflinefileJustRegisterVerifyCallback(offLineCertVerifyFunc callback) override;
    uint32_t OfflinefileJustSetSystemVerify(uint32_t flag) override;

    /* Slots 37 to 41. */
    virtual ~CHTTPOfflineImpl();
    virtual uint32_t OfflineInit(OfflineConfig* pstConfig);
    virtual uint32_t OfflinefileSetSystemTrustCAs(char** certs, int32_t count);
    virtual uint32_t OfflineLogIn(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                  uint32_t* pLogInResult);
    virtual uint32_t OfflineLogout();

    /* SDK state (lock-free read). */
    EN_OFFLINE_INIT_STATE GetInitState() const { return m_enInitState.load(); }

private:
    friend class CHTTPOfflineImplTestPeer;
    friend class COfflineEngineCalls;

    /* The calls a test may stand in for: the installed stand-in, else the default. */
    static COfflineEngineCalls& Calls();
    static std::atomic<COfflineEngineCalls*> s_pCalls;

    /* ---- Initialisation and shut-down (httpofflineimpl_init.cpp) ---- */
    uint32_t HTTPInit(OfflineConfig* pstConfig);
    uint32_t OfflineCtrlUninit();
    /* ulEpoch 0: release now or defer; a dispatcher passes its epoch and
     * completes only a pending release of its own era. */
    void OfflineRelAllResources(uint32_t ulEpoch);
    /* The caller holds m_mtxLife. true when everything was released: the
     * caller then uninitialises the transport (UninitTransport). */
    bool OfflineRelAllResourcesLocked(uint32_t ulEpoch);
    void UninitTransport();
    void CheckSDKUniniting();
    void UndoInit();                     /* table off, transport uninitialised, state 0 */

    /* ---- Control blocks (httpofflineimpl_ctrl.cpp; the table: httpofflineimpl_ctrltable.h) ---- */
public:
    /* The engine mutex (recursive; the table's). */
    void LockCtrl();
    void UnlockCtrl();
    /* Holds the engine mutex from here to its end or its Unlock. */
    class CtrlGuard : public COfflineCtrlTable::Guard {
    public:
        explicit CtrlGuard(CHTTPOfflineImpl& engine) : COfflineCtrlTable::Guard(engine.m_stTable) {}
    };

    /* The block of a handle while the table exists, else NULL. No lock; the
     * block's fields are read and written under the engine mutex. */
    OfflineCtrl* GetOfflineCtrlByHandle(uint32_t ulHandle);
    /* The block while it still carries that use (not idle, same generation),
     * else NULL. The caller holds the engine mutex. */
    OfflineCtrl* GetOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration);
    /* Takes a transport handle and its block: a use of that kind in state 1.
     * The generation of the new use goes to pulGeneration when given. */
    uint32_t CreateOfflineCtrl(uint32_t ulTlsMode, uint32_t ulTimeOut, uint32_t* pulHandle, const char* pcTag,
                               uint32_t* pulGeneration = nullptr,
                               EN_OFFLINE_CTRL_KIND enKind = OFFLINE_CTRL_KIND_EXCHANGE);
    uint32_t CreateHTTPHandle(uint32_t ulTlsMode, uint32_t ulTimeOut, uint32_t* pulHandle, const char* pcTag);
    uint32_t CreateHTTPHandleByHandle(uint32_t ulTlsMode, uint32_t ulHandle, uintptr_t ulWord);
    /* Releases the block's current use (an idle block is left alone). Owners
     * only. While the use is pinned it ends at once (state 5, no callbacks)
     * and the last unpin releases the block and its handle. */
    void FreeOfflineCtrlContent(OfflineCtrl* pstCtrl);
    /* Releases that use of the block as above; false when it has already ended. */
    bool FreeOfflineCtrlIfCurrent(uint32_t ulHandle, uint32_t ulGeneration);
    /* 1 when the block is in the expected state; the progress callbacks' test. */
    uint32_t CheckOfflineCtrlState(OfflineCtrl* pstCtrl, EN_OFFLINE_CTRL_STATE enExpected);
    /* The logout's release of one handle: marks busy blocks, releases idle host transfers. */
    void FreeOfflineCtrl(uint32_t ulHandle);
    /* kem_offlinefile_release and kem_offlinefile_cancel. */
    uint32_t HostRelease(uint32_t uiFileHandle, EN_OFFLINE_RELEASE_BY enBy);
    /* Timer and thread argument carrying one use of a block. */
    static void* PackCtrlRef(uint32_t ulHandle, uint32_t ulGeneration);
    static OfflineCtrlRef UnpackCtrlRef(const void* pArg);

    /* ---- Exchanges, queue, dispatcher (httpofflineimpl_exchange.cpp) ---- */
    /* Entry method of a synchronous request: login test, block, request, release. */
    uint32_t RunSyncExchange(OfflineSyncExchange& stEx);
    /* Request method on a block the caller holds: request line, headers, body, send, reply. */
    uint32_t SendSyncRequest(uint32_t ulHandle, const std::string& strToken, OfflineSyncExchange& stEx);
    /* Copies the error reply's type, code and message into pstHttpInfo. */
    uint32_t ParseHttpRsp(stHttpRsp* pstHttpRsp, OfflineHttpInfo* pstHttpInfo);
    /* Whether a reply body is the JSON an operation reads: one JSON object
     * holding every member of ilNeeded with one of its kinds (bAnyOf: at
     * least one of them), with at most ullMaxValues values. A body that is
     * not is logged under pcFunc. */
    static bool IsReadableReply(const char* pcFunc, const stHttpBody& stBody,
                                std::initializer_list<OfflineJsonMember> ilNeeded, bool bAnyOf = false,
                                uint64_t ullMaxValues = OFFLINE_REPLY_MAX_VALUES);
    /* parseErrorInfoadapt of the error reply of a synchronous request, whose
     * body may be as large as the transport allows: a body of more than
     * OFFLINE_REPLY_MAX_VALUES JSON values is not read (false, logged under
     * pcFunc, the record left as it was). */
    static bool ReadErrorReply(const char* pcFunc, stHttpBody* pstBody, stErrorInfo* pstError);
    /* Appends a message to the response queue and wakes the dispatcher. */
    void PushRspNotify(RspNotifyMsg stMsg);
    void PushRspNotifyLocked(RspNotifyMsg stMsg); /* the caller holds the engine mutex */
    static uint32_t RspNotifyProcessFun(void* pArg);

    /* ---- Result records (httpofflineimpl_release.cpp) ---- */
    /* Each frees the texts the record owns and clears the fields; a NULL
     * record is only logged. Entry lists keep their entries and path lists. */
    void FreeFileParam(stFileParam* pstFileParam);
    void FreeLoginRsp(stLoginRsp* pLoginRsp);
    void FreeErrorInfo(stErrorInfo* pErrorInfo);
    void FreeUploadInfo(stUploadInfo* pstUploadInfo);
    void FreeDownloadInfo(char** ppcDownloadInfo);
    void FreeShareLinkNode(HttpSharelinkNode* pstShareLinkNode);
    void FreeFolderInfo(FolderEntry* pstFolderInfo);
    void FreeFileInfo(FileEntry* pstFileInfo);
    void FreeFolderListInfo(std::list<FolderEntry>* pstFolderListInfo);
    void FreeFileListInfo(std::list<FileEntry>* pstFileListInfo);
    void FreeFileVersionListInfo(std::list<VersionEntry>* pstFileVersionListInfo);
    void FreeFilePart(std::list<FilePart*>* plstFilePart);
    void FreeAllFilePart(); /* the caller holds the engine mutex */

    /* ---- Login (httpofflineimpl_login.cpp) ----
     * Login sessions: every login that the host starts is a new session
     * (m_ulLoginSession); a silent re-login continues the session it repairs.
     * Paths that run late (the logout thread, refresh threads, timer calls)
     * carry the session they belong to and leave a newer one alone. A host
     * transfer records the session it started under (ulLoginSession of its
     * block and of its queued messages): only a failure of a transfer of the
     * current session, while that session still holds its login and no
     * logout of it was asked (m_ulLogoutSession), starts a silent re-login.
     * A login of the host is never turned away by a silent re-login: it
     * waits until that re-login has ended and reported its outcome. */
    uint32_t SetProxyInfo(const OfflineProxyInfo* pstProxy);
    uint32_t SetReverseProxyInfo(const OfflineReverseProxyInfo* pstReverseProxy);
    uint32_t SetLoginInfo(const OfflineLoginInfo* pstLoginInfo);
    uint32_t SetLoginUserInfo(const OfflineUserInfo* pstUserInfo);
    /* Sends the login request to the authentication server and keeps what
     * the reply gives; *pulStatus receives the HTTP status when a reply came.
     * ulSession: the login session it serves (0: the current one); a reply
     * that comes once that session is over or released is not kept. */
    uint32_t SendLoginRequest(uint32_t* pulStatus, uint32_t ulSession = 0);
    struct LoginBodyParts;
    /* The login's request line, headers and body for the frame (the engine
     * mutex is held); the body's parts go to *pstBody. */
    uint32_t SetLoginRequestLineAndBody(OfflineSyncExchange* pstEx, LoginBodyParts* pstBody);
    uint32_t DisposalLoginRsp(stHttpRsp* pstRsp, uint32_t ulSession = 0);
    uint32_t SaveLoginRSP(stLoginRsp* pstLoginRsp);
    /* 0 while a user id is held; otherwise reports the upload's failure and answers 1. */
    uint32_t CheckOfflineLogined(OfflineCtrlRef stRef);
    void LoginStateNotify(uint32_t ulState, uint32_t ulCode);
    void ReleaseTLSPara();  /* the caller holds the engine mutex */
    void ReleaseUserInfo(); /* the caller holds the engine mutex */
    /* Period of the refresh-token timer for a token lifetime in seconds. */
    static uint32_t RefreshPeriodMs(int32_t lExpiredAt);
    /* The login behind OfflineLogIn; *pulSession receives the session it
     * started (0 when it ended before starting one). */
    uint32_t LogInSession(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult,
                          uint32_t* pulSession);
    /* Drops what a failed login left: its own session, or (when it ended
     * before starting one) the current login unless a login runs. */
    void ReleaseFailedLogin(uint32_t ulSession);

    /* ---- Token refresh, re-login and logout (httpofflineimpl_session.cpp) ---- */
    /* The session requests: each runs on the exchange frame from its row of
     * one table (httpofflineimpl_session.cpp), which also says what each
     * answers when the transport sends it but no reply comes. */
    enum EN_OFFLINE_SESSION_REQ : uint32_t {
        OFFLINE_SESSION_LOGIN = 0,  /* password login */
        OFFLINE_SESSION_SSO_LOGIN,  /* single sign-on */
        OFFLINE_SESSION_REFRESH,    /* token refresh */
        OFFLINE_SESSION_LOGOUT,
        OFFLINE_SESSION_PROBE,      /* the mode-2 "hello" of one server */
        OFFLINE_SESSION_COUNT
    };
    /* The frame's descriptor of that request as its row gives it. */
    static void SessionExchange(EN_OFFLINE_SESSION_REQ enReq, OfflineSyncExchange* pstEx);
    /* Its method and path in a server mode; false in a mode it has none for. */
    static bool SessionRequestLine(EN_OFFLINE_SESSION_REQ enReq, EN_OFFLINE_SERVER_MODE enMode,
                                   OfflineSyncExchange* pstEx);
    static void RefreshTokenTimerProc(void* pArg);
    static uint32_t RefreshTokenFun(void* pArg);
    uint32_t RefreshToken(uint32_t* pulStatus);
    /* The refresh for one session (0: the current one); a reply that comes
     * after a newer login began is dropped. */
    uint32_t RefreshTokenOfSession(uint32_t* pulStatus, uint32_t ulSession);
    /* The silent re-login of a session. It runs only while ulSession is the
     * current session, holds its login and is not being logged out;
     * otherwise it ends at once, without a request, without releasing
     * anything and without a login-state notification. */
    uint32_t OfflineLoginAgain(uint32_t ulSession);
    /* Whether a re-login of that session may run; the caller holds the engine mutex. */
    bool LoginSessionLiveLocked(uint32_t ulSession);
    /* Whether a silent re-login runs on another thread than the caller's,
     * until it has reported its end. */
    bool ReloginRunsElsewhere();
    /* Waits while ReloginRunsElsewhere (a login or a logout of the host
     * waits for the re-login's end and its last notification). */
    void WaitForRelogin();
    uint32_t CheckNeedLogInAgain(RspNotifyMsg* pstMsg);
    static uint32_t SendLogOutFun(void* pArg);
    /* ulSession: the session to log out (0: the current one); a newer
     * login's token is never sent. */
    uint32_t SendLogOut(uint32_t* pulStatus, uint32_t ulSession = 0);
    /* The whole login state. Makes no transport call (the destructor runs it). */
    void ReleaseLoginInfo();
    void ReleaseLoginInfoLocked(); /* the caller holds the engine mutex */
    /* Releases the login state only while that session is the current one. */
    bool ReleaseLoginInfoOfSession(uint32_t ulSession);

    /* ---- Server lists and server choice (httpofflineimpl_server.cpp) ---- */
    uint32_t SetServerInfo(const OfflineServerList* pstHttpList, const OfflineServerList* pstHttpsList,
                           uint32_t ulServerExpiredAt);
    uint32_t SetHttpsSerList(const OfflineServerList* pstList);
    uint32_t SetHttpSerList(const OfflineServerList* pstList);
    void FreeServerLst(); /* the caller holds the engine mutex */
    uint32_t GetValidServerUrl();
    uint32_t GetCloudValidServerUrl();
    uint32_t GetQVValidServerUrl();
    uint32_t SearchEffecServer();
    static uint32_t SearchServerFun(void* pArg);
    /* The probe's choice; the caller holds the engine mutex. */
    void GetServerInfo(PairServer* pstPair, uint32_t ulEncryTrans);
    /* One probe of that round has ended. */
    void CountServerNum(uint32_t ulRound);

    /* ---- Local files and label scanning (httpofflineimpl_localfile.cpp) ---- */
    void ParseFilePath(const char* pcPath, char** ppcFilePath);
    uint32_t GetFileBaseParam(const char* pcFile, const char* pcFileName, stFileParam* pstFileParam,
                              uint32_t bUseZvoFile);
    /* 32 lowercase hex characters (free with free), or NULL. */
    char* GetFileMd5(const char* pcFilePath, uint32_t bUseZvoFile, uint32_t enOfflineMd5Mode);
    uint32_t OfflineIsCompressFile(const char* pcFileName);
    uint32_t InitLumoLibrary(int32_t iListCompressFileType);
    uint32_t CheckLumoLabel(const char* pcPath, uint32_t iCompressCheckType, uint32_t iCheckItem,
                            uint32_t enServerMode);

    /* ---- Downloads (httpofflineimpl_download.cpp) ---- */
    /* Request line of a download: GET of the given URL (mode 1; POST when
     * *pbSignedBody comes back true) or GET of the transfer server's URL +
     * the given path with the signature or thumbnail query (mode 2). */
    uint32_t OfflineSetDownloadfileRequestLine(uint32_t ulHandle, OfflineDownFileInfo* pDownFileInfo,
                                               bool* pbSignedBody);
    /* Resume settings: resumable mode, "Range" and the bytes on disk when the
     * local file can be inspected, append mode. */
    void SetDownloadParam(uint32_t ulHandle, const char* pcPath, uint32_t bUseZvoFile);
    /* The transport's file layer for this handle, when switched on and asked for. */
    void SetDownloadZvoFile(uint32_t ulHandle, uint32_t bUseZvoFile);
    static void DownloadRrogressNotify(uint32_t ulHandle, uint64_t ullTotal, uint64_t ullNow);
    static uint32_t DownloadRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp, uintptr_t ulWord);
    /* Inactivity timer; the argument is PackCtrlRef of the download's use. */
    static void DownloadFileTimerProc(void* pArg);
    /* Value of the first "Location" header (name without regard to case), or NULL. */
    static const char* FindLocationUrl(const stHttpHead* pstHead);
    /* Starts the 307's target on the same handle; 0, or the failing step's code. */
    uint32_t RedirectDownload(uint32_t ulHandle, uint32_t ulGeneration, RspNotifyMsg* pstMsg);
    /* Mode 1: the same request once more on the scheme's default port; 0
     * when that retry is in flight, else 1. */
    uint32_t RetryDownload(uint32_t ulHandle, uint32_t ulGeneration, const char* pcFetchedUrl);
    /* Mode 2: deletes the server copy at pcPath (with its signature, if any). */
    uint32_t DeleteOfflineFile(const char* pcPath, const char* pcSignature);
    /* Starts the transport download of the block's path (its temporary
     * file, when it has one) on a pinned use. */
    uint32_t StartDownloadTransfer(uint32_t ulHandle, uint32_t ulGeneration);
    /* The temporary file of a download that is not a resume (none for a
     * target that is no regular file); 0x8006207 when it cannot be made. */
    uint32_t UseDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration);
    /* Empties the temporary file and has the transport write into it from
     * its start; nothing without one. */
    uint32_t SetDownloadTempMode(uint32_t ulHandle, uint32_t ulGeneration);
    /* Removes the temporary file: the transfer goes on in the target itself. */
    void DropDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration);
    /* After a successful transfer: the temporary file replaces the target.
     * HTTPAPI_OK, or HTTPAPI_E_FILE when it cannot (the file is removed). */
    uint32_t CommitDownloadTemp(uint32_t ulHandle, uint32_t ulGeneration);

    /* ---- Single-request uploads, upload results and retry (httpofflineimpl_upload.cpp) ---- */
    /* The pre-upload exchange of one use of a block: announces the file,
     * keeps the server's file id and upload URL in the block; *pulStatus
     * receives the HTTP status when a reply came (0x8006103 once that use
     * has ended or left the upload state). */
    uint32_t PreUploadFile(OfflineCtrlRef stRef, uint32_t* pulStatus);
    /* Fills the block of a new upload from the host's record (path, size,
     * times, parent, delete flag, the multi-part decision, check settings). */
    uint32_t GetFileParam(const OfflineUpFileInfo* pUpFileInfo, OfflineCtrlRef stRef);
    /* Worker of a single-request upload; the argument is PackCtrlRef of the upload's use. */
    static uint32_t UploadSingleFileFun(void* pArg);
    uint32_t UploadSingleFile(OfflineCtrlRef stRef);
    /* Request line, headers and body of the pre-upload, read under the
     * engine mutex; the token goes to *pstrToken. */
    uint32_t SetPreUploadRequestLineAndBody(OfflineCtrlRef stRef, OfflineSyncExchange* pstEx, std::string* pstrToken);
    uint32_t DisposalPreUploadRsp(stHttpRsp* pstRsp, OfflineCtrlRef stRef, uint32_t* pulStatus);
    /* Hands the whole file to the transport; a refusal is reported through
     * the failure report. 0 when the transfer runs. */
    uint32_t SendUploadFile(OfflineCtrlRef stRef);
    /* Queues the result message of an upload whose pre-upload answered 201
     * (the server holds the file; nothing is sent). Mutex held. */
    void PushUploadFinishedLocked(OfflineCtrlRef stRef, void* pUserInfo);
    /* Transport callbacks of a single-request transfer and its inactivity timer
     * (httpofflineimpl_uploadresult.cpp). */
    static void UploadRrogressNotify(uint32_t ulHandle, uint64_t ullTotal, uint64_t ullNow);
    static uint32_t UploadFileRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp, uintptr_t ulWord);
    static void UploadFileTimerProc(void* pArg);
    /* Sends the transfer again on its scheme's default port; 0 when the new
     * transfer runs. */
    uint32_t RetryUpload(uint32_t ulHandle, uint32_t ulGeneration);
    /* The failure report of one use (none once that use has ended or its
     * result was claimed). bLoginAgain: a failed status first starts a
     * silent re-login. */
    uint32_t ReportUploadFailure(uint32_t ulHandle, uint32_t ulGeneration, uint32_t ulCode, uint32_t ulStatus,
                                 uint32_t ulType, bool bLoginAgain);
    /* Claims the one final result of that use (claim delivering), under the
     * engine mutex: false when the use has ended or another path already
     * claimed it. The timer is freed; *ppfnRsp is NULL when the host
     * released the upload and wants no result. */
    bool ClaimUploadResultLocked(OfflineCtrlRef stRef, offLineRspNotifyFunc* ppfnRsp, void** ppUserInfo);
    /* After the claim: hands the record to the host's callback (none: no
     * call), frees the record's texts and releases that use of the block. */
    void DeliverUploadResult(OfflineCtrlRef stRef, offLineRspNotifyFunc pfnRsp, void* pUserInfo, uint32_t ulCode,
                             OfflineRspResult* pstResult);

    /* ---- Multi-part uploads and upload resume (httpofflineimpl_multipart.cpp) ----
     * One multi-part upload is a worker thread and up to FILE_PART_NUM part
     * threads, each part on a child block of its own (kind part). Its run
     * record (the table's, by the upload's use) counts the threads still
     * inside. The first path that settles the outcome (claim settled: a
     * failure report, or a message for the result processing) delivers it
     * and every other path stops; when the upload is given up (claim ended:
     * host release, engine releasing) or its threads all leave without an
     * outcome, the last thread to leave releases the upload's block. */
    /* Worker of a multi-part upload; the argument is PackCtrlRef of the upload's use. */
    static uint32_t UploadMultiPartFile_Part(void* pArg);
    /* The commit of a multi-part upload whose parts have all been sent; 0 on success. */
    uint32_t FinishUploadPart(OfflineCtrl* pstCtrl);
    /* One part thread; the argument is a heap record it frees. */
    static uint32_t UploadPartFileFun_Part(void* pArg);
    /* Transport callbacks of a part (child handle). */
    static void UploadPartRrogressNotify(uint32_t ulHandle, uint64_t ullTotal, uint64_t ullNow);
    static uint32_t UploadFilePartRspNotify(uint32_t ulHandle, uint32_t ulCode, stHttpRsp* pstRsp, uintptr_t ulWord);
    uint32_t RunMultiPartUpload(OfflineCtrlRef stRef);
    uint32_t PrepareFileParts(OfflineCtrlRef stRef);
    uint32_t DispatchFileParts(OfflineCtrlRef stRef);
    uint32_t RunUploadPart(void* pInfo);
    /* The upload while it is current, running (its run record open), uploading
     * and unsettled, else NULL (mutex held). */
    OfflineCtrl* GetRunningMultiPartLocked(OfflineCtrlRef stRef);
    /* Settles the outcome for a failure report and pins the upload for it
     * (mutex held); false when another path has it or the upload ended. */
    bool SettleMultiPartLocked(OfflineCtrlRef stRef, COfflineCtrlTable::Pin* pstPin);
    /* The upload's one failure report, unless another path has its outcome. */
    void ReportMultiPartFailure(OfflineCtrlRef stRef, uint32_t ulCode, uint32_t ulStatus);
    void ReportSettledMultiPart(OfflineCtrlRef stRef, uint32_t ulCode, uint32_t ulStatus);
    /* A thread of the upload leaves; the last one ends an upload nobody delivers. */
    void LeaveMultiPartRun(OfflineCtrlRef stRef);
    /* Part list and upload resume (httpofflineimpl_resume.cpp). The server
     * requests run on the upload's own handle, pinned for the request. */
    uint32_t GetRefreshUploadURL(OfflineCtrlRef stRef, char** ppcUrl, uint32_t* pulStatus);
    uint32_t GetFileExistPart(OfflineCtrlRef stRef);
    uint32_t DisposalFileExistPartRsp(OfflineCtrlRef stRef, stHttpRsp* pstRsp);
    /* Builds the upload's part list from the server's parts (none for a
     * fresh upload); the caller holds the engine mutex. */
    uint32_t SetFilePartInfo(OfflineCtrl* pstCtrl, const std::list<PartInfo>& lstServerParts);
    /* The merge of the server's parts into plstPart; advances the bytes covered and the next part number. */
    uint32_t SetUploadPartInfo(const std::list<PartInfo>& lstServerParts, OfflineCtrl* pstCtrl, uint64_t* pullCovered,
                               uint32_t* pulNextPart, std::list<FilePart*>* plstPart);

    /* ---- Share links and remote copy (httpofflineimpl_sharelink.cpp) ---- */
    /* The share-link chain after an upload: the link of file pcFileId in the
     * drive of pcOwnerId (NULL or "": the logged-in user). The texts are heap
     * copies for the caller (free with free). */
    uint32_t GetShareLinkInfoV2(const char* pcOwnerId, const char* pcFileId, const char* pcMd5, uint32_t* pulStatus,
                                char** ppcUrl, char** ppcPlainAccessCode, int64_t* pllCreated, int64_t* pllModified);

    /* ---- Drive operations, listings, share links (httpofflineimpl_drive.cpp, _listing.cpp, _sharelink.cpp) ----
     * Every request of the drive, the listings and the share links is one row
     * of one request table (httpofflineimpl_drive.cpp); RunDriveRequest turns
     * the row into the frame's descriptor and runs it. */
    enum EN_OFFLINE_DRIVE_REQ : uint32_t {
        OFFLINE_REQ_MAKE_FOLDER = 0,
        OFFLINE_REQ_MODIFY_FOLDER,
        OFFLINE_REQ_MOVE_FOLDER,
        OFFLINE_REQ_COPY_FOLDER,
        OFFLINE_REQ_MOVE_FILE,
        OFFLINE_REQ_COPY_FILE,
        OFFLINE_REQ_LINK_DOWNLOAD_URL,  /* download URL of a share link */
        OFFLINE_REQ_GROUP_FILE_URL,     /* download URL of a group's file */
        OFFLINE_REQ_DELETE_FILE_CLOUD,  /* server mode 1 */
        OFFLINE_REQ_DELETE_FILE_QV,     /* server mode 2 */
        OFFLINE_REQ_DELETE_FOLDER,
        OFFLINE_REQ_LIST_DIRECTORY,
        OFFLINE_REQ_SEARCH,
        OFFLINE_REQ_VERSIONS,
        OFFLINE_REQ_LINK_CREATE_V2,     /* the chain after an upload: new direct link */
        OFFLINE_REQ_LINK_EXISTING,      /* ... after a 409: the link that exists */
        OFFLINE_REQ_LINK_FORCE_GET,     /* ... after a 404: the older direct link */
        OFFLINE_REQ_SHARE_LINK,         /* the share link of a node */
        OFFLINE_REQ_REMOTE_COPY,
        OFFLINE_REQ_COUNT
    };
    /* Runs request enReq: its row gives the caller's name, method, server,
     * path pattern ("{0}", "{1}"... stand for vecPieces in order, each put
     * in as one encoded path segment; a piece of dots alone answers
     * 0x8006103 before anything is sent; the mode-2 delete's pieces are its
     * path and query as they are), headers
     * (a "Date" header is made here), accepted statuses, no-reply code and
     * how transport failures are answered; stEx brings what is the call's own
     * (body builder, reply reader, refusal handler, http_info, status place). */
    uint32_t RunDriveRequest(EN_OFFLINE_DRIVE_REQ enReq, const std::vector<std::string>& vecPieces,
                             OfflineSyncExchange& stEx);
    /* 0x8006103 (logged under pcFunc) for a text that may not go into a
     * request path: NULL, empty, or holding a byte from 0x00 to 0x20 or 0x7F. */
    static uint32_t CheckPathText(const char* pcFunc, const char* pcName, const char* pcText);
    /* The logged-in user id (empty when logged out), read under the engine mutex. */
    std::string HeldUserId();
    /* Reply readers shared by several operations. */
    uint32_t ReadFolderReply(stHttpRsp* pstRsp, OfflineFolderInfo* pstFolderInfo, uint32_t ulFailCode);
    uint32_t ReadFileReply(stHttpRsp* pstRsp, OfflineFileInfo* pstFileInfo, uint32_t ulFailCode);
    /* The folder and file operations that address one item of a drive. */
    uint32_t FolderItemRequest(EN_OFFLINE_DRIVE_REQ enReq, const char* pcFunc, const char* pcOwner, uint32_t ulId,
                               std::function<uint32_t(stHttpBody*)> fnBody, OfflineFolderInfo* pstFolderInfo,
                               OfflineHttpInfo* pstHttpInfo);
    uint32_t FileItemRequest(EN_OFFLINE_DRIVE_REQ enReq, const char* pcFunc, const std::string& strPathOwner,
                             const char* pcDestOwner, uint32_t ulId, uint32_t ulDestParentId,
                             OfflineFileInfo* pstFileInfo, OfflineHttpInfo* pstHttpInfo);
    uint32_t ReadDownloadUrlReply(stHttpRsp* pstRsp, char** ppcDownloadUrl, bool bAnyStatus);
    /* Listing and search: the reply into a directory record (httpofflineimpl_listing.cpp). */
    /* ulAsked: the entries the request asked for (its limit or count). */
    uint32_t ReadDirectoryReply(stHttpRsp* pstRsp, OfflineDirectoryInfo** ppstDirectory, bool bWithPath,
                                uint32_t ulAsked);
    uint32_t ReadVersionReply(stHttpRsp* pstRsp, OfflineVersionList** ppstVersionList, uint32_t ulAsked);
    /* The entries a list reply may hand out for a request that asked for ulAsked. */
    static uint32_t ListEntriesKept(uint32_t ulAsked);
    /* Steps of the share-link chain (httpofflineimpl_sharelink.cpp). */
    uint32_t GetShareLinkInfoExist(const std::string& strOwner, const std::string& strFileId, uint32_t* pulStatus,
                                   char** ppcUrl, char** ppcPlainAccessCode, int64_t* pllCreated,
                                   int64_t* pllModified);
    uint32_t GetShareLinkInfoV1(const std::string& strFileId, uint32_t* pulStatus, char** ppcUrl);

    /* ---- Results on the dispatcher (httpofflineimpl_uploadresult.cpp, httpofflineimpl_download.cpp) ---- */
    uint32_t UploadRspNotifyProcess(RspNotifyMsg* pstMsg);
    uint32_t DownloadRspNotifyProcess(RspNotifyMsg* pstMsg);

private:
    uint32_t OfflineCtrlInit(uint32_t* pulCtrlNum);
    void WakeDispatcher();
    void DispatchRspNotify(RspNotifyMsg* pstMsg);
    uint32_t RunDispatcher(uint32_t ulEpoch);
    HttpServerInfo* CurServer(EN_OFFLINE_SERVER_ROLE enRole);

    /* ---- Members ---- */
private:
    std::atomic<EN_OFFLINE_INIT_STATE> m_enInitState;
    std::atomic<uint32_t> m_enLoginSate;           /* 1 while a silent re-login runs */
    EN_OFFLINE_SERVER_MODE m_enServerMode;
    OSAD_TIMER refreshTokenTimer;
    char* m_pcToken;
    char* m_pcRefreshToken;
    int32_t m_lToExpiredAt;
    OfflineProxyRecord m_stProxy;
    OfflineReverseProxyRecord m_stReverseProxy;
    OfflineTlsPara m_stTlsPara;                    /* heap copies of the login's TLS texts */
    uint32_t timeout;
    uint32_t tryConnectTimeout;
    OfflineUserRecord m_stUserInfo;
    std::string LocalIP;
    uint32_t EncryTrans;
    std::map<std::string, PairServer> m_mapServerList;
    HttpServerInfo* m_pstCurAuthSer;
    HttpServerInfo* m_pstCurTransSer;
    uint32_t TlsMode;
    uint32_t DSCP;
    std::atomic<EN_OFFLINE_LOGIN_STATE> m_enLogIn;
    uint32_t m_bSearchEffecServer;
    int32_t m_iServerUrlNum;
    uint32_t ServerExpiredAt;
    char* m_pcUserId;
    char* m_pcGroupSpaceId;
    uint64_t MaxFileSize;
    uint32_t PartTrans;
    uint64_t MinPartSize;
    uint64_t m_ulPartTransSize;
    std::list<RspNotifyMsg> m_lstRspNotify;
    ::NotifyFn NotifyFn;
    void* m_hLabelLibrary;
    OfflineSecretRecord m_stTlsKeyPw;              /* the TLS client-key password, enciphered */
    std::atomic<uint32_t> m_ulLoginSession;        /* the current login session; written under the mutex */
    std::atomic<uint32_t> m_ulLogoutSession;       /* the session the host last asked to log out */
    std::atomic<uint32_t> m_ulLogoutDoneSession;   /* the session whose logout thread has ended */
    uint32_t m_ulProbeRound;                       /* the current probe round */
    uint32_t m_ulRefreshTimerGen;                  /* the current refresh-token timer */

private:
    /* What the control-block table asks of the engine. */
    class CtrlOwner final : public IOfflineCtrlOwner {
    public:
        explicit CtrlOwner(CHTTPOfflineImpl& stEngine) : m_stEngine(stEngine) {}
        HTTP_MUTEX MakeEngineMutex() override;
        void FreeBlockFileParam(stFileParam* pstFileParam) override;
        void GiveHandleBack(uint32_t ulHandle, EN_OFFLINE_RELEASE_BY enBy) override;

    private:
        CHTTPOfflineImpl& m_stEngine;
    };
    CtrlOwner m_stCtrlOwner{*this};
    /* The control blocks, the engine mutex and what goes with them. The
     * block storage is made at the first initialisation and kept for the
     * engine's life, so a late reader never touches freed memory. */
    COfflineCtrlTable m_stTable{m_stCtrlOwner};
    COfflineRankedMutex m_mtxLife{OFFLINE_LOCK_LIFE}; /* initialisation and final release */
    std::atomic<uint32_t> m_ulDispatcherEpoch;     /* which dispatcher is the current one */
    std::atomic<int32_t> m_iDispatcherCount;       /* dispatcher threads running */
    std::atomic<bool> m_bUnloading;                /* the destructor runs: other subsystems are gone */
    std::atomic<bool> m_bTransportUniniting;       /* released; the transport's uninitialisation runs */
};

/* The label scanner's verdict in its XML answer: *piResultType receives the
 * number at OFFLINE_LABEL_RESULT_PATH, 0 when that element, its text or a
 * number in it is missing. 0, or the XML layer's code when the answer cannot
 * be parsed (then *piResultType is 0). */
uint32_t xmlGetLabelResultType(const char* pcXml, int32_t* piResultType);

/* The text of the element at a dotted path below an XML root; the text
 * belongs to the tree. 0, 0x8006103 for a NULL argument or no text, or the
 * XML layer's code. */
uint32_t xmlGetNoteValueByName(ZEL_XML_NODE pRootNote, const char* pcUrl, const char** ppcNoteValue);

#endif /* KEM_HTTPOFFLINEIMPL_H */
