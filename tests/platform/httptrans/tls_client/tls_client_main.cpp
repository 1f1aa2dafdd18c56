// A client of the transport in a process of its own, so that the test that
// starts it can give it an OpenSSL configuration of its choice (read once,
// when OpenSSL is first set up). Trusts the CA of the PEM file given first,
// GETs every URL given after it, and prints one line per URL: the transport
// code and the failure reason.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/httptrans/httpapi.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream in(argv[1]);
    std::stringstream pem;
    pem << in.rdbuf();
    std::string ca = pem.str();
    stHttpInitPara para{};
    para.uiHandleNum = 4;
    if (HTTPAPI_Init(&para) != HTTPAPI_OK) return 3;
    char* cert = &ca[0];
    if (HTTPAPI_SetSystemTrustCAsAdapt(&cert, 1) != HTTPAPI_OK) return 4;
    for (int i = 2; i < argc; ++i) {
        stHttpHangleConfig config;
        std::memset(&config, 0, sizeof config);
        config.uiTlsMode = 1;
        config.uiTimeout = 10;
        config.uiConnectTimeout = 5;
        uint32_t handle = 0;
        if (HTTPAPI_CreateHandle(&config, nullptr, &handle) != HTTPAPI_OK) return 5;
        stRequestLine line{const_cast<char*>("GET"), argv[i]};
        stHttpRsp* reply = nullptr;
        uint32_t code = HTTPAPI_SetRequestLine(handle, &line);
        if (code == HTTPAPI_OK) code = HTTPAPI_ReqSynSend(handle, &reply);
        char reason[HTTPAPI_MAX_REASON];
        HTTPAPI_GetFailureReason(handle, reason, sizeof reason);
        std::printf("%u %s\n", code, reason);
        HTTPAPI_ReleaseSynRsp(reply);
        HTTPAPI_ReleaseHandle(handle);
    }
    HTTPAPI_UnInit();
    return 0;
}
