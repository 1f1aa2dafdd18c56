// A scripted HTTP/1.1 server of the hostile-peer tests: plain or TLS (with
// the protocol versions it is told), on any loopback address, answering each
// request with the bytes its handler gives: a whole reply, a head followed by
// a stream of filler without a length, a reply dripped byte by byte or cut
// short. It records every request head and body it reads, so the same class
// serves as the recording third host.
#ifndef KEM_TESTS_HOSTILE_WIRE_SERVER_H
#define KEM_TESTS_HOSTILE_WIRE_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http_server.h"

namespace hostile_testing {

using kem_testing::RawRequest;

struct WireReply {
    std::string bytes;         // written as they are (head and, if any, body)
    uint64_t streamBytes = 0;  // then this many bytes of streamUnit repeated...
    std::string streamUnit = "x";
    std::string streamTail;  // ...then these, then the connection closes
    int dripMs = 0;          // write `bytes` one byte every dripMs milliseconds
    bool close = false;      // close the connection after the reply
};

// A whole reply with a length: status, extra header lines ("Name: value\r\n")
// and body.
WireReply Whole(int status, const std::string& body, const std::string& headers = "");

class WireServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        bool tls = false;
        std::string certFile;  // PEM, with tls
        std::string keyFile;
        int tlsVersion = 0;  // 0: what OpenSSL allows; else the only version spoken (TLS1_VERSION...)
    };
    using Handler = std::function<WireReply(const RawRequest&)>;

    WireServer(const Options& options, Handler handler);
    ~WireServer();
    WireServer(const WireServer&) = delete;
    WireServer& operator=(const WireServer&) = delete;

    int port() const { return port_; }
    // "https://ADDRESS:PORT" + path (http for a plain server).
    std::string Url(const std::string& path = "") const;
    std::vector<RawRequest> Requests() const;
    size_t RequestCount() const;
    size_t Connections() const { return connections_.load(); }  // accepted, handshake or not

private:
    struct Peer;
    void AcceptLoop();
    void Serve(int fd);

    Options options_;
    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
};

}  // namespace hostile_testing

#endif  // KEM_TESTS_HOSTILE_WIRE_SERVER_H
