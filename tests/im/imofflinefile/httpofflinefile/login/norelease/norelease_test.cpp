// A label scanner that lacks one of its three functions is not used: the
// mode-1 login answers 0x80061CD and keeps nothing, and checks cannot be made.

#include <string>

#include <gtest/gtest.h>

#include "login_fixture.h"

namespace login_testing {
namespace {

class IncompleteScannerTest : public LoginFixture {};

TEST_F(IncompleteScannerTest, CloudLoginIsRefusedAndChecksCannotBeMade) {
    auto server = StartServer(1);
    uint32_t status = 0;
    EXPECT_EQ(OFFLINE_E_LABEL_LIBRARY_FUNCTION, LogIn(1, *server, &status));
    EXPECT_EQ(200u, status);
    EXPECT_EQ("", HeldUserId());
    EXPECT_EQ(OFFLINE_LOGOUT, engine_fields().m_enLogIn.load());
    EXPECT_EQ(nullptr, engine_fields().m_pstCurAuthSer);
    EXPECT_EQ(nullptr, engine_fields().m_hLabelLibrary);
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, kem_offlinefile_release(0));

    // The entry points found (SetCheckEnv, CheckFile) were not published.
    std::string file = logDir_.File("a.txt");
    ASSERT_TRUE(kem_testing::WriteFileText(file, "LABEL 4\n"));
    EXPECT_EQ(OFFLINE_E_LABEL_LIBRARY_FUNCTION, engine().CheckLumoLabel(file.c_str(), 0, 3, 1));

    {
        CHTTPOfflineImpl::CtrlGuard lock(engine());
        engine_fields().m_enServerMode = OFFLINE_SERVER_MODE_CLOUD;
    }
    EXPECT_EQ(OFFLINE_E_LABEL_LIBRARY_FUNCTION, engine().InitLumoLibrary(3));
    EXPECT_EQ(nullptr, engine_fields().m_hLabelLibrary);
}

}  // namespace
}  // namespace login_testing
