#include "transport_fixture.h"

#include <strings.h>

#include <cstring>
#include <map>

namespace kem_testing {

stHttpHangleConfig PlainConfig(uint32_t timeoutS, uint32_t connectTimeoutS) {
    stHttpHangleConfig config;
    std::memset(&config, 0, sizeof config);
    config.uiTimeout = timeoutS;
    config.uiConnectTimeout = connectTimeoutS;
    return config;
}

LibServer::LibServer(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)), tls_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr) {}

void LibServer::Start() {
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LibServer::~LibServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LibServer::Url(const std::string& path, const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

namespace {

std::mutex g_outcomeMutex;
std::condition_variable g_outcomeCv;
std::map<uint32_t, Outcome> g_outcomes;

}  // namespace

void ResetOutcome(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    g_outcomes[handle] = Outcome();
}

Outcome GetOutcome(uint32_t handle) {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    return g_outcomes[handle];
}

bool WaitForCompletion(uint32_t handle, int timeoutMs) {
    std::unique_lock<std::mutex> lock(g_outcomeMutex);
    return g_outcomeCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return g_outcomes[handle].completions > 0; });
}

void RecordProgress(uint32_t handle, uint64_t total, uint64_t now) {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    g_outcomes[handle].progress.emplace_back(total, now);
}

uint32_t RecordCompletion(uint32_t handle, uint32_t code, stHttpRsp* reply, uintptr_t word) {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    Outcome& outcome = g_outcomes[handle];
    ++outcome.completions;
    outcome.code = code;
    outcome.word = word;
    outcome.hadReply = reply != nullptr;
    if (reply != nullptr) {
        outcome.status = reply->ulStatusCode;
        outcome.bodyNull = reply->stHttpBody.pcbody == nullptr;
        if (reply->stHttpBody.pcbody != nullptr) {
            outcome.body.assign(reply->stHttpBody.pcbody, reply->stHttpBody.ulBodyLen);
        }
        outcome.headers = ReplyHeaders(reply);
        outcome.url = reply->pcUrl != nullptr ? reply->pcUrl : "";
    }
    g_outcomeCv.notify_all();
    return 0;
}

std::vector<std::pair<std::string, std::string>> ReplyHeaders(const stHttpRsp* reply) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const stHttpHead* h = reply->pstHttpHead; h != nullptr; h = h->pstNext) {
        headers.emplace_back(h->pcName, h->pcValue);
    }
    return headers;
}

std::string ReplyHeader(const stHttpRsp* reply, const std::string& name) {
    for (const stHttpHead* h = reply->pstHttpHead; h != nullptr; h = h->pstNext) {
        if (strcasecmp(h->pcName, name.c_str()) == 0) return h->pcValue;
    }
    return std::string();
}

void TransportTest::SetUp() {
    stHttpInitPara para{};
    para.uiHandleNum = kHandles;
    ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);
}

void TransportTest::TearDown() {
    EXPECT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK);
    HTTPAPI_setOfflineCipherList(nullptr);
    HTTPAPI_SetSystemTrustCAsAdapt(nullptr, 0);
    HTTPAPI_SetSystemVerify(1);
    HTTPAPI_RegisterVerifyCallback(nullptr);
}

uint32_t TransportTest::NewHandle(const stHttpHangleConfig& config) {
    uint32_t handle = 0xFFFFFFFFu;
    EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &handle), HTTPAPI_OK);
    ResetOutcome(handle);
    return handle;
}

uint32_t TransportTest::Prepare(const std::string& method, const std::string& url, const stHttpHangleConfig& config) {
    uint32_t handle = NewHandle(config);
    stRequestLine line{const_cast<char*>(method.c_str()), const_cast<char*>(url.c_str())};
    EXPECT_EQ(HTTPAPI_SetRequestLine(handle, &line), HTTPAPI_OK);
    return handle;
}

uint32_t TransportTest::Send(uint32_t handle, stHttpRsp** reply) { return HTTPAPI_ReqSynSend(handle, reply); }

Outcome TransportTest::RunTransfer(uint32_t handle, bool upload, const std::string& file) {
    uint32_t started = upload ? HTTPAPI_UploadFile(handle, file.c_str(), RecordProgress, RecordCompletion)
                              : HTTPAPI_DownloadFile(handle, file.c_str(), RecordProgress, RecordCompletion);
    EXPECT_EQ(started, HTTPAPI_OK);
    if (started == HTTPAPI_OK) {
        EXPECT_TRUE(WaitForCompletion(handle));
    }
    return GetOutcome(handle);
}

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x & 0xFF);
    }
    return data;
}

}  // namespace kem_testing
