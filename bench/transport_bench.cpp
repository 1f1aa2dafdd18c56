// The HTTPS transport on its own, for the figures that do not need a whole
// operation: synchronous exchanges in a row (kept connections), a download
// to a file and a whole-file upload, each against what curl does with the
// same URL (scripts/bench runs both and prints the ratio).
//
//   transport_bench sync <url> <ca file> <count>
//   transport_bench download <url> <ca file> <output file>
//   transport_bench upload <url> <ca file> <input file>      (PUT)

#include "bench_common.h"
#include "platform/httptrans/httpapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

kem_bench::Event g_done;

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
        const double start = kem_bench::Seconds();
        for (long i = 0; i < count && rc == 0; ++i) {
            // A handle per exchange, as the engine makes them.
            uint32_t handle = MakeHandle(url, ca, "GET");
            stHttpRsp* reply = nullptr;
            uint32_t code = handle == UINT32_MAX ? 1u : HTTPAPI_ReqSynSend(handle, &reply);
            if (code != HTTPAPI_OK || reply->ulStatusCode != 200) rc = Fail("exchange", code);
            HTTPAPI_ReleaseSynRsp(reply);
            HTTPAPI_ReleaseHandle(handle);
        }
        if (rc == 0) kem_bench::Report(kem_bench::Seconds() - start);
    } else if (mode == "download" || mode == "upload") {
        const bool down = mode == "download";
        uint32_t handle = MakeHandle(url, ca, down ? "GET" : "PUT");
        if (handle == UINT32_MAX) return Fail("handle", 0);
        const double start = kem_bench::Seconds();
        uint32_t code = down ? HTTPAPI_DownloadFile(handle, argv[4], nullptr, OnComplete)
                             : HTTPAPI_UploadFile(handle, argv[4], nullptr, OnComplete);
        if (code != HTTPAPI_OK) return Fail("start", code);
        unsigned result = g_done.Wait();
        const double elapsed = kem_bench::Seconds() - start;
        if (result < 200 || result >= 300) {
            rc = Fail(mode.c_str(), result);
        } else {
            kem_bench::Report(elapsed);
        }
        HTTPAPI_ReleaseHandle(handle);
    } else {
        rc = Fail("unknown mode", 0);
    }
    HTTPAPI_UnInit();
    return rc;
}
