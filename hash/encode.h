/*
 * encode.h - Base64 (RFC 4648, standard alphabet, "=" padding) and lowercase
 * hexadecimal encoding. No state, no lock, no logging.
 */
#ifndef KEM_HASH_ENCODE_H
#define KEM_HASH_ENCODE_H

#include <stdint.h>

/* Base64 text of the bytes into pcOut of uiOutSize bytes. Each group of four
 * characters is written only when 4 x (groups so far + 1) <= uiOutSize,
 * otherwise -1 (what was written stays). A NUL follows the text only when
 * text length + 1 < uiOutSize. Returns the text length (a multiple of 4), or
 * -1 (also for a NULL output, or a NULL input with a non-zero length). */
int32_t Base64Encode(const unsigned char* pucInput, uint32_t uiLen, char* pcOut, uint32_t uiOutSize);

/* Two characters of "0123456789abcdef" per byte, high nibble first, into
 * pcOut (2 x uiCount bytes); *puiOutLen = 2 x uiCount. Writes no NUL. Does
 * nothing when a needed pointer is NULL or 2 x uiCount does not fit 32 bits. */
void HexEncodeLower(const unsigned char* pucInput, uint32_t uiCount, char* pcOut, uint32_t* puiOutLen);

#endif /* KEM_HASH_ENCODE_H */
