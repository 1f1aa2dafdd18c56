/*
 * osad.h - the OS adapter: timers, threads, files and folders, mutexes,
 * text helpers and bounded memory/string functions over POSIX.
 *
 * Paths: a backslash is a folder separator like '/'; every path argument may
 * use either.
 */
#ifndef KEM_OSAD_H
#define KEM_OSAD_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define OSAD_OK 0u

/* ------------------------------------------------------------------------ */
/* Bounded functions                                                         */
/*                                                                           */
/* The destination size comes second. 0 is success. On any failure the      */
/* destination becomes the empty text (memory functions: all zero) when it   */
/* can be written at all; nothing is written past the size and nothing is    */
/* cut silently.                                                             */
/* ------------------------------------------------------------------------ */

#define KEM_EOK     0
#define KEM_EINVAL  22  /* NULL argument or zero size */
#define KEM_ERANGE  34  /* the result does not fit the destination */

int kem_memset_s(void* dest, size_t destMax, int c, size_t count);
int kem_memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
int kem_strcpy_s(char* dest, size_t destMax, const char* src);
int kem_strncpy_s(char* dest, size_t destMax, const char* src, size_t count);
int kem_strcat_s(char* dest, size_t destMax, const char* src);
char* kem_strtok_s(char* str, const char* delim, char** context);
/* Number of characters written, negative on failure. */
int kem_sprintf_s(char* dest, size_t destMax, const char* format, ...) __attribute__((format(printf, 3, 4)));
int kem_vsprintf_s(char* dest, size_t destMax, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
/* Number of fields assigned, negative on failure. */
int kem_sscanf_s(const char* buffer, const char* format, ...) __attribute__((format(scanf, 2, 3)));

/* ------------------------------------------------------------------------ */
/* Texts                                                                     */
/* ------------------------------------------------------------------------ */

uint32_t OSAD_StrLen(const char* s); /* 0 for NULL or "" */
int32_t OSAD_StrCmp(const char* a, const char* b);
char* OSAD_StrStr(const char* haystack, const char* needle);
char* OSAD_StrChr(const char* s, int c);
char* OSAD_StrrChr(const char* s, int c);
/* Decimal text of value into buffer (at least 12 bytes); returns buffer, NULL on failure. */
char* OSAD_IntToStr(int32_t value, char* buffer);
/* Decimal text of value into buffer of size bytes; 0 on success. */
uint32_t OSAD_Ultostr(uint64_t value, char* buffer, uint32_t size);
/* The whole text as a signed 32-bit decimal; 0 on success. */
uint32_t OSAD_StrToInt32(const char* text, int32_t* value);

/* UTF-8 to a newly allocated UTF-16 text; NULL on failure. Free with KEM_StrMemFree. */
char16_t* KEM_Utf8ToUnicodeW(const char* utf8);
void KEM_StrMemFree(void* p);

/* ------------------------------------------------------------------------ */
/* Relative timers                                                           */
/*                                                                           */
/* A started timer calls its procedure with the argument on a thread of the  */
/* adapter when the interval has run out, and again after each further      */
/* interval, until it is started anew or freed. Freeing never waits for a    */
/* procedure that is running; once free returns, no new call starts. Free is */
/* safe from inside the timer's own procedure and under any lock.            */
/* Each call runs on a thread of its own, so a slow procedure delays no      */
/* other timer; an expiry that comes while the timer's previous call is      */
/* still running is passed over. A call that had already been dispatched    */
/* when free (or a new start) came may still be entering the procedure:     */
/* callers that release the argument look it up under a lock of their own.  */
/* An interval of 0 ms runs as 1 ms.                                         */
/* ------------------------------------------------------------------------ */

typedef void (*OSAD_TIMER_PROC)(void* pArg);
typedef struct OSAD_RelTimer* OSAD_TIMER;

OSAD_TIMER OSAD_CreateRelTimerM(OSAD_TIMER_PROC proc, uint32_t flags, uint32_t line, const char* file);
uint32_t OSAD_StartRelTimer(OSAD_TIMER timer, uint32_t ms, void* arg);
uint32_t OSAD_FreeRelTimer(OSAD_TIMER timer);

/* ------------------------------------------------------------------------ */
/* Threads, sleeping, mutexes                                                */
/* ------------------------------------------------------------------------ */

typedef pthread_t OSAD_THREAD;
typedef pthread_mutex_t OSAD_MUTEX;
typedef void* (*OSAD_THREAD_PROC)(void* arg);

/* Starts a detached thread; writes its non-zero handle and returns 0 (else
 * the error number). attr is not used. */
uint32_t OSAD_PthreadCreate(OSAD_THREAD* handle, void* attr, OSAD_THREAD_PROC proc, void* arg);
void OSAD_SleepMs(uint32_t ms);
uint32_t OSAD_MutexInitRecursive(OSAD_MUTEX* mutex, void* attr);
uint32_t OSAD_MutexLock(OSAD_MUTEX* mutex);
uint32_t OSAD_MutexUnLock(OSAD_MUTEX* mutex);
uint32_t OSAD_MutexDestroy(OSAD_MUTEX* mutex);

/* ------------------------------------------------------------------------ */
/* Files and folders                                                         */
/* ------------------------------------------------------------------------ */

typedef void* OSAD_FILE;
#define OSAD_INVALID_FILE ((OSAD_FILE)(~(uintptr_t)0))
#define OSAD_SEEK_SET 0
#define OSAD_SEEK_END 2
#define OSAD_MAX_PATH 260

OSAD_FILE OSAD_Fopen(const char* path, const char* mode); /* OSAD_INVALID_FILE on failure */
int32_t OSAD_Fclose(OSAD_FILE file);                        /* 0 when closed */
int32_t OSAD_Fprintf(OSAD_FILE file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t OSAD_Fflush(OSAD_FILE file);
int32_t OSAD_Fseek(OSAD_FILE file, int64_t offset, int32_t origin);
int64_t OSAD_Ftell(OSAD_FILE file);
/* Size in bytes of the open file's content on disk (what has reached the
 * file, not what is still buffered); -1 on failure. */
int64_t OSAD_Fsize(OSAD_FILE file);
/* 0 when the path exists; otherwise -1 with errno set (ENOENT when missing). */
int32_t OSAD_Access(const char* path, int32_t mode);
int32_t OSAD_MkDir(const char* path, uint32_t mode); /* -1 on failure */
int32_t OSAD_Remove(const char* path);
int32_t OSAD_Rename(const char* oldPath, const char* newPath);
char* OSAD_GetCwd(char* buffer, uint32_t size);

typedef struct OSAD_DIR OSAD_DIR;
typedef struct OSAD_DIRENT {
    char d_name[256];
} OSAD_DIRENT;

OSAD_DIR* OSAD_OpenDir(const char* folder); /* NULL on failure */
/* 0 with *result = entry for each entry ("." and ".." included), 0 with *result = NULL at the end. */
int32_t OSAD_ReadDir_S(OSAD_DIR* dir, OSAD_DIRENT* entry, OSAD_DIRENT** result);
int32_t OSAD_CloseDir(OSAD_DIR* dir);

#endif /* KEM_OSAD_H */
