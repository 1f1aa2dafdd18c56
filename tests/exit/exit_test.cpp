// Process exit with the library's threads in flight: each row starts a host
// program in a child process against a local file server, lets it reach its
// moment (for most rows: the server holds a request of the host - its
// reply, or the rest of its body or of its reply's body - so a library thread
// is inside that exchange), and lets its main return. The
// child must end on its own, with status 0 and no sanitizer report, every
// time. A hang is the child still running after a generous bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fileserver/file_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

extern char** environ;

namespace {

using kem_fileserver::FileServer;
using kem_fileserver::Scheme;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Pw-alice-5120";
constexpr int kRuns = 5;
// From the host's go to its end. Far above what an exit takes, even under
// the sanitizers; with a held request, below the 10 s time-out of the
// session requests, so that an exit that waits for the held exchange shows
// as a hang. Without one the bound also covers the host's own work.
constexpr std::chrono::seconds kExitBoundHeld{8};
constexpr std::chrono::seconds kExitBoundFree{60};
constexpr std::chrono::seconds kRequestBound{30};

// The environment of a host: the test's own, with AddressSanitizer's
// interception of __tls_get_addr off. The runtime of this compiler takes a
// dynamic TLS block that happens to start 16 bytes into a page for one with
// a header of old glibc versions and reads the words before it as the
// block's bounds; the leak checker's scan at exit then faults in its tracer
// (google/sanitizers#1322). Threads of the loaded library that use its
// thread-local data get such blocks. Other builds ignore the setting.
std::vector<std::string> HostEnvironment() {
    constexpr const char* kAsanOptions = "ASAN_OPTIONS=";
    std::vector<std::string> env;
    std::string asan = std::string(kAsanOptions) + "intercept_tls_get_addr=0";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind(kAsanOptions, 0) == 0) {
            asan = entry + ":intercept_tls_get_addr=0";
        } else {
            env.push_back(entry);
        }
    }
    env.push_back(asan);
    return env;
}

// A host program in a child process: standard input is a pipe that Go()
// closes, standard output and error go to one file.
class Child {
public:
    ~Child() {
        Go();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Start(const std::vector<std::string>& args, const std::string& outputFile) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::vector<std::string> env = HostEnvironment();
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        goFd_ = fds[1];
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    void Go() {
        if (goFd_ >= 0) {
            close(goFd_);
            goFd_ = -1;
        }
    }

    // The child's wait status; false when it is still running after `limit`
    // (it is then killed).
    bool Wait(std::chrono::seconds limit, int* status) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pid_t done = waitpid(pid_, status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t pid_ = -1;
    int goFd_ = -1;
};

const kem_testing::TestCertificates& Certs() {
    static auto* dir = new kem_testing::TempDir;
    static auto* certs = new kem_testing::TestCertificates(kem_testing::MakeTestCertificates(dir->path()));
    return *certs;
}

enum class Host { kExit, kDlopen };

// How the server holds the request a row waits for.
enum class Held {
    kNothing,      // the host goes on its own
    kReply,        // the reply is held back
    kRequestBody,  // the server stops reading the body
    kReplyBody,    // the server stops sending the reply's body
};

constexpr size_t kHeldAfterBytes = 64 * 1024;

struct ExitCase {
    const char* row;
    Host host;
    const char* hostCase;
    Held held;
    // The requests that are held; the host is let go once the server has
    // `count` of them. A trailing '*' of the path matches a prefix.
    const char* method;
    const char* path;
    size_t count = 1;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.row; }

bool Matches(const ExitCase& c, const kem_fileserver::RecordedRequest& r) {
    const std::string path = c.path;
    if (r.method != c.method) return false;
    if (!path.empty() && path.back() == '*') return r.Path().compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return r.Path() == path;
}

bool WaitForHeldRequests(const FileServer& server, const ExitCase& c) {
    auto end = std::chrono::steady_clock::now() + kRequestBound;
    for (;;) {
        size_t held = 0;
        for (const auto& r : server.Requests(Scheme::kHttps)) held += Matches(c, r) ? 1 : 0;
        if (held >= c.count) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

kem_fileserver::Rule HoldRule(const ExitCase& c) {
    kem_fileserver::Rule rule;
    rule.method = c.method;
    rule.path = c.path;
    switch (c.held) {
        case Held::kReply:
            rule.fault.delay = std::chrono::minutes(5);  // until the server stops
            break;
        case Held::kRequestBody:
            rule.fault.action = kem_fileserver::Fault::Action::kStallRequestBody;
            break;
        case Held::kReplyBody:
            rule.fault.action = kem_fileserver::Fault::Action::kStallMidReplyBody;
            break;
        case Held::kNothing:
            break;
    }
    rule.fault.bytes = kHeldAfterBytes;  // a stall of 0 lasts until the server stops
    return rule;
}

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, EndsCleanlyEveryTime) {
    const ExitCase& c = GetParam();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        kem_testing::TempDir dir;
        FileServer server(2);
        ASSERT_TRUE(server.StartHttps(Certs().server_cert_path, Certs().server_key_path));
        const uint64_t owner = server.AddUser(kUser, kPassword);
        // A drive file for the hosts that download.
        const int32_t file = server.AddFile(owner, 0, "held.bin", std::string(1024 * 1024, 'd'));
        ASSERT_GT(file, 0);
        const bool held = c.held != Held::kNothing;
        if (held) server.AddRule(HoldRule(c));

        std::vector<std::string> args = {c.host == Host::kExit ? KEM_EXIT_HOST : KEM_DLOPEN_HOST,
                                         c.hostCase,
                                         server.BaseUrl(Scheme::kHttps),
                                         Certs().ca_cert_path,
                                         dir.path(),
                                         kUser,
                                         kPassword,
                                         "download=/api/v1/files/" + std::to_string(owner) + "/" +
                                             std::to_string(file) + "/content",
                                         "signature=" + server.Describe(file)->signature};
        if (c.host == Host::kDlopen) args.push_back(std::string("library=") + KEM_LIBRARY);
        const std::string output = dir.File("host-output.txt");
        Child child;
        ASSERT_TRUE(child.Start(args, output));
        if (held) {
            EXPECT_TRUE(WaitForHeldRequests(server, c)) << "the host never sent " << c.count << " of " << c.path << "\n"
                                                        << kem_testing::ReadFileText(output);
        }
        child.Go();
        int status = 0;
        ASSERT_TRUE(child.Wait(held ? kExitBoundHeld : kExitBoundFree, &status))
            << "the host hangs at exit\n" << kem_testing::ReadFileText(output);
        const std::string text = kem_testing::ReadFileText(output);
        EXPECT_TRUE(WIFEXITED(status)) << "the host died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                       << "\n"
                                       << text;
        if (WIFEXITED(status)) {
            EXPECT_EQ(0, WEXITSTATUS(status)) << text;
        }
        EXPECT_EQ(std::string::npos, text.find("Sanitizer")) << text;
        EXPECT_EQ(std::string::npos, text.find("runtime error")) << text;
        if (HasFailure()) return;
    }
}

// Uploads and downloads run against server mode 2 (parts of 1 MiB for the
// multi-part upload, three in flight). At the moment of its row the dlopen
// host uninitialises and unloads the library; with the service it only
// unloads, the service thread still running.
INSTANTIATE_TEST_SUITE_P(
    Moments, ProcessExit,
    ::testing::Values(
        ExitCase{"DuringLogin", Host::kExit, "login", Held::kReply, "POST", "/api/v2/login"},
        ExitCase{"DuringServerProbe", Host::kExit, "login", Held::kReply, "GET", "/api/v2/hello"},
        ExitCase{"DuringLogoutWait", Host::kExit, "logout-wait", Held::kReply, "DELETE", "/api/v1/auth/logout"},
        ExitCase{"RightAfterLogout", Host::kExit, "after-logout", Held::kNothing, "", ""},
        ExitCase{"RightAfterDeferredUninit", Host::kExit, "after-uninit", Held::kReply, "POST", "/api/v2/login"},
        ExitCase{"DuringTokenRefresh", Host::kExit, "refresh", Held::kReply, "GET", "/api/v1/auth/token"},
        ExitCase{"AfterRacingSessionCalls", Host::kExit, "racing-calls", Held::kNothing, "", ""},
        ExitCase{"OpenSslServesTheHostsExitHandlers", Host::kExit, "openssl-at-exit", Held::kNothing, "", ""},
        ExitCase{"DuringUploadBody", Host::kExit, "upload-mid-body", Held::kRequestBody, "PUT", "/upload/*"},
        ExitCase{"DuringThreeUploadParts", Host::kExit, "multipart-in-flight", Held::kRequestBody, "PUT",
                 "/upload/*", 3},
        ExitCase{"DuringDownloadBody", Host::kExit, "download-mid-body", Held::kReplyBody, "GET",
                 "/api/v1/files/*"},
        ExitCase{"DuringUploadResult", Host::kExit, "upload-result", Held::kNothing, "", ""},
        ExitCase{"DuringDownloadResult", Host::kExit, "download-result", Held::kNothing, "", ""},
        ExitCase{"RightAfterUploadResult", Host::kExit, "upload-result-returned", Held::kNothing, "", ""},
        ExitCase{"RightAfterDownloadResult", Host::kExit, "download-result-returned", Held::kNothing, "", ""},
        ExitCase{"DuringUploadInactivityExpiry", Host::kExit, "upload-expiry", Held::kRequestBody, "PUT",
                 "/upload/*"},
        ExitCase{"DuringDownloadInactivityExpiry", Host::kExit, "download-expiry", Held::kReplyBody, "GET",
                 "/api/v1/files/*"},
        ExitCase{"WithTheServiceWaitingForCommands", Host::kExit, "service-idle", Held::kNothing, "", ""},
        ExitCase{"DuringAServiceLogin", Host::kExit, "service-login", Held::kReply, "POST", "/api/v2/login"},
        ExitCase{"AfterDlcloseLoadedOnly", Host::kDlopen, "loaded", Held::kNothing, "", ""},
        ExitCase{"AfterDlcloseIdle", Host::kDlopen, "idle", Held::kNothing, "", ""},
        ExitCase{"AfterDlcloseWithDeferredUninit", Host::kDlopen, "after-uninit", Held::kReply, "POST",
                 "/api/v2/login"},
        ExitCase{"AfterDlcloseDuringUploadBody", Host::kDlopen, "upload-mid-body", Held::kRequestBody, "PUT",
                 "/upload/*"},
        ExitCase{"AfterDlcloseDuringThreeUploadParts", Host::kDlopen, "multipart-in-flight", Held::kRequestBody,
                 "PUT", "/upload/*", 3},
        ExitCase{"AfterDlcloseDuringDownloadBody", Host::kDlopen, "download-mid-body", Held::kReplyBody, "GET",
                 "/api/v1/files/*"},
        ExitCase{"AfterDlcloseDuringUploadResult", Host::kDlopen, "upload-result", Held::kNothing, "", ""},
        ExitCase{"AfterDlcloseDuringDownloadResult", Host::kDlopen, "download-result", Held::kNothing, "", ""},
        ExitCase{"AfterDlcloseWithTheServiceWaitingForCommands", Host::kDlopen, "service-idle", Held::kNothing, "",
                 ""},
        ExitCase{"AfterDlcloseDuringAServiceLogin", Host::kDlopen, "service-login", Held::kReply, "POST",
                 "/api/v2/login"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.row); });

}  // namespace
