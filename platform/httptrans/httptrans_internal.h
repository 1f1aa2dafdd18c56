// Internals of the HTTP transport: shared between its source files only.
#ifndef KEM_HTTPTRANS_INTERNAL_H
#define KEM_HTTPTRANS_INTERNAL_H

#include "platform/httptrans/httpapi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct x509_st X509;

namespace kem_httptrans {

// A text holding a secret; its bytes are wiped whenever it is replaced or dropped.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(const char* text) { Assign(text); }
    ~SecretText() { Wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void Assign(const char* text);
    void Wipe();
    bool Empty() const { return text_.empty(); }
    const char* CStr() const { return text_.c_str(); }
    size_t Size() const { return text_.size(); }

private:
    std::string text_;
};

struct TrustStoreCache;

// TLS settings of the whole transport. A handle takes the snapshot current at
// its making; a setting replaces the snapshot, never changes one in place.
struct TlsSettings {
    TlsSettings();
    TlsSettings(const TlsSettings& other);
    TlsSettings& operator=(const TlsSettings&) = delete;
    ~TlsSettings();

    bool hasCipherList = false;
    std::string cipherList;
    std::vector<X509*> extraCAs;  // owned references
    std::string extraCAsDigest;   // SHA-256 of each of extraCAs, in order
    bool systemVerify = true;
    HTTPAPI_VERIFY_FN verify = nullptr;
    // The trust stores made from this snapshot (http_tls.cpp); a new
    // snapshot starts with none.
    std::unique_ptr<TrustStoreCache> trustStores;
};
std::shared_ptr<const TlsSettings> CurrentTlsSettings();

// Copy of a connection record. Immutable once made; the secrets are wiped
// when the last exchange that uses it lets it go. Handles with equal records
// may share one copy: a field added here is compared in SameRecord
// (http_pool.cpp) too.
struct ConnectionConfig {
    std::string proxyUrl;  // empty: no proxy
    uint32_t proxyPort = 0;
    uint32_t proxyAuth = HTTPAPI_PROXY_AUTH_NONE;
    std::string proxyUser;
    SecretText proxyPassword;
    std::string connectTo;  // CURLOPT_CONNECT_TO entry for a reverse proxy; empty: none
    uint32_t tlsMode = 0;
    std::string caCertPath;
    std::string clientCertPath;
    bool clientCertDer = false;
    std::string clientKeyPath;
    bool clientKeyDer = false;
    SecretText clientKeyPassword;
    uint32_t timeoutS = HTTPAPI_DEFAULT_TIMEOUT_S;
    uint32_t connectTimeoutS = HTTPAPI_DEFAULT_CONNECT_TIMEOUT_S;
    uint32_t dscp = 0;
    std::shared_ptr<const TlsSettings> tls;
    std::string groupKey;  // ConnectionGroupKey; empty: connections are not kept
};
// Checks and copies a record; 0 or an HTTPAPI_E_* code.
uint32_t MakeConnectionConfig(const stHttpHangleConfig& record, std::shared_ptr<const ConnectionConfig>* out);
// Gives a freshly copied record its group key. A record without secrets that
// equals one made shortly before (the same TLS snapshot included) answers
// that earlier copy, key and all, so that the key is made once per distinct
// setting rather than once per handle (http_pool.cpp).
std::shared_ptr<const ConnectionConfig> SettleConnectionConfig(std::shared_ptr<ConnectionConfig> config);

// Header values and the body may carry tokens and passwords: their bytes are
// wiped before the state lets them go (Wipe, the destructor, Reset).
struct RequestState {
    RequestState() = default;
    RequestState(const RequestState&) = default;
    RequestState& operator=(const RequestState& other) {
        if (this != &other) {
            Wipe();
            hasLine = other.hasLine;
            method = other.method;
            url = other.url;
            headers = other.headers;
            body = other.body;
            repeatable = other.repeatable;
        }
        return *this;
    }
    ~RequestState() { Wipe(); }
    void Wipe();
    void Reset() { *this = RequestState(); }

    bool hasLine = false;
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool repeatable = false;  // HTTPAPI_SetRequestRepeatable: the request only reads
};

// Wipes every byte a string holds, up to its capacity, and empties it.
void WipeString(std::string* text);
void WipeBytes(void* bytes, size_t len);

struct TransferSettings {
    bool resumable = false;
    uint64_t partFileLength = 0;
    std::string fileMode = "wb";
    bool notRepoint = false;
    bool zvoFile = false;
};

class Exchange;

// One use of a handle: from CreateHandle to ReleaseHandle. A slot of the
// handle table points to its current use; exchanges keep their use alive, so
// a slot can be reissued while an earlier transfer still winds down.
struct Use {
    Use(uint32_t handleIn, uint32_t wordIn) : handle(handleIn), word(wordIn) {}

    const uint32_t handle;
    const uint32_t word;

    std::mutex m;  // guards everything below
    std::condition_variable cv;
    std::shared_ptr<const ConnectionConfig> config;
    RequestState request;
    TransferSettings settings;
    std::shared_ptr<Exchange> current;  // the running exchange, if any
    std::string lastFailure;            // reason of the last exchange's failure; "" after a success
    bool released = false;
    std::vector<std::thread::id> inCallback;  // threads inside a callback of this use

    // Callback gate: Enter answers false once the use has been released.
    bool EnterCallback();
    void LeaveCallback();
};

enum class ExchangeKind { kSync, kUpload, kUploadPart, kDownload };

struct ReplyDeleter {
    void operator()(stHttpRsp* reply) const { HTTPAPI_ReleaseSynRsp(reply); }
};
using ReplyPtr = std::unique_ptr<stHttpRsp, ReplyDeleter>;

// One request and its reply, run on the caller's thread (synchronous) or on a
// transfer thread of its own.
class Exchange {
public:
    Exchange(std::shared_ptr<Use> use, ExchangeKind kind);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Filled by the starter before Run, from the use under its lock.
    std::shared_ptr<const ConnectionConfig> config;
    RequestState request;
    TransferSettings settings;
    // Transfers: the local file and the slice of it.
    FILE* uploadFile = nullptr;
    uint64_t uploadOffset = 0;
    uint64_t uploadLength = 0;
    std::string downloadPath;
    HTTPAPI_PROGRESS_FN progress = nullptr;
    HTTPAPI_COMPLETE_FN complete = nullptr;

    // Runs the exchange to its end, following redirects as httpapi.h says.
    // The reply is set whenever a status line arrived (synchronous callers
    // drop it on failure).
    uint32_t Run(ReplyPtr* reply);
    // After a failed Run: what went wrong, as HTTPAPI_GetFailureReason gives it.
    std::string failureReason;
    // Stops the exchange from any thread; Run answers HTTPAPI_E_CANCELLED.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    const std::shared_ptr<Use>& use() const { return use_; }
    ExchangeKind kind() const { return kind_; }

    struct Impl;

private:
    uint32_t RunOnce(ReplyPtr* reply, long timeoutMs);  // one request and its reply
    uint32_t Failed(uint32_t code, const char* reason);  // records the reason; answers `code`

    std::shared_ptr<Use> use_;
    ExchangeKind kind_;
    std::atomic<bool> cancelled_{false};
    std::mutex wakeMutex_;
    void* multi_ = nullptr;  // CURLM*, set while Run polls
};

// The current use of a handle: 0, HTTPAPI_E_NOT_INIT or HTTPAPI_E_INVALID_HANDLE.
uint32_t LookUpUse(uint32_t handle, std::shared_ptr<Use>* use);

// Runs a transfer on a new thread; 0 or HTTPAPI_E_THREAD.
uint32_t StartTransferThread(std::shared_ptr<Exchange> exchange);
// Waits until every transfer thread but the caller's own has ended.
void WaitForTransferThreads();

// Curl's one-time global set-up (thread-safe); false when it failed.
bool EnsureCurlReady();

// Installs the TLS parts of an exchange on a new connection (called from the
// SSL context hook). Answers a CURLcode.
int SetUpTlsContext(void* sslCtx, const ConnectionConfig& config);

// Connections kept between exchanges (http_pool.cpp). Records with the same
// key may share connections and resolved names; an empty key keeps nothing.
class ConnectionGroup;
std::string ConnectionGroupKey(const ConnectionConfig& config);
// The group of a record's key, made on first use; null when nothing is kept.
std::shared_ptr<ConnectionGroup> FindConnectionGroup(const ConnectionConfig& config);
// What one exchange of a group runs on, the caller's alone until given back:
// a multi handle whose cache keeps the group's connections, and an easy
// handle in libcurl's default state, attached to the group's share.
struct SlotSockets;
struct GroupSlot {
    void* multi = nullptr;            // CURLM*
    void* easy = nullptr;             // CURL*
    SlotSockets* sockets = nullptr;   // the sockets of the multi handle's connections
};
// The socket of every connection a slot keeps is noted once its exchange is
// done (before the easy handle leaves the multi handle), so that a kept
// connection on which the server has already spoken or closed (a close
// alert, a stale reply) is dropped before the slot's next exchange rather
// than taken for the next request. Only sockets of connections are listed:
// a socket leaves the list when its connection closes, so a number in it is
// never one the process has meanwhile given to something else.
void NoteSlotConnection(const GroupSlot& slot);
// CURLOPT_CLOSESOCKETFUNCTION of a slot's exchanges (clientp: slot.sockets).
int CloseSlotSocket(void* sockets, int fd);
// False when no slot can be made.
bool TakeGroupSlot(ConnectionGroup& group, GroupSlot* slot);
// Gives a slot back; its easy handle is reset here (no option of the exchange
// that used it survives).
void ReturnGroupSlot(ConnectionGroup& group, GroupSlot slot);
// Lets every group go; each closes its connections once its last exchange
// ends. Also forgets the records kept for SettleConnectionConfig.
void DropConnectionGroups();

// Maps a libcurl result to a transport code.
uint32_t MapCurlCode(int curlCode);

// A short text for a transport code.
const char* CodeText(uint32_t code);
// A failure's text as HTTPAPI_GetFailureReason gives it: printable ASCII
// only (other bytes and '\\' as \xNN), the credentials and the query of
// any URL in it masked, shorter than HTTPAPI_MAX_REASON.
std::string SafeReasonText(const char* text);

// A reply body kept in one block, handed to the reply as it is (never
// copied); a block that is outgrown is wiped before it goes.
class BodyBuffer {
public:
    // `limit`: the most bytes the caller will append; the block never grows
    // past what they need.
    explicit BodyBuffer(size_t limit) : limit_(limit) {}
    ~BodyBuffer();
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_; }
    bool Append(const char* bytes, size_t len);  // false when memory runs out
    void Wipe();                                 // wipes, frees, empties
    char* Release();                             // the NUL-terminated block (free()), or NULL when empty

private:
    const size_t limit_;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Scheme, host (both lower case) and port (the scheme's default when the
// URL names none) of an http or https URL.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    uint32_t port = 0;
};
bool ParseOrigin(const std::string& url, UrlOrigin* out);  // false: not an http(s) URL
bool SameOrigin(const UrlOrigin& a, const UrlOrigin& b);

// What follows a 3xx reply (see "Redirects" in httpapi.h).
enum class RedirectPlan {
    kReport,    // not followed: the reply is the exchange's reply
    kFollow,    // `request` is now the next request (dropBody: send no body)
    kRefuse,    // the location is not an http(s) URL or holds control bytes
    kNoMemory,
};
RedirectPlan PlanRedirect(ExchangeKind kind, uint32_t status, const char* location, RequestState* request,
                          bool* dropBody);

// "\\" to "/" in a local path.
std::string LocalPath(const char* path);

}  // namespace kem_httptrans

#endif  // KEM_HTTPTRANS_INTERNAL_H
