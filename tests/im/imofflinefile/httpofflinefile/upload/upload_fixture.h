// What the upload tests share: the login fixture, files with a fixed
// modification time, upload records built in place, a recorder of the
// progress and result callbacks, and two link-time seams (CMakeLists.txt):
// the share-link chain of a mode-1 upload answers what a test scripts, and
// the whole-file sends handed to the transport are counted.
#ifndef KEM_TESTS_UPLOAD_UPLOAD_FIXTURE_H
#define KEM_TESTS_UPLOAD_UPLOAD_FIXTURE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "login_fixture.h"

namespace upload_testing {

using kem_fileserver::Fault;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using login_testing::FileServer;
using login_testing::RecordedRequest;
using login_testing::Scheme;

// One call of the result callback, with copies of the record's fields.
struct Result {
    uint32_t handle = 0;
    uint32_t code = 0;
    void* userData = nullptr;
    uint32_t callbackType = 0;
    uint32_t recordHandle = 0;
    uint32_t status = 0;
    std::string fileId, plainAccessCode, url, codeMsg, errorCode, errorType;
    bool hasFileId = false, hasPlainAccessCode = false, hasUrl = false;
    bool hasCodeMsg = false, hasErrorCode = false, hasErrorType = false;
    int64_t linkCreated = 0, linkModified = 0;
};

void RecordResult(uint32_t handle, uint32_t code, OfflineRspResult* result, void* userData);
void RecordProgress(uint32_t handle, uint64_t total, uint64_t now, void* userData);
std::vector<Result> Results();
std::vector<Result> ResultsFor(uint32_t handle);
int ProgressCalls(uint32_t handle);
void ClearRecords();

// The share-link seam: what the chain was asked, and what it answers.
struct LinkCall {
    std::string owner;  // "" for NULL
    std::string fileId;
    std::string md5;
};
struct LinkAnswer {
    uint32_t code = 0;
    uint32_t status = 201;
    std::string url = "https://links.test/l/abc";
    std::string plainAccessCode = "pac-1";
    int64_t created = 1700000000111;
    int64_t modified = 1700000000222;
};
void SetLinkAnswer(const LinkAnswer& answer);
std::vector<LinkCall> LinkCalls();
// Makes the share-link chain answer SetLinkAnswer's record for the rest of
// the program (link_standin.cpp does, in the programs that want it).
void InstallLinkStandIn();
// Whole-file sends the engine handed to the transport.
int UploadFileCalls();

// An upload record whose texts live as long as it does.
struct UpRecord {
    OfflineUpFileInfo info{};
    std::deque<std::string> texts;
    char* Keep(const std::string& text);
};

// The next PUT to the path (a trailing '*' matches a prefix) gets this reply.
void ReplyOnce(FileServer& server, const std::string& path, const Reply& reply);

// A port on 127.0.0.1 where nothing listens (bound once, then let go).
int DeadPort();
// True when a listener could take the port on 127.0.0.1 now.
bool PortFree(int port);

class UploadFixture : public login_testing::LoginFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of that content, modified at the given time (seconds since 1970).
    std::string MakeFile(const std::string& name, const std::string& content, int64_t mtime = 1700000000);
    // The creation time the engine reads for a file, in ms.
    static int64_t CreatedMs(const std::string& path);
    std::unique_ptr<UpRecord> Record(const std::string& path, const std::string& name);
    uint32_t Start(UpRecord& record, uint32_t* handle);
    // Waits until at least n results have come.
    bool WaitResults(size_t n);
    // A server of that mode with alice logged in to it.
    std::unique_ptr<FileServer> LoggedInServer(int mode);

    kem_testing::TempDir files_;
};

}  // namespace upload_testing

#endif  // KEM_TESTS_UPLOAD_UPLOAD_FIXTURE_H
