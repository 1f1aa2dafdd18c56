/*
 * Runs a scripted HTTP/1.1 server with one accept thread and one thread per served connection. The
 * constructor prepares TLS, binds and listens before it starts AcceptLoop, which hands accepted
 * sockets to Serve. Serve reads a request, records it, asks the handler for a reply and writes
 * that, then goes on with the next request until the reply, a failure or the client ends the
 * connection. mutex_ guards the recorded requests and the lists of threads and sockets. Served
 * sockets stay open until the destructor, which stops accepting first, then wakes and joins the
 * connection threads and closes the descriptors last.
 */
#include "wire_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace hostile_testing {

namespace {

constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kMaxKeptBody = 64u << 20;

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "wire server: %s failed\n", what);
    std::abort();
}

}  // namespace

// One connection: a socket, under TLS or not.
struct WireServer::Peer {
    // Borrowed: closing it is left to the server, which may still need to shut it down from
    // another thread.
    int fd;
    SSL* ssl = nullptr;

    ssize_t Read(char* buffer, size_t size) {
        if (ssl != nullptr) {
            int n = SSL_read(ssl, buffer, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        ssize_t n = recv(fd, buffer, size, 0);
        return n > 0 ? n : -1;
    }
    // One call may take only part of the data, so this loops until all is sent. False can come
    // after a prefix has already gone out; size 0 gives true without touching the socket.
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = 0;
            if (ssl != nullptr) {
                n = SSL_write(ssl, data, static_cast<int>(size > (1u << 20) ? (1u << 20) : size));
            } else {
                n = send(fd, data, size, MSG_NOSIGNAL);
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
};

// Each line in headers must bring its own CRLF, since Content-Length follows directly. Whole(404,
// "") gives the status line, "Content-Length: 0" and the blank line.
WireReply Whole(int status, const std::string& body, const std::string& headers) {
    WireReply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + headers +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

WireServer::WireServer(const Options& options, Handler handler) : options_(options), handler_(std::move(handler)) {
    signal(SIGPIPE, SIG_IGN);  // a write to a peer that went away fails instead
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr) Fail("SSL_CTX_new");
        if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            Fail("loading the certificate");
        }
        if (options_.tlsVersion != 0) {
            // An old protocol needs the lowest security level to be spoken at all.
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(ctx, options_.tlsVersion);
            SSL_CTX_set_max_proto_version(ctx, options_.tlsVersion);
        }
        tls_ = ctx;
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port stays 0, so the system picks a free one; getsockname below reads it back for
    // Url.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) Fail("the address");
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0) {
        Fail("bind");
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop reads listenFd_ and tls_ without a lock.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

WireServer::~WireServer() {
    stop_.store(true);
    shutdown(listenFd_, SHUT_RDWR);
    // After this join no socket or thread can be added, so the sweep below sees them all.
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        // Moved out to be joined without the lock: a Serve thread takes mutex_ to record a
        // request, and could not finish if the destructor held it.
        threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    for (int fd : fds_) close(fd);
    if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string WireServer::Url(const std::string& path) const {
    return std::string(options_.tls ? "https://" : "http://") + options_.address + ":" + std::to_string(port_) + path;
}

std::vector<RawRequest> WireServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t WireServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void WireServer::AcceptLoop() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop_ again even when nobody connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections_.fetch_add(1);
        timeval timeout{30, 0};  // a peer that goes silent cannot hold a thread for good
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_.load()) {
            close(fd);
            break;
        }
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void WireServer::Serve(int fd) {
    Peer peer{fd};
    if (tls_ != nullptr) {
        peer.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(peer.ssl, fd);
        if (SSL_accept(peer.ssl) != 1) {
            ERR_clear_error();
            SSL_free(peer.ssl);
            peer.ssl = nullptr;
            shutdown(fd, SHUT_RDWR);
            return;  // the descriptor is closed by the destructor's sweep
        }
    }
    // Bytes read past one request stay here and begin the next, so pipelined requests are served
    // in order.
    std::string pending;
    char buffer[16384];
    while (!stop_.load()) {
        size_t end = std::string::npos;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() < kMaxHead) {
            ssize_t n = peer.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
        }
        if (end == std::string::npos) break;
        RawRequest request;
        request.head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        // "GET /a HTTP/1.1" has spaces at 3 and 6, so the target is 6 - 3 - 1 = 2 characters from
        // index 4.
        size_t sp1 = request.head.find(' ');
        size_t sp2 = request.head.find(' ', sp1 + 1);
        request.method = request.head.substr(0, sp1);
        request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string length = request.Header("Content-Length");
        uint64_t want = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
        while (pending.size() < want) {
            ssize_t n = peer.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            if (pending.size() < kMaxKeptBody)
                pending.append(buffer, static_cast<size_t>(n));
            else
                want -= static_cast<uint64_t>(n);  // counted, not kept
        }
        // When the peer stops early, the partial body is still recorded and answered; surplus
        // bytes stay for the next request.
        const size_t take = pending.size() < want ? pending.size() : static_cast<size_t>(want);
        request.body = pending.substr(0, take);
        pending.erase(0, take);
        Handler handler;
        {
            // Recorded before the reply is written, so a client holding the reply finds its
            // request in Requests(). The handler runs on a copy outside the lock and may run for
            // several connections at once.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
        }
        WireReply reply = handler ? handler(request) : Whole(404, "");
        bool ok = true;
        if (reply.dripMs > 0) {
            for (size_t i = 0; ok && i < reply.bytes.size() && !stop_.load(); ++i) {
                ok = peer.Write(&reply.bytes[i], 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.dripMs));
            }
        } else {
            ok = peer.Write(reply.bytes.data(), reply.bytes.size());
        }
        if (ok && reply.streamBytes > 0) {
            // The block holds whole units, so blocks join without a break in the pattern: "abc"
            // gives 87382 copies, 262146 bytes, and streamBytes of 4 sends "abca".
            std::string block;
            while (block.size() < (256u << 10)) block += reply.streamUnit;
            uint64_t left = reply.streamBytes;
            while (ok && left > 0 && !stop_.load()) {
                const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
                ok = peer.Write(block.data(), n);
                left -= n;
            }
            if (ok) peer.Write(reply.streamTail.data(), reply.streamTail.size());
            // Closing is what marks the end of a stream, so no further request is read here.
            break;
        }
        if (!ok || reply.close || strcasecmp(request.Header("Connection").c_str(), "close") == 0) break;
    }
    if (peer.ssl != nullptr) {
        SSL_shutdown(peer.ssl);
        SSL_free(peer.ssl);
    }
    shutdown(fd, SHUT_RDWR);
}

}  // namespace hostile_testing
