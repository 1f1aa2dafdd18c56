#include "soak_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace soak {

namespace {

std::mutex& FailMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<std::string>& FailTexts() {
    static auto* texts = new std::vector<std::string>;
    return *texts;
}

std::atomic<uint64_t> g_failures{0};

size_t CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return 0;
    }
    size_t count = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// xorshift64* from the seed and the block number, so that any part of a
// file can be made again on its own.
void FillBlock(uint64_t seed, uint64_t block, unsigned char* out, size_t len) {
    uint64_t state = (seed ^ 0x9E3779B97F4A7C15ull) + block * 0xD1B54A32D192ED03ull;
    if (state == 0) {
        state = 1;
    }
    for (size_t i = 0; i < len; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        uint64_t word = state * 0x2545F4914F6CDD1Dull;
        std::memcpy(out + i, &word, len - i < 8 ? len - i : 8);
    }
}

constexpr size_t kBlock = 64 * 1024;

}  // namespace

void Fail(const std::string& text) {
    ++g_failures;
    std::fprintf(stderr, "FAIL: %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(FailMutex());
    if (FailTexts().size() < 40) {
        FailTexts().push_back(text);
    }
}

uint64_t FailureCount() { return g_failures.load(); }

std::string FirstFailures() {
    std::lock_guard<std::mutex> lock(FailMutex());
    std::string out;
    for (const std::string& text : FailTexts()) {
        out += "  " + text + "\n";
    }
    return out;
}

Figures& Stats() {
    static Figures* figures = new Figures;
    return *figures;
}

size_t OpenFiles() {
    size_t n = CountEntries("/proc/self/fd");
    return n > 0 ? n - 1 : 0;  // the directory being read
}

size_t Threads() { return CountEntries("/proc/self/task"); }

std::string OpenFileList() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return out;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[512] = {0};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out += std::string(entry->d_name) + "->" + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + " ";
    }
    closedir(dir);
    return out;
}

uint64_t ResidentKiB() {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    in >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

bool WriteSeeded(const std::string& path, uint64_t seed, uint64_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> buf(kBlock);
    bool ok = true;
    for (uint64_t block = 0; ok && block * kBlock < size; ++block) {
        size_t len = static_cast<size_t>(std::min<uint64_t>(kBlock, size - block * kBlock));
        FillBlock(seed, block, buf.data(), len);
        ok = std::fwrite(buf.data(), 1, len, file) == len;
    }
    return std::fclose(file) == 0 && ok;
}

bool HoldsSeeded(const std::string& path, uint64_t seed, uint64_t size, std::string* why) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *why = "no local file";
        return false;
    }
    std::vector<unsigned char> want(kBlock);
    std::vector<unsigned char> got(kBlock + 1);
    bool same = true;
    uint64_t block = 0;
    for (; same && block * kBlock < size; ++block) {
        size_t len = static_cast<size_t>(std::min<uint64_t>(kBlock, size - block * kBlock));
        FillBlock(seed, block, want.data(), len);
        size_t n = std::fread(got.data(), 1, len, file);
        if (n != len || std::memcmp(want.data(), got.data(), len) != 0) {
            *why = "the bytes differ in block " + std::to_string(block) + " (" + std::to_string(n) + " of " +
                   std::to_string(len) + " read)";
            same = false;
        }
    }
    if (same && std::fread(got.data(), 1, 1, file) != 0) {
        *why = "the local file is longer than " + std::to_string(size) + " bytes";
        same = false;
    }
    std::fclose(file);
    return same;
}

// ---------------------------------------------------------------------------
// File servers
// ---------------------------------------------------------------------------

ServerProcess::ServerProcess(std::string program, int mode, std::string certFile, std::string keyFile,
                             std::string workDir)
    : program_(std::move(program)),
      mode_(mode),
      certFile_(std::move(certFile)),
      keyFile_(std::move(keyFile)),
      readyFile_(workDir + "/server" + std::to_string(mode) + ".ready"),
      logFile_(workDir + "/server" + std::to_string(mode) + ".log") {}

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::Start() {
    std::remove(readyFile_.c_str());
    std::vector<std::string> args = {program_, "--mode", std::to_string(mode_), "--port", std::to_string(port_),
                                     "--tls", "--cert", certFile_, "--key", keyFile_, "--user",
                                     std::string(kUser) + ":" + kPassword, "--ready-file", readyFile_};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(readyFile_);
        std::string line;
        std::string url;
        std::string user;
        bool ready = false;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            std::string a;
            std::string b;
            words >> key >> a >> b;
            if (key == "listening") url = a;
            if (key == "user" && a == kUser) user = b;
            if (key == "ready") ready = true;
        }
        if (ready) {
            url_ = url;
            userId_ = user;
            port_ = std::atoi(url.substr(url.rfind(':') + 1).c_str());
            ++starts_;
            return !url_.empty() && !userId_.empty();
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // it ended (the port may still be held): the caller tries again
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ServerProcess::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void ServerProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace soak
