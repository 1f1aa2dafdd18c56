// What the login tests share: HTTPS file servers on 127.0.0.1 that trust a
// generated CA, login and user records built in place, a recorder of the
// login-state callback, and a fixture that initialises the one engine
// object and leaves it logged out and uninitialised after every test.
#ifndef KEM_TESTS_LOGIN_LOGIN_FIXTURE_H
#define KEM_TESTS_LOGIN_LOGIN_FIXTURE_H

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fileserver/file_server.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "support/engine_peer.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace login_testing {

using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Scheme;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Pw-alice-7391";

// The same server reached under another host name: "127.1" and "127.0.1"
// are the loopback address written shortly, so the engine sees distinct
// host names while every connection goes to 127.0.0.1.
std::string WithHost(const std::string& url, const std::string& host);

// A login record whose texts live as long as it does.
struct LoginRecord {
    OfflineLoginInfo info{};
    std::deque<std::string> texts;
    char* Keep(const std::string& text);
    void AddHttps(const std::string& url);
    void AddHttp(const std::string& url);
};

struct UserRecord {
    OfflineUserInfo info{};
    std::deque<std::string> texts;
    char* Keep(const std::string& text);
};

// Calls of the login-state callback, in order.
std::vector<std::pair<uint32_t, uint32_t>> NotifyCalls();
void ClearNotifyCalls();
void RecordNotify(uint32_t state, uint32_t code);

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15));

// The requests of a listener with this method and path (query ignored).
std::vector<RecordedRequest> RequestsTo(const FileServer& server, const std::string& method,
                                        const std::string& path);
// Header names in order, without the two the transport adds itself.
std::vector<std::string> HostHeaders(const RecordedRequest& request);

class LoginFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static CHTTPOfflineImpl& engine() { return CHTTPOfflineImpl::Instance(); }
    // Initialises the engine, logging into logDir_ at the given level (0: off).
    uint32_t InitEngine(int32_t logLevel = 0);
    // An HTTPS file server of that mode with the user alice.
    std::unique_ptr<FileServer> StartServer(int mode);
    // A login record for the server mode, TLS mode 2 trusting the test CA.
    std::unique_ptr<LoginRecord> MakeLogin(int mode, const std::vector<std::string>& httpsUrls,
                                           const std::vector<std::string>& httpUrls = {});
    std::unique_ptr<UserRecord> PasswordUser(const std::string& login = kUser, const std::string& password = kPassword);
    std::unique_ptr<UserRecord> SsoUser(const std::string& app, const std::string& accessToken);
    // Logs alice in to the server with a fresh login record; the status
    // of the reply goes to *status when given.
    uint32_t LogIn(int mode, const FileServer& server, uint32_t* status = nullptr);
    // Waits until no engine exchange holds a control block.
    bool WaitEngineIdle();
    // The user id, token and refresh token the engine holds ("" for none).
    std::string HeldUserId();
    // Drops the login the way a logout does, without a request (any thread).
    static void DropLogin();
    // The next request of that method and path gets a 200 JSON reply with this body.
    static void AnswerOnceWithJson(FileServer& server, const std::string& method, const std::string& path,
                                   const std::string& body);
    std::string HeldToken();
    std::string HeldRefreshToken();

    kem_testing::TempDir logDir_;
    static const kem_testing::TestCertificates& Certs();
};

}  // namespace login_testing

#endif  // KEM_TESTS_LOGIN_LOGIN_FIXTURE_H
