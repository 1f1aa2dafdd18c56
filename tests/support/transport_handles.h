// The transport issues free handles round-robin: a released handle comes
// back only after every other free one. Tests that show what happens when a
// handle number goes at once to the next exchange make it come back first.
#ifndef KEM_TESTS_SUPPORT_TRANSPORT_HANDLES_H
#define KEM_TESTS_SUPPORT_TRANSPORT_HANDLES_H

#include <cstdint>

namespace kem_testing {

// Makes `handle` the next one HTTPAPI_CreateHandle issues: takes every free
// handle, then gives `handle` back first and the others after it. False
// (and nothing changed) when `handle` is not free. Nothing else may take
// handles meanwhile.
bool ReissueNext(uint32_t handle);

}  // namespace kem_testing

#endif  // KEM_TESTS_SUPPORT_TRANSPORT_HANDLES_H
