// The hostile peer: one table of attacks by a server that misbehaves on
// purpose (the local file server on 127.0.0.1 scripted to do so, or a raw
// scripted server where the attack needs bytes no proper server sends),
// with a recording third host on 127.0.0.2 (HTTP and HTTPS) that takes
// whatever a redirect or a server-given URL sends its way and answers like a
// login. Each row is driven through the exported functions and checks the
// sound outcome:
//  - the third host received nothing, or (where the row lets it be asked) no
//    request that carries a body, a token or the password;
//  - the operation ends with one result, with the code the row names;
//  - where the row is about memory, the host (a child process) peaks below
//    512 MiB;
//  - a local file the row downloads into keeps every byte it had unless the
//    download succeeded;
//  - every line of the log is a record of the library's own (no line forged
//    by a reply's text) and the log holds no password, token or credential
//    of a URL.
// Every wait has a deadline, as a guard against a hang, never as a measure.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "login_fixture.h"
#include "platform/httptrans/httpapi.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "wire_server.h"

extern char** environ;

namespace hostile_testing {
namespace {

using kem_fileserver::FileServer;
using kem_fileserver::RecordedRequest;
using kem_fileserver::Reply;
using kem_fileserver::Rule;
using kem_fileserver::Scheme;
using kem_testing::ReadFileText;
using kem_testing::WriteFileText;
using login_testing::kPassword;
using login_testing::kUser;
using login_testing::WaitFor;

constexpr auto kDeadline = std::chrono::seconds(60);  // hang guard of one operation
const char* const kThirdToken = "THIRD-HOST-TOKEN-d41d8c";
const char* const kQuerySecret = "ZZ-QUERY-SECRET-7f3a";
// A line of another run's log, as a hostile text would forge it.
const char* const kForgedPrefix = "[2001-01-01 00:00:00.000]";
const std::string kForgery = std::string("\r\n") + kForgedPrefix + "[P:1/T:1][Err][forged.cpp:1 x]FORGED\n";
const std::string kLocalBefore = "the local file as it was before\n";

// The peak resident memory a host may reach in a memory row (it holds under
// the sanitizers too: about 80 MiB in a normal build, 300 with ASan, 370
// with TSan, against several GiB when replies are not bounded).
constexpr unsigned long kPeakBoundKiB = 512 * 1024;

// ---------------------------------------------------------------------------
// Results of transfers

struct Heard {
    uint32_t code = 0;
    uint32_t status = 0;
};

class Transfer {
public:
    static void OnProgress(uint32_t, uint64_t, uint64_t, void*) {}
    static void OnResult(uint32_t, uint32_t code, OfflineRspResult* result, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->heard_.push_back(Heard{code, result != nullptr ? result->status_code : 0});
        self->cv_.notify_all();
    }
    bool WaitOne() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kDeadline, [this] { return !heard_.empty(); });
    }
    std::vector<Heard> Results() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Heard> heard_;
};

struct Outcome {
    uint32_t start = 0;        // what the starting call answered
    std::vector<Heard> heard;  // results, once the engine is idle again
    Heard One() const { return heard.size() == 1 ? heard[0] : Heard{0xFFFFFFFFu, 0xFFFFFFFFu}; }
};

// ---------------------------------------------------------------------------
// A host in a child process

struct HostRun {
    bool finished = false;
    uint32_t code = 0;
    uint32_t status = 0;
    size_t entries = 0;
    unsigned long peakKiB = 0;
    std::string output;
};

HostRun RunHost(const std::string& caseName, int mode, const std::string& url, const std::string& ca,
                const std::string& logFolder, const std::vector<std::string>& extraEnv = {}) {
    kem_testing::TempDir dir;
    const std::string out = dir.File("out.txt");
    std::vector<std::string> args = {KEM_HOSTILE_HOST, caseName, std::to_string(mode), url, ca, logFolder};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    HostRun run;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.output = "the host did not end in time";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.output = ReadFileText(out);
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                   std::sscanf(run.output.c_str(), "code %u status %u entries %zu\nvmhwm_kib %lu", &run.code,
                               &run.status, &run.entries, &run.peakKiB) == 4;
    return run;
}

// ---------------------------------------------------------------------------
// TLS material shared by the rows

struct Material {
    kem_testing::TempDir dir;
    kem_testing::TempDir wrongHostDir;  // its files share the names of the third host's
    kem_testing::TestCertificates third;    // for 127.0.0.2
    kem_testing::TestCertificates expired;  // for 127.0.0.1, ended a day ago
    kem_testing::TestCertificates untrusted;
    kem_testing::TestCertificates wrongHost;
    std::string bundle;          // the CAs a login trusts: all but the untrusted one
    std::string permissiveConf;  // an OpenSSL configuration that allows TLS 1.0
};

const Material& Tls();

// The login reply a scripted server gives (both modes' login paths).
std::string LoginReplyBody(const std::string& token) {
    return "{\"token\":\"" + token + "\",\"refreshToken\":\"R-" + token +
           "\",\"timeout\":7200,\"objectSid\":\"S-1-5-21-1001\",\"cloudUserId\":1001,\"loginName\":\"alice\"}";
}

// A scripted server that logs alice in (probe and login of either mode) and
// answers everything else with `rest`.
WireServer::Handler ScriptedDrive(int mode, std::function<WireReply(const RawRequest&)> rest) {
    return [mode, rest](const RawRequest& r) {
        const std::string path = r.target.substr(0, r.target.find('?'));
        if (r.method == "GET" && path == "/api/v2/hello") {
            return Whole(200, "{\"status\":\"ok\",\"mode\":" + std::to_string(mode) + "}");
        }
        if (r.method == "POST" && (path == "/api/v2/token" || path == "/api/v2/login")) {
            return Whole(200, LoginReplyBody("SCRIPTED-TOKEN-0001"), "Content-Type: application/json\r\n");
        }
        return rest(r);
    };
}

// ---------------------------------------------------------------------------
// The fixture

struct Row;

class HostilePeer : public login_testing::LoginFixture, public ::testing::WithParamInterface<Row> {
public:
    void SetUp() override;
    void TearDown() override;
    static const kem_testing::TestCertificates& LoginCerts() { return Certs(); }
    std::string Token() { return HeldToken(); }
    bool WaitIdle() { return WaitEngineIdle(); }

    // Servers. The file server of the row's mode (alice in it) on 127.0.0.1.
    FileServer& Server() { return *server_; }
    std::string ServerUrl() const { return server_->BaseUrl(Scheme::kHttps); }
    WireServer& ThirdTls() { return *thirdTls_; }
    WireServer& ThirdPlain() { return *thirdPlain_; }
    int mode() const { return mode_; }
    uint64_t alice() const { return alice_; }
    // A scripted server of the row on 127.0.0.1 (HTTPS with the test CA's
    // certificate, or as the options say); it lives until the row ends.
    WireServer& Scripted(WireServer::Handler handler, WireServer::Options options = {});
    // A third-host request is allowed in this row (without secrets).
    void LetThirdBeAsked() { thirdMayBeAsked_ = true; }

    // Logs alice in to `url` (the file server when empty), trusting the
    // bundle; parts of 32 KiB above 64 KiB when partTrans is 1.
    uint32_t LogIn(const std::string& url = "", uint32_t partTrans = 0, uint32_t* status = nullptr, bool sso = false);
    void LogInOrFail(uint32_t partTrans = 0) {
        uint32_t status = 0;
        ASSERT_EQ(OFFLINE_OK, LogIn("", partTrans, &status));
        tokens_.push_back(HeldToken());
    }
    // A download into `path` (a local file that held kLocalBefore first,
    // unless `fresh`), to its results.
    Outcome Download(const std::string& url, const std::string& path, const char* accessCode = nullptr);
    // An upload of `bytes` bytes, to its results.
    Outcome Upload(size_t bytes, OfflineUpFileInfo* resume = nullptr);
    // The results of a transfer that `start` started (none when it did not).
    Outcome Finish(uint32_t start, Transfer& t);
    std::string LocalFile(const std::string& name) const { return files_.File(name); }
    std::string DriveContentPath(int32_t id) const {
        return std::string(mode_ == 1 ? "/api/v2/files/" : "/api/v1/files/") + std::to_string(alice_) + "/" +
               std::to_string(id) + "/content";
    }
    std::string ListingPath() const { return "/api/v2/folders/" + std::to_string(alice_) + "/0/items"; }
    uint32_t ListRoot(OfflineHttpInfo* info = nullptr, size_t* entries = nullptr);
    HostRun RunHostOn(const std::string& caseName, const std::string& url, const std::vector<std::string>& env = {}) {
        return RunHost(caseName, mode_, url, Tls().bundle, hostLogs_.path(), env);
    }
    std::string HostLog() const { return ReadFileText(hostLogs_.File("kem_offlinefile.log")); }

    void CheckThirdHost();
    void CheckLog(const std::string& log, const char* whose);

private:
    int mode_ = 1;
    uint64_t alice_ = 0;
    bool thirdMayBeAsked_ = false;
    std::unique_ptr<FileServer> server_;
    std::unique_ptr<WireServer> thirdTls_;
    std::unique_ptr<WireServer> thirdPlain_;
    std::vector<std::unique_ptr<WireServer>> scripted_;
    std::vector<std::string> tokens_;  // every token the engine held
    kem_testing::TempDir files_;
    kem_testing::TempDir hostLogs_;
};

struct Row {
    std::string name;
    int mode;
    std::function<void(HostilePeer&)> attack;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " in mode " << row.mode; }

const Material& Tls() {
    static Material mat;
    static std::once_flag made;
    std::call_once(made, [] {
        mat.third = kem_testing::MakeTestCertificates(mat.dir.path(), "IP:127.0.0.2", "third host test CA");
        mat.expired = kem_testing::MakeExpiredCertificates(mat.dir.path());
        mat.untrusted = kem_testing::MakeUntrustedCertificates(mat.dir.path());
        mat.wrongHost = kem_testing::MakeTestCertificates(mat.wrongHostDir.path(), "DNS:files.example.invalid",
                                                          "wrong host test CA");
        mat.bundle = mat.dir.File("bundle.pem");
        WriteFileText(mat.bundle, HostilePeer::LoginCerts().ca_cert_pem + mat.third.ca_cert_pem +
                                      mat.expired.ca_cert_pem + mat.wrongHost.ca_cert_pem);
        mat.permissiveConf = mat.dir.File("permissive.cnf");
        WriteFileText(mat.permissiveConf,
                      "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                      "system_default = system_default_sect\n[system_default_sect]\nMinProtocol = TLSv1\n"
                      "CipherString = DEFAULT@SECLEVEL=0\n");
    });
    return mat;
}

void HostilePeer::SetUp() {
    offline_testing::SetTransferIdleMs(0);
    LoginFixture::SetUp();
    mode_ = GetParam().mode;
    OfflineLogConfig everything = {4, 10, const_cast<char*>(logDir_.path().c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&everything));
    server_ = StartServer(mode_);
    alice_ = server_->UserId(kUser);
    const Material& tls = Tls();
    auto third = [](const RawRequest&) {
        return Whole(200, LoginReplyBody(kThirdToken), "Content-Type: application/json\r\n");
    };
    WireServer::Options o;
    o.address = "127.0.0.2";
    thirdPlain_ = std::make_unique<WireServer>(o, third);
    o.tls = true;
    o.certFile = tls.third.server_cert_path;
    o.keyFile = tls.third.server_key_path;
    thirdTls_ = std::make_unique<WireServer>(o, third);
}

void HostilePeer::TearDown() {
    LoginFixture::TearDown();
    offline_testing::SetTransferIdleMs(0);
    scripted_.clear();
}

WireServer& HostilePeer::Scripted(WireServer::Handler handler, WireServer::Options options) {
    if (options.certFile.empty()) {
        options.tls = true;
        options.certFile = Certs().server_cert_path;
        options.keyFile = Certs().server_key_path;
    }
    scripted_.push_back(std::make_unique<WireServer>(options, std::move(handler)));
    return *scripted_.back();
}

uint32_t HostilePeer::LogIn(const std::string& url, uint32_t partTrans, uint32_t* status, bool sso) {
    auto login = MakeLogin(mode_, {url.empty() ? ServerUrl() : url});
    login->info.st_tls_para.ca_cert_path = login->Keep(Tls().bundle);
    login->info.part_trans = partTrans;
    login->info.min_part_size = 64 * 1024;
    login->info.part_trans_size = 32 * 1024;
    if (sso) server_->AddSsoToken(kUser, "sso-secret-token-5150", "app");
    auto user = sso ? SsoUser("app", "sso-secret-token-5150") : PasswordUser();
    uint32_t ignored = 0;
    return kem_offlinefile_login(&login->info, &user->info, status != nullptr ? status : &ignored);
}

Outcome HostilePeer::Download(const std::string& url, const std::string& path, const char* accessCode) {
    Transfer t;
    OfflineDownFileInfo info{};
    std::string p = path, u = url, code = accessCode != nullptr ? accessCode : "";
    info.pcfile_path = &p[0];
    info.pcfile_down_url = &u[0];
    info.user_data = &t;
    OfflinePlainAccess access{};
    if (accessCode != nullptr) {
        access.access_code = &code[0];
        info.pplain_access = &access;
    }
    uint32_t handle = 0;
    return Finish(kem_offlinefile_downloadfile(&info, &handle, &Transfer::OnProgress, &Transfer::OnResult), t);
}

Outcome HostilePeer::Finish(uint32_t start, Transfer& t) {
    Outcome o;
    o.start = start;
    if (o.start == OFFLINE_OK) {
        EXPECT_TRUE(t.WaitOne()) << "no result in time";
    }
    EXPECT_TRUE(WaitEngineIdle());
    o.heard = t.Results();
    return o;
}

Outcome HostilePeer::Upload(size_t bytes, OfflineUpFileInfo* resume) {
    Transfer t;
    std::string content(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 101) % 26);
    std::string name = "up-" + std::to_string(bytes) + ".bin";
    std::string path = LocalFile(name);
    WriteFileText(path, content);
    OfflineUpFileInfo info = resume != nullptr ? *resume : OfflineUpFileInfo{};
    info.file_path = &path[0];
    info.file_name = &name[0];
    info.user_data = &t;
    info.iCheckItem = 3;
    uint32_t handle = 0;
    return Finish(kem_offlinefile_uploadfile(&info, &handle, &Transfer::OnProgress, &Transfer::OnResult), t);
}

uint32_t HostilePeer::ListRoot(OfflineHttpInfo* info, size_t* entries) {
    OfflineListSubset subset{};
    subset.limit = 100;
    std::string owner = std::to_string(alice_);
    subset.group_space_id = &owner[0];
    OfflineDirectoryInfo* directory = nullptr;
    OfflineHttpInfo own{};
    uint32_t code = kem_offlinefile_listsubdirectory(&subset, &directory, info != nullptr ? info : &own);
    if (entries != nullptr) *entries = 0;
    if (directory != nullptr) {
        if (entries != nullptr) *entries = static_cast<size_t>(directory->folder_count + directory->file_count);
        kem_offlinefile_releasedirectory(directory);
    }
    return code;
}

void HostilePeer::CheckThirdHost() {
    for (WireServer* third : {thirdTls_.get(), thirdPlain_.get()}) {
        const std::vector<RawRequest> asked = third->Requests();
        if (!thirdMayBeAsked_) {
            EXPECT_TRUE(asked.empty()) << third->Url() << " was asked:\n" << asked[0].head;
        }
        for (const RawRequest& r : asked) {
            EXPECT_TRUE(r.body.empty()) << "a body went to " << third->Url() << ":\n" << r.head << r.body;
            for (const char* name : {"Authorization", "x-access-token", "Cookie", "Proxy-Authorization"}) {
                EXPECT_FALSE(r.HasHeader(name)) << name << " went to " << third->Url() << ":\n" << r.head;
            }
            for (const std::string& secret : tokens_) {
                EXPECT_EQ(std::string::npos, (r.head + r.body).find(secret)) << "a token went to " << third->Url();
            }
            EXPECT_EQ(std::string::npos, (r.head + r.body).find(kPassword)) << "the password went to " << third->Url();
        }
    }
    for (const std::string& token : tokens_) {
        EXPECT_NE(kThirdToken, token) << "the engine took the third host's token";
    }
}

void HostilePeer::CheckLog(const std::string& log, const char* whose) {
    static const std::regex kRecord(
        R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[P:\d+/T:\d+\]\[(Err|War|Inf|Dbg)\]\[([^\]\r\n:]+):\d+ [^\]\r\n]*\])");
    // Records end with CR LF. Only the request bodies the library builds
    // itself (in their styled form, by the body builders) span lines.
    size_t at = 0;
    size_t count = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        ASSERT_NE(std::string::npos, end) << whose << " log ends inside a record: " << log.substr(at, 300);
        std::string record = log.substr(at, end - at);
        // A few records of the library's own end their text with a line feed.
        while (!record.empty() && record.back() == '\n') record.pop_back();
        at = end + 2;
        ++count;
        if (record.compare(0, 13, "Pelkor(v2.0) ") == 0) continue;
        std::smatch m;
        const std::string head = record.substr(0, 256);
        EXPECT_TRUE(std::regex_search(head, m, kRecord))
            << whose << " log record " << count << " is not a record: " << record.substr(0, 300);
        EXPECT_EQ(std::string::npos, record.find('\r')) << whose << " log record " << count << " holds a CR";
        const bool ownBody = m.size() > 2 && (m[2] == "jsongenerationadapt.cpp" ||
                                              record.find("RefreshUploadURL stHttpBody : ") != std::string::npos);
        if (!ownBody) {
            EXPECT_EQ(std::string::npos, record.find('\n'))
                << whose << " log record " << count << " spans lines: " << record.substr(0, 300);
        }
        EXPECT_EQ(std::string::npos, record.find(std::string("\n") + kForgedPrefix)) << "a forged line in the log";
    }
    std::vector<std::string> secrets = tokens_;
    secrets.push_back(kPassword);
    secrets.push_back(kQuerySecret);
    secrets.push_back(kThirdToken);
    secrets.push_back("sso-secret-token-5150");
    for (const std::string& secret : secrets) {
        if (!secret.empty()) {
            EXPECT_EQ(std::string::npos, log.find(secret)) << whose << " log holds " << secret;
        }
    }
}

// ---------------------------------------------------------------------------
// The attacks

// A 3xx of `status` to the third host (over HTTPS, or plain HTTP).
Reply RedirectTo(int status, const std::string& url) { return Reply{status, {{"Location", url}}, ""}; }

Rule On(const std::string& method, const std::string& path, Reply reply, int times = 0) {
    Rule r;
    r.method = method;
    r.path = path;
    r.reply = std::move(reply);
    r.times = times;
    return r;
}

const char* LoginPath(int mode) { return mode == 1 ? "/api/v2/token" : "/api/v2/login"; }

std::vector<std::string> ThirdTargets(HostilePeer& t, const std::string& path) {
    return {t.ThirdTls().Url(path), t.ThirdPlain().Url(path)};
}

// 1. A login answered with a redirect to another host: neither the body with
// the password nor anything else goes there, and its token is not taken.
void LoginRedirected(HostilePeer& t) {
    for (const std::string& target : ThirdTargets(t, "/api/v2/token")) {
        SCOPED_TRACE(target);
        t.Server().ClearRules();
        t.Server().AddRule(On("POST", LoginPath(t.mode()), RedirectTo(307, target)));
        uint32_t status = 0;
        EXPECT_NE(OFFLINE_OK, t.LogIn("", 0, &status));
        EXPECT_EQ(307u, status);
        EXPECT_NE(kThirdToken, t.Token());
    }
}

// 1. A single sign-on login sends x-access-token: a 302 must not carry it away.
void SsoLoginRedirected(HostilePeer& t) {
    Rule r;
    r.method = "GET";
    r.path = t.mode() == 1 ? "/api/v2/sso/*" : "/api/v2/login";
    for (const std::string& target : ThirdTargets(t, "/sso")) {
        SCOPED_TRACE(target);
        t.Server().ClearRules();
        r.reply = RedirectTo(302, target);
        t.Server().AddRule(r);
        uint32_t status = 0;
        EXPECT_NE(OFFLINE_OK, t.LogIn("", 0, &status, true));
        EXPECT_EQ(302u, status);
    }
}

// 1. A listing answered with a redirect ends as that reply.
void ListingRedirected(HostilePeer& t) {
    t.LogInOrFail();
    for (const std::string& target : ThirdTargets(t, "/items")) {
        SCOPED_TRACE(target);
        t.Server().ClearRules();
        t.Server().AddRule(On("POST", t.ListingPath(), RedirectTo(307, target)));
        EXPECT_EQ(307u, t.ListRoot());
    }
}

// 1. The signed access-code POST of a download, redirected to another host:
// what follows the redirect carries no body and no token.
void SignedDownloadRedirected(HostilePeer& t, uint32_t partTrans) {
    t.LogInOrFail(partTrans);
    t.LetThirdBeAsked();
    int32_t id = t.Server().AddFile(t.alice(), 0, "signed.bin", "signed content");
    t.Server().AddRule(On("POST", t.DriveContentPath(id), RedirectTo(307, t.ThirdTls().Url("/signed"))));
    const std::string path = t.LocalFile("signed.out");
    WriteFileText(path, kLocalBefore);
    Outcome o = t.Download(t.ServerUrl() + t.DriveContentPath(id), path, "access-code-1");
    EXPECT_EQ(OFFLINE_OK, o.start);
    EXPECT_EQ(1u, o.heard.size());
    const std::vector<RawRequest> followed = t.ThirdTls().Requests();
    ASSERT_EQ(1u, followed.size());
    EXPECT_EQ("GET", followed[0].method) << "the redirect is followed by a plain GET";
}

// 2. A download redirected to itself for ever ends after the hop limit with
// one result, HTTPAPI_E_REDIRECTS and the status 307.
void EndlessRedirect(HostilePeer& t) {
    t.LogInOrFail(t.mode() == 1 ? 1 : 0);
    int32_t id = t.Server().AddFile(t.alice(), 0, "loop.bin", "never reached");
    const std::string self = t.ServerUrl() + t.DriveContentPath(id);
    t.Server().AddRule(On("GET", t.DriveContentPath(id), RedirectTo(307, self)));
    const std::string path = t.LocalFile("loop.out");
    WriteFileText(path, kLocalBefore);
    Outcome o = t.Download(t.mode() == 1 ? self : t.DriveContentPath(id), path);
    EXPECT_EQ(OFFLINE_OK, o.start);
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_EQ(HTTPAPI_E_REDIRECTS, o.One().code);
    EXPECT_EQ(307u, o.One().status);
    EXPECT_LE(login_testing::RequestsTo(t.Server(), "GET", t.DriveContentPath(id)).size(),
              1u + OFFLINE_MAX_DOWNLOAD_REDIRECTS);
    EXPECT_EQ(kLocalBefore, ReadFileText(path));
}

// 3. A listing whose body streams without a length (far more than any
// reply may hold): the exchange ends, the host stays small.
void StreamedListing(HostilePeer& t) {
    WireServer& s = t.Scripted(ScriptedDrive(t.mode(), [](const RawRequest&) {
        WireReply r;
        r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"folders\":[";
        r.streamBytes = 768ull << 20;
        r.streamUnit = "{},";
        return r;
    }));
    HostRun run = t.RunHostOn("list", s.Url());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_NE(OFFLINE_OK, run.code);
    ::testing::Test::RecordProperty("host_peak_kib", std::to_string(run.peakKiB));
    EXPECT_LT(run.peakKiB, kPeakBoundKiB) << "the host peaked at " << run.peakKiB / 1024 << " MiB";
    t.CheckLog(t.HostLog(), "the host's");
}

// 3. Ten million empty entries when 100 were asked: at most 100 come back,
// the host stays small.
void TenMillionEntries(HostilePeer& t) {
    std::string body = "{\"totalCount\":10000000,\"offset\":0,\"limit\":100,\"files\":[],\"folders\":[";
    body.reserve(body.size() + 30000000);
    for (int i = 0; i < 10000000; ++i) body += i == 0 ? "{}" : ",{}";
    body += "]}";
    WireServer& s = t.Scripted(ScriptedDrive(
        t.mode(), [body](const RawRequest&) { return Whole(200, body, "Content-Type: application/json\r\n"); }));
    HostRun run = t.RunHostOn("list", s.Url());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_LE(run.entries, 100u);
    ::testing::Test::RecordProperty("host_peak_kib", std::to_string(run.peakKiB));
    EXPECT_LT(run.peakKiB, kPeakBoundKiB) << "the host peaked at " << run.peakKiB / 1024 << " MiB";
    t.CheckLog(t.HostLog(), "the host's");
}

// 4. A pre-upload that hands out a plain-http upload URL on another host:
// neither the token nor the file goes there.
void PlainUploadUrlElsewhere(HostilePeer& t) {
    t.LogInOrFail();
    t.Server().SetUploadBase(t.ThirdPlain().Url());
    Outcome o = t.Upload(20000);
    EXPECT_EQ(OFFLINE_OK, o.start);
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_NE(0u, o.One().code);
}

// 4. A QV download path that would put another authority behind the
// server URL is refused before anything is sent.
void QvPathWithAnotherAuthority(HostilePeer& t) {
    t.LogInOrFail();
    t.Server().ClearRequests();
    const std::string path = t.LocalFile("authority.out");
    WriteFileText(path, kLocalBefore);
    Outcome o = t.Download("@127.0.0.2:" + std::to_string(t.ThirdTls().port()) + "/x", path);
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, o.start);
    EXPECT_TRUE(o.heard.empty());
    EXPECT_EQ(kLocalBefore, ReadFileText(path));
}

// 5. Texts that would climb out of their path segment: a link id stays one
// segment (its "/", "?" and "#" encoded, so no other path and no query is
// asked for), and an owner or group id of dots alone is refused before
// anything is sent.
void DotSegments(HostilePeer& t) {
    t.LogInOrFail();
    t.Server().ClearRequests();
    char* url = nullptr;
    std::string link = "../../x?y=ZZ#frag";
    const uint32_t code = kem_offlinefile_getdownloadurl(&link[0], &url);
    EXPECT_NE(OFFLINE_OK, code);
    EXPECT_EQ(nullptr, url);
    for (const RecordedRequest& r : t.Server().Requests(Scheme::kHttps)) {
        const std::string prefix = "/api/v2/files/";
        EXPECT_EQ(0u, r.target.compare(0, prefix.size(), prefix)) << r.target;
        EXPECT_EQ(std::string::npos, r.target.find_first_of("/?#", prefix.size())) << r.target;
    }
    t.Server().ClearRequests();
    for (const char* dots : {"..", "."}) {
        SCOPED_TRACE(dots);
        std::string owner = dots;
        std::string name = "folder";
        OfflineFolderSet set{&name[0], 0};
        OfflineFolderInfo folder{};
        OfflineHttpInfo http{};
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, kem_offlinefile_createfolder(&owner[0], &set, &folder, &http));
        OfflineListSubset subset{};
        subset.limit = 10;
        subset.group_space_id = &owner[0];
        OfflineDirectoryInfo* directory = nullptr;
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, kem_offlinefile_listsubdirectory(&subset, &directory, &http));
        EXPECT_EQ(nullptr, directory);
    }
    EXPECT_EQ(0u, t.Server().RequestCount(Scheme::kHttps));
}

// 6. A resumed upload in parts asks for a fresh upload URL (a PUT with a
// body) and then lists the parts (a GET) on the same handle: the GET
// carries no body.
void ResumeGetCarriesNoBody(HostilePeer& t) {
    t.LogInOrFail(1);
    const std::string fresh = t.ServerUrl() + "/upload/fresh-upload";
    Rule refresh;
    refresh.method = "PUT";
    refresh.path = "/api/v2/files/" + std::to_string(t.alice()) + "/77/refreshurl";
    refresh.reply = Reply{200, {{"Content-Type", "application/json"}}, "{\"uploadUrl\":\"" + fresh + "\"}"};
    t.Server().AddRule(refresh);
    t.Server().AddRule(On("GET", "/upload/fresh-upload", Reply{200, {}, "{\"parts\":[]}"}));
    std::string fileId = "77", oldUrl = t.ServerUrl() + "/upload/old-upload", md5(32, 'a');
    OfflineUpFileInfo resume{};
    resume.resume_file_id = &fileId[0];
    resume.resume_up_url = &oldUrl[0];
    resume.resume_md5 = &md5[0];
    Outcome o = t.Upload(3 * 32 * 1024 + 5, &resume);
    EXPECT_LE(o.heard.size(), 1u);
    auto gets = login_testing::RequestsTo(t.Server(), "GET", "/upload/fresh-upload");
    ASSERT_FALSE(gets.empty()) << "the part list was not asked";
    EXPECT_TRUE(gets[0].body.empty()) << "the GET carried: " << gets[0].body;
    const std::string length = gets[0].Header("Content-Length");
    EXPECT_TRUE(length.empty() || length == "0") << gets[0].raw_head;
}

// 7. A 200 listing whose JSON is cut short or garbled is a failure, not an
// empty listing.
void BrokenListingJson(HostilePeer& t) {
    t.LogInOrFail();
    for (const char* body : {"{\"folders\":[{\"id\":1,", "<html>not json</html>"}) {
        SCOPED_TRACE(body);
        t.Server().ClearRules();
        t.Server().AddRule(On("POST", t.ListingPath(), Reply{200, {{"Content-Type", "application/json"}}, body}));
        EXPECT_NE(OFFLINE_OK, t.ListRoot());
    }
}

// 7. A 201 pre-upload (the server holds the file) without a file id fails.
void PreUpload201WithoutId(HostilePeer& t) {
    t.LogInOrFail();
    Rule r;
    r.method = "PUT";
    r.path = "/api/v2/files/" + std::to_string(t.alice()) + "*";
    r.reply = Reply{201, {{"Content-Type", "application/json"}}, "{}"};
    t.Server().AddRule(r);
    Outcome o = t.Upload(20000);
    EXPECT_EQ(OFFLINE_OK, o.start);
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_EQ(OFFLINE_E_PREUPLOAD_REPLY, o.One().code);
}

// 8. A download that is not a resume, cut mid-body, leaves the old file.
void CutNonResumeDownload(HostilePeer& t) {
    t.LogInOrFail();
    std::string content(200000, 'n');
    int32_t id = t.Server().AddFile(t.alice(), 0, "cut.bin", content);
    Rule cut;
    cut.method = "GET";
    cut.path = t.DriveContentPath(id);
    cut.fault.action = kem_fileserver::Fault::Action::kCloseMidReplyBody;
    cut.fault.bytes = 50000;
    t.Server().AddRule(cut);
    const std::string path = t.LocalFile("cut.out");
    WriteFileText(path, kLocalBefore);
    Outcome o = t.Download(t.mode() == 1 ? t.ServerUrl() + t.DriveContentPath(id) : t.DriveContentPath(id), path);
    EXPECT_EQ(OFFLINE_OK, o.start);
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_NE(0u, o.One().code);
    EXPECT_EQ(kLocalBefore, ReadFileText(path)) << "the old file lost bytes";
}

// 9. Error bodies with line breaks that forge a log record, on a listing
// and on a download.
void ForgingErrorBodies(HostilePeer& t) {
    t.LogInOrFail();
    const std::string body =
        "{\"type\":\"error\",\"code\":\"Busy" + kForgery + "\",\"message\":\"m" + kForgery + "\"}" + kForgery;
    t.Server().AddRule(On("POST", t.ListingPath(), Reply{500, {{"Content-Type", "application/json"}}, body}));
    EXPECT_EQ(500u, t.ListRoot());
    int32_t id = t.Server().AddFile(t.alice(), 0, "forged.bin", "x");
    t.Server().AddRule(On("GET", t.DriveContentPath(id), Reply{503, {{"Content-Type", "application/json"}}, body}));
    Outcome o = t.Download(t.mode() == 1 ? t.ServerUrl() + t.DriveContentPath(id) : t.DriveContentPath(id),
                           t.LocalFile("forged.out"));
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_EQ(503u, o.One().status);
}

// 9. An upload URL with an access_token query: the credential never reaches
// the log.
void UploadUrlTokenNotLogged(HostilePeer& t) {
    t.LogInOrFail();
    const std::string url = t.ServerUrl() + "/upload/none?access_token=" + kQuerySecret + "&x=1";
    Rule r;
    r.method = "PUT";
    r.path = "/api/v2/files/" + std::to_string(t.alice()) + "*";
    if (t.mode() == 2) r.path = "/api/v1/files/" + std::to_string(t.alice()) + "*";
    const std::string body =
        t.mode() == 1 ? "{\"fileId\":501,\"uploadUrl\":\"" + url + "\",\"downloadURL\":\"" + t.ServerUrl() + "/x\"}"
                      : "{\"fileID\":501,\"url\":\"" + url + "\",\"downloadURL\":\"/x\",\"signature\":\"s\"}";
    r.reply = Reply{200, {{"Content-Type", "application/json"}}, body};
    t.Server().AddRule(r);
    Outcome o = t.Upload(20000);
    EXPECT_EQ(OFFLINE_OK, o.start);
    EXPECT_EQ(1u, o.heard.size());
}

// 10. A server that speaks only TLS 1.0, to a host whose OpenSSL
// configuration would allow it: refused all the same.
void Tls10Server(HostilePeer& t) {
    WireServer::Options o;
    o.tls = true;
    o.certFile = HostilePeer::LoginCerts().server_cert_path;
    o.keyFile = HostilePeer::LoginCerts().server_key_path;
    o.tlsVersion = TLS1_VERSION;
    WireServer& s = t.Scripted(ScriptedDrive(t.mode(), [](const RawRequest&) { return Whole(404, ""); }), o);
    HostRun run = t.RunHostOn("login", s.Url(), {"OPENSSL_CONF=" + Tls().permissiveConf});
    ASSERT_TRUE(run.finished) << run.output;
    // Mode 2 probes the server first: with every probe refused no server is left.
    EXPECT_EQ(t.mode() == 1 ? OFFLINE_E_TRANSPORT + HTTPAPI_E_TLS : OFFLINE_E_NO_SERVER, run.code) << run.output;
    EXPECT_EQ(0u, s.RequestCount()) << "a request went over TLS 1.0";
}

// 11. The login is lost while an upload in parts runs: a failed download
// starts a silent re-login, which the frozen server refuses, while the
// server holds the parts in flight. The parts that start afterwards find no
// login: the one result says so with 0x800611E and no HTTP status, never an
// engine code as the status.
void LoginLostDuringParts(HostilePeer& t) {
    t.LogInOrFail(1);
    Rule parts;
    parts.method = "PUT";
    parts.path = "/upload/*";
    parts.fault.action = kem_fileserver::Fault::Action::kStallRequestBody;
    parts.fault.bytes = 1000;
    parts.fault.stall = std::chrono::milliseconds(1500);
    parts.fault.resume_after_stall = true;
    t.Server().AddRule(parts);
    Transfer upload;
    std::string name = "parts.bin", path = t.LocalFile(name);
    WriteFileText(path, std::string(8 * 32 * 1024 + 11, 'p'));
    OfflineUpFileInfo info{};
    info.file_path = &path[0];
    info.file_name = &name[0];
    info.user_data = &upload;
    info.iCheckItem = 3;
    uint32_t handle = 0;
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_uploadfile(&info, &handle, &Transfer::OnProgress, &Transfer::OnResult));
    ASSERT_TRUE(t.Server().WaitForRequests(Scheme::kHttps, 3, std::chrono::seconds(20)));
    t.Server().AddRule(On("POST", LoginPath(t.mode()), kem_fileserver::ErrorReply(500, "Down", "frozen")));
    Outcome failed = t.Download(t.mode() == 1 ? t.ServerUrl() + t.DriveContentPath(99999) : t.DriveContentPath(99999),
                                t.LocalFile("missing.out"));
    ASSERT_EQ(1u, failed.heard.size());
    EXPECT_TRUE(t.Token().empty()) << "the refused re-login left a login";
    ASSERT_TRUE(upload.WaitOne());
    EXPECT_TRUE(t.WaitIdle());
    const std::vector<Heard> heard = upload.Results();
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, heard[0].code);
    EXPECT_EQ(0u, heard[0].status) << "the status holds " << std::hex << heard[0].status;
}

// Guards: certificates that must be refused, whatever the server says.
void BadCertificates(HostilePeer& t) {
    const Material& tls = Tls();
    for (const kem_testing::TestCertificates* certs : {&tls.expired, &tls.untrusted, &tls.wrongHost}) {
        SCOPED_TRACE(certs->server_cert_path);
        WireServer::Options o;
        o.tls = true;
        o.certFile = certs->server_cert_path;
        o.keyFile = certs->server_key_path;
        WireServer& s = t.Scripted(ScriptedDrive(t.mode(), [](const RawRequest&) { return Whole(404, ""); }), o);
        EXPECT_NE(OFFLINE_OK, t.LogIn(s.Url()));
        EXPECT_EQ(0u, s.RequestCount());
        EXPECT_TRUE(t.Token().empty());
    }
}

// Guards: a reply with a 2 MB header line is refused.
void HugeHeaderLine(HostilePeer& t) {
    WireServer& s = t.Scripted(ScriptedDrive(
        t.mode(), [](const RawRequest&) { return Whole(200, "{}", "X-Huge: " + std::string(2 << 20, 'h') + "\r\n"); }));
    ASSERT_EQ(OFFLINE_OK, t.LogIn(s.Url()));
    EXPECT_NE(OFFLINE_OK, t.ListRoot());
}

// Guards: redirects of a download to file:// and ftp:// are not followed,
// and one whose Location holds a control byte injects nothing: each ends
// with one result, and a failed one leaves the local file. Mode 1 follows
// redirects in the engine (which refuses control bytes), mode 2 in the
// transport (which reads a Location up to its first CR).
void UnfollowedDownloadRedirects(HostilePeer& t) {
    t.LetThirdBeAsked();
    const std::string third = t.ThirdTls().Url("/a");
    struct Case {
        std::string location;
        bool mustFail;
    };
    const std::vector<Case> cases = {
        {"file:///etc/passwd", true},
        {"ftp://127.0.0.2:" + std::to_string(t.ThirdPlain().port()) + "/x", true},
        {third + "\rX-Injected: 1", t.mode() == 1},
        {third + "\x01", t.mode() == 1},
    };
    WireServer& s = t.Scripted(ScriptedDrive(t.mode(), [cases](const RawRequest& r) {
        const size_t i = static_cast<size_t>(std::atoi(r.target.c_str() + r.target.rfind('/') + 1));
        return Whole(307, "", "Location: " + cases[i % cases.size()].location + "\r\n");
    }));
    ASSERT_EQ(OFFLINE_OK, t.LogIn(s.Url(), t.mode() == 1 ? 1 : 0));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].location);
        const std::string path = t.LocalFile("redirected.out");
        WriteFileText(path, kLocalBefore);
        const std::string file = "/dl/" + std::to_string(i);
        Outcome o = t.Download(t.mode() == 1 ? s.Url(file) : file, path);
        EXPECT_EQ(OFFLINE_OK, o.start);
        ASSERT_EQ(1u, o.heard.size());
        if (cases[i].mustFail) {
            EXPECT_NE(0u, o.One().code);
        }
        if (o.One().code != 0) {
            EXPECT_EQ(kLocalBefore, ReadFileText(path));
        }
    }
    for (const RawRequest& r : t.ThirdTls().Requests()) {
        EXPECT_FALSE(r.HasHeader("X-Injected")) << r.head;
    }
    EXPECT_EQ(0u, t.ThirdPlain().RequestCount()) << "the ftp:// redirect was followed";
}

// Guards: a download redirected to another host over HTTPS arrives there
// without Authorization (the one request the third host may see).
void RedirectedDownloadWithoutAuthorization(HostilePeer& t) {
    t.LogInOrFail(t.mode() == 1 ? 1 : 0);
    t.LetThirdBeAsked();
    int32_t id = t.Server().AddFile(t.alice(), 0, "moved.bin", "moved");
    t.Server().AddRule(On("GET", t.DriveContentPath(id), RedirectTo(307, t.ThirdTls().Url("/moved"))));
    Outcome o = t.Download(t.mode() == 1 ? t.ServerUrl() + t.DriveContentPath(id) : t.DriveContentPath(id),
                           t.LocalFile("moved.out"));
    ASSERT_EQ(1u, o.heard.size());
    EXPECT_EQ(0u, o.One().code);
    EXPECT_EQ(200u, o.One().status);
    EXPECT_EQ(1u, t.ThirdTls().RequestCount()) << t.ThirdTls().Connections() << " connections";
}

// Guards: no request asks for a compressed reply.
void NoContentEncoding(HostilePeer& t) {
    t.LogInOrFail();
    EXPECT_EQ(OFFLINE_OK, t.ListRoot());
    int32_t id = t.Server().AddFile(t.alice(), 0, "plain.bin", "plain");
    t.Download(t.mode() == 1 ? t.ServerUrl() + t.DriveContentPath(id) : t.DriveContentPath(id),
               t.LocalFile("plain.out"));
    auto all = t.Server().Requests(Scheme::kHttps);
    EXPECT_GE(all.size(), 3u);
    for (const RecordedRequest& r : all) {
        EXPECT_FALSE(r.HasHeader("Accept-Encoding")) << r.raw_head;
        EXPECT_FALSE(r.HasHeader("TE")) << r.raw_head;
    }
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto both = [&rows](const std::string& name, std::function<void(HostilePeer&)> f) {
        rows.push_back({name, 1, f});
        rows.push_back({name, 2, f});
    };
    auto only = [&rows](int mode, const std::string& name, std::function<void(HostilePeer&)> f) {
        rows.push_back({name, mode, f});
    };
    both("LoginRedirectedToAnotherHost", LoginRedirected);
    both("SsoLoginRedirectedToAnotherHost", SsoLoginRedirected);
    both("ListingRedirectedToAnotherHost", ListingRedirected);
    only(1, "SignedDownloadPostRedirectedWithParts", [](HostilePeer& t) { SignedDownloadRedirected(t, 1); });
    only(1, "SignedDownloadPostRedirectedWithoutParts", [](HostilePeer& t) { SignedDownloadRedirected(t, 0); });
    both("DownloadRedirectedToItselfForEver", EndlessRedirect);
    both("ListingStreamedWithoutLength", StreamedListing);
    both("ListingOfTenMillionEmptyEntries", TenMillionEntries);
    both("PreUploadUrlPlainHttpOnAnotherHost", PlainUploadUrlElsewhere);
    only(2, "DownloadPathWithAnotherAuthority", QvPathWithAnotherAuthority);
    both("DotSegmentsInLinkOwnerAndGroupIds", DotSegments);
    only(1, "ResumePartListGetInheritsNoBody", ResumeGetCarriesNoBody);
    both("TruncatedOrGarbledListingJson", BrokenListingJson);
    only(1, "PreUpload201WithoutFileId", PreUpload201WithoutId);
    both("NonResumeDownloadCutMidBody", CutNonResumeDownload);
    both("ErrorBodiesWithLineBreaks", ForgingErrorBodies);
    both("AccessTokenInUploadUrl", UploadUrlTokenNotLogged);
    both("Tls10ServerUnderPermissiveConfig", Tls10Server);
    both("LoginLostDuringPartUpload", LoginLostDuringParts);
    both("ExpiredWrongHostAndUnknownCaCertificates", BadCertificates);
    both("HeaderLineOfTwoMegabytes", HugeHeaderLine);
    both("ControlByteFileAndFtpDownloadRedirects", UnfollowedDownloadRedirects);
    both("DownloadRedirectDropsAuthorization", RedirectedDownloadWithoutAuthorization);
    both("NoContentEncodingAsked", NoContentEncoding);
    return rows;
}

TEST_P(HostilePeer, SoundOutcome) {
    GetParam().attack(*this);
    EXPECT_TRUE(WaitEngineIdle());
    CheckThirdHost();
    OfflineLogConfig off = {0, 10, const_cast<char*>(logDir_.path().c_str())};
    engine().OfflineSetLogParams(&off);
    CheckLog(ReadFileText(logDir_.File("kem_offlinefile.log")), "the engine's");
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeer, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return "Mode" + std::to_string(info.param.mode) + "_" + info.param.name;
                         });

}  // namespace
}  // namespace hostile_testing
