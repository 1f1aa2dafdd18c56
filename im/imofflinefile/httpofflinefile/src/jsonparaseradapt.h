/*
 * jsonparaseradapt.h - reply adapters: read a server reply (stHttpBody) into
 * the engine's plain records.
 */
#ifndef KEM_JSONPARASERADAPT_H
#define KEM_JSONPARASERADAPT_H

#include <stdint.h>

#include "platform/httptrans/httpapi.h"

/* The server's error reply; every text is an Offline_strdup copy ("" when absent). */
typedef struct stErrorInfo {
    char* type;
    char* code;
    char* message;
    char* requestId;
} stErrorInfo;

/* 0, or 0x8006103 when the reply, its body or the record is NULL. */
uint32_t parseErrorInfoadapt(stHttpBody* pstBody, stErrorInfo* pstErrorInfo);

#endif /* KEM_JSONPARASERADAPT_H */
