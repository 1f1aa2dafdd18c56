// Scripted replies and injected faults.
#include "client.h"

#include <thread>

namespace fs_test {
namespace {

using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;
using Clock = std::chrono::steady_clock;

class ScriptTest : public ServerTest {
protected:
    Response Hello(const std::string& base) {
        Request req;
        req.url = base + "/api/v2/hello";
        req.ca_file = certs_.ca_cert_path;
        return Perform(req);
    }
};

TEST_F(ScriptTest, AReplyReplacesTheEndpointForTheNextRequestsOnly) {
    Rule r;
    r.method = "GET";
    r.path = "/api/v2/hello";
    r.times = 2;
    r.reply = Reply{307, {{"location", "https://127.0.0.1:1/elsewhere"}, {"X-Mixed-Case", "v"}}, ""};
    server_->AddRule(r);
    for (int i = 0; i < 2; ++i) {
        Response scripted = Hello(Https());
        EXPECT_EQ(scripted.status, 307);
        kem_fileserver::HeaderList h = scripted.headers;
        EXPECT_NE(std::find(h.begin(), h.end(), std::make_pair(std::string("location"),
                                                                std::string("https://127.0.0.1:1/elsewhere"))),
                  h.end())
            << "the header name keeps its lower case";
        EXPECT_EQ(scripted.Header("X-Mixed-Case"), "v");
        EXPECT_EQ(scripted.Header("Content-Length"), "0");
        EXPECT_TRUE(scripted.body.empty());
    }
    EXPECT_EQ(Hello(Https()).status, 200);
    auto log = server_->Requests(Scheme::kHttps);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].reply_status, 307);
    EXPECT_EQ(log[2].reply_status, 200);
}

TEST_F(ScriptTest, RulesMatchByMethodPathPrefixAndListener) {
    Rule prefix;
    prefix.path = "/api/v2/hel*";
    prefix.scheme = Scheme::kHttp;
    prefix.reply = Reply{503, {{"Content-Type", "text/html"}}, "<html>busy</html>"};
    int id = server_->AddRule(prefix);
    Rule other;
    other.method = "POST";
    other.path = "/api/v2/hello";
    other.reply = Reply{500, {}, ""};
    server_->AddRule(other);

    Response plain = Hello(Http());
    EXPECT_EQ(plain.status, 503);
    EXPECT_EQ(plain.body, "<html>busy</html>") << "a body that is not JSON goes out as given";
    EXPECT_EQ(Hello(Https()).status, 200) << "the rule is for the HTTP listener only";
    server_->RemoveRule(id);
    EXPECT_EQ(Hello(Http()).status, 200) << "GET does not match the POST rule";
}

TEST_F(ScriptTest, AQueryRuleMatchesOnlyRequestsCarryingThoseValues) {
    Rule r;
    r.method = "GET";
    r.path = "/api/v2/hello";
    r.query = {{"partId", "2"}, {"k", "a b"}};
    r.reply = Reply{418, {}, ""};
    server_->AddRule(r);
    auto get = [this](const std::string& query) {
        Request req;
        req.url = Https() + "/api/v2/hello" + query;
        req.ca_file = certs_.ca_cert_path;
        return Perform(req).status;
    };
    EXPECT_EQ(get("?partId=2&k=a%20b"), 418) << "values are compared decoded";
    EXPECT_EQ(get("?k=a%20b&partId=2"), 418);
    EXPECT_EQ(get("?partId=2"), 200) << "every key must match";
    EXPECT_EQ(get("?partId=22&k=a%20b"), 200);
    EXPECT_EQ(get(""), 200);
    for (const auto& logged : server_->Requests(Scheme::kHttps)) {
        EXPECT_GE(logged.replied_at, logged.received_at) << "the reply time is recorded";
    }
}

TEST_F(ScriptTest, AHandlerSeesTheRecordedRequest) {
    Rule r;
    r.path = "/api/v2/token";
    r.handler = [](const kem_fileserver::RecordedRequest& req) {
        return Reply{200, {{"Content-Type", "application/json"}},
                     R"({"echo":")" + req.Header("x-device-sn") + "/" + req.body + R"("})"};
    };
    server_->AddRule(r);
    Response resp = Call("POST", "/api/v2/token", "abc", {"x-device-sn: SN1"});
    EXPECT_EQ(resp.Json()["echo"].asString(), "SN1/abc");
}

TEST_F(ScriptTest, DelayHoldsTheReplyBack) {
    Rule r;
    r.path = "/api/v2/hello";
    r.fault.delay = std::chrono::milliseconds(300);
    server_->AddRule(r);
    auto start = Clock::now();
    Response resp = Hello(Https());
    EXPECT_EQ(resp.status, 200) << "the endpoint still answers";
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(ScriptTest, ClosingWithoutAReplyGivesTheClientNothing) {
    for (Scheme scheme : {Scheme::kHttps, Scheme::kHttp}) {
        Rule r;
        r.path = "/api/v2/hello";
        r.times = 1;
        r.fault.action = Fault::Action::kCloseWithoutReply;
        server_->AddRule(r);
        Response resp = Hello(server_->BaseUrl(scheme));
        EXPECT_NE(resp.code, CURLE_OK);
        EXPECT_EQ(resp.status, 0);
        auto log = server_->Requests(scheme);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().reply_status, 0);
        EXPECT_EQ(Hello(server_->BaseUrl(scheme)).status, 200) << "the next connection is served";
    }
}

TEST_F(ScriptTest, ClosingMidBodyCutsTheReplyAfterTheGivenBytes) {
    Login();
    int32_t id = server_->AddFile(alice_, 0, "big.bin", std::string(100000, 'x'));
    for (Scheme scheme : {Scheme::kHttps, Scheme::kHttp}) {
        Rule r;
        r.path = "/api/v2/files/*";
        r.times = 1;
        r.fault.action = Fault::Action::kCloseMidReplyBody;
        r.fault.bytes = 1000;
        server_->AddRule(r);
        std::string url = server_->BaseUrl(scheme) + "/api/v2/files/" + std::to_string(alice_) + "/" +
                          std::to_string(id) + "/content";
        Response cut = CallUrl("GET", url);
        EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
        EXPECT_EQ(cut.status, 200);
        EXPECT_EQ(cut.body, std::string(1000, 'x'));
        EXPECT_EQ(CallUrl("GET", url).body.size(), 100000u);
    }
}

TEST_F(ScriptTest, StallingTheReplyBodyThenGoingOnOrClosing) {
    Login();
    int32_t id = server_->AddFile(alice_, 0, "big.bin", std::string(100000, 'y'));
    std::string url = Https() + "/api/v2/files/" + std::to_string(alice_) + "/" + std::to_string(id) + "/content";
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumes" : "closes");
        Rule r;
        r.path = "/api/v2/files/*";
        r.times = 1;
        r.fault.action = Fault::Action::kStallMidReplyBody;
        r.fault.bytes = 1000;
        r.fault.stall = std::chrono::milliseconds(100);
        r.fault.resume_after_stall = resume;
        server_->AddRule(r);
        Response got = CallUrl("GET", url);
        EXPECT_EQ(got.status, 200);
        if (resume) {
            EXPECT_EQ(got.code, CURLE_OK);
            EXPECT_EQ(got.body, std::string(100000, 'y'));
        } else {
            EXPECT_EQ(got.code, CURLE_PARTIAL_FILE);
            EXPECT_EQ(got.body, std::string(1000, 'y'));
        }
    }
}

TEST_F(ScriptTest, StallingTheRequestBodyUntilTheClientGivesUp) {
    Login();
    Rule r;
    r.method = "POST";
    r.path = "/api/v2/folders/*";
    r.times = 1;
    r.fault.action = Fault::Action::kStallRequestBody;
    r.fault.bytes = 10;
    server_->AddRule(r);
    std::string body = R"({"name":"stalled folder","parent":0,"padding":")" + std::string(100, 'p') + "\"}";
    Request req;
    req.method = "POST";
    req.url = Https() + "/api/v2/folders/" + std::to_string(alice_);
    req.headers = {"Authorization: " + token_, "Expect:"};
    req.body = body;
    req.ca_file = certs_.ca_cert_path;
    req.timeout_ms = 700;
    Response resp = Perform(req);
    EXPECT_EQ(resp.code, CURLE_OPERATION_TIMEDOUT);
    // The server notices the client's close and records what it read.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    kem_fileserver::RecordedRequest last;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        last = server_->Requests(Scheme::kHttps).back();
    } while (last.completed_at == last.received_at && Clock::now() < deadline);
    EXPECT_FALSE(last.body_complete);
    EXPECT_EQ(last.body, body.substr(0, 10));
    EXPECT_TRUE(server_->Children(alice_, 0).empty());
}

TEST_F(ScriptTest, AStallThatEndsEitherResumesOrCloses) {
    Login();
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "close");
        Rule r;
        r.method = "POST";
        r.path = "/api/v2/folders/*";
        r.times = 1;
        r.fault.action = Fault::Action::kStallRequestBody;
        r.fault.bytes = 5;
        r.fault.stall = std::chrono::milliseconds(200);
        r.fault.resume_after_stall = resume;
        server_->AddRule(r);
        std::string name = resume ? "resumed" : "closed";
        auto start = Clock::now();
        Response resp = Call("POST", "/api/v2/folders/" + std::to_string(alice_),
                             R"({"name":")" + name + R"(","parent":0})");
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(resp.status, resume ? 201 : 0);
        EXPECT_EQ(server_->Find(alice_, name).has_value(), resume);
    }
}

TEST_F(ScriptTest, StopEndsDelaysAndStallsAtOnce) {
    Rule r;
    r.path = "/api/v2/hello";
    r.fault.delay = std::chrono::seconds(60);
    server_->AddRule(r);
    std::thread client([&] { Hello(Https()); });
    ASSERT_TRUE(server_->WaitForRequests(Scheme::kHttps, 1, std::chrono::seconds(5)));
    auto start = Clock::now();
    server_->Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    client.join();
}

}  // namespace
}  // namespace fs_test
