// What the engine's tests share: the engine's peer (support/engine_peer.h),
// link-time seams into the transport and the result processing (see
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
#include "support/engine_peer.h"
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
