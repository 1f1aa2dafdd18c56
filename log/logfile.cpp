// The file logger: records, the banner, opening and size-based rotation.

#include "log/logfile.h"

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

// Builds a text in a buffer of fixed room, as snprintf would fill it: once a
// piece would not fit with the NUL after it, the text counts as too long.
class TextOut {
public:
    TextOut(char* out, size_t room) : out_(out), room_(room) {}

    void Add(const char* text, size_t len) {
        if (tooLong_ || len >= room_ - used_) {
            tooLong_ = true;
            return;
        }
        memcpy(out_ + used_, text, len);
        used_ += len;
        out_[used_] = '\0';
    }
    void Add(const char* text) { Add(text, strlen(text)); }
    void Add(char c) { Add(&c, 1); }
    // As "%u" of printf.
    void AddUnsigned(uint64_t value) { AddDigits(false, value, 1); }
    // As "%0<width>d" of printf ("%d" for width 1).
    void AddSigned(int64_t value, int width) {
        bool negative = value < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        AddDigits(negative, magnitude, negative ? width - 1 : width);
    }

    bool TooLong() const { return tooLong_; }
    size_t Length() const { return used_; }

private:
    void AddDigits(bool negative, uint64_t value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char text[48];
        size_t len = 0;
        if (negative) {
            text[len++] = '-';
        }
        for (int pad = width - n; pad > 0 && len < 24; --pad) {
            text[len++] = '0';
        }
        while (n > 0) {
            text[len++] = digits[--n];
        }
        Add(text, len);
    }

    char* out_;
    size_t room_;
    size_t used_ = 0;
    bool tooLong_ = false;
};

// Local time with milliseconds: "2024-01-31 08:05:09.042". The text up to
// the seconds is kept and reused while the second is the same.
void LocalTimeText(LogTimeCache& cache, char (&out)[kTimeTextSize]) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (cache.length == 0 || cache.second != static_cast<int64_t>(ts.tv_sec)) {
        struct tm tm;
        localtime_r(&ts.tv_sec, &tm);
        TextOut text(cache.text, sizeof cache.text);
        text.AddSigned(static_cast<int64_t>(tm.tm_year) + 1900, 1);
        text.Add('-');
        text.AddSigned(tm.tm_mon + 1, 2);
        text.Add('-');
        text.AddSigned(tm.tm_mday, 2);
        text.Add(' ');
        text.AddSigned(tm.tm_hour, 2);
        text.Add(':');
        text.AddSigned(tm.tm_min, 2);
        text.Add(':');
        text.AddSigned(tm.tm_sec, 2);
        cache.length = text.TooLong() ? 0 : text.Length();
        cache.second = static_cast<int64_t>(ts.tv_sec);
    }
    TextOut text(out, sizeof out);
    text.Add(cache.text, cache.length);
    text.Add('.');
    text.AddSigned(static_cast<int64_t>(ts.tv_nsec / 1000000), 3);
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

    // "[time][P:pid/T:tid][level]", "[module]" unless the module text is
    // empty, then "[base name:line function]".
    char now[kTimeTextSize];
    LocalTimeText(time_, now);
    TextOut header(buffer_, kBufferSize);
    header.Add('[');
    header.Add(now);
    header.Add("][P:", 4);
    header.AddUnsigned(ProcessId());
    header.Add("/T:", 3);
    header.AddUnsigned(ThreadId());
    header.Add("][", 2);
    header.Add(levelName);
    header.Add(']');
    if (module[0] != '\0') {
        header.Add('[');
        header.Add(module);
        header.Add(']');
    }
    header.Add('[');
    header.Add(BaseName(file));
    header.Add(':');
    header.AddSigned(line, 1);
    header.Add(' ');
    header.Add(function);
    header.Add(']');
    if (header.TooLong()) {
        return;
    }
    int head = static_cast<int>(header.Length());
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
    LocalTimeText(time_, now);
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
