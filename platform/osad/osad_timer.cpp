// Relative timers of the OS adapter.
//
// One scheduler thread sleeps on a condition variable (CLOCK_MONOTONIC) until
// the earliest deadline of the started timers and exits as soon as no timer is
// started, so an idle process has no timer thread at all. Each expiry runs on
// a short-lived detached thread of its own, so a slow procedure delays no other
// timer. While a call of a timer is still running, that timer's further
// expiries are passed over (its calls never overlap and never pile up).
//
// A timer record is reference-counted: one reference for its owner until
// OSAD_FreeRelTimer, one for each call in flight. Free drops the owner's
// reference and never waits. Every start and free bumps the timer's
// generation; a dispatched call checks, under the lock, that its timer is still
// live and of the same generation before it calls the procedure, so after Start
// or Free returns no call of an earlier interval starts. A call that had passed
// that check before Free may still be entering the procedure: callers that
// release the argument on free look it up under a lock of their own.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <new>
#include <vector>

#include "platform/osad/osad.h"
#include "platform/osad/osad_testing.h"

struct OSAD_RelTimer {
    OSAD_TIMER_PROC proc;
    uint32_t line;
    const char* file;
    // Everything below is guarded by g_lock.
    OSAD_RelTimer* prev;
    OSAD_RelTimer* next;
    void* arg;
    uint32_t askedMs;     // interval of the last start, as asked
    int64_t intervalNs;   // interval in force
    int64_t deadlineNs;   // next expiry, CLOCK_MONOTONIC
    uint64_t generation;  // bumped by every start and by free
    uint32_t refs;
    uint32_t running;     // calls in flight
    bool live;            // not yet freed
    bool armed;           // started
};

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNever = INT64_MAX;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake;  // initialised once, with CLOCK_MONOTONIC
pthread_once_t g_wakeOnce = PTHREAD_ONCE_INIT;
OSAD_RelTimer* g_head = nullptr;  // every live timer
uint32_t g_armed = 0;             // number of started timers
bool g_schedulerRunning = false;
int64_t g_schedulerWake = kNever;  // deadline the scheduler sleeps towards
uint32_t g_divisor = 1;

void InitWake() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_wake, &attr);
    pthread_condattr_destroy(&attr);
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Dispatch {
    OSAD_RelTimer* timer;
    uint64_t generation;
};

// Called with g_lock held; drops one reference.
bool ReleaseLocked(OSAD_RelTimer* t) {
    return --t->refs == 0;
}

// Runs one dispatched call: the check under the lock, then the procedure
// without it, then the release of the call's reference.
bool RunCall(const Dispatch& d) {
    OSAD_RelTimer* t = d.timer;
    pthread_mutex_lock(&g_lock);
    bool current = t->live && t->generation == d.generation;
    OSAD_TIMER_PROC proc = t->proc;
    void* arg = t->arg;
    pthread_mutex_unlock(&g_lock);

    if (current) {
        proc(arg);
    }

    pthread_mutex_lock(&g_lock);
    t->running--;
    bool last = ReleaseLocked(t);
    pthread_mutex_unlock(&g_lock);
    if (last) {
        delete t;
    }
    return current;
}

void* CallThread(void* p) {
    Dispatch* d = static_cast<Dispatch*>(p);
    RunCall(*d);
    delete d;
    return nullptr;
}

// Consumes the pending expiry of t (g_lock held): the next one is one interval
// later. Returns true when a call is to be made (reference and running count
// taken), false when a call of t is still running.
bool TakeExpiryLocked(OSAD_RelTimer* t, int64_t now) {
    t->deadlineNs += t->intervalNs;
    if (t->deadlineNs <= now) {
        t->deadlineNs = now + t->intervalNs;
    }
    if (t->running > 0) {
        return false;
    }
    t->refs++;
    t->running++;
    return true;
}

void UntakeLocked(OSAD_RelTimer* t) {
    t->running--;
    t->refs--;  // the owner's reference is still held: never the last
}

void DispatchLocked(OSAD_RelTimer* t, int64_t now) {
    if (!TakeExpiryLocked(t, now)) {
        return;
    }
    Dispatch* d = new (std::nothrow) Dispatch{t, t->generation};
    pthread_attr_t attr;
    bool started = false;
    if (d != nullptr && pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        started = pthread_create(&thread, &attr, CallThread, d) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        // No thread for this expiry: it is lost, the next one comes as usual.
        delete d;
        UntakeLocked(t);
    }
}

void* SchedulerThread(void*) {
    pthread_mutex_lock(&g_lock);
    for (;;) {
        int64_t now = NowNs();
        int64_t earliest = kNever;
        for (OSAD_RelTimer* t = g_head; t != nullptr; t = t->next) {
            if (!t->armed) {
                continue;
            }
            if (t->deadlineNs <= now) {
                DispatchLocked(t, now);
            }
            if (t->deadlineNs < earliest) {
                earliest = t->deadlineNs;
            }
        }
        if (earliest == kNever) {
            break;  // nothing started: the thread ends, a later start makes a new one
        }
        g_schedulerWake = earliest;
        timespec ts;
        ts.tv_sec = static_cast<time_t>(earliest / 1000000000);
        ts.tv_nsec = static_cast<long>(earliest % 1000000000);
        pthread_cond_timedwait(&g_wake, &g_lock, &ts);
        g_schedulerWake = kNever;
    }
    g_schedulerRunning = false;
    g_schedulerWake = kNever;
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

// g_lock held. false when no scheduler thread can be had.
bool EnsureSchedulerLocked(int64_t deadline) {
    if (g_schedulerRunning) {
        if (deadline < g_schedulerWake) {
            pthread_cond_signal(&g_wake);
        }
        return true;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool ok = pthread_create(&thread, &attr, SchedulerThread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    g_schedulerRunning = ok;
    return ok;
}

void DisarmLocked(OSAD_RelTimer* t) {
    if (t->armed) {
        t->armed = false;
        g_armed--;
        if (g_armed == 0 && g_schedulerRunning) {
            pthread_cond_signal(&g_wake);  // let the scheduler end now
        }
    }
}

bool IsLiveLocked(OSAD_RelTimer* timer) {
    for (OSAD_RelTimer* t = g_head; t != nullptr; t = t->next) {
        if (t == timer) {
            return true;
        }
    }
    return false;
}

}  // namespace

OSAD_TIMER OSAD_CreateRelTimerM(OSAD_TIMER_PROC proc, uint32_t /*flags*/, uint32_t line, const char* file) {
    if (proc == nullptr) {
        return nullptr;
    }
    pthread_once(&g_wakeOnce, InitWake);
    OSAD_RelTimer* t = new (std::nothrow) OSAD_RelTimer{};
    if (t == nullptr) {
        return nullptr;
    }
    t->proc = proc;
    t->line = line;
    t->file = file;
    t->refs = 1;
    t->live = true;
    pthread_mutex_lock(&g_lock);
    t->next = g_head;
    if (g_head != nullptr) {
        g_head->prev = t;
    }
    g_head = t;
    pthread_mutex_unlock(&g_lock);
    return t;
}

uint32_t OSAD_StartRelTimer(OSAD_TIMER timer, uint32_t ms, void* arg) {
    if (timer == nullptr) {
        return 1;
    }
    pthread_mutex_lock(&g_lock);
    if (!IsLiveLocked(timer)) {  // a freed timer is never touched
        pthread_mutex_unlock(&g_lock);
        return 1;
    }
    uint32_t divisor = g_divisor;
    int64_t interval = static_cast<int64_t>(ms / divisor) * kNsPerMs;
    if (interval < kNsPerMs) {
        interval = kNsPerMs;
    }
    timer->arg = arg;
    timer->askedMs = ms;
    timer->intervalNs = interval;
    timer->deadlineNs = NowNs() + interval;
    timer->generation++;
    if (!timer->armed) {
        timer->armed = true;
        g_armed++;
    }
    uint32_t rc = 0;
    if (!EnsureSchedulerLocked(timer->deadlineNs)) {
        DisarmLocked(timer);
        rc = 1;
    }
    pthread_mutex_unlock(&g_lock);
    return rc;
}

uint32_t OSAD_FreeRelTimer(OSAD_TIMER timer) {
    if (timer == nullptr) {
        return 1;
    }
    pthread_mutex_lock(&g_lock);
    if (!IsLiveLocked(timer)) {
        pthread_mutex_unlock(&g_lock);
        return 1;
    }
    DisarmLocked(timer);
    timer->live = false;
    timer->generation++;
    if (timer->prev != nullptr) {
        timer->prev->next = timer->next;
    } else {
        g_head = timer->next;
    }
    if (timer->next != nullptr) {
        timer->next->prev = timer->prev;
    }
    timer->prev = timer->next = nullptr;
    bool last = ReleaseLocked(timer);
    pthread_mutex_unlock(&g_lock);
    if (last) {
        delete timer;
    }
    return 0;
}

namespace osad_testing {

void SetTimerIntervalDivisor(uint32_t divisor) {
    pthread_mutex_lock(&g_lock);
    g_divisor = divisor == 0 ? 1 : divisor;
    pthread_mutex_unlock(&g_lock);
}

uint32_t FireTimersNow(OSAD_TIMER_PROC proc) {
    std::vector<Dispatch> calls;
    pthread_mutex_lock(&g_lock);
    int64_t now = NowNs();
    for (OSAD_RelTimer* t = g_head; t != nullptr; t = t->next) {
        if (t->proc == proc && t->armed) {
            t->deadlineNs = now;
            if (TakeExpiryLocked(t, now)) {
                calls.push_back(Dispatch{t, t->generation});
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    uint32_t called = 0;
    for (const Dispatch& d : calls) {
        called += RunCall(d) ? 1 : 0;
    }
    return called;
}

namespace {
TimerInfo InfoLocked(OSAD_RelTimer* t) {
    return TimerInfo{t, t->askedMs, t->armed, t->arg};
}
}  // namespace

std::vector<TimerInfo> LiveTimers(OSAD_TIMER_PROC proc) {
    std::vector<TimerInfo> out;
    pthread_mutex_lock(&g_lock);
    for (OSAD_RelTimer* t = g_head; t != nullptr; t = t->next) {
        if (t->proc == proc) {
            out.push_back(InfoLocked(t));
        }
    }
    pthread_mutex_unlock(&g_lock);
    return out;
}

bool GetTimerInfo(OSAD_TIMER timer, TimerInfo* info) {
    pthread_mutex_lock(&g_lock);
    bool live = IsLiveLocked(timer);
    if (live && info != nullptr) {
        *info = InfoLocked(timer);
    }
    pthread_mutex_unlock(&g_lock);
    return live;
}

}  // namespace osad_testing
