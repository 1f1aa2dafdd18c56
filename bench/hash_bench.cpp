// Throughput of our MD5 and SHA-256 beside OpenSSL's on the same buffers, in
// the same run, with the ratio ours / OpenSSL printed at the end.
//
//   scripts/bench hash_bench [--benchmark_filter=...]

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "hash/sha256.h"
#include "zr_md5.h"

namespace {

// Both sizes are benchmark arguments and also the suffix of the run names PrintRatios looks up, so
// a new size needs an Arg on all four registrations and an entry in that loop.
constexpr size_t kSmall = size_t{1} << 20;  // 1 MiB
// Sets the length of the shared buffer, so no case may ask for more. At 2^28 it also fits the
// 32-bit length our update functions take.
constexpr size_t kLarge = size_t{1} << 28;  // 256 MiB

// One pseudo-random buffer of the largest size, shared by every case.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(kLarge);
        // The fixed seed gives the same bytes in every run. It must not be zero: xorshift would
        // then yield zeros for ever.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : v) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
        return v;
    }();
    return data;
}

void OursMd5(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // ZR_MD5Update takes a non-const pointer; the cast relies on it only reading, since the other
    // cases hash the same buffer.
    auto* data = const_cast<unsigned char*>(Data().data());
    unsigned char digest[16];
    for (auto _ : state) {
        ZR_MD5_CTX ctx;
        // ZR_MD5Final zeroes the context, so each pass has to initialise it again, inside the
        // timed loop.
        ZR_MD5Init(&ctx);
        ZR_MD5Update(&ctx, data, static_cast<uint32_t>(n));
        ZR_MD5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    // This produces the bytes_per_second counter that RatioReporter collects; without it the run
    // gets no ratio.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OursSha256(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* data = Data().data();
    unsigned char digest[SHA256_DIGEST_BYTES];
    for (auto _ : state) {
        SHA256_CTX ctx;
        SHA256Init(&ctx);
        SHA256Update(&ctx, data, static_cast<uint32_t>(n));
        SHA256Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// One context serves all iterations: EVP_DigestInit_ex resets it, which keeps allocation out of
// the timed loop.
void OpenSslDigest(benchmark::State& state, const EVP_MD* md) {
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* data = Data().data();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data, n);
        EVP_DigestFinal_ex(ctx, digest, &digestLen);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void OpenSslMd5(benchmark::State& state) { OpenSslDigest(state, EVP_md5()); }
void OpenSslSha256(benchmark::State& state) { OpenSslDigest(state, EVP_sha256()); }

// The library builds run names from these function names, so a rename must be repeated in kPairs.
BENCHMARK(OursMd5)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslMd5)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSha256)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslSha256)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the bytes per second of every run kept by
// name ("OursMd5/1048576") for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records the rates first, then hands the same runs to the base class, which prints the usual
    // console table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips failed runs and the aggregates (mean, median) that repetitions add, leaving
            // measured runs only.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                // Repetitions: keep the best.
                double& best = rates_[run.benchmark_name()];
                // A new entry starts at 0, so the first positive rate is stored; rates of 600, 620
                // and 610 MB/s leave 620.
                if (it->second.value > best) {
                    best = it->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        static const char* const kPairs[][3] = {
            {"MD5", "OursMd5", "OpenSslMd5"},
            {"SHA-256", "OursSha256", "OpenSslSha256"},
        };
        std::printf("\n%-8s %10s %12s %14s %8s\n", "digest", "size", "ours MB/s", "OpenSSL MB/s", "ratio");
        for (const auto& pair : kPairs) {
            for (size_t size : {kSmall, kLarge}) {
                const std::string suffix = "/" + std::to_string(size);
                auto ours = rates_.find(std::string(pair[1]) + suffix);
                auto theirs = rates_.find(std::string(pair[2]) + suffix);
                // A run excluded by --benchmark_filter has no entry, so its pair is left out. The
                // last test prevents a division by zero.
                if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0) {
                    continue;
                }
                // Sizes are in MiB (2^20) but rates in MB (10^6). Rates of 600e6 and 800e6 print
                // 600.0, 800.0 and 0.750; above 1 ours is faster.
                std::printf("%-8s %7zu MiB %12.1f %14.1f %8.3f\n", pair[0], size >> 20, ours->second / 1e6,
                            theirs->second / 1e6, ours->second / theirs->second);
            }
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so whatever remains is an
    // error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    (void)Data();  // fill the buffer before the first timing
    // Must outlive the run, because PrintRatios reads the rates gathered during it.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
