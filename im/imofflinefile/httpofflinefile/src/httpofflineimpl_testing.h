/*
 * httpofflineimpl_testing.h - settings of the engine that tests may shorten.
 * Internal: not exported from the shared library.
 *
 *  - SetTransferIdleMs: the inactivity limit of single uploads and downloads
 *    started from then on (0 restores the normal 150000 ms).
 *  - SetClock: where the HTTP date texts take the current calendar time
 *    from (NULL restores time()).
 */
#ifndef KEM_HTTPOFFLINEIMPL_TESTING_H
#define KEM_HTTPOFFLINEIMPL_TESTING_H

#include <stdint.h>
#include <time.h>

namespace offline_testing {

void SetTransferIdleMs(uint32_t ms);
void SetClock(time_t (*pfnNow)());

}  // namespace offline_testing

/* The inactivity limit in ms that a transfer timer is started with. */
uint32_t OfflineTransferIdleMs();
/* The current calendar time of the HTTP date texts. */
time_t OfflineNow();

#endif /* KEM_HTTPOFFLINEIMPL_TESTING_H */
