/*
 * httpapi.h - the HTTP(S) transport over libcurl, with the mutex and thread
 * primitives the engine uses.
 *
 * Handles
 *   HTTPAPI_Init(count) makes room for `count` handles (0, or more than 650,
 *   means 650). A handle is a number below that count; it is not issued
 *   again while in use. Free handles are issued round-robin: first 0, 1, 2
 *   and on in order, and a released handle is issued again only after every
 *   handle that was free when it was released has been issued, so a late
 *   call on a handle that has just been released does not meet the next
 *   exchange at once (unless that handle was the only one free). One handle
 *   carries one exchange at a time: a request line, headers and a body, then
 *   either a synchronous exchange (HTTPAPI_ReqSynSend) or one transfer
 *   (upload, part upload, download) that runs on a thread of the transport;
 *   another one while it runs answers HTTPAPI_E_BUSY.
 *   HTTPAPI_SetRequestLine starts a new request: the headers and the body of
 *   the one before are wiped and dropped, so a request carries only what was
 *   set after its line (headers and a body set before it are dropped too).
 *   The request stays with the handle after its exchange; HTTPAPI_SetRequestUrl
 *   sends that same request (method, headers, body) again to another URL of
 *   the same scheme and host (a retry on another port). Transfer settings
 *   (download mode, part length, file mode, not-repoint, file layer) stay
 *   until they are changed or the handle is remade.
 *   One use of a handle lasts from HTTPAPI_CreateHandle to
 *   HTTPAPI_ReleaseHandle; the completion's `word` names that use (a non-zero
 *   value that fits 32 bits). HTTPAPI_CreateHandleByHandle keeps the use and
 *   its word.
 *   The connection record is checked and copied: DSCP 0 to 63, ports up to
 *   65535, proxy authentication mode 0 to 3 and, in TLS modes 2 and above,
 *   client certificate and key types "PEM" or "DER" (or none: PEM); anything
 *   else answers HTTPAPI_E_PARAM. A proxy is used only when the record names
 *   one (never from the environment). A reverse proxy takes every connection
 *   while the URL's host stays in the Host header and the TLS server name.
 *   en_verify_server_mode is not read: verification is never switched off.
 *   HTTPAPI_UnInit stops every running exchange and waits until the
 *   transport's threads have ended (but the caller's own, when it is one).
 *
 * Connections
 *   Synchronous exchanges and part uploads leave their connections open for
 *   later ones, of any handle, whose connection records and transport-wide
 *   TLS settings agree on everything that shapes a connection (proxy,
 *   reverse proxy, TLS mode, trusted CAs and system store, client
 *   certificate, key and key password, cipher list, DSCP); they also share
 *   resolved names. Each such exchange takes a kept connection when one is
 *   idle, whatever its method; one connection carries one exchange at a
 *   time. A kept connection on which the server has sent anything since its
 *   last reply (a close alert, its end, a reply nobody asked for) is closed
 *   before the next exchange, not used. When a kept connection turns out
 *   closed (in the moment the request goes out) before any byte of the
 *   reply came, a GET or HEAD, or a request of any method that its caller
 *   marked as safe to repeat (HTTPAPI_SetRequestRepeatable: a read, or a
 *   write the server takes twice without harm, such as a part upload), is
 *   sent once more, unchanged, on a new connection; any other request is
 *   never sent twice: it fails with HTTPAPI_E_PROTOCOL, as when a new
 *   connection closes without a reply (the server may have acted on it). The
 *   mark changes no byte of the request; it belongs to the request line (set
 *   it after HTTPAPI_SetRequestLine, which clears it). Nothing is kept for a
 *   record with proxy credentials or while a verify callback is registered
 *   (the callback then judges every exchange). Whole-file uploads and
 *   downloads use connections of their own. HTTPAPI_UnInit closes the kept
 *   connections. What one exchange set (method, headers, body, redirect
 *   rule, transfer settings) never reaches a later one on the same
 *   connection.
 *
 * Time-outs (connection record) are in seconds; 0 takes the default
 * (HTTPAPI_DEFAULT_TIMEOUT_S, HTTPAPI_DEFAULT_CONNECT_TIMEOUT_S). For a
 * synchronous exchange the request time-out bounds the whole exchange; for a
 * transfer it is a no-progress limit (no byte moved for that long, waiting for
 * the reply included), never a total limit.
 *
 * Requests
 *   - HTTP/1.1 always; no "Expect: 100-continue". The method is an HTTP token;
 *     the URL an absolute http or https URL (else HTTPAPI_E_PARAM).
 *   - GET and HEAD never carry a body: a body set for them is not sent, and a
 *     file upload with them is refused (HTTPAPI_E_PARAM).
 *   - Headers go out in the order added; adding a name again (compared without
 *     regard to case) replaces the earlier value in its place. A name that is
 *     not an HTTP token (empty, blanks, ':', CR, LF) or a value holding CR or LF
 *     is refused (HTTPAPI_E_BAD_HEADER). The transport adds only Host and
 *     Content-Length (PUT and POST always carry one, "0" without a body).
 *   - A body whose last counted byte is a NUL (as the body builders make them)
 *     is sent without that NUL. A body set with HTTPAPI_SetBody goes out in
 *     the same write as the request's headers when both fit 64 KiB, right
 *     after them otherwise.
 *   - A URL given as "/" followed by an absolute URL ("/https://h/p") is sent
 *     to that absolute URL.
 *   - Local paths may use '\' as a folder separator.
 *
 * Redirects
 *   The transport follows a 301, 302, 303, 307 or 308 reply with a Location
 *   itself, unless HTTPAPI_SetCurlNotRepoint(handle, 1) was set; any other
 *   3xx reply, and one without a Location, is the exchange's reply. The
 *   Location is resolved against the URL fetched; its fragment is not sent.
 *   - Methods: 307 and 308 keep the method and the body; 301 and 302 turn a
 *     POST into a GET; 303 turns every method but HEAD into a GET; a GET or
 *     HEAD carries no body (a transfer's file is not sent then either).
 *   - An origin is scheme, host and port (a URL without a port has its
 *     scheme's). A redirect from https to http is never followed, and a
 *     synchronous exchange follows a redirect only to its own origin: any
 *     other ends the exchange with code 0 and that 3xx reply as it came (its
 *     headers and body), so no header and no body of the request reaches
 *     another origin. A transfer follows a redirect to another origin, but
 *     takes only the headers Accept, Content-Type, Date, Range and User-Agent
 *     along (never Authorization, x-access-token, Cookie, Proxy-Authorization
 *     or any other header), and keeps the body as the method rules say.
 *   - A Location that is not an http or https URL (file:, ftp:, ...), cannot
 *     be resolved or holds a control byte (CR, LF, ...) ends the exchange
 *     with HTTPAPI_E_PROTOCOL; nothing is sent to it.
 *   - At most HTTPAPI_MAX_REDIRECTS are followed; the next redirect ends the
 *     exchange with HTTPAPI_E_REDIRECTS (a transfer's completion still
 *     carries that 3xx reply).
 *   - Every hop is a new request with the rules above; the request time-out
 *     of a synchronous exchange bounds all its hops together, and an upload
 *     that follows sends its file again from its start (progress then counts
 *     from 0 again).
 *
 * Replies (stHttpRsp)
 *   Status, the headers in received order and case (of the final response),
 *   the body as a NUL-terminated text (pcbody NULL and ulBodyLen 0 when the
 *   reply had no body bytes; ulBodyLen does not count the NUL) and the URL
 *   that was fetched last. A synchronous reply keeps the whole body up to
 *   HTTPAPI_MAX_SYNC_BODY bytes: a longer one (announced by Content-Length,
 *   or streamed chunked or up to the close) ends the exchange with
 *   HTTPAPI_E_TOO_LARGE as soon as it shows, and the rest is not read. A
 *   transfer's reply that goes to memory (any download reply but a 2xx one,
 *   every upload and part reply) keeps at most HTTPAPI_MAX_ERROR_BODY bytes of
 *   its body, the rest is not read and the transfer ends with code 0. The
 *   header section of one response may hold HTTPAPI_MAX_REPLY_HEAD bytes, one
 *   line of it 100 KiB (libcurl's limit); more ends any exchange with
 *   HTTPAPI_E_TOO_LARGE. A transfer's completion carries the reply whenever a
 *   status line came, also with a failure code.
 *
 * Downloads
 *   The body of a 2xx reply goes to the file, opened with the handle's file
 *   mode when the first body byte arrives (or at the end of an empty 2xx
 *   reply); any other reply leaves the file untouched and keeps its body in
 *   the reply. In resumable mode (HTTPAPI_SetDownloadMode 1) with bytes on
 *   disk (HTTPAPI_SetPartFileLength), progress counts from those bytes; a 200
 *   reply (the server ignored the range) replaces the file instead of being
 *   appended, and a 206 reply whose Content-Range does not start at those
 *   bytes fails with HTTPAPI_E_PROTOCOL, the file untouched. Progress total is
 *   0 when the reply gives no length.
 *
 * Callbacks
 *   Progress (handle, total, now) is called only when the byte count moved.
 *   Completion is called once per transfer with the transport code (0 or an
 *   HTTPAPI_E_* code), the reply (or NULL when none came) and the word of the
 *   handle's use; the reply is valid only during the call. Both come on the
 *   transfer's own thread; by the time completion is called the handle takes
 *   a new exchange. HTTPAPI_ReleaseHandle may be called from inside the
 *   handle's own callbacks; once it has returned, no callback of that use of
 *   the handle follows (a release from another thread waits for a callback
 *   that is running, so a callback must not wait for the thread releasing its
 *   handle).
 *
 * TLS
 *   Every https connection speaks TLS 1.2 or later, whatever the system's
 *   OpenSSL configuration allows, and verifies the server's certificate and
 *   host name.
 *   Trusted: the system store (unless switched off with
 *   HTTPAPI_SetSystemVerify(0); it is OpenSSL's default file and folder, or
 *   what SSL_CERT_FILE and SSL_CERT_DIR name), the CAs given with
 *   HTTPAPI_SetSystemTrustCAsAdapt and, in modes 2 and above, the connection's
 *   ca_cert_path. Modes 2 and above also present the client certificate and
 *   key when given (the key password is used only while the connection is
 *   made). The trusted certificates are read into a store once per distinct
 *   setting and shared by the connections made with it; a new connection
 *   reads them again when a setting changes or a file they came from (the
 *   system store file, ca_cert_path) has changed since. No TLS session is
 *   resumed: every new connection makes a full handshake. A verify callback
 *   registered by the host sees every certificate of the chain with
 *   OpenSSL's verdict and decides; the host name is checked
 *   whatever it answers. The cipher list (OpenSSL's text; a text naming no
 *   known cipher is refused, NULL restores the default) applies to TLS 1.2
 *   and below. The settings apply to handles made later.
 *
 * Secrets
 *   The transport's copies of the proxy password and the client key password
 *   are wiped when the handle is released or remade (when a stopped transfer
 *   still winds down with them, as soon as it has ended); blocks that libcurl
 *   frees are wiped too (when the transport set libcurl up first in the
 *   process). The transport writes no log.
 *
 * Failure reasons
 *   HTTPAPI_GetFailureReason gives the text of the last failure of a handle's
 *   exchange or transfer, for a log: libcurl's own text where it has one,
 *   with the system's word for the error after it in brackets ("Failed to
 *   connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server
 *   (Connection refused)", "SSL certificate problem: unable to get local
 *   issuer certificate"), else the transport's. It is printable ASCII (other
 *   bytes, and '\', as \xNN), any URL in it keeps only scheme, host, port
 *   and path (user and password, query and fragment shown as ***), and it is
 *   shorter than HTTPAPI_MAX_REASON; "" after a success.
 *
 * Result codes (0 is success). Codes 107 and 128 are fixed; all others are at
 * least 0x100, so that OFFLINE_E_TRANSPORT + code never equals an engine code.
 */
#ifndef KEM_HTTPAPI_H
#define KEM_HTTPAPI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define HTTPAPI_OK                0u
#define HTTPAPI_E_UNREACHABLE     107u   /* connection refused, host unreachable, name not resolved */
#define HTTPAPI_E_TIMEOUT         128u   /* time-out (connect, request or no progress) */
#define HTTPAPI_E_NOT_INIT        0x101u /* HTTPAPI_Init has not been called */
#define HTTPAPI_E_PARAM           0x102u /* a required argument is NULL or invalid */
#define HTTPAPI_E_NO_HANDLE       0x103u /* every handle is in use */
#define HTTPAPI_E_INVALID_HANDLE  0x104u /* the handle is not in use */
#define HTTPAPI_E_NO_MEMORY       0x105u
#define HTTPAPI_E_BAD_HEADER      0x106u /* empty name, or CR, LF or NUL in a name or value */
#define HTTPAPI_E_FILE            0x107u /* the local file cannot be opened, read or written */
#define HTTPAPI_E_BUSY            0x108u /* the handle already runs an exchange or transfer */
#define HTTPAPI_E_THREAD          0x109u /* a transfer thread cannot be started */
#define HTTPAPI_E_TLS             0x10Au /* TLS handshake or certificate verification failed */
#define HTTPAPI_E_ALREADY_INIT    0x10Bu
#define HTTPAPI_E_CANCELLED       0x10Cu /* the transfer was stopped (release, download mode 0) */
#define HTTPAPI_E_NO_REQUEST      0x10Du /* no request line was set */
#define HTTPAPI_E_PROTOCOL        0x10Eu /* malformed reply, or the connection closed mid-reply */
#define HTTPAPI_E_SEND            0x10Fu /* sending the request failed */
#define HTTPAPI_E_RECV            0x110u /* receiving the reply failed */
#define HTTPAPI_E_REDIRECTS       0x111u /* too many redirects */
#define HTTPAPI_E_PROXY           0x112u /* the proxy refused or failed */
#define HTTPAPI_E_TOO_LARGE       0x113u /* a synchronous reply body above HTTPAPI_MAX_SYNC_BODY, or a
                                            reply's header section above HTTPAPI_MAX_REPLY_HEAD */
#define HTTPAPI_E_OTHER           0x1FFu /* any other failure of the HTTP library */

#define HTTPAPI_MAX_HANDLES              650u
#define HTTPAPI_DEFAULT_TIMEOUT_S        60u
#define HTTPAPI_DEFAULT_CONNECT_TIMEOUT_S 15u
#define HTTPAPI_MAX_REDIRECTS            5
#define HTTPAPI_MAX_ERROR_BODY           (1024u * 1024u)
#define HTTPAPI_MAX_SYNC_BODY            (64u * 1024u * 1024u)
#define HTTPAPI_MAX_REPLY_HEAD           (256u * 1024u)
#define HTTPAPI_MAX_REASON               256u

/* Initialisation record: six words, the fourth is the number of handles. */
typedef struct stHttpInitPara {
    uint32_t uiReserved0;
    uint32_t uiReserved1;
    uint32_t uiReserved2;
    uint32_t uiHandleNum;
    uint32_t uiReserved4;
    uint32_t uiReserved5;
} stHttpInitPara;

/* Proxy authentication modes. */
#define HTTPAPI_PROXY_AUTH_NONE   0u
#define HTTPAPI_PROXY_AUTH_BASIC  1u
#define HTTPAPI_PROXY_AUTH_DIGEST 2u
#define HTTPAPI_PROXY_AUTH_NTLM   3u

typedef struct stHttpProxy {
    char*    proxyIP;
    uint32_t proxyPort;
    uint32_t proxyAuthMode;
    char*    proxyUserName;
    char*    proxyPassword; /* plain text; the transport wipes its copies */
} stHttpProxy;

typedef struct stHttpReverseProxy {
    char*    reverseProxyIP;
    uint32_t reverseProxyPort;
} stHttpReverseProxy;

typedef struct stHttpTlsPara {
    char*    ca_cert_path;
    char*    client_cert_path;
    char*    client_cert_type;
    char*    client_key_path;
    char*    client_key_kype;
    char*    client_priv_keypw; /* plain text; the transport wipes its copies */
    uint32_t en_verify_server_mode;
} stHttpTlsPara;

/* Connection record from which a handle is made. The transport copies it. */
typedef struct stHttpHangleConfig {
    uint32_t           uiReserved[2];
    stHttpProxy        stProxy;
    stHttpReverseProxy stReverseProxy; /* requests go to this address and port instead */
    uint32_t           uiTlsMode;
    stHttpTlsPara      stTlsPara;
    uint32_t           uiReserved2[5];
    uint32_t           uiTimeout;        /* seconds */
    uint32_t           uiConnectTimeout; /* seconds */
    uint32_t           uiDscp;           /* 0 to 63 */
    uint32_t           uiReserved3[2];
} stHttpHangleConfig;

typedef struct stRequestLine {
    char* pcMethod; /* "GET", "POST", "PUT", "DELETE" */
    char* pcUrl;
} stRequestLine;

/* A body. For a request, ulBodyLen may count a final NUL (which is not sent). */
typedef struct stHttpBody {
    char*    pcbody;
    uint32_t ulBodyLen;
} stHttpBody;

typedef struct stHttpHead {
    char*              pcName;
    char*              pcValue;
    struct stHttpHead* pstNext;
} stHttpHead;

typedef struct stHttpRsp {
    uint32_t    ulStatusCode;
    stHttpHead* pstHttpHead; /* in received order */
    struct stHttpBody stHttpBody; /* NUL-terminated; pcbody NULL when no body bytes came */
    char*       pcUrl;       /* the URL fetched last (after redirects) */
} stHttpRsp;

/* One part of a multi-part upload: part N is the slice starting at
 * (N - 1) * uiPartSize, uiCurPartSize bytes long. */
typedef struct stHttpPartInfo {
    uint32_t uiPartId;
    uint32_t uiPartSize;
    uint32_t uiCurPartSize;
} stHttpPartInfo;

typedef void (*HTTPAPI_PROGRESS_FN)(uint32_t uiHandle, uint64_t ullTotal, uint64_t ullNow);
typedef uint32_t (*HTTPAPI_COMPLETE_FN)(uint32_t uiHandle, uint32_t uiCode, stHttpRsp* pstRsp, uintptr_t word);
/* Host certificate check; see kem_offlinefile.h (offLineCertVerifyFunc). */
typedef int (*HTTPAPI_VERIFY_FN)(int iPreverifyOk, const char* pcCertPem, uint32_t uiDepth);

/* Life of the transport. */
uint32_t HTTPAPI_SetZvo(uint32_t bUseZvo, uint32_t bUseZvoFile);
uint32_t HTTPAPI_Init(const stHttpInitPara* pstPara);
uint32_t HTTPAPI_UnInit(void);

/* Handles. */
uint32_t HTTPAPI_CreateHandle(const stHttpHangleConfig* pstConfig, const char* pcTag, uint32_t* puiHandle);
/* Remakes a handle in place from a new record, dropping its request state
 * (request line, headers, body, settings); `word` must be the word of the
 * handle's current use as its completion gave it. */
uint32_t HTTPAPI_CreateHandleByHandle(const stHttpHangleConfig* pstConfig, uint32_t uiHandle, uintptr_t word);
uint32_t HTTPAPI_ReleaseHandle(uint32_t uiHandle);

/* Request. The transport copies every argument. */
uint32_t HTTPAPI_SetRequestLine(uint32_t uiHandle, const stRequestLine* pstLine);
uint32_t HTTPAPI_AddHead(uint32_t uiHandle, const char* pcName, const char* pcValue);
uint32_t HTTPAPI_SetBody(uint32_t uiHandle, const stHttpBody* pstBody);
/* 1: the request set by the last request line may arrive twice without
 * harm (a read, or a write the server simply replaces), so it is sent once
 * more when its kept connection turns out dead (see Connections); 0: not
 * marked. */
uint32_t HTTPAPI_SetRequestRepeatable(uint32_t uiHandle, uint32_t uiFlag);

/* The same request (method, headers, body, mark) to another URL of the same
 * scheme and host: HTTPAPI_E_PARAM for another scheme or host, or a URL that
 * is not http(s); HTTPAPI_E_NO_REQUEST without a request line. */
uint32_t HTTPAPI_SetRequestUrl(uint32_t uiHandle, const char* pcUrl);
/* The reason of the last failure of the handle's exchanges (see Failure
 * reasons), copied into pcText of uiSize bytes (HTTPAPI_MAX_REASON always
 * suffices); a text that does not fit leaves pcText empty and answers
 * HTTPAPI_E_PARAM. */
uint32_t HTTPAPI_GetFailureReason(uint32_t uiHandle, char* pcText, uint32_t uiSize);

/* Synchronous exchange on the caller's thread. 0 with *ppstRsp set (free it
 * with HTTPAPI_ReleaseSynRsp), or a code with *ppstRsp NULL. */
uint32_t HTTPAPI_ReqSynSend(uint32_t uiHandle, stHttpRsp** ppstRsp);
void HTTPAPI_ReleaseSynRsp(stHttpRsp* pstRsp);

/* Transfers on the transport's threads; 0 when started. */
uint32_t HTTPAPI_UploadFile(uint32_t uiHandle, const char* pcPath, HTTPAPI_PROGRESS_FN pfnProgress,
                            HTTPAPI_COMPLETE_FN pfnComplete);
uint32_t HTTPAPI_UploadFilePart(uint32_t uiHandle, const char* pcPath, const stHttpPartInfo* pstPart,
                                HTTPAPI_PROGRESS_FN pfnProgress, HTTPAPI_COMPLETE_FN pfnComplete);
uint32_t HTTPAPI_DownloadFile(uint32_t uiHandle, const char* pcPath, HTTPAPI_PROGRESS_FN pfnProgress,
                              HTTPAPI_COMPLETE_FN pfnComplete);

/* Transfer settings of a handle. */
/* 1: resumable download (append to the bytes already on disk); 0: stop the
 * running transfer of the handle (its completion reports HTTPAPI_E_CANCELLED). */
uint32_t HTTPAPI_SetDownloadMode(uint32_t uiHandle, uint32_t uiMode);
/* Bytes of the download already on disk; progress counts from there. */
uint32_t HTTPAPI_SetPartFileLength(uint32_t uiHandle, uint64_t ullLength);
/* fopen mode of the download's file ("wb" unless set, "ab+" to append). */
uint32_t HTTPAPI_SetFileMode(uint32_t uiHandle, const char* pcMode);
/* 1: do not follow redirects; a 3xx reply is reported with its headers. */
uint32_t HTTPAPI_SetCurlNotRepoint(uint32_t uiHandle, uint32_t uiFlag);
/* The transport's own file layer: on when HTTPAPI_SetZvo set both flags. */
uint32_t HTTPAPI_CheckBeUseZvoFile(void);
uint32_t HTTPAPI_SetBeUseZvoFile(uint32_t uiHandle, uint32_t uiFlag);
size_t HTTPAPI_FileFread(void* pBuffer, size_t size, size_t count, FILE* pFile);
int HTTPAPI_FileFclose(FILE* pFile);

/* TLS settings of the whole transport; they apply to handles made later. */
uint32_t HTTPAPI_setOfflineCipherList(const char* pcCipherList); /* OpenSSL cipher-list text */
uint32_t HTTPAPI_SetSystemTrustCAsAdapt(char** ppcCerts, int32_t iCount); /* PEM texts */
uint32_t HTTPAPI_SetSystemVerify(uint32_t uiFlag);
uint32_t HTTPAPI_RegisterVerifyCallback(HTTPAPI_VERIFY_FN pfnVerify);

/* Mutex (recursive) and threads. */
typedef void* HTTP_MUTEX;
HTTP_MUTEX HTTP_MutexCreate(void); /* NULL on failure */
uint32_t HTTP_MutexLock(HTTP_MUTEX mutex);
uint32_t HTTP_MutexUnlock(HTTP_MUTEX mutex);
uint32_t HTTP_MutexFree(HTTP_MUTEX mutex);

typedef uintptr_t HTTP_THREAD;
typedef uint32_t (*HTTP_THREAD_PROC)(void* pArg);
/* Starts the procedure on a new thread, detached from its start (nobody
 * joins it); its handle, or 0 on failure. */
HTTP_THREAD HTTP_ThreadCreate(HTTP_THREAD_PROC pfnProc, void* pArg);
/* Forgets the handle of a started thread, which runs on; the handle becomes 0. */
uint32_t HTTP_ThreadCloseHandle(HTTP_THREAD* pThread);

#endif /* KEM_HTTPAPI_H */
