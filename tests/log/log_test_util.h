// Helpers of the logging tests: reading a log file as lines, writing one
// record through the library, and working in a folder of the test's own.
#ifndef KEM_TESTS_LOG_TEST_UTIL_H
#define KEM_TESTS_LOG_TEST_UTIL_H

#include <stdarg.h>
#include <stdint.h>

#include <regex>
#include <string>
#include <vector>

#include "log/logapi.h"

namespace log_testing {

// "[2024-01-31 08:05:09.042][P:123/T:456]" and the rest of the line.
inline const std::regex& LinePattern() {
    static const std::regex re(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[P:(\d+)/T:(\d+)\](.*)$)");
    return re;
}

inline const std::regex& BannerPattern() {
    static const std::regex re(R"(^Pelkor\(v2\.0\) Begin Time:\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$)");
    return re;
}

// The lines of a file, each of which must end with "\r\n"; a last line
// without it is returned with the marker "<unterminated>" in front.
std::vector<std::string> ReadLines(const std::string& path);

// The part of each record line after the header's "[P:../T:..]"; banners are
// given as "BANNER"; anything else as "BAD:" + the line.
std::vector<std::string> Bodies(const std::string& path);

void Write(int32_t id, const char* module, int32_t level, const char* function, const char* file, int32_t line,
           const char* format, ...) __attribute__((format(printf, 7, 8)));

int32_t Start(const std::string& path, int32_t sizeKB, int32_t fileCount, int32_t level);

bool Exists(const std::string& path);

// Makes the current directory a fresh temporary folder for the object's life.
class InTempCwd {
public:
    InTempCwd();
    ~InTempCwd();
    InTempCwd(const InTempCwd&) = delete;
    InTempCwd& operator=(const InTempCwd&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string old_;
    std::string path_;
};

}  // namespace log_testing

#endif  // KEM_TESTS_LOG_TEST_UTIL_H
