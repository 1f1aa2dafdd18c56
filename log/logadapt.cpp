// Placeholder of the log adapter until the logging library lands: logging is
// off, every call does nothing.

#include "log/logadapt.h"

uint32_t LogAdapt_Start(int32_t, uint32_t, const char* folder, const char*) {
    return (folder == nullptr || folder[0] == '\0') ? 1u : 0u;
}
void LogAdapt_Stop(void) {}
void LogAdapt_SetParams(int32_t, uint32_t) {}
int32_t LogAdapt_GetHandle(void) { return 0; }
void LogAdapt_Print(const char*, int32_t, const char*, const char*, int32_t, const char*, ...) {}
