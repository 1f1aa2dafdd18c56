// A small HTTP/1.1 server on 127.0.0.1 for the engine's tests. It keeps every
// request as it came (headers in their order and case, body bytes) and answers
// with what the test's handler returns, one request per connection.
#ifndef KEM_TESTS_ENGINE_RAW_HTTP_SERVER_H
#define KEM_TESTS_ENGINE_RAW_HTTP_SERVER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine_testing {

struct RawRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in received order
    std::string body;
    // Names of the headers, in order.
    std::vector<std::string> HeaderNames() const;
    // Value of the first header of that name (compared without case), "" when missing.
    std::string Header(const std::string& name) const;
};

struct RawResponse {
    int status = 200;
    std::string body;
    int delayMs = 0;  // before the answer is written
};

class RawHttpServer {
public:
    using Handler = std::function<RawResponse(const RawRequest&)>;
    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string Url() const;  // "http://127.0.0.1:<port>"
    std::vector<RawRequest> Requests();

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<RawRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace engine_testing

#endif  // KEM_TESTS_ENGINE_RAW_HTTP_SERVER_H
