/*
 * Puts code that the tests control between the HTTP offline engine and what it calls. Library,
 * mutex, thread and exception-report calls land in link-time wrappers, which record arguments, run
 * hooks or inject failures as the shared Seams object says; most then go on to the real function.
 * The dispatcher's result processing is redirected in the same spirit, to a handler that a test
 * may set. All of this state belongs to the process, so the EngineTest fixture puts the switches
 * and hooks back around each test and waits until the engine is uninitialised and its dispatchers
 * are gone.
 */
#include "engine_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "platform/exception/kem_exception.h"
#include "platform/exception/kem_exception_testing.h"
#include "support/link_seam.h"

namespace engine_testing {

// Created on first use and never deleted, so a wrapper that runs during static initialisation or
// late at process exit still finds it. The other function-local statics here follow the same
// pattern.
Seams& TheSeams() {
    static Seams* seams = new Seams;
    return *seams;
}

namespace {

std::mutex& HandlerMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Read and replaced only with HandlerMutex held.
RspHandler& Handler() {
    static RspHandler* h = new RspHandler;
    return *h;
}

// A handler that is set runs instead of the engine's own processing.
bool RunHandler(RspNotifyMsg* pstMsg, uint32_t* result) {
    // Copied under the lock but run outside it. A handler that blocks therefore does not hold up
    // SetRspHandler, and one that is replaced while running stays alive until it returns. It also
    // means that clearing the handler does not wait for a call in progress.
    RspHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    // An empty std::function means no handler is set; the caller then falls back to the engine's
    // own processing.
    if (!handler) {
        return false;
    }
    *result = handler(pstMsg);
    return true;
}

std::mutex& ConfigMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

SeenConfig& LastConfig() {
    static SeenConfig* c = new SeenConfig;
    return *c;
}

// Keeps a null pointer apart from an empty text: null becomes "(null)", while "" stays "".
std::string Text(const char* s) { return s != nullptr ? s : "(null)"; }

// The dispatcher's result processing: a handler that is set runs instead.
class ResultCalls : public COfflineEngineCalls {
public:
    // The handler's return value becomes the result of the processing. The same handler also
    // serves downloads, so it has to look at ulType if the difference matters.
    uint32_t UploadRspNotifyProcess(CHTTPOfflineImpl& engine, RspNotifyMsg* pstMsg) override {
        uint32_t result = 0;
        return RunHandler(pstMsg, &result) ? result : COfflineEngineCalls::UploadRspNotifyProcess(engine, pstMsg);
    }
    uint32_t DownloadRspNotifyProcess(CHTTPOfflineImpl& engine, RspNotifyMsg* pstMsg) override {
        uint32_t result = 0;
        return RunHandler(pstMsg, &result) ? result : COfflineEngineCalls::DownloadRspNotifyProcess(engine, pstMsg);
    }
};

// Runs with this file's static initialisation, so no test has to install the calls itself. The
// constant exists only for that effect and is never read.
[[maybe_unused]] const bool kResultCallsInstalled = [] {
    static ResultCalls* calls = new ResultCalls;
    CHTTPOfflineImplTestPeer::SetCalls(calls);
    return true;
}();

}  // namespace

SeenConfig LastHandleConfig() {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    return LastConfig();
}

// Copies the texts instead of keeping the caller's pointers, so a test can look at them after the
// create call has returned. The lock is taken only for the final store, and each call replaces the
// record before it.
void RecordHandleConfig(const stHttpHangleConfig* c) {
    SeenConfig seen;
    seen.proxyIP = Text(c->stProxy.proxyIP);
    seen.proxyUser = Text(c->stProxy.proxyUserName);
    seen.proxyPassword = Text(c->stProxy.proxyPassword);
    seen.reverseProxyIP = Text(c->stReverseProxy.reverseProxyIP);
    seen.proxyPort = c->stProxy.proxyPort;
    seen.proxyAuthMode = c->stProxy.proxyAuthMode;
    seen.reverseProxyPort = c->stReverseProxy.reverseProxyPort;
    seen.tlsMode = c->uiTlsMode;
    seen.verifyMode = c->stTlsPara.en_verify_server_mode;
    // Looks at the pointers, not the contents: a text that is empty but not null counts as
    // present.
    seen.hasTlsTexts = c->stTlsPara.ca_cert_path != nullptr || c->stTlsPara.client_priv_keypw != nullptr;
    seen.caCertPath = Text(c->stTlsPara.ca_cert_path);
    seen.clientKeyPassword = Text(c->stTlsPara.client_priv_keypw);
    seen.timeout = c->uiTimeout;
    seen.connectTimeout = c->uiConnectTimeout;
    seen.dscp = c->uiDscp;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    LastConfig() = seen;
}

// Passing nullptr gives an empty function, which brings back the engine's own processing.
void SetRspHandler(RspHandler handler) {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

// Checks the condition before the clock, so one that already holds succeeds without a sleep. The
// condition runs on the calling thread, about every 2 ms, and has to do its own locking.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace engine_testing

// ---------------------------------------------------------------------------
// Link-time seams (-Wl,--wrap=...).
// ---------------------------------------------------------------------------

extern "C" {

// With --wrap, calls to the symbol go to __wrap_ and the __real_ name reaches the library's
// function. The names are the mangled C++ ones, where 12 is the length of HTTPAPI_Init and the
// tail encodes the parameters, so a changed signature needs new names here and in the linker
// options.
uint32_t __real__Z12HTTPAPI_InitPK14stHttpInitPara(const stHttpInitPara* pstPara);
uint32_t __wrap__Z12HTTPAPI_InitPK14stHttpInitPara(const stHttpInitPara* pstPara) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    seams.lastInitHandles = pstPara != nullptr ? pstPara->uiHandleNum : 0;
    uint32_t failure = seams.httpInitFailure.load();
    // Any value but 0 is returned as the error and the library's own initialisation is not run;
    // the handle count above is recorded either way.
    return failure != 0 ? failure : __real__Z12HTTPAPI_InitPK14stHttpInitPara(pstPara);
}

uint32_t __real__Z20HTTPAPI_CreateHandlePK18stHttpHangleConfigPKcPj(const stHttpHangleConfig*, const char*, uint32_t*);
uint32_t __wrap__Z20HTTPAPI_CreateHandlePK18stHttpHangleConfigPKcPj(const stHttpHangleConfig* pstConfig,
                                                                  const char* pcTag, uint32_t* puiHandle) {
    // Counts attempts, so calls that go on to fail are included.
    ++engine_testing::TheSeams().createHandleCalls;
    if (pstConfig != nullptr) {
        engine_testing::RecordHandleConfig(pstConfig);
    }
    return __real__Z20HTTPAPI_CreateHandlePK18stHttpHangleConfigPKcPj(pstConfig, pcTag, puiHandle);
}

uint32_t __real__Z21HTTPAPI_ReleaseHandlej(uint32_t uiHandle);
uint32_t __wrap__Z21HTTPAPI_ReleaseHandlej(uint32_t uiHandle) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    // The hook runs on the releasing thread before the real release, so it sees the handle as it
    // was until then.
    if (seams.onReleaseHandle) {
        seams.onReleaseHandle(uiHandle);
    }
    return __real__Z21HTTPAPI_ReleaseHandlej(uiHandle);
}

HTTP_MUTEX __real__Z16HTTP_MutexCreatev(void);
HTTP_MUTEX __wrap__Z16HTTP_MutexCreatev(void) {
    return engine_testing::TheSeams().mutexCreateFails.load() ? nullptr : __real__Z16HTTP_MutexCreatev();
}

HTTP_THREAD __real__Z17HTTP_ThreadCreatePFjPvES_(HTTP_THREAD_PROC pfnProc, void* pArg);
HTTP_THREAD __wrap__Z17HTTP_ThreadCreatePFjPvES_(HTTP_THREAD_PROC pfnProc, void* pArg) {
    // With the switch on, the engine gets 0 as its thread and pfnProc never runs.
    return engine_testing::TheSeams().threadCreateFails.load() ? 0
                                                               : __real__Z17HTTP_ThreadCreatePFjPvES_(pfnProc, pArg);
}

uint32_t __real__Z28HTTPAPI_setOfflineCipherListPKc(const char* pcCipherList);
uint32_t __wrap__Z28HTTPAPI_setOfflineCipherListPKc(const char* pcCipherList) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    ++seams.cipherListCalls;
    seams.lastCipherList = pcCipherList != nullptr ? pcCipherList : "(null)";
    return __real__Z28HTTPAPI_setOfflineCipherListPKc(pcCipherList);
}

// The three other security settings answer what the seam says and record
// what they were given.
uint32_t __wrap__Z30HTTPAPI_SetSystemTrustCAsAdaptPPci(char** ppcCerts, int32_t iCount) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    // Keeps the caller's pointer, not the certificates, so it may be compared later but followed
    // only while the caller's array lives.
    seams.lastCerts = ppcCerts;
    seams.lastCertCount = iCount;
    return seams.securityAnswer.load();
}

uint32_t __wrap__Z23HTTPAPI_SetSystemVerifyj(uint32_t uiFlag) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    seams.lastVerifyFlag = uiFlag;
    return seams.securityAnswer.load();
}

uint32_t __wrap__Z30HTTPAPI_RegisterVerifyCallbackPFiiPKcjE(HTTPAPI_VERIFY_FN pfnVerify) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    seams.lastVerifyCallback = pfnVerify;
    return seams.securityAnswer.load();
}

void __real__Z33kem_exception_raise_interface_errPKcjS0_S0_(const char*, uint32_t, const char*, const char*);
void __wrap__Z33kem_exception_raise_interface_errPKcjS0_S0_(const char* pcArgName, uint32_t uiValue,
                                                          const char* pcFuncName, const char* pcModule) {
    engine_testing::Seams& seams = engine_testing::TheSeams();
    // Runs before the report is raised and on the reporting thread, which lets a test act at
    // exactly that point in the engine's call.
    if (seams.onInterfaceReport) {
        seams.onInterfaceReport();
    }
    __real__Z33kem_exception_raise_interface_errPKcjS0_S0_(pcArgName, uiValue, pcFuncName, pcModule);
}

}  // extern "C"

// Pairs each wrapper above with the function it stands in for; a new wrapper needs its own line
// here.
KEM_CHECK_LINK_SEAM(HTTPAPI_Init, __wrap__Z12HTTPAPI_InitPK14stHttpInitPara);
KEM_CHECK_LINK_SEAM(HTTPAPI_CreateHandle, __wrap__Z20HTTPAPI_CreateHandlePK18stHttpHangleConfigPKcPj);
KEM_CHECK_LINK_SEAM(HTTPAPI_ReleaseHandle, __wrap__Z21HTTPAPI_ReleaseHandlej);
KEM_CHECK_LINK_SEAM(HTTP_MutexCreate, __wrap__Z16HTTP_MutexCreatev);
KEM_CHECK_LINK_SEAM(HTTP_ThreadCreate, __wrap__Z17HTTP_ThreadCreatePFjPvES_);
KEM_CHECK_LINK_SEAM(HTTPAPI_setOfflineCipherList, __wrap__Z28HTTPAPI_setOfflineCipherListPKc);
KEM_CHECK_LINK_SEAM(HTTPAPI_SetSystemTrustCAsAdapt, __wrap__Z30HTTPAPI_SetSystemTrustCAsAdaptPPci);
KEM_CHECK_LINK_SEAM(HTTPAPI_SetSystemVerify, __wrap__Z23HTTPAPI_SetSystemVerifyj);
KEM_CHECK_LINK_SEAM(HTTPAPI_RegisterVerifyCallback, __wrap__Z30HTTPAPI_RegisterVerifyCallbackPFiiPKcjE);
KEM_CHECK_LINK_SEAM(kem_exception_raise_interface_err, __wrap__Z33kem_exception_raise_interface_errPKcjS0_S0_);

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

void EngineTest::SetUp() {
    // createHandleCalls and the recorded last values are not reset, so a test that counts creates
    // has to compare with a number read beforehand.
    engine_testing::Seams& seams = engine_testing::TheSeams();
    seams.httpInitFailure = 0;
    seams.mutexCreateFails = false;
    seams.threadCreateFails = false;
    seams.cipherListCalls = 0;
    seams.securityAnswer = 0;
    seams.onInterfaceReport = nullptr;
    seams.onReleaseHandle = nullptr;
    engine_testing::SetRspHandler(nullptr);
    // Comes after the switches are reset and before the exception reports are taken, so that
    // reports from this clean-up are not charged to the test.
    UninitAndSettle();
    (void)kem_testing::TakeExceptionReports();
}

void EngineTest::TearDown() {
    // Handler and hook go first, since they may refer to locals of the finished test and the steps
    // below can still trigger them.
    engine_testing::SetRspHandler(nullptr);
    engine_testing::TheSeams().onReleaseHandle = nullptr;
    // A block still in use would keep the engine in its releasing state, and the wait in
    // UninitAndSettle would run out.
    CHTTPOfflineImplTestPeer::ReleaseAll();
    UninitAndSettle();
    CHTTPOfflineImplTestPeer::ClearLogin();
    (void)kem_testing::TakeExceptionReports();
}

uint32_t EngineTest::Init(uint32_t handles) {
    OfflineConfig config{};
    config.st_log_config.en_level = 0;
    config.st_log_config.log_file_size = 1;
    // The field is a plain char*, hence the cast. The path belongs to the fixture's logDir_, which
    // outlives the call.
    config.st_log_config.pcfile_path = const_cast<char*>(logDir_.path().c_str());
    config.ui_handle_num = handles;
    return engine().OfflineJustInit(&config);
}

void EngineTest::UninitAndSettle() {
    engine().OfflineJustUninit();
    // Both conditions are needed: the state can already be uninitialised while an old dispatcher
    // is still inside a handler, and that thread would otherwise run on into the next test.
    ASSERT_TRUE(engine_testing::WaitFor([this] {
        return engine().GetInitState() == OFFLINE_SDK_UNINIT && CHTTPOfflineImplTestPeer::Dispatchers() == 0;
    }));
}
