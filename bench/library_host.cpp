// A host of the library for the benchmarks: it logs in to a cloud-drive
// server (mode 1) over HTTPS, runs one operation and prints how long the
// operation took and the peak memory of the process.
//
//   library_host <server URL> <CA file> <login> <password> <extra CA file> OP ARGS
//     download <URL> <output file>   one download to a file
//     upload <file>                  one upload (one request) to the root folder
//     parts <file>                   one upload in parts (the library's part size, 3 at once)
//     list <count> <drive id>        <count> listings of the drive's root folder in a row
//
// The extra CA file (or "-") is trusted besides the server's CA, for a
// download from another server. The log level is 1 (errors only), or
// BENCH_LOG_LEVEL when set; the log goes to the working directory.

#include "bench_common.h"
#include "host_common.h"
#include "kem_offlinefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

kem_bench::Event g_done;

void OnResult(uint32_t, uint32_t result, OfflineRspResult*, void*) { g_done.Set(result); }

int Fail(const char* what, uint32_t code) { return kem_bench::HostFail("library_host", what, code); }

// Waits for the transfer's result, or answers how it failed to start.
int RunTransfer(const char* op, uint32_t started) {
    if (started != OFFLINE_OK) return Fail(op, started);
    return static_cast<int>(g_done.Wait());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s <server URL> <CA file> <login> <password> <extra CA|-> OP ARGS\n", argv[0]);
        return 2;
    }
    char* url = argv[1];
    char* caFile = argv[2];
    const std::string op = argv[6];
    if (kem_bench::StartAndLogIn("library_host", url, caFile, argv[3], argv[4], argv[5], op == "parts") != 0) {
        return 1;
    }
    uint32_t rc = 0;

    int result = 0;
    const kem_bench::Mark start = kem_bench::Now();
    uint32_t handle = 0;
    if (op == "download" && argc >= 9) {
        OfflineDownFileInfo down = {};
        down.pcfile_down_url = argv[7];
        down.pcfile_path = argv[8];
        result = RunTransfer("download", kem_offlinefile_downloadfile(&down, &handle, nullptr, OnResult));
    } else if (op == "upload" || op == "parts") {
        OfflineUpFileInfo up = {};
        up.file_path = argv[7];
        std::string name = std::string("bench-") + std::to_string(static_cast<long>(start.wall * 1000));
        up.file_name = &name[0];
        up.parent_id = const_cast<char*>("0");
        result = RunTransfer("upload", kem_offlinefile_uploadfile(&up, &handle, nullptr, OnResult));
    } else if (op == "list" && argc >= 9) {
        const long count = std::strtol(argv[7], nullptr, 10);
        for (long i = 0; i < count && result == 0; ++i) {
            OfflineListSubset subset = {};
            subset.limit = 100;
            subset.group_space_id = argv[8];
            OfflineDirectoryInfo* directory = nullptr;
            OfflineHttpInfo info = {};
            rc = kem_offlinefile_listsubdirectory(&subset, &directory, &info);
            if (rc != OFFLINE_OK) {
                result = Fail("list", rc);
            }
            if (directory != nullptr) kem_offlinefile_releasedirectory(directory);
        }
    } else {
        result = Fail("unknown operation", 0);
    }
    const kem_bench::Span elapsed = kem_bench::Since(start);
    if (result == 0) {
        kem_bench::Report(elapsed);
    } else if (result != 1) {
        Fail(op.c_str(), static_cast<uint32_t>(result));
        result = 1;
    }
    kem_offlinefile_logout();
    kem_offlinefile_uninit();
    return result;
}
