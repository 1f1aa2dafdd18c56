// Reading a server reply with jsoncpp's classic reader, and the typed getters.

#include "json/jsonrespreader.h"

#include <cstring>

#include <json/reader.h>
#include <openssl/crypto.h>

namespace {

// Parses one reply into a jsoncpp tree at construction and then answers typed lookups on it,
// giving a default instead of an error. A lookup goes through FindMember, which yields a pointer
// into the tree or null, and a KemJsonAs function checks the kind before it converts. The Get
// methods start at the root, while KemJsonMember serves objects further inside. WipeStrings zeroes
// the texts in the tree, so strings have to be fetched before it is called.
const Json::Value* FindMember(const Json::Value& obj, const char* begin, const char* end) {
    if (!obj.isObject()) {
        return nullptr;
    }
    return obj.find(begin, end);
}

}  // namespace

const Json::Value* KemJsonMember(const Json::Value& obj, const char* key) {
    if (key == nullptr) {
        return nullptr;
    }
    return FindMember(obj, key, key + strlen(key));
}

// The isInt test comes first because asInt throws on a value it cannot represent. 3.0 gives 3,
// while 3.5 and 4294967295 give 0.
int32_t KemJsonAsInt(const Json::Value* pValue) {
    return (pValue != nullptr && pValue->isInt()) ? pValue->asInt() : 0;
}

int64_t KemJsonAsInt64(const Json::Value* pValue) {
    return (pValue != nullptr && pValue->isInt64()) ? static_cast<int64_t>(pValue->asInt64()) : 0;
}

uint64_t KemJsonAsUInt64(const Json::Value* pValue) {
    return (pValue != nullptr && pValue->isUInt64()) ? static_cast<uint64_t>(pValue->asUInt64()) : 0;
}

bool KemJsonAsBool(const Json::Value* pValue) {
    return pValue != nullptr && pValue->isBool() && pValue->asBool();
}

std::string KemJsonAsString(const Json::Value* pValue) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (pValue == nullptr || !pValue->isString() || !pValue->getString(&begin, &end)) {
        return std::string();
    }
    const size_t length = static_cast<size_t>(end - begin);
    return std::string(begin, strnlen(begin, length));
}

// The result points into obj and is no copy, so it holds only while obj lives unchanged.
const Json::Value* KemJsonGetArray(const Json::Value& obj, const char* key) {
    const Json::Value* pValue = KemJsonMember(obj, key);
    return (pValue != nullptr && pValue->isArray()) ? pValue : nullptr;
}

int32_t KemJsonToInt32(const Json::Value* pValue) {
    if (pValue == nullptr) {
        return 0;
    }
    switch (pValue->type()) {
        case Json::intValue:
        case Json::uintValue:
            return pValue->isInt() ? pValue->asInt() : 0;
        case Json::realValue: {
            const double d = pValue->asDouble();
            // The range is tested before the cast, since casting an out-of-range double is
            // undefined; NaN fails both comparisons and gives 0. Here 3.7 becomes 3 and -3.7
            // becomes -3, where KemJsonAsInt would give 0 for both.
            return (d >= -2147483648.0 && d <= 2147483647.0) ? static_cast<int32_t>(d) : 0;
        }
        case Json::booleanValue:
            return pValue->asBool() ? 1 : 0;
        default:
            return 0;
    }
}

CJsonRespReader::CJsonRespReader(const DATA_BUFFER_STRU* pstBuffer) {
    // Returning here leaves m_root null, which FindMember treats as having no members, so the
    // getters then give their defaults.
    if (pstBuffer == nullptr || pstBuffer->pcData == nullptr || pstBuffer->llDataLen == 0) {
        return;
    }
    try {
        // Read in place, up to the first NUL: no copy of the text is made.
        const char* begin = pstBuffer->pcData;
        // The length bounds the search, so the buffer needs no terminating NUL.
        const char* end = begin + strnlen(begin, static_cast<size_t>(pstBuffer->llDataLen));
        Json::Reader reader;
        // The result is not looked at: what was read before an error stays.
        (void)reader.parse(begin, end, m_root, true);
    } catch (...) {
        // Nested deeper than the reader allows, or out of memory: no members.
        m_root = Json::Value();
    }
}

uint32_t CJsonRespReader::GetInt(const std::string& key, int32_t& value) const {
    value = KemJsonAsInt(FindMember(m_root, key.data(), key.data() + key.size()));
    return 0;
}

uint32_t CJsonRespReader::GetInt64(const std::string& key, int64_t& value) const {
    value = KemJsonAsInt64(FindMember(m_root, key.data(), key.data() + key.size()));
    return 0;
}

uint32_t CJsonRespReader::GetUInt64(const std::string& key, uint64_t& value) const {
    value = KemJsonAsUInt64(FindMember(m_root, key.data(), key.data() + key.size()));
    return 0;
}

uint32_t CJsonRespReader::GetBool(const std::string& key, bool& value) const {
    value = KemJsonAsBool(FindMember(m_root, key.data(), key.data() + key.size()));
    return 0;
}

uint32_t CJsonRespReader::GetString(const std::string& key, std::string& value) const {
    // Copying the text may run out of memory; the handler then falls back to the empty default, as
    // clear() needs no allocation.
    try {
        value = KemJsonAsString(FindMember(m_root, key.data(), key.data() + key.size()));
    } catch (...) {
        value.clear();
    }
    return 0;
}

uint32_t CJsonRespReader::GetArray(const std::string& key, Json::Value& value) const {
    const Json::Value* pValue = FindMember(m_root, key.data(), key.data() + key.size());
    try {
        if (pValue != nullptr && pValue->isArray()) {
            // This copies the whole array with its elements, so the caller's value stays usable
            // after the reader is gone or wiped.
            value = *pValue;
            return 0;
        }
    } catch (...) {
    }
    value = Json::Value();
    return 0;
}

namespace {

// Walks the tree depth first and overwrites string values in place; their lengths and the tree's
// structure stay as they were. Member names are not touched.
void WipeValue(Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end) && end > begin) {
            // OPENSSL_cleanse is used because a plain memset on memory that is not read again may
            // be optimized away. The const_cast is needed as getString hands out the value's own
            // storage as const.
            OPENSSL_cleanse(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        }
    } else if (value.isArray() || value.isObject()) {
        for (Json::Value& child : value) {
            WipeValue(child);
        }
    }
}

}  // namespace

void CJsonRespReader::WipeStrings() { WipeValue(m_root); }
