// The retry of a single-request upload on the default port. These tests bind
// or probe 443 on 127.0.0.1, so they never run beside others that do.

#include <memory>
#include <string>
#include <vector>

#include "upload_fixture.h"

namespace upload_testing {
namespace {

class DefaultPortTest : public UploadFixture {};

// ---------------------------------------------------------------------------
// Retry on the default port
// ---------------------------------------------------------------------------

TEST_F(DefaultPortTest, AnUnreachableUploadUrlIsTriedOnceMoreOnPort443) {
    auto server = std::make_unique<FileServer>(1);
    if (!server->StartHttps(Certs().server_cert_path, Certs().server_key_path, 443)) {
        GTEST_SKIP() << "port 443 on 127.0.0.1 cannot be bound here: the retry to the default port is not tested";
    }
    server->AddUser(login_testing::kUser, login_testing::kPassword);
    ASSERT_EQ(OFFLINE_OK, LogIn(1, *server));
    server->ClearRequests();
    server->SetUploadBase("https://127.0.0.1:" + std::to_string(DeadPort()));
    const std::string content(5000, 'r');
    auto record = Record(MakeFile("r.bin", content), "r.bin");
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
    ASSERT_TRUE(WaitResults(1));
    ASSERT_TRUE(WaitEngineIdle());
    EXPECT_EQ(2, UploadFileCalls());
    std::vector<RecordedRequest> puts = server->Requests(Scheme::kHttps);
    size_t uploads = 0;
    for (const RecordedRequest& r : puts) {
        if (r.Path().rfind("/upload/", 0) == 0) {
            ++uploads;
            EXPECT_EQ(content, r.body);
            EXPECT_EQ(200, r.reply_status);
        }
    }
    EXPECT_EQ(1u, uploads);
    std::vector<Result> results = Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0u, results[0].code);
    EXPECT_EQ(200u, results[0].status);
    EXPECT_EQ(1u, LinkCalls().size());
}

TEST_F(DefaultPortTest, AFailedRetryOrAUrlWithoutARetryReportsTheTransportCode) {
    if (!PortFree(443)) {
        GTEST_SKIP() << "something listens on 127.0.0.1:443: a retry that reaches nothing cannot be tested";
    }
    struct Case {
        const char* what;
        int mode;
        std::string base;
        int attempts;
    };
    const std::string dead = "https://127.0.0.1:" + std::to_string(DeadPort());
    const Case cases[] = {
        {"retried on 443, where nothing listens", 1, dead, 2},
        {"no port in the URL", 1, "https://127.0.0.1", 1},
        {"already on 443", 1, "https://127.0.0.1:443", 1},
        {"mode 2 is not retried", 2, dead, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecords();
        auto server = LoggedInServer(c.mode);
        server->SetUploadBase(c.base);
        auto record = Record(MakeFile("r.bin", "retry me"), "r.bin");
        uint32_t handle = 0;
        ASSERT_EQ(OFFLINE_OK, Start(*record, &handle));
        ASSERT_TRUE(WaitResults(1));
        ASSERT_TRUE(WaitEngineIdle());
        EXPECT_EQ(c.attempts, UploadFileCalls());
        std::vector<Result> results = Results();
        ASSERT_EQ(1u, results.size());
        EXPECT_EQ(HTTPAPI_E_UNREACHABLE, results[0].code);
        EXPECT_EQ(0u, results[0].status);
        EXPECT_EQ(handle, results[0].recordHandle);
        EXPECT_TRUE(LinkCalls().empty());
    }
}

}  // namespace
}  // namespace upload_testing
