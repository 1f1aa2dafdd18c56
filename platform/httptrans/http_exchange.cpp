// One HTTP exchange over libcurl, the synchronous send and the transfers
// (whole-file upload, part upload, download) on threads of the transport.
#include "platform/httptrans/httptrans_internal.h"

#include <curl/curl.h>
#include <string.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kem_httptrans {

namespace {

bool IsSuccess(uint32_t status) { return status >= 200 && status < 300; }

char* CopyText(const char* data, size_t len) {
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return nullptr;
    if (len > 0) std::memcpy(copy, data, len);
    copy[len] = '\0';
    return copy;
}

// Start of a "bytes S-E/T" range, or -1.
long long RangeStart(const std::string& value) {
    if (strncasecmp(value.c_str(), "bytes", 5) != 0) return -1;
    const char* p = value.c_str() + 5;
    while (*p == ' ' || *p == '=') ++p;
    if (*p < '0' || *p > '9') return -1;
    return std::strtoll(p, nullptr, 10);
}

}  // namespace

struct Exchange::Impl {
    explicit Impl(Exchange& owner)
        : ex(owner), body(owner.kind() == ExchangeKind::kSync ? HTTPAPI_MAX_SYNC_BODY : HTTPAPI_MAX_ERROR_BODY) {}
    ~Impl() {
        // The reply may have carried tokens.
        for (auto& header : replyHeaders) WipeString(&header.second);
        ReleaseHandles();  // before the lists the easy handle points to go
        if (headers != nullptr) curl_slist_free_all(headers);
        if (connectTo != nullptr) curl_slist_free_all(connectTo);
        if (out != nullptr) std::fclose(out);
    }

    Exchange& ex;
    std::shared_ptr<ConnectionGroup> group;  // set when the exchange keeps its connections
    GroupSlot slot;                          // the group's slot it runs on
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    uint32_t ownError = HTTPAPI_OK;  // a failure of ours that ended the exchange
    const char* ownReason = nullptr; // its text, when more can be said than the code's
    long timeoutMs = 0;              // synchronous: what is left of the time-out (0: all of it)

    // Request body: a slice of the upload file (a body in memory goes out
    // from the request state itself).
    uint64_t filePos = 0;

    // Sends of the request (libcurl's pre-request calls) and status lines
    // received, to tell a resend after a dead connection from a redirect.
    uint32_t sends = 0;
    uint32_t statusLines = 0;

    // Reply of the current response (a new status line starts over).
    uint32_t status = 0;
    std::vector<std::pair<std::string, std::string>> replyHeaders;
    size_t headerBytes = 0;
    bool headersDone = false;  // the empty line after the headers came
    BodyBuffer body;
    bool bodyCapped = false;

    // Download to the file.
    FILE* out = nullptr;
    uint64_t base = 0;       // bytes already on disk that progress counts
    uint64_t fileBytes = 0;  // bytes written by this exchange
    uint64_t lastReported = 0;

    bool AcquireHandles();
    void ReleaseHandles();
    bool Setup();
    bool SetUpBody();
    bool OpenOutput();
    void ReportProgress();
    const std::string* ReplyHeader(const char* name) const;
    ReplyPtr BuildReply();
    bool Fail(uint32_t code, const char* reason) {
        ownError = code;
        ownReason = reason;
        return false;
    }
    bool HeadersComplete();

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
    static int OnSeek(void* self, curl_off_t offset, int origin);
    static int OnSockOpt(void* self, curl_socket_t fd, curlsocktype purpose);
    static int OnPrereq(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
    static CURLcode OnSslContext(CURL* easy, void* sslCtx, void* self);
};

size_t Exchange::Impl::OnHeader(char* data, size_t size, size_t count, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    const size_t len = size * count;
    // Works on the received bytes in place: a header may carry a token, and
    // only the reply's own copies (wiped when it goes) may hold it.
    size_t end = len;
    while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r')) --end;
    if (end >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        const char* space = static_cast<const char*>(std::memchr(data, ' ', end));
        uint32_t status = 0;
        for (const char* p = space != nullptr ? space + 1 : data + end; p < data + end && *p >= '0' && *p <= '9'; ++p) {
            status = status * 10 + static_cast<uint32_t>(*p - '0');
            if (status > 999) break;
        }
        impl.status = status;
        ++impl.statusLines;
        for (auto& header : impl.replyHeaders) WipeString(&header.second);
        impl.replyHeaders.clear();
        impl.headerBytes = len;
        impl.headersDone = false;
        impl.body.Wipe();
        return len;
    }
    impl.headerBytes += len;
    if (impl.headerBytes > HTTPAPI_MAX_REPLY_HEAD) {
        impl.Fail(HTTPAPI_E_TOO_LARGE, "reply header section larger than the transport keeps");
        return 0;
    }
    if (end == 0) return impl.HeadersComplete() ? len : 0;
    auto trimmed = [data](size_t from, size_t to) {
        while (from < to && (data[from] == ' ' || data[from] == '\t')) ++from;
        while (to > from && (data[to - 1] == ' ' || data[to - 1] == '\t')) --to;
        return std::make_pair(from, to);
    };
    try {
        if (data[0] == ' ' || data[0] == '\t') {
            if (impl.replyHeaders.empty()) return len;
            auto part = trimmed(0, end);
            std::string& value = impl.replyHeaders.back().second;
            value += ' ';
            value.append(data + part.first, part.second - part.first);
            return len;
        }
        const char* colon = static_cast<const char*>(std::memchr(data, ':', end));
        if (colon == nullptr || colon == data) return len;
        auto value = trimmed(static_cast<size_t>(colon - data) + 1, end);
        impl.replyHeaders.emplace_back(std::string(data, static_cast<size_t>(colon - data)),
                                       std::string(data + value.first, value.second - value.first));
    } catch (const std::bad_alloc&) {
        impl.ownError = HTTPAPI_E_NO_MEMORY;
        return 0;
    }
    return len;
}

bool Exchange::Impl::HeadersComplete() {
    headersDone = true;
    // A synchronous reply that announces more than is kept is not read.
    if (ex.kind() != ExchangeKind::kSync || status < 200) return true;
    const std::string* length = ReplyHeader("Content-Length");
    if (length == nullptr) return true;
    const char* digits = length->c_str();
    while (*digits == '0') ++digits;
    const size_t count = std::strspn(digits, "0123456789");
    if (count > 10 || (count > 0 && std::strtoull(digits, nullptr, 10) > HTTPAPI_MAX_SYNC_BODY)) {
        return Fail(HTTPAPI_E_TOO_LARGE, "reply body larger than the transport keeps");
    }
    return true;
}

const std::string* Exchange::Impl::ReplyHeader(const char* name) const {
    for (const auto& header : replyHeaders) {
        if (strcasecmp(header.first.c_str(), name) == 0) return &header.second;
    }
    return nullptr;
}

namespace {

// Opens the file a download writes; the descriptor does not reach programs
// the host starts. A truncating mode leaves a file that is already empty as
// it is (the engine makes its temporary file before the transfer): on ext4
// truncating a file marks it for a flush of all its data when it is closed,
// which would cost a large download a third of its time. A file with bytes
// in it is truncated as the mode says (a device or a pipe never is).
FILE* OpenDownloadFile(const std::string& path, const std::string& mode) {
    if (mode[0] != 'w') {
        return std::fopen(path.c_str(), (mode + 'e').c_str());
    }
    const int flags = (mode.find('+') != std::string::npos ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode.c_str());
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace

bool Exchange::Impl::OpenOutput() {
    const TransferSettings& settings = ex.settings;
    std::string mode = settings.fileMode;
    base = settings.resumable ? settings.partFileLength : 0;
    if (settings.resumable && settings.partFileLength > 0) {
        if (status == 200) {
            // The server ignored the range and sends the whole file: appending
            // it to the bytes on disk would corrupt the file.
            mode = "wb";
            base = 0;
        } else if (const std::string* range = ReplyHeader("Content-Range")) {
            long long start = RangeStart(*range);
            if (start >= 0 && static_cast<uint64_t>(start) != settings.partFileLength) {
                ownError = HTTPAPI_E_PROTOCOL;  // not the continuation of the bytes on disk
                return false;
            }
        }
    }
    out = OpenDownloadFile(ex.downloadPath, mode);
    if (out == nullptr) {
        ownError = HTTPAPI_E_FILE;
        return false;
    }
    lastReported = base;
    return true;
}

size_t Exchange::Impl::OnBody(char* data, size_t size, size_t count, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    size_t len = size * count;
    if (impl.ex.kind() == ExchangeKind::kDownload && IsSuccess(impl.status)) {
        if (impl.out == nullptr && !impl.OpenOutput()) return 0;
        if (std::fwrite(data, 1, len, impl.out) != len) {
            impl.ownError = HTTPAPI_E_FILE;
            return 0;
        }
        impl.fileBytes += len;
        return len;
    }
    size_t room = len;
    if (impl.ex.kind() != ExchangeKind::kSync) {
        room = impl.body.size() < HTTPAPI_MAX_ERROR_BODY ? HTTPAPI_MAX_ERROR_BODY - impl.body.size() : 0;
    } else if (len > HTTPAPI_MAX_SYNC_BODY - impl.body.size()) {
        // Also a body without a length (chunked, or up to the close).
        impl.Fail(HTTPAPI_E_TOO_LARGE, "reply body larger than the transport keeps");
        return 0;
    }
    if (!impl.body.Append(data, room < len ? room : len)) {
        impl.ownError = HTTPAPI_E_NO_MEMORY;
        return 0;
    }
    if (room < len) {
        impl.bodyCapped = true;  // enough of it kept; the rest is not read
        return 0;
    }
    return len;
}

size_t Exchange::Impl::OnRead(char* buffer, size_t size, size_t count, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    size_t want = size * count;
    Exchange& ex = impl.ex;
    uint64_t remaining = ex.uploadLength - impl.filePos;
    size_t take = remaining < want ? static_cast<size_t>(remaining) : want;
    if (take == 0) return 0;
    size_t got = std::fread(buffer, 1, take, ex.uploadFile);
    if (got == 0) {
        impl.ownError = HTTPAPI_E_FILE;  // the file shrank or cannot be read
        return CURL_READFUNC_ABORT;
    }
    impl.filePos += got;
    return got;
}

int Exchange::Impl::OnSeek(void* self, curl_off_t offset, int origin) {
    Impl& impl = *static_cast<Impl*>(self);
    Exchange& ex = impl.ex;
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    uint64_t target = static_cast<uint64_t>(offset);
    if (target > ex.uploadLength ||
        fseeko(ex.uploadFile, static_cast<off_t>(ex.uploadOffset + target), SEEK_SET) != 0) {
        return CURL_SEEKFUNC_FAIL;
    }
    impl.filePos = target;
    return CURL_SEEKFUNC_OK;
}

int Exchange::Impl::OnSockOpt(void* self, curl_socket_t fd, curlsocktype purpose) {
    Impl& impl = *static_cast<Impl*>(self);
    // A kept connection outlives the exchange: it must not reach programs
    // the host starts meanwhile.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    if (purpose != CURLSOCKTYPE_IPCXN || impl.ex.config->dscp == 0) return CURL_SOCKOPT_OK;
    int tos = static_cast<int>(impl.ex.config->dscp << 2);
    int domain = AF_INET;
    socklen_t len = sizeof domain;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
    if (domain == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    } else {
        setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    }
    return CURL_SOCKOPT_OK;  // a refused mark does not stop the exchange
}

int Exchange::Impl::OnPrereq(void* self, char* /*remoteIp*/, char* /*localIp*/, int /*remotePort*/,
                             int /*localPort*/) {
    Impl& impl = *static_cast<Impl*>(self);
    // libcurl sends a request once more, on a new connection, when the kept
    // connection it went out on died before any byte of the reply came. The
    // server may have acted on the first one all the same: a request that
    // must not arrive twice ends here instead, as if its connection had
    // closed without a reply. (A redirect's next request follows a status
    // line and goes out.)
    if (impl.sends > impl.statusLines) {
        impl.ownError = HTTPAPI_E_PROTOCOL;
        return CURL_PREREQFUNC_ABORT;
    }
    ++impl.sends;
    return CURL_PREREQFUNC_OK;
}

bool Exchange::Impl::AcquireHandles() {
    if (group) {
        if (!TakeGroupSlot(*group, &slot)) return false;
        easy = static_cast<CURL*>(slot.easy);
        multi = static_cast<CURLM*>(slot.multi);
        return true;
    }
    easy = curl_easy_init();
    multi = curl_multi_init();
    return easy != nullptr && multi != nullptr;
}

void Exchange::Impl::ReleaseHandles() {
    if (group && slot.easy != nullptr) {
        ReturnGroupSlot(*group, slot);
        slot = GroupSlot();
    } else {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
    easy = nullptr;
    multi = nullptr;
}

CURLcode Exchange::Impl::OnSslContext(CURL* /*easy*/, void* sslCtx, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    return static_cast<CURLcode>(SetUpTlsContext(sslCtx, *impl.ex.config));
}

bool Exchange::Impl::Setup() {
    const ConnectionConfig& config = *ex.config;
    const RequestState& request = ex.request;
    const bool isTransfer = ex.kind() != ExchangeKind::kSync;
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };

    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText));
    set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Redirects are followed by Exchange::Run, which knows origins apart.
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connectTimeoutS)));
#if CURL_AT_LEAST_VERSION(7, 87, 0)
    // An exchange that ends (time-out, stop, release) while a name is still
    // being looked up leaves the lookup to finish on its own instead of
    // waiting for it: otherwise a slow resolver holds the exchange, and the
    // caller, well past its time-out.
    set(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
#endif
    if (isTransfer) {
        // A transfer may take as long as it needs while bytes move.
        set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.timeoutS)));
        set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L));
        set(curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 128L * 1024L));
    } else if (timeoutMs > 0) {
        set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs));
    } else {
        set(curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(config.timeoutS)));
    }

    // Proxies only as the record says; never from the environment.
    set(curl_easy_setopt(easy, CURLOPT_PROXY, config.proxyUrl.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));  // the reply is the server's, not the tunnel's
    if (!config.proxyUrl.empty()) {
        if (config.proxyPort != 0) set(curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(config.proxyPort)));
        if (config.proxyAuth != HTTPAPI_PROXY_AUTH_NONE) {
            unsigned long auth = config.proxyAuth == HTTPAPI_PROXY_AUTH_BASIC    ? CURLAUTH_BASIC
                                 : config.proxyAuth == HTTPAPI_PROXY_AUTH_DIGEST ? CURLAUTH_DIGEST
                                                                                 : CURLAUTH_NTLM;
            set(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, auth));
            set(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, config.proxyUser.c_str()));
            set(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, config.proxyPassword.CStr()));
        }
    }
    if (!config.connectTo.empty()) {
        connectTo = curl_slist_append(nullptr, config.connectTo.c_str());
        if (connectTo == nullptr) return false;
        set(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo));
    }

    // TLS: 1.2 at least, always verified, against the trust store of the
    // connection's TLS setting.
    set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    set(curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    // An easy handle outlives its exchange in a group: no TLS session is
    // kept in it, so that every new connection makes a full handshake.
    set(curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext));
    set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this));
    if (config.tls->hasCipherList) set(curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, config.tls->cipherList.c_str()));

    set(curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSockOpt));
    set(curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this));
    if (group) {
        // A connection keeps the hook it was made with, beyond this exchange.
        set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSlotSocket));
        set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(slot.sockets)));
    }
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));

    ok = ok && SetUpBody();

    // Headers in the caller's order; libcurl adds only Host and Content-Length.
    bool hasAccept = false;
    bool hasContentType = false;
    std::string line;  // may hold a token: wiped once libcurl has its copy
    for (const auto& header : request.headers) {
        hasAccept = hasAccept || strcasecmp(header.first.c_str(), "Accept") == 0;
        hasContentType = hasContentType || strcasecmp(header.first.c_str(), "Content-Type") == 0;
        WipeString(&line);
        line.reserve(header.first.size() + 2 + header.second.size());
        line.append(header.first);
        if (header.second.empty()) {
            line.append(";");
        } else {
            line.append(": ").append(header.second);
        }
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        if (grown == nullptr) {
            WipeString(&line);
            return false;
        }
        headers = grown;
    }
    WipeString(&line);
    const char* removals[] = {"Expect:", hasAccept ? nullptr : "Accept:", hasContentType ? nullptr : "Content-Type:"};
    for (const char* removal : removals) {
        if (removal == nullptr) continue;
        curl_slist* grown = curl_slist_append(headers, removal);
        if (grown == nullptr) return false;
        headers = grown;
    }
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    return ok;
}

// Method and body. A body in memory goes out with the request's headers in
// one write (up to libcurl's 64 KiB; a larger one right after them), from
// the request state, which wipes it when the exchange ends; a file's slice
// is read as it goes.
bool Exchange::Impl::SetUpBody() {
    const RequestState& request = ex.request;
    const std::string& method = request.method;
    const bool bodiless = method == "GET" || method == "HEAD";  // never carry a body
    const bool fileBody = ex.uploadFile != nullptr && !bodiless;
    const uint64_t bodyLen = fileBody ? ex.uploadLength : (bodiless ? 0 : request.body.size());
    const bool hasBody = fileBody || bodyLen > 0;
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    if (method == "GET" && !hasBody) {
        set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD" && !hasBody) {
        set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (hasBody || method == "POST" || method == "PUT") {
        // A counted body, also of 0 bytes (Content-Length: 0).
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLen)));
        if (fileBody) {
            set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
            set(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnRead));
            set(curl_easy_setopt(easy, CURLOPT_READDATA, this));
            set(curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::OnSeek));
            set(curl_easy_setopt(easy, CURLOPT_SEEKDATA, this));
        } else {
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()));
        }
        if (method != "POST") set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    } else {
        set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
    // A request that may safely arrive twice (GET, HEAD, and those their
    // caller marked as reads) is sent again when its kept connection turns
    // out dead; any other is not (OnPrereq).
    if (method != "GET" && method != "HEAD" && !request.repeatable) {
        set(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq));
        set(curl_easy_setopt(easy, CURLOPT_PREREQDATA, this));
    }
    return ok;
}

void Exchange::Impl::ReportProgress() {
    if (ex.progress == nullptr || ex.Cancelled()) return;
    uint64_t now = 0;
    uint64_t total = 0;
    if (ex.kind() == ExchangeKind::kDownload) {
        if (out == nullptr) return;
        now = base + fileBytes;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            total = base + static_cast<uint64_t>(length);
        }
    } else {
        curl_off_t sent = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        now = sent > 0 ? static_cast<uint64_t>(sent) : 0;
        total = ex.uploadLength;
    }
    if (now == lastReported) return;
    lastReported = now;
    const std::shared_ptr<Use>& use = ex.use();
    if (!use->EnterCallback()) return;
    ex.progress(use->handle, total, now);
    use->LeaveCallback();
}

ReplyPtr Exchange::Impl::BuildReply() {
    ReplyPtr reply(static_cast<stHttpRsp*>(std::calloc(1, sizeof(stHttpRsp))));
    if (!reply) return nullptr;
    reply->ulStatusCode = status;
    stHttpHead** tail = &reply->pstHttpHead;
    for (const auto& header : replyHeaders) {
        auto* node = static_cast<stHttpHead*>(std::calloc(1, sizeof(stHttpHead)));
        if (node == nullptr) return nullptr;
        *tail = node;
        tail = &node->pstNext;
        node->pcName = CopyText(header.first.data(), header.first.size());
        node->pcValue = CopyText(header.second.data(), header.second.size());
        if (node->pcName == nullptr || node->pcValue == nullptr) return nullptr;
    }
    if (!body.empty()) {
        reply->stHttpBody.ulBodyLen = static_cast<uint32_t>(body.size());
        reply->stHttpBody.pcbody = body.Release();  // the block itself: a large body is never held twice
    }
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) url = const_cast<char*>(ex.request.url.c_str());
    reply->pcUrl = CopyText(url, std::strlen(url));
    if (reply->pcUrl == nullptr) return nullptr;
    return reply;
}

Exchange::Exchange(std::shared_ptr<Use> use, ExchangeKind kind) : use_(std::move(use)), kind_(kind) {}

Exchange::~Exchange() {
    if (uploadFile != nullptr) std::fclose(uploadFile);
}

void Exchange::Cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

uint32_t Exchange::Run(ReplyPtr* reply) {
    const auto start = std::chrono::steady_clock::now();
    for (int followed = 0;; ++followed) {
        // The request time-out of a synchronous exchange bounds all of its hops.
        long timeoutMs = 0;
        if (kind_ == ExchangeKind::kSync && followed > 0) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            timeoutMs = static_cast<long>(config->timeoutS) * 1000L - static_cast<long>(spent.count());
            if (timeoutMs <= 0) {
                reply->reset();
                return Failed(HTTPAPI_E_TIMEOUT, nullptr);
            }
        }
        uint32_t code = RunOnce(reply, timeoutMs);
        if (code != HTTPAPI_OK || settings.notRepoint || !*reply) return code;
        const stHttpRsp& got = **reply;
        const char* location = nullptr;
        for (const stHttpHead* h = got.pstHttpHead; h != nullptr; h = h->pstNext) {
            if (strcasecmp(h->pcName, "Location") == 0) {
                location = h->pcValue;
                break;
            }
        }
        bool dropBody = false;
        switch (PlanRedirect(kind_, got.ulStatusCode, location, &request, &dropBody)) {
            case RedirectPlan::kReport:
                return code;
            case RedirectPlan::kRefuse:
                return Failed(HTTPAPI_E_PROTOCOL, "redirect to a location that is not a valid http or https URL");
            case RedirectPlan::kNoMemory:
                return Failed(HTTPAPI_E_NO_MEMORY, nullptr);
            case RedirectPlan::kFollow:
                break;
        }
        if (followed == HTTPAPI_MAX_REDIRECTS) return Failed(HTTPAPI_E_REDIRECTS, nullptr);
        reply->reset();
        if (uploadFile != nullptr) {
            if (dropBody) {
                std::fclose(uploadFile);
                uploadFile = nullptr;
            } else if (fseeko(uploadFile, static_cast<off_t>(uploadOffset), SEEK_SET) != 0) {
                return Failed(HTTPAPI_E_FILE, nullptr);
            }
        }
    }
}

uint32_t Exchange::Failed(uint32_t code, const char* reason) {
    failureReason = SafeReasonText(reason != nullptr ? reason : CodeText(code));
    return code;
}

uint32_t Exchange::RunOnce(ReplyPtr* reply, long timeoutMs) {
    reply->reset();
    Impl impl(*this);
    impl.timeoutMs = timeoutMs;
    // Synchronous exchanges and part uploads keep their connections for the
    // next ones; a whole-file upload or a download runs on connections of its
    // own.
    if (kind_ == ExchangeKind::kSync || kind_ == ExchangeKind::kUploadPart) impl.group = FindConnectionGroup(*config);
    if (!impl.AcquireHandles() || !impl.Setup()) return Failed(HTTPAPI_E_NO_MEMORY, nullptr);
    CURLM* multi = impl.multi;
    if (curl_multi_add_handle(multi, impl.easy) != CURLM_OK) return Failed(HTTPAPI_E_NO_MEMORY, nullptr);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        multi_ = multi;
    }
    uint32_t code = HTTPAPI_OK;
    bool finished = false;
    CURLcode result = CURLE_OK;
    while (!Cancelled()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = HTTPAPI_E_OTHER;
            break;
        }
        if (kind_ != ExchangeKind::kSync) impl.ReportProgress();
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                result = msg->data.result;
            }
        }
        if (finished || running == 0) break;
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            code = HTTPAPI_E_OTHER;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        multi_ = nullptr;
    }
    if (finished && impl.group) NoteSlotConnection(impl.slot);
    curl_multi_remove_handle(multi, impl.easy);

    if (Cancelled()) {
        code = HTTPAPI_E_CANCELLED;
    } else if (code == HTTPAPI_OK) {
        if (!finished) {
            code = HTTPAPI_E_OTHER;
        } else if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && impl.bodyCapped)) {
            code = impl.ownError;
        } else if (impl.ownError != HTTPAPI_OK) {
            code = impl.ownError;
        } else if (result == CURLE_OUT_OF_MEMORY && !impl.headersDone) {
            // libcurl refuses a header line longer than it keeps (100 KiB).
            code = impl.ownError = HTTPAPI_E_TOO_LARGE;
            impl.ownReason = "reply header line longer than the transport keeps";
        } else {
            long connectCode = 0;
            curl_easy_getinfo(impl.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            code = (connectCode != 0 && !IsSuccess(static_cast<uint32_t>(connectCode))) ? HTTPAPI_E_PROXY
                                                                                          : MapCurlCode(result);
            // With TLS 1.3 a server that refuses the client certificate says
            // so only after the handshake, in an alert read as a reply.
            if ((result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR) &&
                std::strstr(impl.errorText, "SSL routines") != nullptr) {
                code = HTTPAPI_E_TLS;
            }
        }
    }
    // A successful download of an empty body still makes (or empties) the file.
    if (code == HTTPAPI_OK && kind_ == ExchangeKind::kDownload && IsSuccess(impl.status) && impl.out == nullptr &&
        !impl.OpenOutput()) {
        code = impl.ownError;
    }
    if (impl.out != nullptr) {
        int closed = std::fclose(impl.out);
        impl.out = nullptr;
        if (closed != 0 && code == HTTPAPI_OK) code = HTTPAPI_E_FILE;
    }
    if (impl.status != 0) {
        *reply = impl.BuildReply();
        if (!*reply && code == HTTPAPI_OK) code = HTTPAPI_E_NO_MEMORY;
    }
    if (code != HTTPAPI_OK) {
        std::string reason;
        if (code == impl.ownError) {
            reason = impl.ownReason != nullptr ? impl.ownReason : "";
        } else if (finished && result != CURLE_OK && code != HTTPAPI_E_CANCELLED) {
            reason = impl.errorText[0] != '\0' ? impl.errorText : curl_easy_strerror(result);
            // The system's word for it ("Connection refused"), which libcurl
            // leaves out of its text.
            long osError = 0;
            char osText[128];
            if (curl_easy_getinfo(impl.easy, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
                const char* said = strerror_r(static_cast<int>(osError), osText, sizeof osText);
                if (said != nullptr && reason.find(said) == std::string::npos) reason.append(" (").append(said).append(")");
            }
        }
        Failed(code, reason.empty() ? nullptr : reason.c_str());
    }
    return code;
}

// ---------------------------------------------------------------------------
// Transfer threads
// ---------------------------------------------------------------------------

namespace {

// The count of transfer threads; never destroyed (see TlsState).
struct ThreadCount {
    std::mutex mutex;
    std::condition_variable cv;
    int live = 0;
};

ThreadCount& Threads() {
    static ThreadCount* count = new ThreadCount;
    return *count;
}

thread_local bool t_transferThread = false;

void ThreadEnded() {
    ThreadCount& threads = Threads();
    std::lock_guard<std::mutex> lock(threads.mutex);
    --threads.live;
    threads.cv.notify_all();
}

void TransferMain(std::shared_ptr<Exchange> exchange) {
    ReplyPtr reply;
    uint32_t code = exchange->Run(&reply);
    std::shared_ptr<Use> use = exchange->use();
    {
        std::lock_guard<std::mutex> lock(use->m);
        if (use->current == exchange) {
            use->current.reset();
            use->lastFailure.swap(exchange->failureReason);
        }
    }
    if (exchange->complete != nullptr && use->EnterCallback()) {
        exchange->complete(use->handle, code, reply.get(), use->word);
        use->LeaveCallback();
    }
}

}  // namespace

uint32_t StartTransferThread(std::shared_ptr<Exchange> exchange) {
    {
        ThreadCount& threads = Threads();
        std::lock_guard<std::mutex> lock(threads.mutex);
        ++threads.live;
    }
    try {
        std::thread([exchange]() mutable {
            t_transferThread = true;
            TransferMain(std::move(exchange));
            exchange.reset();  // everything of the transfer is gone before the count drops
            ThreadEnded();
        }).detach();
    } catch (...) {
        ThreadEnded();
        return HTTPAPI_E_THREAD;
    }
    return HTTPAPI_OK;
}

void WaitForTransferThreads() {
    ThreadCount& threads = Threads();
    std::unique_lock<std::mutex> lock(threads.mutex);
    const int own = t_transferThread ? 1 : 0;
    threads.cv.wait(lock, [&] { return threads.live <= own; });
}

namespace {

// Claims the handle for a new exchange; the exchange is filled from the
// handle's request state.
uint32_t BeginExchange(uint32_t handle, ExchangeKind kind, std::shared_ptr<Exchange>* out, FILE* uploadFile = nullptr,
                       uint64_t uploadOffset = 0, uint64_t uploadLength = 0) {
    std::shared_ptr<Use> use;
    uint32_t rc = LookUpUse(handle, &use);
    if (rc != HTTPAPI_OK) {
        if (uploadFile != nullptr) std::fclose(uploadFile);
        return rc;
    }
    std::shared_ptr<Exchange> exchange;
    try {
        exchange = std::make_shared<Exchange>(use, kind);
    } catch (const std::bad_alloc&) {
        if (uploadFile != nullptr) std::fclose(uploadFile);
        return HTTPAPI_E_NO_MEMORY;
    }
    exchange->uploadFile = uploadFile;
    exchange->uploadOffset = uploadOffset;
    exchange->uploadLength = uploadLength;
    std::lock_guard<std::mutex> lock(use->m);
    if (use->released) return HTTPAPI_E_INVALID_HANDLE;
    if (use->current) return HTTPAPI_E_BUSY;
    if (!use->request.hasLine) return HTTPAPI_E_NO_REQUEST;
    // A file is never sent with a method that carries no body.
    if (uploadFile != nullptr && (use->request.method == "GET" || use->request.method == "HEAD")) {
        return HTTPAPI_E_PARAM;
    }
    try {
        exchange->config = use->config;
        exchange->request = use->request;
        exchange->settings = use->settings;
    } catch (const std::bad_alloc&) {
        return HTTPAPI_E_NO_MEMORY;
    }
    use->current = exchange;
    *out = std::move(exchange);
    return HTTPAPI_OK;
}

void EndExchange(const std::shared_ptr<Exchange>& exchange) {
    const std::shared_ptr<Use>& use = exchange->use();
    std::lock_guard<std::mutex> lock(use->m);
    if (use->current == exchange) {
        use->current.reset();
        use->lastFailure.swap(exchange->failureReason);
    }
}

uint32_t StartTransfer(std::shared_ptr<Exchange> exchange, HTTPAPI_PROGRESS_FN progress, HTTPAPI_COMPLETE_FN complete) {
    exchange->progress = progress;
    exchange->complete = complete;
    uint32_t rc = StartTransferThread(exchange);
    if (rc != HTTPAPI_OK) EndExchange(exchange);
    return rc;
}

// Opens the upload file; its size or a code.
uint32_t OpenUploadFile(const char* path, FILE** file, uint64_t* size) {
    if (path == nullptr || *path == '\0') return HTTPAPI_E_PARAM;
    FILE* opened = std::fopen(LocalPath(path).c_str(), "rbe");
    if (opened == nullptr) return HTTPAPI_E_FILE;
    struct stat info;
    if (fstat(fileno(opened), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(opened);
        return HTTPAPI_E_FILE;
    }
    *file = opened;
    *size = static_cast<uint64_t>(info.st_size);
    return HTTPAPI_OK;
}

}  // namespace

}  // namespace kem_httptrans

using namespace kem_httptrans;

uint32_t HTTPAPI_ReqSynSend(uint32_t uiHandle, stHttpRsp** ppstRsp) {
    if (ppstRsp == nullptr) return HTTPAPI_E_PARAM;
    *ppstRsp = nullptr;
    std::shared_ptr<Exchange> exchange;
    uint32_t rc = BeginExchange(uiHandle, ExchangeKind::kSync, &exchange);
    if (rc != HTTPAPI_OK) return rc;
    ReplyPtr reply;
    rc = exchange->Run(&reply);
    EndExchange(exchange);
    if (rc == HTTPAPI_OK) *ppstRsp = reply.release();
    return rc;
}

void HTTPAPI_ReleaseSynRsp(stHttpRsp* pstRsp) {
    if (pstRsp == nullptr) return;
    // A reply may carry tokens: its texts are wiped before they go.
    stHttpHead* head = pstRsp->pstHttpHead;
    while (head != nullptr) {
        stHttpHead* next = head->pstNext;
        std::free(head->pcName);
        if (head->pcValue != nullptr) WipeBytes(head->pcValue, std::strlen(head->pcValue));
        std::free(head->pcValue);
        std::free(head);
        head = next;
    }
    if (pstRsp->stHttpBody.pcbody != nullptr) {
        WipeBytes(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
    }
    std::free(pstRsp->stHttpBody.pcbody);
    std::free(pstRsp->pcUrl);
    std::free(pstRsp);
}

uint32_t HTTPAPI_UploadFile(uint32_t uiHandle, const char* pcPath, HTTPAPI_PROGRESS_FN pfnProgress,
                            HTTPAPI_COMPLETE_FN pfnComplete) {
    FILE* file = nullptr;
    uint64_t size = 0;
    uint32_t rc = OpenUploadFile(pcPath, &file, &size);
    if (rc != HTTPAPI_OK) return rc;
    std::shared_ptr<Exchange> exchange;
    rc = BeginExchange(uiHandle, ExchangeKind::kUpload, &exchange, file, 0, size);
    if (rc != HTTPAPI_OK) return rc;
    return StartTransfer(std::move(exchange), pfnProgress, pfnComplete);
}

uint32_t HTTPAPI_UploadFilePart(uint32_t uiHandle, const char* pcPath, const stHttpPartInfo* pstPart,
                                HTTPAPI_PROGRESS_FN pfnProgress, HTTPAPI_COMPLETE_FN pfnComplete) {
    if (pstPart == nullptr || pstPart->uiPartId == 0) return HTTPAPI_E_PARAM;
    FILE* file = nullptr;
    uint64_t size = 0;
    uint32_t rc = OpenUploadFile(pcPath, &file, &size);
    if (rc != HTTPAPI_OK) return rc;
    uint64_t offset = static_cast<uint64_t>(pstPart->uiPartId - 1) * pstPart->uiPartSize;
    uint64_t length = pstPart->uiCurPartSize;
    if (offset > size || length > size - offset ||
        fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        std::fclose(file);
        return HTTPAPI_E_PARAM;  // the part lies beyond the end of the file
    }
    std::shared_ptr<Exchange> exchange;
    rc = BeginExchange(uiHandle, ExchangeKind::kUploadPart, &exchange, file, offset, length);
    if (rc != HTTPAPI_OK) return rc;
    return StartTransfer(std::move(exchange), pfnProgress, pfnComplete);
}

uint32_t HTTPAPI_DownloadFile(uint32_t uiHandle, const char* pcPath, HTTPAPI_PROGRESS_FN pfnProgress,
                              HTTPAPI_COMPLETE_FN pfnComplete) {
    if (pcPath == nullptr || *pcPath == '\0') return HTTPAPI_E_PARAM;
    std::shared_ptr<Exchange> exchange;
    uint32_t rc = BeginExchange(uiHandle, ExchangeKind::kDownload, &exchange);
    if (rc != HTTPAPI_OK) return rc;
    exchange->downloadPath = LocalPath(pcPath);
    return StartTransfer(std::move(exchange), pfnProgress, pfnComplete);
}
