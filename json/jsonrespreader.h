/*
 * jsonrespreader.h - reading a server reply: the reader over one reply text
 * and the typed getters.
 *
 * Getter rules (a key that is missing, or a member of another kind, gives the
 * default; a root that is not an object has no members):
 *   Int     signed 32-bit   an integer in [-2^31, 2^31-1], or a double without
 *                           fraction in that range                     0
 *   Int64   signed 64-bit   any signed integer, an unsigned one up to
 *                           2^63-1, a double without fraction in
 *                           [-2^63, 2^63)                              0
 *   UInt64  unsigned 64-bit a signed integer >= 0, any unsigned one, a
 *                           double without fraction in [0, 2^64)       0
 *   Bool    true or false                                               false
 *   String  a string, its text up to its first NUL                      ""
 *   Array   an array                                                    null (size 0)
 *
 * The reader and its getters never throw; the KemJson* helpers throw only
 * std::bad_alloc (KemJsonAsString).
 */
#ifndef KEM_JSONRESPREADER_H
#define KEM_JSONRESPREADER_H

#include <stdint.h>

#include <string>

#include <json/value.h>

#include "json/jsondatabuffer.h"

/* The member `key` of `obj`, or NULL when obj is not an object or has no such
 * member. */
const Json::Value* KemJsonMember(const Json::Value& obj, const char* key);

/* The getter rules on one value (NULL counts as missing). */
int32_t KemJsonAsInt(const Json::Value* pValue);
int64_t KemJsonAsInt64(const Json::Value* pValue);
uint64_t KemJsonAsUInt64(const Json::Value* pValue);
bool KemJsonAsBool(const Json::Value* pValue);
std::string KemJsonAsString(const Json::Value* pValue);

/* A member read by the getter rules. */
inline int32_t KemJsonGetInt(const Json::Value& obj, const char* key) { return KemJsonAsInt(KemJsonMember(obj, key)); }
inline int64_t KemJsonGetInt64(const Json::Value& obj, const char* key) {
    return KemJsonAsInt64(KemJsonMember(obj, key));
}
inline uint64_t KemJsonGetUInt64(const Json::Value& obj, const char* key) {
    return KemJsonAsUInt64(KemJsonMember(obj, key));
}
inline bool KemJsonGetBool(const Json::Value& obj, const char* key) { return KemJsonAsBool(KemJsonMember(obj, key)); }
inline std::string KemJsonGetString(const Json::Value& obj, const char* key) {
    return KemJsonAsString(KemJsonMember(obj, key));
}
/* The member when it is an array, else NULL. */
const Json::Value* KemJsonGetArray(const Json::Value& obj, const char* key);

/* Lenient 32-bit conversion of the members of a path element: an integer in
 * the 32-bit range gives its value, a double in that range its value
 * truncated toward zero, a boolean 0 or 1; anything else (missing, string,
 * out of range, array, object) gives 0. */
int32_t KemJsonToInt32(const Json::Value* pValue);

/* The reader of one reply. The constructor parses the buffer's text (up to
 * its first NUL, at most llDataLen bytes) with jsoncpp's classic reader and
 * default features when pcData is set and llDataLen is above 0. What the
 * reader built before an error stays in the root; a text nested deeper than
 * the reader allows leaves the root null. */
class CJsonRespReader {
public:
    explicit CJsonRespReader(const DATA_BUFFER_STRU* pstBuffer);
    CJsonRespReader(const CJsonRespReader&) = delete;
    CJsonRespReader& operator=(const CJsonRespReader&) = delete;

    /* Each sets the value (the default when the key does not give one) and
     * returns 0. */
    uint32_t GetInt(const std::string& key, int32_t& value) const;
    uint32_t GetInt64(const std::string& key, int64_t& value) const;
    uint32_t GetUInt64(const std::string& key, uint64_t& value) const;
    uint32_t GetBool(const std::string& key, bool& value) const;
    uint32_t GetString(const std::string& key, std::string& value) const;
    uint32_t GetArray(const std::string& key, Json::Value& value) const;

    const Json::Value& Root() const { return m_root; }

    /* Overwrites the bytes of every string value of the reply with zeros
     * (for replies that carry secrets). */
    void WipeStrings();

private:
    Json::Value m_root;
};

#endif /* KEM_JSONRESPREADER_H */
