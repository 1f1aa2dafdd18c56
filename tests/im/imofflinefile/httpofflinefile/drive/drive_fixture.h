// What the drive tests share: alice logged in to an HTTPS file server of
// the test's server mode, her id as text, an error record with guard bytes
// on both sides, and the expected shape of one request.
#ifndef KEM_TESTS_DRIVE_DRIVE_FIXTURE_H
#define KEM_TESTS_DRIVE_DRIVE_FIXTURE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_fixture.h"

namespace drive_testing {

using kem_fileserver::ErrorBody;
using kem_fileserver::ErrorReply;
using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;

// An OfflineHttpInfo between guard bytes: a copy into it must stay inside.
struct GuardedHttpInfo {
    unsigned char before[16];
    OfflineHttpInfo info;
    unsigned char after[16];
    GuardedHttpInfo() {
        memset(this, 0x5A, sizeof(*this));
        info.type[0] = info.code[0] = info.message[0] = '\0';
    }
    bool GuardIntact() const {
        for (size_t i = 0; i < sizeof(before); ++i) {
            if (before[i] != 0x5A || after[i] != 0x5A) return false;
        }
        return true;
    }
};

// One request as the server received it: method, target (path and query),
// the engine's headers in order and the body bytes.
struct ExpectedRequest {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
};

void ExpectRequest(const ExpectedRequest& expected, const RecordedRequest& got);

class DriveFixture : public login_testing::LoginFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override;
    void TearDown() override;

    int mode() const { return GetParam(); }
    std::vector<RecordedRequest> Sent() const { return server_->Requests(Scheme::kHttps); }
    // A rule that answers every request of that method and path with the reply.
    int Answer(const std::string& method, const std::string& path, const Reply& reply, int times = 0);
    char* Text(const std::string& text);  // a writable copy that lives as long as the test

    std::unique_ptr<FileServer> server_;
    uint64_t alice_ = 0;
    std::string user_;  // alice's id as text

private:
    std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace drive_testing

#endif  // KEM_TESTS_DRIVE_DRIVE_FIXTURE_H
