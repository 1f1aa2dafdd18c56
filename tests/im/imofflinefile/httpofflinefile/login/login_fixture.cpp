/*
 * Gives the login tests their engine lifecycle, test servers, input records and views of engine
 * state. A test builds a login record and a user record, hands both to the engine, then polls with
 * WaitFor until the callback log, the server's request list or the engine's fields show the
 * result. Engine fields are read and reset under CtrlGuard, while the callback log has a mutex of
 * its own. The engine is one object shared by all tests, so SetUp and TearDown must bring it back
 * to the same state around each one.
 */
#include "login_fixture.h"

#include <mutex>
#include <thread>

#include "platform/osad/osad_testing.h"

namespace login_testing {

namespace {

// Allocated once and not deleted, so a callback on another thread during process exit still finds
// a live mutex. The log below is kept the same way.
std::mutex& NotifyMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<std::pair<uint32_t, uint32_t>>& NotifyLog() {
    static auto* log = new std::vector<std::pair<uint32_t, uint32_t>>;
    return *log;
}

}  // namespace

std::string WithHost(const std::string& url, const std::string& host) {
    const std::string loopback = "127.0.0.1";
    std::string out = url;
    size_t at = out.find(loopback);
    if (at != std::string::npos) {
        out.replace(at, loopback.size(), host);
    }
    return out;
}

// The pointer stays valid as more texts are added because a deque's push_back doesn't move its
// elements. In a vector, growth could move a short string and leave earlier pointers dangling. An
// empty text yields a pointer to its terminator, not null.
char* LoginRecord::Keep(const std::string& text) {
    texts.push_back(text);
    return &texts.back()[0];
}

void LoginRecord::AddHttps(const std::string& url) {
    // ul_cnt is both the index of the new entry and the count, so servers keep the order in which
    // they were added.
    HttpServerInfo& entry = info.https_ser_list.server_url[info.https_ser_list.ul_cnt++];
    entry.host_ip = Keep("127.0.0.1");
    entry.ui_host_port = 443;
    entry.pc_url = Keep(url);
}

void LoginRecord::AddHttp(const std::string& url) {
    HttpServerInfo& entry = info.http_ser_list.server_url[info.http_ser_list.ul_cnt++];
    entry.host_ip = Keep("127.0.0.1");
    entry.ui_host_port = 80;
    entry.pc_url = Keep(url);
}

char* UserRecord::Keep(const std::string& text) {
    texts.push_back(text);
    return &texts.back()[0];
}

// Returns a copy made under the lock, so a test can examine it while further callbacks are
// recorded.
std::vector<std::pair<uint32_t, uint32_t>> NotifyCalls() {
    std::lock_guard<std::mutex> lock(NotifyMutex());
    return NotifyLog();
}

void ClearNotifyCalls() {
    std::lock_guard<std::mutex> lock(NotifyMutex());
    NotifyLog().clear();
}

void RecordNotify(uint32_t state, uint32_t code) {
    std::lock_guard<std::mutex> lock(NotifyMutex());
    NotifyLog().emplace_back(state, code);
}

// Checks the condition before the clock, so one that already holds returns without sleeping. The
// limit is tested only between calls, so a slow condition can overrun it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<RecordedRequest> RequestsTo(const FileServer& server, const std::string& method,
                                        const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.Requests(Scheme::kHttps)) {
        if (r.method == method && r.Path() == path) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<std::string> HostHeaders(const RecordedRequest& request) {
    std::vector<std::string> names;
    for (const std::string& name : request.HeaderNames()) {
        if (name != "Host" && name != "Content-Length") {
            names.push_back(name);
        }
    }
    return names;
}

// Generated on first use and shared by every later test in the process, since neither object is
// ever destroyed.
const kem_testing::TestCertificates& LoginFixture::Certs() {
    static kem_testing::TempDir* dir = new kem_testing::TempDir;
    static kem_testing::TestCertificates* certs =
        new kem_testing::TestCertificates(kem_testing::MakeTestCertificates(dir->path()));
    return *certs;
}

void LoginFixture::SetUp() {
    // The callback log outlives each test, so it is emptied here; tests that wait for an exact
    // number of calls rely on starting from zero.
    ClearNotifyCalls();
    osad_testing::SetTimerIntervalDivisor(1);
    ASSERT_EQ(OFFLINE_OK, InitEngine());
}

void LoginFixture::TearDown() {
    // Exchanges must finish before the login data they may use is released. The checks are EXPECT,
    // so a failed one still lets the rest of the cleanup run.
    EXPECT_TRUE(WaitEngineIdle());
    {
        // This scope drops the guard before the uninit call and the wait that follows.
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine().ReleaseLoginInfoLocked();
        engine_fields().m_enLogIn.store(OFFLINE_LOGOUT);
        engine_fields().m_enLoginSate.store(0);
        engine_fields().NotifyFn = nullptr;
    }
    engine().OfflineJustUninit();
    // Polls for both the uninitialised state and zero dispatchers, so that the next test's init
    // doesn't overlap with this shutdown.
    EXPECT_TRUE(WaitFor([] {
        return engine().GetInitState() == OFFLINE_SDK_UNINIT && CHTTPOfflineImplTestPeer::Dispatchers() == 0;
    }));
    osad_testing::SetTimerIntervalDivisor(1);
}

uint32_t LoginFixture::InitEngine(int32_t logLevel) {
    OfflineConfig config{};
    config.st_log_config.en_level = logLevel;
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = const_cast<char*>(logDir_.path().c_str());
    config.ui_handle_num = 32;
    return engine().OfflineJustInit(&config);
}

std::unique_ptr<FileServer> LoginFixture::StartServer(int mode) {
    auto server = std::make_unique<FileServer>(mode);
    // ASSERT can't be used in a function that returns a value, so a failed start is reported and
    // the server object is still returned.
    EXPECT_TRUE(server->StartHttps(Certs().server_cert_path, Certs().server_key_path));
    server->AddUser(kUser, kPassword);
    return server;
}

// The info fields point into the record's own texts, so the record must outlive the call that
// reads them. Tests may overwrite single fields afterwards, as with a different CA path.
std::unique_ptr<LoginRecord> LoginFixture::MakeLogin(int mode, const std::vector<std::string>& httpsUrls,
                                                     const std::vector<std::string>& httpUrls) {
    auto record = std::make_unique<LoginRecord>();
    OfflineLoginInfo& info = record->info;
    info.en_tls_mode = 2;
    info.st_tls_para.ca_cert_path = record->Keep(Certs().ca_cert_path);
    info.local_ip = record->Keep("10.1.2.3");
    info.time_out = 10;
    info.try_connect_time_out = 5;
    info.encry_trans = 1;
    info.en_server_mode = mode;
    info.NotifyFn = &RecordNotify;
    info.iListCompressFileType = 3;
    for (const std::string& url : httpsUrls) {
        record->AddHttps(url);
    }
    for (const std::string& url : httpUrls) {
        record->AddHttp(url);
    }
    return record;
}

std::unique_ptr<UserRecord> LoginFixture::PasswordUser(const std::string& login, const std::string& password) {
    auto record = std::make_unique<UserRecord>();
    OfflineUserInfo& info = record->info;
    info.login_name = record->Keep(login);
    info.pass_word = record->Keep(password);
    info.device_type = record->Keep("pc");
    info.device_name = record->Keep("desk-7");
    info.device_os = record->Keep("linux");
    info.device_sn = record->Keep("SN-0042");
    info.device_version = record->Keep("3.1.4");
    return record;
}

// Starts from the default password user to get the login name and device fields, then sets the
// password pointer to null so that only the token is offered.
std::unique_ptr<UserRecord> LoginFixture::SsoUser(const std::string& app, const std::string& accessToken) {
    auto record = PasswordUser();
    record->info.pass_word = nullptr;
    record->info.app_name = record->Keep(app);
    record->info.access_token = record->Keep(accessToken);
    record->info.is_sso_login = 1;
    return record;
}

// Both records are destroyed on return. The status starts at 0, so a login that fails before
// setting it reports 0.
uint32_t LoginFixture::LogIn(int mode, const FileServer& server, uint32_t* status) {
    auto login = MakeLogin(mode, {server.BaseUrl(Scheme::kHttps)});
    auto user = PasswordUser();
    uint32_t result = 0;
    uint32_t ret = engine().OfflineJustlogin(&login->info, &user->info, &result);
    if (status != nullptr) {
        *status = result;
    }
    return ret;
}

// Both changes happen under one guard, so no thread holding it sees the data released while the
// state still says logged in. Unlike TearDown, this keeps the callback and m_enLoginSate.
void LoginFixture::DropLogin() {
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    engine().ReleaseLoginInfoLocked();
    engine_fields().m_enLogIn.store(OFFLINE_LOGOUT);
}

// Nothing here checks the body, so a test can also pass malformed JSON under a 200 status.
void LoginFixture::AnswerOnceWithJson(FileServer& server, const std::string& method, const std::string& path,
                                      const std::string& body) {
    kem_fileserver::Rule rule;
    rule.method = method;
    rule.path = path;
    rule.times = 1;
    rule.reply = kem_fileserver::Reply{200, {{"Content-Type", "application/json"}}, body};
    server.AddRule(rule);
}

// Each poll scans all handles under one guard, then releases it so exchanges can progress; a null
// block counts as idle. Work whose thread hasn't yet taken a block looks idle too, so first wait
// for a visible effect, such as its request reaching the server.
bool LoginFixture::WaitEngineIdle() {
    return WaitFor([] {
        CHTTPOfflineImpl& e = engine();
        CHTTPOfflineImpl::CtrlGuard lock(e);
        for (uint32_t h = 0; h < OFFLINE_MAX_CTRL_NUM; ++h) {
            OfflineCtrl* ctrl = e.GetOfflineCtrlByHandle(h);
            if (ctrl != nullptr && ctrl->enCtrlState != OFFLINE_CTRL_IDLE) {
                return false;
            }
        }
        return true;
    });
}

// The string is built before the guard is released, so the result doesn't depend on the engine's
// buffer, which may be freed later. The token getters below work alike.
std::string LoginFixture::HeldUserId() {
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    return engine_fields().m_pcUserId != nullptr ? engine_fields().m_pcUserId : "";
}

std::string LoginFixture::HeldToken() {
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    return engine_fields().m_pcToken != nullptr ? engine_fields().m_pcToken : "";
}

std::string LoginFixture::HeldRefreshToken() {
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    return engine_fields().m_pcRefreshToken != nullptr ? engine_fields().m_pcRefreshToken : "";
}

}  // namespace login_testing
