#include "drive_fixture.h"

namespace drive_testing {

void ExpectRequest(const ExpectedRequest& expected, const RecordedRequest& got) {
    EXPECT_EQ(expected.method, got.method);
    EXPECT_EQ(expected.target, got.target);
    EXPECT_EQ(expected.headers, login_testing::HostHeaders(got));
    EXPECT_EQ(expected.body, got.body);
}

void DriveFixture::SetUp() {
    LoginFixture::SetUp();
    server_ = StartServer(mode());
    alice_ = server_->UserId(login_testing::kUser);
    user_ = std::to_string(alice_);
    ASSERT_EQ(OFFLINE_OK, LogIn(mode(), *server_));
    server_->ClearRequests();
}

void DriveFixture::TearDown() {
    LoginFixture::TearDown();
    server_.reset();
}

int DriveFixture::Answer(const std::string& method, const std::string& path, const Reply& reply, int times) {
    Rule rule;
    rule.method = method;
    rule.path = path;
    rule.times = times;
    rule.reply = reply;
    return server_->AddRule(rule);
}

char* DriveFixture::Text(const std::string& text) {
    texts_.push_back(std::make_unique<std::string>(text));
    return &(*texts_.back())[0];
}

}  // namespace drive_testing
