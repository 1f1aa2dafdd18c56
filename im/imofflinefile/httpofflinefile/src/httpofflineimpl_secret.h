/*
 * httpofflineimpl_secret.h - secrets the engine keeps (login password, proxy
 * password, TLS client-key password) are held only as ciphertext in a
 * zeroed block of OFFLINE_SECRET_BLOCK_LEN bytes under a fresh key and IV of
 * their own; clear copies live only while a request or connection is made
 * and are wiped before they are freed.
 */
#ifndef KEM_HTTPOFFLINEIMPL_SECRET_H
#define KEM_HTTPOFFLINEIMPL_SECRET_H

#include <stdint.h>

#include <string>

/* Results of OfflineHoldSecret. */
#define OFFLINE_SECRET_OK         0u
#define OFFLINE_SECRET_CIPHER     1u /* enciphering failed (*pulCipherCode tells why) */
#define OFFLINE_SECRET_NO_MEMORY  2u

/* Enciphers pcPlain into a new block, filling the key, the IV and the
 * ciphertext length; an earlier block in *ppucBlock is wiped and freed first.
 * On failure nothing is held (*ppucBlock NULL). */
uint32_t OfflineHoldSecret(const char* pcPlain, unsigned char** ppucBlock, unsigned char* pucKey,
                           unsigned char* pucIv, uint32_t* pulLen, uint32_t* pulCipherCode);

/* The clear text of a held secret as a new heap text (release it with
 * OfflineWipeFreeText). 0 with *ppcPlain NULL when no block is held; non-zero
 * when it cannot be deciphered or allocated. */
uint32_t OfflineRevealSecret(const unsigned char* pucBlock, uint32_t ulLen, const unsigned char* pucKey,
                             const unsigned char* pucIv, char** ppcPlain);

/* Wipes and frees a ciphertext block. */
void OfflineDropSecret(unsigned char** ppucBlock);

/* Wipes a clear text and frees it (NULL is left alone). */
void OfflineWipeFreeText(char** ppcText);

/* Wipes the body of a reply that carried secrets (tokens) before the reply
 * is released (NULL and a reply without a body are left alone). */
struct stHttpRsp;
void OfflineWipeReplyBody(stHttpRsp* pstRsp);

/* Wipes a copied secret before the string lets go of it. */
void OfflineWipeString(std::string* pstrText);

/* Wipes a string holding a copied secret when the scope ends. */
class OfflineWipeOnExit {
public:
    explicit OfflineWipeOnExit(std::string* pstrText) : m_pstrText(pstrText) {}
    ~OfflineWipeOnExit() { OfflineWipeString(m_pstrText); }
    OfflineWipeOnExit(const OfflineWipeOnExit&) = delete;
    OfflineWipeOnExit& operator=(const OfflineWipeOnExit&) = delete;

private:
    std::string* m_pstrText;
};

#endif /* KEM_HTTPOFFLINEIMPL_SECRET_H */
