/*
 * Listens on a kernel-chosen port and gives each accepted connection its own thread, which reads
 * requests, passes each to the handler and writes back the reply it returns. The accept thread,
 * the connection threads and the test share the request and thread lists under one mutex, and a
 * condition variable announces each recorded request. Reads wait in a short poll so that the stop
 * flag can end them. Destruction sets that flag, then joins the accept thread before the
 * connection threads.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kem_testing {

namespace {

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Waits for the socket to be readable; false once the server stops.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop goes unnoticed. A hang-up also counts as ready,
        // and the recv that follows reports it.
        int rc = poll(&p, 1, 50);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

// send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns a write to a closed connection into an error, where SIGPIPE would end the test program.
bool SendAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t sent = send(fd, data, len, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        len -= static_cast<size_t>(sent);
    }
    return true;
}

// Linux hands the TOS over as a control message, so a msghdr is built around the buffer just to
// walk it. This needs IP_RECVTOS, which accepted connections inherit from the listening socket.
int ReadTos(int fd) {
    unsigned char buffer[256];
    socklen_t len = sizeof buffer;
    if (getsockopt(fd, IPPROTO_IP, IP_PKTOPTIONS, buffer, &len) != 0) return -1;
    msghdr msg{};
    msg.msg_control = buffer;
    msg.msg_controllen = len;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) return *CMSG_DATA(c);
    }
    return -1;
}

}  // namespace

std::string RawRequest::Header(const std::string& name) const {
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            // A value of nothing but spaces gives "", the same as an absent header; HasHeader
            // tells the two apart.
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return std::string();
}

bool RawRequest::HasHeader(const std::string& name) const {
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) return true;
    }
    return false;
}

std::vector<std::string> RawRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const std::string& line : HeaderLines()) {
        names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// pos stays on the CRLF before the next line, so the request line is passed over. With "GET /
// HTTP/1.1\r\nA: b\r\n\r\n" pos starts at 14, next is 20 and "A: b" is kept; the following CRLF at
// 22 is pos + 2, the empty line, and ends the loop.
std::vector<std::string> RawRequest::HeaderLines() const {
    std::vector<std::string> lines;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        if (next == std::string::npos || next == pos + 2) break;
        lines.push_back(head.substr(pos + 2, next - pos - 2));
        pos = next;
    }
    return lines;
}

// extraHeaders goes in as it is, so each of its lines must end in CRLF. TextReply(200, "ok") gives
// "HTTP/1.1 200 Status\r\nContent-Length: 2\r\n\r\nok".
RawReply TextReply(int status, const std::string& body, const std::string& extraHeaders) {
    RawReply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extraHeaders +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

RawServer::RawServer(Handler handler, const std::string& address) : handler_(std::move(handler)), address_(address) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(listenFd_, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 64) != 0) {
        std::abort();
    }
    socklen_t len = sizeof addr;
    // Binding to port 0 let the kernel choose, so the real port is read back here for Url() and
    // port().
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
    stop_.store(true);
    // Once the accept thread has ended, no connection thread can be added, so the list taken below
    // is complete.
    acceptThread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are joined outside the lock because Serve takes the same mutex to record a
        // request; joining under it could deadlock.
        connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    close(listenFd_);
}

std::string RawServer::Url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<RawRequest> RawServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t RawServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool RawServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so requests recorded before this call count too.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void RawServer::AcceptLoop() {
    while (WaitReadable(listenFd_, stop_)) {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, fd] {
            Serve(fd);
            close(fd);
        });
    }
}

void RawServer::Serve(int fd) {
    std::string buffer;
    char chunk[16384];
    while (true) {
        size_t end;
        // Bytes left over from the previous round are searched first, so a request that arrived
        // together with the last one needs no further recv.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!WaitReadable(fd, stop_)) return;
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
        RawRequest request;
        request.head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        // Without a Content-Length the header is "", which parses as 0 and gives an empty body.
        size_t bodyLen = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
        while (buffer.size() < bodyLen) {
            if (!WaitReadable(fd, stop_)) return;
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<size_t>(got));
        }
        request.body = buffer.substr(0, bodyLen);
        buffer.erase(0, bodyLen);
        size_t sp1 = request.head.find(' ');
        size_t sp2 = request.head.find(' ', sp1 + 1);
        request.method = request.head.substr(0, sp1);
        request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        request.tos = ReadTos(fd);
        // Runs without the mutex, so handlers of several connections may overlap, and a handler
        // may call Requests(), which does not list the current request yet.
        RawReply reply = handler_(request);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the reply is written, so a test can wait for a request whose reply
            // is delayed or stalled.
            requests_.push_back(request);
            cv_.notify_all();
        }
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        if (reply.dripMs > 0) {
            // Clamped to the size of bytes. With 100 bytes, dripFrom 90 and dripMs 20, 90 go at
            // once and the last 10 singly over about 200 ms.
            size_t head = reply.dripFrom < reply.bytes.size() ? reply.dripFrom : reply.bytes.size();
            if (!SendAll(fd, reply.bytes.data(), head)) return;
            for (char c : reply.bytes.substr(head)) {
                if (stop_.load() || !SendAll(fd, &c, 1)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.dripMs));
            }
        } else if (!SendAll(fd, reply.bytes.data(), reply.bytes.size())) {
            return;
        }
        for (size_t i = 0; i < reply.repeatCount; ++i) {
            if (stop_.load() || !SendAll(fd, reply.repeat.data(), reply.repeat.size())) return;
        }
        if (!reply.tail.empty() && !SendAll(fd, reply.tail.data(), reply.tail.size())) return;
        // Stalling takes precedence over closeAfter. With neither set, the loop reads the next
        // request on the same connection.
        if (reply.stallAfter) {
            while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return;
        }
        if (reply.closeAfter) return;
    }
}

int RefusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);  // bound but never listening, then closed: connecting is refused
    return ntohs(addr.sin_port);
}

}  // namespace kem_testing
