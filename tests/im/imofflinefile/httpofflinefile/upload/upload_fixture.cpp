/*
 * Records what the engine's callbacks report during an upload test, and lets the test script the
 * replies around that upload. RecordResult and RecordProgress write into one mutex-guarded store
 * that lives for the whole program, and tests read it as copies, usually after WaitResults has
 * polled it. SetUp empties the store, so a test that loops over several cases has to call
 * ClearRecords itself between them. A linker wrap counts whole-file sends and passes them on,
 * while LinkStandIn answers the share-link step from the same store once InstallLinkStandIn has
 * run.
 */
#include "upload_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "support/link_seam.h"

namespace upload_testing {

namespace {

// The mutex guards all the other members, because callbacks may add to them while the test thread
// is polling.
struct Records {
    std::mutex mutex;
    std::vector<Result> results;
    std::vector<std::pair<uint32_t, uint64_t>> progress;
    LinkAnswer answer;
    std::vector<LinkCall> linkCalls;
};

// Allocated once and never deleted, so a callback that comes while the program is exiting still
// finds a live mutex.
Records& TheRecords() {
    static Records* records = new Records;
    return *records;
}

std::atomic<int> g_uploadFileCalls{0};

// The flag keeps NULL apart from an empty text: both leave "" in out, but only NULL leaves has
// false.
void CopyText(const char* text, std::string* out, bool* has) {
    *has = text != nullptr;
    *out = text != nullptr ? text : "";
}

}  // namespace

// Copies each text during the callback, so a Result never points into the engine's record. The
// copy is built before the lock is taken, and a NULL result leaves the record fields at their
// defaults.
void RecordResult(uint32_t handle, uint32_t code, OfflineRspResult* result, void* userData) {
    Result r;
    r.handle = handle;
    r.code = code;
    r.userData = userData;
    if (result != nullptr) {
        r.callbackType = result->callback_type;
        r.recordHandle = result->handle;
        r.status = result->status_code;
        CopyText(result->file_id, &r.fileId, &r.hasFileId);
        CopyText(result->plain_access_code, &r.plainAccessCode, &r.hasPlainAccessCode);
        CopyText(result->url, &r.url, &r.hasUrl);
        CopyText(result->code_msg, &r.codeMsg, &r.hasCodeMsg);
        CopyText(result->error_code, &r.errorCode, &r.hasErrorCode);
        CopyText(result->error_type, &r.errorType, &r.hasErrorType);
        r.linkCreated = result->link_created_at;
        r.linkModified = result->link_modified_at;
    }
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().results.push_back(r);
}

void RecordProgress(uint32_t handle, uint64_t, uint64_t now, void*) {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().progress.emplace_back(handle, now);
}

std::vector<Result> Results() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().results;
}

std::vector<Result> ResultsFor(uint32_t handle) {
    std::vector<Result> out;
    for (const Result& r : Results()) {
        if (r.handle == handle) out.push_back(r);
    }
    return out;
}

int ProgressCalls(uint32_t handle) {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    int n = 0;
    for (const auto& p : TheRecords().progress) {
        if (p.first == handle) ++n;
    }
    return n;
}

void ClearRecords() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().results.clear();
    TheRecords().progress.clear();
    TheRecords().linkCalls.clear();
    // The scripted answer goes back to its defaults as well, so SetLinkAnswer has to come after
    // ClearRecords.
    TheRecords().answer = LinkAnswer();
    g_uploadFileCalls.store(0);
}

void SetLinkAnswer(const LinkAnswer& answer) {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().answer = answer;
}

std::vector<LinkCall> LinkCalls() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().linkCalls;
}

int UploadFileCalls() {
    return g_uploadFileCalls.load();
}

// A deque does not move its elements on push_back, so pointers handed out earlier stay valid. For
// an empty text the pointer leads to the terminating zero and is not NULL.
char* UpRecord::Keep(const std::string& text) {
    texts.push_back(text);
    return &texts.back()[0];
}

void ReplyOnce(FileServer& server, const std::string& path, const Reply& reply) {
    Rule rule;
    rule.method = "PUT";
    rule.path = path;
    rule.times = 1;
    rule.reply = reply;
    server.AddRule(rule);
}

// Port 0 lets the kernel pick a free port, and getsockname reads back which one. The result is 0
// if either call fails.
int DeadPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool PortFree(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Without this option, old connections in TIME_WAIT could make the bind fail although no
    // listener holds the port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

void UploadFixture::SetUp() {
    ClearRecords();
    offline_testing::SetTransferIdleMs(0);
    login_testing::LoginFixture::SetUp();
}

void UploadFixture::TearDown() {
    login_testing::LoginFixture::TearDown();
    // Reset here as well as in SetUp, so an idle time set by one test does not reach the next
    // program user of the setting.
    offline_testing::SetTransferIdleMs(0);
}

std::string UploadFixture::MakeFile(const std::string& name, const std::string& content, int64_t mtime) {
    std::string path = files_.File(name);
    EXPECT_TRUE(kem_testing::WriteFileText(path, content));
    // Sets access and modification time to a whole second, so the engine's millisecond value is
    // predictable: 1700000000 becomes 1700000000000.
    struct timespec times[2];
    times[0].tv_sec = mtime;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    EXPECT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    return path;
}

int64_t UploadFixture::CreatedMs(const std::string& path) {
    struct statx st = {};
    EXPECT_EQ(0, statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st));
    // Not every file system stores a creation time. Without one, the earlier of modification and
    // change time stands in: a file dated 1600000000 but written today gives 1600000000000.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        return static_cast<int64_t>(st.stx_btime.tv_sec) * 1000;
    }
    return std::min<int64_t>(st.stx_mtime.tv_sec, st.stx_ctime.tv_sec) * 1000;
}

std::unique_ptr<UpRecord> UploadFixture::Record(const std::string& path, const std::string& name) {
    auto record = std::make_unique<UpRecord>();
    record->info.file_path = record->Keep(path);
    record->info.file_name = record->Keep(name);
    // The record's own address travels as user data, so a test can tell that a result belongs to
    // this upload.
    record->info.user_data = record.get();
    record->info.iCheckItem = 3;
    return record;
}

uint32_t UploadFixture::Start(UpRecord& record, uint32_t* handle) {
    return engine().OfflineUploadFile(&record.info, handle, &RecordProgress, &RecordResult);
}

bool UploadFixture::WaitResults(size_t n) {
    return login_testing::WaitFor([n] { return Results().size() >= n; });
}

std::unique_ptr<FileServer> UploadFixture::LoggedInServer(int mode) {
    auto server = StartServer(mode);
    EXPECT_EQ(OFFLINE_OK, LogIn(mode, *server));
    // Drops the login's own requests, so tests can count from the first request of the upload.
    server->ClearRequests();
    return server;
}

namespace {

// The share-link chain after a mode-1 upload answers what a test scripts.
class LinkStandIn : public COfflineEngineCalls {
public:
    // Notes the arguments, with "" for NULL, then fills every output whatever code is returned.
    // The texts go out as Offline_strdup copies, so the scripted answer keeps its own strings.
    uint32_t GetShareLinkInfoV2(CHTTPOfflineImpl&, const char* pcOwnerId, const char* pcFileId, const char* pcMd5,
                                uint32_t* pulStatus, char** ppcUrl, char** ppcPlainAccessCode, int64_t* pllCreated,
                                int64_t* pllModified) override {
        std::lock_guard<std::mutex> lock(TheRecords().mutex);
        TheRecords().linkCalls.push_back({pcOwnerId != nullptr ? pcOwnerId : "", pcFileId != nullptr ? pcFileId : "",
                                          pcMd5 != nullptr ? pcMd5 : ""});
        const LinkAnswer& a = TheRecords().answer;
        *pulStatus = a.status;
        *ppcUrl = Offline_strdup(a.url.c_str());
        *ppcPlainAccessCode = Offline_strdup(a.plainAccessCode.c_str());
        *pllCreated = a.created;
        *pllModified = a.modified;
        return a.code;
    }
};

}  // namespace

void InstallLinkStandIn() {
    // Created on the first call and never deleted, because the engine keeps using it until the
    // program ends; later calls install the same object again.
    static LinkStandIn* standIn = new LinkStandIn;
    CHTTPOfflineImplTestPeer::SetCalls(standIn);
}

}  // namespace upload_testing

// ---------------------------------------------------------------------------
// Link-time seams (-Wl,--wrap=...).
// ---------------------------------------------------------------------------

extern "C" {

uint32_t __real__Z18HTTPAPI_UploadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(uint32_t, const char*, HTTPAPI_PROGRESS_FN,
                                                                    HTTPAPI_COMPLETE_FN);
// With --wrap the linker sends calls of the mangled name here, and the __real_ name leads to the
// genuine function. The names must match the mangled signature exactly, so a changed parameter
// type changes them too.
uint32_t __wrap__Z18HTTPAPI_UploadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(uint32_t uiHandle, const char* pcPath,
                                                                    HTTPAPI_PROGRESS_FN pfnProgress,
                                                                    HTTPAPI_COMPLETE_FN pfnComplete) {
    upload_testing::g_uploadFileCalls.fetch_add(1);
    return __real__Z18HTTPAPI_UploadFilejPKcPFvjmmEPFjjjP9stHttpRspmE(uiHandle, pcPath, pfnProgress, pfnComplete);
}

}  // extern "C"

KEM_CHECK_LINK_SEAM(HTTPAPI_UploadFile, __wrap__Z18HTTPAPI_UploadFilejPKcPFvjmmEPFjjjP9stHttpRspmE);
