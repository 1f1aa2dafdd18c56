// The handle table of the transport, the connection records behind handles
// and the request and transfer settings of a handle.
#include "platform/httptrans/httptrans_internal.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace kem_httptrans {

bool Use::EnterCallback() {
    std::lock_guard<std::mutex> lock(m);
    if (released) return false;
    inCallback.push_back(std::this_thread::get_id());
    return true;
}

void Use::LeaveCallback() {
    std::lock_guard<std::mutex> lock(m);
    auto it = std::find(inCallback.begin(), inCallback.end(), std::this_thread::get_id());
    if (it != inCallback.end()) inCallback.erase(it);
    cv.notify_all();
}

namespace {

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!IsTokenChar(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// "PEM", "DER" or nothing (PEM).
bool ParseFileType(const char* type, bool* der) {
    *der = false;
    if (Empty(type) || strcasecmp(type, "PEM") == 0) return true;
    if (strcasecmp(type, "DER") == 0 || strcasecmp(type, "ASN1") == 0) {
        *der = true;
        return true;
    }
    return false;
}

std::string HostForUrl(const char* host) {
    std::string text(host);
    if (text.find(':') != std::string::npos && text.front() != '[') return "[" + text + "]";
    return text;
}

}  // namespace

uint32_t MakeConnectionConfig(const stHttpHangleConfig& record, std::shared_ptr<const ConnectionConfig>* out) {
    auto config = std::make_shared<ConnectionConfig>();
    const stHttpProxy& proxy = record.stProxy;
    if (!Empty(proxy.proxyIP)) {
        if (proxy.proxyPort > 65535 || proxy.proxyAuthMode > HTTPAPI_PROXY_AUTH_NTLM) return HTTPAPI_E_PARAM;
        std::string host(proxy.proxyIP);
        config->proxyUrl = host.find("://") != std::string::npos ? host : "http://" + HostForUrl(proxy.proxyIP);
        config->proxyPort = proxy.proxyPort;
        if (proxy.proxyAuthMode != HTTPAPI_PROXY_AUTH_NONE && !Empty(proxy.proxyUserName)) {
            config->proxyAuth = proxy.proxyAuthMode;
            config->proxyUser = proxy.proxyUserName;
            config->proxyPassword.Assign(proxy.proxyPassword);
        }
    }
    const stHttpReverseProxy& reverse = record.stReverseProxy;
    if (!Empty(reverse.reverseProxyIP)) {
        if (reverse.reverseProxyPort > 65535) return HTTPAPI_E_PARAM;
        // Any host and port of a URL goes to the reverse proxy; the URL's own
        // host stays in the Host header and in the TLS server name.
        config->connectTo = "::" + HostForUrl(reverse.reverseProxyIP) + ":" +
                            (reverse.reverseProxyPort != 0 ? std::to_string(reverse.reverseProxyPort) : "");
    }
    config->tlsMode = record.uiTlsMode;
    if (record.uiTlsMode >= 2) {
        const stHttpTlsPara& tls = record.stTlsPara;
        if (!ParseFileType(tls.client_cert_type, &config->clientCertDer) ||
            !ParseFileType(tls.client_key_kype, &config->clientKeyDer)) {
            return HTTPAPI_E_PARAM;
        }
        if (!Empty(tls.ca_cert_path)) config->caCertPath = LocalPath(tls.ca_cert_path);
        if (!Empty(tls.client_cert_path)) config->clientCertPath = LocalPath(tls.client_cert_path);
        if (!Empty(tls.client_key_path)) config->clientKeyPath = LocalPath(tls.client_key_path);
        config->clientKeyPassword.Assign(tls.client_priv_keypw);
    }
    if (record.uiDscp > 63) return HTTPAPI_E_PARAM;
    config->dscp = record.uiDscp;
    config->timeoutS = record.uiTimeout != 0 ? record.uiTimeout : HTTPAPI_DEFAULT_TIMEOUT_S;
    config->connectTimeoutS = record.uiConnectTimeout != 0 ? record.uiConnectTimeout : HTTPAPI_DEFAULT_CONNECT_TIMEOUT_S;
    config->tls = CurrentTlsSettings();
    *out = SettleConnectionConfig(std::move(config));
    return HTTPAPI_OK;
}

namespace {

// The handle table; never destroyed, so that a host that exits while its
// threads still call the transport does not pull the table from under them.
struct HandleTable {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::shared_ptr<Use>> slots;
    // Free handles in the order they are handed out (a ring of slots.size()
    // entries): a released handle goes to the back, so it comes out again
    // only after every other free one.
    std::vector<uint32_t> freeRing;
    size_t freeHead = 0;
    size_t freeCount = 0;

    uint32_t TakeFree() {
        uint32_t handle = freeRing[freeHead];
        freeHead = (freeHead + 1) % freeRing.size();
        --freeCount;
        return handle;
    }
    void PutFree(uint32_t handle) {
        freeRing[(freeHead + freeCount) % freeRing.size()] = handle;
        ++freeCount;
    }
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

std::atomic<uint32_t> g_nextWord{0};

uint32_t NewWord() {
    uint32_t word;
    do {
        word = g_nextWord.fetch_add(1) + 1;
    } while (word == 0);
    return word;
}

// The current use of a handle, or a code.
uint32_t FindUse(uint32_t handle, std::shared_ptr<Use>* use) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (!table.initialised) return HTTPAPI_E_NOT_INIT;
    if (handle >= table.slots.size() || !table.slots[handle]) return HTTPAPI_E_INVALID_HANDLE;
    *use = table.slots[handle];
    return HTTPAPI_OK;
}

// Ends a use: no callback of it follows once this returns (except on the
// caller's own thread, when it is inside one of them).
void EndUse(const std::shared_ptr<Use>& use) {
    std::shared_ptr<Exchange> running;
    std::shared_ptr<const ConnectionConfig> config;
    {
        std::unique_lock<std::mutex> lock(use->m);
        use->released = true;
        running = std::move(use->current);
        config = std::move(use->config);
        use->request.Reset();
        use->settings = TransferSettings();
    }
    if (running) running->Cancel();
    std::unique_lock<std::mutex> lock(use->m);
    const std::thread::id self = std::this_thread::get_id();
    use->cv.wait(lock, [&] {
        return std::all_of(use->inCallback.begin(), use->inCallback.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
    // `config` goes here: its secrets are wiped unless a cancelled exchange
    // still winds down with it, which then wipes them as it ends.
}

template <typename Edit>
uint32_t EditUse(uint32_t handle, Edit edit) {
    std::shared_ptr<Use> use;
    uint32_t rc = FindUse(handle, &use);
    if (rc != HTTPAPI_OK) return rc;
    std::lock_guard<std::mutex> lock(use->m);
    if (use->released) return HTTPAPI_E_INVALID_HANDLE;
    return edit(*use);
}

}  // namespace

// Used by the exchange starters: the use of a handle, checked.
uint32_t LookUpUse(uint32_t handle, std::shared_ptr<Use>* use) { return FindUse(handle, use); }

}  // namespace kem_httptrans

using namespace kem_httptrans;

uint32_t HTTPAPI_Init(const stHttpInitPara* pstPara) {
    if (pstPara == nullptr) return HTTPAPI_E_PARAM;
    if (!EnsureCurlReady()) return HTTPAPI_E_OTHER;
    uint32_t count = pstPara->uiHandleNum;
    if (count == 0 || count > HTTPAPI_MAX_HANDLES) count = HTTPAPI_MAX_HANDLES;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.initialised) return HTTPAPI_E_ALREADY_INIT;
    table.slots.assign(count, nullptr);
    table.freeRing.resize(count);
    for (uint32_t handle = 0; handle < count; ++handle) table.freeRing[handle] = handle;
    table.freeHead = 0;
    table.freeCount = count;
    table.initialised = true;
    return HTTPAPI_OK;
}

uint32_t HTTPAPI_UnInit(void) {
    std::vector<std::shared_ptr<Use>> uses;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (!table.initialised) return HTTPAPI_E_NOT_INIT;
        table.initialised = false;
        for (auto& slot : table.slots) {
            if (slot) uses.push_back(std::move(slot));
        }
        table.slots.clear();
        table.freeRing.clear();
        table.freeCount = 0;
    }
    for (const auto& use : uses) EndUse(use);
    uses.clear();
    WaitForTransferThreads();
    DropConnectionGroups();
    return HTTPAPI_OK;
}

uint32_t HTTPAPI_CreateHandle(const stHttpHangleConfig* pstConfig, const char* /*pcTag*/, uint32_t* puiHandle) {
    if (pstConfig == nullptr || puiHandle == nullptr) return HTTPAPI_E_PARAM;
    std::shared_ptr<const ConnectionConfig> config;
    uint32_t rc = MakeConnectionConfig(*pstConfig, &config);
    if (rc != HTTPAPI_OK) return rc;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (!table.initialised) return HTTPAPI_E_NOT_INIT;
    if (table.freeCount == 0) return HTTPAPI_E_NO_HANDLE;
    auto use = std::make_shared<Use>(table.freeRing[table.freeHead], NewWord());
    const uint32_t handle = table.TakeFree();
    use->config = std::move(config);
    table.slots[handle] = std::move(use);
    *puiHandle = handle;
    return HTTPAPI_OK;
}

uint32_t HTTPAPI_CreateHandleByHandle(const stHttpHangleConfig* pstConfig, uint32_t uiHandle, uintptr_t word) {
    if (pstConfig == nullptr) return HTTPAPI_E_PARAM;
    std::shared_ptr<const ConnectionConfig> config;
    uint32_t rc = MakeConnectionConfig(*pstConfig, &config);
    if (rc != HTTPAPI_OK) return rc;
    return EditUse(uiHandle, [&](Use& use) -> uint32_t {
        if (use.word != word) return HTTPAPI_E_INVALID_HANDLE;
        if (use.current) return HTTPAPI_E_BUSY;
        use.config = std::move(config);
        use.request.Reset();
        use.settings = TransferSettings();
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_ReleaseHandle(uint32_t uiHandle) {
    std::shared_ptr<Use> use;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        if (!table.initialised) return HTTPAPI_E_NOT_INIT;
        if (uiHandle >= table.slots.size() || !table.slots[uiHandle]) return HTTPAPI_E_INVALID_HANDLE;
        use = std::move(table.slots[uiHandle]);
        table.PutFree(uiHandle);
    }
    EndUse(use);
    return HTTPAPI_OK;
}

namespace {

// The URL a request line names: an absolute http or https URL, or "/" in
// front of one; 0 or HTTPAPI_E_PARAM.
uint32_t RequestUrl(const char* url, std::string* out) {
    if (Empty(url)) return HTTPAPI_E_PARAM;
    if (url[0] == '/' && (strncasecmp(url + 1, "http://", 7) == 0 || strncasecmp(url + 1, "https://", 8) == 0)) ++url;
    UrlOrigin origin;
    if (!ParseOrigin(url, &origin)) return HTTPAPI_E_PARAM;
    out->assign(url);
    return HTTPAPI_OK;
}

}  // namespace

uint32_t HTTPAPI_SetRequestLine(uint32_t uiHandle, const stRequestLine* pstLine) {
    if (pstLine == nullptr || !IsToken(pstLine->pcMethod)) return HTTPAPI_E_PARAM;
    if (!EnsureCurlReady()) return HTTPAPI_E_OTHER;
    std::string target;
    uint32_t rc = RequestUrl(pstLine->pcUrl, &target);
    if (rc != HTTPAPI_OK) return rc;
    std::string method(pstLine->pcMethod);
    return EditUse(uiHandle, [&](Use& use) {
        // A new request: nothing of the one before it stays.
        use.request.Reset();
        use.request.hasLine = true;
        use.request.method = std::move(method);
        use.request.url = std::move(target);
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_SetRequestUrl(uint32_t uiHandle, const char* pcUrl) {
    if (!EnsureCurlReady()) return HTTPAPI_E_OTHER;
    std::string target;
    uint32_t rc = RequestUrl(pcUrl, &target);
    UrlOrigin to;
    if (rc != HTTPAPI_OK || !ParseOrigin(target, &to)) return HTTPAPI_E_PARAM;
    return EditUse(uiHandle, [&](Use& use) -> uint32_t {
        if (!use.request.hasLine) return HTTPAPI_E_NO_REQUEST;
        UrlOrigin from;
        if (!ParseOrigin(use.request.url, &from) || from.scheme != to.scheme || from.host != to.host) {
            return HTTPAPI_E_PARAM;
        }
        WipeString(&use.request.url);
        use.request.url = std::move(target);
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_GetFailureReason(uint32_t uiHandle, char* pcText, uint32_t uiSize) {
    if (pcText == nullptr || uiSize == 0) return HTTPAPI_E_PARAM;
    pcText[0] = '\0';
    return EditUse(uiHandle, [&](Use& use) -> uint32_t {
        const std::string& text = use.lastFailure;
        if (text.size() >= uiSize) return HTTPAPI_E_PARAM;
        std::memcpy(pcText, text.c_str(), text.size() + 1);
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_SetRequestRepeatable(uint32_t uiHandle, uint32_t uiFlag) {
    return EditUse(uiHandle, [&](Use& use) {
        use.request.repeatable = uiFlag != 0;
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_AddHead(uint32_t uiHandle, const char* pcName, const char* pcValue) {
    if (pcName == nullptr || pcValue == nullptr) return HTTPAPI_E_PARAM;
    if (!IsToken(pcName) || std::strpbrk(pcValue, "\r\n") != nullptr) return HTTPAPI_E_BAD_HEADER;
    std::string name(pcName);
    std::string value(pcValue);
    uint32_t rc = EditUse(uiHandle, [&](Use& use) {
        for (auto& header : use.request.headers) {
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
                WipeString(&header.second);
                header.second = std::move(value);
                return HTTPAPI_OK;
            }
        }
        use.request.headers.emplace_back(std::move(name), std::move(value));
        return HTTPAPI_OK;
    });
    WipeString(&value);  // the value that was not taken
    return rc;
}

uint32_t HTTPAPI_SetBody(uint32_t uiHandle, const stHttpBody* pstBody) {
    std::string body;
    if (pstBody != nullptr && pstBody->ulBodyLen > 0) {
        if (pstBody->pcbody == nullptr) return HTTPAPI_E_PARAM;
        size_t len = pstBody->ulBodyLen;
        if (pstBody->pcbody[len - 1] == '\0') --len;  // the counted NUL of a built text
        try {
            body.assign(pstBody->pcbody, len);
        } catch (const std::bad_alloc&) {
            return HTTPAPI_E_NO_MEMORY;
        }
    }
    uint32_t rc = EditUse(uiHandle, [&](Use& use) {
        use.request.body.swap(body);
        return HTTPAPI_OK;
    });
    WipeString(&body);  // the body it replaced, or the one that was not taken
    return rc;
}

uint32_t HTTPAPI_SetDownloadMode(uint32_t uiHandle, uint32_t uiMode) {
    if (uiMode > 1) return HTTPAPI_E_PARAM;
    std::shared_ptr<Exchange> running;
    uint32_t rc = EditUse(uiHandle, [&](Use& use) {
        use.settings.resumable = uiMode == 1;
        if (uiMode == 0) running = use.current;
        return HTTPAPI_OK;
    });
    if (running && running->kind() != ExchangeKind::kSync) running->Cancel();
    return rc;
}

uint32_t HTTPAPI_SetPartFileLength(uint32_t uiHandle, uint64_t ullLength) {
    return EditUse(uiHandle, [&](Use& use) {
        use.settings.partFileLength = ullLength;
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_SetFileMode(uint32_t uiHandle, const char* pcMode) {
    std::string mode = pcMode != nullptr ? pcMode : "wb";
    // Only modes that write: truncate ("w") or append ("a").
    if (mode.empty() || (mode[0] != 'w' && mode[0] != 'a') || mode.find_first_not_of("wab+") != std::string::npos ||
        mode.size() > 3) {
        return HTTPAPI_E_PARAM;
    }
    return EditUse(uiHandle, [&](Use& use) {
        use.settings.fileMode = mode;
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_SetCurlNotRepoint(uint32_t uiHandle, uint32_t uiFlag) {
    return EditUse(uiHandle, [&](Use& use) {
        use.settings.notRepoint = uiFlag != 0;
        return HTTPAPI_OK;
    });
}

uint32_t HTTPAPI_SetBeUseZvoFile(uint32_t uiHandle, uint32_t uiFlag) {
    return EditUse(uiHandle, [&](Use& use) {
        use.settings.zvoFile = uiFlag != 0;
        return HTTPAPI_OK;
    });
}
