/*
 * logadapt.h - the log adapter: the one door through which the engine, the
 * JSON adapters and the common helpers write their log lines. It owns the id
 * of the engine's single logger in the logging library.
 */
#ifndef KEM_LOGADAPT_H
#define KEM_LOGADAPT_H

#include <stdint.h>

/* Record levels. */
#define LOG_LEVEL_ERR 0
#define LOG_LEVEL_WAR 1
#define LOG_LEVEL_INF 2
#define LOG_LEVEL_DBG 3

/* (Re)starts the logger: level 0 leaves logging off; otherwise the library
 * writes records up to level - 1 into folder + separator + fileName, rotating
 * at sizeMB megabytes (0 keeps the library's default). 0, or 1 when the
 * folder is NULL, empty or does not fit. */
uint32_t LogAdapt_Start(int32_t level, uint32_t sizeMB, const char* folder, const char* fileName);
void LogAdapt_Stop(void);
void LogAdapt_SetParams(int32_t level, uint32_t sizeMB);
int32_t LogAdapt_GetHandle(void);
void LogAdapt_Print(const char* module, int32_t level, const char* function, const char* file, int32_t line,
                    const char* format, ...) __attribute__((format(printf, 6, 7)));

/* The log call of the engine, the adapters and the helpers: module "", the
 * caller's own name as function text, this source file and line. */
#define KEM_LOG(level, function, ...) \
    LogAdapt_Print("", (level), (function), __FILE__, __LINE__, __VA_ARGS__)

#endif /* KEM_LOGADAPT_H */
