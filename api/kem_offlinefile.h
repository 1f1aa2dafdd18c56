/*
 * kem_offlinefile.h - public interface of the offline-file client library.
 *
 * A host links libkem_offlinefile.so and calls the kem_offlinefile_* functions
 * below (or the engine object returned by GetOfflineInstance). Every function
 * returns a 32-bit result code: 0 is success, the library's own failures are
 * listed under "Result codes"; docs/result-codes.md says for every code a
 * host can receive where it comes from and what to do.
 *
 * Records are plain C structures in the natural layout of the platform.
 * Texts are NUL-terminated UTF-8. Texts the library hands out are released
 * with kem_offlinefile_releasememory (or the release function named at the
 * record).
 *
 * A C host zeroes every record (memset or "= {0}") and sets what it needs:
 * the member defaults below ("KEM_OFFLINE_DEFAULT") apply only to records a
 * C++ host makes with their default values. The records that have such
 * defaults say what a zeroed one does.
 */
#ifndef KEM_OFFLINEFILE_H
#define KEM_OFFLINEFILE_H

#include <stdint.h>

#if defined(__GNUC__)
#define KEM_OFFLINE_API __attribute__((visibility("default")))
#else
#define KEM_OFFLINE_API
#endif

/* Default member values apply when a record is made in C++ ("default-made"). */
#ifdef __cplusplus
#define KEM_OFFLINE_DEFAULT(v) = v
#else
#define KEM_OFFLINE_DEFAULT(v)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes (each explained in docs/result-codes.md)                     */
/* ------------------------------------------------------------------------ */

/*
 * A transfer's result callback is different: its code is 0 also when the
 * server refused the transfer; the refusal is the record's status_code (404,
 * 500...). A transfer succeeded only when the code is 0 and status_code is
 * 2xx. A transport failure comes there as the transport's code n itself
 * (107 unreachable, 128 time-out, 0x10A TLS...), not OFFLINE_E_TRANSPORT + n.
 */
#define OFFLINE_OK                          0x0u
/* A failure code n of the HTTP transport is returned as OFFLINE_E_TRANSPORT + n:
 * 0x800616B connection refused or host unknown (107), 0x8006180 time-out
 * (128), 0x800620A TLS: untrusted certificate or missing CA (0x10A). */
#define OFFLINE_E_TRANSPORT                 0x8006100u
#define OFFLINE_E_UNINITIALIZING            0x8006101u /* the SDK is releasing */
#define OFFLINE_E_NOT_INITIALIZED           0x8006102u
#define OFFLINE_E_INVALID_PARAM             0x8006103u /* argument missing, empty or out of range */
#define OFFLINE_E_INVALID_HANDLE            0x8006104u /* no such control block, or not in use */
#define OFFLINE_E_NO_MEMORY                 0x8006107u /* allocation failed, or a reply lacks a needed id */
#define OFFLINE_E_CTRL_IN_USE               0x8006108u
#define OFFLINE_E_NO_SERVER                 0x800610Au
#define OFFLINE_E_FILE_NAME                 0x800610Eu /* local file name too long, or path missing */
#define OFFLINE_E_NOT_UPLOADING             0x800610Fu
#define OFFLINE_E_MUTEX                     0x8006110u
#define OFFLINE_E_THREAD                    0x8006113u
#define OFFLINE_E_NOT_LOGGED_IN             0x800611Eu
#define OFFLINE_E_UPLOAD_TIMEOUT            0x8006120u /* no upload progress for 150 s */
#define OFFLINE_E_ALREADY_INITIALIZED       0x8006122u
#define OFFLINE_E_LOGIN_REFUSED             0x80061CBu
#define OFFLINE_E_LABEL_LIBRARY_LOAD        0x80061CCu
#define OFFLINE_E_LABEL_LIBRARY_FUNCTION    0x80061CDu
#define OFFLINE_E_LABEL_REFUSED             0x80061CEu
#define OFFLINE_E_FILE_UNREADABLE           0x80061CFu
#define OFFLINE_E_FILE_MD5                  0x80061D0u
#define OFFLINE_E_SHARE_LINK                0x80061D1u
#define OFFLINE_E_SERVER_MODE               0x80061D2u
#define OFFLINE_E_PART_LIST                 0x80061D3u
#define OFFLINE_E_PREUPLOAD_REPLY           0x80061D4u
#define OFFLINE_E_PART_UPLOAD               0x80061D5u
#define OFFLINE_E_FILE_TOO_LARGE            0x80061D6u
#define OFFLINE_E_DELETE_AFTER_DOWNLOAD     0x80061D7u
#define OFFLINE_E_COMMIT_REQUEST            0x80061D8u
#define OFFLINE_E_NO_RESUME_URL             0x80061DCu
#define OFFLINE_E_SERVER_FULL               0x80061DDu /* pre-upload answered 507 */
#define OFFLINE_E_DOWNLOAD_URL_REPLY        0x80061E0u
#define OFFLINE_E_MAKE_FOLDER_REPLY         0x80061E1u
#define OFFLINE_E_MODIFY_FOLDER_REPLY       0x80061E2u
#define OFFLINE_E_MOVE_FILE_REPLY           0x80061E3u
#define OFFLINE_E_REPLY                     0x80061E4u
/* Small codes returned by some operations (see each operation). */
#define OFFLINE_R_FAILED                    1u   /* no engine, empty cipher list, refused delete or refresh */
#define OFFLINE_R_BAD_ARGUMENT              3u   /* no log record, undecipherable proxy password */
#define OFFLINE_R_NO_MEMORY                 7u   /* a listing or version result cannot be allocated */
#define OFFLINE_R_DOWNLOAD_TIMEOUT          32u  /* no download progress for 150 s */
#define OFFLINE_R_BODY_ALLOC                ((uint32_t)-1003) /* a request body cannot be allocated */

/* ------------------------------------------------------------------------ */
/* Initialisation and logging                                                */
/* ------------------------------------------------------------------------ */

typedef struct OfflineLogConfig {
    int32_t  en_level;      /* 0 off; 1 errors, 2 +warnings, 3 +information, 4 +debug */
    uint32_t log_file_size; /* megabytes before the log rotates */
    char*    pcfile_path;   /* folder of "kem_offlinefile.log" */
} OfflineLogConfig;

typedef struct OfflineConfig {
    OfflineLogConfig st_log_config;
    uint32_t ui_handle_num;   /* number of transfer slots; at most 650 are made */
    uint32_t b_use_zvo;       /* transport file-reading flags */
    uint32_t b_use_zvo_file;
} OfflineConfig;

/* ------------------------------------------------------------------------ */
/* Login                                                                     */
/* ------------------------------------------------------------------------ */

/* An HTTP proxy, used when proxy_ip is not NULL or empty. */
typedef struct OfflineProxyInfo {
    char*    proxy_ip;
    uint32_t proxy_port;
    int32_t  proxy_auth_mode;   /* 0 none; 1 basic, 2 digest, 3 NTLM (then user and password are required) */
    char*    proxy_user_name;
    char*    proxy_password;    /* kept enciphered */
} OfflineProxyInfo;

/* A reverse proxy that takes every connection (the URL's host stays in the
 * Host header and the TLS server name); used when reverse_proxy_ip is set. */
typedef struct OfflineReverseProxyInfo {
    char*    reverse_proxy_ip;
    uint32_t reverse_proxy_port;
} OfflineReverseProxyInfo;

/*
 * TLS modes (OfflineLoginInfo.en_tls_mode), for every HTTPS connection:
 *   0, 1  the server's certificate is verified against the system's CA store
 *         (unless kem_offlinefile_enable_verify_server_using_system_cert(0))
 *         and the CAs given with kem_offlinefile_set_trusted_certs;
 *   2 and above  the same, and ca_cert_path is trusted too, and the client
 *         certificate and key are presented when client_cert_path is given.
 * The host name is always checked; verification is never switched off.
 * An untrusted server fails with 0x800620A.
 */
typedef struct OfflineTlsPara {
    char*    ca_cert_path;      /* PEM file of trusted CAs (TLS modes 2 and above), or NULL */
    char*    client_cert_path;  /* client certificate, or NULL */
    char*    client_cert_type;  /* "PEM" or "DER"; NULL or "" is PEM */
    char*    client_key_path;   /* client private key; NULL: in the certificate's file */
    char*    client_key_kype;   /* "PEM" or "DER"; NULL or "" is PEM */
    char*    client_priv_keypw; /* password of the client key, or NULL; kept enciphered */
    uint32_t en_verify_server_mode; /* not read: server certificates are always verified */
    uint32_t reserved;
} OfflineTlsPara;

#define OFFLINE_MAX_SERVER_NUM 11

/*
 * One server entry. pc_url is what requests go to: the server's base URL
 * with scheme, host, port and any path prefix, without a trailing '/'
 * (request paths such as "/api/v2/token" are appended to it as they are,
 * so "https://h:443/" asks for "//api/v2/token": the login fails with
 * 0x80061CB and status 404). Entries are grouped by the host of pc_url.
 * host_ip and ui_host_port are kept with the entry and written to the log;
 * they do not choose where a request goes. en_tls_mode is not read (the
 * login's en_tls_mode applies to HTTPS entries, HTTP entries use none).
 */
typedef struct HttpServerInfo {
    char*    host_ip;      /* the server's address, for the log */
    uint32_t ui_host_port; /* the server's port, for the log */
    char*    pc_url;       /* base URL with scheme, e.g. https://10.1.2.3:443 */
    uint32_t en_tls_mode;  /* not read */
} HttpServerInfo;

/*
 * The first ul_cnt entries are used (entries with a NULL or empty pc_url are
 * passed over). https_ser_list: 1 to 11 entries, every pc_url "https://...".
 * http_ser_list: 0 to 11 entries "http://...", each for a host that also
 * has an HTTPS entry. A count out of range answers 0x8006103, a wrong scheme
 * or host 0x800610A.
 */
typedef struct OfflineServerList {
    HttpServerInfo server_url[OFFLINE_MAX_SERVER_NUM];
    uint32_t       ul_cnt;
} OfflineServerList;

/* Login-state callback: (1, 0) when a silent re-login starts, (0, result) when it ends. */
typedef void (*OfflineNotifyFunc)(uint32_t uiState, uint32_t uiCode);
typedef OfflineNotifyFunc NotifyFn;

/*
 * The login record of kem_offlinefile_login and kem_offlinefile_initlogin,
 * read during the call only (the library copies what it keeps).
 *
 * Required: local_ip (not empty), en_server_mode 1 or 2, and at least one
 * HTTPS server entry; everything else may stay zero. A server mode 1 login
 * also needs the label scanner beside the library (0x80061CC without it).
 *
 * The login's pLogInResult receives the HTTP status of the server's reply
 * to the login whenever one came (200 on success; 401 for a wrong password
 * and 404 for a wrong URL, both with 0x80061CB), and is left alone when none
 * came (a transport failure such as 0x800616B or 0x800620A).
 *
 * The drive operations name a drive by group_space_id (listings, searches,
 * versions, folders, copies and moves): the user's own drive is the user's
 * id on the server, a group's drive the group's id. The library does not
 * hand the user's id out: the host takes it from the server's account
 * service (the local file server of the tests prints "user LOGIN ID").
 * Deletes of the user's own files need no id (owner_id NULL).
 */
typedef struct OfflineLoginInfo {
    OfflineProxyInfo        proxy;
    OfflineReverseProxyInfo reverse_proxy;
    uint32_t       en_tls_mode;          /* TLS mode of the HTTPS entries, see OfflineTlsPara */
    OfflineTlsPara st_tls_para;
    char*          local_ip;             /* required: this host's address, sent as "x-request-ip" */
    uint32_t       time_out;             /* seconds; 0 is 60: a whole synchronous exchange, or a transfer's
                                            longest time without progress (the login, token refresh and
                                            logout requests use 10) */
    uint32_t       try_connect_time_out; /* seconds; 0 is 15 (10 for the login, refresh and logout) */
    uint32_t       encry_trans;          /* 1: transfers go to the chosen host's HTTPS entry; 0: to its HTTP
                                            entry (every HTTPS host then needs one in http_ser_list) */
    int32_t        en_server_mode;       /* 1 cloud drive, 2 QV server; anything else: 0x80061D2 */
    OfflineServerList http_ser_list;
    OfflineServerList https_ser_list;
    uint32_t       server_expired_at;    /* lifetime of the server lists; kept, not used */
    uint64_t       max_file_size;        /* largest file an upload takes (0x80061D6 above); 0 is 0xC0000000 */
    uint32_t       part_trans;           /* 1: uploads above min_part_size go in parts; downloads resume */
    uint64_t       min_part_size;        /* 0 is 0x2800000 (40 MiB) */
    uint64_t       part_trans_size;      /* size of one part; 0 is 0x500000 (5 MiB) */
    OfflineNotifyFunc NotifyFn;          /* may be NULL; called only by a silent re-login */
    int32_t        iListCompressFileType; /* handed to the label scanner when it is loaded */
    int32_t        dscp;                 /* 0 to 63; else 0x8006103 */
} OfflineLoginInfo;

/*
 * The user and device. Required, not NULL and not empty: login_name and the
 * five device texts; for a password login (is_sso_login 0) pass_word, for a
 * single sign-on (is_sso_login 1) app_name and access_token. A missing one
 * answers 0x8006103.
 */
typedef struct OfflineUserInfo {
    char*    login_name;
    char*    pass_word;      /* kept enciphered */
    char*    app_name;       /* single sign-on: the sign-on path element */
    char*    login_type;     /* server mode 2: the login type; may be NULL */
    char*    device_type;    /* sent as "x-device-type" */
    char*    device_name;    /* sent as "x-device-name" */
    char*    device_os;      /* sent as "x-device-os" */
    char*    device_sn;      /* sent as "x-device-sn" */
    char*    device_version; /* sent as "x-client-version" */
    char*    access_token;   /* single sign-on: sent as "x-access-token" */
    uint32_t is_sso_login;   /* 1 single sign-on, 0 name and password */
} OfflineUserInfo;

/* ------------------------------------------------------------------------ */
/* Transfers                                                                 */
/* ------------------------------------------------------------------------ */

/*
 * An upload. file_path and file_name are required (not empty); the resume
 * fields come from kem_offlinefile_getresumeupurl of an earlier upload of
 * the same file, NULL for a new one. The label check runs when bCheckGEB is
 * 1 (server mode 1, not for compressed files): it hands iCompressCheckType
 * and iCheckItem to the scanner. iCheckItem's default 3 applies only to a
 * record a C++ host makes; a C host that sets bCheckGEB sets iCheckItem
 * (3 unless the scanner's documentation says otherwise).
 */
typedef struct OfflineUpFileInfo {
    char*    file_path;
    char*    file_name;
    char*    resume_file_id;
    char*    resume_up_url;
    char*    resume_down_url;
    char*    resume_md5;
    char*    resume_signature;
    void*    user_data;
    uint32_t delete_file;
    uint32_t use_zvo_file;
    char*    file_type;
    char*    operation_token;
    char*    group_id;
    char*    staff_account;
    char*    user_agent;
    char*    parent_id;    /* folder id to upload into; NULL is the root ("0") */
    uint32_t iCompressCheckType;
    uint32_t iCheckItem KEM_OFFLINE_DEFAULT(3);
    uint32_t bCheckGEB;
} OfflineUpFileInfo;

typedef struct OfflinePlainAccess {
    char* access_code;
    char* pctype;
    char* pcheight;
    char* pcwidth;
} OfflinePlainAccess;

/* A download. A share link from an upload's result is read with its
 * plain_access_code in pplain_access->access_code; a URL from
 * kem_offlinefile_getdownloadurl or kem_offlinefile_getgroupfiledownloadurl
 * needs none (pplain_access may be NULL). pcfile_path is replaced only by a
 * download that succeeded (the bytes go to a temporary file beside it
 * first), except when the download resumes it (part_trans 1 in server
 * mode 2, and after a redirect in either mode): then the bytes are
 * appended to it. */
typedef struct OfflineDownFileInfo {
    char*               pcfile_path;
    char*               pcfile_down_url;
    void*               user_data;
    uint32_t            bdown_delete;   /* server mode 2: delete the server copy afterwards */
    uint32_t            buse_zvo_file;
    OfflinePlainAccess* pplain_access;
} OfflineDownFileInfo;

/*
 * Result of a transfer; belongs to the library and lives only during the
 * callback (copy what is needed). The transfer succeeded only when the
 * callback's code is 0 AND status_code is 2xx: a server's refusal comes as
 * code 0 with its HTTP status here (see docs/result-codes.md for every
 * code and status a result can carry). Each transfer gets exactly one
 * result (none after a cancel, at most one after a release); its handle is
 * free once the result has been delivered.
 */
typedef struct OfflineRspResult {
    uint32_t callback_type;     /* 1 upload, 2 download, 4 not filled by a transfer's end */
    char*    file_id;
    char*    plain_access_code;
    char*    url;
    int64_t  link_created_at;
    int64_t  link_modified_at;
    uint32_t handle;
    uint32_t status_code;
    char*    code_msg;
    char*    error_code;
    char*    error_type;
} OfflineRspResult;

typedef void (*offLineProgNotifyFunc)(uint32_t uiHandle, uint64_t ullTotal, uint64_t ullNow, void* pUserData);
typedef void (*offLineRspNotifyFunc)(uint32_t uiHandle, uint32_t uiResult, OfflineRspResult* pstResult, void* pUserData);

/* ------------------------------------------------------------------------ */
/* Drive operations                                                          */
/* ------------------------------------------------------------------------ */

/* Error reply of a synchronous operation, filled when the server refuses. */
typedef struct OfflineHttpInfo {
    char type[10];
    char code[64];
    char message[256];
} OfflineHttpInfo;

typedef struct OfflineFolderSet {
    char*    pcName;
    uint32_t parent_id;
} OfflineFolderSet;

typedef struct OfflineFolderInfo {
    char*   name;
    int32_t owned_by;
    int32_t created_by;
    int32_t modify_by;
    char*   mender;
    char*   mender_name;
    int32_t folder_id;
    int32_t parent_id;
    int64_t created_at;
    int64_t modified_at;
    int32_t resource_type;
} OfflineFolderInfo;

typedef struct OfflineFileInfo {
    int32_t  file_id;
    int32_t  parent_id;
    int32_t  resource_type;
    char*    name;
    int32_t  size;
    int32_t  versions;
    char*    md5;
    int64_t  created_at;
    int64_t  modified_at;
    char*    mender;
    char*    mender_name;
    int32_t  owned_by;
    int32_t  created_by;
    int32_t  modify_by;
    int64_t  content_created_at;
    int64_t  content_modified_at;
    uint32_t is_shared;
    uint32_t has_sharelink;
    uint32_t is_encrypt;
    int32_t  link_count;
    int32_t  geb_status;
} OfflineFileInfo;

typedef struct OfflineDeleteFileInfo {
    char* pc_Char;          /* mode 1: file id; mode 2: file path */
    char* operation_token;
    char* signature;
    char* owner_id;         /* mode 1: the drive; NULL or "" is the user's own */
} OfflineDeleteFileInfo;

typedef struct OfflineDeleteFolderInfo {
    char* folder_id;
    char* group_space_id;
} OfflineDeleteFolderInfo;

/* A listing. A zeroed C record has limit 0 and lists nothing: set limit. */
typedef struct OfflineListSubset {
    uint32_t offset    KEM_OFFLINE_DEFAULT(0);
    uint32_t limit     KEM_OFFLINE_DEFAULT(100);
    uint32_t folder_id KEM_OFFLINE_DEFAULT(0);
    char*    group_space_id KEM_OFFLINE_DEFAULT(nullptr);
} OfflineListSubset;

/* A search by name. A zeroed C record has limit 0: set limit. */
typedef struct OfflineSearchInfo {
    uint32_t offset KEM_OFFLINE_DEFAULT(0);
    uint32_t limit  KEM_OFFLINE_DEFAULT(100);
    char*    name   KEM_OFFLINE_DEFAULT(nullptr);
    char*    group_space_id KEM_OFFLINE_DEFAULT(nullptr);
    uint32_t with_path KEM_OFFLINE_DEFAULT(0);
} OfflineSearchInfo;

/* A version query. A zeroed C record has count 0: set count. */
typedef struct OfflineVersionQuery {
    uint32_t offset  KEM_OFFLINE_DEFAULT(0);
    uint32_t count   KEM_OFFLINE_DEFAULT(100);
    uint32_t file_id KEM_OFFLINE_DEFAULT(0);
    char*    group_space_id KEM_OFFLINE_DEFAULT(nullptr);
} OfflineVersionQuery;

typedef struct OfflineFolderNode {
    char*   name;
    int32_t owned_by;
    int32_t created_by;
    int32_t modify_by;
    char*   mender;
    char*   mender_name;
    int32_t folder_id;
    int32_t parent_id;
    int64_t created_at;
    int64_t modified_at;
    int32_t resource_type;
    struct OfflineFolderNode* path;
    uint32_t path_count;
    struct OfflineFolderNode* next;
} OfflineFolderNode;

typedef struct OfflineFileNode {
    int32_t  file_id;
    int32_t  parent_id;
    int32_t  resource_type;
    char*    name;
    int32_t  size;
    int32_t  versions;
    char*    md5;
    int64_t  created_at;
    int64_t  modified_at;
    char*    mender;
    char*    mender_name;
    int32_t  owned_by;
    int32_t  created_by;
    int32_t  modify_by;
    int64_t  content_created_at;
    int64_t  content_modified_at;
    uint32_t is_shared;
    uint32_t has_sharelink;
    uint32_t is_encrypt;
    int32_t  link_count;
    int32_t  geb_status;
    OfflineFolderNode*      path;
    uint32_t                path_count;
    struct OfflineFileNode* next;
} OfflineFileNode;

/* Listing and search result; released with kem_offlinefile_releasedirectory. */
typedef struct OfflineDirectoryInfo {
    int32_t            total_count;
    int32_t            offset;
    int32_t            limit;
    OfflineFolderNode* folder_nodes;
    int32_t            folder_count;
    OfflineFileNode*   file_nodes;
    int32_t            file_count;
} OfflineDirectoryInfo;

typedef struct OfflineVersionNode {
    int32_t  file_id;
    int32_t  parent_id;
    int32_t  resource_type;
    char*    name;
    int64_t  size;
    char*    md5;
    char*    mender;
    char*    mender_name;
    int64_t  created_at;
    int64_t  modified_at;
    int32_t  owned_by;
    int32_t  created_by;
    int32_t  modify_by;
    int64_t  content_created_at;
    int64_t  content_modified_at;
    uint32_t is_encrypt;
    int32_t  geb_status;
    struct OfflineVersionNode* next;
} OfflineVersionNode;

/* Version result; released with kem_offlinefile_releaseversion. */
typedef struct OfflineVersionList {
    int32_t             total_count;
    int32_t             version_count;
    OfflineVersionNode* version_nodes;
} OfflineVersionList;

typedef struct OfflineRemoteCopyInfo {
    char* group_space_id;
    char* file_id;
} OfflineRemoteCopyInfo;

#define OFFLINE_MAX_ACCOUNT_NUM 500
#define OFFLINE_ACCOUNT_LEN     384

typedef struct OfflineAccountList {
    char     account[OFFLINE_MAX_ACCOUNT_NUM][OFFLINE_ACCOUNT_LEN];
    uint32_t count;
} OfflineAccountList;

/* ------------------------------------------------------------------------ */
/* Transport security                                                        */
/* ------------------------------------------------------------------------ */

#define OFFLINE_MAX_CIPHER_NUM 128

/* Identifiers are 0x03000000 plus the two-byte TLS cipher-suite number. */
typedef struct OfflineCipherList {
    uint32_t count;
    uint32_t cipher_list[OFFLINE_MAX_CIPHER_NUM];
} OfflineCipherList;

/*
 * Server certificate check of the host: called for every certificate of the
 * server's chain with the library's own verdict (1 accepted, 0 refused), the
 * certificate in PEM form and its depth in the chain (0 = the server's own).
 * Return non-zero to accept the certificate, 0 to refuse it.
 */
typedef int (*offLineCertVerifyFunc)(int iPreverifyOk, const char* pcCertPem, uint32_t uiDepth);

/* ------------------------------------------------------------------------ */
/* Exported functions                                                        */
/* ------------------------------------------------------------------------ */

KEM_OFFLINE_API uint32_t kem_offlinefile_initlogin(OfflineConfig* pstConfig, OfflineLoginInfo* pstLoginInfo,
                                                   OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult);
KEM_OFFLINE_API uint32_t kem_offlinefile_init(OfflineConfig* pstConfig);
KEM_OFFLINE_API uint32_t kem_offlinefile_openlog(OfflineLogConfig* pstLogConfig);
KEM_OFFLINE_API uint32_t kem_offlinefile_closelog(void);
KEM_OFFLINE_API uint32_t kem_offlinefile_set_logparams(OfflineLogConfig* pstLogConfig);
/*
 * Logs the user in, on the caller's thread; 0 when logged in, and
 * *pLogInResult receives the HTTP status of the login reply. A login
 * replaces the one before it; while another login of the host runs it
 * answers 0 at once and changes nothing. A silent re-login does not turn it
 * away: the login waits until the re-login has ended (and reported through
 * the login-state callback), then logs in.
 * Silent re-login: when a transfer of the current login fails in a way that
 * suggests the login was lost (or the token refresh fails), the library
 * logs in again with the same record and reports (1, 0), then (0, 0) on
 * success or (0, code) on failure. After (0, code) the login is dropped:
 * calls answer 0x800611E until the host logs in again, which it should do
 * then. Failures of transfers started under an earlier login, or after a
 * logout, start no re-login and report nothing.
 */
KEM_OFFLINE_API uint32_t kem_offlinefile_login(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                               uint32_t* pLogInResult);
/*
 * Transfer handles. The handle an upload or a download hands back names that
 * transfer until its result has been delivered or the host has released or
 * cancelled it. After that the same number may name a later transfer, but
 * only once every other free handle has been handed out, so a release or a
 * cancel that comes a little late answers 0x8006104 (handle free) instead of
 * ending another transfer. A host should still forget a handle once its
 * result has come, and never rely on which number a new transfer gets.
 */
KEM_OFFLINE_API uint32_t kem_offlinefile_uploadfile(OfflineUpFileInfo* pUpFileInfo, uint32_t* pFileHandle,
                                                    offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp);
KEM_OFFLINE_API uint32_t kem_offlinefile_getresumeupurl(uint32_t uiFileHandle, char** ppcFileId,
                                                        char** ppcResumeUpURL, char** ppcResumeDownURL,
                                                        char** ppcMd5, char** ppcSignature);
KEM_OFFLINE_API uint32_t kem_offlinefile_downloadfile(OfflineDownFileInfo* pDownFileInfo, uint32_t* pFileHandle,
                                                      offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp);
KEM_OFFLINE_API uint32_t kem_offlinefile_deletefile(OfflineDeleteFileInfo* pcDeleteFile);
KEM_OFFLINE_API uint32_t kem_offlinefile_deletefolder(OfflineDeleteFolderInfo* delete_folder,
                                                      OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_getgroupfiledownloadurl(char* group_space_id, uint32_t file_id,
                                                                 char** download_url, OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_getsharelink(uint32_t owner_id, uint32_t node_id, char** share_link);
KEM_OFFLINE_API uint32_t kem_offlinefile_dispatch_file_to_cloud_drivers(OfflineAccountList* account_list,
                                                                        OfflineRemoteCopyInfo* remotecopy_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_delete(char* pcChar);
KEM_OFFLINE_API uint32_t kem_offlinefile_release(uint32_t uiFileHandle);
KEM_OFFLINE_API uint32_t kem_offlinefile_cancel(uint32_t uiFileHandle);
/* Logs out, then uninitialises (both as below). */
KEM_OFFLINE_API uint32_t kem_offlinefile_uninitlogout(void);
/*
 * Logs out: sends the logout request, ends every running transfer and
 * drops the login. The host forgets those transfers' handles: they report
 * nothing more, except that one whose outcome had already reached the
 * library may still bring its one result (never two), before its handle
 * serves another transfer. Returns once that is done, or after about 11 s
 * (the logout then finishes on its own); 0 also when the server refused the
 * request or could not be reached; 0x800610A when no server was chosen.
 */
KEM_OFFLINE_API uint32_t kem_offlinefile_logout(void);
/*
 * Releases the library's machinery; the login stays (a later
 * kem_offlinefile_init is still logged in). Running transfers end as at a
 * logout, and the host forgets them; until the last has ended,
 * kem_offlinefile_init answers 0x8006101. Always 0.
 */
KEM_OFFLINE_API uint32_t kem_offlinefile_uninit(void);
KEM_OFFLINE_API uint32_t kem_offlinefile_getdownloadurl(char* share_link, char** download_url);
KEM_OFFLINE_API uint32_t kem_offlinefile_setOfflineCipherList(OfflineCipherList* cipherList);
/* Drive operations, links and transfers: a text that goes into a request
 * path or query (an owner or group id, a share-link id, an id given as
 * text, an operation token) is sent as one percent-encoded segment; a text
 * of dots alone ("." or "..") answers 0x8006103 and nothing is sent. A
 * mode-2 path (download, delete) must keep the server URL's host and port
 * (start with "/"), and a mode-1 download URL must be http(s) and
 * not http while the login's server is https; else 0x8006103, nothing
 * sent. An accepted reply whose body is not the JSON object the operation
 * reads (cut short, not JSON, without the id, URL or list it needs, or of
 * more than 65536 JSON values) answers the operation's reply code
 * (0x80061E0 to 0x80061E4) and hands nothing out. */
KEM_OFFLINE_API uint32_t kem_offlinefile_createfolder(char* group_space_id, OfflineFolderSet* folder_set,
                                                      OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_modifyfolder(char* group_space_id, uint32_t folder_id, char* folder_name,
                                                      OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_movefolder(char* group_space_id, uint32_t folder_id,
                                                    uint32_t dest_parent_id, OfflineFolderInfo* folder_info,
                                                    OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_copyfolder(char* group_space_id, uint32_t folder_id,
                                                    uint32_t dest_parent_id, OfflineFolderInfo* folder_info,
                                                    OfflineHttpInfo* http_info);
/* The list queries (versions, listing, search) hand out at most the entries
 * asked for (the query's count or limit) and never more than 10000 (also when
 * 0 is asked); total_count is the server's. A reply that is not the list
 * ("versions", or "folders"/"files", as arrays), or that holds more JSON
 * values than max(65536, 64 x the entries kept), answers 0x80061E4. */
KEM_OFFLINE_API uint32_t kem_offlinefile_listfileversion(OfflineVersionQuery* version_query,
                                                         OfflineVersionList** version_list,
                                                         OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_movefile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                                  OfflineFileInfo* file_info, OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_copyfile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                                  uint32_t from_group, OfflineFileInfo* file_info,
                                                  OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_listsubdirectory(OfflineListSubset* list_subset,
                                                          OfflineDirectoryInfo** directory,
                                                          OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_searchbyname(OfflineSearchInfo* search_info,
                                                      OfflineDirectoryInfo** directory, OfflineHttpInfo* http_info);
KEM_OFFLINE_API uint32_t kem_offlinefile_releasedirectory(OfflineDirectoryInfo* directory);
KEM_OFFLINE_API uint32_t kem_offlinefile_releasememory(void* memory);
KEM_OFFLINE_API uint32_t kem_offlinefile_releaseversion(OfflineVersionList* version_list);
KEM_OFFLINE_API uint32_t kem_offlinefile_set_trusted_certs(char** certs, int32_t count);
KEM_OFFLINE_API uint32_t kem_offlinefile_register_cert_verify_callback(offLineCertVerifyFunc callback);
KEM_OFFLINE_API uint32_t kem_offlinefile_enable_verify_server_using_system_cert(uint32_t flag);

#ifdef __cplusplus
} /* extern "C" */

/*
 * The engine object's interface, in the order of its operations. The host may
 * call these directly on the object that GetOfflineInstance returns; the
 * exported functions above do exactly that.
 */
class IHttpOfflineFile {
public:
    virtual uint32_t OfflineInitlogin(OfflineConfig* pstConfig, OfflineLoginInfo* pstLoginInfo,
                                      OfflineUserInfo* pstUserInfo, uint32_t* pLogInResult) = 0;          /* 0 */
    virtual uint32_t OfflineJustInit(OfflineConfig* pstConfig) = 0;                                       /* 1 */
    virtual uint32_t OfflineOpenLog(OfflineLogConfig* pstLogConfig) = 0;                                  /* 2 */
    virtual uint32_t OfflineCloseLog() = 0;                                                               /* 3 */
    virtual uint32_t OfflineSetLogParams(OfflineLogConfig* pstLogConfig) = 0;                             /* 4 */
    virtual uint32_t OfflineJustlogin(OfflineLoginInfo* pstLoginInfo, OfflineUserInfo* pstUserInfo,
                                      uint32_t* pLogInResult) = 0;                                        /* 5 */
    virtual uint32_t OfflineUploadFile(OfflineUpFileInfo* pUpFileInfo, uint32_t* pFileHandle,
                                       offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) = 0;   /* 6 */
    virtual uint32_t OfflineGetResumeUpURL(uint32_t uiFileHandle, char** ppcFileId, char** ppcResumeUpURL,
                                           char** ppcResumeDownURL, char** ppcMd5,
                                           char** ppcSignature) = 0;                                      /* 7 */
    virtual uint32_t OfflineDownloadfile(OfflineDownFileInfo* pDownFileInfo, uint32_t* pFileHandle,
                                         offLineProgNotifyFunc pfnProg, offLineRspNotifyFunc pfnRsp) = 0; /* 8 */
    virtual uint32_t OfflineDeleteServerFile(OfflineDeleteFileInfo* pcDeleteFile) = 0;                    /* 9 */
    virtual uint32_t OfflineDeleteServerFolder(OfflineDeleteFolderInfo* delete_folder,
                                               OfflineHttpInfo* http_info) = 0;                           /* 10 */
    virtual uint32_t OfflineGetGroupFileUrl(char* group_space_id, uint32_t file_id, char** download_url,
                                            OfflineHttpInfo* http_info) = 0;                              /* 11 */
    virtual uint32_t OfflineGetShareLink(uint32_t owner_id, uint32_t node_id, char** share_link) = 0;     /* 12 */
    virtual uint32_t OfflineRemoteCopy(OfflineAccountList* account_list,
                                       OfflineRemoteCopyInfo* remotecopy_info) = 0;                       /* 13 */
    virtual uint32_t OfflineDeleteFile(char* pcChar) = 0;                                                 /* 14 */
    virtual uint32_t OfflineRelease(uint32_t uiFileHandle) = 0;                                           /* 15 */
    virtual uint32_t OfflineCancel(uint32_t uiFileHandle) = 0;                                            /* 16 */
    virtual uint32_t OfflineUninitlogout() = 0;                                                           /* 17 */
    virtual uint32_t OfflineJustlogout() = 0;                                                             /* 18 */
    virtual uint32_t OfflineJustUninit() = 0;                                                             /* 19 */
    virtual uint32_t OfflineGetDownloadUrl(char* share_link, char** download_url) = 0;                    /* 20 */
    virtual uint32_t OfflineSetCipherList(uint32_t* puiCipherList, uint32_t uiCount) = 0;                 /* 21 */
    virtual uint32_t OfflineMakeDir(char* group_space_id, OfflineFolderSet* folder_set,
                                    OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) = 0;      /* 22 */
    virtual uint32_t OfflineModifyFolder(char* group_space_id, uint32_t folder_id, char* folder_name,
                                         OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) = 0; /* 23 */
    virtual uint32_t OfflineMoveFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                       OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) = 0;   /* 24 */
    virtual uint32_t OfflineCopyFolder(char* group_space_id, uint32_t folder_id, uint32_t dest_parent_id,
                                       OfflineFolderInfo* folder_info, OfflineHttpInfo* http_info) = 0;   /* 25 */
    virtual uint32_t OfflineSearchFileVersion(OfflineVersionQuery* version_query,
                                              OfflineVersionList** version_list,
                                              OfflineHttpInfo* http_info) = 0;                            /* 26 */
    virtual uint32_t OfflineMoveFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                     OfflineFileInfo* file_info, OfflineHttpInfo* http_info) = 0;         /* 27 */
    virtual uint32_t OfflineCopyFile(char* group_space_id, uint32_t file_id, uint32_t dest_parent_id,
                                     uint32_t from_group, OfflineFileInfo* file_info,
                                     OfflineHttpInfo* http_info) = 0;                                     /* 28 */
    virtual uint32_t OfflineListDirectory(OfflineListSubset* list_subset, OfflineDirectoryInfo** directory,
                                          OfflineHttpInfo* http_info) = 0;                                /* 29 */
    virtual uint32_t OfflineSearchByName(OfflineSearchInfo* search_info, OfflineDirectoryInfo** directory,
                                         OfflineHttpInfo* http_info) = 0;                                 /* 30 */
    virtual uint32_t OfflineReleaseDirectory(OfflineDirectoryInfo* directory) = 0;                        /* 31 */
    virtual uint32_t OfflineReleaseMemory(void* memory) = 0;                                              /* 32 */
    virtual uint32_t OfflineReleaseVersion(OfflineVersionList* version_list) = 0;                         /* 33 */
    virtual uint32_t OfflinefileJustSetSystemTrustCAs(char** certs, int32_t count) = 0;                   /* 34 */
    virtual uint32_t OfflinefileJustRegisterVerifyCallback(offLineCertVerifyFunc callback) = 0;           /* 35 */
    virtual uint32_t OfflinefileJustSetSystemVerify(uint32_t flag) = 0;                                   /* 36 */

protected:
    ~IHttpOfflineFile() = default;
};

/* The one engine object; the same object on every call. */
KEM_OFFLINE_API IHttpOfflineFile* GetOfflineInstance();

#endif /* __cplusplus */

#endif /* KEM_OFFLINEFILE_H */
