/*
 * Drains the transport's free handles, then returns them in a chosen order, so that a given handle
 * number is issued next.
 */
#include "support/transport_handles.h"

#include <cstring>
#include <vector>

#include "platform/httptrans/httpapi.h"

namespace kem_testing {

bool ReissueNext(uint32_t handle) {
    stHttpHangleConfig config;
    std::memset(&config, 0, sizeof config);
    std::vector<uint32_t> taken;
    uint32_t h = 0;
    // The size check bounds the loop even if creation never fails.
    while (taken.size() <= HTTPAPI_MAX_HANDLES && HTTPAPI_CreateHandle(&config, nullptr, &h) == HTTPAPI_OK) {
        taken.push_back(h);
    }
    bool found = false;
    for (uint32_t t : taken) {
        if (t == handle) {
            found = true;
            HTTPAPI_ReleaseHandle(t);
        }
    }
    // Also runs when handle was not found, returning everything taken.
    for (uint32_t t : taken) {
        if (t != handle) HTTPAPI_ReleaseHandle(t);
    }
    return found;
}

}  // namespace kem_testing
