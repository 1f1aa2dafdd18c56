// Common helpers of the engine and the adapters.

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>

#include "api/kem_offlinefile.h"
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

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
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

void Offline_FreeText(char** ppcField) {
    free(*ppcField);
    *ppcField = nullptr;
}

void Offline_ReplaceText(char** ppcField, const char* pcText) { Offline_TakeText(ppcField, Offline_strdup(pcText)); }

void Offline_TakeText(char** ppcField, char* pcOwned) {
    free(*ppcField);
    *ppcField = pcOwned;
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

uint32_t Offline_EncodePathSegment(const char* pcText, std::string* pstrOut) {
    pstrOut->clear();
    if (pcText == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_EncodePathSegment", "text is null");
        return OFFLINE_E_INVALID_PARAM;
    }
    const size_t len = strlen(pcText);
    if (len > 0 && strspn(pcText, ".") == len) {
        KEM_LOG(LOG_LEVEL_ERR, "Offline_EncodePathSegment", "a segment of dots alone is refused");
        return OFFLINE_E_INVALID_PARAM;
    }
    static const char kHex[] = "0123456789ABCDEF";
    pstrOut->reserve(len);
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(pcText[i]);
        if (IsUnreserved(c)) {
            *pstrOut += static_cast<char>(c);
        } else {
            *pstrOut += '%';
            *pstrOut += kHex[c >> 4];
            *pstrOut += kHex[c & 0x0F];
        }
    }
    return OFFLINE_OK;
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

namespace {

// Names whose values are credentials: query keys (also met as JSON keys) and
// the headers that carry a login. Compared without regard to case.
const char* const kSecretQueryKeys[] = {"access_token", "refresh_token", "token", "opauth", "signature", "sig", "key"};
const char* const kSecretHeaders[] = {"proxy-authorization", "authorization", "x-access-token", "cookie"};

bool IsNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Length of the credential name at text[i] (a whole name: no name byte on
// either side), 0 when none; *pbHeader tells a header from a query key.
size_t SecretNameAt(const char* pcText, size_t len, size_t i, bool* pbHeader) {
    if (i > 0 && IsNameByte(static_cast<unsigned char>(pcText[i - 1]))) {
        return 0;
    }
    // Most bytes start no name: the first letter decides before any compare.
    const unsigned char cFirst = static_cast<unsigned char>(pcText[i]) | 0x20;
    for (int iKind = 0; iKind < 2; ++iKind) {
        const char* const* ppcNames = iKind == 0 ? kSecretQueryKeys : kSecretHeaders;
        const size_t n = iKind == 0 ? sizeof(kSecretQueryKeys) / sizeof(kSecretQueryKeys[0])
                                    : sizeof(kSecretHeaders) / sizeof(kSecretHeaders[0]);
        for (size_t k = 0; k < n; ++k) {
            if (static_cast<unsigned char>(ppcNames[k][0]) != cFirst) {
                continue;
            }
            const size_t nameLen = strlen(ppcNames[k]);
            if (i + nameLen <= len && strncasecmp(pcText + i, ppcNames[k], nameLen) == 0 &&
                (i + nameLen == len || !IsNameByte(static_cast<unsigned char>(pcText[i + nameLen])))) {
                *pbHeader = iKind == 1;
                return nameLen;
            }
        }
    }
    return 0;
}

// The masked copy of text (see Offline_MaskSecrets) appended to *pOut; it
// stops once *pOut holds ulCap bytes.
void AppendMasked(const char* pcText, size_t len, std::string* pOut, size_t ulCap) {
    size_t i = 0;
    while (i < len && pOut->size() < ulCap) {
        bool bHeader = false;
        const size_t nameLen = SecretNameAt(pcText, len, i, &bHeader);
        if (nameLen == 0) {
            pOut->push_back(pcText[i++]);
            continue;
        }
        // name, a closing quote of a JSON key, blanks, '=' or ':', blanks,
        // and an opening quote belong to the text; then the value.
        size_t j = i + nameLen;
        if (j < len && (pcText[j] == '"' || pcText[j] == '\'')) {
            ++j;
        }
        while (j < len && pcText[j] == ' ') {
            ++j;
        }
        if (j >= len || (pcText[j] != '=' && pcText[j] != ':')) {
            pOut->append(pcText + i, nameLen);  // only a word that looks like a name
            i += nameLen;
            continue;
        }
        const bool bColon = pcText[j] == ':';
        ++j;
        while (j < len && pcText[j] == ' ') {
            ++j;
        }
        char cQuote = '\0';
        if (j < len && (pcText[j] == '"' || pcText[j] == '\'')) {
            cQuote = pcText[j++];
        }
        pOut->append(pcText + i, j - i);
        size_t valueEnd = j;
        while (valueEnd < len) {
            const char c = pcText[valueEnd];
            if (c == '\r' || c == '\n') {
                break;
            }
            if (cQuote != '\0') {
                if (c == cQuote) {
                    break;
                }
            } else if (!(bHeader && bColon) && strchr("&# \"',;", c) != nullptr) {
                break;  // a header's value runs to the end of its line
            }
            ++valueEnd;
        }
        if (valueEnd > j) {
            pOut->append("***");
        }
        i = valueEnd;
    }
}

void AppendEscaped(const char* pcText, size_t len, std::string* pOut, size_t ulCap) {
    static const char kHexDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < len && pOut->size() < ulCap; ++i) {
        const unsigned char c = static_cast<unsigned char>(pcText[i]);
        if (c >= 0x20 && c != 0x7F) {
            pOut->push_back(static_cast<char>(c));
        } else if (c == '\r') {
            pOut->append("\\r");
        } else if (c == '\n') {
            pOut->append("\\n");
        } else if (c == '\t') {
            pOut->append("\\t");
        } else {
            const char acEscape[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
            pOut->append(acEscape, sizeof(acEscape));
        }
    }
}

char* TakeCopy(const std::string& strText) {
    char* pcOut = static_cast<char*>(malloc(strText.size() + 1));
    if (pcOut != nullptr) {
        memcpy(pcOut, strText.c_str(), strText.size() + 1);
    }
    return pcOut;
}

}  // namespace

namespace {

// The whole copy one of the two appenders makes, as a text to free with free.
char* WholeCopy(void (*pfnAppend)(const char*, size_t, std::string*, size_t), const char* pcText) {
    if (pcText == nullptr) {
        pcText = "";
    }
    try {
        std::string strOut;
        pfnAppend(pcText, strlen(pcText), &strOut, SIZE_MAX);
        return TakeCopy(strOut);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

char* Offline_MaskSecrets(const char* pcText) { return WholeCopy(&AppendMasked, pcText); }

char* Offline_EscapeForLog(const char* pcText) { return WholeCopy(&AppendEscaped, pcText); }

OfflineLogText::OfflineLogText(const char* pcText, size_t ulLen) {
    try {
        std::string strMasked;
        AppendMasked(pcText, ulLen, &strMasked, OFFLINE_LOG_TEXT_MAX);
        AppendEscaped(strMasked.c_str(), strMasked.size(), &m_strText, OFFLINE_LOG_TEXT_MAX);
    } catch (const std::bad_alloc&) {
        m_strText.clear();
    }
}

OfflineLogText::OfflineLogText(const char* pcText)
    : OfflineLogText(pcText != nullptr ? pcText : "", pcText != nullptr ? strlen(pcText) : 0) {}

OfflineLogText OfflineLogText::OwnLines(const char* pcText) {
    OfflineLogText stText;
    if (pcText != nullptr) {
        try {
            AppendMasked(pcText, strlen(pcText), &stText.m_strText, OFFLINE_LOG_TEXT_MAX);
        } catch (const std::bad_alloc&) {
            stText.m_strText.clear();
        }
    }
    return stText;
}

// ---------------------------------------------------------------------------
// Request URLs
// ---------------------------------------------------------------------------

namespace {

// A byte a request line cannot carry (a blank, a control byte, DEL), or the
// backslash that some parsers take for "/".
bool HasBadUrlByte(const char* pcText) {
    for (const char* p = pcText; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '\\') {
            return true;
        }
    }
    return false;
}

// Length of a leading "scheme://" (0 when there is none).
size_t SchemeLength(const char* pcUrl) {
    const char* pcSep = strstr(pcUrl, "://");
    if (pcSep == nullptr || pcSep == pcUrl) {
        return 0;
    }
    for (const char* p = pcUrl; p < pcSep; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool bSchemeChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '+' || c == '-' || c == '.';
        if (!bSchemeChar) {
            return 0;
        }
    }
    return static_cast<size_t>(pcSep - pcUrl) + 3;
}

// Where the authority of a URL ends: its first "/", "?" or "#" after the
// scheme, or its end.
size_t AuthorityEnd(const char* pcUrl) {
    const size_t start = SchemeLength(pcUrl);
    return start + strcspn(pcUrl + start, "/?#");
}

bool StartsWithNoCase(const char* pcText, const char* pcStart) {
    return strncasecmp(pcText, pcStart, strlen(pcStart)) == 0;
}

}  // namespace

uint32_t Offline_CheckRequestUrl(const char* pcServerUrl, const char* pcText, EN_OFFLINE_URL_KIND enKind) {
    static const char* const kFunc = "Offline_CheckRequestUrl";
    if (pcServerUrl == nullptr || pcText == nullptr) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url is null");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (HasBadUrlByte(pcText)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url holds a blank, a control byte or a backslash");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (enKind == OFFLINE_URL_APPENDED) {
        if (pcText[0] == '/' && pcText[1] == '/') {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "a path may not start with //");
            return OFFLINE_E_INVALID_PARAM;
        }
        // Where the server URL ends with its authority, the text starts the
        // path: any other first byte would run on in its host or port (or
        // make a user name of them, as "@host:port/..." does).
        if (AuthorityEnd(pcServerUrl) == strlen(pcServerUrl) && pcText[0] != '\0' && pcText[0] != '/') {
            KEM_LOG(LOG_LEVEL_ERR, kFunc, "the path would change the server's host or port");
            return OFFLINE_E_INVALID_PARAM;
        }
        return OFFLINE_OK;
    }
    const bool bHttps = StartsWithNoCase(pcText, "https://");
    if (!bHttps && !StartsWithNoCase(pcText, "http://")) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url is neither http nor https");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (AuthorityEnd(pcText) == SchemeLength(pcText)) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url names no host");
        return OFFLINE_E_INVALID_PARAM;
    }
    if (!bHttps && StartsWithNoCase(pcServerUrl, "https://")) {
        KEM_LOG(LOG_LEVEL_ERR, kFunc, "url would leave https for http");
        return OFFLINE_E_INVALID_PARAM;
    }
    return OFFLINE_OK;
}

// ---------------------------------------------------------------------------
// The check of a JSON reply
// ---------------------------------------------------------------------------

namespace {

class JsonReplyScanner {
public:
    JsonReplyScanner(const char* pcText, const char* pcEnd, uint64_t ullMaxValues)
        : m_p(pcText), m_pcEnd(pcEnd), m_ullMaxValues(ullMaxValues) {}

    uint32_t Run(const OfflineJsonMember* pstMembers, size_t ulMembers, uint32_t* pulFound);

private:
    bool AtEnd() const { return m_p >= m_pcEnd; }
    // White space and the comments the reader skips; false on an open comment.
    bool SkipSpace();
    // A string from its opening quote; its content (as written) in *ppcStart, *pulLen.
    bool String(const char** ppcStart, size_t* pulLen);
    bool Number();
    bool Hex4(uint32_t* pulUnit);
    bool Word(const char* pcWord);
    bool Digits();

    const char* m_p;
    const char* m_pcEnd;
    uint64_t m_ullMaxValues;
};

bool JsonReplyScanner::SkipSpace() {
    while (!AtEnd()) {
        const char c = *m_p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++m_p;
        } else if (c == '/' && m_pcEnd - m_p >= 2 && m_p[1] == '*') {
            const char* pcClose = nullptr;
            for (const char* p = m_p + 2; p + 1 < m_pcEnd; ++p) {
                if (p[0] == '*' && p[1] == '/') {
                    pcClose = p;
                    break;
                }
            }
            if (pcClose == nullptr) {
                return false;
            }
            m_p = pcClose + 2;
        } else if (c == '/' && m_pcEnd - m_p >= 2 && m_p[1] == '/') {
            while (!AtEnd() && *m_p != '\n') {
                ++m_p;
            }
        } else {
            break;
        }
    }
    return true;
}

bool JsonReplyScanner::String(const char** ppcStart, size_t* pulLen) {
    ++m_p;  // the opening quote
    const char* pcStart = m_p;
    while (!AtEnd()) {
        const char c = *m_p;
        if (c == '"') {
            *ppcStart = pcStart;
            *pulLen = static_cast<size_t>(m_p - pcStart);
            ++m_p;
            return true;
        }
        ++m_p;
        if (c != '\\') {
            continue;
        }
        if (AtEnd()) {
            return false;
        }
        const char e = *m_p++;
        if (e == 'u') {
            uint32_t ulUnit = 0;
            if (!Hex4(&ulUnit)) {
                return false;
            }
            // The reader wants a second \uXXXX after the first half of a surrogate pair.
            if (ulUnit >= 0xD800 && ulUnit <= 0xDBFF) {
                if (m_pcEnd - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
                    return false;
                }
                m_p += 2;
                if (!Hex4(&ulUnit)) {
                    return false;
                }
            }
        } else if (e == '\0' || strchr("\"\\/bfnrt", e) == nullptr) {
            return false;
        }
    }
    return false;
}

bool JsonReplyScanner::Hex4(uint32_t* pulUnit) {
    *pulUnit = 0;
    for (int i = 0; i < 4; ++i) {
        if (AtEnd() || isxdigit(static_cast<unsigned char>(*m_p)) == 0) {
            return false;
        }
        const char c = *m_p++;
        const uint32_t ulDigit = c <= '9' ? static_cast<uint32_t>(c - '0')
                                          : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
        *pulUnit = (*pulUnit << 4) | ulDigit;
    }
    return true;
}

bool JsonReplyScanner::Digits() {
    const char* pcStart = m_p;
    while (!AtEnd() && *m_p >= '0' && *m_p <= '9') {
        ++m_p;
    }
    return m_p != pcStart;
}

bool JsonReplyScanner::Number() {
    if (*m_p == '-') {
        ++m_p;
    }
    if (!AtEnd() && *m_p == '0') {
        ++m_p;
    } else if (!Digits()) {
        return false;
    }
    if (!AtEnd() && *m_p == '.') {
        ++m_p;
        if (!Digits()) {
            return false;
        }
    }
    if (!AtEnd() && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (!AtEnd() && (*m_p == '+' || *m_p == '-')) {
            ++m_p;
        }
        if (!Digits()) {
            return false;
        }
    }
    return true;
}

bool JsonReplyScanner::Word(const char* pcWord) {
    const size_t len = strlen(pcWord);
    if (static_cast<size_t>(m_pcEnd - m_p) < len || memcmp(m_p, pcWord, len) != 0) {
        return false;
    }
    m_p += len;
    return true;
}

uint32_t JsonReplyScanner::Run(const OfflineJsonMember* pstMembers, size_t ulMembers, uint32_t* pulFound) {
    uint32_t ulFound = 0;
    uint64_t ullValues = 0;
    uint64_t ullArrays = 0;  // bit i set: the container open at level i is an array
    uint32_t ulDepth = 0;    // containers open
    int32_t iMember = -1;    // the listed member whose value is being read
    uint32_t ulMemberKind = 0;

    if (!SkipSpace() || AtEnd() || *m_p != '{') {
        return OFFLINE_JSON_NOT_OBJECT;
    }
    bool bKey = false;  // a key comes next, else a value
    for (;;) {
        if (!SkipSpace() || AtEnd()) {
            return OFFLINE_JSON_NOT_OBJECT;
        }
        if (bKey) {
            const char* pcKey = nullptr;
            size_t ulKeyLen = 0;
            if (*m_p != '"' || !String(&pcKey, &ulKeyLen) || !SkipSpace() || AtEnd() || *m_p != ':') {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            ++m_p;
            if (ulDepth == 1) {
                for (size_t i = 0; i < ulMembers && i < 32; ++i) {
                    if (strlen(pstMembers[i].pcKey) == ulKeyLen &&
                        memcmp(pstMembers[i].pcKey, pcKey, ulKeyLen) == 0) {
                        iMember = static_cast<int32_t>(i);
                        break;
                    }
                }
            }
            bKey = false;
            continue;
        }

        // A value.
        if (m_ullMaxValues != 0 && ++ullValues > m_ullMaxValues) {
            return OFFLINE_JSON_TOO_LARGE;
        }
        const char c = *m_p;
        uint32_t ulKind = 0;
        if (c == '{' || c == '[') {
            ulKind = c == '{' ? OFFLINE_JSON_OBJECT : OFFLINE_JSON_ARRAY;
        } else if (c == '"') {
            const char* pcIgnored = nullptr;
            size_t ulIgnored = 0;
            if (!String(&pcIgnored, &ulIgnored)) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            ulKind = OFFLINE_JSON_STRING;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!Number()) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            ulKind = OFFLINE_JSON_NUMBER;
        } else if (Word("true") || Word("false")) {
            ulKind = OFFLINE_JSON_BOOL;
        } else if (Word("null")) {
            ulKind = OFFLINE_JSON_NULL;
        } else {
            return OFFLINE_JSON_NOT_OBJECT;
        }
        if (ulDepth == 1) {
            ulMemberKind = ulKind;  // a value of the top-level object
        }
        if (ulKind == OFFLINE_JSON_OBJECT || ulKind == OFFLINE_JSON_ARRAY) {
            if (ulDepth >= OFFLINE_JSON_MAX_DEPTH) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            ++m_p;
            const bool bArray = ulKind == OFFLINE_JSON_ARRAY;
            ullArrays = bArray ? (ullArrays | (uint64_t{1} << ulDepth)) : (ullArrays & ~(uint64_t{1} << ulDepth));
            ++ulDepth;
            if (!SkipSpace() || AtEnd()) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            if (*m_p != (bArray ? ']' : '}')) {
                bKey = !bArray;
                continue;
            }
            ++m_p;  // empty: closed at once
            --ulDepth;
        }

        // A value has ended; so may the containers around it.
        for (;;) {
            if (ulDepth == 1) {
                if (iMember >= 0 && (pstMembers[iMember].ulKinds & ulMemberKind) != 0) {
                    ulFound |= (1u << iMember);
                }
                iMember = -1;
            }
            if (ulDepth == 0) {
                // The object is complete: nothing but white space may follow.
                if (!SkipSpace() || !AtEnd()) {
                    return OFFLINE_JSON_NOT_OBJECT;
                }
                if (pulFound != nullptr) {
                    *pulFound = ulFound;
                }
                return OFFLINE_JSON_OK;
            }
            if (!SkipSpace() || AtEnd()) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            const bool bInArray = ((ullArrays >> (ulDepth - 1)) & 1u) != 0;
            const char cNext = *m_p++;
            if (cNext == ',') {
                bKey = !bInArray;
                break;
            }
            if (cNext != (bInArray ? ']' : '}')) {
                return OFFLINE_JSON_NOT_OBJECT;
            }
            --ulDepth;
        }
    }
}

}  // namespace

uint32_t Offline_ScanJsonReply(const char* pcText, size_t ulLen, const OfflineJsonMember* pstMembers,
                               size_t ulMembers, uint64_t ullMaxValues, uint32_t* pulFound) {
    if (pulFound != nullptr) {
        *pulFound = 0;
    }
    if (pcText == nullptr) {
        return OFFLINE_JSON_NOT_OBJECT;
    }
    // The reader stops at the first NUL, and so does this check.
    const void* pvNul = memchr(pcText, '\0', ulLen);
    const char* pcEnd = pvNul != nullptr ? static_cast<const char*>(pvNul) : pcText + ulLen;
    JsonReplyScanner stScanner(pcText, pcEnd, ullMaxValues);
    return stScanner.Run(pstMembers, ulMembers, pulFound);
}
