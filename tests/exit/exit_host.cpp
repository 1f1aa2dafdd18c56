// A host that ends while the library's threads are still at work: each case
// leaves some of them running (a login, its server probe, the logout thread,
// a token refresh, the dispatcher completing a deferred uninitialisation,
// session calls racing on several threads, the transfers of
// transfer_cases.h, an inactivity expiry, the service thread of
// service_cases.h) and returns from main at once.
// The process must then end cleanly, whatever those threads are doing.
//
// It drives the library through its exported functions; only the refresh
// case reaches into the engine, to fire the refresh timer now instead of ten
// minutes after the login, the inactivity cases shorten the transfers'
// inactivity limit, and the OpenSSL case calls the cipher layer. A new case
// is a function and a row of kCases (and a row of the parent test's table).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host_setup.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "kem_offlinefile.h"
#include "platform/cipher/kem_crypt.h"
#include "platform/osad/osad_testing.h"
#include "service_cases.h"
#include "transfer_cases.h"

namespace {

using exit_host::HostRecords;
using exit_host::SetupFailed;
using exit_host::WaitForGo;

const exit_host::TransferApi kApi = {&kem_offlinefile_init, &kem_offlinefile_login, &kem_offlinefile_uploadfile,
                                     &kem_offlinefile_downloadfile};
const exit_host::ServiceApi kService = {&ServiceStartup, &RecvMsgImport, &SendMsgExport};

uint32_t LogIn(HostRecords* r) {
    uint32_t status = 0;
    return kem_offlinefile_login(&r->login, &r->user, &status);
}

int InitAndLogIn(HostRecords* r) { return exit_host::InitAndLogIn(r, kApi); }

template <typename Fn>
void Detached(Fn fn) {
    std::thread(fn).detach();
}

// The server holds the reply of the login (or of its probe): the process
// ends with the login thread inside its exchange.
int ExitDuringLogin(HostRecords* r) {
    uint32_t ret = kem_offlinefile_init(&r->config);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_init", ret);
    Detached([r] { LogIn(r); });
    WaitForGo();
    return 0;
}

// The server holds the logout's reply: the host's thread waits in
// kem_offlinefile_logout, the logout thread sends.
int ExitDuringLogoutWait(HostRecords* r) {
    if (int failed = InitAndLogIn(r)) return failed;
    Detached([] { kem_offlinefile_logout(); });
    WaitForGo();
    return 0;
}

// The logout returns as soon as the login is gone; its thread still ends
// its work when main returns.
int ExitRightAfterLogout(HostRecords* r) {
    if (int failed = InitAndLogIn(r)) return failed;
    uint32_t ret = kem_offlinefile_logout();
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_logout", ret);
    return 0;
}

// The uninitialisation finds the login's block busy (the server holds the
// login's reply) and leaves the release to the dispatcher.
int ExitRightAfterUninit(HostRecords* r) {
    uint32_t ret = kem_offlinefile_init(&r->config);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_init", ret);
    Detached([r] { LogIn(r); });
    WaitForGo();
    ret = kem_offlinefile_uninit();
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_uninit", ret);
    return 0;
}

// The refresh timer fires now; the server holds the refresh's reply.
int ExitDuringRefresh(HostRecords* r) {
    if (int failed = InitAndLogIn(r)) return failed;
    uint32_t fired = osad_testing::FireTimersNow(&CHTTPOfflineImpl::RefreshTokenTimerProc);
    if (fired != 1) return SetupFailed("firing the refresh timer", fired);
    WaitForGo();
    return 0;
}

// Session calls race on four threads; main returns once every thread has
// gone round a few times, whatever each is doing at that moment.
int ExitAfterRacingCalls(HostRecords* r) {
    uint32_t ret = kem_offlinefile_init(&r->config);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_init", ret);
    constexpr int kThreads = 4;
    static std::atomic<int> rounds[kThreads];
    Detached([r] {
        for (;; rounds[0]++) {
            LogIn(r);
            kem_offlinefile_logout();
        }
    });
    Detached([] {
        for (uint32_t h = 0;; ++h, rounds[1]++) {
            kem_offlinefile_release(h % 40);
            kem_offlinefile_cancel((h * 7) % 40);
        }
    });
    Detached([r] {
        for (;; rounds[2]++) {
            kem_offlinefile_uninit();
            kem_offlinefile_init(&r->config);
        }
    });
    Detached([r] {
        for (;; rounds[3]++) {
            LogIn(r);
            kem_offlinefile_uninitlogout();
            kem_offlinefile_init(&r->config);
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        while (rounds[t].load() < 3) std::this_thread::yield();
    }
    return 0;
}

// After a login over TLS, the host's exit handlers (registered before the
// library's first call, so they run after any handler of the libraries)
// still find OpenSSL working.
void UseOpenSslAtExit() {
    unsigned char bytes[16];
    uint32_t ret = KEM_CPYPT_RealRandom(bytes, sizeof bytes);
    if (ret != KEM_CRYPT_OK) {
        std::fprintf(stderr, "OpenSSL was cleaned up before the host's exit handler: 0x%08x\n", ret);
        _exit(5);
    }
}

int ExitWithAHandlerUsingOpenSsl(HostRecords* r) {
    std::atexit(&UseOpenSslAtExit);
    return InitAndLogIn(r);
}

// The server stops taking the transfer; its inactivity limit, shortened,
// runs out, and the host returns as soon as the result callback the expiry
// makes has been called: the expiry goes on in the library.
constexpr uint32_t kShortIdleMs = 200;

void ShortenInactivityLimit() {
    offline_testing::SetTransferIdleMs(kShortIdleMs);
    exit_host::g_bCallbackLingers.store(false);
}

int ExitDuringUploadExpiry(HostRecords* r) {
    ShortenInactivityLimit();
    return exit_host::ReturnFromTheResult(exit_host::StartUpload(r, kApi, 16 * exit_host::kMiB, false));
}

int ExitDuringDownloadExpiry(HostRecords* r) {
    ShortenInactivityLimit();
    return exit_host::ReturnFromTheResult(exit_host::StartDownload(r, kApi));
}

struct Case {
    const char* name;
    int (*run)(HostRecords*);
};

const Case kCases[] = {
    {"login", &ExitDuringLogin},
    {"logout-wait", &ExitDuringLogoutWait},
    {"after-logout", &ExitRightAfterLogout},
    {"after-uninit", &ExitRightAfterUninit},
    {"refresh", &ExitDuringRefresh},
    {"racing-calls", &ExitAfterRacingCalls},
    {"openssl-at-exit", &ExitWithAHandlerUsingOpenSsl},
    {"upload-expiry", &ExitDuringUploadExpiry},
    {"download-expiry", &ExitDuringDownloadExpiry},
};

}  // namespace

int main(int argc, char** argv) {
    HostRecords* records = exit_host::MakeHostRecords(argc, argv);
    for (const Case& c : kCases) {
        if (records->caseName == c.name) return c.run(records);
    }
    bool known = false;
    int status = exit_host::RunTransferCase(records, kApi, &known);
    if (!known) status = exit_host::RunServiceCase(records, kService, &known);
    if (!known) std::fprintf(stderr, "unknown case %s\n", records->caseName.c_str());
    return status;
}
