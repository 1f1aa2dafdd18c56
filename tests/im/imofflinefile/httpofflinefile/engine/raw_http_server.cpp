/*
 * Runs a loopback HTTP server on threads of its own. The constructor opens the listening socket
 * and starts one thread in AcceptLoop, which hands each accepted connection to a new thread
 * running Serve. Serve reads one request, stores it in requests_, asks the handler for an answer,
 * writes it and closes the connection. The mutex guards requests_ and connections_, which the
 * server's threads share with the test's thread. The handler runs outside that lock, so with
 * several connections open it can be called from several threads at once.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace engine_testing {

namespace {

// Binds to port 0, so the kernel picks a free port, and getsockname then reads the choice back in
// network byte order. On failure the result is -1 and *port keeps its old value.
int ListenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Appends at most 4096 bytes per call. End of stream, an error and a receive timeout all give
// false, so callers can't tell them apart.
bool ReadMore(int fd, std::string* buffer) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
        return false;
    }
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
        // client that has gone away into an error return instead of a SIGPIPE that would end the
        // test process.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::vector<std::string> RawRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) {
        names.push_back(h.first);
    }
    return names;
}

std::string RawRequest::Header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            return h.second;
        }
    }
    return "";
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ListenLoopback(&port_);
    if (listenFd_ < 0) {
        abort();
    }
    // Started last, when the socket, the port and every member the loop uses are ready.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    stop_ = true;
    // AcceptLoop sees stop_ after at most one 50 ms poll. Joining it first means nobody polls
    // listenFd_ when it is closed and nobody adds to connections_ afterwards.
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are moved out so that the joins run without the mutex. Serve locks it to
        // store its request, and joining under the lock could deadlock.
        connections.swap(connections_);
    }
    for (auto& t : connections) {
        t.join();
    }
}

std::string RawHttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RawRequest> RawHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void RawHttpServer::AcceptLoop() {
    while (!stop_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void RawHttpServer::Serve(int fd) {
    // A client that falls silent for 10 seconds fails the read, so its thread ends and the
    // destructor's join can return.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string buffer;
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, &buffer)) {
            close(fd);
            return;
        }
    }
    RawRequest request;
    std::string head = buffer.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the target is the 2 characters from index 4,
    // "/a".
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    size_t contentLength = 0;
    while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) {
            next = head.size();
        }
        std::string field = head.substr(pos, next - pos);
        size_t colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = field.substr(0, colon);
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                contentLength = static_cast<size_t>(strtoul(value.c_str(), nullptr, 10));
            }
            request.headers.emplace_back(name, value);
        }
        pos = next + 2;
    }
    // Reads don't stop at the blank line, so the start of the body may already be in the buffer;
    // the loop below fetches the rest.
    request.body = buffer.substr(end + 4);
    while (request.body.size() < contentLength) {
        std::string more;
        if (!ReadMore(fd, &more)) {
            break;
        }
        request.body += more;
    }
    {
        // Stored before the handler runs, so a client that has its answer can count on finding the
        // request in Requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    RawResponse response = handler_(request);
    if (response.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(response.delayMs));
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    WriteAll(fd, out);
    shutdown(fd, SHUT_WR);
    close(fd);
}

// Lets the kernel choose a free port and closes the socket again at once. The result is 0 when no
// socket could be opened.
int ClosedPort() {
    int port = 0;
    int fd = ListenLoopback(&port);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

}  // namespace engine_testing
