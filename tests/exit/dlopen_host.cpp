// A host that loads the shared library with dlopen, uses it, unloads it with
// dlclose and returns from main at once. The library must stay mapped after
// the dlclose (its threads may still run its code) and the process must end
// cleanly.
//
//   loaded        dlopen, dlclose
//   idle          initialise, log in, log out, uninitialise, then dlclose
//   after-uninit  a login in flight (the server holds its reply), an
//                 uninitialisation that leaves the release to the dispatcher,
//                 then dlclose
//   a transfer case of transfer_cases.h: at its moment the host
//                 uninitialises (the release is left to the dispatcher) and
//                 unloads while the transfer's threads still run
//   a service case of service_cases.h: at its moment the host unloads the
//                 library with the service thread running

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "host_setup.h"
#include "kem_offlinefile.h"
#include "service_cases.h"
#include "transfer_cases.h"

namespace {

using exit_host::HostRecords;
using exit_host::SetupFailed;

struct Library {
    void* handle = nullptr;
    decltype(&kem_offlinefile_init) init = nullptr;
    decltype(&kem_offlinefile_login) login = nullptr;
    decltype(&kem_offlinefile_logout) logout = nullptr;
    decltype(&kem_offlinefile_uninit) uninit = nullptr;
    exit_host::TransferApi transfers;
    exit_host::ServiceApi service;
};

template <typename Fn>
bool Find(void* handle, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    return *fn != nullptr;
}

bool Open(const HostRecords& r, Library* lib) {
    lib->handle = dlopen(r.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    return Find(lib->handle, "kem_offlinefile_init", &lib->init) &&
           Find(lib->handle, "kem_offlinefile_login", &lib->login) &&
           Find(lib->handle, "kem_offlinefile_logout", &lib->logout) &&
           Find(lib->handle, "kem_offlinefile_uninit", &lib->uninit) &&
           Find(lib->handle, "kem_offlinefile_uploadfile", &lib->transfers.upload) &&
           Find(lib->handle, "kem_offlinefile_downloadfile", &lib->transfers.download) &&
           Find(lib->handle, "kem_offlinefile_init", &lib->transfers.init) &&
           Find(lib->handle, "kem_offlinefile_login", &lib->transfers.login) &&
           Find(lib->handle, "ServiceStartup", &lib->service.startup) &&
           Find(lib->handle, "RecvMsgImport", &lib->service.post) &&
           Find(lib->handle, "SendMsgExport", &lib->service.collect);
}

// Unloads the library and checks that it is still mapped.
int CloseAndReturn(const HostRecords& r, Library* lib) {
    if (dlclose(lib->handle) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return exit_host::kSetupFailed;
    }
    void* again = dlopen(r.library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again == nullptr) {
        std::fprintf(stderr, "the library was unmapped by dlclose\n");
        return 4;
    }
    dlclose(again);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HostRecords* r = exit_host::MakeHostRecords(argc, argv);
    Library lib;
    if (!Open(*r, &lib)) return exit_host::kSetupFailed;
    if (r->caseName == "loaded") return CloseAndReturn(*r, &lib);

    bool transfer = false;
    const int caseStatus = exit_host::RunTransferCase(r, lib.transfers, &transfer);
    if (transfer) {
        if (caseStatus != 0) return caseStatus;
        uint32_t ret = lib.uninit();
        if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_uninit", ret);
        return CloseAndReturn(*r, &lib);
    }

    bool service = false;
    const int serviceStatus = exit_host::RunServiceCase(r, lib.service, &service);
    if (service) return serviceStatus != 0 ? serviceStatus : CloseAndReturn(*r, &lib);

    uint32_t ret = lib.init(&r->config);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_init", ret);
    uint32_t status = 0;
    if (r->caseName == "idle") {
        ret = lib.login(&r->login, &r->user, &status);
        if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_login", ret);
        ret = lib.logout();
        if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_logout", ret);
    } else if (r->caseName == "after-uninit") {
        auto login = lib.login;
        std::thread([r, login] {
            uint32_t s = 0;
            login(&r->login, &r->user, &s);
        }).detach();
        exit_host::WaitForGo();
    } else {
        std::fprintf(stderr, "unknown case %s\n", r->caseName.c_str());
        return exit_host::kUsage;
    }
    ret = lib.uninit();
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_uninit", ret);
    return CloseAndReturn(*r, &lib);
}
