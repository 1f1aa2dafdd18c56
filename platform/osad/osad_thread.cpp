// Threads, sleeping and recursive mutexes of the OS adapter.

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "platform/osad/osad.h"

uint32_t OSAD_PthreadCreate(OSAD_THREAD* handle, void* /*attr*/, OSAD_THREAD_PROC proc, void* arg) {
    // The callers' attribute argument is not used: every thread is detached.
    if (proc == nullptr) {
        return EINVAL;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        return static_cast<uint32_t>(rc);
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, proc, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return static_cast<uint32_t>(rc);
    }
    if (handle != nullptr) {
        *handle = thread;
    }
    return 0;
}

void OSAD_SleepMs(uint32_t ms) {
    timespec left;
    left.tv_sec = static_cast<time_t>(ms / 1000);
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t OSAD_MutexInitRecursive(OSAD_MUTEX* mutex, void* /*attr*/) {
    if (mutex == nullptr) {
        return EINVAL;
    }
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        return static_cast<uint32_t>(rc);
    }
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return static_cast<uint32_t>(rc);
}

uint32_t OSAD_MutexLock(OSAD_MUTEX* mutex) {
    return mutex == nullptr ? EINVAL : static_cast<uint32_t>(pthread_mutex_lock(mutex));
}

uint32_t OSAD_MutexUnLock(OSAD_MUTEX* mutex) {
    return mutex == nullptr ? EINVAL : static_cast<uint32_t>(pthread_mutex_unlock(mutex));
}

uint32_t OSAD_MutexDestroy(OSAD_MUTEX* mutex) {
    return mutex == nullptr ? EINVAL : static_cast<uint32_t>(pthread_mutex_destroy(mutex));
}
