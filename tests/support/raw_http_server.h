// A small HTTP/1.1 server on 127.0.0.1 (or another loopback address) that keeps every request exactly as
// it arrived on the wire (headers in their order and case) and answers with
// the bytes a test gives it, or stalls, or closes: for the checks that a
// library server cannot make.
#ifndef KEM_TESTS_SUPPORT_RAW_HTTP_SERVER_H
#define KEM_TESTS_SUPPORT_RAW_HTTP_SERVER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kem_testing {

struct RawRequest {
    std::string head;    // request line and headers, through the empty line
    std::string body;    // as many bytes as Content-Length said
    std::string method;  // from the request line
    std::string target;
    int tos = -1;        // IP TOS byte the client's packets carried (-1: unknown)

    // Value of the first header of that name (any case); "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Header lines in their order, exactly as sent (without CRLF).
    std::vector<std::string> HeaderLines() const;
    // Names of the headers, in their order and case.
    std::vector<std::string> HeaderNames() const;
};

struct RawReply {
    std::string bytes;            // written as they are
    int delayMs = 0;              // wait before anything is written
    bool stallAfter = false;      // then keep the connection open and silent
    bool closeAfter = false;      // then close the connection
    int dripMs = 0;               // write one byte every dripMs milliseconds...
    size_t dripFrom = 0;          // ...after the first dripFrom bytes, written at once
    // After `bytes` (not dripped): `repeat` written `repeatCount` times, then
    // `tail` - a large body that is never held whole.
    std::string repeat;
    size_t repeatCount = 0;
    std::string tail;
};

// A complete reply with Content-Length.
RawReply TextReply(int status, const std::string& body, const std::string& extraHeaders = "");

class RawServer {
public:
    using Handler = std::function<RawReply(const RawRequest&)>;
    explicit RawServer(Handler handler, const std::string& address = "127.0.0.1");
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    std::string Url(const std::string& path = "/") const;
    std::vector<RawRequest> Requests() const;
    size_t RequestCount() const;
    // Waits until at least `count` requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler handler_;
    std::string address_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RawRequest> requests_;
    std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 where nothing listens.
int RefusedPort();

}  // namespace kem_testing

#endif  // KEM_TESTS_SUPPORT_RAW_HTTP_SERVER_H
