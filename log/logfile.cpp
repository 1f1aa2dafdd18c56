// The file logger: records, the banner, opening and size-based rotation.

#include "log/logfile.h"

#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "log/logregistry.h"

namespace {

constexpr const char* kFallbackFileName = "MyLog.log";
constexpr size_t kTimeTextSize = 96;  // room for any field value
constexpr size_t kNameSize = 2 * OSAD_MAX_PATH;

// The ids in the record header, read from the system once: the process id
// once per process (a child made by fork reads its own), the thread id once
// per thread.
std::atomic<uint64_t> g_processId{0};  // 0: not read yet
thread_local uint64_t t_threadId = 0;  // 0: not read yet

void ForgetIdsInChild() {
    g_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0;  // the forking thread is the child's only thread
}

uint64_t ProcessId() {
    uint64_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] { (void)pthread_atfork(nullptr, nullptr, ForgetIdsInChild); });
        id = static_cast<uint64_t>(getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

uint64_t ThreadId() {
    if (t_threadId == 0) {
        t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
    }
    return t_threadId;
}

const char* LevelName(int32_t level) {
    static const char* const kNames[] = {"Err", "War", "Inf", "Dbg"};
    return (level >= 0 && level <= 3) ? kNames[level] : nullptr;
}

// Local time with milliseconds: "2024-01-31 08:05:09.042".
void LocalTimeText(char (&out)[kTimeTextSize]) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    snprintf(out, sizeof out, "%d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

bool Join(char (&out)[kNameSize], const char* a, const char* b) {
    return kem_strcpy_s(out, sizeof out, a) == KEM_EOK && kem_strcat_s(out, sizeof out, b) == KEM_EOK;
}

// The copy number of `name` when it is exactly base + "_" + n + ext with n
// written without leading zeros and 1 <= n; 0 for any other name.
uint32_t CopyNumber(const char* name, const char* base, size_t baseLen, const char* ext) {
    if (strncmp(name, base, baseLen) != 0 || name[baseLen] != '_') {
        return 0;
    }
    const char* digits = name + baseLen + 1;
    const char* p = digits;
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9' && p - digits < 10) {
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits || digits[0] == '0' || n > INT32_MAX || strcmp(p, ext) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(n);
}

}  // namespace

LogBase::~LogBase() = default;

LogFile::LogFile(const char* path) {
    buffer_ = new (std::nothrow) char[kBufferSize]();
    ParsePath(path != nullptr ? path : "");
}

LogFile::~LogFile() {
    if (file_ != OSAD_INVALID_FILE) {
        OSAD_Fclose(file_);
    }
    delete[] buffer_;
}

void LogFile::Pause() { paused_ = 1; }

void LogFile::SetMaxSizeKB(int32_t kilobytes) {
    int64_t bytes = static_cast<int64_t>(kilobytes) * 1024;
    maxBytes_ = static_cast<int32_t>(std::clamp<int64_t>(bytes, INT32_MIN, INT32_MAX));
}

void LogFile::SetFileCount(int32_t count) { fileCount_ = count; }

void LogFile::SetLevel(int32_t level) { level_ = level; }

void LogFile::WriteV(const char* module, int32_t level, const char* function, const char* file, int32_t line,
                     const char* format, va_list args) {
    if (!LogIsAlive() || format == nullptr) {
        return;
    }
    LogLockGuard reg(LogRegistryLock());
    if (paused_ != 0) {
        return;
    }
    if (file_ == OSAD_INVALID_FILE) {
        Open();
    } else {
        RotateIfFull();
    }
    const char* levelName = LevelName(level);
    if (level > level_ || levelName == nullptr || module == nullptr || function == nullptr || file == nullptr ||
        file_ == OSAD_INVALID_FILE || buffer_ == nullptr) {
        return;
    }

    char now[kTimeTextSize];
    LocalTimeText(now);
    char prefix[192];
    int n = snprintf(prefix, sizeof prefix, "[%s][P:%" PRIu64 "/T:%" PRIu64 "]", now, ProcessId(), ThreadId());
    if (n < 0 || static_cast<size_t>(n) >= sizeof prefix) {
        return;
    }
    int head = module[0] == '\0'
                   ? snprintf(buffer_, kBufferSize, "%s[%s][%s:%d %s]", prefix, levelName, BaseName(file), line,
                              function)
                   : snprintf(buffer_, kBufferSize, "%s[%s][%s][%s:%d %s]", prefix, levelName, module,
                              BaseName(file), line, function);
    if (head < 0 || head >= kBufferSize) {
        return;
    }
    int text = vsnprintf(buffer_ + head, static_cast<size_t>(kBufferSize - head), format, args);
    if (text < 0 || text >= kBufferSize - head) {
        return;
    }
    int used = head + text;
    // The whole line with its "\r\n" must stay below the buffer's size.
    if (used + 2 >= kBufferSize) {
        return;
    }
    buffer_[used] = '\r';
    buffer_[used + 1] = '\n';
    buffer_[used + 2] = '\0';
    Put(used + 2);
}

// Writes the `length` bytes of the buffer and counts them; a write that
// fails leaves the size unknown, so the next record asks the file.
void LogFile::Put(int length) {
    int written = OSAD_Fprintf(file_, "%s", buffer_);
    bool flushed = OSAD_Fflush(file_) == 0;
    size_ = (size_ >= 0 && written == length && flushed) ? size_ + length : -1;
}

// One attempt per needBanner: folder + fileName, else folder + "MyLog.log".
void LogFile::Open() {
    LogLockGuard reg(LogRegistryLock());
    if (needBanner_ == 0) {
        return;
    }
    needBanner_ = 0;
    char path[kNameSize];
    if (Join(path, folder_, fileName_)) {
        file_ = OSAD_Fopen(path, "ab+");
    }
    if (file_ == OSAD_INVALID_FILE) {
        kem_strcpy_s(fileName_, sizeof fileName_, kFallbackFileName);
        if (Join(path, folder_, fileName_)) {
            file_ = OSAD_Fopen(path, "ab+");
        }
    }
    if (file_ == OSAD_INVALID_FILE) {
        return;
    }
    size_ = OSAD_Fsize(file_);
    if (buffer_ == nullptr) {
        return;
    }
    char now[kTimeTextSize];
    LocalTimeText(now);
    int length = kem_sprintf_s(buffer_, kBufferSize, "Pelkor(v2.0) %s%s\r\n", "Begin Time:", now);
    if (length > 0) {
        Put(length);
    }
}

void LogFile::RotateIfFull() {
    LogLockGuard reg(LogRegistryLock());
    if (size_ >= 0 && size_ < static_cast<int64_t>(maxBytes_)) {
        return;  // the count says there is room: no need to ask the file
    }
    // Full by the count, or the count is unknown: the file decides. Someone
    // else may have cut it short since it was opened.
    size_ = OSAD_Fsize(file_);
    if (size_ < 0 || size_ < static_cast<int64_t>(maxBytes_)) {
        return;
    }
    OSAD_Fclose(file_);
    file_ = OSAD_INVALID_FILE;
    if (Rotate()) {
        needBanner_ = 1;
        Open();
    }
    // Otherwise the logger stays without a file and drops every later record.
}

// Shifts the numbered copies up by one, drops the copy numbered fileCount and
// makes the current file a new empty one. Only the current file and names of
// exactly the form base + "_" + n + ext are touched.
bool LogFile::Rotate() {
    const char* dot = strrchr(fileName_, '.');
    if (dot == nullptr) {
        return false;
    }
    char base[OSAD_MAX_PATH];
    size_t baseLen = static_cast<size_t>(dot - fileName_);
    if (kem_strncpy_s(base, sizeof base, fileName_, baseLen) != KEM_EOK) {
        return false;
    }
    const char* ext = dot;
    OSAD_DIR* dir = OSAD_OpenDir(folder_);
    if (dir == nullptr) {
        return false;
    }
    const uint32_t count = fileCount_ > 0 ? static_cast<uint32_t>(fileCount_) : 1u;
    char path[kNameSize];
    std::vector<uint32_t> shift;  // copies to rename to n + 1; 0 is the current file
    bool ok = true;
    try {
        OSAD_DIRENT entry;
        OSAD_DIRENT* found = nullptr;
        while (OSAD_ReadDir_S(dir, &entry, &found) == 0 && found != nullptr) {
            uint32_t n;
            if (strcmp(found->d_name, fileName_) == 0) {
                n = 0;
            } else {
                n = CopyNumber(found->d_name, base, baseLen, ext);
                if (n == 0) {
                    continue;
                }
            }
            if (n == count) {
                if (Join(path, folder_, found->d_name)) {
                    OSAD_Remove(path);
                }
            } else if (n < count) {
                shift.push_back(n);
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    OSAD_CloseDir(dir);
    if (!ok) {
        return false;
    }

    std::sort(shift.begin(), shift.end(), std::greater<uint32_t>());
    char from[kNameSize];
    char to[kNameSize];
    char name[kNameSize];
    for (uint32_t n : shift) {
        bool named = n == 0 ? Join(from, folder_, fileName_)
                            : (snprintf(name, sizeof name, "%s_%u%s", base, n, ext) < static_cast<int>(sizeof name) &&
                               Join(from, folder_, name));
        if (named && snprintf(name, sizeof name, "%s_%u%s", base, n + 1, ext) < static_cast<int>(sizeof name) &&
            Join(to, folder_, name)) {
            OSAD_Rename(from, to);
        }
    }

    if (!Join(path, folder_, fileName_)) {
        return false;
    }
    OSAD_FILE empty = OSAD_Fopen(path, "w");
    if (empty != OSAD_INVALID_FILE) {
        OSAD_Fclose(empty);
    }
    return true;
}
