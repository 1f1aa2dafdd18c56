// Files and folders of the OS adapter over stdio and POSIX. Every path
// argument may use backslashes as folder separators; they become '/' before
// the call.

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/osad/osad.h"

// Wraps stdio streams and POSIX directory streams in the adapter's own handles and turns their
// failures into fixed results. Functions that take a path first build a PosixPath on the stack and
// go on to the system call only if its ok() holds. Stream functions pass their handle through
// AsFile, so a handle from a failed open ends in -1 rather than in stdio. A folder is read by
// OSAD_OpenDir, repeated OSAD_ReadDir_S and one OSAD_CloseDir, which frees the object made by the
// open.
struct OSAD_DIR {
    DIR* dir;
};

namespace {

// A path with '/' for every backslash, held in a buffer of its own.
class PosixPath {
public:
    // On failure ok_ stays false, buf_ is left unset and errno tells the reason, so c_str() may be
    // used only after ok() has answered true.
    explicit PosixPath(const char* path) {
        if (path == nullptr) {
            errno = EINVAL;
            return;
        }
        size_t len = strlen(path);
        // The equal case is refused too, since the terminator needs the last byte.
        if (len >= sizeof buf_) {
            errno = ENAMETOOLONG;
            return;
        }
        for (size_t i = 0; i < len; ++i) {
            buf_[i] = path[i] == '\\' ? '/' : path[i];
        }
        buf_[len] = '\0';
        ok_ = true;
    }
    bool ok() const { return ok_; }
    const char* c_str() const { return buf_; }

private:
    char buf_[PATH_MAX];
    bool ok_ = false;
};

FILE* AsFile(OSAD_FILE file) {
    return (file == nullptr || file == OSAD_INVALID_FILE) ? nullptr : static_cast<FILE*>(file);
}

}  // namespace

OSAD_FILE OSAD_Fopen(const char* path, const char* mode) {
    PosixPath p(path);
    if (!p.ok() || mode == nullptr) {
        return OSAD_INVALID_FILE;
    }
    // The descriptor is not inherited by programs the host starts.
    char m[16];
    // The "e" goes after the caller's mode: "rb" becomes "rbe". With the terminator, 16 bytes hold
    // a mode of up to 14 characters; a longer one fails the open instead of being cut.
    if (kem_sprintf_s(m, sizeof m, "%se", mode) < 0) {
        return OSAD_INVALID_FILE;
    }
    FILE* f = fopen(p.c_str(), m);
    return f == nullptr ? OSAD_INVALID_FILE : static_cast<OSAD_FILE>(f);
}

int32_t OSAD_Fclose(OSAD_FILE file) {
    FILE* f = AsFile(file);
    // The stream is gone even when fclose reports a failure, so the handle must not be used or
    // closed again after -1.
    return f == nullptr ? -1 : (fclose(f) == 0 ? 0 : -1);
}

int32_t OSAD_Fprintf(OSAD_FILE file, const char* format, ...) {
    FILE* f = AsFile(file);
    if (f == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = vfprintf(f, format, args);
    va_end(args);
    return n;
}

int32_t OSAD_Fflush(OSAD_FILE file) {
    FILE* f = AsFile(file);
    return f == nullptr ? -1 : (fflush(f) == 0 ? 0 : -1);
}

int32_t OSAD_Fseek(OSAD_FILE file, int64_t offset, int32_t origin) {
    FILE* f = AsFile(file);
    int whence;
    switch (origin) {
        case OSAD_SEEK_SET: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case OSAD_SEEK_END: whence = SEEK_END; break;
        default: return -1;
    }
    return f == nullptr ? -1 : (fseeko(f, static_cast<off_t>(offset), whence) == 0 ? 0 : -1);
}

int64_t OSAD_Ftell(OSAD_FILE file) {
    FILE* f = AsFile(file);
    return f == nullptr ? -1 : static_cast<int64_t>(ftello(f));
}

int64_t OSAD_Fsize(OSAD_FILE file) {
    FILE* f = AsFile(file);
    struct stat st;
    if (f == nullptr || fstat(fileno(f), &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

int32_t OSAD_Access(const char* path, int32_t mode) {
    PosixPath p(path);
    return p.ok() ? access(p.c_str(), mode) : -1;
}

int32_t OSAD_MkDir(const char* path, uint32_t mode) {
    PosixPath p(path);
    return (p.ok() && mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0) ? 0 : -1;
}

int32_t OSAD_Remove(const char* path) {
    PosixPath p(path);
    return (p.ok() && remove(p.c_str()) == 0) ? 0 : -1;
}

int32_t OSAD_Rename(const char* oldPath, const char* newPath) {
    PosixPath from(oldPath);
    PosixPath to(newPath);
    // An existing file at the new path is replaced, as POSIX rename does.
    return (from.ok() && to.ok() && rename(from.c_str(), to.c_str()) == 0) ? 0 : -1;
}

char* OSAD_GetCwd(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return nullptr;
    }
    return getcwd(buffer, size);
}

OSAD_DIR* OSAD_OpenDir(const char* folder) {
    PosixPath p(folder);
    if (!p.ok()) {
        return nullptr;
    }
    DIR* d = opendir(p.c_str());
    if (d == nullptr) {
        return nullptr;
    }
    OSAD_DIR* dir = new (std::nothrow) OSAD_DIR{d};
    // Without an object to own it, the directory stream would leak.
    if (dir == nullptr) {
        closedir(d);
    }
    return dir;
}

int32_t OSAD_ReadDir_S(OSAD_DIR* dir, OSAD_DIRENT* entry, OSAD_DIRENT** result) {
    if (dir == nullptr || entry == nullptr || result == nullptr) {
        return EINVAL;
    }
    *result = nullptr;
    // readdir answers NULL both at the end and on an error, and sets errno only for the error; a
    // stale value would turn the end into a failure.
    errno = 0;
    struct dirent* e = readdir(dir->dir);
    if (e == nullptr) {
        return errno;  // 0 at the end
    }
    // A name that does not fit has already been read past, so the next call goes on with the entry
    // after it. *result is NULL here as at the end: check the return value first.
    if (kem_strcpy_s(entry->d_name, sizeof entry->d_name, e->d_name) != KEM_EOK) {
        return ENAMETOOLONG;
    }
    *result = entry;
    return 0;
}

int32_t OSAD_CloseDir(OSAD_DIR* dir) {
    if (dir == nullptr) {
        return -1;
    }
    int rc = closedir(dir->dir);
    // Freed whatever closedir answered, so dir is invalid after -1 as well.
    delete dir;
    return rc == 0 ? 0 : -1;
}
