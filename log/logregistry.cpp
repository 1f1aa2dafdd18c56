// The registry of loggers, its locks and the functions of the logging library.

#include "log/logregistry.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "log/logapi.h"
#include "log/logfile.h"

namespace {

// Constant-initialised: clear before the registry is built and after it is gone.
std::atomic<bool> g_alive{false};

}  // namespace

// Built in this order at load, destroyed in the reverse order at unload.
static LogLock g_apiLock;
static LogRegistry g_registry;
static LogLock g_registryLock;

LogLock& LogRegistryLock() { return g_registryLock; }
bool LogIsAlive() { return g_alive.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------

LogLock::LogLock() {
    OSAD_MUTEX* m = new (std::nothrow) OSAD_MUTEX;
    if (m != nullptr && OSAD_MutexInitRecursive(m, nullptr) != 0) {
        delete m;
        m = nullptr;
    }
    retired_ = m;
    mutex_.store(m, std::memory_order_release);
}

// Not destroyed or freed: a thread inside a log call may hold the mutex, or
// have read its address and be about to take it.
LogLock::~LogLock() { mutex_.store(nullptr, std::memory_order_release); }

OSAD_MUTEX* LogLock::Enter() {
    OSAD_MUTEX* m = mutex_.load(std::memory_order_acquire);
    if (m != nullptr) {
        OSAD_MutexLock(m);
    }
    return m;
}

// ---------------------------------------------------------------------------

LogRegistryNode::~LogRegistryNode() {
    delete logger;
    free(name);
}

LogRegistry::LogRegistry() { g_alive.store(true, std::memory_order_release); }

LogRegistry::~LogRegistry() {
    // Every call but LogPause holds the API lock and checks the alive flag
    // under it: once the flag is clear under that lock, no call uses a logger.
    LogLockGuard api(g_apiLock);
    g_alive.store(false, std::memory_order_release);
    LogRegistryNode* node = head_;
    head_ = nullptr;
    while (node != nullptr) {
        LogRegistryNode* next = node->next;
        delete node;
        node = next;
    }
}

int32_t LogRegistry::Add(const char* name, LogBase* logger) {
    LogRegistryNode** tail = &head_;
    for (LogRegistryNode* n = head_; n != nullptr; n = n->next) {
        if (OSAD_StrCmp(n->name, name) == 0) {
            delete logger;
            return n->id;
        }
        tail = &n->next;
    }
    size_t len = strlen(name);
    char* copy = static_cast<char*>(malloc(len + 1));
    LogRegistryNode* node = new (std::nothrow) LogRegistryNode{0, nullptr, logger, copy};
    if (copy == nullptr || node == nullptr || issued_ == INT32_MAX) {
        if (node != nullptr) {
            delete node;  // frees the logger and the copy
        } else {
            delete logger;
            free(copy);
        }
        return 0;
    }
    memcpy(copy, name, len + 1);
    node->id = ++issued_;
    *tail = node;
    return node->id;
}

LogBase* LogRegistry::Find(int32_t id) const {
    for (LogRegistryNode* n = head_; n != nullptr; n = n->next) {
        if (n->id == id) {
            return n->logger;
        }
    }
    return nullptr;
}

void LogRegistry::Remove(int32_t id) {
    for (LogRegistryNode** link = &head_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->id == id) {
            LogRegistryNode* node = *link;
            *link = node->next;
            delete node;
            return;
        }
    }
}

// ---------------------------------------------------------------------------

int32_t LogStart(const LogStartConfig* cfg) {
    LogLockGuard api(g_apiLock);
    if (cfg == nullptr || cfg->path == nullptr || !LogIsAlive()) {
        return 0;
    }
    LogFile* logger = new (std::nothrow) LogFile(cfg->path);
    if (logger == nullptr) {
        return 0;
    }
    LogLockGuard reg(g_registryLock);
    int32_t id = g_registry.Add(cfg->path, logger);
    LogBase* found = g_registry.Find(id);
    if (found != nullptr) {
        if (cfg->sizeKB > 0) {
            found->SetMaxSizeKB(cfg->sizeKB);
        }
        if (cfg->fileCount > 0) {
            found->SetFileCount(cfg->fileCount);
        }
        found->SetLevel(cfg->level);
    }
    return id;
}

void LogStop(int32_t id) {
    LogLockGuard api(g_apiLock);
    if (!LogIsAlive()) {
        return;
    }
    LogLockGuard reg(g_registryLock);
    g_registry.Remove(id);
}

void LogSetLevel(int32_t id, int32_t level) {
    LogLockGuard api(g_apiLock);
    if (!LogIsAlive()) {
        return;
    }
    LogLockGuard reg(g_registryLock);
    if (LogBase* logger = g_registry.Find(id)) {
        logger->SetLevel(level);
    }
}

void LogSetMaxSizeKB(int32_t id, int32_t kilobytes) {
    LogLockGuard api(g_apiLock);
    if (!LogIsAlive()) {
        return;
    }
    LogLockGuard reg(g_registryLock);
    if (LogBase* logger = g_registry.Find(id)) {
        logger->SetMaxSizeKB(kilobytes);
    }
}

void LogWriteV(int32_t id, const char* module, int32_t level, const char* function, const char* file,
               int32_t line, const char* format, va_list args) {
    LogLockGuard api(g_apiLock);
    if (!LogIsAlive()) {
        return;
    }
    LogBase* logger;
    {
        LogLockGuard reg(g_registryLock);
        logger = g_registry.Find(id);
    }
    if (logger != nullptr) {
        logger->WriteV(module, level, function, file, line, format, args);
    }
}

void LogPause(LogBase** holder) {
    LogLockGuard reg(g_registryLock);
    if (holder != nullptr && *holder != nullptr && LogIsAlive()) {
        (*holder)->Pause();
    }
}
