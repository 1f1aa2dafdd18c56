// The log adapter: the engine's single logger in the logging library.

#include "log/logadapt.h"

#include <stdarg.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "log/logapi.h"
#include "platform/osad/osad.h"

namespace {

// Keeps the id of one logger in an atomic and passes start, stop, settings and print calls on to
// the logging library. Start replaces a running logger, Stop clears the id before stopping it, and
// the other calls read the id, with 0 meaning that logging is off.
constexpr int32_t kOlderCopies = 2;
constexpr uint32_t kMaxSetParamsMB = 10;

// 0 while no logger runs. Written by Start and Stop, read by every Print.
std::atomic<int32_t> g_logId{0};

// Level 1 here is the library's 0, errors only. INT32_MIN is passed through because subtracting
// from it would overflow.
int32_t LibraryLevel(int32_t level) { return level == INT32_MIN ? INT32_MIN : level - 1; }

// The product is formed in 64 bits and then capped: 3000000 MB would be 3072000000 KB and becomes
// INT32_MAX.
int32_t Kilobytes(uint64_t megabytes) {
    return static_cast<int32_t>(std::min<uint64_t>(megabytes * 1024, INT32_MAX));
}

}  // namespace

uint32_t LogAdapt_Start(int32_t level, uint32_t sizeMB, const char* folder, const char* fileName) {
    // The exchange gives the old id to one caller only, so concurrent calls cannot both stop it.
    // As this precedes the argument checks, a failed start leaves logging off.
    int32_t running = g_logId.exchange(0);
    if (running != 0) {
        LogStop(running);
    }
    if (level == 0) {
        return 0;
    }
    if (folder == nullptr || fileName == nullptr) {
        return 1;
    }
    char path[OSAD_MAX_PATH];
    if (kem_strcpy_s(path, sizeof path, folder) != KEM_EOK || path[0] == '\0') {
        return 1;  // empty, or does not fit: no logger rather than one somewhere else
    }
    size_t len = strlen(path);
    if (path[len - 1] != '/' && path[len - 1] != '\\') {
        // The separator follows the folder's own style: a backslash if it contains one, otherwise
        // a slash.
        const char* sep = strchr(path, '\\') != nullptr ? "\\" : "/";
        if (kem_strcat_s(path, sizeof path, sep) != KEM_EOK) {
            return 1;
        }
    }
    if (kem_strcat_s(path, sizeof path, fileName) != KEM_EOK) {
        return 1;
    }
    LogStartConfig cfg{path, Kilobytes(sizeMB), kOlderCopies, LibraryLevel(level)};
    g_logId.store(LogStart(&cfg));
    return 0;
}

void LogAdapt_Stop(void) {
    int32_t running = g_logId.exchange(0);
    if (running != 0) {
        LogStop(running);
    }
}

void LogAdapt_SetParams(int32_t level, uint32_t sizeMB) {
    int32_t id = g_logId.load();
    if (id == 0) {
        return;
    }
    LogSetLevel(id, LibraryLevel(level));
    LogSetMaxSizeKB(id, Kilobytes(sizeMB <= kMaxSetParamsMB ? sizeMB : kMaxSetParamsMB));
}

int32_t LogAdapt_GetHandle(void) { return g_logId.load(); }

void LogAdapt_Print(const char* module, int32_t level, const char* function, const char* file, int32_t line,
                    const char* format, ...) {
    // If the logger is stopped after this load, the library finds the id unknown and writes
    // nothing.
    int32_t id = g_logId.load(std::memory_order_relaxed);
    if (id == 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    LogWriteV(id, module, level, function, file, line, format, args);
    va_end(args);
}
