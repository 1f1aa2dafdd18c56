// What the soak program shares between its parts: failures and figures, the
// process's own counters (open files, threads, resident memory), file
// contents made from a seed, and the file servers it runs as child
// processes.
#ifndef KEM_TESTS_SOAK_SOAK_SUPPORT_H
#define KEM_TESTS_SOAK_SOAK_SUPPORT_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace soak {

// A broken promise of the library: printed at once, counted, and the run fails.
void Fail(const std::string& text);
uint64_t FailureCount();
// The first failures, one per line (for the summary).
std::string FirstFailures();

// Figures of the run.
struct Figures {
    std::atomic<uint64_t> operations{0};     // every call the workers made (transfers counted once)
    std::atomic<uint64_t> syncCalls{0};
    std::atomic<uint64_t> uploads{0};
    std::atomic<uint64_t> multiPartUploads{0};
    std::atomic<uint64_t> downloads{0};
    std::atomic<uint64_t> linkDownloads{0};  // mode 1: the signed POST through a share link
    std::atomic<uint64_t> results{0};
    std::atomic<uint64_t> successes{0};      // transfers that ended with code 0 and status 200
    std::atomic<uint64_t> bytesCompared{0};
    std::atomic<uint64_t> cancels{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<uint64_t> staleCancels{0};   // cancels of a handle whose transfer had just reported
    std::atomic<uint64_t> tolerated{0};      // failures of calls that an event overlapped
    std::atomic<uint64_t> reloginStarts{0};  // login-state callback (1, 0)
    std::atomic<uint64_t> reloginEnds{0};    // (0, code)
    std::atomic<uint64_t> reloginFailures{0};
    std::atomic<uint64_t> logoutLogins{0};
    std::atomic<uint64_t> uninitInits{0};
    std::atomic<uint64_t> restarts{0};
    std::atomic<uint64_t> quietChecks{0};
};
Figures& Stats();

// The process's counters.
size_t OpenFiles();      // entries of /proc/self/fd
size_t Threads();        // entries of /proc/self/task
std::string OpenFileList();  // "fd->target" of each, for a report
uint64_t ResidentKiB();  // from /proc/self/statm

// Contents made from a seed: the same (seed, size) always gives the same bytes.
bool WriteSeeded(const std::string& path, uint64_t seed, uint64_t size);
// Whether the file holds exactly those bytes; `why` says where it differs.
bool HoldsSeeded(const std::string& path, uint64_t seed, uint64_t size, std::string* why);

// A file server of one mode, run as a child process of the program over
// HTTPS with a given certificate; a restart comes back on the same port.
class ServerProcess {
public:
    ServerProcess(std::string program, int mode, std::string certFile, std::string keyFile, std::string workDir);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Start();      // first start: any port; later starts: the same port
    void Kill();       // SIGKILL, as a crash would end it
    void Stop();       // SIGTERM and wait
    int mode() const { return mode_; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }
    const std::string& userId() const { return userId_; }
    uint64_t starts() const { return starts_; }  // successful starts so far

private:
    std::string program_;
    int mode_;
    std::string certFile_;
    std::string keyFile_;
    std::string readyFile_;
    std::string logFile_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
    std::string userId_;
    uint64_t starts_ = 0;
};

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Pw-alice-7391";

}  // namespace soak

#endif  // KEM_TESTS_SOAK_SOAK_SUPPORT_H
