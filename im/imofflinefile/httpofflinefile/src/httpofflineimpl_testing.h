/*
 * httpofflineimpl_testing.h - settings of the engine that tests may shorten.
 * Internal: not exported from the shared library.
 *
 *  - SetTransferIdleMs: the inactivity limit of single uploads and downloads
 *    started from then on (0 restores the normal 150000 ms).
 */
#ifndef KEM_HTTPOFFLINEIMPL_TESTING_H
#define KEM_HTTPOFFLINEIMPL_TESTING_H

#include <stdint.h>

namespace offline_testing {

void SetTransferIdleMs(uint32_t ms);

}  // namespace offline_testing

/* The inactivity limit in ms that a transfer timer is started with. */
uint32_t OfflineTransferIdleMs();

#endif /* KEM_HTTPOFFLINEIMPL_TESTING_H */
