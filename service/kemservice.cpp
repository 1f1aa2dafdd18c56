// The front door of the service: the process-wide service state, the service
// thread, the four exports and the channel operations of the service object.

#include "service/kemservice.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "api/kem_service.h"
#include "platform/osad/osad.h"

namespace {

// Every live service object, and the service of the front door. Both are
// guarded by LiveLock(); the lock is made once and never destroyed, so a
// notification during unload still finds it.
std::vector<const kemService*>& LiveServices() {
    static auto* live = new std::vector<const kemService*>;
    return *live;
}

kemOffLineFileService* g_pService = nullptr;  // under LiveLock()

// Storage of the services that have ended (see ServiceThreadProc).
std::vector<void*>& RetiredStorage() {
    static auto* retired = new std::vector<void*>;
    return *retired;
}

// The service thread: started by ServiceStartup, joined by the next
// ServiceStartup after it has ended. Start and join are serialised by
// StartLock().
std::mutex& StartLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::thread* g_pThread = nullptr;   // under StartLock()
std::atomic<uint32_t> g_uiStop{0};  // 1 once a stop has been asked for

// The fixed log folder of the service: "kemlog" in the current folder. An
// empty text when it cannot be made.
std::string ServiceLogFolder() {
    char cwd[OSAD_MAX_PATH];
    if (OSAD_GetCwd(cwd, sizeof cwd) == nullptr) {
        return std::string();
    }
    std::string folder = std::string(cwd) + "/kemlog";
    if (OSAD_Access(folder.c_str(), 0) != 0 && OSAD_MkDir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::string();
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::string();
    }
    return folder;
}

void ServiceThreadProc() {
    kemOffLineFileService* pService;
    {
        std::lock_guard<std::mutex> lock(kemService::LiveLock());
        pService = g_pService;
    }
    while (g_uiStop.load(std::memory_order_acquire) == 0) {
        char* pcText = nullptr;
        size_t len = 0;
        if (pService != nullptr && pService->Channel().PopIn(&pcText, &len)) {
            pService->HandleMessage(pcText);
            MsgQueue::WipeAndFree(pcText, len);
        }
        OSAD_SleepMs(5);
    }
    {
        std::lock_guard<std::mutex> lock(kemService::LiveLock());
        g_pService = nullptr;
    }
    if (pService != nullptr) {
        // The object is destroyed but its storage is kept: a later service
        // never gets the same address, so a late notification of a transfer
        // of this one (which names it as user data) cannot reach that one.
        pService->~kemOffLineFileService();
        std::lock_guard<std::mutex> lock(kemService::LiveLock());
        RetiredStorage().push_back(pService);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// kemService
// ---------------------------------------------------------------------------

std::mutex& kemService::LiveLock() {
    static auto* m = new std::mutex;
    return *m;
}

bool kemService::IsLiveLocked(const void* p) {
    const std::vector<const kemService*>& live = LiveServices();
    return p != nullptr && std::find(live.begin(), live.end(), p) != live.end();
}

kemService::kemService() {
    std::lock_guard<std::mutex> lock(LiveLock());
    LiveServices().push_back(this);
}

kemService::~kemService() {
    // Unregistered before the channel goes: a notification that comes later
    // finds no live service and is dropped.
    std::lock_guard<std::mutex> lock(LiveLock());
    std::vector<const kemService*>& live = LiveServices();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool kemService::PushInMsg(char* pcData, size_t len) {
    if (pcData == nullptr || len == 0) {
        return false;
    }
    const bool bQueued = m_queue.PushIn(pcData, len);
    kem_memset_s(pcData, len, 0, len);
    return bQueued;
}

bool kemService::PushOutMsg(const char* pcText, size_t len) { return m_queue.PushOut(pcText, len); }

bool kemService::PopOutMsg(char** ppcOut) { return m_queue.PopOut(ppcOut); }

void kemService::PushText(const std::string& text) { PushOutMsg(text.data(), text.size()); }

void kemService::QueueNotifyLocked(const std::string& text, uint32_t uiHandle, bool progress) {
    if (!progress && uiHandle < m_resultDue.size()) {
        m_resultDue.reset(uiHandle);
    }
    m_queue.PushOut(text.data(), text.size(), progress);
}

void kemService::PushNotify(const std::string& text, uint32_t uiHandle, bool progress) {
    std::lock_guard<std::recursive_mutex> lock(m_queue.Mutex());
    if (!m_bHold) {
        QueueNotifyLocked(text, uiHandle, progress);
        return;
    }
    // Progress beyond what the ring would take anyway is not kept.
    if (!progress || m_held.size() < MsgQueue::kCapacity - MsgQueue::kOutReserve) {
        m_held.push_back(HeldNotify{text, uiHandle, progress});
    }
}

void kemService::HoldNotify() {
    std::lock_guard<std::recursive_mutex> lock(m_queue.Mutex());
    m_bHold = true;
}

void kemService::ReleaseNotifyAfter(const std::string& reply, uint32_t uiHandle, bool started) {
    std::lock_guard<std::recursive_mutex> lock(m_queue.Mutex());
    std::vector<HeldNotify> held;
    held.swap(m_held);
    m_bHold = false;
    const bool tracked = started && uiHandle < m_resultDue.size();
    // The earlier transfer on this number still had its result due: what
    // arrives for the number up to that result is its own.
    bool earlierOpen = tracked && m_resultDue.test(uiHandle);
    std::vector<const HeldNotify*> after;
    for (const HeldNotify& n : held) {
        if (started && n.uiHandle == uiHandle && !earlierOpen) {
            after.push_back(&n);
            continue;
        }
        if (started && n.uiHandle == uiHandle && !n.progress) {
            earlierOpen = false;
        }
        QueueNotifyLocked(n.text, n.uiHandle, n.progress);
    }
    if (!reply.empty()) {
        PushText(reply);
    }
    if (tracked) {
        m_resultDue.set(uiHandle);
    }
    for (const HeldNotify* n : after) {
        QueueNotifyLocked(n->text, n->uiHandle, n->progress);
    }
}

void kemService::ForgetTransfer(uint32_t uiHandle) {
    std::lock_guard<std::recursive_mutex> lock(m_queue.Mutex());
    if (uiHandle < m_resultDue.size()) {
        m_resultDue.reset(uiHandle);
    }
}

// ---------------------------------------------------------------------------
// kemOffLineFileService: the engine is initialised while the object lives.
// ---------------------------------------------------------------------------

kemOffLineFileService::kemOffLineFileService() {
    std::string folder = ServiceLogFolder();
    OfflineConfig config;
    kem_memset_s(&config, sizeof config, 0, sizeof config);
    config.st_log_config.en_level = folder.empty() ? 0 : 3;
    config.st_log_config.log_file_size = 50;
    config.st_log_config.pcfile_path = folder.empty() ? nullptr : &folder[0];
    config.ui_handle_num = 200;
    config.b_use_zvo = 0;
    config.b_use_zvo_file = 0;
    (void)kem_offlinefile_init(&config);
}

kemOffLineFileService::~kemOffLineFileService() { (void)kem_offlinefile_uninit(); }

// ---------------------------------------------------------------------------
// The exports
// ---------------------------------------------------------------------------

namespace {

// Joins a thread that has been asked to stop; under StartLock().
void JoinStoppedLocked() {
    if (g_pThread != nullptr && g_uiStop.load(std::memory_order_acquire) != 0) {
        g_pThread->join();
        delete g_pThread;
        g_pThread = nullptr;
    }
}

}  // namespace

void ServiceWaitStopped() {
    std::lock_guard<std::mutex> start(StartLock());
    JoinStoppedLocked();
}

namespace {

// At unload (process exit) a service thread still running is asked to stop
// and not waited for: a command it is carrying out may wait for a server for
// its whole time-out, and the library it calls is never taken apart, so the
// thread may finish its round while the process ends. As nobody joins it
// any more, it is detached (unless a start or a wait holds the start lock).
struct StopAtUnload {
    ~StopAtUnload() {
        g_uiStop.store(1, std::memory_order_release);
        std::unique_lock<std::mutex> start(StartLock(), std::try_to_lock);
        if (start.owns_lock() && g_pThread != nullptr) {
            g_pThread->detach();
            delete g_pThread;
            g_pThread = nullptr;
        }
    }
} g_stopAtUnload;

}  // namespace

int ServiceStartup(void) {
    std::lock_guard<std::mutex> start(StartLock());
    // Stopping or ended: wait for the old thread, then start anew.
    JoinStoppedLocked();
    if (g_pThread != nullptr) {
        return 0;  // running
    }
    kemOffLineFileService* pService = nullptr;
    {
        std::lock_guard<std::mutex> lock(kemService::LiveLock());
        pService = g_pService;
    }
    if (pService == nullptr) {
        // Made outside the lock: the constructor initialises the engine.
        try {
            pService = new kemOffLineFileService;
        } catch (const std::exception&) {
            return ENOMEM;
        }
        std::lock_guard<std::mutex> lock(kemService::LiveLock());
        g_pService = pService;
    }
    g_uiStop.store(0, std::memory_order_release);
    try {
        g_pThread = new std::thread(ServiceThreadProc);
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

void ServiceShutDown(void) { g_uiStop.store(1, std::memory_order_release); }

void RecvMsgImport(char* pcMsg, int iLen) {
    if (pcMsg == nullptr || iLen <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(kemService::LiveLock());
    if (g_pService != nullptr) {
        g_pService->PushInMsg(pcMsg, static_cast<size_t>(iLen));
    }
}

bool SendMsgExport(char** ppcMsg) {
    if (ppcMsg == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(kemService::LiveLock());
    return g_pService != nullptr && g_pService->PopOutMsg(ppcMsg);
}
