/*
 * Records what the engine's download callbacks report and runs downloads against a local file
 * server. Each request owns its recorder and passes it as user_data, so the callbacks find it
 * again and fill it under a mutex while the test thread waits on a condition variable. The server,
 * the mode and the user's id are shared by the fixture's helpers, so StartServerOn has to come
 * before logging in, adding files or making links. The mode picks the API version in the paths and
 * whether a download is given a whole URL or just a path.
 */
#include "download_fixture.h"

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"

namespace download_testing {

// ---------------------------------------------------------------------------
// Recorder

std::vector<Result> Recorder::Results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a test can read it while further callbacks arrive.
    return results_;
}

size_t Recorder::ResultCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
}

size_t Recorder::ProgressCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

uint64_t Recorder::LastProgressNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastNow_;
}

uint64_t Recorder::LastProgressTotal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTotal_;
}

bool Recorder::WaitResult(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before waiting, so a result that came earlier returns true at once.
    // False means the limit ran out.
    return cv_.wait_for(lock, limit, [this] { return !results_.empty(); });
}

bool Recorder::WaitProgress(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return progress_ > 0; });
}

void Recorder::OnProgress(uint32_t handle, uint64_t total, uint64_t now, void* user) {
    auto* self = static_cast<Recorder*>(user);
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Decided under the lock, but the hook runs after its release: a hook that asks this
        // recorder for its counts would otherwise block on the mutex.
        first = self->progress_ == 0;
    }
    if (first && self->onFirstProgress) self->onFirstProgress(handle);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Counted after the hook, so WaitProgress cannot return on the first report until the hook
        // has finished.
        ++self->progress_;
        self->lastNow_ = now;
        self->lastTotal_ = total;
    }
    self->cv_.notify_all();
}

void Recorder::OnResult(uint32_t handle, uint32_t code, OfflineRspResult* result, void* user) {
    auto* self = static_cast<Recorder*>(user);
    // Runs before the result is stored, so inside the hook this result is not yet counted and
    // WaitResult is not yet woken by it.
    if (self->onResult) self->onResult(handle);
    Result r;
    r.handle = handle;
    r.code = code;
    // Without a result record the fields keep their defaults; handle and code are stored either
    // way.
    if (result != nullptr) {
        r.callbackType = result->callback_type;
        r.statusCode = result->status_code;
        r.recordHandle = result->handle;
        // Keeps the difference the strings below lose: a null text and an empty one both become
        // "", but only the empty one sets hasTexts.
        r.hasTexts = result->code_msg != nullptr || result->error_code != nullptr || result->error_type != nullptr;
        // Copied into strings of its own, so the stored result does not depend on the engine's
        // record after the callback returns.
        r.message = result->code_msg != nullptr ? result->code_msg : "";
        r.errorCode = result->error_code != nullptr ? result->error_code : "";
        r.errorType = result->error_type != nullptr ? result->error_type : "";
        r.otherFieldsEmpty = result->file_id == nullptr && result->plain_access_code == nullptr &&
                             result->url == nullptr && result->link_created_at == 0 && result->link_modified_at == 0;
    }
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->results_.push_back(r);
    }
    self->cv_.notify_all();
}

// ---------------------------------------------------------------------------
// Requests

char* DownloadRequest::Keep(const std::string& text) {
    // The returned pointer goes into the request, so adding a text must leave earlier ones in
    // place; a short string can keep its characters inside the object itself.
    texts.push_back(text);
    return &texts.back()[0];
}

DownloadRequest::DownloadRequest(const std::string& path, const std::string& url) {
    info.pcfile_path = Keep(path);
    info.pcfile_down_url = Keep(url);
    // The request now points into its own members, so it must stay alive and unmoved until its
    // last callback.
    info.user_data = &recorder;
}

void DownloadRequest::SetAccess(const char* code, const char* type, const char* height, const char* width) {
    // Null stays null and "" becomes an empty string, so a test can send a field as absent or as
    // empty.
    access.access_code = code != nullptr ? Keep(code) : nullptr;
    access.pctype = type != nullptr ? Keep(type) : nullptr;
    access.pcheight = height != nullptr ? Keep(height) : nullptr;
    access.pcwidth = width != nullptr ? Keep(width) : nullptr;
    info.pplain_access = &access;
}

// ---------------------------------------------------------------------------
// Fixture

void DownloadFixture::TearDown() {
    // The base teardown runs while the server is still up; the server is stopped last. It is null
    // if the test ended before starting one.
    LoginFixture::TearDown();
    offline_testing::SetTransferIdleMs(0);
    if (server_) server_->Stop();
}

void DownloadFixture::StartAndLogIn(int mode, uint32_t partTrans, bool withHttp) {
    // Port 0 starts the http listener, while -1 leaves it out.
    ASSERT_TRUE(StartServerOn(mode, 0, withHttp ? 0 : -1));
    LogInTo(partTrans);
}

bool DownloadFixture::StartServerOn(int mode, int httpsPort, int httpPort) {
    mode_ = mode;
    server_ = std::make_unique<FileServer>(mode);
    // A listener that fails to start gives false and not a test failure, so a caller can skip the
    // test. The user is added only once the listeners are up.
    if (!server_->StartHttps(Certs().server_cert_path, Certs().server_key_path, httpsPort)) return false;
    if (httpPort >= 0 && !server_->StartHttp(httpPort)) return false;
    alice_ = server_->AddUser(login_testing::kUser, login_testing::kPassword);
    return true;
}

void DownloadFixture::LogInTo(uint32_t partTrans, bool httpTransfers) {
    // With httpTransfers, the http address is passed as a second list and encry_trans is cleared;
    // the login itself still uses https. That needs the http listener to be running.
    auto login = httpTransfers ? MakeLogin(mode_, {server_->BaseUrl(Scheme::kHttps)}, {server_->BaseUrl(Scheme::kHttp)})
                               : MakeLogin(mode_, {server_->BaseUrl(Scheme::kHttps)});
    login->info.encry_trans = httpTransfers ? 0 : 1;
    login->info.part_trans = partTrans;
    // Read at login, so a change to maxFileSize_ takes effect with the next LogInTo.
    login->info.max_file_size = maxFileSize_;
    auto user = PasswordUser();
    uint32_t result = 0;
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustlogin(&login->info, &user->info, &result));
    ASSERT_EQ(200u, result);
}

// Talks to the server directly through HTTPAPI, without the engine's download code. Needs the http
// listener and an earlier login, whose token it sends.
std::string DownloadFixture::CreateLink(int32_t id, const std::string& accessCode) {
    stHttpHangleConfig config{};
    uint32_t handle = 0;
    EXPECT_EQ(HTTPAPI_OK, HTTPAPI_CreateHandle(&config, nullptr, &handle));
    std::string url =
        server_->BaseUrl(Scheme::kHttp) + "/api/v2/links/" + std::to_string(alice_) + "/" + std::to_string(id);
    stRequestLine line = {const_cast<char*>("POST"), &url[0]};
    HTTPAPI_SetRequestLine(handle, &line);
    std::string token = HeldToken();
    HTTPAPI_AddHead(handle, "Authorization", token.c_str());
    HTTPAPI_AddHead(handle, "Content-Type", "application/json");
    // The code is inserted without JSON escaping, so it must hold no quote or backslash. "2468"
    // gives {"access":"direct","plainAccessCode":"2468"}.
    std::string body = R"({"access":"direct","plainAccessCode":")" + accessCode + "\"}";
    stHttpBody stBody = {&body[0], static_cast<uint32_t>(body.size())};
    HTTPAPI_SetBody(handle, &stBody);
    stHttpRsp* rsp = nullptr;
    EXPECT_EQ(HTTPAPI_OK, HTTPAPI_ReqSynSend(handle, &rsp));
    EXPECT_TRUE(rsp != nullptr && rsp->ulStatusCode == 201);
    HTTPAPI_ReleaseSynRsp(rsp);
    HTTPAPI_ReleaseHandle(handle);
    // The link's id is taken from the server's own list, not from the reply. If a file has several
    // links, the first one listed is returned.
    for (const auto& link : server_->Links()) {
        if (link.node == id) return "/dl/" + link.id;
    }
    ADD_FAILURE() << "no link made";
    return "";
}

int32_t DownloadFixture::AddFile(const std::string& name, const std::string& content) {
    return server_->AddFile(alice_, 0, name, content);
}

std::string DownloadFixture::ContentPath(int32_t id) const {
    // For user 7 and file 12, mode 1 gives /api/v2/files/7/12/content and the other modes
    // /api/v1/files/7/12/content.
    return std::string(mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(alice_) + "/" +
           std::to_string(id) + "/content";
}

std::string DownloadFixture::DownloadUrl(int32_t id) const {
    return mode_ == 1 ? server_->BaseUrl(Scheme::kHttps) + ContentPath(id) : ContentPath(id);
}

std::string DownloadFixture::Signature(int32_t id) const {
    auto node = server_->Describe(id);
    return node ? node->signature : "";
}

uint32_t DownloadFixture::Start(DownloadRequest& request, uint32_t* handle, bool withProgress) {
    // Fills only the handle; the outcome arrives later in the recorder. Without progress the
    // callback is null, so WaitProgress would run to its limit.
    return engine().OfflineDownloadfile(&request.info, handle, withProgress ? &Recorder::OnProgress : nullptr,
                                        &Recorder::OnResult);
}

std::vector<RecordedRequest> DownloadFixture::RequestsTo(const std::string& method, const std::string& path) const {
    return login_testing::RequestsTo(*server_, method, path);
}

size_t DownloadFixture::LoginRequests() const {
    return RequestsTo("POST", mode_ == 1 ? "/api/v2/token" : "/api/v2/login").size();
}

// ---------------------------------------------------------------------------
// Helpers

Reply RangeReply(const RecordedRequest& request, const std::string& content) {
    std::string range = request.Header("Range");
    const std::string prefix = "bytes=";
    // A missing header fails the prefix check first, so back() is never called on an empty string.
    // A closed range such as "bytes=0-99" gets the whole content with 200.
    if (range.compare(0, prefix.size(), prefix) != 0 || range.back() != '-') {
        return Reply{200, {{"Content-Type", "application/octet-stream"}}, content};
    }
    // stoul stops at the dash, so "bytes=400-" gives 400.
    size_t first = std::stoul(range.substr(prefix.size()));
    // Nothing is left from this offset on. Empty content also ends here, which keeps size() - 1
    // below from wrapping around.
    if (first >= content.size()) {
        return Reply{416, {{"Content-Range", "bytes */" + std::to_string(content.size())}}, ""};
    }
    // With 1000 bytes and "bytes=400-", the reply says "bytes 400-999/1000" and carries the last
    // 600.
    return Reply{206,
                 {{"Content-Type", "application/octet-stream"},
                  {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(content.size() - 1) +
                                        "/" + std::to_string(content.size())}},
                 content.substr(first)};
}

std::string WithPort(const std::string& url, int port) {
    size_t hostStart = url.find("://") + 3;
    size_t pathStart = url.find('/', hostStart);
    std::string authority = url.substr(hostStart, pathStart - hostStart);
    // Searched in the authority alone, so a colon in the path is left as it is.
    size_t colon = authority.rfind(':');
    std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    return url.substr(0, hostStart) + host + ":" + std::to_string(port) +
           (pathStart == std::string::npos ? "" : url.substr(pathStart));
}

}  // namespace download_testing
