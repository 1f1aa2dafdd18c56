/*
 * osad_testing.h - a small window into the OS adapter's timers for tests.
 * Internal: not exported from the shared library.
 *
 *  - SetTimerIntervalDivisor: every interval started from then on runs for
 *    (asked ms / divisor) ms, at least 1 ms; 1 restores real intervals. The
 *    interval a timer reports stays the one it was started with.
 *  - FireTimersNow: the pending expiry of every live, started timer whose
 *    procedure is proc happens now: the procedure is called on the calling
 *    thread before this returns (a timer whose previous call is still running
 *    is passed over, as a normal expiry would be), and its next expiry comes
 *    one interval later. Returns the number of procedures called.
 *  - LiveTimers / GetTimerInfo: the live (not yet freed) timers of a
 *    procedure, or one timer, with the interval in ms it was last started
 *    with (0 when never started) and whether it is started.
 */
#ifndef KEM_OSAD_TESTING_H
#define KEM_OSAD_TESTING_H

#include <stdint.h>

#include <vector>

#include "platform/osad/osad.h"

namespace osad_testing {

struct TimerInfo {
    OSAD_TIMER timer;
    uint32_t ms;   /* interval of the last start, as asked */
    bool started;  /* started and not freed */
    void* arg;     /* argument of the last start */
};

void SetTimerIntervalDivisor(uint32_t divisor);
uint32_t FireTimersNow(OSAD_TIMER_PROC proc);
std::vector<TimerInfo> LiveTimers(OSAD_TIMER_PROC proc);
/* false when the timer is not live. */
bool GetTimerInfo(OSAD_TIMER timer, TimerInfo* info);

}  // namespace osad_testing

#endif /* KEM_OSAD_TESTING_H */
