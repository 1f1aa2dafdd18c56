// Bounded memory and string functions and small text helpers of the OS adapter.

#include "platform/osad/osad.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int kem_memset_s(void* dest, size_t destMax, int c, size_t count) {
    if (dest == nullptr || destMax == 0) {
        return KEM_EINVAL;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return KEM_ERANGE;
    }
    memset(dest, c, count);
    // Callers wipe secrets with this right before the memory goes: the stores
    // must not be dropped as dead.
    __asm__ __volatile__("" : : "r"(dest) : "memory");
    return KEM_EOK;
}

int kem_memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
    if (dest == nullptr || destMax == 0) {
        return KEM_EINVAL;
    }
    if (src == nullptr) {
        memset(dest, 0, destMax);
        return KEM_EINVAL;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return KEM_ERANGE;
    }
    memmove(dest, src, count);
    return KEM_EOK;
}

int kem_strcpy_s(char* dest, size_t destMax, const char* src) {
    if (dest == nullptr || destMax == 0) {
        return KEM_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return KEM_EINVAL;
    }
    size_t len = strnlen(src, destMax);
    if (len >= destMax) {
        dest[0] = '\0';
        return KEM_ERANGE;
    }
    memmove(dest, src, len + 1);
    return KEM_EOK;
}

int kem_strncpy_s(char* dest, size_t destMax, const char* src, size_t count) {
    if (dest == nullptr || destMax == 0) {
        return KEM_EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return KEM_EINVAL;
    }
    size_t len = strnlen(src, count < destMax ? count : destMax);
    if (len >= destMax) {
        dest[0] = '\0';
        return KEM_ERANGE;
    }
    memmove(dest, src, len);
    dest[len] = '\0';
    return KEM_EOK;
}

int kem_strcat_s(char* dest, size_t destMax, const char* src) {
    if (dest == nullptr || destMax == 0) {
        return KEM_EINVAL;
    }
    size_t used = strnlen(dest, destMax);
    if (src == nullptr || used == destMax) {
        dest[0] = '\0';
        return used == destMax ? KEM_ERANGE : KEM_EINVAL;
    }
    size_t len = strnlen(src, destMax - used);
    if (used + len >= destMax) {
        dest[0] = '\0';
        return KEM_ERANGE;
    }
    memmove(dest + used, src, len + 1);
    return KEM_EOK;
}

char* kem_strtok_s(char* str, const char* delim, char** context) {
    if (delim == nullptr || context == nullptr || (str == nullptr && *context == nullptr)) {
        return nullptr;
    }
    return strtok_r(str, delim, context);
}

int kem_vsprintf_s(char* dest, size_t destMax, const char* format, va_list args) {
    if (dest == nullptr || destMax == 0) {
        return -1;
    }
    if (destMax > INT_MAX) {
        dest[0] = '\0';  // the count could not be told
        return -1;
    }
    if (format == nullptr) {
        dest[0] = '\0';
        return -1;
    }
    int n = vsnprintf(dest, destMax, format, args);
    if (n < 0 || static_cast<size_t>(n) >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}

int kem_sprintf_s(char* dest, size_t destMax, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = kem_vsprintf_s(dest, destMax, format, args);
    va_end(args);
    return n;
}

int kem_sscanf_s(const char* buffer, const char* format, ...) {
    if (buffer == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = vsscanf(buffer, format, args);
    va_end(args);
    return n;
}

uint32_t OSAD_StrLen(const char* s) {
    return s == nullptr ? 0u : static_cast<uint32_t>(strlen(s));
}

int32_t OSAD_StrCmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    return strcmp(a, b);
}

char* OSAD_StrStr(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr) {
        return nullptr;
    }
    return const_cast<char*>(strstr(haystack, needle));
}

char* OSAD_StrChr(const char* s, int c) {
    return s == nullptr ? nullptr : const_cast<char*>(strchr(s, c));
}

char* OSAD_StrrChr(const char* s, int c) {
    return s == nullptr ? nullptr : const_cast<char*>(strrchr(s, c));
}

char* OSAD_IntToStr(int32_t value, char* buffer) {
    if (buffer == nullptr) {
        return nullptr;
    }
    snprintf(buffer, 12, "%d", value);
    return buffer;
}

uint32_t OSAD_Ultostr(uint64_t value, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return KEM_EINVAL;
    }
    int n = snprintf(buffer, size, "%llu", static_cast<unsigned long long>(value));
    if (n < 0 || static_cast<uint32_t>(n) >= size) {
        buffer[0] = '\0';
        return KEM_ERANGE;
    }
    return 0;
}

uint32_t OSAD_StrToInt32(const char* text, int32_t* value) {
    if (text == nullptr || value == nullptr || *text == '\0') {
        return KEM_EINVAL;
    }
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return KEM_EINVAL;
    }
    *value = static_cast<int32_t>(v);
    return 0;
}
