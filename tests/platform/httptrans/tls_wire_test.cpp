// What a TLS server of the test's own sees on the wire: a request body held
// in memory goes out in the same write as the request's headers (no more
// records for a request than its head and body together need), and a kept
// connection the server has closed with a close alert is not taken for the
// next request.
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace kem_testing {
namespace {

// TLS 1.2 only, so that the type of every record received shows: one
// connection at a time, requests in a row, each answered 200 and kept alive.
class RecordCountingServer {
public:
    struct Seen {
        std::string head;
        std::string body;
        int records = 0;  // application-data records the request came in
    };

    // On any failure it returns early with port() still 0 and no thread running; callers must
    // check the port.
    explicit RecordCountingServer(const TestCertificates& certs) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certs.server_cert_path.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, certs.server_key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION) != 1) {
            return;
        }
        // Set on the context, so each connection made from it inherits the callback. The callback
        // is handed this object's address, so the object must stay where it is while the thread
        // runs.
        SSL_CTX_set_msg_callback(ctx_, &RecordCountingServer::OnRecord);
        SSL_CTX_set_msg_callback_arg(ctx_, this);
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The address asks for port 0, so the system picks a free one and getsockname reads back
        // which.
        if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        // Started last, when the context, the socket and the port are ready and all members are
        // constructed, including the mutex declared after the thread.
        thread_ = std::thread([this] { Serve(); });
    }

    ~RecordCountingServer() {
        // The thread uses the socket and the context, so it is stopped and joined before either is
        // given up.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listenFd_ >= 0) close(listenFd_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    int connections() const { return connections_.load(); }

    // Closes the idle connection with a close alert, and waits until it has.
    bool CloseIdleConnection() {
        // The serving thread clears the flag after sending the alert, so a cleared flag is the
        // answer. The wait is at most 200 times 10 ms, about two seconds; after that the result is
        // false and the request stays pending.
        closeRequested_ = true;
        for (int i = 0; i < 200 && closeRequested_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !closeRequested_;
    }

    std::vector<Seen> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    static void OnRecord(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* self) {
        // OpenSSL reports each record's header under the pseudo type SSL3_RT_HEADER, and the
        // header's first byte is the record type. Only received application data counts, so
        // handshake messages and alerts do not disturb the totals.
        if (writeP == 0 && contentType == SSL3_RT_HEADER && len >= 1 &&
            static_cast<const unsigned char*>(buf)[0] == SSL3_RT_APPLICATION_DATA) {
            ++static_cast<RecordCountingServer*>(self)->records_;
        }
    }

    bool Readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The short timeout lets the loop notice stop_ while nothing arrives.
            int n = poll(&p, 1, 50);
            if (n > 0) return true;
            if (n < 0) return false;
        }
        return false;
    }

    void Serve() {
        while (!stop_) {
            if (!Readable(listenFd_)) continue;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // Counted before the handshake, so a connection whose handshake fails counts too.
            ++connections_;
            if (SSL_accept(ssl) == 1) ServeConnection(ssl, fd);
            SSL_free(ssl);
            close(fd);
            // OpenSSL keeps errors in a queue per thread; emptying it keeps one connection's
            // failure from being reported against the next.
            ERR_clear_error();
        }
    }

    // Collects decrypted bytes until a whole request is there, records and answers it, and only
    // then reads on. Returning ends the connection, which Serve then frees and closes.
    void ServeConnection(SSL* ssl, int fd) {
        std::string in;
        // records_ runs on over all connections, so a request's share is the difference from this
        // mark, which is moved up after each reply.
        int before = records_.load();
        char buf[65536];
        while (!stop_) {
            size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = in.substr(0, end + 4);
                size_t length = 0;
                size_t at = head.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The search is case-sensitive, and a head
                // without the field counts as having no body.
                if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
                // With the blank line found at 96 and a length of 2, the request is whole at 102
                // bytes. Until then the loop goes on to read more, and bytes beyond it stay in the
                // buffer for the next request.
                if (in.size() >= end + 4 + length) {
                    Seen seen;
                    seen.head = head;
                    seen.body = in.substr(end + 4, length);
                    seen.records = records_.load() - before;
                    in.erase(0, end + 4 + length);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        seen_.push_back(seen);
                    }
                    static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    if (SSL_write(ssl, kReply, sizeof kReply - 1) <= 0) return;
                    before = records_.load();
                    continue;
                }
            }
            // Bytes already decrypted inside OpenSSL do not make the socket readable, so polling
            // while some are pending could wait for data that has already come.
            if (SSL_pending(ssl) == 0) {
                bool readable = false;
                while (!stop_ && !readable) {
                    // Obeyed only when no part of a request has been received, so a close never
                    // cuts one in two.
                    if (closeRequested_ && in.empty()) {
                        SSL_shutdown(ssl);  // the close alert, then the end
                        closeRequested_ = false;
                        return;
                    }
                    pollfd p{fd, POLLIN, 0};
                    int n = poll(&p, 1, 10);
                    if (n < 0) return;
                    readable = n > 0;
                }
                if (!readable) return;
            }
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<int> records_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

class TlsWireTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        certs_ = MakeTestCertificates(dir_.path());
        server_ = std::make_unique<RecordCountingServer>(certs_);
        ASSERT_NE(server_->port(), 0);
        char* pem = &certs_.ca_cert_pem[0];
        ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
        url_ = "https://127.0.0.1:" + std::to_string(server_->port()) + "/api/v2/items";
    }
    void TearDown() override {
        // Ends the serving thread before the transport is torn down.
        server_.reset();
        TransportTest::TearDown();
    }

    // One exchange on a handle of its own: its code.
    uint32_t Exchange(const char* method, const std::string& body) {
        uint32_t h = Prepare(method, url_, PlainConfig());
        // The NUL belongs to the length given but not to what is sent: "{}" is passed as 3 bytes
        // and 2 go out, and an empty body is passed as 1.
        std::string counted = body + '\0';
        stHttpBody b{&counted[0], static_cast<uint32_t>(counted.size())};
        EXPECT_EQ(HTTPAPI_SetBody(h, &b), HTTPAPI_OK);
        stHttpRsp* reply = nullptr;
        uint32_t code = Send(h, &reply);
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        return code;
    }

    TempDir dir_;
    TestCertificates certs_;
    std::unique_ptr<RecordCountingServer> server_;
    std::string url_;
};

TEST_F(TlsWireTest, ABodyInMemoryGoesOutInTheWriteOfItsHeaders) {
    RecordCountingServer& server = *server_;
    const std::string& url = url_;
    struct Case {
        const char* method;
        size_t size;  // of the body; built texts also count a NUL that is not sent
    };
    const Case cases[] = {{"POST", 0}, {"POST", 2}, {"PUT", 1000}, {"DELETE", 100}, {"POST", 15000}, {"PUT", 40000}};
    const size_t kRecord = 16384;  // the most one TLS record carries
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.size));
        uint32_t h = Prepare(c.method, url, PlainConfig());
        ASSERT_EQ(HTTPAPI_AddHead(h, "Authorization", "token-1"), HTTPAPI_OK);
        ASSERT_EQ(HTTPAPI_AddHead(h, "Content-Type", "application/json"), HTTPAPI_OK);
        std::string body = Pattern(c.size);
        std::string counted = body + '\0';
        stHttpBody b{&counted[0], static_cast<uint32_t>(counted.size())};
        ASSERT_EQ(HTTPAPI_SetBody(h, &b), HTTPAPI_OK);
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
        EXPECT_EQ(reply->ulStatusCode, 200u);
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);

        std::vector<RecordCountingServer::Seen> seen = server.Requests();
        ASSERT_FALSE(seen.empty());
        const RecordCountingServer::Seen& last = seen.back();
        EXPECT_EQ(last.head.compare(0, std::strlen(c.method) + 1, std::string(c.method) + " "), 0);
        EXPECT_NE(last.head.find("\r\nContent-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos);
        // Compared outside the macro's own equality check, which keeps bodies of up to 40000 bytes
        // out of a failure message.
        EXPECT_TRUE(last.body == body);
        // Rounds head plus body up to whole records. With a head of 200 bytes, a body of 15000
        // needs (200 + 15000 + 16383) / 16384 = 1 record and one of 40000 needs 3. Written apart
        // from their heads they would take 2 and 4, so a separate write shows.
        EXPECT_EQ(static_cast<size_t>(last.records), (last.head.size() + c.size + kRecord - 1) / kRecord)
            << "head and body did not share their writes";
    }
    EXPECT_EQ(server.Requests().size(), std::size(cases));
    // Each exchange had a handle of its own, already released, so the connection must outlive the
    // handle that opened it.
    EXPECT_EQ(server.connections(), 1) << "the exchanges did not share the kept connection";
}

TEST_F(TlsWireTest, AKeptConnectionTheServerClosedIsNotTakenForTheNextRequest) {
    // A request that must not arrive twice, and a read.
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        // Leaves a kept connection behind for the server to close. The count is read only after
        // this, so it does not matter whether this exchange opened a connection or reused one.
        ASSERT_EQ(Exchange("GET", ""), HTTPAPI_OK);
        const int before = server_->connections();
        ASSERT_TRUE(server_->CloseIdleConnection());
        // Success alone would not tell whether the dead connection was tried first; the connection
        // count after it and the total of requests at the end do.
        EXPECT_EQ(Exchange(method, std::string(method) == "POST" ? "{}" : ""), HTTPAPI_OK);
        EXPECT_EQ(server_->connections(), before + 1);
        // The new connection is kept in turn.
        EXPECT_EQ(Exchange("GET", ""), HTTPAPI_OK);
        EXPECT_EQ(server_->connections(), before + 1);
    }
    // Three exchanges for each of the two methods: the one that sets up the connection, the one
    // after the close and the one that reuses the new connection.
    EXPECT_EQ(server_->Requests().size(), 6u) << "a request went out twice or not at all";
}

}  // namespace
}  // namespace kem_testing
