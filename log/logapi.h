/*
 * logapi.h - the logging library: a process-wide registry of file loggers,
 * each known by a numeric id, writing leveled records to one text file that
 * rotates by size into numbered older copies. Any thread may call; every
 * function but LogPause holds the library's API lock while it runs.
 */
#ifndef KEM_LOGAPI_H
#define KEM_LOGAPI_H

#include <stdarg.h>
#include <stdint.h>

class LogBase;

struct LogStartConfig {
    char* path;        /* folder and file name of the log file */
    int32_t sizeKB;    /* rotation limit; <= 0 keeps the logger's limit */
    int32_t fileCount; /* older copies kept; <= 0 keeps the logger's count */
    int32_t level;     /* highest record level written */
};

/* The id of the logger of cfg->path (the one already registered under
 * exactly that path, with the new settings, or a new one); 0 when cfg or its
 * path is NULL or the library is gone. */
int32_t LogStart(const LogStartConfig* cfg);
/* Removes the logger and closes its file; an unknown id does nothing. */
void LogStop(int32_t id);
void LogSetLevel(int32_t id, int32_t level);
/* The rotation limit becomes kilobytes x 1024 bytes. */
void LogSetMaxSizeKB(int32_t id, int32_t kilobytes);
/* One record; an unknown id writes nothing. */
void LogWriteV(int32_t id, const char* module, int32_t level, const char* function, const char* file,
               int32_t line, const char* format, va_list args) __attribute__((format(printf, 7, 0)));
/* Pauses the logger that *holder names (records are dropped from then on). */
void LogPause(LogBase** holder);

#endif /* KEM_LOGAPI_H */
