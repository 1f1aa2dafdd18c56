// What the engine's tests share: a peer that reaches the engine's inner
// state, link-time seams into the transport and the result processing (see
// CMakeLists.txt), and a fixture that leaves the one engine object
// uninitialised and logged out after every test.
#ifndef KEM_TESTS_ENGINE_ENGINE_FIXTURE_H
#define KEM_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "support/temp_dir.h"

namespace engine_testing {

// What the transport was given to make the last handle.
struct SeenConfig {
    std::string proxyIP, proxyUser, proxyPassword, reverseProxyIP;
    uint32_t proxyPort = 0, proxyAuthMode = 0, reverseProxyPort = 0;
    uint32_t tlsMode = 0, verifyMode = 0;
    bool hasTlsTexts = false;
    std::string caCertPath, clientKeyPassword;
    uint32_t timeout = 0, connectTimeout = 0, dscp = 0;
};

// Seams: every field is read by the wrapped function on each call.
struct Seams {
    std::atomic<uint32_t> httpInitFailure{0};  // non-zero: HTTPAPI_Init answers it
    std::atomic<bool> mutexCreateFails{false};
    std::atomic<bool> threadCreateFails{false};
    std::atomic<uint32_t> lastInitHandles{0};  // handle count HTTPAPI_Init was told
    std::atomic<int> cipherListCalls{0};
    std::string lastCipherList;                // written by the caller's thread only
    // The other security settings: their answer, and what they were given.
    std::atomic<uint32_t> securityAnswer{0};
    char** lastCerts = nullptr;
    int32_t lastCertCount = -1;
    uint32_t lastVerifyFlag = 99;
    HTTPAPI_VERIFY_FN lastVerifyCallback = nullptr;
    // Runs inside every interface-error report, before it is recorded.
    std::function<void()> onInterfaceReport;
    std::atomic<int> createHandleCalls{0};
    // Runs inside every HTTPAPI_ReleaseHandle, before the transport's own.
    std::function<void(uint32_t handle)> onReleaseHandle;
};
SeenConfig LastHandleConfig();
void RecordHandleConfig(const stHttpHangleConfig* pstConfig);
Seams& TheSeams();

// Replaces the result processing of messages of both types; an empty
// function restores the engine's own.
using RspHandler = std::function<uint32_t(RspNotifyMsg* pstMsg)>;
void SetRspHandler(RspHandler handler);

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace engine_testing

class CHTTPOfflineImplTestPeer {
public:
    static CHTTPOfflineImpl& Engine() { return CHTTPOfflineImpl::Instance(); }
    // A login as far as the control blocks and the exchange frame look at it.
    static void FakeLogin(const std::string& url, uint32_t tlsMode = 0);
    static void ClearLogin();
    // The block of a handle in the table storage (also while no table is live).
    static OfflineCtrl* Storage(uint32_t handle);
    static bool TableLive() { return Engine().m_pstOfflineCtrlHead.load() != nullptr; }
    static int32_t Dispatchers() { return Engine().m_iDispatcherCount.load(); }
    // Takes a block (needs an initialised engine) and gives it a kind and state.
    static uint32_t Take(EN_OFFLINE_CTRL_KIND kind, EN_OFFLINE_CTRL_STATE state, uint32_t* handle,
                         uint32_t* generation);
    static void SetState(uint32_t handle, EN_OFFLINE_CTRL_STATE state);
    static EN_OFFLINE_CTRL_STATE State(uint32_t handle);
    // Releases every busy block as its owner would.
    static void ReleaseAll();
    static bool AllIdle();
    static size_t QueueLength();
    // Forgets the engine mutex so that the next initialisation makes it again
    // (only while nothing runs in the engine).
    static void ForgetCtrlMutex();
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Initialises with logging off.
    uint32_t Init(uint32_t handles = 16);
    // Uninitialises and waits until the release is complete and no dispatcher runs.
    void UninitAndSettle();
    CHTTPOfflineImpl& engine() { return CHTTPOfflineImplTestPeer::Engine(); }
    kem_testing::TempDir logDir_;
};

#endif  // KEM_TESTS_ENGINE_ENGINE_FIXTURE_H
