// The synchronous exchange frame against a real local server: what goes out
// (request line, headers in order, body bytes), accepted and refused
// statuses, the error reply copied into OfflineHttpInfo, and failures.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "support/raw_http_server.h"

namespace {

using kem_testing::RawServer;
using kem_testing::RawRequest;
using kem_testing::RawReply;
using kem_testing::TextReply;
using Peer = CHTTPOfflineImplTestPeer;

// An OfflineHttpInfo with a guard after it, both filled with marks.
struct GuardedHttpInfo {
    OfflineHttpInfo info;
    char guard[16];
    GuardedHttpInfo() {
        memset(this, 'k', sizeof(*this));
        info.type[sizeof(info.type) - 1] = '\0';
        info.code[sizeof(info.code) - 1] = '\0';
        info.message[sizeof(info.message) - 1] = '\0';
    }
    bool GuardIntact() const {
        for (char c : guard) {
            if (c != 'k') {
                return false;
            }
        }
        return true;
    }
};

class ExchangeTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(OFFLINE_OK, Init(8));
    }
    // A drive-operation style exchange sending a JSON body.
    OfflineSyncExchange PostExchange(const std::string& body) {
        OfflineSyncExchange ex;
        ex.pcCaller = "ExchangeTest";
        ex.pcMethod = "POST";
        ex.strPath = "/api/v2/folders/42";
        ex.fnBuildBody = [body](stHttpBody* pstBody) {
            pstBody->pcbody = Offline_strdup(body.c_str());
            pstBody->ulBodyLen = static_cast<uint32_t>(body.size()) + 1;  // the NUL is counted
            return uint32_t{OFFLINE_OK};
        };
        return ex;
    }
};

TEST_F(ExchangeTest, SendsRequestLineHeadersInOrderAndTheBodyBytes) {
    RawServer server([](const RawRequest&) { return TextReply(200, "{\"id\":7}"); });
    Peer::FakeLogin(server.Url(""));
    OfflineSyncExchange ex = PostExchange("{\n   \"name\" : \"a\"\n}\n");
    ex.vecExtraHeads = {{"x-request-ip", "10.1.1.1"}};
    std::string replyBody;
    uint32_t status = 0;
    ex.pulStatus = &status;
    ex.fnReadReply = [&replyBody](stHttpRsp* pstRsp) {
        replyBody.assign(pstRsp->stHttpBody.pcbody, pstRsp->stHttpBody.ulBodyLen);
        return uint32_t{OFFLINE_OK};
    };
    EXPECT_EQ(OFFLINE_OK, engine().RunSyncExchange(ex));
    EXPECT_EQ(200u, status);
    EXPECT_EQ("{\"id\":7}", replyBody);

    std::vector<RawRequest> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    const RawRequest& r = requests[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("/api/v2/folders/42", r.target);
    EXPECT_EQ("token-abc", r.Header("Authorization"));  // the bare token, no scheme word
    EXPECT_EQ("application/json", r.Header("Content-Type"));
    EXPECT_EQ("10.1.1.1", r.Header("x-request-ip"));
    std::vector<std::string> order;
    for (const std::string& name : r.HeaderNames()) {
        if (name == "Authorization" || name == "Content-Type" || name == "x-request-ip") {
            order.push_back(name);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type", "x-request-ip"}), order);
    EXPECT_EQ("{\n   \"name\" : \"a\"\n}\n", r.body);  // no NUL on the wire
    EXPECT_TRUE(Peer::AllIdle());                     // the block went back once the exchange ended
}

TEST_F(ExchangeTest, RequestWithoutBodyStillCarriesBothDefaultHeaders) {
    RawServer server([](const RawRequest&) { return TextReply(204, ""); });
    Peer::FakeLogin(server.Url(""));
    OfflineSyncExchange ex;
    ex.pcMethod = "DELETE";
    ex.strPath = "/api/v2/files/9";
    ex.vecAccepted = {200, 204};
    EXPECT_EQ(OFFLINE_OK, engine().RunSyncExchange(ex));
    std::vector<RawRequest> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("DELETE", requests[0].method);
    EXPECT_EQ("token-abc", requests[0].Header("Authorization"));
    EXPECT_EQ("application/json", requests[0].Header("Content-Type"));
    EXPECT_EQ("", requests[0].body);
}

TEST_F(ExchangeTest, RefusedStatusIsAnsweredUnchangedWithTheErrorReplyCopied) {
    struct Case {
        std::string body;
        bool filled;
        std::string type, code, message;
    };
    const std::string longMessage(300, 'm');
    const Case cases[] = {
        {"{\"type\":\"error\",\"code\":\"Forbidden\",\"message\":\"no right\",\"requestId\":\"r1\"}", true, "error",
         "Forbidden", "no right"},
        // A key the reply lacks gives the empty text.
        {"{\"code\":\"Forbidden\"}", true, "", "Forbidden", ""},
        // No body: the caller's record stays as it was.
        {"", false, "", "", ""},
        // A message longer than the field is cut to it, never written past it.
        {"{\"type\":\"e\",\"code\":\"c\",\"message\":\"" + longMessage + "\"}", true, "e", "c",
         longMessage.substr(0, 255)},
        // ... and never inside a UTF-8 character: the two-byte one that would straddle the end goes.
        {"{\"type\":\"error-type-long\",\"message\":\"" + longMessage.substr(0, 254) + "\u00e9x\"}", true,
         "error-typ", "", longMessage.substr(0, 254)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        RawServer server([&c](const RawRequest&) { return TextReply(403, c.body); });
        Peer::FakeLogin(server.Url(""));
        GuardedHttpInfo http;
        const GuardedHttpInfo untouched;
        bool readerCalled = false;
        OfflineSyncExchange ex = PostExchange("{}");
        ex.pstHttpInfo = &http.info;
        ex.fnReadReply = [&readerCalled](stHttpRsp*) {
            readerCalled = true;
            return uint32_t{OFFLINE_OK};
        };
        EXPECT_EQ(403u, engine().RunSyncExchange(ex));
        EXPECT_FALSE(readerCalled);
        if (c.filled) {
            EXPECT_EQ(c.type, http.info.type);
            EXPECT_EQ(c.code, http.info.code);
            EXPECT_EQ(c.message, http.info.message);
        } else {
            EXPECT_EQ(0, memcmp(&untouched.info, &http.info, sizeof(http.info)));
        }
        EXPECT_TRUE(http.GuardIntact());
        EXPECT_TRUE(Peer::AllIdle());
    }
}

TEST_F(ExchangeTest, FailuresBeforeAndDuringTheSend) {
    // Nothing listens: the transport's code, offset or raw as the operation asks.
    Peer::FakeLogin("http://127.0.0.1:" + std::to_string(kem_testing::RefusedPort()));
    OfflineSyncExchange ex = PostExchange("{}");
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_UNREACHABLE, engine().RunSyncExchange(ex));
    ex.bRawTransportCode = true;
    EXPECT_EQ(HTTPAPI_E_UNREACHABLE, engine().RunSyncExchange(ex));
    EXPECT_TRUE(Peer::AllIdle());

    // A body that cannot be built answers the builder's code; nothing is sent.
    RawServer server([](const RawRequest&) { return TextReply(200, ""); });
    Peer::FakeLogin(server.Url(""));
    OfflineSyncExchange broken = PostExchange("{}");
    broken.fnBuildBody = [](stHttpBody*) { return OFFLINE_R_BODY_ALLOC; };
    EXPECT_EQ(OFFLINE_R_BODY_ALLOC, engine().RunSyncExchange(broken));
    EXPECT_TRUE(server.Requests().empty());

    // Not logged in, or no server: 0x800611E before any block is taken.
    Peer::ClearLogin();
    int calls = engine_testing::TheSeams().createHandleCalls.load();
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, engine().RunSyncExchange(ex));
    EXPECT_EQ(calls, engine_testing::TheSeams().createHandleCalls.load());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ExchangeTest, ARedirectElsewhereOrAnOversizedReplyEndsTheExchange) {
    RawServer third([](const RawRequest&) { return TextReply(200, "{}"); }, "127.0.0.2");
    RawServer server([&third](const RawRequest& r) {
        if (r.target.find("/moved") != std::string::npos) {
            return TextReply(307, "", "Location: " + third.Url("/api/v2/folders/42") + "\r\n");
        }
        RawReply big;
        big.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(HTTPAPI_MAX_SYNC_BODY + 1) + "\r\n\r\n";
        big.stallAfter = true;
        return big;
    });
    Peer::FakeLogin(server.Url(""));
    // Another host's redirect: its status comes back as any refused one.
    OfflineSyncExchange moved = PostExchange("{\"password\":\"pw\"}");
    moved.strPath = "/moved";
    EXPECT_EQ(307u, engine().RunSyncExchange(moved));
    EXPECT_EQ(0u, third.RequestCount());
    // A body above what the transport keeps: the transport's code, offset.
    OfflineSyncExchange big = PostExchange("{}");
    EXPECT_EQ(0x8006213u, engine().RunSyncExchange(big));
    EXPECT_TRUE(Peer::AllIdle());
}

TEST_F(ExchangeTest, EngineInternalRequestRunsOnABlockInStateRunning) {
    EN_OFFLINE_CTRL_STATE seen = OFFLINE_CTRL_IDLE;
    RawServer server([&seen](const RawRequest&) {
        // The one busy block is the exchange's own.
        for (uint32_t h = 0; h < 8; ++h) {
            EN_OFFLINE_CTRL_STATE state = Peer::State(h);
            if (state != OFFLINE_CTRL_IDLE) {
                seen = state;
            }
        }
        return TextReply(200, "");
    });
    Peer::FakeLogin(server.Url(""));
    OfflineSyncExchange ex;
    ex.bMarkRunning = true;
    ex.ulTimeOut = 10;
    EXPECT_EQ(OFFLINE_OK, engine().RunSyncExchange(ex));
    EXPECT_EQ(OFFLINE_CTRL_RUNNING, seen);
    EXPECT_EQ(10u, engine_testing::LastHandleConfig().timeout);
}

TEST_F(ExchangeTest, ExchangeMarkedForReleaseIsStillReleasedOnceByItsOwner) {
    // The logout marks a running exchange; the exchange keeps its block until it ends.
    RawServer server([this](const RawRequest&) {
        for (uint32_t h = 0; h < 8; ++h) {
            engine().FreeOfflineCtrl(h);
        }
        return TextReply(200, "ok");
    });
    Peer::FakeLogin(server.Url(""));
    OfflineSyncExchange ex;
    std::string body;
    ex.fnReadReply = [&body](stHttpRsp* pstRsp) {
        body = pstRsp->stHttpBody.pcbody != nullptr ? pstRsp->stHttpBody.pcbody : "";
        return uint32_t{OFFLINE_OK};
    };
    EXPECT_EQ(OFFLINE_OK, engine().RunSyncExchange(ex));
    EXPECT_EQ("ok", body);
    EXPECT_TRUE(Peer::AllIdle());
}

TEST_F(ExchangeTest, RequestOnAPinnedTransferHandleEndsWhenTheUseIsGone) {
    RawServer server([](const RawRequest&) { return TextReply(200, ""); });
    Peer::FakeLogin(server.Url(""));
    uint32_t handle = 0, generation = 0;
    ASSERT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, &handle, &generation));
    OfflineSyncExchange ex;
    ex.ulPinGeneration = generation;
    EXPECT_EQ(OFFLINE_OK, engine().SendSyncRequest(handle, "token-abc", ex));
    EXPECT_EQ(OFFLINE_CTRL_USED_UPLOAD, Peer::State(handle));  // the request does not release it

    ASSERT_EQ(OFFLINE_OK, engine().OfflineCancel(handle));
    EXPECT_EQ(OFFLINE_E_INVALID_HANDLE, engine().SendSyncRequest(handle, "token-abc", ex));
    EXPECT_EQ(1u, server.Requests().size());
}

}  // namespace
