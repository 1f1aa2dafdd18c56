// Initialisation, uninitialisation and the log controls in each SDK state.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "log/logadapt.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

namespace {

using Peer = CHTTPOfflineImplTestPeer;
using engine_testing::TheSeams;
using engine_testing::WaitFor;

OfflineLogConfig LogConfig(int32_t level, const std::string& folder) {
    OfflineLogConfig config{};
    config.en_level = level;
    config.log_file_size = 1;
    config.pcfile_path = const_cast<char*>(folder.c_str());
    return config;
}

// The transport is initialised exactly when its uninitialisation succeeds.
bool TransportInitialised() {
    if (HTTPAPI_UnInit() != HTTPAPI_OK) {
        return false;
    }
    stHttpInitPara para{};
    para.uiHandleNum = 16;
    EXPECT_EQ(HTTPAPI_OK, HTTPAPI_Init(&para));
    return true;
}

class InitTest : public EngineTest {
protected:
    void TearDown() override {
        LogAdapt_Stop();
        EngineTest::TearDown();
    }
    // Leaves the engine releasing: one busy block keeps the release pending.
    void EnterReleasing(uint32_t* handle, uint32_t* generation) {
        ASSERT_EQ(OFFLINE_OK, Init());
        ASSERT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, handle, generation));
        ASSERT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
        ASSERT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());
    }
};

TEST_F(InitTest, SecondInitAnswersAlreadyInitialisedAndChangesNothing) {
    ASSERT_EQ(OFFLINE_OK, Init(8));
    EXPECT_EQ(OFFLINE_E_ALREADY_INITIALIZED, Init(20));
    EXPECT_EQ(OFFLINE_SDK_INITED, engine().GetInitState());
    EXPECT_EQ(8u, Peer::CtrlNum());
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 1; }));
}

TEST_F(InitTest, UninitTwiceAndInitAgain) {
    ASSERT_EQ(OFFLINE_OK, Init());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    EXPECT_EQ(OFFLINE_SDK_UNINIT, engine().GetInitState());
    EXPECT_FALSE(Peer::TableLive());
    EXPECT_EQ(OFFLINE_DEFAULT_CTRL_NUM, Peer::CtrlNum());
    EXPECT_FALSE(TransportInitialised());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineUninitlogout());

    EXPECT_EQ(OFFLINE_OK, Init());
    EXPECT_EQ(OFFLINE_SDK_INITED, engine().GetInitState());
    EXPECT_TRUE(TransportInitialised());
}

TEST_F(InitTest, QuickCyclesLeaveOneDispatcher) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(OFFLINE_OK, Init());
        ASSERT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    }
    ASSERT_EQ(OFFLINE_OK, Init());
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 1; }));
}

TEST_F(InitTest, MissingConfigurationIsRefused) {
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineJustInit(nullptr));
    uint32_t status = 0;
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineInitlogin(nullptr, nullptr, nullptr, &status));
    EXPECT_EQ(OFFLINE_SDK_UNINIT, engine().GetInitState());
    EXPECT_FALSE(TransportInitialised());
}

TEST_F(InitTest, InitloginOnAnInitialisedEngineDoesNotLogIn) {
    ASSERT_EQ(OFFLINE_OK, Init());
    OfflineConfig config{};
    config.ui_handle_num = 4;
    OfflineLoginInfo login{};
    OfflineUserInfo user{};
    uint32_t status = 7;
    EXPECT_EQ(OFFLINE_E_ALREADY_INITIALIZED, engine().OfflineInitlogin(&config, &login, &user, &status));
    // A login that had run and failed would have uninitialised the engine.
    EXPECT_EQ(OFFLINE_SDK_INITED, engine().GetInitState());
    EXPECT_EQ(7u, status);
}

TEST_F(InitTest, InitloginWhoseLoginFailsUndoesTheInitialisation) {
    OfflineConfig config{};
    config.ui_handle_num = 4;
    OfflineLoginInfo login{};
    OfflineUserInfo user{};
    uint32_t status = 0;
    EXPECT_NE(OFFLINE_OK, engine().OfflineInitlogin(&config, &login, &user, &status));
    EXPECT_TRUE(WaitFor([this] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    EXPECT_FALSE(TransportInitialised());
}

TEST_F(InitTest, HandleCountMakesAtMost650Blocks) {
    struct Case {
        uint32_t asked;
        uint32_t blocks;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{650, 650}, Case{1000, 650}}) {
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(OFFLINE_OK, Init(c.asked));
        EXPECT_EQ(c.blocks, Peer::CtrlNum());
        EXPECT_EQ(c.asked, TheSeams().lastInitHandles.load());  // the transport is told the asked number
        UninitAndSettle();
    }
}

TEST_F(InitTest, NoBlocksMeansEveryTakeAnswersNoBlock) {
    ASSERT_EQ(OFFLINE_OK, Init(0));
    for (int i = 0; i < 3; ++i) {
        uint32_t handle = 99;
        EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().CreateOfflineCtrl(0, 0, &handle, nullptr));
        // The transport handle it made was given back.
        EXPECT_EQ(HTTPAPI_E_INVALID_HANDLE, HTTPAPI_AddHead(handle, "a", "b"));
    }
}

TEST_F(InitTest, FailedStepLeavesNothingInitialised) {
    enum Step { kTransport, kMutex, kDispatcher };
    struct Case {
        Step step;
        uint32_t expected;
    };
    for (Case c : {Case{kTransport, OFFLINE_E_TRANSPORT + HTTPAPI_E_OTHER}, Case{kMutex, OFFLINE_E_MUTEX},
                   Case{kDispatcher, OFFLINE_E_THREAD}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        if (c.step == kTransport) {
            TheSeams().httpInitFailure = HTTPAPI_E_OTHER;
        } else if (c.step == kMutex) {
            Peer::ForgetCtrlMutex();
            TheSeams().mutexCreateFails = true;
        } else {
            TheSeams().threadCreateFails = true;
        }
        EXPECT_EQ(c.expected, Init());
        TheSeams().httpInitFailure = 0;
        TheSeams().mutexCreateFails = false;
        TheSeams().threadCreateFails = false;

        EXPECT_EQ(OFFLINE_SDK_UNINIT, engine().GetInitState());
        EXPECT_FALSE(Peer::TableLive());
        EXPECT_FALSE(TransportInitialised());
        EXPECT_EQ(0, Peer::Dispatchers());
        // Nothing half-made stands in the way of the next initialisation.
        ASSERT_EQ(OFFLINE_OK, Init());
        EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 1; }));
        UninitAndSettle();
    }
}

TEST_F(InitTest, LogControlsActOnlyWhenInitialised) {
    kem_testing::TempDir folder;
    OfflineLogConfig config = LogConfig(3, folder.path());
    struct Expected {
        uint32_t open, close, set;
    };
    const Expected notInitialised{OFFLINE_E_NOT_INITIALIZED, OFFLINE_E_NOT_INITIALIZED, OFFLINE_E_NOT_INITIALIZED};

    SCOPED_TRACE("state 0");
    EXPECT_EQ(notInitialised.open, engine().OfflineOpenLog(&config));
    EXPECT_EQ(notInitialised.close, engine().OfflineCloseLog());
    EXPECT_EQ(notInitialised.set, engine().OfflineSetLogParams(&config));
    EXPECT_EQ(OFFLINE_R_BAD_ARGUMENT, engine().OfflineOpenLog(nullptr));
    EXPECT_EQ(OFFLINE_E_NOT_INITIALIZED, engine().OfflineSetLogParams(nullptr));
    EXPECT_EQ(0, LogAdapt_GetHandle());

    ASSERT_EQ(OFFLINE_OK, Init());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineOpenLog(&config));
    EXPECT_NE(0, LogAdapt_GetHandle());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&config));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineCloseLog());
    EXPECT_EQ(0, LogAdapt_GetHandle());
    EXPECT_EQ(OFFLINE_R_BAD_ARGUMENT, engine().OfflineOpenLog(nullptr));
    EXPECT_EQ(OFFLINE_R_BAD_ARGUMENT, engine().OfflineSetLogParams(nullptr));
    UninitAndSettle();

    uint32_t handle = 0, generation = 0;
    EnterReleasing(&handle, &generation);
    EXPECT_EQ(notInitialised.open, engine().OfflineOpenLog(&config));
    EXPECT_EQ(notInitialised.close, engine().OfflineCloseLog());
    EXPECT_EQ(notInitialised.set, engine().OfflineSetLogParams(&config));
    EXPECT_EQ(0, LogAdapt_GetHandle());
}

TEST_F(InitTest, SetLogParamsStartsALoggerOnceThenChangesOnlyLevelAndSize) {
    kem_testing::TempDir first, second;
    ASSERT_EQ(OFFLINE_OK, Init());  // logging off
    ASSERT_EQ(0, LogAdapt_GetHandle());
    OfflineLogConfig start = LogConfig(3, first.path());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&start));
    EXPECT_NE(0, LogAdapt_GetHandle());
    OfflineLogConfig change = LogConfig(2, second.path());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&change));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineCloseLog());
    EXPECT_NE("", kem_testing::ReadFileText(first.File(OFFLINE_LOG_FILE_NAME)));
    EXPECT_EQ("", kem_testing::ReadFileText(second.File(OFFLINE_LOG_FILE_NAME)));
}

TEST_F(InitTest, OpenLogAtLevelZeroStopsTheLogger) {
    kem_testing::TempDir folder;
    ASSERT_EQ(OFFLINE_OK, Init());
    OfflineLogConfig on = LogConfig(3, folder.path());
    ASSERT_EQ(OFFLINE_OK, engine().OfflineOpenLog(&on));
    ASSERT_NE(0, LogAdapt_GetHandle());
    OfflineLogConfig off = LogConfig(0, folder.path());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineOpenLog(&off));
    EXPECT_EQ(0, LogAdapt_GetHandle());
}

TEST_F(InitTest, CloseLogAfterUninitKeepsTheLogger) {
    kem_testing::TempDir folder;
    ASSERT_EQ(OFFLINE_OK, Init());
    OfflineLogConfig on = LogConfig(3, folder.path());
    ASSERT_EQ(OFFLINE_OK, engine().OfflineOpenLog(&on));
    UninitAndSettle();
    EXPECT_EQ(OFFLINE_E_NOT_INITIALIZED, engine().OfflineCloseLog());
    EXPECT_NE(0, LogAdapt_GetHandle());
}

TEST_F(InitTest, InitLogsTheBuild) {
    kem_testing::TempDir folder;
    OfflineConfig config{};
    config.st_log_config = LogConfig(3, folder.path());
    config.ui_handle_num = 4;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustInit(&config));
    LogAdapt_Stop();
    std::string log = kem_testing::ReadFileText(folder.File(OFFLINE_LOG_FILE_NAME));
    // The engine's own compile date and time follow the text.
    size_t at = log.find("kem offlinefile build data:");
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_NE(std::string::npos, log.find(", ", at));
    EXPECT_NE(std::string::npos, log.find("built at zvo version :26954"));
}

TEST_F(InitTest, ReleaseOfTheLastBusyBlockCompletesAPendingUninit) {
    uint32_t handle = 0, generation = 0;
    EnterReleasing(&handle, &generation);
    EXPECT_TRUE(Peer::TableLive());
    EXPECT_EQ(OFFLINE_E_UNINITIALIZING, Init());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());  // still busy: stays pending
    EXPECT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());

    EXPECT_TRUE(engine().FreeOfflineCtrlIfCurrent(handle, generation));
    EXPECT_TRUE(WaitFor([this] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    EXPECT_FALSE(Peer::TableLive());
    // The dispatcher that completed the release ends once the transport is down.
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 0; }));
    EXPECT_FALSE(TransportInitialised());
    EXPECT_EQ(OFFLINE_OK, Init());
}

// What the completion of the test's download does, on the transport's thread.
std::function<void()>& OnCompletion() {
    static std::function<void()>* hook = new std::function<void()>;
    return *hook;
}

uint32_t RunCompletionHook(uint32_t, uint32_t, stHttpRsp*, uintptr_t) {
    if (OnCompletion()) {
        OnCompletion()();
    }
    return 0;
}

TEST_F(InitTest, InitFromATransferThreadWhileThatThreadHoldsUpTheTransportsUninitAnswersAtOnce) {
    // The last transfer of a pending release ends; its thread, still in the
    // host's callback, initialises again. The transport's uninitialisation
    // waits for that thread, so the initialisation must not wait for it.
    kem_testing::RawServer server([](const kem_testing::RawRequest&) {
        kem_testing::RawReply reply = kem_testing::TextReply(200, "file bytes");
        reply.delayMs = 100;
        return reply;
    });
    ASSERT_EQ(OFFLINE_OK, Init());
    struct Shared {
        uint32_t handle = 0, generation = 0;
        OfflineConfig config{};
        std::mutex mutex;
        bool answeredAtOnce = false;
        uint32_t answer = 0;
        std::shared_future<uint32_t> init;
    };
    auto shared = std::make_shared<Shared>();
    shared->config.ui_handle_num = 16;
    ASSERT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_USED_DOWNLOAD, &shared->handle,
                                     &shared->generation));
    OnCompletion() = [shared] {
        // The host's result callback: the transfer is over, its block goes.
        CHTTPOfflineImpl& e = Peer::Engine();
        e.FreeOfflineCtrlIfCurrent(shared->handle, shared->generation);
        WaitFor([&e] { return e.GetInitState() == OFFLINE_SDK_UNINIT; });
        OfflineConfig* config = &shared->config;  // the hook keeps it
        std::shared_future<uint32_t> init =
            std::async(std::launch::async, [config, &e] { return e.OfflineJustInit(config); }).share();
        bool ready = init.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->answeredAtOnce = ready;
        shared->answer = ready ? init.get() : 0;
        shared->init = init;
    };
    std::string url = server.Url("/file");
    stRequestLine line = {const_cast<char*>("GET"), &url[0]};
    ASSERT_EQ(HTTPAPI_OK, HTTPAPI_SetRequestLine(shared->handle, &line));
    ASSERT_EQ(HTTPAPI_OK,
              HTTPAPI_DownloadFile(shared->handle, logDir_.File("download").c_str(), nullptr, RunCompletionHook));
    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    EXPECT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());

    ASSERT_TRUE(WaitFor([shared] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->init.valid();
    }));
    shared->init.wait();  // no initialisation is left running
    EXPECT_TRUE(shared->answeredAtOnce);
    EXPECT_EQ(OFFLINE_E_UNINITIALIZING, shared->answer);
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 0; }));
    EXPECT_EQ(OFFLINE_SDK_UNINIT, engine().GetInitState());
    EXPECT_FALSE(TransportInitialised());
    EXPECT_EQ(OFFLINE_OK, Init());
    OnCompletion() = nullptr;
}

TEST_F(InitTest, HostReleaseOfTheLastTransferCompletesAPendingUninit) {
    ASSERT_EQ(OFFLINE_OK, Init());
    Peer::FakeLogin("http://127.0.0.1:1");
    uint32_t handle = 0, generation = 0;
    ASSERT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_DOWNLOAD, OFFLINE_CTRL_PROCEEDING, &handle, &generation));
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    ASSERT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());
    EXPECT_EQ(OFFLINE_OK, engine().OfflineRelease(handle));
    EXPECT_TRUE(WaitFor([this] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    // Uninitialisation leaves the login alone.
    EXPECT_NE(nullptr, engine_fields().m_pcUserId);
}

}  // namespace

namespace {

TEST_F(InitTest, TableAndMutexOutliveTheReleaseForLateReaders) {
    ASSERT_EQ(OFFLINE_OK, Init(8));
    // What a transport callback or a timer may still hold after the release.
    OfflineCtrl* late = engine().GetOfflineCtrlByHandle(3);
    ASSERT_NE(nullptr, late);
    HTTP_MUTEX mutex = Peer::EngineMutex();
    UninitAndSettle();

    EXPECT_EQ(nullptr, engine().GetOfflineCtrlByHandle(3));  // no table: the reader drops its event
    EXPECT_EQ(mutex, Peer::EngineMutex());
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        EXPECT_EQ(OFFLINE_CTRL_IDLE, late->enCtrlState);  // still readable memory
        EXPECT_EQ(nullptr, engine().GetOfflineCtrlIfCurrent(3, late->ulGeneration));
    }
    // The next initialisation uses the same storage again.
    ASSERT_EQ(OFFLINE_OK, Init(8));
    EXPECT_EQ(late, engine().GetOfflineCtrlByHandle(3));
}

}  // namespace
