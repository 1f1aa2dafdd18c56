// Common helpers of the engine and the adapters.

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

#include <cstdlib>
#include <cstring>

#include "platform/osad/osad.h"

char* Offline_strdup(const char* pcSrc) {
    if (pcSrc == nullptr) {
        return nullptr;
    }
    size_t len = strlen(pcSrc);
    char* pcCopy = static_cast<char*>(malloc(len + 1));
    if (pcCopy == nullptr) {
        return nullptr;
    }
    (void)kem_memcpy_s(pcCopy, len + 1, pcSrc, len);
    pcCopy[len] = '\0';
    return pcCopy;
}
