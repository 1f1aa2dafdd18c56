// Shared pieces of the transport tests: a fixture that starts and stops the
// transport, connection records, library servers on 127.0.0.1 and a recorder
// of progress and completion callbacks.
#ifndef KEM_TESTS_HTTPTRANS_TRANSPORT_FIXTURE_H
#define KEM_TESTS_HTTPTRANS_TRANSPORT_FIXTURE_H

#include "platform/httptrans/httpapi.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kem_testing {

// A connection record with plain HTTP and the given time-outs (seconds).
stHttpHangleConfig PlainConfig(uint32_t timeoutS = 10, uint32_t connectTimeoutS = 5);

// A cpp-httplib server (plain or TLS) listening on 127.0.0.1.
class LibServer {
public:
    explicit LibServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>());
    ~LibServer();
    LibServer(const LibServer&) = delete;
    LibServer& operator=(const LibServer&) = delete;

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    // Starts listening; call after the routes are set.
    void Start();
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

private:
    std::unique_ptr<httplib::Server> server_;
    bool tls_;
    int port_ = 0;
    std::thread thread_;
};

// What the callbacks of one handle reported.
struct Outcome {
    uint32_t completions = 0;
    uint32_t code = 0;
    bool hadReply = false;
    uint32_t status = 0;
    std::string body;
    bool bodyNull = true;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string url;
    uintptr_t word = 0;
    std::vector<std::pair<uint64_t, uint64_t>> progress;  // (total, now)
};

// Callbacks that record into a table by handle.
void ResetOutcome(uint32_t handle);
Outcome GetOutcome(uint32_t handle);
// Waits for the first completion of the handle; false on time-out.
bool WaitForCompletion(uint32_t handle, int timeoutMs = 15000);
void RecordProgress(uint32_t handle, uint64_t total, uint64_t now);
uint32_t RecordCompletion(uint32_t handle, uint32_t code, stHttpRsp* reply, uintptr_t word);

// Copies of a reply's parts.
std::vector<std::pair<std::string, std::string>> ReplyHeaders(const stHttpRsp* reply);
std::string ReplyHeader(const stHttpRsp* reply, const std::string& name);

// Starts and stops the transport around every test; the transport-wide TLS
// settings are back to their defaults afterwards.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A handle for the record; fails the test when none can be made.
    uint32_t NewHandle(const stHttpHangleConfig& config = PlainConfig());
    // A handle with its request line set.
    uint32_t Prepare(const std::string& method, const std::string& url,
                     const stHttpHangleConfig& config = PlainConfig());
    // One synchronous exchange: its code and reply (NULL on failure).
    uint32_t Send(uint32_t handle, stHttpRsp** reply);
    // An upload of `file` or a download into it, with the recording
    // callbacks, to its completion (a failed start fails the test).
    Outcome RunTransfer(uint32_t handle, bool upload, const std::string& file);

    static constexpr uint32_t kHandles = 16;
};

std::string Pattern(size_t size);  // deterministic bytes for file contents

}  // namespace kem_testing

#endif  // KEM_TESTS_HTTPTRANS_TRANSPORT_FIXTURE_H
