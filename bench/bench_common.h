// Small pieces shared by the benchmark programs: a monotonic clock, the peak
// resident set size of the process and a one-shot event.
#ifndef KEM_BENCH_COMMON_H
#define KEM_BENCH_COMMON_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kem_bench {

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
inline void Report(double seconds, const char* extra = "") {
    std::printf("result seconds=%.6f peak_rss_kib=%ld %s\n", seconds, PeakRssKib(), extra);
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

// Exit code of a program whose operation is not in this build.
constexpr int kNotBuilt = 3;

}  // namespace kem_bench

#endif  // KEM_BENCH_COMMON_H
