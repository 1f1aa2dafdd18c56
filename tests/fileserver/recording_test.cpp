// Recording of requests as received, TLS with the generated CA, and the
// two listeners over one set of drives.
#include "client.h"
#include "fileserver/server/util.h"

#include <atomic>
#include <thread>

namespace fs_test {
namespace {

using kem_fileserver::RecordedRequest;
using kem_fileserver::Scheme;

class RecordingTest : public ServerTest {};

TEST_F(RecordingTest, KeepsHeadersInReceivedOrderAndCaseAndTheRawTarget) {
    const std::string head =
        "POST /api/v2/hello?b=2&a=%20x HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n"
        "x-Zeta: 1\r\n"
        "Alpha:   2  \r\n"
        "x-zeta: 3\r\n"
        "CONTENT-TYPE: application/json\r\n"
        "Content-Length: 5\r\n"
        "\r\n";
    std::string reply = RawExchange(server_->Port(Scheme::kHttp), head + "hello" + "GET /second HTTP/1.1\r\n"
                                                                                      "Host: x\r\n"
                                                                                      "Connection: close\r\n\r\n");
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 405"), 0) << reply;
    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttp);
    ASSERT_EQ(log.size(), 2u);
    const RecordedRequest& r = log[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v2/hello?b=2&a=%20x");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.raw_head, head);
    kem_fileserver::HeaderList expected = {{"Host", "127.0.0.1"},  {"x-Zeta", "1"},
                                           {"Alpha", "2"},         {"x-zeta", "3"},
                                           {"CONTENT-TYPE", "application/json"}, {"Content-Length", "5"}};
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.Header("x-zeta"), "1");
    EXPECT_EQ(r.Query("a"), " x");
    EXPECT_EQ(r.Path(), "/api/v2/hello");
    EXPECT_EQ(r.body, "hello");
    EXPECT_TRUE(r.body_complete);
    EXPECT_EQ(r.reply_status, 405);  // the probe is a GET
    EXPECT_LE(r.received_at, r.completed_at);
    // The second request came on the same connection, after the first.
    EXPECT_EQ(log[1].index, 1u);
    EXPECT_EQ(log[1].target, "/second");
    EXPECT_EQ(log[1].connection, r.connection);
    EXPECT_EQ(log[1].reply_status, 404);
    EXPECT_TRUE(server_->Requests(Scheme::kHttps).empty());
}

TEST_F(RecordingTest, ChunkedBodiesAreRecordedWithoutFraming) {
    std::string request =
        "PUT /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
    RawExchange(server_->Port(Scheme::kHttp), request);
    auto log = server_->Requests(Scheme::kHttp);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, "abcdefg");
    EXPECT_TRUE(log[0].body_complete);
}

TEST_F(RecordingTest, HttpsTrustsOnlyTheGeneratedCa) {
    Request req;
    req.url = Https() + "/api/v2/hello";
    req.ca_file = certs_.ca_cert_path;
    Response ok = Perform(req);
    EXPECT_EQ(ok.code, CURLE_OK);
    EXPECT_EQ(ok.status, 200);

    kem_testing::TempDir other;
    req.ca_file = kem_testing::MakeUntrustedCertificates(other.path()).ca_cert_path;
    Response refused = Perform(req);
    EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION);
    // A TLS client never reaches the plain listener's handlers, and the
    // refused handshake leaves no request behind.
    EXPECT_EQ(server_->RequestCount(Scheme::kHttps), 1u);
}

TEST_F(RecordingTest, ListenersShareDrivesButLogApart) {
    Login();
    std::string path = "/api/v2/folders/" + std::to_string(alice_) + "/0/items";
    Response overHttp = CallUrl("POST", Http() + path, "{}");
    EXPECT_EQ(overHttp.status, 200) << "a token issued over HTTPS works over HTTP";
    auto https = server_->Requests(Scheme::kHttps);
    auto http = server_->Requests(Scheme::kHttp);
    ASSERT_EQ(https.size(), 1u);
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(https[0].Path(), LoginPath());
    EXPECT_EQ(http[0].Path(), path);
    server_->ClearRequests();
    EXPECT_EQ(server_->RequestCount(Scheme::kHttps), 0u);
}

// The record keeps the most recent requests and, of a body above its limit,
// only the size and the MD5; RequestCount and the indices go on counting.
TEST_F(RecordingTest, TheRecordIsBoundedAndKeepsLargeBodiesAsSizeAndDigest) {
    kem_fileserver::FileServer::RecordLimits limits;
    limits.requests = 3;
    limits.body_bytes = 10;
    server_->SetRecordLimits(limits);
    struct Case {
        std::string body;
        bool kept;
    };
    const std::vector<Case> cases = {{"", true}, {"0123456789", true}, {"0123456789a", false},
                                     {std::string(5000, 'z'), false}, {"short", true}};
    for (const Case& c : cases) {
        Request req;
        req.method = "POST";
        req.url = Http() + "/api/v2/hello";
        req.body = c.body;
        Perform(req);
    }
    ASSERT_TRUE(server_->WaitForRequests(Scheme::kHttp, cases.size(), std::chrono::seconds(5)));
    EXPECT_EQ(server_->RequestCount(Scheme::kHttp), cases.size());
    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttp);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        const Case& c = cases[cases.size() - 3 + i];
        SCOPED_TRACE(c.body.substr(0, 12));
        EXPECT_EQ(log[i].index, cases.size() - 3 + i);
        EXPECT_EQ(log[i].body_kept, c.kept);
        EXPECT_EQ(log[i].body_size, c.body.size());
        EXPECT_EQ(log[i].body, c.kept ? c.body : "");
        EXPECT_EQ(log[i].body_md5, c.kept ? "" : kem_fileserver::detail::Md5Hex(c.body));
        EXPECT_TRUE(log[i].body_complete);
        // The reply (a 405 error body) is above 10 bytes as well.
        EXPECT_EQ(log[i].reply_status, 405);
        EXPECT_FALSE(log[i].reply_body_kept);
        EXPECT_GT(log[i].reply_body_size, 10u);
        EXPECT_EQ(log[i].reply_body_md5.size(), 32u);
    }

    // The body bytes kept in all are bounded too: the oldest entries go.
    server_->ClearRequests();
    limits.requests = 100;
    limits.body_bytes = 1000;
    limits.kept_bytes = 2500;
    server_->SetRecordLimits(limits);
    for (int i = 0; i < 5; ++i) {
        Request req;
        req.method = "PUT";
        req.url = Http() + "/nowhere";
        req.body = std::string(1000, static_cast<char>('a' + i));
        Perform(req);
    }
    ASSERT_TRUE(server_->WaitForRequests(Scheme::kHttp, 5, std::chrono::seconds(5)));
    log = server_->Requests(Scheme::kHttp);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, std::string(1000, 'd'));
    EXPECT_EQ(log[1].body, std::string(1000, 'e'));
    EXPECT_EQ(server_->RequestCount(Scheme::kHttp), 5u);
}

TEST_F(RecordingTest, ParallelClientsAreAllRecorded) {
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Request req;
                req.url = (t % 2 == 0 ? Https() : Http()) + "/api/v2/hello?n=" + std::to_string(i);
                req.ca_file = certs_.ca_cert_path;
                if (Perform(req).status == 200) ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    EXPECT_TRUE(server_->WaitForRequests(Scheme::kHttps, kThreads * kEach / 2, std::chrono::seconds(5)));
    EXPECT_EQ(server_->RequestCount(Scheme::kHttps) + server_->RequestCount(Scheme::kHttp),
              static_cast<size_t>(kThreads * kEach));
    EXPECT_FALSE(server_->WaitForRequests(Scheme::kHttp, 1000, std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace fs_test
