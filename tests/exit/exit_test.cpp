// Process exit with the library's threads in flight: each row starts a host
// program in a child process against a local file server, lets it reach its
// moment (for most rows: the server holds the reply of one request, so a
// library thread is inside that exchange), and lets its main return. The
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
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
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

bool Received(const FileServer& server, const std::string& method, const std::string& path) {
    for (const auto& r : server.Requests(Scheme::kHttps)) {
        if (r.method == method && r.Path() == path) return true;
    }
    return false;
}

bool WaitForRequest(const FileServer& server, const std::string& method, const std::string& path) {
    auto end = std::chrono::steady_clock::now() + kRequestBound;
    while (!Received(server, method, path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

enum class Host { kExit, kDlopen };

struct ExitCase {
    const char* row;
    Host host;
    const char* hostCase;
    // The request whose reply the server holds back; the host is let go once
    // the server has it. Empty: the host goes on its own.
    const char* holdMethod;
    const char* holdPath;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.row; }

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, EndsCleanlyEveryTime) {
    const ExitCase& c = GetParam();
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        kem_testing::TempDir dir;
        FileServer server(2);
        ASSERT_TRUE(server.StartHttps(Certs().server_cert_path, Certs().server_key_path));
        server.AddUser(kUser, kPassword);
        const std::string hold = c.holdPath;
        if (!hold.empty()) {
            kem_fileserver::Rule rule;
            rule.method = c.holdMethod;
            rule.path = hold;
            rule.fault.delay = std::chrono::minutes(5);  // until the server stops
            server.AddRule(rule);
        }

        std::vector<std::string> args = {c.host == Host::kExit ? KEM_EXIT_HOST : KEM_DLOPEN_HOST,
                                         c.hostCase,
                                         server.BaseUrl(Scheme::kHttps),
                                         Certs().ca_cert_path,
                                         dir.path(),
                                         kUser,
                                         kPassword};
        if (c.host == Host::kDlopen) args.push_back(KEM_LIBRARY);
        const std::string output = dir.File("host-output.txt");
        Child child;
        ASSERT_TRUE(child.Start(args, output));
        if (!hold.empty()) {
            EXPECT_TRUE(WaitForRequest(server, c.holdMethod, hold)) << "the host never sent " << hold;
        }
        child.Go();
        int status = 0;
        ASSERT_TRUE(child.Wait(hold.empty() ? kExitBoundFree : kExitBoundHeld, &status)) << "the host hangs at exit\n"
                                                     << kem_testing::ReadFileText(output);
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

// Transfers join this table as they land: an upload, a multi-part upload and
// a download whose exchange the server holds, each a case of the exit host.
INSTANTIATE_TEST_SUITE_P(
    Moments, ProcessExit,
    ::testing::Values(ExitCase{"DuringLogin", Host::kExit, "login", "POST", "/api/v2/login"},
                      ExitCase{"DuringServerProbe", Host::kExit, "login", "GET", "/api/v2/hello"},
                      ExitCase{"DuringLogoutWait", Host::kExit, "logout-wait", "DELETE", "/api/v1/auth/logout"},
                      ExitCase{"RightAfterLogout", Host::kExit, "after-logout", "", ""},
                      ExitCase{"RightAfterDeferredUninit", Host::kExit, "after-uninit", "POST", "/api/v2/login"},
                      ExitCase{"DuringTokenRefresh", Host::kExit, "refresh", "GET", "/api/v1/auth/token"},
                      ExitCase{"AfterRacingSessionCalls", Host::kExit, "racing-calls", "", ""},
                      ExitCase{"OpenSslServesTheHostsExitHandlers", Host::kExit, "openssl-at-exit", "", ""},
                      ExitCase{"AfterDlcloseLoadedOnly", Host::kDlopen, "loaded", "", ""},
                      ExitCase{"AfterDlcloseIdle", Host::kDlopen, "idle", "", ""},
                      ExitCase{"AfterDlcloseWithDeferredUninit", Host::kDlopen, "after-uninit", "POST",
                               "/api/v2/login"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.row); });

}  // namespace
