// What the download tests share: a record of one download's callbacks, a
// download request built in place, and a fixture that logs alice in to a
// local file server of either mode and hands out the URLs of her files.
#ifndef KEM_TESTS_DOWNLOAD_DOWNLOAD_FIXTURE_H
#define KEM_TESTS_DOWNLOAD_DOWNLOAD_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "login_fixture.h"

namespace download_testing {

using kem_fileserver::Fault;
using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;

// One result as the host received it (the record's texts copied).
struct Result {
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t callbackType = 0;
    uint32_t statusCode = 0;
    uint32_t recordHandle = 0;
    bool hasTexts = false;
    std::string message, errorCode, errorType;
    bool otherFieldsEmpty = true;  // file id, access code, URL and link times
};

// The callbacks of one download; its address is the request's user data.
class Recorder {
public:
    std::vector<Result> Results() const;
    size_t ResultCount() const;
    size_t ProgressCount() const;
    uint64_t LastProgressNow() const;
    uint64_t LastProgressTotal() const;
    bool WaitResult(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool WaitProgress(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Runs inside the result callback, before it is recorded.
    std::function<void(uint32_t handle)> onResult;
    // Runs inside the first progress callback.
    std::function<void(uint32_t handle)> onFirstProgress;

    static void OnProgress(uint32_t handle, uint64_t total, uint64_t now, void* user);
    static void OnResult(uint32_t handle, uint32_t code, OfflineRspResult* result, void* user);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Result> results_;
    size_t progress_ = 0;
    uint64_t lastNow_ = 0;
    uint64_t lastTotal_ = 0;
};

// A download request whose texts live as long as it does.
struct DownloadRequest {
    OfflineDownFileInfo info{};
    OfflinePlainAccess access{};
    std::deque<std::string> texts;
    Recorder recorder;
    char* Keep(const std::string& text);
    DownloadRequest(const std::string& path, const std::string& url);
    // Sets the access part (NULL texts for the "null" arguments).
    void SetAccess(const char* code, const char* type = nullptr, const char* height = nullptr,
                   const char* width = nullptr);
};

class DownloadFixture : public login_testing::LoginFixture {
protected:
    void TearDown() override;
    // Starts an HTTPS server of the mode (also an HTTP listener when asked),
    // logs alice in with that part-transfer setting and keeps her id.
    void StartAndLogIn(int mode, uint32_t partTrans = 0, bool withHttp = false);
    // The same in two steps, on given ports (0: ephemeral; -1: no HTTP
    // listener). False when a listener cannot be bound.
    bool StartServerOn(int mode, int httpsPort, int httpPort);
    // httpTransfers: transfers go to the server's HTTP listener (its URL the
    // transfer server's), else to its HTTPS one.
    void LogInTo(uint32_t partTrans, bool httpTransfers = false);
    // A direct share link of the file with a plain access code, made over the
    // HTTP listener; answers the link's path ("/dl/ID").
    std::string CreateLink(int32_t id, const std::string& accessCode);
    // A file in alice's root and its download URL (mode 1: the whole URL;
    // mode 2: the path the engine puts behind the server URL).
    int32_t AddFile(const std::string& name, const std::string& content);
    std::string DownloadUrl(int32_t id) const;
    std::string ContentPath(int32_t id) const;  // the path the server sees
    std::string Signature(int32_t id) const;
    uint32_t Start(DownloadRequest& request, uint32_t* handle, bool withProgress = true);
    // The requests to that path (query ignored), on the HTTPS listener.
    std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
    size_t LoginRequests() const;
    std::string LocalFile(const std::string& name) const { return files_.File(name); }

    std::unique_ptr<FileServer> server_;
    uint64_t alice_ = 0;
    int mode_ = 0;
    uint64_t maxFileSize_ = 0;  // login's largest file (0: the default)
    kem_testing::TempDir files_;
};

// A reply with `content` that honours a "Range: bytes=N-" of the request.
Reply RangeReply(const RecordedRequest& request, const std::string& content);
// The URL with another port in its authority.
std::string WithPort(const std::string& url, int port);

}  // namespace download_testing

#endif  // KEM_TESTS_DOWNLOAD_DOWNLOAD_FIXTURE_H
