// A temporary folder for one test, removed with everything in it at the end.
#ifndef KEM_TESTS_SUPPORT_TEMP_DIR_H
#define KEM_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace kem_testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// Whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Writes (replaces) a file; false on failure.
bool WriteFileText(const std::string& path, const std::string& content);

}  // namespace kem_testing

#endif  // KEM_TESTS_SUPPORT_TEMP_DIR_H
