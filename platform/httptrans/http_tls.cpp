// TLS of the transport: the transport-wide settings and what every new
// connection gets from them and from its connection record (trust store,
// client certificate, the host's verify callback).
#include "platform/httptrans/httptrans_internal.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/cipher/kem_crypt.h"

namespace kem_httptrans {

namespace {
struct SystemCertificates;
}  // namespace

// Trust stores made from one snapshot of the TLS settings, one per CA file of
// a connection record (none in modes 0 and 1). A store is shared by every
// connection made with the same trust, each context holding a reference, and
// made again when a file it was read from has changed since.
struct TrustStoreCache {
    struct Entry {
        std::string caPath;  // the record's CA file; empty: none
        struct stat caInfo {};
        std::shared_ptr<const SystemCertificates> system;  // null: system store off
        std::string systemDir;
        X509_STORE* store = nullptr;  // one reference held here
    };
    ~TrustStoreCache() {
        for (Entry& entry : entries) X509_STORE_free(entry.store);
    }
    std::mutex mutex;
    std::vector<Entry> entries;
};

TlsSettings::TlsSettings() : trustStores(new TrustStoreCache) {}

TlsSettings::TlsSettings(const TlsSettings& other)
    : hasCipherList(other.hasCipherList),
      cipherList(other.cipherList),
      extraCAs(other.extraCAs),
      extraCAsDigest(other.extraCAsDigest),
      systemVerify(other.systemVerify),
      verify(other.verify),
      trustStores(new TrustStoreCache) {
    for (X509* cert : extraCAs) X509_up_ref(cert);
}

TlsSettings::~TlsSettings() {
    for (X509* cert : extraCAs) X509_free(cert);
}

namespace {

// Shared by every thread of the transport; never destroyed, so that a
// transfer still winding down at the process's exit finds it intact.
struct TlsState {
    std::mutex settingsMutex;
    std::shared_ptr<const TlsSettings> settings = std::make_shared<TlsSettings>();
    std::mutex systemMutex;
    std::shared_ptr<const SystemCertificates> system;
};

TlsState& State() {
    static TlsState* state = new TlsState;
    return *state;
}

template <typename Change>
uint32_t ChangeTlsSettings(Change change) {
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    auto next = std::make_shared<TlsSettings>(*state.settings);
    change(*next);
    next->extraCAsDigest.clear();
    for (X509* cert : next->extraCAs) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (X509_digest(cert, EVP_sha256(), digest, &len) != 1) return HTTPAPI_E_NO_MEMORY;
        next->extraCAsDigest.append(reinterpret_cast<const char*>(digest), len);
    }
    state.settings = std::move(next);
    return HTTPAPI_OK;
}

// Every certificate of one PEM text; false when it holds none or is malformed.
bool ParsePemCertificates(const char* text, std::vector<X509*>* out) {
    BIO* bio = BIO_new_mem_buf(text, -1);
    if (bio == nullptr) return false;
    size_t before = out->size();
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out->push_back(cert);
    unsigned long err = ERR_peek_last_error();
    bool atEnd = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    BIO_free(bio);
    if (out->size() == before || !atEnd) {
        for (size_t i = before; i < out->size(); ++i) X509_free((*out)[i]);
        out->resize(before);
        return false;
    }
    return true;
}

// The host's verify callback, as registered when the connection's handle was made.
int g_exIndex = -1;
std::once_flag g_exIndexOnce;

int ExIndex() {
    std::call_once(g_exIndexOnce, [] { g_exIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return g_exIndex;
}

int VerifyWithHost(int preverifyOk, X509_STORE_CTX* storeCtx) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return preverifyOk;
    auto fn = reinterpret_cast<HTTPAPI_VERIFY_FN>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ExIndex()));
    if (fn == nullptr) return preverifyOk;
    std::string pem;
    if (X509* cert = X509_STORE_CTX_get_current_cert(storeCtx)) {
        if (BIO* bio = BIO_new(BIO_s_mem())) {
            if (PEM_write_bio_X509(bio, cert) == 1) {
                char* data = nullptr;
                long len = BIO_get_mem_data(bio, &data);
                if (len > 0) pem.assign(data, static_cast<size_t>(len));
            }
            BIO_free(bio);
        }
    }
    int depth = X509_STORE_CTX_get_error_depth(storeCtx);
    int accepted = fn(preverifyOk, pem.c_str(), depth < 0 ? 0u : static_cast<uint32_t>(depth));
    if (accepted != 0) {
        // The host vouches for this certificate: its error must not fail the
        // handshake afterwards either.
        if (preverifyOk == 0) X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
        return 1;
    }
    if (preverifyOk != 0) X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// The key password, handed to OpenSSL only while the key is read.
int KeyPassword(char* buf, int size, int /*rwflag*/, void* userdata) {
    const SecretText* secret = static_cast<const SecretText*>(userdata);
    if (secret == nullptr || secret->Empty() || size <= 0) return 0;
    size_t len = secret->Size();
    if (len > static_cast<size_t>(size)) return 0;
    std::memcpy(buf, secret->CStr(), len);
    return static_cast<int>(len);
}

// The certificates of the system's store file, read once and again only
// when the file changes: reading them costs far more than a handshake.
struct SystemCertificates {
    std::string path;
    struct timespec mtime {};
    off_t size = -1;
    std::vector<X509*> certs;
    ~SystemCertificates() {
        for (X509* cert : certs) X509_free(cert);
    }
};

std::string FromEnvironmentOr(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::shared_ptr<const SystemCertificates> LoadSystemCertificates() {
    // Where OpenSSL keeps the system's store (SSL_CERT_FILE names another
    // file, as for every OpenSSL program).
    std::string path = FromEnvironmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    struct stat info;
    bool present = stat(path.c_str(), &info) == 0;
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.systemMutex);
    const std::shared_ptr<const SystemCertificates>& cached = state.system;
    if (cached && cached->path == path &&
        (present ? (cached->size == info.st_size && cached->mtime.tv_sec == info.st_mtim.tv_sec &&
                    cached->mtime.tv_nsec == info.st_mtim.tv_nsec)
                 : cached->size < 0)) {
        return cached;
    }
    auto loaded = std::make_shared<SystemCertificates>();
    loaded->path = path;
    if (present) {
        loaded->mtime = info.st_mtim;
        loaded->size = info.st_size;
        if (BIO* bio = BIO_new_file(path.c_str(), "r")) {
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) loaded->certs.push_back(cert);
            BIO_free(bio);
        }
        ERR_clear_error();
    }
    state.system = loaded;
    return loaded;
}

}  // namespace

std::shared_ptr<const TlsSettings> CurrentTlsSettings() {
    TlsState& state = State();
    std::lock_guard<std::mutex> lock(state.settingsMutex);
    return state.settings;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A new trust store: the system's certificates and hashed folder (when
// given), the host's extra CAs and the record's CA file (when given). Null
// with *code set when it cannot be made.
X509_STORE* BuildTrustStore(const TlsSettings& tls, const SystemCertificates* system, const std::string& systemDir,
                            const std::string& caPath, int* code) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        *code = CURLE_OUT_OF_MEMORY;
        return nullptr;
    }
    if (system != nullptr) {
        for (X509* cert : system->certs) X509_STORE_add_cert(store, cert);
        // The hashed folder is read only for the issuers a chain needs.
        if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
            X509_LOOKUP_add_dir(lookup, systemDir.c_str(), X509_FILETYPE_PEM);
        }
        ERR_clear_error();
    }
    for (X509* cert : tls.extraCAs) X509_STORE_add_cert(store, cert);
    if (!caPath.empty() && X509_STORE_load_file(store, caPath.c_str()) != 1) {
        ERR_clear_error();
        X509_STORE_free(store);
        *code = CURLE_SSL_CACERT_BADFILE;
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The trust store for a connection of this record, a reference of the
// caller's own; made once per distinct trust and shared from then on.
X509_STORE* TrustStoreFor(const ConnectionConfig& config, int* code) {
    const TlsSettings& tls = *config.tls;
    std::shared_ptr<const SystemCertificates> system;
    std::string systemDir;
    if (tls.systemVerify) {
        system = LoadSystemCertificates();
        systemDir = FromEnvironmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    }
    const std::string caPath = config.tlsMode >= 2 ? config.caCertPath : std::string();
    struct stat caInfo {};
    if (!caPath.empty() && stat(caPath.c_str(), &caInfo) != 0) {
        *code = CURLE_SSL_CACERT_BADFILE;
        return nullptr;
    }
    TrustStoreCache& cache = *tls.trustStores;
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (TrustStoreCache::Entry& entry : cache.entries) {
        if (entry.caPath != caPath) continue;
        if (entry.system == system && entry.systemDir == systemDir && (caPath.empty() || SameFile(entry.caInfo, caInfo))) {
            X509_STORE_up_ref(entry.store);
            return entry.store;
        }
        // A file it was made from has changed: made again.
        X509_STORE* store = BuildTrustStore(tls, system.get(), systemDir, caPath, code);
        if (store == nullptr) return nullptr;
        X509_STORE_free(entry.store);
        entry.store = store;
        entry.caInfo = caInfo;
        entry.system = system;
        entry.systemDir = systemDir;
        X509_STORE_up_ref(store);
        return store;
    }
    X509_STORE* store = BuildTrustStore(tls, system.get(), systemDir, caPath, code);
    if (store == nullptr) return nullptr;
    const size_t kMaxStores = 8;
    if (cache.entries.size() >= kMaxStores) {
        X509_STORE_free(cache.entries.front().store);
        cache.entries.erase(cache.entries.begin());
    }
    TrustStoreCache::Entry entry;
    entry.caPath = caPath;
    entry.caInfo = caInfo;
    entry.system = std::move(system);
    entry.systemDir = std::move(systemDir);
    entry.store = store;
    cache.entries.push_back(std::move(entry));
    X509_STORE_up_ref(store);
    return store;
}

}  // namespace

int SetUpTlsContext(void* sslCtx, const ConnectionConfig& config) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
    const TlsSettings& tls = *config.tls;

    // TLS 1.2 at least, whatever the system's OpenSSL configuration allows
    // (a higher minimum it sets stays).
    const long minimum = SSL_CTX_get_min_proto_version(ctx);
    if ((minimum == 0 || minimum < TLS1_2_VERSION) && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        return CURLE_SSL_CONNECT_ERROR;
    }

    // A trust store of our own, so that nothing libcurl loaded or caches
    // decides what is trusted. The context takes the reference.
    int storeCode = CURLE_OK;
    X509_STORE* store = TrustStoreFor(config, &storeCode);
    if (store == nullptr) return storeCode;
    SSL_CTX_set_cert_store(ctx, store);

    if (tls.verify != nullptr) {
        SSL_CTX_set_ex_data(ctx, ExIndex(), reinterpret_cast<void*>(tls.verify));
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyWithHost);
    }

    // Never let OpenSSL ask a terminal for a password.
    SSL_CTX_set_default_passwd_cb(ctx, KeyPassword);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    if (config.tlsMode >= 2 && !config.clientCertPath.empty()) {
        const std::string& keyPath = config.clientKeyPath.empty() ? config.clientCertPath : config.clientKeyPath;
        bool keyDer = config.clientKeyPath.empty() ? config.clientCertDer : config.clientKeyDer;
        int ok = config.clientCertDer ? SSL_CTX_use_certificate_file(ctx, config.clientCertPath.c_str(), SSL_FILETYPE_ASN1)
                                      : SSL_CTX_use_certificate_chain_file(ctx, config.clientCertPath.c_str());
        if (ok == 1) {
            SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<SecretText*>(&config.clientKeyPassword));
            ok = SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), keyDer ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM);
            SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        }
        if (ok == 1) ok = SSL_CTX_check_private_key(ctx);
        ERR_clear_error();
        if (ok != 1) return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

}  // namespace kem_httptrans

using kem_httptrans::ChangeTlsSettings;
using kem_httptrans::TlsSettings;

uint32_t HTTPAPI_setOfflineCipherList(const char* pcCipherList) {
    if (pcCipherList == nullptr) {
        return ChangeTlsSettings([](TlsSettings& s) {
            s.hasCipherList = false;
            s.cipherList.clear();
        });
    }
    // Refuse a text that names no cipher OpenSSL knows, here rather than at
    // every later connection.
    if (!KEM_CRYPT_InitLibrary()) return HTTPAPI_E_OTHER;
    SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
    if (probe == nullptr) return HTTPAPI_E_NO_MEMORY;
    int ok = pcCipherList[0] != '\0' ? SSL_CTX_set_cipher_list(probe, pcCipherList) : 0;
    SSL_CTX_free(probe);
    ERR_clear_error();
    if (ok != 1) return HTTPAPI_E_PARAM;
    std::string text(pcCipherList);
    return ChangeTlsSettings([&text](TlsSettings& s) {
        s.hasCipherList = true;
        s.cipherList = text;
    });
}

uint32_t HTTPAPI_SetSystemTrustCAsAdapt(char** ppcCerts, int32_t iCount) {
    if (iCount < 0 || (iCount > 0 && ppcCerts == nullptr)) return HTTPAPI_E_PARAM;
    if (!KEM_CRYPT_InitLibrary()) return HTTPAPI_E_OTHER;
    std::vector<X509*> certs;
    for (int32_t i = 0; i < iCount; ++i) {
        if (ppcCerts[i] == nullptr || !kem_httptrans::ParsePemCertificates(ppcCerts[i], &certs)) {
            for (X509* cert : certs) X509_free(cert);
            return HTTPAPI_E_PARAM;
        }
    }
    return ChangeTlsSettings([&certs](TlsSettings& s) {
        for (X509* cert : s.extraCAs) X509_free(cert);
        s.extraCAs = std::move(certs);
    });
}

uint32_t HTTPAPI_SetSystemVerify(uint32_t uiFlag) {
    return ChangeTlsSettings([uiFlag](TlsSettings& s) { s.systemVerify = uiFlag != 0; });
}

uint32_t HTTPAPI_RegisterVerifyCallback(HTTPAPI_VERIFY_FN pfnVerify) {
    return ChangeTlsSettings([pfnVerify](TlsSettings& s) { s.verify = pfnVerify; });
}
