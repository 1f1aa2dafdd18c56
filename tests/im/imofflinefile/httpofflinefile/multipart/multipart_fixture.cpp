#include "multipart_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "platform/osad/osad_testing.h"
#include "support/link_seam.h"

namespace multipart_testing {

namespace {

// Written by engine threads and read by the test thread, so every field is reached with the mutex
// held.
struct Records {
    std::mutex mutex;
    std::vector<Result> results;
    std::vector<Progress> progress;
    int lateMessages = 0;
    int preUploads = 0;
};

// Created on first use and not deleted, so a thread still running at process exit finds it intact.
Records& TheRecords() {
    static Records* records = new Records;
    return *records;
}

// Starts that may still succeed before one fails; negative means no failure is due. Set to 1, the
// next start succeeds and leaves 0, the one after fails and leaves -1, and later starts succeed
// again.
std::atomic<int> g_threadStartsLeft{-1};


void Record(const Result& result) {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().results.push_back(result);
}

// Part threads may call this at the same time, so the list has the order in which they got the
// mutex, not the order of the parts.
void RecordProgress(uint32_t handle, uint64_t total, uint64_t now, void*) {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().progress.push_back(Progress{handle, total, now});
}

void IgnoreResult(uint32_t, uint32_t, OfflineRspResult*, void*) {}

// Frees the old string before copying, so the new text must not point into it. Null or empty text
// leaves a null pointer, which makes an absent value and an empty one look alike in the block.
void Replace(char** place, const char* text) {
    free(*place);
    *place = text != nullptr && text[0] != '\0' ? Offline_strdup(text) : nullptr;
}

}  // namespace

// Returns a copy, so the caller can walk it while engine threads go on recording.
std::vector<Result> Results() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().results;
}

std::vector<Progress> ProgressCalls() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().progress;
}

int LateMessages() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().lateMessages;
}

int PreUploadCalls() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    return TheRecords().preUploads;
}

void ClearRecords() {
    std::lock_guard<std::mutex> lock(TheRecords().mutex);
    TheRecords().results.clear();
    TheRecords().progress.clear();
    TheRecords().lateMessages = 0;
    TheRecords().preUploads = 0;
}

void FailThreadStartAfter(int starts) { g_threadStartsLeft.store(starts); }

}  // namespace multipart_testing

// ---------------------------------------------------------------------------
// Stand-ins for the engine's calls, and a link seam (-Wl,--wrap=...).
// ---------------------------------------------------------------------------

namespace {

// Stand-ins for the pre-upload, the failure report and the result
// processing of an upload.
class UploadStandIns : public COfflineEngineCalls {
public:
// The pre-upload: announces the file on the upload's own handle and keeps
// what the server answers, as the single-request path does.
uint32_t PreUploadFile(CHTTPOfflineImpl& engine, OfflineCtrlRef ref, uint32_t* status) override {
    CHTTPOfflineImpl* self = &engine;
    using multipart_testing::TheRecords;
    {
        // Counted before the block is looked up, so a call for an upload that has ended counts
        // too.
        std::lock_guard<std::mutex> lock(TheRecords().mutex);
        ++TheRecords().preUploads;
    }
    std::string token, path;
    // Owned by this function until fnBuildBody hands it over.
    stHttpBody built{nullptr, 0};
    uint32_t handle = 0, generation = 0;
    bool qv = false;
    {
        // All that the request needs from the block and the login is copied or built under the
        // guard. The exchange runs without the guard, and the block may end in the meantime.
        CHTTPOfflineImpl::CtrlGuard lock(*self);
        OfflineCtrl* ctrl = self->GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
        if (ctrl == nullptr || ctrl->enCtrlState != OFFLINE_CTRL_USED_UPLOAD) {
            return OFFLINE_E_INVALID_PARAM;
        }
        handle = ctrl->ulHandle;
        generation = ctrl->ulGeneration;
        qv = engine_fields().m_enServerMode == OFFLINE_SERVER_MODE_QV;
        token = engine_fields().m_pcToken;
        // For a user id of 5 and a host token op-7, mode QV gives /api/v1/files/5?opAuth=op-7.
        // Without a token it gives /api/v1/files/5/, and the other mode gives /api/v2/files/5/.
        path = std::string(qv ? "/api/v1/files/" : "/api/v2/files/") + engine_fields().m_pcUserId;
        path += qv && ctrl->opAuth != nullptr ? std::string("?opAuth=") + ctrl->opAuth : std::string("/");
        if (genUploadReqadapt(&ctrl->stFileParam, &built, qv ? 1 : 0) != 0) {
            return OFFLINE_E_NO_MEMORY;
        }
    }
    OfflineSyncExchange ex;
    ex.pcMethod = "PUT";
    ex.strPath = path;
    ex.ulPinGeneration = generation;
    ex.pulStatus = status;
    ex.vecAccepted = {200, 201};
    ex.fnBuildBody = [&built](stHttpBody* out) {
        *out = built;
        // The body now belongs to the request. Clearing the local copy keeps the free at the end
        // from releasing it a second time.
        built = stHttpBody{nullptr, 0};
        return 0u;
    };
    ex.fnReadReply = [self, handle, generation, qv](stHttpRsp* rsp) {
        stUploadInfo info{};
        if (parseUploadInfoadapt(&rsp->stHttpBody, &info) != 0) {
            // A 201 whose body holds no upload data still counts as success, while a 200 must
            // bring data that can be parsed.
            return rsp->ulStatusCode == 201 ? 0u : OFFLINE_E_PREUPLOAD_REPLY;
        }
        CHTTPOfflineImpl::CtrlGuard lock(*self);
        // Looked up again because the upload may have ended during the exchange. The answer is
        // then dropped and the pre-upload still returns 0.
        OfflineCtrl* c = self->GetOfflineCtrlIfCurrent(handle, generation);
        if (c != nullptr) {
            multipart_testing::Replace(&c->pcFileId, info.pcFileId);
            multipart_testing::Replace(&c->PreUploadURL, info.pcUrl);
            if (qv) {
                multipart_testing::Replace(&c->pcDownloadURL, info.pcDownloadURL);
                multipart_testing::Replace(&c->pcSignature, info.pcSignature);
                // Without a token from the host, the server's file id becomes the operation token.
                // A token already in the block is kept.
                if (c->opAuth == nullptr) {
                    multipart_testing::Replace(&c->opAuth, info.pcFileId);
                }
            }
        }
        self->FreeUploadInfo(&info);
        return 0u;
    };
    ex.fnRefused = [](stHttpRsp*) { return OFFLINE_E_PREUPLOAD_REPLY; };
    uint32_t ret = self->SendSyncRequest(handle, token, ex);
    // Does nothing once the body was handed over; otherwise the request ended before it asked for
    // the body.
    free(built.pcbody);
    return ret;
}

// The failure report: records it and releases the block.
uint32_t UploadFileErrorPro(CHTTPOfflineImpl& engine, OfflineCtrlRef ref, uint32_t code, uint32_t status,
                            uint32_t) override {
    CHTTPOfflineImpl* self = &engine;
    // Recorded before the block is looked up, so a second report for the same upload shows up as a
    // second result.
    multipart_testing::Record(multipart_testing::Result{ref.ulHandle, code, status, true});
    OfflineCtrl* ctrl = nullptr;
    {
        CHTTPOfflineImpl::CtrlGuard lock(*self);
        ctrl = self->GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
        if (ctrl == nullptr || ctrl->enCtrlState == OFFLINE_CTRL_IDLE) {
            return 0;
        }
    }
    self->FreeOfflineCtrlContent(ctrl);
    return 0;
}

// The result processing: commits a finished multi-part upload, records the
// result and releases the block.
uint32_t UploadRspNotifyProcess(CHTTPOfflineImpl& engine, RspNotifyMsg* msg) override {
    CHTTPOfflineImpl* self = &engine;
    OfflineCtrl* ctrl = nullptr;
    bool commit = false;
    {
        CHTTPOfflineImpl::CtrlGuard lock(*self);
        ctrl = self->GetOfflineCtrlIfCurrent(msg->ulHandle, msg->ulGeneration);
        if (ctrl == nullptr) {
            // The records mutex is taken inside the engine's guard here, so code holding the
            // records mutex must not ask for the guard.
            std::lock_guard<std::mutex> records(multipart_testing::TheRecords().mutex);
            ++multipart_testing::TheRecords().lateMessages;
            return OFFLINE_E_INVALID_HANDLE;
        }
        // A part's success leads to a commit only when the bytes held before plus those sent now
        // cover the file. With 65536 bytes held and 65537 sent, a file of 131073 bytes is
        // complete. An answer of 500 skips the commit and is recorded as it came.
        commit = msg->ulCode == 0 && (msg->ulStatusCode == 200 || msg->ulStatusCode == 201) && ctrl->bMultiPart &&
                 ctrl->llExistFileSize + ctrl->llCurTransFileSize >= ctrl->stFileParam.lFileSize;
    }
    multipart_testing::Result result{msg->ulHandle, msg->ulCode, msg->ulStatusCode, false};
    if (commit) {
        // Runs after the guard is released, because the commit is a request to the server.
        uint32_t ret = self->FinishUploadPart(ctrl);
        if (ret != 0) {
            result.code = ret;
            result.status = OFFLINE_E_PART_UPLOAD;
        }
    }
    // Recorded before the block is released, so once the engine is idle the result of each
    // finished upload can be read.
    multipart_testing::Record(result);
    (void)self->FreeOfflineCtrlIfCurrent(msg->ulHandle, msg->ulGeneration);
    return result.code;
}

};

[[maybe_unused]] const bool kStandInsInstalled = [] {
    static UploadStandIns* standIns = new UploadStandIns;
    CHTTPOfflineImplTestPeer::SetCalls(standIns);
    return true;
}();

}  // namespace

extern "C" {

// With --wrap the linker sends calls of HTTP_ThreadCreate to the __wrap_ name, and the __real_
// name reaches the actual function. The mangled name encodes the parameter types, so a changed
// signature needs new names here.
HTTP_THREAD __real__Z17HTTP_ThreadCreatePFjPvES_(HTTP_THREAD_PROC proc, void* arg);
HTTP_THREAD __wrap__Z17HTTP_ThreadCreatePFjPvES_(HTTP_THREAD_PROC proc, void* arg) {
    int left = multipart_testing::g_threadStartsLeft.load();
    while (left >= 0) {
        // Several threads may start others at once. A failed exchange reloads the count and tries
        // again, so each start uses up exactly one.
        if (multipart_testing::g_threadStartsLeft.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                // The caller sees a null thread handle, and no thread was started.
                return 0;
            }
            break;
        }
    }
    return __real__Z17HTTP_ThreadCreatePFjPvES_(proc, arg);
}

}  // extern "C"

KEM_CHECK_LINK_SEAM(HTTP_ThreadCreate, __wrap__Z17HTTP_ThreadCreatePFjPvES_);

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

namespace multipart_testing {

// The records and the start counter are global, so leftovers of an earlier test are cleared before
// the login.
void MultiPartTest::SetUp() {
    ClearRecords();
    FailThreadStartAfter(-1);
    LoginFixture::SetUp();
}

// The workers use the engine and the server, so they are joined before the logout and the server
// stops last. The server is null when a test did not call Start.
void MultiPartTest::TearDown() {
    JoinWorkers();
    FailThreadStartAfter(-1);
    LoginFixture::TearDown();
    if (server_) {
        server_->Stop();
    }
}

void MultiPartTest::Start(int mode, uint64_t partSize) {
    mode_ = mode;
    partSize_ = partSize;
    server_ = StartServer(mode);
    uid_ = server_->UserId(login_testing::kUser);
    // A failed login leaves only this function, so the part settings stay untouched while the
    // calling test runs on.
    ASSERT_EQ(OFFLINE_OK, LogIn(mode, *server_));
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    engine_fields().PartTrans = 1;
    engine_fields().m_ulPartTransSize = partSize;
}

kem_fileserver::Rule MultiPartTest::PartRule(const std::string& part) const {
    kem_fileserver::Rule rule;
    rule.method = "PUT";
    rule.path = "/upload/*";
    rule.query = {{PartKey(), part}};
    return rule;
}

void MultiPartTest::DelayParts(const std::vector<std::string>& parts, std::chrono::milliseconds delay) {
    for (const std::string& part : parts) {
        kem_fileserver::Rule slow = PartRule(part);
        slow.fault.delay = delay;
        server_->AddRule(slow);
    }
}

std::string MultiPartTest::MakeFile(uint64_t size, const std::string& name) {
    std::string content(size, '\0');
    uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(size);
    for (uint64_t i = 0; i < size; ++i) {
        // A linear congruential generator seeded with the size, so equal sizes give equal content.
        // The top byte is taken because the low bits repeat after short periods, and a part read
        // from the wrong offset would then be harder to notice.
        x = x * 1664525u + 1013904223u;
        content[i] = static_cast<char>(x >> 24);
    }
    path_ = files_.File(name);
    EXPECT_TRUE(kem_testing::WriteFileText(path_, content));
    return content;
}

// Needs Start for the mode and the server, and MakeFile for the path. The strings put in the block
// are heap copies that it owns.
OfflineCtrlRef MultiPartTest::TakeUpload(const std::string& name, const ResumeData* resume, const std::string& opAuth) {
    OfflineCtrlRef ref{0, 0};
    uint32_t tls = 0;
    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        tls = engine_fields().m_pstCurTransSer->en_tls_mode;
    }
    EXPECT_EQ(OFFLINE_OK,
              engine().CreateOfflineCtrl(tls, 0, &ref.ulHandle, nullptr, &ref.ulGeneration, OFFLINE_CTRL_KIND_UPLOAD));
    CHTTPOfflineImpl::CtrlGuard lock(engine());
    OfflineCtrl* c = engine().GetOfflineCtrlIfCurrent(ref.ulHandle, ref.ulGeneration);
    EXPECT_NE(c, nullptr);
    // An EXPECT does not stop the function, so the null block needs its own way out.
    if (c == nullptr) {
        return ref;
    }
    c->pcLocalPath = Offline_strdup(path_.c_str());
    EXPECT_EQ(OFFLINE_OK, engine().GetFileBaseParam(path_.c_str(), name.c_str(), &c->stFileParam, 0));
    if (mode_ == 2) {
        c->stFileParam.pcDeleteFlag = Offline_strdup("false");
    }
    Replace(&c->opAuth, opAuth.c_str());
    if (resume != nullptr) {
        Replace(&c->pcFileId, resume->fileId.c_str());
        Replace(&c->pcResumeUpURL, resume->upUrl.c_str());
        Replace(&c->pcResumeDownURL, resume->downUrl.c_str());
        Replace(&c->stFileParam.pcMd5, resume->md5.c_str());
        // Resume data replaces the token given as an argument only when it has one of its own; its
        // other empty fields become null.
        if (!resume->opAuth.empty()) {
            Replace(&c->opAuth, resume->opAuth.c_str());
        }
    }
    c->bMultiPart = 1;
    c->offlineProgNotify = &RecordProgress;
    c->OffLineRspNotify = &IgnoreResult;
    return ref;
}

void MultiPartTest::RunWorker(OfflineCtrlRef ref) {
    // Handle and generation are packed into the worker's single argument, so no shared object has
    // to outlive this call.
    workers_.emplace_back(
        [ref] { (void)CHTTPOfflineImpl::UploadMultiPartFile_Part(CHTTPOfflineImpl::PackCtrlRef(ref.ulHandle, ref.ulGeneration)); });
}

OfflineCtrlRef MultiPartTest::StartUpload(const std::string& name, const ResumeData* resume,
                                          const std::string& opAuth) {
    OfflineCtrlRef ref = TakeUpload(name, resume, opAuth);
    RunWorker(ref);
    return ref;
}

bool MultiPartTest::WaitResults(size_t count) {
    // The result is recorded before the block is released, so the wait for an idle engine must
    // come second.
    return login_testing::WaitFor([count] { return Results().size() >= count; }, std::chrono::seconds(60)) &&
           WaitIdle();
}

bool MultiPartTest::WaitIdle() { return WaitEngineIdle(); }

void MultiPartTest::JoinWorkers() {
    for (std::thread& t : workers_) {
        t.join();
    }
    // TearDown joins again after a test has done so, and joining a finished std::thread object
    // twice would throw.
    workers_.clear();
}

std::vector<RecordedRequest> MultiPartTest::UploadRequests(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) {
        // rfind with position 0 tests for a prefix. An empty method lets every method through.
        if (r.Path().rfind("/upload/", 0) == 0 && (method.empty() || r.method == method)) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<RecordedRequest> MultiPartTest::PartRequests() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : UploadRequests("PUT")) {
        if (r.HasQuery(PartKey())) {
            out.push_back(r);
        }
    }
    return out;
}

// Gives 0 for a request without a part number, such as the commit.
int MultiPartTest::PartNumber(const RecordedRequest& request) const { return std::atoi(request.Query(PartKey()).c_str()); }

// No value means there is no such file, which differs from an empty file's empty string.
std::optional<std::string> MultiPartTest::Stored(const std::string& name) const {
    std::optional<kem_fileserver::NodeInfo> node = server_->Find(uid_, name);
    if (!node) {
        return std::nullopt;
    }
    return server_->FileContent(node->id);
}

}  // namespace multipart_testing
