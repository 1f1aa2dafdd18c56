// Sign-in endpoints in both modes: login, sign-on, probe, refresh, logout
// and the error replies.
#include "client.h"

namespace fs_test {
namespace {

class AuthTest : public ServerTest, public ::testing::WithParamInterface<int> {
protected:
    AuthTest() : ServerTest(GetParam()) {}
    std::string RefreshMethod() const { return mode_ == 1 ? "PUT" : "GET"; }
    std::string RefreshPath() const { return mode_ == 1 ? "/api/v2/token" : "/api/v1/auth/token"; }
    std::string LogoutPath() const { return mode_ == 1 ? "/api/v2/token" : "/api/v1/auth/logout"; }
    // Lists something in alice's drive: 200 when the token works.
    long UseToken(const std::string& token) {
        return Call("POST", "/api/v2/folders/" + std::to_string(alice_) + "/0/items", "{}",
                    {"Authorization: " + token})
            .status;
    }
};

void ExpectErrorForm(const Response& r) {
    Json::Value v = r.Json();
    ASSERT_TRUE(v.isObject()) << r.body;
    for (const char* key : {"type", "code", "message", "requestId"}) {
        EXPECT_TRUE(v[key].isString()) << key << " in " << r.body;
    }
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
}

TEST_P(AuthTest, PasswordLoginAnswersTokensAndUserId) {
    Response r = Call("POST", LoginPath(), LoginBody("alice", "pw-alice"), {"Content-Type: application/json"});
    ASSERT_EQ(r.status, 200) << r.body;
    Json::Value v = r.Json();
    EXPECT_TRUE(v["token"].isString());
    EXPECT_TRUE(v["refreshToken"].isString());
    EXPECT_NE(v["token"].asString(), v["refreshToken"].asString());
    EXPECT_TRUE(v["cloudUserId"].isIntegral());
    EXPECT_EQ(v["cloudUserId"].asUInt64(), alice_);
    EXPECT_EQ(v["timeout"].asInt(), 7200);
    EXPECT_EQ(v["loginName"].asString(), "alice");
    EXPECT_EQ(server_->CurrentTokens("alice").access, v["token"].asString());
    EXPECT_EQ(UseToken(v["token"].asString()), 200);
}

TEST_P(AuthTest, RefusedLoginsAnswerTheErrorForm) {
    struct Case {
        const char* what;
        std::string body;
        long status;
    } cases[] = {
        {"wrong password", LoginBody("alice", "nope"), 401},
        {"unknown user", LoginBody("mallory", "pw-alice"), 401},
        {"not JSON", "login please", 400},
        {"password missing", R"({"appId":"dovrix","loginName":"alice"})", 400},
        {"other application", R"({"appId":"other","loginName":"alice","password":"pw-alice"})", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Response r = Call("POST", LoginPath(), c.body, {"Content-Type: application/json"});
        EXPECT_EQ(r.status, c.status);
        ExpectErrorForm(r);
    }
    EXPECT_TRUE(server_->CurrentTokens("alice").access.empty());
}

TEST_P(AuthTest, SingleSignOnLogsInWithTheAccessToken) {
    ASSERT_TRUE(server_->AddSsoToken("alice", "sso-1", "app1"));
    std::string path = mode_ == 1 ? "/api/v2/sso/app1" : "/api/v2/login";
    Response r = Call("GET", path, std::nullopt, {"x-access-token: sso-1"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Json()["cloudUserId"].asUInt64(), alice_);
    EXPECT_EQ(Call("GET", path, std::nullopt, {"x-access-token: sso-2"}).status, 401);
    EXPECT_EQ(Call("GET", path).status, 401);
    if (mode_ == 1) {
        EXPECT_EQ(Call("GET", "/api/v2/sso/app2", std::nullopt, {"x-access-token: sso-1"}).status, 401);
    }
}

TEST_P(AuthTest, ProbeAnswersWithoutLogin) {
    Response r = Call("GET", "/api/v2/hello", std::nullopt, {"Content-Type: application/json"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Json()["status"].asString(), "ok");
}

TEST_P(AuthTest, RefreshSpendsTheRefreshTokenAndIssuesANewPair) {
    Login();
    std::string oldAccess = token_;
    Response r = Call(RefreshMethod(), RefreshPath(), std::nullopt,
                      {"Content-Type: application/json", "Authorization: " + refresh_});
    ASSERT_EQ(r.status, 200) << r.body;
    Json::Value v = r.Json();
    EXPECT_EQ(v["userId"].asUInt64(), alice_);
    EXPECT_EQ(v["toExpiredAt"].asInt(), 7200);
    std::string fresh = v["token"].asString();
    EXPECT_NE(fresh, oldAccess);
    EXPECT_NE(v["refreshToken"].asString(), refresh_);
    EXPECT_EQ(UseToken(fresh), 200);
    EXPECT_EQ(UseToken(oldAccess), 200) << "the old access token lives until it expires";
    // A spent refresh token, or an access token in its place, is refused.
    EXPECT_EQ(Call(RefreshMethod(), RefreshPath(), std::nullopt, {"Authorization: " + refresh_}).status, 401);
    EXPECT_EQ(Call(RefreshMethod(), RefreshPath(), std::nullopt, {"Authorization: " + fresh}).status, 401);
    EXPECT_EQ(Call(RefreshMethod(), RefreshPath(), std::nullopt,
                   {"Authorization: " + v["refreshToken"].asString()}).status,
              200);
}

TEST_P(AuthTest, LogoutRevokesBothTokens) {
    Login();
    Response r = Call("DELETE", LogoutPath());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(UseToken(token_), 401);
    EXPECT_EQ(Call(RefreshMethod(), RefreshPath(), std::nullopt, {"Authorization: " + refresh_}).status, 401);
    EXPECT_EQ(Call("DELETE", LogoutPath()).status, 401);
}

TEST_P(AuthTest, AuthorizationMustBeTheBareLiveToken) {
    Login();
    Response bearer = Call("POST", "/api/v2/folders/" + std::to_string(alice_) + "/0/items", "{}",
                           {"Authorization: Bearer " + token_});
    EXPECT_EQ(bearer.status, 401);
    ExpectErrorForm(bearer);
    EXPECT_EQ(UseToken(""), 401);
    server_->ExpireTokens("alice");
    EXPECT_EQ(UseToken(token_), 401);
    server_->SetTokenLifetime(std::chrono::seconds(0));
    Login();
    EXPECT_EQ(UseToken(token_), 401) << "a token of lifetime 0 is born expired";
}

TEST_P(AuthTest, PathsOfTheOtherModeAreUnknown) {
    const char* foreign = mode_ == 1 ? "/api/v1/auth/token" : "/api/v2/token";
    Response r = Call(mode_ == 1 ? "GET" : "PUT", foreign);
    EXPECT_EQ(r.status, 404);
    ExpectErrorForm(r);
}

INSTANTIATE_TEST_SUITE_P(Modes, AuthTest, ::testing::Values(1, 2), [](const auto& info) {
    return "Mode" + std::to_string(info.param);
});

}  // namespace
}  // namespace fs_test
