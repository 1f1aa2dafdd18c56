// The cipher layer over OpenSSL: RAND_bytes for random bytes and EVP
// AES-256-CBC with PKCS#7 padding for algorithm 0.

#include "platform/cipher/kem_crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kBlockSize = 16;
// EVP takes int lengths; keep the input and the padded result inside them.
constexpr uint32_t kMaxInput = static_cast<uint32_t>(INT_MAX) - 2 * kBlockSize;

uint32_t CheckCommon(uint32_t uiAlgorithm, const unsigned char* pucKey, uint32_t uiKeyLen,
                     const unsigned char* pucIv, uint32_t uiIvLen, const unsigned char* pucIn, uint32_t uiInLen,
                     const unsigned char* pucOut, const uint32_t* puiOutLen) {
    if (uiAlgorithm != KEM_CRYPT_ALG_AES256_CBC) {
        return KEM_CRYPT_ERR_ALGORITHM;
    }
    if (pucKey == nullptr || pucIv == nullptr || pucOut == nullptr || puiOutLen == nullptr ||
        (pucIn == nullptr && uiInLen != 0) || uiInLen > kMaxInput) {
        return KEM_CRYPT_ERR_PARAM;
    }
    if (uiKeyLen != KEM_CRYPT_KEY_LEN) {
        return KEM_CRYPT_ERR_KEY_LEN;
    }
    if (uiIvLen != KEM_CRYPT_IV_LEN) {
        return KEM_CRYPT_ERR_IV_LEN;
    }
    return KEM_CRYPT_OK;
}

// Owns one EVP context; freeing it also wipes the key schedule.
class CipherCtx {
public:
    CipherCtx() : ctx_(KEM_CRYPT_InitLibrary() ? EVP_CIPHER_CTX_new() : nullptr) {}
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx_); }
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
    EVP_CIPHER_CTX* get() const { return ctx_; }

private:
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace

uint32_t KEM_CPYPT_RealRandom(unsigned char* pucBuffer, uint32_t uiLength) {
    if (pucBuffer == nullptr || uiLength > static_cast<uint32_t>(INT_MAX)) {
        return KEM_CRYPT_ERR_PARAM;
    }
    if (uiLength == 0) {
        return KEM_CRYPT_OK;
    }
    if (!KEM_CRYPT_InitLibrary()) {
        return KEM_CRYPT_ERR_RANDOM;
    }
    return RAND_bytes(pucBuffer, static_cast<int>(uiLength)) == 1 ? KEM_CRYPT_OK : KEM_CRYPT_ERR_RANDOM;
}

uint32_t KEM_CRYPT_GetblockSize(uint32_t uiAlgorithm) {
    return uiAlgorithm == KEM_CRYPT_ALG_AES256_CBC ? kBlockSize : 0u;
}

uint32_t KEM_CPYPT_Encrypt(uint32_t uiAlgorithm, const unsigned char* pucKey, uint32_t uiKeyLen,
                           const unsigned char* pucIv, uint32_t uiIvLen, const unsigned char* pucIn,
                           uint32_t uiInLen, unsigned char* pucOut, uint32_t* puiOutLen) {
    uint32_t ret = CheckCommon(uiAlgorithm, pucKey, uiKeyLen, pucIv, uiIvLen, pucIn, uiInLen, pucOut, puiOutLen);
    if (ret != KEM_CRYPT_OK) {
        return ret;
    }
    const uint32_t need = (uiInLen / kBlockSize + 1) * kBlockSize;
    if (need > *puiOutLen) {
        return KEM_CRYPT_ERR_BUFFER_SMALL;
    }

    CipherCtx ctx;
    static const unsigned char kNothing = 0;
    int updated = 0;
    int finished = 0;
    if (ctx.get() == nullptr ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, pucKey, pucIv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), pucOut, &updated, pucIn != nullptr ? pucIn : &kNothing,
                          static_cast<int>(uiInLen)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), pucOut + updated, &finished) != 1 ||
        static_cast<uint32_t>(updated + finished) != need) {
        OPENSSL_cleanse(pucOut, need);
        return KEM_CRYPT_ERR_CIPHER;
    }
    *puiOutLen = need;
    return KEM_CRYPT_OK;
}

uint32_t KEM_CPYPT_Decrypt(uint32_t uiAlgorithm, const unsigned char* pucKey, uint32_t uiKeyLen,
                           const unsigned char* pucIv, uint32_t uiIvLen, const unsigned char* pucIn,
                           uint32_t uiInLen, unsigned char* pucOut, uint32_t* puiOutLen) {
    uint32_t ret = CheckCommon(uiAlgorithm, pucKey, uiKeyLen, pucIv, uiIvLen, pucIn, uiInLen, pucOut, puiOutLen);
    if (ret != KEM_CRYPT_OK) {
        return ret;
    }
    if (uiInLen == 0 || uiInLen % kBlockSize != 0) {
        return KEM_CRYPT_ERR_CIPHER;
    }

    // Decipher into a scratch buffer first: the caller's room only has to hold
    // the plain text, and nothing reaches it unless the padding checks out.
    const size_t scratchLen = static_cast<size_t>(uiInLen) + kBlockSize;
    auto* scratch = static_cast<unsigned char*>(OPENSSL_malloc(scratchLen));
    if (scratch == nullptr) {
        return KEM_CRYPT_ERR_CIPHER;
    }

    int updated = 0;
    int finished = 0;
    {
        CipherCtx ctx;
        if (ctx.get() == nullptr ||
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, pucKey, pucIv) != 1 ||
            EVP_DecryptUpdate(ctx.get(), scratch, &updated, pucIn, static_cast<int>(uiInLen)) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), scratch + updated, &finished) != 1) {
            ret = KEM_CRYPT_ERR_CIPHER;
        }
    }

    if (ret == KEM_CRYPT_OK) {
        const uint32_t plainLen = static_cast<uint32_t>(updated + finished);
        if (plainLen > *puiOutLen) {
            ret = KEM_CRYPT_ERR_BUFFER_SMALL;
        } else {
            memcpy(pucOut, scratch, plainLen);
            *puiOutLen = plainLen;
        }
    }

    OPENSSL_clear_free(scratch, scratchLen);
    return ret;
}
