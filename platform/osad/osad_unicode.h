/*
 * osad_unicode.h - the one UTF-8 to UTF-16 converter of the library, shared by
 * KEM_Utf8ToUnicodeW (osad.h) and the engine's Offline_Utf8ToUnicodeW.
 *
 * Valid UTF-8 only: overlong forms, surrogate code points, values above
 * U+10FFFF, stray continuation bytes and cut sequences are refused. Code
 * points above U+FFFF become surrogate pairs.
 */
#ifndef KEM_OSAD_UNICODE_H
#define KEM_OSAD_UNICODE_H

#include <stddef.h>
#include <stdint.h>

#define KEM_UTF16_INVALID ((size_t)-1)

/* Number of UTF-16 units of the NUL-terminated UTF-8 text (without a NUL),
 * or KEM_UTF16_INVALID for NULL or invalid text. */
size_t KEM_Utf8CountUtf16(const char* utf8);

/* Writes the UTF-16 units of the text (no NUL) into dst, which holds
 * dstUnits units. 0 on success; non-zero for NULL, invalid text or too little
 * room. Nothing is written past dstUnits. */
uint32_t KEM_Utf8ConvertUtf16(const char* utf8, char16_t* dst, size_t dstUnits);

#endif /* KEM_OSAD_UNICODE_H */
