// A plain libcurl client and a raw socket client for the file server's own
// tests, plus a fixture that starts a server with throw-away certificates.
#ifndef KEM_TESTS_FILESERVER_CLIENT_H
#define KEM_TESTS_FILESERVER_CLIENT_H

#include "fileserver/file_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <curl/curl.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs_test {

struct Response {
    CURLcode code = CURLE_OK;
    long status = 0;
    kem_fileserver::HeaderList headers;  // as received
    std::string body;
    std::string Header(const std::string& name) const;  // name compared without case
    Json::Value Json() const;                           // null when not JSON
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value", in this order
    std::optional<std::string> body;
    std::string ca_file;               // trust this CA (HTTPS)
    long timeout_ms = 10000;
};

Response Perform(const Request& request);

// Sends bytes on a fresh TCP connection to 127.0.0.1:port and returns what
// comes back until the server closes or `wait_ms` passes without data.
std::string RawExchange(int port, const std::string& bytes, int wait_ms = 2000);

std::string JsonText(const Json::Value& v);

// A server of one mode with an HTTPS and an HTTP listener and a user
// "alice" (password "pw-alice") who is logged in by Login().
class ServerTest : public ::testing::Test {
protected:
    explicit ServerTest(int mode = 1);
    void SetUp() override;

    std::string Https() const { return server_->BaseUrl(kem_fileserver::Scheme::kHttps); }
    std::string Http() const { return server_->BaseUrl(kem_fileserver::Scheme::kHttp); }
    // A request to the HTTPS listener (path appended to its URL) with the
    // access token of alice when logged in.
    Response Call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
                  std::vector<std::string> headers = {});
    Response CallUrl(const std::string& method, const std::string& url, const std::optional<std::string>& body = {},
                     std::vector<std::string> headers = {});
    void Login();
    std::string LoginPath() const { return mode_ == 1 ? "/api/v2/token" : "/api/v2/login"; }
    std::string LoginBody(const std::string& login, const std::string& password) const;

    int mode_;
    bool discard_uploads_ = false;  // set before SetUp: SetDiscardUploads
    kem_testing::TempDir dir_;
    kem_testing::TestCertificates certs_;
    std::unique_ptr<kem_fileserver::FileServer> server_;
    uint64_t alice_ = 0;
    std::string token_;
    std::string refresh_;
};

}  // namespace fs_test

#endif  // KEM_TESTS_FILESERVER_CLIENT_H
