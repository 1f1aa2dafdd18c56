// Where a file logger writes: the path it is started with split into folder
// and file name, the folder made when missing.
//
//  - "/..." (or a single leading '\'): absolute; split at the last separator.
//  - "\\server\share\...": network form, kept as written; the folders below
//    the server name are made.
//  - anything else is relative to the current directory, resolved segment by
//    segment ("." skipped, ".." drops the last folder; a ".." above the root
//    gives the default folder).
// When the folder cannot be made (or does not fit), the logger writes to
// "MyLog.log" in the folder "Log" under the current directory.

#include <errno.h>

#include <cstring>

#include "log/logfile.h"

namespace {

constexpr size_t kWorkSize = 2 * OSAD_MAX_PATH;

bool IsSep(char c) { return c == '/' || c == '\\'; }

const char* LastSep(const char* s) {
    const char* last = nullptr;
    for (const char* p = s; *p != '\0'; ++p) {
        if (IsSep(*p)) {
            last = p;
        }
    }
    return last;
}

// Creates every missing folder of `folder` from left to right; the first
// `skip` characters are taken as existing.
bool MakeFolder(const char* folder, size_t skip) {
    if (OSAD_Access(folder, 0) == 0) {
        return true;
    }
    char buf[OSAD_MAX_PATH];
    if (kem_strcpy_s(buf, sizeof buf, folder) != KEM_EOK) {
        return false;
    }
    size_t len = strlen(buf);
    for (size_t i = skip; i <= len; ++i) {
        if (i < len && !IsSep(buf[i])) {
            continue;
        }
        if (i == 0 || IsSep(buf[i - 1])) {
            continue;  // no component ends here
        }
        char saved = buf[i];
        buf[i] = '\0';
        if (OSAD_Access(buf, 0) != 0 && OSAD_MkDir(buf, 0755) != 0 && errno != EEXIST) {
            return false;
        }
        buf[i] = saved;
    }
    return true;
}

}  // namespace

void LogFile::ParsePath(const char* path) {
    bool ok;
    if (path[0] == '\\' && path[1] == '\\') {
        ok = ParseNetwork(path);
    } else if (IsSep(path[0])) {
        ok = ParseAbsolute(path);
    } else {
        ok = ParseRelative(path);
    }
    if (!ok) {
        UseDefaultFolder();
    }
    size_t len = strlen(folder_);
    if (len > 0 && !IsSep(folder_[len - 1])) {
        const char* sep = (folder_[0] == '\\' && folder_[1] == '\\') ? "\\" : "/";
        if (kem_strcat_s(folder_, sizeof folder_, sep) != KEM_EOK) {
            UseDefaultFolder();
            kem_strcat_s(folder_, sizeof folder_, "/");
        }
    }
}

bool LogFile::ParseNetwork(const char* path) {
    const char* last = strrchr(path, '\\');
    if (last == path + 1 || last[1] == '\0') {
        return false;  // no folder to write into
    }
    size_t folderLen = static_cast<size_t>(last - path);
    if (kem_strncpy_s(folder_, sizeof folder_, path, folderLen) != KEM_EOK) {
        return false;
    }
    kem_strcpy_s(fileName_, sizeof fileName_, last + 1);
    const char* share = strchr(path + 2, '\\');  // the separator after the server name
    return MakeFolder(folder_, static_cast<size_t>(share - path) + 1);
}

bool LogFile::ParseAbsolute(const char* path) {
    char work[kWorkSize];
    if (kem_strcpy_s(work, sizeof work, path) != KEM_EOK) {
        return false;
    }
    for (char* p = work; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
    char* last = strrchr(work, '/');
    kem_strcpy_s(fileName_, sizeof fileName_, last + 1);
    *last = '\0';
    if (kem_strcpy_s(folder_, sizeof folder_, work[0] == '\0' ? "/" : work) != KEM_EOK) {
        return false;
    }
    return MakeFolder(folder_, 1);
}

bool LogFile::ParseRelative(const char* path) {
    char built[OSAD_MAX_PATH];
    if (OSAD_GetCwd(built, sizeof built) == nullptr) {
        return false;
    }
    const char* last = LastSep(path);
    if (last == nullptr) {
        // A bare file name: the current directory.
        kem_strcpy_s(fileName_, sizeof fileName_, path);
        return kem_strcpy_s(folder_, sizeof folder_, built) == KEM_EOK;
    }
    kem_strcpy_s(fileName_, sizeof fileName_, last + 1);
    char work[kWorkSize];
    if (kem_strncpy_s(work, sizeof work, path, static_cast<size_t>(last - path)) != KEM_EOK) {
        return false;
    }
    char* context = nullptr;
    for (char* seg = kem_strtok_s(work, "/\\", &context); seg != nullptr; seg = kem_strtok_s(nullptr, "/\\", &context)) {
        if (strcmp(seg, ".") == 0) {
            continue;
        }
        if (strcmp(seg, "..") == 0) {
            char* cut = strrchr(built, '/');
            if (cut == nullptr || strcmp(built, "/") == 0) {
                return false;  // nothing left to go up from
            }
            cut[cut == built ? 1 : 0] = '\0';
            continue;
        }
        size_t len = strlen(built);
        if ((len > 0 && built[len - 1] != '/' && kem_strcat_s(built, sizeof built, "/") != KEM_EOK) ||
            kem_strcat_s(built, sizeof built, seg) != KEM_EOK) {
            return false;
        }
    }
    if (kem_strcpy_s(folder_, sizeof folder_, built) != KEM_EOK) {
        return false;
    }
    return MakeFolder(folder_, 1);
}

void LogFile::UseDefaultFolder() {
    char cwd[OSAD_MAX_PATH];
    if (OSAD_GetCwd(cwd, sizeof cwd) == nullptr || kem_strcpy_s(folder_, sizeof folder_, cwd) != KEM_EOK ||
        kem_strcat_s(folder_, sizeof folder_, "/Log") != KEM_EOK) {
        kem_strcpy_s(folder_, sizeof folder_, "Log");
    }
    if (OSAD_Access(folder_, 0) != 0) {
        OSAD_MkDir(folder_, 0755);
    }
    kem_strcpy_s(fileName_, sizeof fileName_, "MyLog.log");
}
