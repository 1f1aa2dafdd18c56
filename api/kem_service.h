/*
 * kem_service.h - the JSON command service of libkem_offlinefile.so.
 *
 * A host that prefers JSON texts to C records drives the whole library through
 * these four functions:
 *
 *   ServiceStartup()          starts the service (and initialises the library);
 *                             0 on success or when it already runs.
 *   RecvMsgImport(buf, len)   posts one command text of len bytes; the
 *                             library keeps a copy and overwrites the len
 *                             bytes of buf with zeros. len <= 0 posts nothing
 *                             and leaves buf untouched.
 *   SendMsgExport(&text)      takes the oldest reply or notification; false
 *                             when there is none. The text is NUL-terminated
 *                             and belongs to the host (see below).
 *   ServiceShutDown()         asks the service to stop; it ends after the
 *                             command it is handling and uninitialises the
 *                             library. A later ServiceStartup starts anew.
 *
 * A collected text was allocated with the C++ array allocator (new[]); free
 * it with delete[]. Nothing the library exports frees it and free() is not
 * its match: a C or Python host calls C++'s operator delete[] (libstdc++'s
 * _ZdaPv). All four functions may be called from any thread.
 *
 * docs/service.md describes every command, its members, the replies and the
 * notifications; docs/result-codes.md every code in a "result".
 */
#ifndef KEM_SERVICE_H
#define KEM_SERVICE_H

#include "kem_offlinefile.h"

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

KEM_OFFLINE_API int ServiceStartup(void);
KEM_OFFLINE_API void ServiceShutDown(void);
KEM_OFFLINE_API void RecvMsgImport(char* pcMsg, int iLen);
KEM_OFFLINE_API bool SendMsgExport(char** ppcMsg);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KEM_SERVICE_H */
