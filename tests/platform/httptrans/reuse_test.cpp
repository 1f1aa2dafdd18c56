// Connections kept between exchanges: one connection for consecutive
// exchanges to the same server, never one shared across different connection
// settings, a server's close handled (a request is sent again on a new
// connection only when it may arrive twice), easy handles that carry nothing
// from one exchange to the next, and part uploads on kept connections.
#include "fileserver/file_server.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "transport_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

TEST_F(ReuseTest, RequestsOfEveryMethodRideOnTheKeptConnection) {
    EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
    const uint64_t kept = LastConnection(Scheme::kHttps);
    for (const char* method : {"POST", "PUT", "DELETE", "GET"}) {
        for (bool repeatable : {false, true}) {
            SCOPED_TRACE(std::string(method) + (repeatable ? " marked" : ""));
            server_->ClearRequests();
            Exchange(method, Url(Scheme::kHttps, "/nowhere"), Mode(1), nullptr, repeatable);
            std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttps);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].connection, kept);
            EXPECT_EQ(log[0].method, method);
        }
    }
}

TEST_F(ReuseTest, TheMarkChangesNoByteAndBelongsToTheRequestLine) {
    const std::string url = Url(Scheme::kHttps, "/nowhere");
    Exchange("POST", url, Mode(1));
    const RecordedRequest unmarked = server_->Requests(Scheme::kHttps).back();
    server_->ClearRequests();
    for (int i = 0; i < 3; ++i) Exchange("POST", url, Mode(1), nullptr, true);
    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttps);
    ASSERT_EQ(log.size(), 3u);
    for (const RecordedRequest& r : log) {
        EXPECT_EQ(r.connection, unmarked.connection) << r.index;
        EXPECT_EQ(r.raw_head, unmarked.raw_head) << r.index;
        EXPECT_EQ(r.body, unmarked.body) << r.index;
    }

    // A request that is not a read is never sent twice: the mark decides, and
    // a new request line (or 0) takes it away again.
    Rule rule;
    rule.path = "/faulted";
    rule.fault.action = Fault::Action::kCloseWithoutReply;
    server_->AddRule(rule);
    const std::string faulted = Url(Scheme::kHttps, "/faulted");
    struct Case {
        const char* name;
        bool clearWithNewLine;
        bool clearWithZero;
        size_t arrivals;
    };
    const Case cases[] = {
        {"marked", false, false, 2},
        {"marked, then a new request line", true, false, 1},
        {"marked, then 0", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);  // a kept connection to go out on
        server_->ClearRequests();
        uint32_t h = Prepare("POST", faulted, Mode(1));
        ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
        if (c.clearWithNewLine) {
            stRequestLine line{const_cast<char*>("PUT"), const_cast<char*>(faulted.c_str())};
            ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), HTTPAPI_OK);
        }
        if (c.clearWithZero) {
            ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 0), HTTPAPI_OK);
        }
        stHttpRsp* reply = nullptr;
        EXPECT_EQ(Send(h, &reply), HTTPAPI_E_PROTOCOL);
        EXPECT_EQ(server_->Requests(Scheme::kHttps).size(), c.arrivals);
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
        // A request with effects is never sent twice, although it went out
        // on the kept connection.
        {"POST closed without reply", "POST", false, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_E_PROTOCOL, 1},
        {"PUT closed without reply", "PUT", false, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_E_PROTOCOL, 1},
        {"DELETE closed without reply", "DELETE", false, Fault::Action::kCloseWithoutReply, 1, HTTPAPI_E_PROTOCOL, 1},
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
        // Every request takes the kept connection; a second attempt goes out
        // unchanged on a new one.
        EXPECT_EQ(faulted[0].connection, kept);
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

// A listener on 127.0.0.1 whose queue of connections waiting for accept is
// full: a further connection attempt stays unanswered until it is given up.
class SwallowedConnects {
public:
    SwallowedConnects() {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listenFd_, 0) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);  // takes the one place in the queue
        if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) port_ = 0;
    }
    ~SwallowedConnects() {
        if (filler_ >= 0) close(filler_);
        if (listenFd_ >= 0) close(listenFd_);
    }
    SwallowedConnects(const SwallowedConnects&) = delete;
    SwallowedConnects& operator=(const SwallowedConnects&) = delete;
    int port() const { return port_; }

private:
    int listenFd_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// A connection attempt that fails or is given up before it connects does not
// disturb the kept connection of the slot it ran on, also when the attempt's
// socket number belongs to a file by the next exchange: the check for a
// connection the server closed looks only at connections the slot keeps.
TEST_F(ReuseTest, AFailedConnectLeavesTheSlotsKeptConnectionInUse) {
    SwallowedConnects swallowed;
    ASSERT_NE(swallowed.port(), 0);
    struct Case {
        const char* name;
        int port;
        uint32_t code;
    };
    const Case cases[] = {
        {"refused", RefusedPort(), HTTPAPI_E_UNREACHABLE},
        {"connect timed out", swallowed.port(), HTTPAPI_E_TIMEOUT},
    };
    stHttpHangleConfig config = PlainConfig(10, 1);
    config.uiTlsMode = 1;
    for (const Case& c : cases) {
        for (Scheme scheme : {Scheme::kHttps, Scheme::kHttp}) {
            SCOPED_TRACE(std::string(c.name) + (scheme == Scheme::kHttps ? ", https" : ", http"));
            EXPECT_EQ(Exchange("GET", Url(scheme), config), 200u);
            const uint64_t kept = LastConnection(scheme);
            uint32_t code = 0;
            EXPECT_EQ(Exchange("GET", "http://127.0.0.1:" + std::to_string(c.port) + "/", config, &code), 0u);
            EXPECT_EQ(code, c.code);
            FILE* file = std::fopen(dir_.File("taken").c_str(), "w+");
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(Exchange("GET", Url(scheme), config), 200u);
            EXPECT_EQ(LastConnection(scheme), kept);
            std::fclose(file);
        }
    }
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

// One step of a run of exchanges on the same connection settings: whatever a
// step sets must not reach the steps after it.
struct Step {
    const char* name;
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;   // nullptr: none set
    bool notRepoint;
    bool part;          // a part upload of the test file instead of a synchronous exchange
    uint32_t status;    // of the reply
};

TEST_F(ReuseTest, AReusedEasyHandleCarriesNothingIntoTheNextExchange) {
    Rule away;
    away.path = "/away";
    away.reply = kem_fileserver::Reply{302, {{"Location", "/there"}}, ""};
    server_->AddRule(away);
    Rule there;
    there.path = "/there";
    there.reply = kem_fileserver::Reply{200, {{"Content-Type", "text/plain"}}, "arrived"};
    server_->AddRule(there);
    Rule part;
    part.path = "/part";
    part.reply = kem_fileserver::Reply{200, {}, ""};
    server_->AddRule(part);
    const std::string content = Pattern(70000);
    const std::string file = dir_.File("part.bin");
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }

    const std::vector<Step> steps = {
        {"PUT with headers and a body, not following", "PUT", "/away",
         {{"X-One", "1"}, {"Accept", "text/plain"}, {"Range", "bytes=5-"}}, "{\"a\":1}", true, false, 302},
        {"HEAD", "HEAD", "/there", {}, nullptr, false, false, 200},
        {"GET that follows", "GET", "/away", {}, nullptr, false, false, 200},
        {"POST without a body", "POST", "/there", {}, nullptr, false, false, 200},
        {"part upload", "PUT", "/part", {{"Authorization", "t"}}, nullptr, false, true, 200},
        {"GET after the part", "GET", "/there", {}, nullptr, false, false, 200},
        {"DELETE with a body", "DELETE", "/there", {{"Content-Type", "application/json"}}, "{}", false, false, 200},
        {"POST with a body", "POST", "/there", {}, "{\"b\":2}", false, false, 200},
    };
    auto run = [&](const Step& step, std::string* replyBody) {
        uint32_t h = Prepare(step.method, Url(Scheme::kHttp, step.path), Mode(1));
        for (const auto& header : step.headers) {
            EXPECT_EQ(HTTPAPI_AddHead(h, header.first.c_str(), header.second.c_str()), HTTPAPI_OK);
        }
        if (step.body != nullptr) {
            std::string body = step.body;
            stHttpBody b{&body[0], static_cast<uint32_t>(body.size())};
            EXPECT_EQ(HTTPAPI_SetBody(h, &b), HTTPAPI_OK);
        }
        if (step.notRepoint) {
            EXPECT_EQ(HTTPAPI_SetCurlNotRepoint(h, 1), HTTPAPI_OK);
        }
        uint32_t status = 0;
        if (step.part) {
            ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
            stHttpPartInfo info{2, 40000, 30000};
            ASSERT_EQ(HTTPAPI_UploadFilePart(h, file.c_str(), &info, RecordProgress, RecordCompletion), HTTPAPI_OK);
            ASSERT_TRUE(WaitForCompletion(h));
            Outcome outcome = GetOutcome(h);
            EXPECT_EQ(outcome.code, HTTPAPI_OK);
            status = outcome.status;
        } else {
            stHttpRsp* reply = nullptr;
            EXPECT_EQ(Send(h, &reply), HTTPAPI_OK);
            if (reply != nullptr) {
                status = reply->ulStatusCode;
                *replyBody = reply->stHttpBody.pcbody != nullptr ? reply->stHttpBody.pcbody : "";
            }
            HTTPAPI_ReleaseSynRsp(reply);
        }
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    };

    // Each step alone, on easy handles of a transport just started: the bytes
    // it must send, and the reply it must get.
    std::vector<RecordedRequest> alone;
    std::vector<std::string> aloneReplies;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("alone: ") + step.name);
        ASSERT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK);
        stHttpInitPara para{0, 0, 0, kHandles, 0, 0};
        ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);
        server_->ClearRequests();
        std::string reply;
        run(step, &reply);
        std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttp);
        ASSERT_FALSE(log.empty());
        alone.push_back(log.front());
        aloneReplies.push_back(reply);
    }

    // All of them in a row, each on the easy handle and connection the one
    // before it used.
    server_->ClearRequests();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::string("in a row: ") + steps[i].name);
        std::string reply;
        run(steps[i], &reply);
        EXPECT_EQ(reply, aloneReplies[i]);
    }
    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttp);
    std::vector<RecordedRequest> firsts;  // the first request of each step (a followed redirect adds one)
    for (size_t i = 0, next = 0; i < log.size() && next < steps.size(); ++i) {
        if (log[i].Path() == steps[next].path && log[i].method == steps[next].method) {
            firsts.push_back(log[i]);
            ++next;
        }
    }
    ASSERT_EQ(firsts.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        EXPECT_EQ(firsts[i].raw_head, alone[i].raw_head);
        EXPECT_EQ(firsts[i].body, alone[i].body);
        EXPECT_EQ(firsts[i].connection, firsts[0].connection) << "the step did not reuse the connection";
    }
    EXPECT_EQ(firsts[4].body, content.substr(40000, 30000));
}

TEST_F(ReuseTest, PartUploadsRideOnKeptConnections) {
    Rule part;
    part.path = "/part";
    part.reply = kem_fileserver::Reply{200, {}, ""};
    server_->AddRule(part);
    const uint32_t kPart = 32 * 1024;
    const int kParts = 9;
    const std::string file = dir_.File("parts.bin");
    {
        const std::string content = Pattern(kPart * kParts);
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }
    // As an upload runs: a request before the parts, three parts at a time,
    // a request after them.
    uint32_t code = 0;
    EXPECT_EQ(Exchange("POST", Url(Scheme::kHttps, "/before"), Mode(1), &code), 404u) << "code 0x" << std::hex << code;
    for (int wave = 0; wave < kParts / 3; ++wave) {
        std::vector<uint32_t> handles;
        for (int k = 0; k < 3; ++k) {
            const uint32_t id = static_cast<uint32_t>(wave * 3 + k + 1);
            uint32_t h = Prepare("PUT", Url(Scheme::kHttps, "/part?partId=" + std::to_string(id)), Mode(1));
            ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
            stHttpPartInfo info{id, kPart, kPart};
            ASSERT_EQ(HTTPAPI_UploadFilePart(h, file.c_str(), &info, RecordProgress, RecordCompletion), HTTPAPI_OK);
            handles.push_back(h);
        }
        for (uint32_t h : handles) {
            ASSERT_TRUE(WaitForCompletion(h));
            EXPECT_EQ(GetOutcome(h).status, 200u);
            EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        }
    }
    EXPECT_EQ(Exchange("PUT", Url(Scheme::kHttps, "/after"), Mode(1), &code), 404u) << "code 0x" << std::hex << code;

    std::vector<RecordedRequest> log = server_->Requests(Scheme::kHttps);
    ASSERT_EQ(log.size(), static_cast<size_t>(kParts + 2));
    std::set<uint64_t> connections;
    for (const RecordedRequest& r : log) connections.insert(r.connection);
    EXPECT_LE(connections.size(), 3u) << "a part opened a connection while a kept one was idle";
    EXPECT_EQ(connections.count(log.back().connection), 1u);

    // A whole-file upload still runs on a connection of its own.
    const uint64_t last = LastConnection(Scheme::kHttps);
    uint32_t h = Prepare("PUT", Url(Scheme::kHttps, "/part"), Mode(1));
    ASSERT_EQ(HTTPAPI_UploadFile(h, file.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    EXPECT_EQ(GetOutcome(h).status, 200u);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    EXPECT_GT(LastConnection(Scheme::kHttps), last);
}

TEST_F(ReuseTest, APartWhoseKeptConnectionDiedIsSentAgainOnlyWhenMarked) {
    const std::string file = dir_.File("part.bin");
    const std::string content = Pattern(50000);
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        std::fclose(out);
    }
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "unmarked");
        server_->ClearRequests();
        Rule cut;
        cut.path = "/part";
        cut.times = 1;
        cut.fault.action = Fault::Action::kCloseWithoutReply;
        int cutId = server_->AddRule(cut);
        Rule ok;
        ok.path = "/part";
        ok.reply = kem_fileserver::Reply{200, {}, ""};
        int okId = server_->AddRule(ok);
        EXPECT_EQ(Exchange("GET", Url(Scheme::kHttps), Mode(1)), 200u);
        const uint64_t kept = LastConnection(Scheme::kHttps);

        uint32_t h = Prepare("PUT", Url(Scheme::kHttps, "/part?partId=1"), Mode(1));
        if (marked) {
            ASSERT_EQ(HTTPAPI_SetRequestRepeatable(h, 1), HTTPAPI_OK);
        }
        stHttpPartInfo info{1, 50000, 50000};
        ASSERT_EQ(HTTPAPI_UploadFilePart(h, file.c_str(), &info, RecordProgress, RecordCompletion), HTTPAPI_OK);
        ASSERT_TRUE(WaitForCompletion(h));
        Outcome outcome = GetOutcome(h);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);

        std::vector<RecordedRequest> parts;
        for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) {
            if (r.Path() == "/part") parts.push_back(r);
        }
        ASSERT_EQ(parts.size(), marked ? 2u : 1u);
        EXPECT_EQ(parts[0].connection, kept);
        if (marked) {
            EXPECT_EQ(outcome.code, HTTPAPI_OK);
            EXPECT_EQ(outcome.status, 200u);
            EXPECT_GT(parts[1].connection, kept);
            EXPECT_EQ(parts[1].raw_head, parts[0].raw_head);
            EXPECT_TRUE(parts[1].body == content) << "the part is sent whole again";
        } else {
            EXPECT_EQ(outcome.code, HTTPAPI_E_PROTOCOL);
            EXPECT_FALSE(outcome.hadReply);
        }
        server_->RemoveRule(cutId);
        server_->RemoveRule(okId);
    }
}

}  // namespace
}  // namespace kem_testing
