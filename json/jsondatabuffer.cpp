// The body buffer and the number and text conversions of the JSON model.

#include "json/jsondatabuffer.h"

#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include <openssl/crypto.h>

DATA_BUFFER_STRU::~DATA_BUFFER_STRU() {
    if (pcData != nullptr && pfnFree != nullptr) {
        pfnFree(pcData);
    }
    pcData = nullptr;
}

void Offline_StringToDataBuffer(const std::string& strText, DATA_BUFFER_STRU* pstBuffer) {
    if (pstBuffer == nullptr) {
        return;
    }
    if (pstBuffer->pcData != nullptr && pstBuffer->pfnFree != nullptr) {
        pstBuffer->pfnFree(pstBuffer->pcData);
    }
    pstBuffer->pcData = nullptr;
    const size_t size = strText.size() + 1;
    char* pcText = static_cast<char*>(malloc(size));
    if (pcText == nullptr) {
        return;
    }
    memcpy(pcText, strText.c_str(), size);
    pstBuffer->pcData = pcText;
    pstBuffer->llBufferLen = size;
    pstBuffer->pfnFree = free;
}

uint64_t Offline_StringToUInt64(const std::string& strText) {
    std::istringstream stream(strText);
    stream.imbue(std::locale::classic());
    unsigned long long value = 0;
    stream >> value;
    if (stream.fail()) {
        // No digits, or a number beyond 64 bits (the stream then holds the
        // largest value): both read as 0.
        return 0;
    }
    return static_cast<uint64_t>(value);
}

std::string Offline_IntToString(int32_t iValue) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << iValue;
    return stream.str();
}

std::string Offline_UInt64ToString(uint64_t ullValue) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << static_cast<unsigned long long>(ullValue);
    return stream.str();
}

void KemCleanseString(std::string* pstrText) {
    if (pstrText == nullptr) {
        return;
    }
    // The whole allocation, not only the current length: earlier contents
    // may lie beyond it.
    pstrText->resize(pstrText->capacity());
    if (!pstrText->empty()) {
        OPENSSL_cleanse(&(*pstrText)[0], pstrText->size());
    }
    pstrText->clear();
}
