/*
 * logfile.h - the logger classes of the logging library: the abstract
 * LogBase and the file logger LogFile.
 */
#ifndef KEM_LOGFILE_H
#define KEM_LOGFILE_H

#include <stdarg.h>
#include <stdint.h>

#include "platform/osad/osad.h"

// The local time text of the last record up to its seconds, kept while the
// second is the same.
struct LogTimeCache {
    int64_t second = 0;
    size_t length = 0;  // 0: nothing kept
    char text[64] = {};
};

class LogBase {
public:
    virtual void WriteV(const char* module, int32_t level, const char* function, const char* file, int32_t line,
                        const char* format, va_list args) __attribute__((format(printf, 7, 0))) = 0;
    virtual ~LogBase();
    virtual void Pause() = 0;
    virtual void SetMaxSizeKB(int32_t kilobytes) = 0;
    virtual void SetFileCount(int32_t count) = 0;
    virtual void SetLevel(int32_t level) = 0;
};

// Writes records to folder + fileName. The file is opened by the first record
// and rotated, before a record, once it has reached maxBytes. Its size is
// counted, not asked for: the size at open plus every byte written since;
// only a count that says full (or a failed write) has the file itself asked,
// so that a file cut short by someone else is not rotated early. The current
// file becomes base_1, base_1 becomes base_2 and so on up to fileCount copies
// (base and extension split at the last '.' of the file name). Only files of
// exactly that form (and the current file) are touched. Folders use '/' as
// separator; a path may give '\' or '/'.
class LogFile : public LogBase {
public:
    static constexpr int32_t kBufferSize = 16384;
    static constexpr int32_t kDefaultMaxBytes = 0x500000;

    explicit LogFile(const char* path);
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void WriteV(const char* module, int32_t level, const char* function, const char* file, int32_t line,
                const char* format, va_list args) override __attribute__((format(printf, 7, 0)));
    void Pause() override;
    void SetMaxSizeKB(int32_t kilobytes) override;
    void SetFileCount(int32_t count) override;
    void SetLevel(int32_t level) override;

private:
    void ParsePath(const char* path);
    bool ParseNetwork(const char* path);
    bool ParseAbsolute(const char* path);
    bool ParseRelative(const char* path);
    void UseDefaultFolder();
    void Open();
    void RotateIfFull();
    void Put(int length);
    bool Rotate();

    uint8_t paused_ = 0;
    uint8_t needBanner_ = 1;
    char fileName_[OSAD_MAX_PATH] = {};
    char folder_[OSAD_MAX_PATH] = {};
    OSAD_FILE file_ = OSAD_INVALID_FILE;
    int32_t level_ = 3;
    int32_t maxBytes_ = kDefaultMaxBytes;
    int32_t fileCount_ = 1;
    int64_t size_ = -1;  // bytes in the file as counted; -1 when not known
    LogTimeCache time_;
    char* buffer_ = nullptr;
};

#endif /* KEM_LOGFILE_H */
