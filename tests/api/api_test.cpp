// The exported functions: they reach the one engine object, report missing
// arguments (and still call the engine), and answer what the engine answers.

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "platform/exception/kem_exception_testing.h"
#include "support/temp_dir.h"

namespace {

void Progress(uint32_t, uint64_t, uint64_t, void*) {}
void Result(uint32_t, uint32_t, OfflineRspResult*, void*) {}

constexpr uint32_t kAnyFailure = 0xFFFFFFFFu;  // the operation's own code, not 0

struct ExportCase {
    const char* name;
    std::function<uint32_t()> call;
    std::vector<std::string> reported;
    uint32_t expected;  // kAnyFailure: any code but 0
};

std::vector<std::string> ReportedArguments(const char* exportName) {
    std::vector<std::string> names;
    for (const kem_testing::ExceptionReport& r : kem_testing::TakeExceptionReports()) {
        EXPECT_EQ(kem_testing::ExceptionReport::kParamNullPtr, r.kind);
        EXPECT_EQ(exportName, r.function);
        EXPECT_EQ("offline", r.module);
        names.push_back(r.arg);
    }
    return names;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { (void)kem_testing::TakeExceptionReports(); }
    void TearDown() override { kem_offlinefile_uninit(); }
};

TEST_F(ApiTest, ExportsReachTheOneEngineObject) {
    IHttpOfflineFile* engine = GetOfflineInstance();
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(engine, GetOfflineInstance());
    EXPECT_EQ(static_cast<IHttpOfflineFile*>(&CHTTPOfflineImpl::Instance()), engine);

    kem_testing::TempDir logs;
    OfflineConfig config{};
    config.st_log_config.pcfile_path = const_cast<char*>(logs.path().c_str());
    config.ui_handle_num = 4;
    ASSERT_EQ(OFFLINE_OK, kem_offlinefile_init(&config));
    EXPECT_EQ(OFFLINE_SDK_INITED, CHTTPOfflineImpl::Instance().GetInitState());
    // The object's own slot sees the export's work.
    EXPECT_EQ(OFFLINE_E_ALREADY_INITIALIZED, engine->OfflineJustInit(&config));
    EXPECT_EQ(OFFLINE_OK, kem_offlinefile_uninit());
    EXPECT_EQ(OFFLINE_SDK_UNINIT, CHTTPOfflineImpl::Instance().GetInitState());
    EXPECT_TRUE(kem_testing::TakeExceptionReports().empty());
}

TEST_F(ApiTest, MissingArgumentsAreReportedAndTheEngineIsCalledAllTheSame) {
    uint32_t handle = 0;
    char emptyText[] = "";
    char text[] = "t";
    OfflineDownFileInfo noPath{emptyText, nullptr, nullptr, 0, 0, nullptr};
    OfflineDownFileInfo nullPath{nullptr, text, nullptr, 0, 0, nullptr};
    OfflineDownFileInfo noUrl{text, emptyText, nullptr, 0, 0, nullptr};
    OfflineDownFileInfo whole{text, text, nullptr, 0, 0, nullptr};
    OfflineCipherList noCiphers{};

    const ExportCase cases[] = {
        {"kem_offlinefile_initlogin", [] { return kem_offlinefile_initlogin(nullptr, nullptr, nullptr, nullptr); },
         {"pstConfig", "pstLoginInfo", "pstUserInfo", "pLogInResult"}, OFFLINE_E_INVALID_PARAM},
        {"kem_offlinefile_init", [] { return kem_offlinefile_init(nullptr); }, {"pstConfig"}, OFFLINE_E_INVALID_PARAM},
        {"kem_offlinefile_openlog", [] { return kem_offlinefile_openlog(nullptr); }, {"pstLogConfig"},
         OFFLINE_R_BAD_ARGUMENT},
        {"kem_offlinefile_closelog", [] { return kem_offlinefile_closelog(); }, {}, OFFLINE_E_NOT_INITIALIZED},
        {"kem_offlinefile_set_logparams", [] { return kem_offlinefile_set_logparams(nullptr); }, {"pstLogConfig"},
         OFFLINE_E_NOT_INITIALIZED},
        {"kem_offlinefile_login", [] { return kem_offlinefile_login(nullptr, nullptr, nullptr); },
         {"pstLoginInfo", "pstUserInfo", "pLogInResult"}, kAnyFailure},
        {"kem_offlinefile_uploadfile", [] { return kem_offlinefile_uploadfile(nullptr, nullptr, nullptr, nullptr); },
         {"pUpFileInfo", "pFileHandle", "offLineProgNotifyFunc", "offLineRspNotifyFunc"}, kAnyFailure},
        {"kem_offlinefile_getresumeupurl",
         [] { return kem_offlinefile_getresumeupurl(0, nullptr, nullptr, nullptr, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_downloadfile", [] { return kem_offlinefile_downloadfile(nullptr, nullptr, nullptr, nullptr); },
         {"pDownFileInfo", "offLineProgNotifyFunc", "offLineRspNotifyFunc"}, kAnyFailure},
        {"kem_offlinefile_downloadfile",
         [&] { return kem_offlinefile_downloadfile(&noPath, &handle, Progress, Result); },
         {"pDownFileInfo->pcFilePath"}, kAnyFailure},
        {"kem_offlinefile_downloadfile",
         [&] { return kem_offlinefile_downloadfile(&nullPath, &handle, Progress, Result); },
         {"pDownFileInfo->pcFilePath"}, kAnyFailure},
        {"kem_offlinefile_downloadfile", [&] { return kem_offlinefile_downloadfile(&noUrl, &handle, nullptr, Result); },
         {"pDownFileInfo->pcFileDownUrl", "offLineProgNotifyFunc"}, kAnyFailure},
        {"kem_offlinefile_downloadfile", [&] { return kem_offlinefile_downloadfile(&whole, nullptr, Progress, nullptr); },
         {"offLineRspNotifyFunc"}, kAnyFailure},
        {"kem_offlinefile_deletefile", [] { return kem_offlinefile_deletefile(nullptr); }, {"pcDeleteFile"},
         kAnyFailure},
        {"kem_offlinefile_deletefolder", [] { return kem_offlinefile_deletefolder(nullptr, nullptr); },
         {"delete_folder"}, kAnyFailure},
        {"kem_offlinefile_getgroupfiledownloadurl",
         [&] { return kem_offlinefile_getgroupfiledownloadurl(emptyText, 1, nullptr, nullptr); },
         {"group_space_id", "download_url"}, kAnyFailure},
        {"kem_offlinefile_getgroupfiledownloadurl",
         [] { return kem_offlinefile_getgroupfiledownloadurl(nullptr, 1, nullptr, nullptr); },
         {"group_space_id", "download_url"}, kAnyFailure},
        {"kem_offlinefile_getsharelink", [] { return kem_offlinefile_getsharelink(1, 2, nullptr); }, {"share_link"},
         kAnyFailure},
        {"kem_offlinefile_dispatch_file_to_cloud_drivers",
         [] { return kem_offlinefile_dispatch_file_to_cloud_drivers(nullptr, nullptr); },
         {"account_list", "remotecopy_info"}, kAnyFailure},
        {"kem_offlinefile_delete", [] { return kem_offlinefile_delete(nullptr); }, {"pcChar"},
         OFFLINE_E_INVALID_PARAM},
        {"kem_offlinefile_delete", [&] { return kem_offlinefile_delete(emptyText); }, {"pcChar"}, kAnyFailure},
        {"kem_offlinefile_release", [] { return kem_offlinefile_release(3); }, {}, OFFLINE_E_NOT_LOGGED_IN},
        {"kem_offlinefile_cancel", [] { return kem_offlinefile_cancel(3); }, {}, OFFLINE_E_NOT_LOGGED_IN},
        {"kem_offlinefile_uninitlogout", [] { return kem_offlinefile_uninitlogout(); }, {}, OFFLINE_OK},
        {"kem_offlinefile_logout", [] { return kem_offlinefile_logout(); }, {}, kAnyFailure},
        {"kem_offlinefile_uninit", [] { return kem_offlinefile_uninit(); }, {}, OFFLINE_OK},
        {"kem_offlinefile_getdownloadurl", [&] { return kem_offlinefile_getdownloadurl(emptyText, nullptr); },
         {"share_link", "download_url"}, kAnyFailure},
        {"kem_offlinefile_setOfflineCipherList", [] { return kem_offlinefile_setOfflineCipherList(nullptr); },
         {"cipherList"}, OFFLINE_R_FAILED},
        {"kem_offlinefile_setOfflineCipherList", [&] { return kem_offlinefile_setOfflineCipherList(&noCiphers); },
         {"cipherList"}, OFFLINE_R_FAILED},
        {"kem_offlinefile_createfolder", [] { return kem_offlinefile_createfolder(nullptr, nullptr, nullptr, nullptr); },
         {}, kAnyFailure},
        {"kem_offlinefile_modifyfolder",
         [] { return kem_offlinefile_modifyfolder(nullptr, 1, nullptr, nullptr, nullptr); }, {}, kAnyFailure},
        {"kem_offlinefile_movefolder", [] { return kem_offlinefile_movefolder(nullptr, 1, 2, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_copyfolder", [] { return kem_offlinefile_copyfolder(nullptr, 1, 2, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_listfileversion", [] { return kem_offlinefile_listfileversion(nullptr, nullptr, nullptr); },
         {}, kAnyFailure},
        {"kem_offlinefile_movefile", [] { return kem_offlinefile_movefile(nullptr, 1, 2, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_copyfile", [] { return kem_offlinefile_copyfile(nullptr, 1, 2, 0, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_listsubdirectory",
         [] { return kem_offlinefile_listsubdirectory(nullptr, nullptr, nullptr); }, {}, kAnyFailure},
        {"kem_offlinefile_searchbyname", [] { return kem_offlinefile_searchbyname(nullptr, nullptr, nullptr); }, {},
         kAnyFailure},
        {"kem_offlinefile_releasedirectory", [] { return kem_offlinefile_releasedirectory(nullptr); }, {}, OFFLINE_OK},
        {"kem_offlinefile_releasememory", [] { return kem_offlinefile_releasememory(nullptr); }, {}, OFFLINE_OK},
        {"kem_offlinefile_releaseversion", [] { return kem_offlinefile_releaseversion(nullptr); }, {}, OFFLINE_OK},
    };
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t result = c.call();
        if (c.expected == kAnyFailure) {
            EXPECT_NE(OFFLINE_OK, result);
        } else {
            EXPECT_EQ(c.expected, result);
        }
        EXPECT_EQ(c.reported, ReportedArguments(c.name));
    }
}

// Index of a virtual function in its class's table: under the Itanium C++
// ABI a pointer to a virtual member holds 1 + the byte offset of its slot.
template <typename Member>
size_t SlotOf(Member member) {
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Raw), "pointer to member layout");
    Raw raw;
    memcpy(&raw, &member, sizeof(raw));
    EXPECT_EQ(1u, raw.ptr % sizeof(void*)) << "not a virtual member";
    return (raw.ptr - 1) / sizeof(void*);
}

TEST(ApiSlotTest, OperationsKeepTheirSlots) {
    // Hosts built against the interface call the operations by slot.
    using I = IHttpOfflineFile;
    const std::vector<std::pair<const char*, size_t>> slots = {
        {"OfflineInitlogin", SlotOf(&I::OfflineInitlogin)},
        {"OfflineJustInit", SlotOf(&I::OfflineJustInit)},
        {"OfflineOpenLog", SlotOf(&I::OfflineOpenLog)},
        {"OfflineCloseLog", SlotOf(&I::OfflineCloseLog)},
        {"OfflineSetLogParams", SlotOf(&I::OfflineSetLogParams)},
        {"OfflineJustlogin", SlotOf(&I::OfflineJustlogin)},
        {"OfflineUploadFile", SlotOf(&I::OfflineUploadFile)},
        {"OfflineGetResumeUpURL", SlotOf(&I::OfflineGetResumeUpURL)},
        {"OfflineDownloadfile", SlotOf(&I::OfflineDownloadfile)},
        {"OfflineDeleteServerFile", SlotOf(&I::OfflineDeleteServerFile)},
        {"OfflineDeleteServerFolder", SlotOf(&I::OfflineDeleteServerFolder)},
        {"OfflineGetGroupFileUrl", SlotOf(&I::OfflineGetGroupFileUrl)},
        {"OfflineGetShareLink", SlotOf(&I::OfflineGetShareLink)},
        {"OfflineRemoteCopy", SlotOf(&I::OfflineRemoteCopy)},
        {"OfflineDeleteFile", SlotOf(&I::OfflineDeleteFile)},
        {"OfflineRelease", SlotOf(&I::OfflineRelease)},
        {"OfflineCancel", SlotOf(&I::OfflineCancel)},
        {"OfflineUninitlogout", SlotOf(&I::OfflineUninitlogout)},
        {"OfflineJustlogout", SlotOf(&I::OfflineJustlogout)},
        {"OfflineJustUninit", SlotOf(&I::OfflineJustUninit)},
        {"OfflineGetDownloadUrl", SlotOf(&I::OfflineGetDownloadUrl)},
        {"OfflineSetCipherList", SlotOf(&I::OfflineSetCipherList)},
        {"OfflineMakeDir", SlotOf(&I::OfflineMakeDir)},
        {"OfflineModifyFolder", SlotOf(&I::OfflineModifyFolder)},
        {"OfflineMoveFolder", SlotOf(&I::OfflineMoveFolder)},
        {"OfflineCopyFolder", SlotOf(&I::OfflineCopyFolder)},
        {"OfflineSearchFileVersion", SlotOf(&I::OfflineSearchFileVersion)},
        {"OfflineMoveFile", SlotOf(&I::OfflineMoveFile)},
        {"OfflineCopyFile", SlotOf(&I::OfflineCopyFile)},
        {"OfflineListDirectory", SlotOf(&I::OfflineListDirectory)},
        {"OfflineSearchByName", SlotOf(&I::OfflineSearchByName)},
        {"OfflineReleaseDirectory", SlotOf(&I::OfflineReleaseDirectory)},
        {"OfflineReleaseMemory", SlotOf(&I::OfflineReleaseMemory)},
        {"OfflineReleaseVersion", SlotOf(&I::OfflineReleaseVersion)},
        {"OfflinefileJustSetSystemTrustCAs", SlotOf(&I::OfflinefileJustSetSystemTrustCAs)},
        {"OfflinefileJustRegisterVerifyCallback", SlotOf(&I::OfflinefileJustRegisterVerifyCallback)},
        {"OfflinefileJustSetSystemVerify", SlotOf(&I::OfflinefileJustSetSystemVerify)},
    };
    ASSERT_EQ(37u, slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(i, slots[i].second) << slots[i].first;
    }
    // The engine appends its destructor (two entries under this ABI) and four operations.
    using E = CHTTPOfflineImpl;
    EXPECT_EQ(39u, SlotOf(&E::OfflineInit));
    EXPECT_EQ(40u, SlotOf(&E::OfflinefileSetSystemTrustCAs));
    EXPECT_EQ(41u, SlotOf(&E::OfflineLogIn));
    EXPECT_EQ(42u, SlotOf(&E::OfflineLogout));
}

// An engine object whose inner operations only record how they were called.
class SlotSpy : public CHTTPOfflineImpl {
public:
    uint32_t answer = 0x8006199;
    std::vector<std::string> calls;
    OfflineDeleteFileInfo deleteRecord{};
    uint32_t OfflineDeleteServerFile(OfflineDeleteFileInfo* pcDeleteFile) override {
        calls.push_back("OfflineDeleteServerFile");
        deleteRecord = *pcDeleteFile;
        return answer;
    }
    uint32_t OfflineInit(OfflineConfig*) override {
        calls.push_back("OfflineInit");
        return answer;
    }
    uint32_t OfflinefileSetSystemTrustCAs(char**, int32_t) override {
        calls.push_back("OfflinefileSetSystemTrustCAs");
        return answer;
    }
    uint32_t OfflineLogout() override {
        calls.push_back("OfflineLogout");
        return answer;
    }
};

TEST(ApiSlotTest, CompositionsCallTheirOperationsThroughTheSlots) {
    static SlotSpy* spy = new SlotSpy;  // kept: an engine object is never destroyed while in use
    char id[] = "";
    OfflineConfig config{};
    struct Case {
        const char* composition;
        std::function<uint32_t()> call;
        std::vector<std::string> calls;
        uint32_t expected;
    };
    const Case cases[] = {
        {"OfflineDeleteFile", [&] { return spy->OfflineDeleteFile(id); }, {"OfflineDeleteServerFile"}, spy->answer},
        {"OfflineDeleteFile(NULL)", [] { return spy->OfflineDeleteFile(nullptr); }, {}, OFFLINE_E_INVALID_PARAM},
        {"OfflineJustlogout", [] { return spy->OfflineJustlogout(); }, {"OfflineLogout"}, spy->answer},
        {"OfflineUninitlogout", [] { return spy->OfflineUninitlogout(); }, {"OfflineLogout"}, OFFLINE_OK},
        {"OfflineJustInit", [&] { return spy->OfflineJustInit(&config); }, {"OfflineInit"}, spy->answer},
        {"OfflinefileJustSetSystemTrustCAs", [] { return spy->OfflinefileJustSetSystemTrustCAs(nullptr, 0); },
         {"OfflinefileSetSystemTrustCAs"}, spy->answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.composition);
        spy->calls.clear();
        EXPECT_EQ(c.expected, c.call());
        EXPECT_EQ(c.calls, spy->calls);
    }
    // The file id goes on as it is, in a record of its own.
    EXPECT_EQ(id, spy->deleteRecord.pc_Char);
    EXPECT_EQ(nullptr, spy->deleteRecord.operation_token);
    EXPECT_EQ(nullptr, spy->deleteRecord.signature);
    EXPECT_EQ(nullptr, spy->deleteRecord.owner_id);
}

}  // namespace
