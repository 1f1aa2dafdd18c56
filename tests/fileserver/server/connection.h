// One accepted connection of a listener: a non-blocking socket, optionally
// under TLS, seen by cpp-httplib as a Stream. It keeps every byte it reads
// for the current request (so the head can be recorded as received) and
// carries the faults of the current request: a stall while reading the
// request body, and a cut or a stall of the reply body.
#ifndef KEM_TESTS_FILESERVER_SERVER_CONNECTION_H
#define KEM_TESTS_FILESERVER_SERVER_CONNECTION_H

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kem_fileserver::detail {

class Connection : public httplib::Stream {
public:
    Connection(int fd, SSL_CTX* tls, const std::atomic<bool>* stopping, uint64_t id);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Handshake();  // TLS accept; true at once for plain connections
    // Waits for the next request's first byte (or the peer's close).
    bool WaitForRequest(std::chrono::milliseconds timeout);
    void Close();  // orderly close (TLS close_notify unless killed)
    void Kill();   // abrupt close: every later read and write fails
    bool killed() const { return killed_; }
    uint64_t id() const { return id_; }
    int fd() const { return fd_; }

    // Per request.
    void BeginRequest();
    const std::string& captured() const { return captured_; }
    // Later bytes of this request are counted but no longer kept.
    void StopCapture() { capture_ = false; }
    // Stop reading once `limit` bytes of this request have been read, for
    // `duration` (0: until the peer closes or the server stops); then go on
    // reading when `resume`, else kill the connection.
    void ArmStall(size_t limit, std::chrono::milliseconds duration, bool resume);
    // Kill the connection once `bytes` bytes of the final reply's body are out.
    void CutReplyBodyAfter(size_t bytes);
    // Once `bytes` bytes of the final reply's body are out, stall as
    // ArmStall does (0: until the peer closes or the server stops), then
    // write on when `resume`, else kill the connection.
    void StallReplyBodyAfter(size_t bytes, std::chrono::milliseconds duration, bool resume);
    // Sleeps, ending early when the server stops. False when it stopped.
    bool Sleep(std::chrono::milliseconds duration);

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    enum class Ready { kReady, kTimeout, kStopped, kError };
    Ready Wait(short events, std::chrono::milliseconds timeout) const;
    ssize_t ReadRaw(char* ptr, size_t size);
    bool WriteRaw(const char* ptr, size_t size);
    bool Stall();

    int fd_;
    SSL* ssl_ = nullptr;
    const std::atomic<bool>* stopping_;
    uint64_t id_;
    bool killed_ = false;
    std::chrono::milliseconds io_timeout_{30000};

    std::string captured_;
    bool capture_ = true;
    size_t read_total_ = 0;  // bytes of this request read, kept or not
    bool stall_armed_ = false;
    size_t stall_limit_ = 0;
    std::chrono::milliseconds stall_duration_{0};
    bool stall_resume_ = false;

    bool cut_armed_ = false;
    bool cut_stalls_ = false;     // the break in the reply body is a stall, not a cut
    size_t cut_after_ = 0;
    std::string reply_head_;      // head bytes of the reply being written
    bool in_reply_body_ = false;
    size_t reply_body_sent_ = 0;
};

}  // namespace kem_fileserver::detail

#endif  // KEM_TESTS_FILESERVER_SERVER_CONNECTION_H
