// What the multi-part upload tests share: a logged-in engine against a local
// file server of either mode, upload blocks filled the way the upload starter
// fills them, the worker run on a thread of the test, and link seams that
// stand in for the rest of the upload path:
//  - the pre-upload announces the file to the server and keeps its file id
//    and upload URL in the block;
//  - the failure report records the result and releases the block;
//  - the result processing commits a finished multi-part upload, records the
//    result (a failed commit gives its code and status 0x80061D5) and
//    releases the block.
#ifndef KEM_TESTS_MULTIPART_MULTIPART_FIXTURE_H
#define KEM_TESTS_MULTIPART_MULTIPART_FIXTURE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login_fixture.h"

namespace multipart_testing {

using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Scheme;

// One result the host would have received.
struct Result {
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t status = 0;
    bool reported = false;  // by the failure report (else by the result processing)
};

struct Progress {
    uint32_t handle = 0;
    uint64_t total = 0;
    uint64_t now = 0;
};

std::vector<Result> Results();
std::vector<Progress> ProgressCalls();
// Messages the result processing found for a use that had already ended.
int LateMessages();
void ClearRecords();
// The next part-thread start fails when this many more have succeeded (-1: never).
void FailThreadStartAfter(int starts);
int PreUploadCalls();

// Resume data of an upload, as the host keeps it.
struct ResumeData {
    std::string fileId, upUrl, downUrl, md5, opAuth;
};

class MultiPartTest : public login_testing::LoginFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A server of that mode with alice logged in, parts of partSize bytes.
    void Start(int mode, uint64_t partSize);
    // A local file of that size with varied bytes; its content.
    std::string MakeFile(uint64_t size, const std::string& name = "big.bin");
    // A multi-part upload block filled as the starter fills it (state 1).
    OfflineCtrlRef TakeUpload(const std::string& name = "big.bin", const ResumeData* resume = nullptr,
                              const std::string& opAuth = "");
    // Runs the worker of that upload on a thread of the test.
    void RunWorker(OfflineCtrlRef ref);
    OfflineCtrlRef StartUpload(const std::string& name = "big.bin", const ResumeData* resume = nullptr,
                               const std::string& opAuth = "");
    // Waits for `count` results and for the engine to hold no block.
    bool WaitResults(size_t count);
    bool WaitIdle();
    void JoinWorkers();

    // Requests to the upload URLs ("/upload/..."), in arrival order.
    std::vector<RecordedRequest> UploadRequests(const std::string& method = "") const;
    std::vector<RecordedRequest> PartRequests() const;  // PUTs carrying a part number
    // Content of the file "name" in alice's root folder, if there is one.
    std::optional<std::string> Stored(const std::string& name = "big.bin") const;
    std::string PartKey() const { return mode_ == 1 ? "partId" : "partID"; }
    // A rule for the PUT of part `part` to an upload URL (to fill in and add).
    kem_fileserver::Rule PartRule(const std::string& part) const;
    // The replies to these parts go out after the delay.
    void DelayParts(const std::vector<std::string>& parts, std::chrono::milliseconds delay);
    int PartNumber(const RecordedRequest& request) const;

    int mode_ = 0;
    uint64_t partSize_ = 0;
    uint64_t uid_ = 0;
    std::unique_ptr<FileServer> server_;
    kem_testing::TempDir files_;
    std::string path_;
    std::vector<std::thread> workers_;
};

}  // namespace multipart_testing

#endif  // KEM_TESTS_MULTIPART_MULTIPART_FIXTURE_H
