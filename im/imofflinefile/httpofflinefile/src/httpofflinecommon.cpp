// Common helpers of the engine and the adapters.

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>

#include "hash/encode.h"
#include "hash/sha256.h"
#include "log/logadapt.h"
#include "platform/cipher/kem_crypt.h"
#include "platform/osad/osad.h"
#include "platform/osad/osad_unicode.h"

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr uint32_t kSignHashBytes = 128;
const char kSignSeparator[] = "_sep_";

// A fresh zeroed copy of text[start, start + len) into *place; *place stays as
// it was when the allocation fails or the place is not wanted.
void SetPiece(char** place, const char* text, size_t start, size_t len) {
    if (place == nullptr) {
        return;
    }
    auto* piece = static_cast<char*>(calloc(len + 1, 1));
    if (piece == nullptr) {
        return;
    }
    (void)kem_strncpy_s(piece, len + 1, text + start, len);
    *place = piece;
}

}  // namespace

char* Offline_strdup(const char* pcSrc) {
    if (pcSrc == nullptr) {
        return nullptr;
    }
    size_t len = strlen(pcSrc);
    char* pcCopy = static_cast<char*>(malloc(len + 1));
    if (pcCopy == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_strdup", "malloc %zu bytes fail", len + 1);
        return nullptr;
    }
    (void)kem_memcpy_s(pcCopy, len + 1, pcSrc, len);
    pcCopy[len] = '\0';
    return pcCopy;
}

uint32_t Offline_FormatUTCDate(time_t tNow, char* pcBuf, uint32_t uiSize) {
    struct tm stTm;
    if (gmtime_r(&tNow, &stTm) == nullptr || stTm.tm_wday < 0 || stTm.tm_wday > 6 || stTm.tm_mon < 0 ||
        stTm.tm_mon > 11) {
        KEM_LOG(LOG_LEVEL_ERR, "getUTCDate", "localtime fail");
        return 3;
    }
    int iLen = kem_sprintf_s(pcBuf, uiSize, "%s, %d %s %d %02d:%02d:%02d %s", kWeekdays[stTm.tm_wday],
                             stTm.tm_mday, kMonths[stTm.tm_mon], stTm.tm_year + 1900, stTm.tm_hour, stTm.tm_min,
                             stTm.tm_sec, "GMT");
    if (iLen < 0) {
        KEM_LOG(LOG_LEVEL_ERR, "getUTCDate", "kem_sprintf_s fail, size: %u", uiSize);
        return 3;
    }
    return 0;
}

uint32_t getUTCDate(char* pcBuf, uint32_t uiSize) {
    return Offline_FormatUTCDate(OfflineNow(), pcBuf, uiSize);
}

uint32_t getSignPlainAccess(char* pcOut, const char* pcA, const char* pcB) {
    KEM_LOG(LOG_LEVEL_INF, "getSignPlainAccess", "Enter...");
    if (pcOut == nullptr || pcA == nullptr || pcB == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "getSignPlainAccess", "PARAM is null");
        return 3;
    }

    // a + "_sep_" + b; it carries the access code, so it is wiped before it is freed.
    const size_t lenA = strlen(pcA);
    const size_t lenB = strlen(pcB);
    const size_t lenSep = sizeof kSignSeparator - 1;
    const size_t lenJoined = lenA + lenSep + lenB;
    if (lenJoined > UINT32_MAX) {
        KEM_LOG(LOG_LEVEL_ERR, "getSignPlainAccess", "PARAM is too long");
        return 3;
    }
    auto* pcJoined = static_cast<char*>(malloc(lenJoined + 1));
    if (pcJoined == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "getSignPlainAccess", "malloc fail");
        return 3;
    }
    memcpy(pcJoined, pcA, lenA);
    memcpy(pcJoined + lenA, kSignSeparator, lenSep);
    memcpy(pcJoined + lenA + lenSep, pcB, lenB);
    pcJoined[lenJoined] = '\0';

    char acHash[kSignHashBytes];
    (void)kem_memset_s(acHash, sizeof acHash, 0, sizeof acHash);
    (void)SHA256HexString(reinterpret_cast<const unsigned char*>(pcJoined), static_cast<uint32_t>(lenJoined),
                          acHash);
    OPENSSL_cleanse(pcJoined, lenJoined + 1);
    free(pcJoined);

    // The output is told to hold twice the hexadecimal length: 128 bytes.
    const uint32_t uiHexLen = static_cast<uint32_t>(strlen(acHash));
    (void)Base64Encode(reinterpret_cast<const unsigned char*>(acHash), uiHexLen, pcOut, 2 * uiHexLen);
    OPENSSL_cleanse(acHash, sizeof acHash);

    KEM_LOG(LOG_LEVEL_INF, "getSignPlainAccess", "Leave...");
    return 0;
}

FILE* FileUniCodeOpen(const char* pcPath, const char* pcMode) {
    KEM_LOG(LOG_LEVEL_INF, "FileUniCodeOpen", "Enter...");
    if (pcPath == nullptr || pcMode == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "FileUniCodeOpen", "PARAM is null");
        return nullptr;
    }
    // Linux opens files by their UTF-8 names: no wide conversion is needed.
    FILE* pFile = fopen(pcPath, pcMode);
    if (pFile == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "FileUniCodeOpen", "_wfopen file fail !");
    }
    KEM_LOG(LOG_LEVEL_INF, "FileUniCodeOpen", "Leave...");
    return pFile;
}

uint32_t Offline_SplitUrl(const char* pcUrl, char** ppcScheme, char** ppcHost, char** ppcPort, char** ppcPath) {
    if (pcUrl == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_SplitUrl", "url is null");
        return 0;
    }
    const size_t len = strlen(pcUrl);

    // Scheme: up to and including the first "://".
    size_t hostStart = 0;
    const char* pcSep = strstr(pcUrl, "://");
    if (pcSep != nullptr) {
        hostStart = static_cast<size_t>(pcSep - pcUrl) + 3;
    }

    // The authority runs from the host to the first "/" after it. Only a ':'
    // inside it starts a port; one in the path or query does not, nor one
    // inside the brackets of an IPv6 literal ("[::1]").
    const char* pcSlash = strchr(pcUrl + hostStart, '/');
    const size_t authEnd = pcSlash != nullptr ? static_cast<size_t>(pcSlash - pcUrl) : len;
    size_t portFrom = hostStart;
    if (hostStart < authEnd && pcUrl[hostStart] == '[') {
        const void* pvClose = memchr(pcUrl + hostStart, ']', authEnd - hostStart);
        if (pvClose != nullptr) {
            portFrom = static_cast<size_t>(static_cast<const char*>(pvClose) - pcUrl) + 1;
        }
    }
    const void* pvColon = memchr(pcUrl + portFrom, ':', authEnd - portFrom);
    const bool bPort = pvColon != nullptr;
    const size_t colon = bPort ? static_cast<size_t>(static_cast<const char*>(pvColon) - pcUrl) : authEnd;

    SetPiece(ppcScheme, pcUrl, 0, hostStart);
    SetPiece(ppcHost, pcUrl, hostStart, colon - hostStart);
    if (bPort) {
        SetPiece(ppcPort, pcUrl, colon + 1, authEnd - colon - 1);
    }
    if (pcSlash != nullptr) {
        SetPiece(ppcPath, pcUrl, authEnd, len - authEnd);
    }
    return 0;
}

uint32_t Offline_CommonEncrypt(const unsigned char* pucPlain, uint32_t uiPlainLen, unsigned char* pucKey,
                               uint32_t uiKeyLen, unsigned char* pucIv, uint32_t uiIvLen, unsigned char* pucOut,
                               uint32_t* puiOutLen) {
    KEM_LOG(LOG_LEVEL_INF, "Offline_CommonEncrypt", "Enter...");
    if (pucKey == nullptr || pucIv == nullptr || pucOut == nullptr || puiOutLen == nullptr ||
        (pucPlain == nullptr && uiPlainLen != 0)) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonEncrypt", "PARAM is null");
        return KEM_CRYPT_ERR_PARAM;
    }

    const uint32_t uiKeyRet = KEM_CPYPT_RealRandom(pucKey, uiKeyLen);
    const uint32_t uiIvRet = KEM_CPYPT_RealRandom(pucIv, uiIvLen);
    uint32_t uiRet = uiKeyRet | uiIvRet;
    if (uiRet != 0) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonEncrypt", "Get RealRandom failed, errno is %d.",
                static_cast<int>(uiRet));
    } else {
        const uint32_t uiBlock = KEM_CRYPT_GetblockSize(KEM_CRYPT_ALG_AES256_CBC);
        if (uiBlock == 0) {
            KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonEncrypt", "block size is 0");
            uiRet = KEM_CRYPT_ERR_ALGORITHM;
        } else if ((static_cast<uint64_t>(uiPlainLen) / uiBlock + 1) * uiBlock > *puiOutLen) {
            KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonEncrypt", "out buffer is not enough");
            uiRet = 1;
        } else {
            uiRet = KEM_CPYPT_Encrypt(KEM_CRYPT_ALG_AES256_CBC, pucKey, uiKeyLen, pucIv, uiIvLen, pucPlain,
                                      uiPlainLen, pucOut, puiOutLen);
            if (uiRet != 0) {
                KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonEncrypt", "KEM_CPYPT_Encrypt error:%d",
                        static_cast<int>(uiRet));
            }
        }
    }

    if (uiRet != 0) {
        // Key material that enciphers nothing is not left behind.
        OPENSSL_cleanse(pucKey, uiKeyLen);
        OPENSSL_cleanse(pucIv, uiIvLen);
    }
    KEM_LOG(LOG_LEVEL_INF, "Offline_CommonEncrypt", "Leave...");
    return uiRet;
}

uint32_t Offline_CommonDecrypt(const unsigned char* pucCipher, uint32_t uiCipherLen, const unsigned char* pucKey,
                               uint32_t uiKeyLen, const unsigned char* pucIv, uint32_t uiIvLen,
                               unsigned char* pucOut, uint32_t* puiOutLen) {
    KEM_LOG(LOG_LEVEL_INF, "Offline_CommonDecrypt", "Enter...");
    uint32_t uiRet = KEM_CPYPT_Decrypt(KEM_CRYPT_ALG_AES256_CBC, pucKey, uiKeyLen, pucIv, uiIvLen, pucCipher,
                                       uiCipherLen, pucOut, puiOutLen);
    if (uiRet != 0) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_CommonDecrypt", "KEM_CPYPT_Decrypt error:%d", static_cast<int>(uiRet));
    }
    KEM_LOG(LOG_LEVEL_INF, "Offline_CommonDecrypt", "Leave...");
    return uiRet;
}

char16_t* Offline_Utf8ToUnicodeW(const char* pcSrc) {
    KEM_LOG(LOG_LEVEL_INF, "Offline_Utf8ToUnicodeW", "Enter...");
    if (pcSrc == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_Utf8ToUnicodeW", "srcStr is null");
        return nullptr;
    }
    const size_t units = KEM_Utf8CountUtf16(pcSrc);
    if (units == KEM_UTF16_INVALID || units < 1) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_Utf8ToUnicodeW", " wideCharLen is error!");
        return nullptr;
    }
    char16_t* pszBuff = new (std::nothrow) char16_t[units + 1];
    if (pszBuff == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_Utf8ToUnicodeW", " pszBuff is null");
        return nullptr;
    }
    if (KEM_Utf8ConvertUtf16(pcSrc, pszBuff, units) != 0) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_Utf8ToUnicodeW", "MultiByteToWideChar fail !");
        delete[] pszBuff;
        return nullptr;
    }
    pszBuff[units] = u'\0';
    KEM_LOG(LOG_LEVEL_INF, "Offline_Utf8ToUnicodeW", "Leave...");
    return pszBuff;
}

char* Offline_DefaultPortUrl(const char* pcUrl) {
    if (pcUrl == nullptr) {
        return nullptr;
    }
    char* pcScheme = nullptr;
    char* pcHost = nullptr;
    char* pcPort = nullptr;
    char* pcPath = nullptr;
    (void)Offline_SplitUrl(pcUrl, &pcScheme, &pcHost, &pcPort, &pcPath);
    const char* pcDefault = nullptr;
    if (pcScheme != nullptr && strcmp(pcScheme, "https://") == 0) {
        pcDefault = "443";
    } else if (pcScheme != nullptr && strcmp(pcScheme, "http://") == 0) {
        pcDefault = "80";
    }
    char* pcOut = nullptr;
    // An empty port ("h:/x") is the default one already.
    if (pcDefault != nullptr && pcHost != nullptr && pcPort != nullptr && pcPort[0] != '\0' &&
        strcmp(pcPort, pcDefault) != 0) {
        const char* pcTail = pcPath != nullptr ? pcPath : "";
        const size_t len = strlen(pcScheme) + strlen(pcHost) + 1 + strlen(pcDefault) + strlen(pcTail) + 1;
        pcOut = static_cast<char*>(malloc(len));
        if (pcOut != nullptr) {
            (void)snprintf(pcOut, len, "%s%s:%s%s", pcScheme, pcHost, pcDefault, pcTail);
        }
    }
    free(pcScheme);
    free(pcHost);
    free(pcPort);
    free(pcPath);
    return pcOut;
}

char* Offline_UrlEncode(const char* pcText) {
    if (pcText == nullptr) {
        return nullptr;
    }
    static const char kHex[] = "0123456789ABCDEF";
    const size_t len = strlen(pcText);
    char* pcOut = static_cast<char*>(malloc(len * 3 + 1));
    if (pcOut == nullptr) {
        return nullptr;
    }
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(pcText[i]);
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
        if (bPlain) {
            pcOut[o++] = static_cast<char>(c);
        } else {
            pcOut[o++] = '%';
            pcOut[o++] = kHex[c >> 4];
            pcOut[o++] = kHex[c & 0x0F];
        }
    }
    pcOut[o] = '\0';
    return pcOut;
}

uint32_t Offline_HasUnsafeUrlByte(const char* pcText) {
    if (pcText == nullptr) {
        return 0;
    }
    for (const char* p = pcText; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return 1;
        }
    }
    return 0;
}

char* Offline_MaskSecrets(const char* pcText) {
    if (pcText == nullptr) {
        pcText = "";
    }
    static const char* const kKeys[] = {"opauth=", "signature="};
    const size_t len = strlen(pcText);
    // "***" is never longer than a masked value by more than three bytes a key.
    char* pcOut = static_cast<char*>(malloc(len + 3 * (len / 7 + 1) + 1));
    if (pcOut == nullptr) {
        return nullptr;
    }
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        size_t keyLen = 0;
        for (const char* pcKey : kKeys) {
            const size_t k = strlen(pcKey);
            if (i + k <= len && strncasecmp(pcText + i, pcKey, k) == 0) {
                keyLen = k;
                break;
            }
        }
        if (keyLen == 0) {
            pcOut[o++] = pcText[i++];
            continue;
        }
        memcpy(pcOut + o, pcText + i, keyLen);
        o += keyLen;
        i += keyLen;
        // "Signature= value": the blanks after the key belong to it.
        while (i < len && pcText[i] == ' ') {
            pcOut[o++] = pcText[i++];
        }
        size_t valueEnd = i;
        while (valueEnd < len && pcText[valueEnd] != '&' && pcText[valueEnd] != '#' && pcText[valueEnd] != ' ' &&
               pcText[valueEnd] != '\r' && pcText[valueEnd] != '\n') {
            ++valueEnd;
        }
        if (valueEnd > i) {
            memcpy(pcOut + o, "***", 3);
            o += 3;
        }
        i = valueEnd;
    }
    pcOut[o] = '\0';
    return pcOut;
}
