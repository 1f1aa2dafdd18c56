// Secrets held enciphered in memory.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_secret.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

uint32_t OfflineHoldSecret(const char* pcPlain, unsigned char** ppucBlock, unsigned char* pucKey,
                           unsigned char* pucIv, uint32_t* pulLen, uint32_t* pulCipherCode) {
    OfflineDropSecret(ppucBlock);
    *pulCipherCode = 0;
    unsigned char aucCipher[OFFLINE_SECRET_BLOCK_LEN] = {0};
    uint32_t ulCipherLen = sizeof(aucCipher);
    memset(pucKey, 0, OFFLINE_SECRET_KEY_LEN);
    memset(pucIv, 0, OFFLINE_SECRET_IV_LEN);
    size_t ulPlainLen = pcPlain != nullptr ? strlen(pcPlain) : 0;
    if (ulPlainLen >= OFFLINE_SECRET_BLOCK_LEN) {
        *pulCipherCode = 1;  // the cipher's answer for an output that cannot hold it
        return OFFLINE_SECRET_CIPHER;
    }
    uint32_t ulRet = Offline_CommonEncrypt(reinterpret_cast<const unsigned char*>(pcPlain),
                                           static_cast<uint32_t>(ulPlainLen), pucKey, OFFLINE_SECRET_KEY_LEN,
                                           pucIv, OFFLINE_SECRET_IV_LEN, aucCipher, &ulCipherLen);
    if (ulRet != 0 || ulCipherLen > sizeof(aucCipher)) {
        OPENSSL_cleanse(aucCipher, sizeof(aucCipher));
        *pulCipherCode = ulRet != 0 ? ulRet : 1;
        return OFFLINE_SECRET_CIPHER;
    }
    auto* pucBlock = static_cast<unsigned char*>(calloc(1, OFFLINE_SECRET_BLOCK_LEN));
    if (pucBlock == nullptr) {
        OPENSSL_cleanse(aucCipher, sizeof(aucCipher));
        return OFFLINE_SECRET_NO_MEMORY;
    }
    memcpy(pucBlock, aucCipher, ulCipherLen);
    OPENSSL_cleanse(aucCipher, sizeof(aucCipher));
    *ppucBlock = pucBlock;
    *pulLen = ulCipherLen;
    return OFFLINE_SECRET_OK;
}

uint32_t OfflineRevealSecret(const unsigned char* pucBlock, uint32_t ulLen, const unsigned char* pucKey,
                             const unsigned char* pucIv, char** ppcPlain) {
    *ppcPlain = nullptr;
    if (pucBlock == nullptr) {
        return 0;
    }
    if (ulLen == 0 || ulLen > OFFLINE_SECRET_BLOCK_LEN) {
        return 1;
    }
    unsigned char aucPlain[OFFLINE_SECRET_BLOCK_LEN] = {0};
    uint32_t ulPlainLen = sizeof(aucPlain);
    uint32_t ulRet = Offline_CommonDecrypt(pucBlock, ulLen, pucKey, OFFLINE_SECRET_KEY_LEN, pucIv,
                                           OFFLINE_SECRET_IV_LEN, aucPlain, &ulPlainLen);
    if (ulRet != 0 || ulPlainLen >= sizeof(aucPlain)) {
        OPENSSL_cleanse(aucPlain, sizeof(aucPlain));
        return ulRet != 0 ? ulRet : 1;
    }
    char* pcPlain = static_cast<char*>(malloc(ulPlainLen + 1));
    if (pcPlain != nullptr) {
        memcpy(pcPlain, aucPlain, ulPlainLen);
        pcPlain[ulPlainLen] = '\0';
    }
    OPENSSL_cleanse(aucPlain, sizeof(aucPlain));
    if (pcPlain == nullptr) {
        return OFFLINE_E_NO_MEMORY;
    }
    *ppcPlain = pcPlain;
    return 0;
}

void OfflineDropSecret(unsigned char** ppucBlock) {
    if (*ppucBlock != nullptr) {
        OPENSSL_cleanse(*ppucBlock, OFFLINE_SECRET_BLOCK_LEN);
        free(*ppucBlock);
        *ppucBlock = nullptr;
    }
}

void OfflineWipeFreeText(char** ppcText) {
    if (*ppcText != nullptr) {
        OPENSSL_cleanse(*ppcText, strlen(*ppcText));
        free(*ppcText);
        *ppcText = nullptr;
    }
}

void OfflineWipeReplyBody(stHttpRsp* pstRsp) {
    if (pstRsp != nullptr && pstRsp->stHttpBody.pcbody != nullptr) {
        OPENSSL_cleanse(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
    }
}

void OfflineWipeString(std::string* pstrText) {
    if (!pstrText->empty()) {
        OPENSSL_cleanse(&(*pstrText)[0], pstrText->size());
    }
    pstrText->clear();
}
