// Conversions of command parameters (see serviceparam.h).

#include "service/serviceparam.h"

#include <cstring>
#include <stdexcept>

#include "platform/osad/osad.h"

namespace kem_service {

namespace {

std::string Quoted(const char* pcKey) { return std::string("\"") + (pcKey != nullptr ? pcKey : "") + "\""; }

}  // namespace

uint32_t ParamU(const Json::Value& v) { return v.asUInt(); }

int32_t ParamI(const Json::Value& v) { return v.asInt(); }

bool ParamB(const Json::Value& v) { return v.asBool(); }

const char* ParamText(const Json::Value& v, const char* pcKey) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.isString() || !v.getString(&begin, &end)) {
        throw std::runtime_error(Quoted(pcKey) + " is not convertible to string");
    }
    if (std::memchr(begin, '\0', static_cast<size_t>(end - begin)) != nullptr) {
        throw std::runtime_error(Quoted(pcKey) + " holds a NUL character");
    }
    return begin;
}

void ParamCopy(const Json::Value& v, const char* pcKey, char* pcBuf, size_t size) {
    const char* pcText = ParamText(v, pcKey);
    if (std::strlen(pcText) >= size || kem_strcpy_s(pcBuf, size, pcText) != KEM_EOK) {
        throw std::runtime_error(Quoted(pcKey) + " is longer than " + std::to_string(size - 1) + " bytes");
    }
}

void WipeBytes(void* p, size_t n) {
    if (p != nullptr && n > 0) {
        kem_memset_s(p, n, 0, n);
    }
}

void WipeTexts(Json::Value* value) {
    if (value == nullptr) {
        return;
    }
    if (value->isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value->getString(&begin, &end) && end > begin) {
            // The value's own heap copy of the text.
            WipeBytes(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        }
    } else if (value->isArray() || value->isObject()) {
        for (Json::Value& item : *value) {
            WipeTexts(&item);
        }
    }
}

std::string BoundedText(const char* pcText, size_t size) {
    if (pcText == nullptr) {
        return std::string();
    }
    const void* nul = std::memchr(pcText, '\0', size);
    return std::string(pcText, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - pcText) : size);
}

}  // namespace kem_service
