/*
 * kem_crypt.h - the cipher layer: random bytes and the symmetric cipher that
 * holds credentials enciphered in memory, and OpenSSL's process-wide set-up.
 *
 * Algorithm 0 is AES-256-CBC with PKCS#7 padding: a 32-byte key, a 16-byte IV,
 * and a ciphertext of ((length / 16) + 1) x 16 bytes (always one block more
 * than the whole blocks of the input). Every call may run on any thread.
 */
#ifndef KEM_CRYPT_H
#define KEM_CRYPT_H

#include <stdint.h>

#define KEM_CRYPT_ALG_AES256_CBC 0u

#define KEM_CRYPT_KEY_LEN 32u
#define KEM_CRYPT_IV_LEN  16u

/* Results: 0 is success. */
#define KEM_CRYPT_OK               0u
#define KEM_CRYPT_ERR_PARAM        0x0C000001u /* NULL pointer or a length out of range */
#define KEM_CRYPT_ERR_ALGORITHM    0x0C000002u /* unknown algorithm */
#define KEM_CRYPT_ERR_KEY_LEN      0x0C000003u /* key length is not 32 */
#define KEM_CRYPT_ERR_IV_LEN       0x0C000004u /* IV length is not 16 */
#define KEM_CRYPT_ERR_BUFFER_SMALL 0x0C000005u /* the output buffer cannot hold the result */
#define KEM_CRYPT_ERR_CIPHER       0x0C000006u /* the cipher failed (for decryption: bad length or padding) */
#define KEM_CRYPT_ERR_RANDOM       0x0C000007u /* the random source failed */

/* Sets OpenSSL up once for the process, without its exit-time clean-up:
 * threads of the library may still use OpenSSL while the process exits, so
 * its locks and tables stay until the process is gone. Every first use of
 * OpenSSL in the library comes after this call (the functions below and the
 * transport, before libcurl's global set-up, call it). Nothing undoes it.
 * false when OpenSSL could not be set up. Any thread; later calls only
 * repeat the first one's answer. */
bool KEM_CRYPT_InitLibrary(void);

/* Fills length bytes with cryptographically strong random bytes. 0 on success. */
uint32_t KEM_CPYPT_RealRandom(unsigned char* pucBuffer, uint32_t uiLength);

/* Block size in bytes of the algorithm: 16 for algorithm 0, 0 when unknown. */
uint32_t KEM_CRYPT_GetblockSize(uint32_t uiAlgorithm);

/* Enciphers inLen bytes into pucOut. *puiOutLen gives the room of pucOut and
 * receives the ciphertext's length. pucIn may be NULL when uiInLen is 0. */
uint32_t KEM_CPYPT_Encrypt(uint32_t uiAlgorithm, const unsigned char* pucKey, uint32_t uiKeyLen,
                           const unsigned char* pucIv, uint32_t uiIvLen, const unsigned char* pucIn,
                           uint32_t uiInLen, unsigned char* pucOut, uint32_t* puiOutLen);

/* Deciphers inLen bytes (a non-zero multiple of the block size) into pucOut.
 * *puiOutLen gives the room of pucOut and receives the plain text's length.
 * Nothing is written to pucOut unless the whole text deciphers and fits. */
uint32_t KEM_CPYPT_Decrypt(uint32_t uiAlgorithm, const unsigned char* pucKey, uint32_t uiKeyLen,
                           const unsigned char* pucIv, uint32_t uiIvLen, const unsigned char* pucIn,
                           uint32_t uiInLen, unsigned char* pucOut, uint32_t* puiOutLen);

#endif /* KEM_CRYPT_H */
