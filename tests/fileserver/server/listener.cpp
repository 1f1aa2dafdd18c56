#include "fileserver/server/listener.h"

#include "fileserver/server/connection.h"
#include "fileserver/server/util.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <thread>

namespace kem_fileserver::detail {

// Lives on the worker's stack for one request. OnHead fills it, Dispatch reaches it through
// t_state, and OnRequestEnd reads it last.
struct Listener::RequestState {
    bool has_record = false;
    // Set when Dispatch gets the request. Still false at the end, it means no handler saw a whole
    // body.
    bool dispatched = false;
    size_t index = 0;  // serial of the record's entry
    RecordedRequest record;  // the request as the endpoints see it, whatever the record keeps
    // Length of the captured bytes when the head was complete, so also the offset at which the
    // body begins.
    size_t head_size = 0;
    std::optional<Rule> rule;
    bool streamed = false;  // the body is hashed as it arrives, not kept
};

namespace {

// httplib hands its handlers only the request and response. The handlers run on the thread that
// called process_request, so these two pointers carry the connection and state across. Outside
// that call they are null.
thread_local Connection* t_connection = nullptr;
thread_local Listener::RequestState* t_state = nullptr;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Splits the head as it was received into request line and header lines.
void ParseHead(const std::string& bytes, RecordedRequest& r) {
    size_t end = bytes.find("\r\n\r\n");
    // The kept head includes the blank line that ends it, hence the 4. A head that was cut off has
    // no such line and is taken whole.
    r.raw_head = end == std::string::npos ? bytes : bytes.substr(0, end + 4);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.raw_head.size()) {
        size_t nl = r.raw_head.find('\n', pos);
        std::string line = r.raw_head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Lines are split at LF and a CR before it is dropped, so a bare LF also ends a line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (lines.empty()) return;
    const std::string& first = lines[0];
    // For "GET /a?b=1 HTTP/1.1" sp1 is 3 and sp2 is 10, so the target is the 6 characters from
    // position 4. With no space at all the whole line becomes the method, and target and version
    // stay unset.
    size_t sp1 = first.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
    r.method = first.substr(0, sp1);
    if (sp1 != std::string::npos) {
        r.target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
        if (sp2 != std::string::npos) r.version = first.substr(sp2 + 1);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) break;
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        r.headers.emplace_back(lines[i].substr(0, colon), Trim(lines[i].substr(colon + 1)));
    }
}

}  // namespace

// A request held in memory; what is written back is dropped.
class CannedStream : public httplib::Stream {
public:
    explicit CannedStream(std::string bytes) : bytes_(std::move(bytes)) {}
    bool is_readable() const override { return pos_ < bytes_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Once everything is consumed this is 0, which the reader takes as the end of the stream.
        size_t n = std::min(size, bytes_.size() - pos_);
        bytes_.copy(ptr, n, pos_);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return 0; }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// Owns the TLS context from construction on (null for plain HTTP) and replaces httplib's
// connection handling with a loop over Connection.
class Listener::Server : public httplib::Server {
public:
    Server(Listener* listener, SSL_CTX* tls) : listener_(listener), tls_(tls) {}
    ~Server() override {
        if (tls_ != nullptr) SSL_CTX_free(tls_);
    }

    // httplib builds some function-local statics (the method table, the
    // Range pattern) on first use. Building them here, before any worker
    // thread exists, keeps their lazy start out of the workers' way (and
    // out of ThreadSanitizer's, which cannot see the guard in the library).
    void WarmUp() {
        // Between them the two requests exercise a query, a range, an accepted encoding and a
        // chunked body. No setup callback is passed and the thread-local pointers are null, so
        // nothing is logged and Dispatch answers 500 into the canned stream.
        for (const char* request :
             {"GET /warm-up?a=1 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0\r\nAccept-Encoding: gzip\r\n"
              "Content-Length: 0\r\n\r\n",
              "PUT /warm-up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
              "1\r\nx\r\n0\r\n\r\n"}) {
            CannedStream stream(request);
            bool closed = false;
            process_request(stream, true, closed, nullptr);
        }
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        Connection conn(sock, tls_, &listener_->stopping_, listener_->next_connection_.fetch_add(1));
        bool ok = conn.Handshake();
        // One pass per request on a kept-alive connection. The loop ends on Stop, when no further
        // request comes in time, or when the connection was closed or killed.
        while (ok && !listener_->stopping_.load()) {
            if (!conn.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
            RequestState state;
            conn.BeginRequest();
            t_connection = &conn;
            t_state = &state;
            bool closed = false;
            ok = process_request(conn, false, closed,
                                 [&](httplib::Request& request) { listener_->OnHead(state, conn, request); });
            // Cleared before state goes out of scope, so the thread keeps no pointer to a dead
            // stack object.
            t_connection = nullptr;
            t_state = nullptr;
            listener_->OnRequestEnd(state, conn);
            if (closed || conn.killed()) break;
        }
        conn.Close();
        return ok;
    }

    Listener* listener_;
    SSL_CTX* tls_;
};

Listener::Listener(Scheme scheme, ListenerOwner* owner) : scheme_(scheme), owner_(owner) {}

Listener::~Listener() { Stop(); }

// Port 0 asks for any free port; port() tells which one it became. Returns false if the listener
// is already started, if the certificate or key does not load, or if the port cannot be bound.
bool Listener::Start(int port, const std::string& certFile, const std::string& keyFile) {
    if (server_) return false;
    SSL_CTX* tls = nullptr;
    if (scheme_ == Scheme::kHttps) {
        tls = SSL_CTX_new(TLS_server_method());
        if (tls == nullptr) return false;
        SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(tls, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls) != 1) {
            // No Server exists yet to own the context, so it is freed here. After the next step,
            // an early return frees it through the Server's destructor.
            SSL_CTX_free(tls);
            return false;
        }
    }
    auto server = std::make_unique<Server>(this, tls);
    // A connection holds its worker thread for as long as it lives, idle waits included, so this
    // bounds how many connections are served at once.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        Dispatch(request, response, nullptr);
    };
    server->Get(".*", dispatch);
    server->Post(".*", dispatch);
    // A handler with a content reader runs before the body is read, which hashing on arrival
    // needs. httplib tries it ahead of the plain PUT handler below.
    if (owner_->StreamsBodies()) {
        server->Put(".*", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { DispatchReading(request, response, reader); });
    }
    server->Put(".*", dispatch);
    server->Delete(".*", dispatch);
    server->Patch(".*", dispatch);
    server->Options(".*", dispatch);
    server->set_keep_alive_timeout(5);
    // Replies go out as they are written: a head and a body in two writes
    // would otherwise wait for the peer's delayed acknowledgement (about 40 ms).
    server->set_tcp_nodelay(true);
    int bound = 0;
    if (port == 0) {
        bound = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) return false;
    server->WarmUp();
    port_ = bound;
    // Reset before the accept thread starts, since a previous Stop left it true and the connection
    // loops would end at once.
    stopping_ = false;
    server_ = std::move(server);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only effective once the accept loop runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_->is_running();
}

void Listener::Stop() {
    if (!server_) return;
    // Set before stop() so that connection loops finish instead of waiting for another request.
    // The join then returns after httplib has shut down its workers, and only then is the server
    // they use destroyed.
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    port_ = 0;
}

std::string Listener::base_url() const {
    if (port_ == 0) return "";
    return std::string(scheme_ == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void Listener::SetLimits(const FileServer::RecordLimits& limits) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    limits_ = limits;
    // Lower bounds evict old entries right away. Bodies already kept are not measured again
    // against body_bytes; only the totals are enforced here.
    TrimLocked();
}

RecordedRequest* Listener::EntryLocked(size_t serial) {
    // With first_serial_ 5 and three entries, serials 5 to 7 map to positions 0 to 2, while 4
    // (already gone) and 8 (not yet made) give null.
    if (serial < first_serial_ || serial - first_serial_ >= log_.size()) return nullptr;
    return &log_[serial - first_serial_];
}

// Replaces one body of a log entry and keeps kept_bytes_ in step: the old size comes off, the new
// one goes on. The old body must therefore already be counted, or be empty. With body_bytes at 10,
// a body of 10 bytes is kept, and one of 11 leaves just its size and MD5.
void Listener::KeepBodyLocked(std::string& body, uint64_t& size, std::string& md5, bool& kept,
                              const std::string& from) {
    kept_bytes_ -= body.size();
    size = from.size();
    if (from.size() > limits_.body_bytes) {
        body.clear();
        // clear() alone may keep the memory allocated, which would defeat the limit.
        body.shrink_to_fit();
        md5 = Md5Hex(from);
        kept = false;
    } else {
        body = from;
        md5.clear();
        kept = true;
    }
    kept_bytes_ += body.size();
}

void Listener::TrimLocked() {
    // Goes on until both bounds hold, even if that removes the newest entry. Callers trim last,
    // because a pointer to an entry may be dangling afterwards.
    while (!log_.empty() && (log_.size() > limits_.requests || kept_bytes_ > limits_.kept_bytes)) {
        kept_bytes_ -= log_.front().body.size() + log_.front().reply_body.size();
        log_.pop_front();
        ++first_serial_;
    }
}

size_t Listener::Append(const RecordedRequest& record) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    const size_t serial = next_serial_++;
    RecordedRequest entry = record;
    // The visible index restarts after a Clear, while the serial runs on: serial 12 with
    // clear_serial_ 10 gives index 2.
    entry.index = serial - clear_serial_;
    // The bodies are emptied first so that KeepBodyLocked subtracts nothing for an entry it has
    // not counted yet.
    entry.body.clear();
    entry.reply_body.clear();
    log_.push_back(std::move(entry));
    RecordedRequest& kept = log_.back();
    KeepBodyLocked(kept.body, kept.body_size, kept.body_md5, kept.body_kept, record.body);
    KeepBodyLocked(kept.reply_body, kept.reply_body_size, kept.reply_body_md5, kept.reply_body_kept,
                   record.reply_body);
    TrimLocked();
    log_cv_.notify_all();
    return serial;
}

void Listener::SetBody(size_t serial, const std::string& body, bool complete) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    RecordedRequest* r = EntryLocked(serial);
    if (r == nullptr) return;  // cleared, or gone out of the record meanwhile
    KeepBodyLocked(r->body, r->body_size, r->body_md5, r->body_kept, body);
    r->body_complete = complete;
    r->completed_at = std::chrono::system_clock::now();
    TrimLocked();
    log_cv_.notify_all();
}

void Listener::SetReply(size_t serial, int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    RecordedRequest* r = EntryLocked(serial);
    if (r == nullptr) return;
    r->reply_status = status;
    KeepBodyLocked(r->reply_body, r->reply_body_size, r->reply_body_md5, r->reply_body_kept, body);
    r->replied_at = std::chrono::system_clock::now();
    TrimLocked();
    log_cv_.notify_all();
}

std::vector<RecordedRequest> Listener::Snapshot() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return std::vector<RecordedRequest>(log_.begin(), log_.end());
}

size_t Listener::Count() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // Counts requests since the last Clear, including those trimmed out of the log, so it can
    // exceed the size of a Snapshot.
    return next_serial_ - clear_serial_;
}

bool Listener::WaitFor(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(log_mutex_);
    // A request counts as soon as its head is logged, so its body or reply may still be pending
    // when this returns true. False means the timeout passed first.
    return log_cv_.wait_for(lock, timeout, [&] { return next_serial_ - clear_serial_ >= count; });
}

void Listener::Clear() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
    kept_bytes_ = 0;
    // Serials are not reused. A request still running across a Clear finds no entry for its old
    // serial, instead of writing into a newer request's entry.
    first_serial_ = next_serial_;
    clear_serial_ = next_serial_;
}

// Called by httplib once the headers are parsed and before the body is read, so rules can still
// affect how the body arrives.
void Listener::OnHead(RequestState& state, Connection& conn, httplib::Request& request) {
    RecordedRequest& record = state.record;
    ParseHead(conn.captured(), record);
    record.connection = conn.id();
    record.received_at = std::chrono::system_clock::now();
    record.completed_at = record.received_at;
    state.head_size = conn.captured().size();
    state.rule = owner_->TakeRule(scheme_, record);
    state.streamed = owner_->StreamsBody(record);
    if (state.streamed) conn.StopCapture();
    // Logged before the body arrives, so a request that stalls or breaks off halfway is visible
    // too. SetBody fills in the rest later.
    state.index = Append(record);
    state.has_record = true;
    if (state.rule && state.rule->fault.action == Fault::Action::kStallRequestBody) {
        // The stall point counts from the start of the request: with a 200-byte head and
        // fault.bytes 50 it lies at byte 250.
        conn.ArmStall(state.head_size + state.rule->fault.bytes, state.rule->fault.stall,
                      state.rule->fault.resume_after_stall);
    }
    // Ranges are answered by the endpoints themselves.
    request.ranges.clear();
    // A request without Content-Length or Transfer-Encoding has no body;
    // left alone, httplib would read a PUT or DELETE body up to the close.
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
        request.set_header("Content-Length", "0");
    }
}

void Listener::OnRequestEnd(RequestState& state, Connection& conn) {
    // No record means httplib gave up before calling OnHead. If some bytes came in, they are
    // logged as far as they parse; if none did, there was no request to log.
    if (!state.has_record) {
        if (conn.captured().empty()) return;
        RecordedRequest record;
        ParseHead(conn.captured(), record);
        record.connection = conn.id();
        record.received_at = std::chrono::system_clock::now();
        record.completed_at = record.received_at;
        Append(record);
        return;
    }
    if (!state.dispatched) {
        // The body broke off before a handler could run. Whatever was captured past the head is
        // logged, marked incomplete.
        std::string partial = conn.captured().size() > state.head_size ? conn.captured().substr(state.head_size) : "";
        SetBody(state.index, partial, false);
    }
}

// A PUT with a body, on a server that hashes some bodies as they arrive:
// those are digested and dropped, the others read whole as usual.
void Listener::DispatchReading(const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    RequestState* state = t_state;
    if (state != nullptr && state->streamed) {
        StreamDigest digest(kStreamHeadBytes);
        if (!reader([&digest](const char* data, size_t size) {
                digest.Add(data, size);
                return true;
            })) {
            // The body did not arrive whole. Dispatch is skipped, so OnRequestEnd logs the part
            // that came in.
            response.status = 400;
            return;
        }
        digest.Finish();
        Dispatch(request, response, &digest);
        return;
    }
    // The request is const and its body is still unread here, so a copy collects the body for
    // Dispatch.
    httplib::Request whole = request;
    if (!reader([&whole](const char* data, size_t size) {
            whole.body.append(data, size);
            return true;
        })) {
        response.status = 400;
        return;
    }
    Dispatch(whole, response, nullptr);
}

void Listener::Dispatch(const httplib::Request& request, httplib::Response& response, const StreamDigest* streamed) {
    Connection* conn = t_connection;
    RequestState* state = t_state;
    // The case of the warm-up requests, which run without a connection.
    if (conn == nullptr || state == nullptr) {
        response.status = 500;
        return;
    }
    state->dispatched = true;
    // The endpoints read the request's own copy: the record may have let go
    // of its entry meanwhile (a ClearRequests, or newer requests pushing it
    // out), and a request must not lose its headers with it.
    RecordedRequest& record = state->record;
    record.body = request.body;
    record.body_size = request.body.size();
    record.body_complete = true;
    record.completed_at = std::chrono::system_clock::now();
    SetBody(state->index, request.body, true);
    const Rule* rule = state->rule ? &*state->rule : nullptr;
    Reply reply;
    // A rule's handler goes before its fixed reply. A rule with neither, such as one that carries
    // just a fault, still gets the server's own answer.
    if (rule != nullptr && rule->handler) {
        reply = rule->handler(record);
    } else if (rule != nullptr && rule->reply) {
        reply = *rule->reply;
    } else {
        reply = owner_->Handle(*this, request, record, streamed);
    }
    // The delay comes after the reply is made, so the request has already taken effect on the
    // server while the client waits. If the sleep is cut short, the connection is killed and no
    // reply is logged.
    if (rule != nullptr && rule->fault.delay.count() > 0 && !conn->Sleep(rule->fault.delay)) {
        conn->Kill();
        return;
    }
    // The request was carried out, yet the client gets no answer and the log shows no reply
    // status.
    if (rule != nullptr && rule->fault.action == Fault::Action::kCloseWithoutReply) {
        conn->Kill();
        return;
    }
    if (rule != nullptr && rule->fault.action == Fault::Action::kCloseMidReplyBody) {
        // This fault and the next are only armed here; they act when httplib writes the response
        // after this handler returns.
        conn->CutReplyBodyAfter(rule->fault.bytes);
    }
    if (rule != nullptr && rule->fault.action == Fault::Action::kStallMidReplyBody) {
        conn->StallReplyBodyAfter(rule->fault.bytes, rule->fault.stall, rule->fault.resume_after_stall);
    }
    response.status = reply.status;
    for (const auto& h : reply.headers) response.headers.emplace(h.first, h.second);
    response.body = reply.body;
    // Logs the full reply before it is sent, so a reply that a fault cuts short still appears
    // whole in the log.
    SetReply(state->index, reply.status, reply.body);
}

}  // namespace kem_fileserver::detail
