/*
 * httpofflinecommon.h - helpers shared by the engine and the JSON adapters:
 * text copies, the HTTP date, the signed plain-access text, opening a file by
 * UTF-8 path, URL splitting, credentials held enciphered, UTF-8 to UTF-16,
 * path segments and request URLs, and the check of a JSON reply.
 * None keeps state; all may run on any thread at once.
 */
#ifndef KEM_HTTPOFFLINECOMMON_H
#define KEM_HTTPOFFLINECOMMON_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

/* Heap copy made with malloc (NULL stays NULL, NULL when out of memory); free with free. */
char* Offline_strdup(const char* pcSrc);

/* A text field of a record that owns its text: Offline_FreeText frees it and
 * clears the field; Offline_ReplaceText frees it and stores a copy of pcText
 * (NULL stays NULL); Offline_TakeText frees it and stores pcOwned, which the
 * field owns from then on. */
void Offline_FreeText(char** ppcField);
void Offline_ReplaceText(char** ppcField, const char* pcText);
void Offline_TakeText(char** ppcField, char* pcOwned);

/* "Thu, 3 Nov 2011 02:27:39 GMT" for the current time, in UTC whatever the
 * process's time zone. 0, or 3 when the time cannot be broken down or the
 * text does not fit (callers give 64 bytes). */
uint32_t getUTCDate(char* pcBuf, uint32_t uiSize);
/* The same text for a given calendar time (getUTCDate passes the current one). */
uint32_t Offline_FormatUTCDate(time_t tNow, char* pcBuf, uint32_t uiSize);

/* Base64 of the SHA-256 hex text of a + "_sep_" + b into pcOut (128 bytes). 0, or 3. */
uint32_t getSignPlainAccess(char* pcOut, const char* pcA, const char* pcB);

/* Opens a file by UTF-8 path with a C open mode ("rb"); NULL on failure.
 * The caller closes the stream. */
FILE* FileUniCodeOpen(const char* pcPath, const char* pcMode);

/* Splits a URL into newly allocated scheme ("https://" or ""), host, port and
 * path texts. An IPv6 literal host keeps its brackets ("[::1]"); only a ':'
 * after them starts the port. The caller sets the four places to NULL first
 * and frees every one that is set. Always 0. */
uint32_t Offline_SplitUrl(const char* pcUrl, char** ppcScheme, char** ppcHost, char** ppcPort, char** ppcPath);

/* Enciphers under a fresh random key and IV (both filled here; wiped again on
 * failure). *puiOutLen gives the room of pucOut and receives the ciphertext's
 * length, ((plain length / block) + 1) x block. 0, 1 when the output is too
 * small, or the cipher layer's code (platform/cipher/kem_crypt.h). */
uint32_t Offline_CommonEncrypt(const unsigned char* pucPlain, uint32_t uiPlainLen, unsigned char* pucKey,
                               uint32_t uiKeyLen, unsigned char* pucIv, uint32_t uiIvLen, unsigned char* pucOut,
                               uint32_t* puiOutLen);
/* Deciphers what Offline_CommonEncrypt produced with the same key and IV.
 * *puiOutLen gives the room of pucOut and receives the plain text's length.
 * 0, or the cipher layer's code. */
uint32_t Offline_CommonDecrypt(const unsigned char* pucCipher, uint32_t uiCipherLen, const unsigned char* pucKey,
                               uint32_t uiKeyLen, const unsigned char* pucIv, uint32_t uiIvLen,
                               unsigned char* pucOut, uint32_t* puiOutLen);

/* UTF-16 copy (allocated with new[], release with delete[]); NULL for NULL, "" or invalid text. */
char16_t* Offline_Utf8ToUnicodeW(const char* pcSrc);

/* The same URL on its scheme's default port: "https://" moves to 443 and
 * "http://" to 80 when the authority (the text before the first "/" after
 * the host) names another port. NULL when it names none (a ':' in the path
 * or query is no port), already names the default, or the scheme is
 * another; else a copy to free with free. */
char* Offline_DefaultPortUrl(const char* pcUrl);

/* A text as one segment of a request path or one value of a query: every
 * byte outside A-Z a-z 0-9 - . _ ~ is written %XX (upper-case hex), so "/",
 * "?", "#", "%", "@", blanks, control bytes and non-ASCII bytes cannot
 * change which request is sent. 0 with the encoded text in *pstrOut;
 * 0x8006103 (and *pstrOut emptied) for NULL and for a text of dots alone
 * ("." or ".."), which would climb the path. */
uint32_t Offline_EncodePathSegment(const char* pcText, std::string* pstrOut);

/* 1 when the text holds a byte from 0x01 to 0x20 or 0x7F (a blank, a
 * control byte or DEL), which must not be pasted into a request line; else
 * 0 (NULL included). */
uint32_t Offline_HasUnsafeUrlByte(const char* pcText);

/* Copy of a text for the log with every credential value reading "***":
 * the values of the query keys access_token, refresh_token, token, opAuth,
 * signature, sig and key (also as JSON keys: "token":"...") up to the next
 * '&', '#', blank, quote, ',', ';' or line end, and of the headers
 * Authorization, Proxy-Authorization, x-access-token and Cookie ("Name: value")
 * up to the line end. Names are whole words in any case; an empty value stays
 * empty. NULL gives "". Free with free; NULL when out of memory. */
char* Offline_MaskSecrets(const char* pcText);

/* Copy of a text for the log with every byte below 0x20 and DEL written as
 * an escape ("\r", "\n", "\t", else "\xNN"), so that it cannot end its
 * record's line. Other bytes (a backslash, UTF-8) stay. NULL gives "". Free
 * with free; NULL when out of memory. */
char* Offline_EscapeForLog(const char* pcText);

/* How a text becomes the URL of a request (Offline_CheckRequestUrl). */
enum EN_OFFLINE_URL_KIND : uint32_t {
    OFFLINE_URL_APPENDED = 0, /* appended to the server's URL: a path, or a path and its query */
    OFFLINE_URL_ABSOLUTE = 1, /* a whole URL (an upload, part or download URL given by the server or the host) */
};

/* Whether a text may become the URL of a request to the server whose URL is
 * pcServerUrl, checked before anything is sent: 0 when it may, 0x8006103
 * when it may not (a NULL text or server URL included).
 * Appended: the server URL followed by the text keeps the server URL's
 * scheme and authority: when the server URL has no path of its own, the
 * text is empty or starts with "/" (any other start would extend the host
 * or port or make a user name of it, as "@host:port/..." does); it does not
 * start with "//" and holds no backslash, blank or control byte.
 * Absolute: an "http://" or "https://" URL (either case) with a host, no
 * backslash, blank or control byte, and no downgrade: a server reached over
 * https is left only for https. */
uint32_t Offline_CheckRequestUrl(const char* pcServerUrl, const char* pcText, EN_OFFLINE_URL_KIND enKind);

/* Kinds of JSON value a reply member may hold (OfflineJsonMember). */
#define OFFLINE_JSON_STRING 0x01u
#define OFFLINE_JSON_NUMBER 0x02u
#define OFFLINE_JSON_OBJECT 0x04u
#define OFFLINE_JSON_ARRAY  0x08u
#define OFFLINE_JSON_BOOL   0x10u
#define OFFLINE_JSON_NULL   0x20u

/* Most levels of nesting a reply may have. */
#define OFFLINE_JSON_MAX_DEPTH 64u

/* A member of a reply's top-level object that a reader looks for. */
struct OfflineJsonMember {
    const char* pcKey;  /* compared byte for byte with the key as written */
    uint32_t ulKinds;   /* OFFLINE_JSON_* that count */
};

/* Results of Offline_ScanJsonReply. */
#define OFFLINE_JSON_OK         0u
#define OFFLINE_JSON_NOT_OBJECT 1u /* empty, not JSON, truncated, another root, text after it, too deep */
#define OFFLINE_JSON_TOO_LARGE  2u /* more values than allowed */

/* One pass over a reply body, building nothing (a reader checks what it is
 * given before the JSON library builds its tree of it): the text up to
 * ulLen bytes or its first NUL must be exactly one JSON object (white space
 * and comments around it, at most OFFLINE_JSON_MAX_DEPTH levels deep) with
 * at most ullMaxValues values in all (0: any number). Bit i of *pulFound
 * (when given) is set when the object has member pstMembers[i] with one of
 * its kinds (at most 32 members). NULL text: OFFLINE_JSON_NOT_OBJECT. */
uint32_t Offline_ScanJsonReply(const char* pcText, size_t ulLen, const OfflineJsonMember* pstMembers,
                               size_t ulMembers, uint64_t ullMaxValues, uint32_t* pulFound);

#ifdef __cplusplus
#include <stddef.h>

#include <string>

/* A log record holds fewer bytes than this, so a longer text is never
 * written: the log copy of a text stops there. */
#define OFFLINE_LOG_TEXT_MAX 16384u

/* The log form of a text from outside (a reply body, a URL, a name, a
 * server's message, a header value): credentials masked, then control bytes
 * escaped (Offline_MaskSecrets, Offline_EscapeForLog), at most
 * OFFLINE_LOG_TEXT_MAX bytes. NULL gives "". */
class OfflineLogText {
public:
    explicit OfflineLogText(const char* pcText);
    OfflineLogText(const char* pcText, size_t ulLen);
    explicit OfflineLogText(const std::string& strText) : OfflineLogText(strText.c_str(), strText.size()) {}
    /* A text of our own making that holds pieces from outside (a request
     * body we built in its styled form): credentials masked, its own line
     * breaks kept (the JSON writer escapes those of the pieces). */
    static OfflineLogText OwnLines(const char* pcText);
    const char* c_str() const { return m_strText.c_str(); }

private:
    OfflineLogText() = default;
    std::string m_strText;
};
#endif

#endif /* KEM_HTTPOFFLINECOMMON_H */
