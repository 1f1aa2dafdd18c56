/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * owner, next to helpers that read and write whole files in binary mode.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kem_testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kemtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the returned pointer
    // refers to pattern itself.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        std::abort();
    }
    path_ = made;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFileText(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace kem_testing
