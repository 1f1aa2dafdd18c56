// One listener of the file server (HTTP or HTTPS on 127.0.0.1): accepts
// connections through cpp-httplib, records every request with its raw head,
// applies the scripted rules and faults, and hands the rest to the endpoints.
#ifndef KEM_TESTS_FILESERVER_SERVER_LISTENER_H
#define KEM_TESTS_FILESERVER_SERVER_LISTENER_H

#include "fileserver/file_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kem_fileserver::detail {

class Connection;
class Listener;
class StreamDigest;

// What a listener needs from the server that owns it.
class ListenerOwner {
public:
    virtual ~ListenerOwner() = default;
    // The first rule that matches (its count taken), or nothing.
    virtual std::optional<Rule> TakeRule(Scheme scheme, const RecordedRequest& request) = 0;
    // The server's own answer to a request; `streamed` is the digest of a
    // body that was hashed as it arrived and not kept (else null).
    virtual Reply Handle(const Listener& listener, const httplib::Request& request, const RecordedRequest& record,
                         const StreamDigest* streamed) = 0;
    // Whether some request bodies are hashed as they arrive (asked when a
    // listener starts), and whether this request's is.
    virtual bool StreamsBodies() const { return false; }
    virtual bool StreamsBody(const RecordedRequest&) const { return false; }
};

class Listener {
public:
    Listener(Scheme scheme, ListenerOwner* owner);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Start(int port, const std::string& certFile, const std::string& keyFile);
    void Stop();

    Scheme scheme() const { return scheme_; }
    int port() const { return port_; }
    std::string base_url() const;

    void SetLimits(const FileServer::RecordLimits& limits);
    std::vector<RecordedRequest> Snapshot() const;
    size_t Count() const;
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;
    void Clear();

    class Server;
    struct RequestState;

private:
    friend class Server;

    void OnHead(RequestState& state, Connection& conn, httplib::Request& request);
    void OnRequestEnd(RequestState& state, Connection& conn);
    void Dispatch(const httplib::Request& request, httplib::Response& response, const StreamDigest* streamed);
    void DispatchReading(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader);

    // The record: a copy of the request goes in (Append answers its
    // serial); bodies above the limit keep only their size and MD5; the
    // oldest entries go past the bounds. The caller holds log_mutex_ for the
    // *Locked ones.
    size_t Append(const RecordedRequest& record);
    void SetBody(size_t index, const std::string& body, bool complete);
    void SetReply(size_t index, int status, const std::string& body);
    RecordedRequest* EntryLocked(size_t index);
    void KeepBodyLocked(std::string& body, uint64_t& size, std::string& md5, bool& kept, const std::string& from);
    void TrimLocked();

    Scheme scheme_;
    ListenerOwner* owner_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::atomic<uint64_t> next_connection_{1};

    mutable std::mutex log_mutex_;
    mutable std::condition_variable log_cv_;
    std::deque<RecordedRequest> log_;  // the most recent requests, oldest first
    size_t next_serial_ = 0;           // serial of the next request (never reset)
    size_t first_serial_ = 0;          // serial of log_.front()
    size_t clear_serial_ = 0;          // serial of the first request after the last Clear
    size_t kept_bytes_ = 0;            // body bytes log_ holds
    FileServer::RecordLimits limits_;
};

}  // namespace kem_fileserver::detail

#endif  // KEM_TESTS_FILESERVER_SERVER_LISTENER_H
