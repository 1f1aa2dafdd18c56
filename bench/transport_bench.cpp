// The HTTPS transport on its own, for the figures that do not need a whole
// operation: synchronous exchanges in a row (kept connections), a download
// to a file and a whole-file upload, each against what curl does with the
// same URL (scripts/bench runs both and prints the ratio).
//
//   transport_bench sync <url> <ca file> <count>
//   transport_bench download <url> <ca file> <output file>
//   transport_bench upload <url> <ca file> <input file>      (PUT)
//   transport_bench parts <url prefix> <ca file> <input file> <part MiB> <in flight>
//       the file in parts, each PUT to <url prefix><part number>, <in flight>
//       at a time

#include "bench_common.h"
#include "platform/httptrans/httpapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

kem_bench::Event g_done;

// Part uploads: which part each handle carries, and the completions.
struct PartRun {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> finished;  // handles whose part is done
    unsigned failures = 0;
} g_parts;

uint32_t OnPartComplete(uint32_t handle, uint32_t code, stHttpRsp* reply, uintptr_t) {
    std::lock_guard<std::mutex> lock(g_parts.m);
    if (code != 0 || reply == nullptr || reply->ulStatusCode < 200 || reply->ulStatusCode >= 300) ++g_parts.failures;
    g_parts.finished.push_back(handle);
    g_parts.cv.notify_all();
    return 0;
}

uint32_t OnComplete(uint32_t, uint32_t code, stHttpRsp* reply, uintptr_t) {
    unsigned status = reply != nullptr ? reply->ulStatusCode : 0;
    g_done.Set(code != 0 ? 1000u + code : status);
    return 0;
}

uint32_t MakeHandle(const char* url, const char* ca, const char* method) {
    stHttpHangleConfig config;
    std::memset(&config, 0, sizeof config);
    config.uiTlsMode = 2;
    config.stTlsPara.ca_cert_path = const_cast<char*>(ca);
    config.uiTimeout = 60;
    config.uiConnectTimeout = 10;
    uint32_t handle = 0;
    if (HTTPAPI_CreateHandle(&config, nullptr, &handle) != HTTPAPI_OK) return UINT32_MAX;
    stRequestLine line{const_cast<char*>(method), const_cast<char*>(url)};
    if (HTTPAPI_SetRequestLine(handle, &line) != HTTPAPI_OK) return UINT32_MAX;
    return handle;
}

int Fail(const char* what, unsigned code) {
    std::fprintf(stderr, "transport_bench: %s failed (%u)\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s sync|download|upload <url> <ca file> <count|file>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const char* url = argv[2];
    const char* ca = argv[3];
    stHttpInitPara para{};
    para.uiHandleNum = 8;
    if (HTTPAPI_Init(&para) != HTTPAPI_OK) return Fail("init", 0);
    int rc = 0;
    if (mode == "sync") {
        const long count = std::strtol(argv[4], nullptr, 10);
        // One exchange first, untimed, as the login before a host's listings:
        // the first connection reads the system's trust store.
        kem_bench::Mark start = kem_bench::Now();
        for (long i = -1; i < count && rc == 0; ++i) {
            if (i == 0) start = kem_bench::Now();
            // A handle per exchange, as the engine makes them.
            uint32_t handle = MakeHandle(url, ca, "GET");
            stHttpRsp* reply = nullptr;
            uint32_t code = handle == UINT32_MAX ? 1u : HTTPAPI_ReqSynSend(handle, &reply);
            if (code != HTTPAPI_OK || reply->ulStatusCode != 200) rc = Fail("exchange", code);
            HTTPAPI_ReleaseSynRsp(reply);
            HTTPAPI_ReleaseHandle(handle);
        }
        if (rc == 0) kem_bench::Report(kem_bench::Since(start));
    } else if (mode == "download" || mode == "upload") {
        const bool down = mode == "download";
        uint32_t handle = MakeHandle(url, ca, down ? "GET" : "PUT");
        if (handle == UINT32_MAX) return Fail("handle", 0);
        const kem_bench::Mark start = kem_bench::Now();
        uint32_t code = down ? HTTPAPI_DownloadFile(handle, argv[4], nullptr, OnComplete)
                             : HTTPAPI_UploadFile(handle, argv[4], nullptr, OnComplete);
        if (code != HTTPAPI_OK) return Fail("start", code);
        unsigned result = g_done.Wait();
        const kem_bench::Span elapsed = kem_bench::Since(start);
        if (result < 200 || result >= 300) {
            rc = Fail(mode.c_str(), result);
        } else {
            kem_bench::Report(elapsed);
        }
        HTTPAPI_ReleaseHandle(handle);
    } else if (mode == "parts" && argc >= 7) {
        const uint64_t partSize = std::strtoull(argv[5], nullptr, 10) << 20;
        const int inFlight = std::atoi(argv[6]);
        FILE* file = std::fopen(argv[4], "rb");
        if (file == nullptr || partSize == 0 || inFlight <= 0) return Fail("parts arguments", 0);
        std::fseek(file, 0, SEEK_END);
        const uint64_t size = static_cast<uint64_t>(std::ftell(file));
        std::fclose(file);
        const uint32_t parts = static_cast<uint32_t>((size + partSize - 1) / partSize);
        std::vector<uint32_t> idle;
        for (int i = 0; i < inFlight; ++i) {
            uint32_t handle = MakeHandle(url, ca, "PUT");
            if (handle == UINT32_MAX) return Fail("handle", 0);
            idle.push_back(handle);
        }
        const kem_bench::Mark start = kem_bench::Now();
        uint32_t next = 1;
        uint32_t done = 0;
        while (done < parts && rc == 0) {
            while (!idle.empty() && next <= parts) {
                uint32_t handle = idle.back();
                idle.pop_back();
                std::string target = std::string(url) + std::to_string(next);
                stRequestLine line{const_cast<char*>("PUT"), &target[0]};
                uint64_t offset = static_cast<uint64_t>(next - 1) * partSize;
                stHttpPartInfo part{next, static_cast<uint32_t>(partSize),
                                    static_cast<uint32_t>(size - offset < partSize ? size - offset : partSize)};
                uint32_t code = HTTPAPI_SetRequestLine(handle, &line);
                if (code == HTTPAPI_OK) code = HTTPAPI_UploadFilePart(handle, argv[4], &part, nullptr, OnPartComplete);
                if (code != HTTPAPI_OK) rc = Fail("part start", code);
                ++next;
            }
            std::unique_lock<std::mutex> lock(g_parts.m);
            g_parts.cv.wait(lock, [] { return !g_parts.finished.empty(); });
            for (uint32_t handle : g_parts.finished) idle.push_back(handle);
            done += static_cast<uint32_t>(g_parts.finished.size());
            g_parts.finished.clear();
            if (g_parts.failures != 0) rc = Fail("part", g_parts.failures);
        }
        if (rc == 0) kem_bench::Report(kem_bench::Since(start));
        for (uint32_t handle : idle) HTTPAPI_ReleaseHandle(handle);
    } else {
        rc = Fail("unknown mode", 0);
    }
    HTTPAPI_UnInit();
    return rc;
}
