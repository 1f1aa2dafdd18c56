// The standalone program: it starts, reports where it listens, serves with
// the CA it wrote, and stops on SIGTERM.
#include "client.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs_test {
namespace {

class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts the program and waits for its ready file; false on failure.
    bool Start(std::vector<std::string> args) {
        ready_ = dir_.File("ready.txt");
        args.insert(args.begin(), KEM_FILESERVER_PROGRAM);
        args.push_back("--ready-file");
        args.push_back(ready_);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(ready_);
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream words(line);
                std::string key, value, extra;
                words >> key >> value >> extra;
                lines_.emplace_back(key, value + (extra.empty() ? "" : " " + extra));
                if (key == "ready") return true;
            }
            lines_.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<std::string> Values(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : lines_) {
            if (k == key) out.push_back(v);
        }
        return out;
    }

    kem_testing::TempDir dir_;
    std::string ready_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::string>> lines_;
};

TEST_F(ProgramTest, ServesOverTlsWithTheCaItWroteAndStopsOnSigterm) {
    std::string certs = dir_.File("certs");
    ASSERT_TRUE(Start({"--mode", "1", "--port", "0", "--tls", "--cert-dir", certs, "--http-port", "0", "--user",
                       "alice:pw-alice", "--group", "team:alice"}));
    std::vector<std::string> urls = Values("listening");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(urls[1].rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_EQ(Values("ca"), std::vector<std::string>{certs + "/ca.pem"});
    ASSERT_EQ(Values("user").size(), 1u);
    EXPECT_EQ(Values("user")[0].rfind("alice ", 0), 0u);
    EXPECT_EQ(Values("group").size(), 1u);

    Request login;
    login.method = "POST";
    login.url = urls[0] + "/api/v2/token";
    login.body = R"({"appId":"dovrix","loginName":"alice","password":"pw-alice"})";
    login.ca_file = certs + "/ca.pem";
    Response r = Perform(login);
    EXPECT_EQ(r.status, 200) << r.body;
    Request hello;
    hello.url = urls[1] + "/api/v2/hello";
    EXPECT_EQ(Perform(hello).status, 200);

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Given a certificate, the program serves with it: restarted on the same
// port, it is trusted by the same CA as before.
TEST_F(ProgramTest, WithAGivenCertificateARestartOnThePortKeepsTheTrust) {
    kem_testing::TempDir certDir;
    kem_testing::TestCertificates certs = kem_testing::MakeTestCertificates(certDir.path());
    std::string port = "0";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "restart");
        ASSERT_TRUE(Start({"--mode", "2", "--port", port, "--tls", "--cert", certs.server_cert_path, "--key",
                           certs.server_key_path, "--user", "alice:pw-alice"}));
        std::vector<std::string> urls = Values("listening");
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_TRUE(Values("ca").empty());
        if (round == 0) {
            port = urls[0].substr(urls[0].rfind(':') + 1);
        } else {
            EXPECT_EQ(urls[0], "https://127.0.0.1:" + port);
        }
        Request login;
        login.method = "POST";
        login.url = urls[0] + "/api/v2/login";
        login.body = R"({"appId":"dovrix","loginName":"alice","password":"pw-alice"})";
        login.ca_file = certs.ca_cert_path;
        Response r = Perform(login);
        EXPECT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, 200) << r.body;
        ASSERT_EQ(kill(pid_, SIGKILL), 0);
        ASSERT_EQ(waitpid(pid_, nullptr, 0), pid_);
        pid_ = -1;
        lines_.clear();
        std::remove(ready_.c_str());
    }
}

TEST_F(ProgramTest, WithoutUsersItMakesADemoUserWithARandomPassword) {
    ASSERT_TRUE(Start({"--mode", "2"}));
    std::vector<std::string> urls = Values("listening");
    ASSERT_EQ(urls.size(), 1u);
    ASSERT_EQ(Values("password").size(), 1u);
    std::string password = Values("password")[0].substr(5);  // after "demo "
    EXPECT_EQ(password.size(), 16u);
    Request login;
    login.method = "POST";
    login.url = urls[0] + "/api/v2/login";
    login.body = R"({"appId":"dovrix","loginName":"demo","password":")" + password + R"("})";
    EXPECT_EQ(Perform(login).status, 200);
}

TEST_F(ProgramTest, PlacesTheGivenFilesInTheUsersDrive) {
    std::string local = dir_.File("notes.txt");
    std::string content(5000, 'n');
    ASSERT_TRUE(kem_testing::WriteFileText(local, content));
    ASSERT_TRUE(Start({"--mode", "1", "--user", "alice:pw-alice", "--file", "alice:" + local}));
    ASSERT_EQ(Values("file").size(), 1u);
    std::string user = Values("user")[0].substr(6);  // after "alice "
    std::string id = Values("file")[0].substr(6);
    std::string url = Values("listening")[0];
    Request login;
    login.method = "POST";
    login.url = url + "/api/v2/token";
    login.body = R"({"appId":"dovrix","loginName":"alice","password":"pw-alice"})";
    Response r = Perform(login);
    ASSERT_EQ(r.status, 200) << r.body;
    Request get;
    get.url = url + "/api/v2/files/" + user + "/" + id + "/content";
    get.headers.push_back("Authorization: " + r.Json()["token"].asString());
    Response file = Perform(get);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, content);
}

TEST_F(ProgramTest, RefusesBadArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--mode", "3"}, {"--port", "1"},
                                          {"--mode", "1", "--tls"}, {"--mode", "1", "--tls", "--cert", "c.pem"},
                                          {"--mode", "1", "--tls", "--cert-dir", "d", "--cert", "c", "--key", "k"},
                                          {"--mode", "1", "--user", "nopassword"},
                                          {"--mode", "1", "--file", "nologin"}}) {
        args.insert(args.begin(), KEM_FILESERVER_PROGRAM);
        std::string command;
        for (const auto& a : args) command += "'" + a + "' ";
        int status = std::system((command + ">/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << command;
    }
}

}  // namespace
}  // namespace fs_test
