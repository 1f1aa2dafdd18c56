// System pieces of the transport: libcurl's global set-up, the wiping
// allocator behind it, result-code mapping, the mutex and thread primitives
// and the stdio file layer.
#include "platform/httptrans/httptrans_internal.h"

#include <curl/curl.h>
#include <malloc.h>
#include <string.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cipher/kem_crypt.h"

namespace kem_httptrans {

void SecretText::Assign(const char* text) {
    Wipe();
    if (text != nullptr) text_.assign(text);
}

// explicit_bzero is memset that is never optimised away: as sure as
// OPENSSL_cleanse and many times faster on the large blocks libcurl frees.
void WipeBytes(void* bytes, size_t len) { explicit_bzero(bytes, len); }

void WipeString(std::string* text) {
    if (text->capacity() > 0) WipeBytes(&(*text)[0], text->capacity());
    text->clear();
}

void RequestState::Wipe() {
    for (auto& header : headers) WipeString(&header.second);
    WipeString(&body);
    WipeString(&url);
}

void SecretText::Wipe() {
    if (!text_.empty()) WipeBytes(&text_[0], text_.size());
    text_.clear();
    text_.shrink_to_fit();
}

namespace {

// libcurl keeps its own copies of the proxy credentials and builds the proxy
// authorisation header in its own buffers; every block it frees is wiped
// first, so no secret outlives the transfer in freed memory.
void WipeBlock(void* block) {
    if (block != nullptr) WipeBytes(block, malloc_usable_size(block));
}

void WipingFree(void* block) {
    WipeBlock(block);
    std::free(block);
}

void* WipingRealloc(void* block, size_t size) {
    if (block == nullptr) return std::malloc(size);
    if (size == 0) {
        WipingFree(block);
        return nullptr;
    }
    size_t old = malloc_usable_size(block);
    if (old >= size) return block;
    void* grown = std::malloc(size);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, old);
    WipingFree(block);
    return grown;
}

char* WipingStrdup(const char* text) {
    size_t len = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(len));
    if (copy != nullptr) std::memcpy(copy, text, len);
    return copy;
}

void* PlainMalloc(size_t size) { return std::malloc(size); }
void* PlainCalloc(size_t count, size_t size) { return std::calloc(count, size); }

std::once_flag g_curlOnce;
bool g_curlReady = false;

}  // namespace

bool EnsureCurlReady() {
    std::call_once(g_curlOnce, [] {
        // Never undone: transfer threads may outlive HTTPAPI_UnInit and run
        // on while the process exits; libcurl's and OpenSSL's global state
        // must stay for them. OpenSSL is set up first, without its exit-time
        // clean-up, so that libcurl's set-up does not install it.
        g_curlReady = KEM_CRYPT_InitLibrary() &&
                      curl_global_init_mem(CURL_GLOBAL_ALL, PlainMalloc, WipingFree, WipingRealloc, WipingStrdup,
                                           PlainCalloc) == CURLE_OK;
    });
    return g_curlReady;
}

uint32_t MapCurlCode(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK:
            return HTTPAPI_OK;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HTTPAPI_E_UNREACHABLE;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTPAPI_E_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return HTTPAPI_E_TLS;
        case CURLE_TOO_MANY_REDIRECTS:
            return HTTPAPI_E_REDIRECTS;
        case CURLE_SEND_ERROR:
        case CURLE_SEND_FAIL_REWIND:
            return HTTPAPI_E_SEND;
        case CURLE_RECV_ERROR:
            return HTTPAPI_E_RECV;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_RANGE_ERROR:
        case CURLE_UNSUPPORTED_PROTOCOL:  // URLs are checked when set: this is a reply (HTTP/0.9, a redirect elsewhere)
            return HTTPAPI_E_PROTOCOL;
        case CURLE_OUT_OF_MEMORY:
            return HTTPAPI_E_NO_MEMORY;
        case CURLE_URL_MALFORMAT:
            return HTTPAPI_E_PARAM;
        case CURLE_READ_ERROR:
        case CURLE_WRITE_ERROR:
            return HTTPAPI_E_FILE;
        case CURLE_ABORTED_BY_CALLBACK:
            return HTTPAPI_E_CANCELLED;
        case CURLE_PROXY:
            return HTTPAPI_E_PROXY;
        default:
            return HTTPAPI_E_OTHER;
    }
}

std::string LocalPath(const char* path) {
    std::string local(path);
    for (char& c : local) {
        if (c == '\\') c = '/';
    }
    return local;
}

}  // namespace kem_httptrans

// ---------------------------------------------------------------------------
// Mutex and threads
// ---------------------------------------------------------------------------

namespace {

// A recursive mutex that knows its holder, so that an unlock by another
// thread is refused before it reaches the system.
struct TransportMutex {
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{0};
    unsigned depth = 0;  // touched by the holder only
};

}  // namespace

HTTP_MUTEX HTTP_MutexCreate(void) {
    auto* m = new (std::nothrow) TransportMutex;
    if (m == nullptr) return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete m;
        return nullptr;
    }
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

uint32_t HTTP_MutexLock(HTTP_MUTEX mutex) {
    if (mutex == nullptr) return HTTPAPI_E_PARAM;
    auto* m = static_cast<TransportMutex*>(mutex);
    if (pthread_mutex_lock(&m->mutex) != 0) return HTTPAPI_E_OTHER;
    m->owner.store(pthread_self());
    ++m->depth;
    return HTTPAPI_OK;
}

uint32_t HTTP_MutexUnlock(HTTP_MUTEX mutex) {
    if (mutex == nullptr) return HTTPAPI_E_PARAM;
    auto* m = static_cast<TransportMutex*>(mutex);
    if (m->owner.load() != pthread_self()) return HTTPAPI_E_PARAM;  // not held by the caller
    if (--m->depth == 0) m->owner.store(0);
    return pthread_mutex_unlock(&m->mutex) == 0 ? HTTPAPI_OK : HTTPAPI_E_OTHER;
}

uint32_t HTTP_MutexFree(HTTP_MUTEX mutex) {
    if (mutex == nullptr) return HTTPAPI_E_PARAM;
    auto* m = static_cast<TransportMutex*>(mutex);
    if (m->owner.load() != 0) return HTTPAPI_E_BUSY;  // still held: left as it is
    pthread_mutex_destroy(&m->mutex);
    delete m;
    return HTTPAPI_OK;
}

namespace {

struct ThreadStart {
    HTTP_THREAD_PROC proc;
    void* arg;
};

void* ThreadMain(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.proc(start.arg);
    return nullptr;
}

}  // namespace

HTTP_THREAD HTTP_ThreadCreate(HTTP_THREAD_PROC pfnProc, void* pArg) {
    if (pfnProc == nullptr) return 0;
    auto* start = new (std::nothrow) ThreadStart{pfnProc, pArg};
    if (start == nullptr) return 0;
    // Detached from its start: a process that ends between the start and
    // the closing of the handle leaves no thread nobody can reap.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return 0;
    }
    pthread_t thread;
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_create(&thread, &attr, ThreadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return 0;
    }
    static_assert(sizeof(pthread_t) <= sizeof(HTTP_THREAD), "thread id must fit the handle");
    return static_cast<HTTP_THREAD>(thread);
}

uint32_t HTTP_ThreadCloseHandle(HTTP_THREAD* pThread) {
    if (pThread == nullptr || *pThread == 0) return HTTPAPI_E_PARAM;
    *pThread = 0;  // the thread runs detached already
    return HTTPAPI_OK;
}

// ---------------------------------------------------------------------------
// File layer: plain stdio on this platform.
// ---------------------------------------------------------------------------

namespace {
std::atomic<uint32_t> g_zvo{0};
std::atomic<uint32_t> g_zvoFile{0};
}  // namespace

uint32_t HTTPAPI_SetZvo(uint32_t bUseZvo, uint32_t bUseZvoFile) {
    g_zvo.store(bUseZvo != 0 ? 1u : 0u);
    g_zvoFile.store(bUseZvoFile != 0 ? 1u : 0u);
    return HTTPAPI_OK;
}

uint32_t HTTPAPI_CheckBeUseZvoFile(void) { return (g_zvo.load() != 0 && g_zvoFile.load() != 0) ? 1u : 0u; }

size_t HTTPAPI_FileFread(void* pBuffer, size_t size, size_t count, FILE* pFile) {
    if (pBuffer == nullptr || pFile == nullptr) return 0;
    return std::fread(pBuffer, size, count, pFile);
}

int HTTPAPI_FileFclose(FILE* pFile) {
    if (pFile == nullptr) return EOF;
    return std::fclose(pFile);
}
