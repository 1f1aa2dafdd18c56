// OpenSSL's process-wide set-up, on its own so that the transport can use it
// without the cipher calls (which some tests replace with their own).

#include "platform/cipher/kem_crypt.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <mutex>

bool KEM_CRYPT_InitLibrary(void) {
    static std::once_flag s_once;
    static bool s_ready = false;
    std::call_once(s_once, [] {
        // The first set-up decides: without OPENSSL_INIT_NO_ATEXIT OpenSSL
        // registers a clean-up that frees its global locks at exit, under
        // the feet of threads still in a TLS exchange. libcurl's own set-up
        // (later) then finds OpenSSL ready and changes nothing of this.
        s_ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1 &&
                  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
    });
    return s_ready;
}
