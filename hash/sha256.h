/*
 * sha256.h - SHA-256 (FIPS 180-2) and its lowercase hexadecimal text.
 *
 * No global state, no lock, no logging: any number of threads may hash at
 * once, each on its own context. (The context type shares its name with
 * OpenSSL's; do not include <openssl/sha.h> next to this header.)
 */
#ifndef KEM_HASH_SHA256_H
#define KEM_HASH_SHA256_H

#include <stdint.h>

#define SHA256_DIGEST_BYTES 32
#define SHA256_HEX_BYTES 65 /* 64 hexadecimal characters and a NUL */

typedef struct SHA256_CTX {
    uint32_t      count[2]; /* message bytes, low word first */
    uint32_t      state[8]; /* running hash H0..H7 */
    unsigned char buffer[64];
} SHA256_CTX;

void SHA256Init(SHA256_CTX* context);
void SHA256Update(SHA256_CTX* context, const unsigned char* input, uint32_t inputLen);
/* Writes the 32-byte digest and then zeroes the context. */
void SHA256Final(unsigned char digest[SHA256_DIGEST_BYTES], SHA256_CTX* context);

/* SHA-256 of the bytes as 64 lowercase hexadecimal characters and a NUL into
 * pcOut (at least 65 bytes). 0; 1 when pcOut is NULL or the input is NULL with
 * a non-zero length (nothing written). */
uint32_t SHA256HexString(const unsigned char* pucInput, uint32_t uiLen, char* pcOut);

#endif /* KEM_HASH_SHA256_H */
