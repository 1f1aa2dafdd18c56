/*
 * jsondatabuffer.h - the body buffer between the adapters and the builders
 * and parsers, and the number and text conversions they share.
 */
#ifndef KEM_JSONDATABUFFER_H
#define KEM_JSONDATABUFFER_H

#include <stdint.h>

#include <string>

/* Code of a builder whose body text cannot be allocated. */
#define KEM_JSON_E_NO_MEMORY (-1003)

typedef void (*DATA_BUFFER_FREE_FN)(void* pData);

/* A text and what releases it. A buffer made by Offline_StringToDataBuffer
 * owns its text (pfnFree is free); a reply wrapped for reading does not
 * (pfnFree NULL). Destroying the buffer calls pfnFree(pcData) when both are
 * set. */
struct DATA_BUFFER_STRU {
    char*               pcData = nullptr;
    uint64_t            llBufferLen = 0; /* bytes allocated for the text, its NUL counted */
    uint64_t            llDataLen = 0;   /* bytes of data to be read */
    DATA_BUFFER_FREE_FN pfnFree = nullptr;

    DATA_BUFFER_STRU() = default;
    DATA_BUFFER_STRU(const DATA_BUFFER_STRU&) = delete;
    DATA_BUFFER_STRU& operator=(const DATA_BUFFER_STRU&) = delete;
    virtual ~DATA_BUFFER_STRU();
};

/* Copies the text with its NUL into a new malloc block owned by the buffer:
 * pcData, llBufferLen = length + 1, pfnFree = free (llDataLen is left as it
 * is). A text the buffer owned before is released first. When the block
 * cannot be allocated, pcData is NULL and nothing else changes. */
void Offline_StringToDataBuffer(const std::string& strText, DATA_BUFFER_STRU* pstBuffer);

/* The unsigned decimal number at the start of the text, as stream extraction
 * reads it (leading blanks skipped, '+' accepted, '-' negates modulo 2^64,
 * reading stops at the first other character); 0 when no number can be read
 * or it does not fit 64 bits. */
uint64_t Offline_StringToUInt64(const std::string& strText);

/* Decimal texts ("-" before negative values, no leading zeros). */
std::string Offline_IntToString(int32_t iValue);
std::string Offline_UInt64ToString(uint64_t ullValue);

/* Overwrites every byte the string holds (up to its capacity) with zeros and
 * leaves it empty; for texts that carried a secret. */
void KemCleanseString(std::string* pstrText);

#endif /* KEM_JSONDATABUFFER_H */
