// Settings of the engine that tests may shorten.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"

#include <atomic>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

namespace {

std::atomic<uint32_t> g_ulTransferIdleMs{0};

}  // namespace

namespace offline_testing {

void SetTransferIdleMs(uint32_t ms) { g_ulTransferIdleMs.store(ms); }

}  // namespace offline_testing

uint32_t OfflineTransferIdleMs() {
    const uint32_t ms = g_ulTransferIdleMs.load();
    return ms != 0 ? ms : OFFLINE_TRANSFER_IDLE_MS;
}
