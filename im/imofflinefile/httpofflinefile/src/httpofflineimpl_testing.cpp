// Settings of the engine that tests may shorten.

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"

#include <atomic>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

namespace {

std::atomic<uint32_t> g_ulTransferIdleMs{0};
std::atomic<time_t (*)()> g_pfnNow{nullptr};

}  // namespace

namespace offline_testing {

void SetTransferIdleMs(uint32_t ms) { g_ulTransferIdleMs.store(ms); }

void SetClock(time_t (*pfnNow)()) { g_pfnNow.store(pfnNow); }

}  // namespace offline_testing

uint32_t OfflineTransferIdleMs() {
    const uint32_t ms = g_ulTransferIdleMs.load();
    return ms != 0 ? ms : OFFLINE_TRANSFER_IDLE_MS;
}

time_t OfflineNow() {
    time_t (*pfnNow)() = g_pfnNow.load();
    return pfnNow != nullptr ? pfnNow() : time(nullptr);
}
