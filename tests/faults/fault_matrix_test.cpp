// The fault matrix: a one-request upload, an upload in parts and a download,
// each against every fault the local file server or the host can bring in
// the middle of it, all through the exported functions over HTTPS, against a
// cloud-drive server and a QV server; the uploads also against faults of the
// pre-upload and of the commit. A QV download starts from the first bytes of
// the file already on disk and resumes from there.
//
// Every row checks that
//  - the host hears of the transfer exactly once (never after a cancel, at
//    most once where the host itself ended the transfer), with the code and
//    status the library gives for that fault;
//  - the server keeps no short or wrong file: a file it holds under the
//    transfer's name is byte for byte the source;
//  - a download's local file is whole after a success, exactly as it was
//    after any failure, and a resumed (QV) download's holds nothing but a
//    prefix of the server's bytes after a cut transfer;
//  - the next transfer gets the same handle (made to come back first: the
//    transport hands handles out round-robin) and runs untouched, and no
//    late callback of the faulted one follows (checked once the engine is
//    down).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "login_fixture.h"
#include "platform/httptrans/httpapi.h"
#include "support/raw_http_server.h"
#include "support/transport_handles.h"

namespace {

using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;
using ServerFault = kem_fileserver::Fault;
using login_testing::WaitFor;

constexpr uint64_t kPartSize = 32 * 1024;
constexpr uint64_t kMinPartSize = 64 * 1024;
constexpr size_t kSingleBytes = 48 * 1024;              // one request
constexpr size_t kMultiBytes = 5 * kPartSize + 777;     // six parts, the last a short one
constexpr size_t kDownloadBytes = 256 * 1024;
constexpr size_t kBodyBytesBeforeFault = 8 * 1024;      // of a request body
constexpr size_t kReplyBytesBeforeFault = 64 * 1024;    // of a download's reply body
constexpr uint32_t kIdleMs = 300;                       // inactivity limit in the stall rows
constexpr uint32_t kNoProgressTimeoutS = 3;             // the transport's limit where no timer of the engine runs
constexpr auto kHold = std::chrono::milliseconds(800);  // a held transfer goes on after this
constexpr auto kLongStall = std::chrono::seconds(30);   // ended by the client, or when the server stops
const char* const kLocalBefore = "the bytes the local file held before\n";

enum class Kind { kSingleUpload, kMultiPartUpload, kDownload };

// The request a fault hits: the transfer itself, or the exchange before or
// after it (an upload's pre-upload, the commit of an upload in parts).
enum class Target { kTransfer, kPreUpload, kCommit };

enum class Fault {
    kRefused,
    kResetMidBody,
    kStall,
    k500WithBody,
    k500Empty,
    k503WithBody,
    k503Empty,
    kNotJson,
    kEmpty200,
    kUntrustedCertificate,
    kWrongHostName,
    kCancel,
    kRelease,
    kLogout,
    kUninit,
    kHandleReused,
    kTokenExpired,
};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kSingleUpload: return "SingleUpload";
        case Kind::kMultiPartUpload: return "MultiPartUpload";
        case Kind::kDownload: return "Download";
    }
    return "?";
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kRefused: return "ConnectionRefused";
        case Fault::kResetMidBody: return "ResetMidBody";
        case Fault::kStall: return "Stall";
        case Fault::k500WithBody: return "Status500WithErrorBody";
        case Fault::k500Empty: return "Status500WithoutBody";
        case Fault::k503WithBody: return "Status503WithErrorBody";
        case Fault::k503Empty: return "Status503WithoutBody";
        case Fault::kNotJson: return "NonJsonBody";
        case Fault::kEmpty200: return "Empty200";
        case Fault::kUntrustedCertificate: return "UntrustedCertificate";
        case Fault::kWrongHostName: return "WrongHostName";
        case Fault::kCancel: return "CancelDuringTransfer";
        case Fault::kRelease: return "ReleaseDuringTransfer";
        case Fault::kLogout: return "LogoutDuringTransfer";
        case Fault::kUninit: return "UninitDuringTransfer";
        case Fault::kHandleReused: return "HandleReusedAtOnce";
        case Fault::kTokenExpired: return "TokenExpiredMidTransfer";
    }
    return "?";
}

// What the host must hear of the faulted transfer.
struct Expected {
    enum class Count { kOne, kAtMostOne, kNone } count = Count::kOne;
    enum class Code { kExact, kNonZero, kAny } codeRule = Code::kExact;
    uint32_t code = 0;
    bool checkStatus = true;
    uint32_t status = 0;
    bool checkTexts = true;
    std::string errorCode;  // the server's error code text; "" for no texts at all
};

Expected One(uint32_t code, uint32_t status, const std::string& errorCode = "") {
    Expected e;
    e.code = code;
    e.status = status;
    e.errorCode = errorCode;
    return e;
}

// One result of a transport failure whose exact code depends on where the
// connection broke.
Expected OneTransportFailure(uint32_t status) {
    Expected e = One(0, status);
    e.codeRule = Expected::Code::kNonZero;
    return e;
}

// At most one result, of any kind (the invariants still hold).
Expected AtMostOne() {
    Expected e;
    e.count = Expected::Count::kAtMostOne;
    e.codeRule = Expected::Code::kAny;
    e.checkStatus = false;
    e.checkTexts = false;
    return e;
}

Expected None() {
    Expected e = AtMostOne();
    e.count = Expected::Count::kNone;
    return e;
}

struct Row {
    Kind kind;
    Fault fault;
    Expected expected;
    int mode = 1;  // 1 cloud drive, 2 QV server
    Target target = Target::kTransfer;
    // The host acts while the server holds the transfer for good: only the
    // host's action or the transport's own no-progress limit ends it.
    bool stuck = false;
};

const char* TargetName(Target target) {
    switch (target) {
        case Target::kTransfer: return "";
        case Target::kPreUpload: return "PreUpload";
        case Target::kCommit: return "Commit";
    }
    return "?";
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << KindName(row.kind) << " with " << FaultName(row.fault) << TargetName(row.target)
         << (row.stuck ? " while stuck" : "") << " in mode " << row.mode;
}

// A failed part, or a part whose transfer ended without a reply, is reported
// with this status; a one-request upload that ran out of time with the code
// of the inactivity limit as both code and status.
constexpr uint32_t kPartStatus = OFFLINE_E_PART_UPLOAD;

std::vector<Row> CloudDriveRows() {
    const Kind S = Kind::kSingleUpload;
    const Kind M = Kind::kMultiPartUpload;
    const Kind D = Kind::kDownload;
    return {
        {S, Fault::kRefused, One(HTTPAPI_E_UNREACHABLE, 0)},
        {M, Fault::kRefused, One(HTTPAPI_E_UNREACHABLE, kPartStatus)},
        {D, Fault::kRefused, One(HTTPAPI_E_UNREACHABLE, 0)},

        {S, Fault::kResetMidBody, OneTransportFailure(0)},
        {M, Fault::kResetMidBody, OneTransportFailure(kPartStatus)},
        // The status line and a part of the body came: the status is the reply's.
        {D, Fault::kResetMidBody, OneTransportFailure(200)},

        {S, Fault::kStall, One(OFFLINE_E_UPLOAD_TIMEOUT, OFFLINE_E_UPLOAD_TIMEOUT)},
        {M, Fault::kStall, One(HTTPAPI_E_TIMEOUT, kPartStatus)},
        {D, Fault::kStall, One(OFFLINE_R_DOWNLOAD_TIMEOUT, OFFLINE_R_DOWNLOAD_TIMEOUT)},

        {S, Fault::k500WithBody, One(0, 500, "InternalError")},
        {M, Fault::k500WithBody, One(0, 500, "InternalError")},
        {D, Fault::k500WithBody, One(0, 500, "InternalError")},
        {S, Fault::k500Empty, One(0, 500)},
        {M, Fault::k500Empty, One(0, 500)},
        {D, Fault::k500Empty, One(0, 500)},
        {S, Fault::k503WithBody, One(0, 503, "ServiceUnavailable")},
        {M, Fault::k503WithBody, One(0, 503, "ServiceUnavailable")},
        {D, Fault::k503WithBody, One(0, 503, "ServiceUnavailable")},
        {S, Fault::k503Empty, One(0, 503)},
        {M, Fault::k503Empty, One(0, 503)},
        {D, Fault::k503Empty, One(0, 503)},
        {S, Fault::kNotJson, One(0, 502)},
        {M, Fault::kNotJson, One(0, 502)},
        {D, Fault::kNotJson, One(0, 502)},

        // The server says it took the file but kept nothing: the share link
        // that follows finds no file, and its status is what the host hears.
        {S, Fault::kEmpty200, One(0, 404)},
        // The part counts as sent; the commit, which lists it, is refused.
        {M, Fault::kEmpty200, One(OFFLINE_E_COMMIT_REQUEST, kPartStatus)},
        // An empty file, as the server sent it.
        {D, Fault::kEmpty200, One(0, 200)},

        {S, Fault::kUntrustedCertificate, One(HTTPAPI_E_TLS, 0)},
        {M, Fault::kUntrustedCertificate, One(HTTPAPI_E_TLS, kPartStatus)},
        {D, Fault::kUntrustedCertificate, One(HTTPAPI_E_TLS, 0)},
        {S, Fault::kWrongHostName, One(HTTPAPI_E_TLS, 0)},
        {M, Fault::kWrongHostName, One(HTTPAPI_E_TLS, kPartStatus)},
        {D, Fault::kWrongHostName, One(HTTPAPI_E_TLS, 0)},

        {S, Fault::kCancel, None()},
        {M, Fault::kCancel, None()},
        {D, Fault::kCancel, None()},
        // A release completes at the next progress report, or the result
        // that comes first is still delivered; so do a logout and an uninit.
        {S, Fault::kRelease, AtMostOne()},
        {M, Fault::kRelease, AtMostOne()},
        {D, Fault::kRelease, AtMostOne()},
        {S, Fault::kLogout, AtMostOne()},
        {M, Fault::kLogout, AtMostOne()},
        {D, Fault::kLogout, AtMostOne()},
        {S, Fault::kUninit, AtMostOne()},
        {M, Fault::kUninit, AtMostOne()},
        {D, Fault::kUninit, AtMostOne()},
        {S, Fault::kHandleReused, None()},
        {M, Fault::kHandleReused, None()},
        {D, Fault::kHandleReused, None()},

        {S, Fault::kTokenExpired, One(0, 401, "Unauthorized")},
        {M, Fault::kTokenExpired, One(0, 401, "Unauthorized")},
        {D, Fault::kTokenExpired, One(0, 401, "Unauthorized")},
    };
}

// Faults of the exchanges around an upload's transfer. A pre-upload that
// fails is reported with its own code and the reply's status (the transport's
// code as both when no reply came; a 200 without an upload URL counts as
// unreadable); a failed commit with the commit's code and the part status.
std::vector<Row> FollowUpRows() {
    const Kind S = Kind::kSingleUpload;
    const Kind M = Kind::kMultiPartUpload;
    const Target P = Target::kPreUpload;
    const Target C = Target::kCommit;
    std::vector<Row> rows;
    for (int mode : {1, 2}) {
        for (Kind kind : {S, M}) {
            rows.push_back({kind, Fault::kResetMidBody, One(HTTPAPI_E_PROTOCOL, HTTPAPI_E_PROTOCOL), mode, P});
            rows.push_back({kind, Fault::k500WithBody, One(OFFLINE_E_PREUPLOAD_REPLY, 500, "InternalError"), mode, P});
            rows.push_back({kind, Fault::k503Empty, One(OFFLINE_E_PREUPLOAD_REPLY, 503), mode, P});
            rows.push_back({kind, Fault::kNotJson, One(OFFLINE_E_PREUPLOAD_REPLY, 502), mode, P});
            rows.push_back({kind, Fault::kEmpty200, One(OFFLINE_E_PREUPLOAD_REPLY, 200), mode, P});
        }
        rows.push_back(
            {M, Fault::kResetMidBody, One(OFFLINE_E_TRANSPORT + HTTPAPI_E_PROTOCOL, kPartStatus), mode, C});
        rows.push_back({M, Fault::k500WithBody, One(OFFLINE_E_COMMIT_REQUEST, kPartStatus), mode, C});
        rows.push_back({M, Fault::k503Empty, One(OFFLINE_E_COMMIT_REQUEST, kPartStatus), mode, C});
        rows.push_back({M, Fault::kNotJson, One(OFFLINE_E_COMMIT_REQUEST, kPartStatus), mode, C});
        // The server says it committed but kept nothing: in mode 1 the share
        // link finds no file; in mode 2 the server's word is taken.
        rows.push_back({M, Fault::kEmpty200, One(0, mode == 1 ? 404 : 200), mode, C});
    }
    return rows;
}

// The same rows against a QV server, where a download always goes to the
// transfer server (so it cannot be sent elsewhere), resumes the bytes on
// disk, and an upload ends without a share link.
std::vector<Row> Rows() {
    std::vector<Row> rows = CloudDriveRows();
    for (Row row : CloudDriveRows()) {
        const bool elsewhere = row.fault == Fault::kRefused || row.fault == Fault::kUntrustedCertificate ||
                               row.fault == Fault::kWrongHostName;
        if (row.kind == Kind::kDownload && elsewhere) continue;
        if (row.kind == Kind::kSingleUpload && row.fault == Fault::kEmpty200) {
            row.expected = One(0, 200);  // the server's word is taken
        }
        row.mode = 2;
        rows.push_back(row);
    }
    for (const Row& row : FollowUpRows()) rows.push_back(row);
    for (int mode : {1, 2}) {
        for (Kind kind : {Kind::kSingleUpload, Kind::kMultiPartUpload, Kind::kDownload}) {
            rows.push_back({kind, Fault::kCancel, None(), mode, Target::kTransfer, true});
            rows.push_back({kind, Fault::kRelease, AtMostOne(), mode, Target::kTransfer, true});
            rows.push_back({kind, Fault::kLogout, AtMostOne(), mode, Target::kTransfer, true});
            rows.push_back({kind, Fault::kUninit, AtMostOne(), mode, Target::kTransfer, true});
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// One transfer as the host sees it
// ---------------------------------------------------------------------------

struct Heard {
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t status = 0;
    uint32_t callbackType = 0;
    std::string message, errorCode, errorType;
};

struct Transfer {
    Kind kind = Kind::kSingleUpload;
    std::string name;
    std::string content;    // the source of an upload, the server's bytes of a download
    std::string localPath;  // the file uploaded, or the download's target
    std::string before;     // a download's local file before it started
    std::string url;        // a download's URL (in mode 2 the path behind the server's URL)
    std::string path;       // the path of a download's content on the server
    OfflinePlainAccess access{};
    uint32_t handle = UINT32_MAX;
    OfflineUpFileInfo up{};
    OfflineDownFileInfo down{};
    std::deque<std::string> texts;
    std::atomic<int> progress{0};

    char* Keep(const std::string& text) {
        texts.push_back(text);
        return &texts.back()[0];
    }
    std::vector<Heard> Results() const {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    size_t ResultCount() const { return Results().size(); }
    void Record(const Heard& h) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(h);
    }

private:
    mutable std::mutex mutex;
    std::vector<Heard> heard;
};

void OnProgress(uint32_t, uint64_t, uint64_t, void* user) {
    static_cast<Transfer*>(user)->progress.fetch_add(1);
}

void OnResult(uint32_t handle, uint32_t code, OfflineRspResult* result, void* user) {
    Heard h;
    h.handle = handle;
    h.code = code;
    if (result != nullptr) {
        h.status = result->status_code;
        h.callbackType = result->callback_type;
        h.message = result->code_msg != nullptr ? result->code_msg : "";
        h.errorCode = result->error_code != nullptr ? result->error_code : "";
        h.errorType = result->error_type != nullptr ? result->error_type : "";
    }
    static_cast<Transfer*>(user)->Record(h);
}

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

// True when a connection to 127.0.0.1:443 is refused: a mode-1 transfer that
// cannot reach its port is tried once more there.
bool NothingOn443() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(443);
    bool refused = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    close(fd);
    return refused;
}

// ---------------------------------------------------------------------------
// The fixture
// ---------------------------------------------------------------------------

class FaultMatrix : public login_testing::LoginFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        offline_testing::SetTransferIdleMs(0);
        LoginFixture::SetUp();
        mode_ = GetParam().mode;
        target_ = GetParam().target;
        stuck_ = GetParam().stuck;
        server_ = StartServer(mode_);
        alice_ = server_->UserId(login_testing::kUser);
    }

    void TearDown() override {
        LoginFixture::TearDown();  // the engine is down: no callback follows
        offline_testing::SetTransferIdleMs(0);
        for (const auto& [transfer, count] : heardAtSettle_) {
            EXPECT_EQ(count, transfer->ResultCount()) << "a late result came for " << transfer->name;
        }
    }

    // Logs alice in through the exported function, with parts of kPartSize
    // for files above kMinPartSize.
    void LogInAlice(uint32_t timeoutS = 10) {
        auto login = MakeLogin(mode_, {server_->BaseUrl(Scheme::kHttps)});
        login->info.st_tls_para.ca_cert_path = login->Keep(caBundle_);
        login->info.time_out = timeoutS;
        login->info.part_trans = 1;
        login->info.min_part_size = kMinPartSize;
        login->info.part_trans_size = kPartSize;
        auto user = PasswordUser();
        uint32_t status = 0;
        ASSERT_EQ(OFFLINE_OK, kem_offlinefile_login(&login->info, &user->info, &status));
        ASSERT_EQ(200u, status);
    }

    // The CA file the login trusts: the test CA and the CA of the server
    // whose certificate names another host.
    void MakeBadServers() {
        untrusted_ = std::make_unique<FileServer>(1);
        auto untrustedCerts = kem_testing::MakeUntrustedCertificates(certDir_.path());
        ASSERT_TRUE(untrusted_->StartHttps(untrustedCerts.server_cert_path, untrustedCerts.server_key_path));
        auto wrongCerts = kem_testing::MakeTestCertificates(wrongHostDir_.path(), "DNS:files.example.invalid");
        wrongHost_ = std::make_unique<FileServer>(1);
        ASSERT_TRUE(wrongHost_->StartHttps(wrongCerts.server_cert_path, wrongCerts.server_key_path));
        caBundle_ = certDir_.File("bundle.pem");
        ASSERT_TRUE(kem_testing::WriteFileText(caBundle_, Certs().ca_cert_pem + "\n" + wrongCerts.ca_cert_pem));
    }

    Transfer& NewTransfer(Kind kind, const std::string& tag) {
        transfers_.push_back(std::make_unique<Transfer>());
        Transfer& t = *transfers_.back();
        const uint32_t seed = static_cast<uint32_t>(transfers_.size()) * 7919u + static_cast<uint32_t>(kind);
        t.kind = kind;
        t.name = std::string(KindName(kind)) + "-" + tag + ".bin";
        t.localPath = files_.File(t.name);
        if (kind == Kind::kDownload) {
            t.content = RandomBytes(kDownloadBytes, seed);
            int32_t id = server_->AddFile(alice_, 0, t.name, t.content);
            EXPECT_GE(id, 0);
            t.path = ContentPath(id);
            if (mode_ == 1) {
                t.url = server_->BaseUrl(Scheme::kHttps) + t.path;
                t.before = kLocalBefore;
            } else {
                t.url = t.path;
                t.access.access_code = t.Keep(server_->Describe(id)->signature);
                t.down.pplain_access = &t.access;
                t.before = t.content.substr(0, 1000);  // resumed from there
            }
            EXPECT_TRUE(kem_testing::WriteFileText(t.localPath, t.before));
            t.down.pcfile_path = t.Keep(t.localPath);
            t.down.pcfile_down_url = t.Keep(t.url);
            t.down.user_data = &t;
        } else {
            t.content = RandomBytes(kind == Kind::kSingleUpload ? kSingleBytes : kMultiBytes, seed);
            EXPECT_TRUE(kem_testing::WriteFileText(t.localPath, t.content));
            t.up.file_path = t.Keep(t.localPath);
            t.up.file_name = t.Keep(t.name);
            t.up.user_data = &t;
            t.up.iCheckItem = 3;
        }
        return t;
    }

    std::string ContentPath(int32_t id) const {
        return std::string(mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(alice_) + "/" +
               std::to_string(id) + "/content";
    }
    const char* PartKey() const { return mode_ == 1 ? "partId" : "partID"; }

    uint32_t Start(Transfer& t) {
        if (t.kind == Kind::kDownload) {
            t.down.pcfile_down_url = t.Keep(t.url);
            return kem_offlinefile_downloadfile(&t.down, &t.handle, &OnProgress, &OnResult);
        }
        return kem_offlinefile_uploadfile(&t.up, &t.handle, &OnProgress, &OnResult);
    }

    // The request of the transfer that the faults aim at: the one-request
    // upload, part 2 of the upload in parts, the download's GET.
    Rule Aim(const Transfer& t) const {
        Rule rule;
        rule.times = 1;
        if (target_ == Target::kPreUpload) {
            rule.method = "PUT";
            rule.path = std::string(mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(alice_) +
                        (mode_ == 1 ? "/" : "*");
        } else if (target_ == Target::kCommit) {
            rule.method = "PUT";
            rule.path = "/upload/*";
            rule.query = {{"commit", "true"}};
        } else if (t.kind == Kind::kDownload) {
            rule.method = "GET";
            rule.path = t.path;
        } else {
            rule.method = "PUT";
            rule.path = "/upload/*";
            if (t.kind == Kind::kMultiPartUpload) rule.query = {{PartKey(), "2"}};
        }
        return rule;
    }

    bool ReachedServer(const Transfer& t) const {
        const Rule aim = Aim(t);
        const std::string prefix = "/upload/";
        for (const RecordedRequest& r : server_->Requests(Scheme::kHttps)) {
            if (r.method != aim.method) continue;
            if (t.kind == Kind::kDownload ? r.Path() == aim.path
                                          : r.Path().compare(0, prefix.size(), prefix) == 0 &&
                                                (t.kind == Kind::kSingleUpload || r.Query(PartKey()) == "2")) {
                return true;
            }
        }
        return false;
    }

    // The transfer runs on, held for a while at the aimed request.
    Rule Hold(const Transfer& t) const {
        Rule rule = Aim(t);
        if (t.kind == Kind::kDownload) {
            rule.fault.action = ServerFault::Action::kStallMidReplyBody;
            rule.fault.bytes = kReplyBytesBeforeFault;
        } else {
            rule.fault.action = ServerFault::Action::kStallRequestBody;
            rule.fault.bytes = kBodyBytesBeforeFault;
        }
        rule.fault.stall = stuck_ ? kLongStall : kHold;
        rule.fault.resume_after_stall = !stuck_;
        return rule;
    }

    // The URL a transfer is sent to: another server's, or a dead port.
    void Redirect(Transfer& t, const std::string& base) {
        if (t.kind == Kind::kDownload) {
            t.url = base + t.path;
        } else {
            server_->SetUploadBase(base);
        }
    }

    // Scripts the fault before the transfer starts.
    void Arm(Fault fault, Transfer& t) {
        Rule rule = Aim(t);
        switch (fault) {
            case Fault::kRefused:
                Redirect(t, "https://127.0.0.1:" + std::to_string(kem_testing::RefusedPort()));
                return;
            case Fault::kUntrustedCertificate:
                Redirect(t, untrusted_->BaseUrl(Scheme::kHttps));
                return;
            case Fault::kWrongHostName:
                Redirect(t, wrongHost_->BaseUrl(Scheme::kHttps));
                return;
            case Fault::kResetMidBody:
                if (target_ != Target::kTransfer) {
                    rule.fault.action = ServerFault::Action::kCloseWithoutReply;
                } else if (t.kind == Kind::kDownload) {
                    rule.fault.action = ServerFault::Action::kCloseMidReplyBody;
                    rule.fault.bytes = kReplyBytesBeforeFault;
                } else {
                    rule.fault.action = ServerFault::Action::kStallRequestBody;
                    rule.fault.bytes = kBodyBytesBeforeFault;
                    rule.fault.stall = std::chrono::milliseconds(20);
                    rule.fault.resume_after_stall = false;  // then the connection is closed
                    // A part cut on a kept connection is sent once more: that one is cut too.
                    if (t.kind == Kind::kMultiPartUpload) rule.times = 2;
                }
                break;
            case Fault::kStall:
                rule = Hold(t);
                rule.fault.stall = kLongStall;
                rule.fault.resume_after_stall = false;
                break;
            case Fault::k500WithBody:
                rule.reply = kem_fileserver::ErrorReply(500, "InternalError", "the server broke down");
                break;
            case Fault::k500Empty:
                rule.reply = Reply{500, {}, ""};
                break;
            case Fault::k503WithBody:
                rule.reply = kem_fileserver::ErrorReply(503, "ServiceUnavailable", "come back later");
                break;
            case Fault::k503Empty:
                rule.reply = Reply{503, {}, ""};
                break;
            case Fault::kNotJson:
                rule.reply = Reply{502, {{"Content-Type", "text/html"}}, "<html><body>Bad Gateway</body></html>"};
                break;
            case Fault::kEmpty200:
                rule.reply = Reply{200, {}, ""};
                break;
            case Fault::kTokenExpired:
                if (t.kind == Kind::kDownload) {
                    // The tokens run out as the download's request comes in.
                    FileServer* server = server_.get();
                    rule.handler = [server](const RecordedRequest&) {
                        server->ExpireTokens(login_testing::kUser);
                        return kem_fileserver::ErrorReply(401, "Unauthorized", "invalid or expired token");
                    };
                } else {
                    rule = Hold(t);  // the tokens run out while the body is held
                }
                break;
            case Fault::kCancel:
            case Fault::kRelease:
            case Fault::kLogout:
            case Fault::kUninit:
            case Fault::kHandleReused:
                rule = Hold(t);
                break;
        }
        server_->AddRule(rule);
    }

    // The host ends the transfer while it runs.
    static bool HostEnds(Fault fault) {
        switch (fault) {
            case Fault::kCancel:
            case Fault::kRelease:
            case Fault::kLogout:
            case Fault::kUninit:
            case Fault::kHandleReused:
                return true;
            default:
                return false;
        }
    }
    static bool ActsDuringTransfer(Fault fault) { return HostEnds(fault) || fault == Fault::kTokenExpired; }

    // What the host (or the server) does once the aimed request is held.
    void Act(Fault fault, Transfer& t) {
        switch (fault) {
            case Fault::kCancel:
            case Fault::kHandleReused:
                EXPECT_EQ(OFFLINE_OK, kem_offlinefile_cancel(t.handle));
                break;
            case Fault::kRelease:
                EXPECT_EQ(OFFLINE_OK, kem_offlinefile_release(t.handle));
                break;
            case Fault::kLogout:
                EXPECT_EQ(OFFLINE_OK, kem_offlinefile_logout());
                break;
            case Fault::kUninit:
                EXPECT_EQ(OFFLINE_OK, kem_offlinefile_uninit());
                break;
            case Fault::kTokenExpired:
                if (t.kind != Kind::kDownload) server_->ExpireTokens(login_testing::kUser);
                break;
            default:
                break;
        }
    }

    // After the host's uninit: the engine goes down, and comes up again with
    // the login it kept.
    void InitAgain() {
        ASSERT_TRUE(WaitFor([] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; },
                            std::chrono::seconds(30)));
        OfflineConfig config{};
        config.st_log_config.log_file_size = 10;
        config.st_log_config.pcfile_path = const_cast<char*>(logDir_.path().c_str());
        config.ui_handle_num = 32;
        ASSERT_TRUE(WaitFor([&] { return kem_offlinefile_init(&config) == OFFLINE_OK; }, std::chrono::seconds(30)));
    }

    void CheckHeard(const Transfer& t, const Expected& e) {
        std::vector<Heard> heard = t.Results();
        switch (e.count) {
            case Expected::Count::kNone:
                EXPECT_EQ(0u, heard.size());
                return;
            case Expected::Count::kAtMostOne:
                EXPECT_LE(heard.size(), 1u);
                break;
            case Expected::Count::kOne:
                ASSERT_EQ(1u, heard.size());
                break;
        }
        for (const Heard& h : heard) {
            EXPECT_EQ(t.handle, h.handle);
            EXPECT_EQ(t.kind == Kind::kDownload ? 2u : 1u, h.callbackType);
            if (e.codeRule == Expected::Code::kExact) {
                EXPECT_EQ(e.code, h.code) << std::hex << "0x" << h.code;
            } else if (e.codeRule == Expected::Code::kNonZero) {
                EXPECT_NE(0u, h.code);
            }
            if (e.checkStatus) {
                EXPECT_EQ(e.status, h.status) << std::hex << "0x" << h.status;
            }
            if (e.checkTexts) {
                // Without an error reply the texts are absent or empty.
                EXPECT_EQ(e.errorCode, h.errorCode);
                EXPECT_EQ(e.errorCode.empty(), h.message.empty()) << h.message;
                EXPECT_EQ(e.errorCode.empty(), h.errorType.empty()) << h.errorType;
            }
        }
    }

    // The server holds the upload's source under its name, or nothing.
    void CheckServerCopy(const Transfer& t, bool mustHold) {
        if (t.kind == Kind::kDownload) return;
        auto node = server_->Find(alice_, t.name);
        if (mustHold) {
            ASSERT_TRUE(node.has_value()) << t.name;
        }
        if (node) {
            auto content = server_->FileContent(node->id);
            ASSERT_TRUE(content.has_value());
            EXPECT_TRUE(*content == t.content) << "the server holds " << content->size() << " bytes of "
                                               << t.content.size();
        }
    }

    // A download's local file: whole after a success, else as it was; only
    // a resumed download (the QV server's) may keep the bytes that came
    // before a cut, a prefix of the server's.
    void CheckLocalFile(const Transfer& t, const std::string& served, bool cutMayLeaveAPrefix) {
        cutMayLeaveAPrefix = cutMayLeaveAPrefix && mode_ == 2;
        if (t.kind != Kind::kDownload) return;
        const std::string now = kem_testing::ReadFileText(t.localPath);
        std::vector<Heard> heard = t.Results();
        if (heard.size() == 1 && heard[0].code == 0 && heard[0].status == 200) {
            EXPECT_TRUE(now == served) << "the local file has " << now.size() << " bytes of " << served.size();
        } else if (cutMayLeaveAPrefix) {
            EXPECT_TRUE(now == t.before || served.compare(0, now.size(), now) == 0)
                << "the local file is neither as it was nor a prefix of the server's bytes";
        } else {
            EXPECT_TRUE(now == t.before) << "the local file changed";
        }
    }

    void Settled(const Transfer& t) { heardAtSettle_[&t] = t.ResultCount(); }

    std::unique_ptr<FileServer> server_;
    std::unique_ptr<FileServer> untrusted_;
    std::unique_ptr<FileServer> wrongHost_;
    int mode_ = 1;
    Target target_ = Target::kTransfer;
    bool stuck_ = false;
    uint64_t alice_ = 0;
    std::string caBundle_;
    kem_testing::TempDir certDir_;
    kem_testing::TempDir wrongHostDir_;
    kem_testing::TempDir files_;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::map<const Transfer*, size_t> heardAtSettle_;
};

TEST_P(FaultMatrix, OneResultIntactFilesAndAnUntouchedNextTransfer) {
    const Row& row = GetParam();
    if (row.mode == 1 && row.fault == Fault::kRefused && row.kind != Kind::kMultiPartUpload && !NothingOn443()) {
        GTEST_SKIP() << "something listens on 127.0.0.1:443, where a mode-1 transfer is tried once more";
    }
    MakeBadServers();
    const bool stalledPart = row.fault == Fault::kStall && row.kind == Kind::kMultiPartUpload;
    LogInAlice(stalledPart || row.stuck ? kNoProgressTimeoutS : 10);
    server_->ClearRequests();
    login_testing::ClearNotifyCalls();
    if (row.fault == Fault::kStall) offline_testing::SetTransferIdleMs(kIdleMs);

    // The faulted transfer.
    Transfer& faulted = NewTransfer(row.kind, "faulted");
    Arm(row.fault, faulted);
    ASSERT_EQ(OFFLINE_OK, Start(faulted));
    ASSERT_NE(UINT32_MAX, faulted.handle);
    if (ActsDuringTransfer(row.fault)) {
        ASSERT_TRUE(WaitFor([&] { return ReachedServer(faulted); }, std::chrono::seconds(30)));
        Act(row.fault, faulted);
    }
    Transfer* next = nullptr;
    if (row.fault == Fault::kHandleReused) {
        // The cancelled transfer's handle goes at once to a new one (made to
        // come back first), while the old transfer is still held at the server.
        next = &NewTransfer(row.kind, "next");
        ASSERT_TRUE(kem_testing::ReissueNext(faulted.handle));
        ASSERT_EQ(OFFLINE_OK, Start(*next));
        EXPECT_EQ(faulted.handle, next->handle);
    }
    if (row.expected.count == Expected::Count::kOne) {
        ASSERT_TRUE(WaitFor([&] { return faulted.ResultCount() >= 1; }, std::chrono::seconds(60)));
    }
    if (row.fault == Fault::kUninit) InitAgain();
    ASSERT_TRUE(WaitFor([&] { return WaitEngineIdle(); }, std::chrono::seconds(60)));

    // What the host heard, what the server kept, what is on the disk.
    CheckHeard(faulted, row.expected);
    CheckServerCopy(faulted, false);
    const bool cut = row.fault == Fault::kResetMidBody || row.fault == Fault::kStall || HostEnds(row.fault);
    CheckLocalFile(faulted, row.fault == Fault::kEmpty200 ? std::string() : faulted.content, cut);
    if (row.kind == Kind::kSingleUpload && row.fault == Fault::kEmpty200) {
        EXPECT_FALSE(server_->Find(alice_, faulted.name).has_value());
    }
    if (row.fault == Fault::kTokenExpired) {
        // The library logged in again on its own, and the new token works.
        auto calls = login_testing::NotifyCalls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(std::make_pair(1u, 0u), calls[0]);
        EXPECT_EQ(std::make_pair(0u, 0u), calls[1]);
    }

    // The next transfer of the same kind runs untouched on the same handle.
    server_->ClearRules();
    server_->SetUploadBase("");
    offline_testing::SetTransferIdleMs(0);
    if (row.fault == Fault::kLogout) LogInAlice();
    if (next == nullptr) {
        next = &NewTransfer(row.kind, "next");
        ASSERT_TRUE(kem_testing::ReissueNext(faulted.handle));
        ASSERT_EQ(OFFLINE_OK, Start(*next));
        EXPECT_EQ(faulted.handle, next->handle);
    }
    ASSERT_TRUE(WaitFor([&] { return next->ResultCount() >= 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor([&] { return WaitEngineIdle(); }, std::chrono::seconds(60)));
    std::vector<Heard> heard = next->Results();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(next->handle, heard[0].handle);
    if (next->kind == Kind::kDownload) {
        EXPECT_EQ(0u, heard[0].code);
        EXPECT_EQ(200u, heard[0].status);
    } else {
        // A mode-1 upload ends with its share link: the chain's code.
        EXPECT_EQ(0u, heard[0].code) << std::hex << "0x" << heard[0].code;
    }
    EXPECT_TRUE(heard[0].message.empty()) << heard[0].message;
    CheckServerCopy(*next, true);
    CheckLocalFile(*next, next->content, false);
    Settled(faulted);
    Settled(*next);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    return "Mode" + std::to_string(info.param.mode) + "_" + KindName(info.param.kind) + "_" +
           FaultName(info.param.fault) + TargetName(info.param.target) + (info.param.stuck ? "WhileStuck" : "");
}

INSTANTIATE_TEST_SUITE_P(Transfers, FaultMatrix, ::testing::ValuesIn(Rows()), RowName);

}  // namespace
