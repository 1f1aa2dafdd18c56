/*
 * zr_md5.h - MD5 (RFC 1321) as exported by libkem_offlinefile.so.
 *
 * For C++ hosts only: the three functions are exported under their C++
 * (decorated) names, so a C compiler cannot call them through this header
 * and stops here. A C host that needs MD5 uses a library of its own.
 *
 * The host allocates the context; its layout is part of the interface
 * (88 bytes).
 */
#ifndef ZR_MD5_H
#define ZR_MD5_H

#ifndef __cplusplus
#error "zr_md5.h is for C++ hosts: ZR_MD5Init, ZR_MD5Update and ZR_MD5Final are exported with C++ linkage"
#else

#include <stdint.h>

#if defined(__GNUC__)
#define ZR_MD5_API __attribute__((visibility("default")))
#else
#define ZR_MD5_API
#endif

typedef struct ZR_MD5_CTX {
    uint32_t      state[4];   /* running digest A, B, C, D */
    uint32_t      count[2];   /* bits processed, low word first */
    unsigned char buffer[64]; /* input not yet processed */
} ZR_MD5_CTX;

static_assert(sizeof(ZR_MD5_CTX) == 88, "ZR_MD5_CTX is 88 bytes");

ZR_MD5_API void ZR_MD5Init(ZR_MD5_CTX* context);
ZR_MD5_API void ZR_MD5Update(ZR_MD5_CTX* context, unsigned char* input, uint32_t inputLen);
/* Writes the digest and then zeroes all 88 bytes of the context. */
ZR_MD5_API void ZR_MD5Final(unsigned char digest[16], ZR_MD5_CTX* context);

#endif /* __cplusplus */

#endif /* ZR_MD5_H */
