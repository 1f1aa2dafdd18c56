#include "log_test_util.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace log_testing {

std::vector<std::string> ReadLines(const std::string& path) {
    std::string text = kem_testing::ReadFileText(path);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> Bodies(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(path)) {
        std::smatch m;
        if (std::regex_match(line, BannerPattern())) {
            out.push_back("BANNER");
        } else if (std::regex_match(line, m, LinePattern())) {
            out.push_back(m[3].str());
        } else {
            out.push_back("BAD:" + line);
        }
    }
    return out;
}

void Write(int32_t id, const char* module, int32_t level, const char* function, const char* file, int32_t line,
           const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWriteV(id, module, level, function, file, line, format, args);
    va_end(args);
}

int32_t Start(const std::string& path, int32_t sizeKB, int32_t fileCount, int32_t level) {
    std::string copy = path;
    LogStartConfig cfg{copy.data(), sizeKB, fileCount, level};
    return LogStart(&cfg);
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

InTempCwd::InTempCwd() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) {
        ADD_FAILURE() << "getcwd failed";
        std::abort();
    }
    old_ = buf;
    std::string pattern = (std::filesystem::temp_directory_path() / "kemlog-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        ADD_FAILURE() << "no temporary folder";
        std::abort();
    }
    path_ = pattern;
}

InTempCwd::~InTempCwd() {
    if (chdir(old_.c_str()) != 0) {
        ADD_FAILURE() << "cannot go back to " << old_;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace log_testing
