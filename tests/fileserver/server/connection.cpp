/*
 * Wraps one accepted socket, plain or TLS, as a stream for the server and can make it fail on
 * purpose. The socket is non-blocking, and reads and writes wait in short slices, so a stop
 * request or a timeout ends them soon. BeginRequest clears the state of the previous request; a
 * stall or cut armed after it is then carried out inside read or write. Kill is final: once it has
 * run, reads, writes and readiness checks fail.
 */
#include "fileserver/server/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kem_fileserver::detail {
namespace {

// Longest single poll or sleep, and so roughly how late a stop request may be noticed.
constexpr std::chrono::milliseconds kSlice{20};

// On failure, or for a family other than IPv4 and IPv6, ip is empty and port is -1.
void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = -1;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

}  // namespace

// Takes over the descriptor, which the destructor closes. It is made non-blocking so that the
// timeouts here, and not the kernel, decide how long a call may wait.
Connection::Connection(int fd, SSL_CTX* tls, const std::atomic<bool>* stopping, uint64_t id)
    : fd_(fd), stopping_(stopping), id_(id) {
    int flags = fcntl(fd_, F_GETFL, 0);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    if (tls != nullptr) {
        ssl_ = SSL_new(tls);
        if (ssl_ != nullptr) SSL_set_fd(ssl_, fd_);
    }
}

Connection::~Connection() {
    // Freed while the descriptor is still open. SSL_set_fd does not hand over ownership of it, so
    // it has to be closed separately.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
}

// Polls at least once, even with a zero timeout, and may overrun by up to one slice: 50 ms ends
// after about 60, with three slices of 20.
Connection::Ready Connection::Wait(short events, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (stopping_->load()) return Ready::kStopped;
        pollfd p{fd_, events, 0};
        int rc = poll(&p, 1, static_cast<int>(kSlice.count()));
        if (rc > 0) {
            // Tested before the error flags, so data that arrived together with a hang-up is still
            // read.
            if ((p.revents & events) != 0) return Ready::kReady;
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Ready::kError;
        } else if (rc < 0 && errno != EINTR) {
            return Ready::kError;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Ready::kTimeout;
    }
}

// One deadline covers the whole handshake. Each wait gets only the time left, so a peer that sends
// slowly cannot extend it step by step.
bool Connection::Handshake() {
    if (ssl_ == nullptr) return true;
    auto deadline = std::chrono::steady_clock::now() + io_timeout_;
    while (true) {
        int rc = SSL_accept(ssl_);
        if (rc == 1) return true;
        int err = SSL_get_error(ssl_, rc);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (err == SSL_ERROR_WANT_READ) {
            if (Wait(POLLIN, left) != Ready::kReady) return false;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            if (Wait(POLLOUT, left) != Ready::kReady) return false;
        } else {
            return false;
        }
    }
}

bool Connection::WaitForRequest(std::chrono::milliseconds timeout) {
    if (killed_) return false;
    // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not
    // report them.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    Ready r = Wait(POLLIN, timeout);
    // A hang-up without data still lets the next read see the end.
    return r == Ready::kReady || r == Ready::kError;
}

// Ends the traffic but keeps the descriptor open until the destructor, so its number cannot be
// reused while this object still holds it. The TLS closing message is left out after Kill.
void Connection::Close() {
    if (fd_ < 0) return;
    if (ssl_ != nullptr && !killed_) SSL_shutdown(ssl_);
    shutdown(fd_, SHUT_RDWR);
}

void Connection::Kill() {
    if (killed_) return;
    killed_ = true;
    // Reset rather than close politely: the peer sees the connection die.
    linger lg{1, 0};
    // The zero linger time takes effect when the destructor closes the descriptor; the shutdown
    // below ends both directions right away.
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    shutdown(fd_, SHUT_RDWR);
}

// Must come before the arming calls of a request, as it clears them. Without it, a fault or a body
// count from one request would carry over to the next on the same connection.
void Connection::BeginRequest() {
    captured_.clear();
    capture_ = true;
    read_total_ = 0;
    stall_armed_ = false;
    cut_armed_ = false;
    cut_stalls_ = false;
    reply_head_.clear();
    in_reply_body_ = false;
    reply_body_sent_ = 0;
}

// The limit counts bytes read since BeginRequest, head included. A duration of zero or less has no
// time limit, see Stall.
void Connection::ArmStall(size_t limit, std::chrono::milliseconds duration, bool resume) {
    stall_armed_ = true;
    stall_limit_ = limit;
    stall_duration_ = duration;
    stall_resume_ = resume;
}

void Connection::CutReplyBodyAfter(size_t bytes) {
    cut_armed_ = true;
    cut_stalls_ = false;
    cut_after_ = bytes;
}

// Shares duration and resume with ArmStall, so if both are armed for one request, the later call
// sets them for both.
void Connection::StallReplyBodyAfter(size_t bytes, std::chrono::milliseconds duration, bool resume) {
    cut_armed_ = true;
    cut_stalls_ = true;
    cut_after_ = bytes;
    stall_duration_ = duration;
    stall_resume_ = resume;
}

// Returns false if the server is stopping, so the caller can give up instead of going on.
bool Connection::Sleep(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping_->load()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(left, kSlice));
    }
    return !stopping_->load();
}

bool Connection::Stall() {
    // Disarmed first, so that reading goes on normally after a stall that resumes.
    stall_armed_ = false;
    auto start = std::chrono::steady_clock::now();
    while (true) {
        if (stopping_->load()) {
            Kill();
            return false;
        }
        if (stall_duration_.count() > 0 && std::chrono::steady_clock::now() - start >= stall_duration_) break;
        // Asks only for the peer's hang-up. Asking for POLLIN would wake the loop at once whenever
        // unread request bytes are waiting.
        pollfd p{fd_, POLLRDHUP, 0};
        int rc = poll(&p, 1, static_cast<int>(kSlice.count()));
        if (rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            Kill();  // the client gave up
            return false;
        }
    }
    if (!stall_resume_) {
        Kill();
        return false;
    }
    return true;
}

// Returns the number of bytes, 0 at the end of the stream, or -1 on an error, a timeout or a stop.
ssize_t Connection::ReadRaw(char* ptr, size_t size) {
    while (true) {
        if (killed_) return -1;
        if (ssl_ != nullptr) {
            // SSL_read takes an int, so a larger size is capped.
            int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (n > 0) return n;
            int err = SSL_get_error(ssl_, n);
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            Ready r;
            if (err == SSL_ERROR_WANT_READ) {
                r = Wait(POLLIN, io_timeout_);
            } else if (err == SSL_ERROR_WANT_WRITE) {
                r = Wait(POLLOUT, io_timeout_);
            } else {
                // A peer that closes the socket without the TLS closing message is treated as an
                // ordinary end.
                return err == SSL_ERROR_SYSCALL && n == 0 ? 0 : -1;
            }
            if (r == Ready::kError) continue;  // let SSL_read report the end
            if (r != Ready::kReady) return -1;
        } else {
            ssize_t n = recv(fd_, ptr, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            Ready r = Wait(POLLIN, io_timeout_);
            if (r == Ready::kError) continue;
            if (r != Ready::kReady) return -1;
        }
    }
}

ssize_t Connection::read(char* ptr, size_t size) {
    if (killed_ || size == 0) return killed_ ? -1 : 0;
    if (stall_armed_) {
        if (read_total_ >= stall_limit_) {
            if (!Stall()) return -1;
        } else {
            // Shortens the read so that it stops right at the limit. With limit 100 and 60 bytes
            // read, a request for 4096 gets at most 40; once the total is 100, the next call
            // stalls.
            size = std::min(size, stall_limit_ - read_total_);
        }
    }
    ssize_t n = ReadRaw(ptr, size);
    if (n > 0) {
        read_total_ += static_cast<size_t>(n);
        if (capture_) captured_.append(ptr, static_cast<size_t>(n));
    }
    return n;
}

// True only when all bytes went out; a partial write continues from done.
bool Connection::WriteRaw(const char* ptr, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (killed_) return false;
        if (ssl_ != nullptr) {
            // After a wait the loop repeats the call with the same pointer and length, as OpenSSL
            // requires for a write it could not finish.
            int n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            int err = SSL_get_error(ssl_, n);
            Ready r;
            if (err == SSL_ERROR_WANT_WRITE) {
                r = Wait(POLLOUT, io_timeout_);
            } else if (err == SSL_ERROR_WANT_READ) {
                r = Wait(POLLIN, io_timeout_);
            } else {
                return false;
            }
            if (r != Ready::kReady) return false;
        } else {
            // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by
            // default ends the process.
            ssize_t n = send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (Wait(POLLOUT, io_timeout_) != Ready::kReady) return false;
        }
    }
    return true;
}

ssize_t Connection::write(const char* ptr, size_t size) {
    if (killed_) return -1;
    if (!cut_armed_) return WriteRaw(ptr, size) ? static_cast<ssize_t>(size) : -1;
    // Pass the head through (skipping interim 1xx replies), count the body.
    size_t pos = 0;
    // Goes byte by byte and keeps reply_head_ between calls, because the blank line that ends the
    // head may be split over two writes.
    while (pos < size && !in_reply_body_) {
        reply_head_ += ptr[pos++];
        if (reply_head_.size() >= 4 && reply_head_.compare(reply_head_.size() - 4, 4, "\r\n\r\n") == 0) {
            // In "HTTP/1.1 100" the character at index 9 is the first digit of the status. After a
            // 1xx head the search starts again for the final one.
            bool interim = reply_head_.size() > 9 && reply_head_[9] == '1';
            reply_head_.clear();
            if (!interim) in_reply_body_ = true;
        }
    }
    size_t allowed = pos;
    bool cut = false;
    if (in_reply_body_) {
        // With a cut after 1000 and 900 already sent, a body of 300 has room for 100, and the cut
        // follows. Exactly filling the room also cuts, so a limit of 0 cuts right after the head.
        size_t room = cut_after_ - reply_body_sent_;
        size_t body = size - pos;
        if (body < room) {
            allowed += body;
            reply_body_sent_ += body;
        } else {
            allowed += room;
            reply_body_sent_ += room;
            cut = true;
        }
    }
    // Sent before the cut or stall, so the peer gets the bytes up to the chosen point first.
    if (allowed > 0 && !WriteRaw(ptr, allowed)) return -1;
    if (cut && cut_stalls_) {
        // The rest of the reply follows the stall (when it resumes).
        cut_armed_ = false;
        if (!Stall()) return -1;
        if (allowed < size && !WriteRaw(ptr + allowed, size - allowed)) return -1;
        return static_cast<ssize_t>(size);
    }
    if (cut) {
        Kill();
        return -1;
    }
    return static_cast<ssize_t>(size);
}

// Not an instant check: it waits up to the I/O timeout for data.
bool Connection::is_readable() const {
    if (killed_) return false;
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    return Wait(POLLIN, io_timeout_) == Ready::kReady;
}

bool Connection::is_writable() const {
    if (killed_) return false;
    return Wait(POLLOUT, io_timeout_) == Ready::kReady;
}

// getpeername can fail once the peer is gone, which leaves the values AddressOf sets first.
void Connection::get_remote_ip_and_port(std::string& ip, int& port) const { AddressOf(fd_, true, ip, port); }

void Connection::get_local_ip_and_port(std::string& ip, int& port) const { AddressOf(fd_, false, ip, port); }

}  // namespace kem_fileserver::detail
