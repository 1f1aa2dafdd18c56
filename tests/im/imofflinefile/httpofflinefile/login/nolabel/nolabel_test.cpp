// A mode-1 login whose label scanner cannot be loaded answers 0x80061CC and
// keeps nothing of the login. The scanner is looked for only next to the
// engine's own object: one in the current folder is not taken. The error
// log names the path tried and the loader's reason.

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "login_fixture.h"

namespace login_testing {
namespace {

class MissingScannerTest : public LoginFixture {};

TEST_F(MissingScannerTest, CloudLoginIsRefusedAndReleasedCompletely) {
    kem_testing::TempDir cwd;
    {
        std::ifstream from(KEM_LABELSTUB_PATH, std::ios::binary);
        std::ofstream to(cwd.File("libLumoToolX86.so"), std::ios::binary);
        to << from.rdbuf();
    }
    char before[PATH_MAX] = {0};
    ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
    ASSERT_EQ(0, chdir(cwd.path().c_str()));

    // Errors only: the reason must be in the line a host sees at that level.
    OfflineLogConfig errors = {1, 10, const_cast<char*>(logDir_.path().c_str())};
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&errors));

    auto server = StartServer(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        uint32_t status = 0;
        EXPECT_EQ(OFFLINE_E_LABEL_LIBRARY_LOAD, LogIn(1, *server, &status));
        EXPECT_EQ(200u, status);  // the server let the user in; the engine does not keep it
        EXPECT_EQ("", HeldUserId());
        EXPECT_EQ("", HeldToken());
        EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
        EXPECT_EQ(nullptr, engine_fields().m_pstCurAuthSer);
        EXPECT_EQ(nullptr, engine_fields().refreshTokenTimer);
        EXPECT_EQ(nullptr, engine_fields().m_hLabelLibrary);
        EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, kem_offlinefile_release(0));
        EXPECT_EQ(OFFLINE_E_NO_SERVER, kem_offlinefile_logout());
    }
    ASSERT_EQ(0, chdir(before));

    ASSERT_EQ(OFFLINE_OK, engine().OfflineCloseLog());
    const std::string log = kem_testing::ReadFileText(logDir_.File("kem_offlinefile.log"));
    char exe[PATH_MAX] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const std::string tried = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/libLumoToolX86.so";
    EXPECT_NE(std::string::npos, log.find("Load GEBLIBRARY fail.")) << log;
    EXPECT_NE(std::string::npos, log.find("label library " + tried + " cannot be loaded: ")) << log;
    EXPECT_NE(std::string::npos, log.find("No such file or directory")) << log;

    // Never loaded: a check cannot be made.
    std::string file = cwd.File("a.txt");
    ASSERT_TRUE(kem_testing::WriteFileText(file, "LABEL 3\n"));
    EXPECT_EQ(OFFLINE_E_LABEL_LIBRARY_FUNCTION, engine().CheckLumoLabel(file.c_str(), 0, 3, 1));
    EXPECT_EQ(OFFLINE_OK, engine().CheckLumoLabel(file.c_str(), 0, 3, 2));

    // A login to the QV server needs no scanner.
    auto qv = StartServer(2);
    EXPECT_EQ(OFFLINE_OK, LogIn(2, *qv));
    EXPECT_EQ(std::to_string(qv->UserId(kUser)), HeldUserId());
}

}  // namespace
}  // namespace login_testing
