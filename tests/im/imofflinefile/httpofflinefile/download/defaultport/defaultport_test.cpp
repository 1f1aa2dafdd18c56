// A mode-1 download that cannot connect is tried once more on the default
// port of its scheme, as the same request; a second failure is reported.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "support/raw_http_server.h"
#include "support/link_seam.h"
#include "support/temp_dir.h"

namespace {

// Counts calls into the transfer layer. The server cannot show this number, because a refused
// connection never reaches it. Atomic, so that a call from another thread is counted correctly.
std::atomic<int> g_downloadCalls{0};

}  // namespace

extern "C" {

// Names used by the linker's wrap option: calls to the mangled function go to the __wrap_ symbol,
// and the __real_ symbol leads to the real one. The mangled name encodes the parameter types, so
// changing the signature of HTTPAPI_DownloadFile means changing both names. extern "C" keeps them
// from being mangled a second time.
uint32_t __real__Z20HTTPAPI_DownloadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(uint32_t, const char*, HTTPAPI_PROGRESS_FN,
                                                                       HTTPAPI_COMPLETE_FN);
uint32_t __wrap__Z20HTTPAPI_DownloadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(uint32_t handle, const char* path,
                                                                       HTTPAPI_PROGRESS_FN progress,
                                                                       HTTPAPI_COMPLETE_FN complete) {
    // Counted before the call is passed on, so an attempt that fails at once is included.
    g_downloadCalls.fetch_add(1);
    return __real__Z20HTTPAPI_DownloadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(handle, path, progress, complete);
}

}  // extern "C"

KEM_CHECK_LINK_SEAM(HTTPAPI_DownloadFile, __wrap__Z20HTTPAPI_DownloadFilejPKcPFvjmmEPFjjjP9stHttpRspmE);

namespace download_testing {
namespace {

bool SomethingListensOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return connected;
}

class DefaultPortTest : public DownloadFixture {
protected:
    // Waits for the first result, then for the engine to go idle, and only then copies the
    // results. A second callback for the same download would therefore show up in the count of
    // one. Returns an empty Result if none came, so callers can go on checking.
    Result RunToResult(DownloadRequest& request) {
        uint32_t handle = 0;
        EXPECT_EQ(OFFLINE_OK, Start(request, &handle));
        EXPECT_TRUE(request.recorder.WaitResult());
        EXPECT_TRUE(WaitEngineIdle());
        auto results = request.recorder.Results();
        EXPECT_EQ(1u, results.size());
        return results.empty() ? Result{} : results[0];
    }
};

TEST_F(DefaultPortTest, RetriedOnceOnTheDefaultPortAsTheSameRequest) {
    // The retry goes to the fixed ports 443 and 80, so the server itself must hold them. Binding
    // ports this low often needs extra rights, hence the skip.
    if (!StartServerOn(1, 443, 80)) {
        GTEST_SKIP() << "ports 443 and 80 of 127.0.0.1 cannot be bound here";
    }
    LogInTo(0);
    const std::string content(30000, 'p');
    int32_t id = AddFile("ported.bin", content);
    // The access code given here must match the one passed to SetAccess below.
    const std::string linkPath = CreateLink(id, "2468");
    struct Case {
        const char* name;
        Scheme scheme;
        std::string path;  // on the server
        bool signedPost;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases = {
        {"signed POST over https", Scheme::kHttps, linkPath, true, {"Authorization", "Content-Type", "Date"}},
        {"GET over http", Scheme::kHttp, ContentPath(id), false, {"Authorization", "Content-Type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A download over http needs a login whose transfers go over http:
        // a token is never sent to an http URL of a login over https.
        if (c.scheme == Scheme::kHttp) {
            LogInTo(0, true);
        }
        // Drops the logins and downloads recorded so far, so the checks below see this case alone.
        server_->ClearRequests();
        g_downloadCalls.store(0);
        // Keeps host and path and changes just the port to one that refuses connections. The retry
        // can reach the server only by replacing that port with the scheme's default.
        const std::string refused = WithPort(server_->BaseUrl(c.scheme), kem_testing::RefusedPort()) + c.path;
        const std::string path = LocalFile(std::string(c.name) + ".out");
        DownloadRequest request(path, refused);
        if (c.signedPost) request.SetAccess("2468");
        const size_t logins = LoginRequests();
        // Taken before the download, because the login after the first failure may change the held
        // token. The retry must still carry this one.
        const std::string firstToken = HeldToken();
        Result r = RunToResult(request);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.statusCode);
        EXPECT_EQ(content, kem_testing::ReadFileText(path));
        // One call for the refused port and one for the default port.
        EXPECT_EQ(2, g_downloadCalls.load());
        std::vector<RecordedRequest> seen;
        // Filtered by path, since the same server also records other requests, such as logins.
        for (const auto& req : server_->Requests(c.scheme)) {
            if (req.Path() == c.path) seen.push_back(req);
        }
        // Two calls but one request: the first attempt was refused before anything could be sent.
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(c.signedPost ? "POST" : "GET", seen[0].method);
        EXPECT_EQ(c.headers, login_testing::HostHeaders(seen[0]));
        EXPECT_EQ(firstToken, seen[0].Header("Authorization")) << "the first request's headers";
        EXPECT_EQ(logins + 1, LoginRequests()) << "the first failure logs in again";
    }
}

TEST_F(DefaultPortTest, NothingOnTheDefaultPortEndsAfterTwoAttempts) {
    // A listener on either port could answer the retry, and the expected failure would not come.
    if (SomethingListensOn(443) || SomethingListensOn(80)) {
        GTEST_SKIP() << "something listens on 443 or 80 of 127.0.0.1";
    }
    StartAndLogIn(1, 0, true);
    const int closed = kem_testing::RefusedPort();
    const std::string port = std::to_string(closed);
    struct Case {
        std::string url;
        int attempts;
    };
    // A second attempt is due only if the authority names a port other than the default. The last
    // URL has its colon in the path, so it already goes to 443 and gets one attempt.
    const std::vector<Case> cases = {
        {"https://127.0.0.1:" + port + "/f/1", 2},
        {"http://127.0.0.1:" + port + "/f/1", 2},
        {"https://127.0.0.1/f/1", 1},
        {"https://127.0.0.1:443/f/1", 1},
        {"https://127.0.0.1/f:" + port + "/1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.url.rfind("http://", 0) == 0) {
            // This login stays in force for the https rows that follow.
            LogInTo(0, true);
        }
        g_downloadCalls.store(0);
        DownloadRequest request(LocalFile("none.out"), c.url);
        Result r = RunToResult(request);
        EXPECT_EQ(HTTPAPI_E_UNREACHABLE, r.code);
        // No reply ever arrived, so the status is 0 and there are no server texts.
        EXPECT_EQ(0u, r.statusCode);
        EXPECT_FALSE(r.hasTexts);
        EXPECT_EQ(c.attempts, g_downloadCalls.load());
    }
}

}  // namespace
}  // namespace download_testing
