// UTF-8 to UTF-16 conversion of the OS adapter.

#include "platform/osad/osad_unicode.h"

#include <cstdlib>

#include "platform/osad/osad.h"

namespace {

// Decodes the code point at *p and moves *p past it. false for invalid UTF-8.
bool DecodeOne(const unsigned char** p, uint32_t* codePoint) {
    const unsigned char* s = *p;
    const uint32_t lead = s[0];
    uint32_t cp;
    int extra;
    uint32_t min;
    if (lead < 0x80) {
        *codePoint = lead;
        *p = s + 1;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F;
        extra = 1;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F;
        extra = 2;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        return false;  // continuation byte or 0xF8..0xFF as lead
    }
    for (int i = 1; i <= extra; ++i) {
        const uint32_t c = s[i];  // a NUL here stops the loop: it is no continuation byte
        if ((c & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    *codePoint = cp;
    *p = s + 1 + extra;
    return true;
}

// Walks the text once; with dst, writes at most dstUnits units into it.
// Returns the number of units, or KEM_UTF16_INVALID.
size_t Walk(const char* utf8, char16_t* dst, size_t dstUnits) {
    if (utf8 == nullptr) {
        return KEM_UTF16_INVALID;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    size_t units = 0;
    while (*p != 0) {
        uint32_t cp = 0;
        if (!DecodeOne(&p, &cp)) {
            return KEM_UTF16_INVALID;
        }
        if (cp < 0x10000) {
            if (dst != nullptr && units < dstUnits) {
                dst[units] = static_cast<char16_t>(cp);
            }
            units += 1;
        } else {
            cp -= 0x10000;
            if (dst != nullptr && units + 1 < dstUnits) {
                dst[units] = static_cast<char16_t>(0xD800 + (cp >> 10));
                dst[units + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            }
            units += 2;
        }
        if (dst != nullptr && units > dstUnits) {
            return KEM_UTF16_INVALID;
        }
    }
    return units;
}

}  // namespace

size_t KEM_Utf8CountUtf16(const char* utf8) {
    return Walk(utf8, nullptr, 0);
}

uint32_t KEM_Utf8ConvertUtf16(const char* utf8, char16_t* dst, size_t dstUnits) {
    if (dst == nullptr) {
        return KEM_EINVAL;
    }
    return Walk(utf8, dst, dstUnits) == KEM_UTF16_INVALID ? KEM_EINVAL : KEM_EOK;
}

char16_t* KEM_Utf8ToUnicodeW(const char* utf8) {
    const size_t units = KEM_Utf8CountUtf16(utf8);
    if (units == KEM_UTF16_INVALID) {
        return nullptr;
    }
    auto* wide = static_cast<char16_t*>(malloc((units + 1) * sizeof(char16_t)));
    if (wide == nullptr) {
        return nullptr;
    }
    if (KEM_Utf8ConvertUtf16(utf8, wide, units) != KEM_EOK) {
        free(wide);
        return nullptr;
    }
    wide[units] = u'\0';
    return wide;
}

void KEM_StrMemFree(void* p) {
    free(p);
}
