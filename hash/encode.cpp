// Base64 (RFC 4648) and lowercase hexadecimal encoding.

#include "hash/encode.h"

#include <cstdint>

namespace {

// Turns bytes into printable text through two independent functions that share nothing but
// read-only digit tables. The Base64 one bounds its writes by an output size and returns a length
// or a failure. The hex one takes no output size, so its caller must provide the room, and it
// reports the length through a pointer.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexDigits[] = "0123456789abcdef";

}  // namespace

int32_t Base64Encode(const unsigned char* pucInput, uint32_t uiLen, char* pcOut, uint32_t uiOutSize) {
    if (pcOut == nullptr || (pucInput == nullptr && uiLen != 0)) {
        return -1;
    }

    // Held in 64 bits so that written + 4 cannot wrap before it is compared.
    uint64_t written = 0;  // characters written so far
    uint32_t i = 0;
    while (i < uiLen) {
        // Room for this group of four characters?
        if (written + 4 > uiOutSize || written + 4 > INT32_MAX) {
            return -1;
        }
        // At least 1 inside the loop, so b0 is readable; absent bytes count as zero. The single
        // byte 0x4D gives group 0x4D0000, indexes 19 and 16, and the text "TQ==".
        const uint32_t left = uiLen - i;
        const uint32_t b0 = pucInput[i];
        const uint32_t b1 = left > 1 ? pucInput[i + 1] : 0u;
        const uint32_t b2 = left > 2 ? pucInput[i + 2] : 0u;
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;

        char* out = pcOut + written;
        out[0] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[1] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[2] = left > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out[3] = left > 2 ? kBase64Alphabet[group & 0x3F] : '=';

        written += 4;
        i += left > 3 ? 3 : left;
    }

    // One spare byte is not enough for the NUL.
    if (written + 1 < uiOutSize) {
        pcOut[written] = '\0';
    }
    return static_cast<int32_t>(written);
}

void HexEncodeLower(const unsigned char* pucInput, uint32_t uiCount, char* pcOut, uint32_t* puiOutLen) {
    if (pcOut == nullptr || puiOutLen == nullptr || (pucInput == nullptr && uiCount != 0) ||
        uiCount > UINT32_MAX / 2) {
        return;
    }
    for (uint32_t i = 0; i < uiCount; ++i) {
        pcOut[2 * i] = kHexDigits[pucInput[i] >> 4];
        pcOut[2 * i + 1] = kHexDigits[pucInput[i] & 0x0F];
    }
    *puiOutLen = 2 * uiCount;
}
