/*
 * logregistry.h - the static objects of the logging library: the API lock,
 * the registry of loggers and the registry lock, built at load in that order
 * and destroyed at unload in the reverse one. Before they are built and after
 * they are gone every call finds no logger and does nothing, and a lock that
 * does not exist is skipped.
 */
#ifndef KEM_LOGREGISTRY_H
#define KEM_LOGREGISTRY_H

#include <stdint.h>

#include <atomic>

#include "platform/osad/osad.h"

class LogBase;

// A heap-allocated recursive lock. Its storage is all zero before the
// constructor runs and is emptied by the destructor: a lock that does not
// exist is not taken. The destructor runs at exit, when other threads of the
// host may still be inside a log call: the mutex they hold or wait for is
// therefore left in place (and never freed), only no longer handed out.
class LogLock {
public:
    LogLock();
    ~LogLock();
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    // The mutex now held, NULL when the lock does not exist.
    OSAD_MUTEX* Enter();

private:
    std::atomic<OSAD_MUTEX*> mutex_{nullptr};
    OSAD_MUTEX* retired_ = nullptr;  // the same mutex, kept after the destructor
};

class LogLockGuard {
public:
    explicit LogLockGuard(LogLock& lock) : held_(lock.Enter()) {}
    ~LogLockGuard() {
        if (held_ != nullptr) {
            OSAD_MutexUnLock(held_);
        }
    }
    LogLockGuard(const LogLockGuard&) = delete;
    LogLockGuard& operator=(const LogLockGuard&) = delete;

private:
    OSAD_MUTEX* held_;
};

struct LogRegistryNode {
    int32_t id;
    LogRegistryNode* next;
    LogBase* logger;  // owned
    char* name;       // heap copy of the path the logger was started with
    ~LogRegistryNode();
};

class LogRegistry {
public:
    LogRegistry();   // sets the alive flag
    // Clears it and deletes every logger, once no call of the library is
    // running on another thread (under the API lock).
    ~LogRegistry();
    LogRegistry(const LogRegistry&) = delete;
    LogRegistry& operator=(const LogRegistry&) = delete;

    // Takes the logger. The id of the logger registered under exactly this
    // name (the new one is then deleted), else of a new node; 0 on failure.
    int32_t Add(const char* name, LogBase* logger);
    LogBase* Find(int32_t id) const;
    void Remove(int32_t id);

private:
    int32_t issued_ = 0;
    LogRegistryNode* head_ = nullptr;
};

// For the loggers: the registry lock and the alive flag.
LogLock& LogRegistryLock();
bool LogIsAlive();

#endif /* KEM_LOGREGISTRY_H */
