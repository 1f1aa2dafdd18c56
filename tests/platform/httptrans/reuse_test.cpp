// Connections kept between synchronous exchanges: one connection for
// consecutive exchanges to the same server (reads, and requests their caller
// marked as reads), never one shared across different connection settings,
// and a server's close handled.
#include "fileserver/file_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

#include <atomic>
#include <functional>
#include <set>

namespace kem_testing {
namespace {

using kem_fileserver::Fault;
using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;

class ReuseTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        certs_ = MakeTestCertificates(dir_.path());
        server_ = std::make_unique<FileServer>(1);
        ASSERT_TRUE(server_->StartHttps(certs_.server_cert_path, certs_.server_key_path));
        ASSERT_TRUE(server_->StartHttp());
        TrustTestCa();
    }

    void TrustTestCa() {
        char* pem = &certs_.ca_cert_pem[0];
        ASSERT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(&pem, 1), HTTPAPI_OK);
    }

    static stHttpHangleConfig Mode(uint32_t tlsMode) {
        stHttpHangleConfig config = PlainConfig(10, 5);
        config.uiTlsMode = tlsMode;
        return config;
    }

    std::string Url(Scheme scheme, const std::string& path = "/api/v2/hello") const {
        return server_->BaseUrl(scheme) + path;
    }

    // One exchange on a handle of its own, as the engine makes them; the
    // reply's status, or 0 when the exchange failed (its code in *code).
    // `repeatable` marks the request as a read that may arrive twice.
    uint32_t Exchange(const std::string& method, const std::string& url, const stHttpHangleConfig& config,
                      uint32_t* code = nullptr, bool repeatable = false) {
        uint32_t h = Prepare(method, url, config);
        if (repeatable) {
            EXPECT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
        }
        if (method == "POST") {
            char body[] = "{}";
            stHttpBody b{body, 2};
            EXPECT_EQ(HTTPAPI_SetBody(h, &b), HTTPAPI_OK);
        }
        stHttpRsp* reply = nullptr;
        uint32_t rc = Send(h, &reply);
        if (code != nullptr) *code = rc;
        uint32_t status = reply != nullptr ? reply->ulStatusCode : 0;
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        return status;
    }

    // Connection number of the last request the listener recorded.
    uint64_t LastConnection(Scheme scheme) const {
        std::vector<RecordedRequest> log = server_->Requests(scheme);
        return log.empty() ? 0 : log.back().connection;
    }

    TempDir dir_;
    TestCertificates certs_;
    std::unique_ptr<FileServer> server_;
};

TEST_F(ReuseTest, ConsecutiveExchangesToOneServerUseOneConnection) {
    for (Scheme scheme : {Scheme::kHttps, Scheme::kHttp}) {
        SCOPED_TRACE(scheme == Scheme::kHttps ? "https" : "http");
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange("GET", Url(scheme), Mode(1)), 200u);
        // The same handle again and again.
        uint32_t h = Prepare("GET", Url(scheme), Mode(1));
        for (int i = 0; i < 3; ++i) {
            stHttpRsp* reply = nullptr;
            ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
            EXPECT_EQ(reply->ulStatusCode, 200u);
            HTTPAPI_ReleaseSynRsp(reply);
        }
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        std::vector<RecordedRequest> log = server_->Requests(scheme);
        ASSERT_EQ(log.size(), 8u);
        for (const RecordedRequest& r : log) {
            EXPECT_EQ(r.connection, log[0].connection) << r.index;
            EXPECT_EQ(r.raw_head, log[0].raw_head) << r.index;  // not a byte of the request changed
        }
    }
}

TEST_F(ReuseTest, RequestsThatMustNotArriveTwiceOpenTheirOwnConnection) {
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    const uint64_t first = LastConnection(Scheme::kHttps);
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        Exchange(method, Url(Scheme::kHttps, "/nowhere"), Mode(1));
        EXPECT_GT(LastConnection(Scheme::kHttps), first) << method;
    }
    // Their connections are kept for later exchanges all the same.
    const uint64_t opened = LastConnection(Scheme::kHttps);
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    EXPECT_LE(LastConnection(Scheme::kHttps), opened);
}

TEST_F(ReuseTest, ReadsMarkedAsRepeatableRideOnAKeptConnection) {
    const std::string url = Url(Scheme::kHttps, "/nowhere");
    // An unmarked POST first: its own connection, and the bytes a marked one must match.
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    const uint64_t kept = LastConnection(Scheme::kHttps);
    Exchange("POST", url, Mode(1));
    const RecordedRequest unmarked = server_->Requests(Scheme::kHttps).back();
    EXPECT_GT(unmarked.connection, kept);

    server_->ClearRequests();
    for (int i = 0; i < 3; ++i) Exchange("POST", url, Mode(1), nullptr, true);
    const uint64_t marked = LastConnection(Scheme::kHttps);
    EXPECT_LE(marked, unmarked.connection);  // a kept one, not a new one
    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttps);
    ASSERT_EQ(log.size(), 3u);
    for (const RecordedRequest& r : log) {
        EXPECT_EQ(r.connection, marked) << r.index;
        // Not a byte of the request changed.
        EXPECT_EQ(r.raw_head, unmarked.raw_head) << r.index;
        EXPECT_EQ(r.body, unmarked.body) << r.index;
    }

    // The mark belongs to the request line: a handle given a new one sends
    // an unmarked request again, on a connection of its own.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        uint32_t h = Prepare("POST", url, Mode(1));
        ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
        stRequestLine line{const_cast<char*>(method), const_cast<char*>(url.c_str())};
        ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), HTTPAPI_OK);
        const uint64_t before = LastConnection(Scheme::kHttps);
        stHttpRsp* reply = nullptr;
        EXPECT_EQ(Send(h, &reply), HTTPAPI_OK);
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_GT(LastConnection(Scheme::kHttps), before);
        // Unmarked again by 0.
        ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
        ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 0), HTTPAPI_OK);
        const uint64_t again = LastConnection(Scheme::kHttps);
        EXPECT_EQ(Send(h, &reply), HTTPAPI_OK);
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_GT(LastConnection(Scheme::kHttps), again);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
    EXPECT_EQ(HTTPAPI_SetRequestRepeatable(HTTPAPI_MAX_HANDLES + 1, 1), HTTPAPI_E_INVALID_HANDLE);
}

std::atomic<int> g_verifyCalls{0};

int CountingVerify(int preverifyOk, const char*, uint32_t) {
    ++g_verifyCalls;
    return preverifyOk;
}

TEST_F(ReuseTest, DifferentConnectionSettingsNeverShareAConnection) {
    TempDir otherDir;
    TestCertificates other = MakeTestCertificates(otherDir.path());
    std::string password = certs_.client_key_password;
    std::string wrong = "not-the-password";
    auto withClient = [&](std::string* keyPassword) {
        stHttpHangleConfig c = Mode(2);
        c.stTlsPara.ca_cert_path = const_cast<char*>(certs_.ca_cert_path.c_str());
        c.stTlsPara.client_cert_path = const_cast<char*>(certs_.client_cert_path.c_str());
        c.stTlsPara.client_key_path = const_cast<char*>(certs_.client_key_path.c_str());
        c.stTlsPara.client_priv_keypw = &(*keyPassword)[0];
        return c;
    };
    struct Case {
        const char* name;
        std::function<stHttpHangleConfig()> config;  // may change the transport-wide settings
        uint32_t status;                              // of both exchanges; 0: both fail
        bool kept;                                    // the second exchange rides on the first's connection
    };
    const Case cases[] = {
        {"the same record", [] { return Mode(1); }, 200, true},
        {"dscp", [] {
             stHttpHangleConfig c = Mode(1);
             c.uiDscp = 10;
             return c;
         }, 200, true},
        {"mode 2 with the record's authority", [&] {
             stHttpHangleConfig c = Mode(2);
             c.stTlsPara.ca_cert_path = const_cast<char*>(certs_.ca_cert_path.c_str());
             return c;
         }, 200, true},
        {"client certificate", [&] { return withClient(&password); }, 200, true},
        // Must not take the connection the right password made.
        {"client key with a wrong password", [&] { return withClient(&wrong); }, 0, false},
        {"cipher list", [] {
             EXPECT_EQ(HTTPAPI_setOfflineCipherList("HIGH:!aNULL"), HTTPAPI_OK);
             return Mode(1);
         }, 200, true},
        {"another authority as well", [&] {
             char* pems[] = {&certs_.ca_cert_pem[0], &other.ca_cert_pem[0]};
             EXPECT_EQ(HTTPAPI_SetSystemTrustCAsAdapt(pems, 2), HTTPAPI_OK);
             return Mode(1);
         }, 200, true},
        {"system store off", [] {
             EXPECT_EQ(HTTPAPI_SetSystemVerify(0), HTTPAPI_OK);
             return Mode(1);
         }, 200, true},
        // The host judges every exchange's certificate: nothing is kept.
        {"verify callback", [] {
             EXPECT_EQ(HTTPAPI_RegisterVerifyCallback(CountingVerify), HTTPAPI_OK);
             return Mode(1);
         }, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
        const uint64_t base = LastConnection(Scheme::kHttps);
        const size_t before = server_->RequestCount(Scheme::kHttps);
        stHttpHangleConfig config = c.config();
        g_verifyCalls = 0;
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), config), c.status);
        const uint64_t first = LastConnection(Scheme::kHttps);
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), config), c.status);
        const uint64_t second = LastConnection(Scheme::kHttps);
        if (c.status != 0) {
            ASSERT_EQ(server_->RequestCount(Scheme::kHttps), before + 2);
            EXPECT_EQ(first == base, std::string(c.name) == "the same record");
            EXPECT_EQ(second == first, c.kept);
        } else {
            EXPECT_EQ(server_->RequestCount(Scheme::kHttps), before);  // nothing went over the kept connection
        }
        if (std::string(c.name) == "verify callback") {
            EXPECT_GE(g_verifyCalls.load(), 2);
        }
        // Back to the defaults for the next row.
        HTTPAPI_setOfflineCipherList(nullptr);
        HTTPAPI_SetSystemVerify(1);
        HTTPAPI_RegisterVerifyCallback(nullptr);
        TrustTestCa();
    }
}

TEST_F(ReuseTest, AServerClosingTheConnectionIsHandled) {
    struct Case {
        const char* name;
        const char* method;
        bool repeatable;  // marked as a read
        Fault::Action action;
        int faults;       // arrivals the fault is done to
        uint32_t code;    // of the faulted exchange
        size_t arrivals;  // how often the faulted request reached the server
    };
    const Case cases[] = {
        // Nothing came back on a kept connection: a GET is sent once more, on a new one.
        {"GET closed without reply", "GET", false, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_OK, 2},
        // A request with effects is never sent twice.
        {"POST closed without reply", "POST", false, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_E_PROTOCOL, 1},
        // A POST marked as a read is sent once more, like a GET.
        {"marked POST closed without reply", "POST", true, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_OK, 2},
        // The new connection closes too: no third attempt.
        {"GET closed twice", "GET", false, Fault::Action::kCloseWithoutReply, 2, HTTPAPI_E_PROTOCOL, 2},
        {"marked POST closed twice", "POST", true, Fault::Action::kCloseWithoutReply, 2, HTTPAPI_E_PROTOCOL, 2},
        // Part of the reply came: no second attempt.
        {"GET cut mid-body", "GET", false, Fault::Action::kCloseMidReplyBody, 1, HTTPAPI_E_PROTOCOL, 1},
        {"marked POST cut mid-body", "POST", true, Fault::Action::kCloseMidReplyBody, 1, HTTPAPI_E_PROTOCOL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRequests();
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps, "/api/v2/hello"), Mode(1)), 200u);
        const uint64_t kept = LastConnection(Scheme::kHttps);
        Rule rule;
        rule.method = c.method;
        rule.path = "/faulted";
        rule.times = c.faults;
        rule.reply = kem_fileserver::Reply{200, {{"Content-Type", "text/plain"}}, std::string(4096, 'x')};
        rule.fault.action = c.action;
        rule.fault.bytes = 100;
        int id = server_->AddRule(rule);
        uint32_t code = 0;
        Exchange(c.method, Url(Scheme::kHttps, "/faulted"), Mode(1), &code, c.repeatable);
        EXPECT_EQ(code, c.code);
        std::vector<RecordedRequest> faulted;
        for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) {
            if (r.Path() == "/faulted") faulted.push_back(r);
        }
        ASSERT_EQ(faulted.size(), c.arrivals);
        // A request that may be sent twice takes the kept connection; the
        // second attempt goes out unchanged on a new one.
        EXPECT_EQ(faulted[0].connection == kept, c.repeatable || std::string(c.method) == "GET");
        if (c.arrivals == 2) {
            EXPECT_GT(faulted[1].connection, faulted[0].connection);
            EXPECT_EQ(faulted[1].raw_head, faulted[0].raw_head);
            EXPECT_EQ(faulted[1].body, faulted[0].body);
        }
        server_->RemoveRule(id);
        // The next exchange finds a working connection.
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    }

    // A reply that says it closes: the next exchange opens a new connection.
    Rule closing;
    closing.path = "/closing";
    closing.reply = kem_fileserver::Reply{200, {{"Connection", "close"}}, "bye"};
    server_->AddRule(closing);
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps, "/closing"), Mode(1)), 200u);
    const uint64_t closed = LastConnection(Scheme::kHttps);
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    EXPECT_GT(LastConnection(Scheme::kHttps), closed);
}

TEST_F(ReuseTest, ParallelExchangesEachHoldAConnectionOfTheirOwn) {
    const int kThreads = 4;
    const int kEach = 25;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                stHttpHangleConfig config = Mode(1);
                uint32_t h = 0;
                if (HTTPAPI_CreateHandle(&config, nullptr, &h) != HTTPAPI_OK) continue;
                std::string url = Url(Scheme::kHttps);
                stRequestLine line{const_cast<char*>("GET"), &url[0]};
                stHttpRsp* reply = nullptr;
                if (HTTPAPI_SetRequestLine(h, &line) == HTTPAPI_OK && HTTPAPI_ReqSynSend(h, &reply) == HTTPAPI_OK &&
                    reply->ulStatusCode == 200) {
                    ++ok;
                }
                HTTPAPI_ReleaseSynRsp(reply);
                HTTPAPI_ReleaseHandle(h);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    std::set<uint64_t> connections;
    for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) connections.insert(r.connection);
    // A connection is made only when every kept one is busy.
    EXPECT_LE(connections.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace kem_testing
