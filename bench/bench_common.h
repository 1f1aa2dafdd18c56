// Small pieces shared by the benchmark programs: a monotonic clock, the
// process's CPU time, the peak resident set size of the process and a
// one-shot event.
#ifndef KEM_BENCH_COMMON_H
#define KEM_BENCH_COMMON_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/resource.h>

namespace kem_bench {

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the process so far (user + system, every thread), in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and CPU time at one moment, and between two.
struct Mark {
    double wall;
    double cpu;
};
struct Span {
    double seconds;
    double cpuSeconds;
};
inline Mark Now() { return Mark{Seconds(), CpuSeconds()}; }
inline Span Since(const Mark& start) {
    const Mark now = Now();
    return Span{now.wall - start.wall, now.cpu - start.cpu};
}

// Peak resident set size of this process so far, in KiB (VmHWM); 0 when unknown.
inline long PeakRssKib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// The line every benchmark program ends with; scripts/bench reads it.
inline void Report(const Span& took, const char* extra = "") {
    std::printf("result seconds=%.6f cpu_seconds=%.6f peak_rss_kib=%ld %s\n", took.seconds, took.cpuSeconds,
                PeakRssKib(), extra);
}

class Event {
public:
    void Set(unsigned code) {
        std::lock_guard<std::mutex> lock(m_);
        code_ = code;
        done_ = true;
        cv_.notify_all();
    }
    unsigned Wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return done_; });
        return code_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    unsigned code_ = 0;
};

}  // namespace kem_bench

#endif  // KEM_BENCH_COMMON_H
