// The stand-in label library, reached the way the engine reaches it: by
// dlopen and dlsym.
#include "labelstub/lumo_stub.h"
#include "support/temp_dir.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

class LabelStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(KEM_LABELSTUB_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        set_env_ = reinterpret_cast<LumoSetCheckEnvFn>(dlsym(handle_, "SetCheckEnv"));
        check_ = reinterpret_cast<LumoCheckFileFn>(dlsym(handle_, "CheckFile"));
        release_ = reinterpret_cast<LumoReleaseMemoryFn>(dlsym(handle_, "ReleaseMemory"));
        count_ = reinterpret_cast<LumoStubCallCountFn>(dlsym(handle_, "LumoStub_CallCount"));
        journal_ = reinterpret_cast<LumoStubJournalFn>(dlsym(handle_, "LumoStub_Journal"));
        outstanding_ = reinterpret_cast<LumoStubOutstandingFn>(dlsym(handle_, "LumoStub_Outstanding"));
        reset_ = reinterpret_cast<LumoStubResetFn>(dlsym(handle_, "LumoStub_Reset"));
        ASSERT_TRUE(set_env_ && check_ && release_ && count_ && journal_ && outstanding_ && reset_);
        reset_();
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    std::string Journal() {
        std::string text(journal_(nullptr, 0) + 1, '\0');
        journal_(text.data(), text.size());
        text.pop_back();
        return text;
    }
    char* Check(const std::string& path) { return check_(Utf16(path).c_str(), 1, 2, "", "", 0); }

    kem_testing::TempDir dir_;
    void* handle_ = nullptr;
    LumoSetCheckEnvFn set_env_ = nullptr;
    LumoCheckFileFn check_ = nullptr;
    LumoReleaseMemoryFn release_ = nullptr;
    LumoStubCallCountFn count_ = nullptr;
    LumoStubJournalFn journal_ = nullptr;
    LumoStubOutstandingFn outstanding_ = nullptr;
    LumoStubResetFn reset_ = nullptr;
};

TEST_F(LabelStubTest, TheFirstLineChoosesTheVerdict) {
    const std::string typed = "<CheckDutyInfo><FileInfo><ResultType>";
    struct Case {
        const char* content;
        const char* expect;  // a substring of the verdict; nullptr: no verdict
    } cases[] = {
        {"LABEL 4\nrest of the file", "<ResultType>4</ResultType>"},
        {"LABEL 3\r\n", "<ResultType>3</ResultType>"},
        {"plain text", "<ResultType>0</ResultType>"},
        {"", "<ResultType>0</ResultType>"},
        {"LABEL NONE\n", nullptr},
        {"LABEL NOTYPE\n", "<FileInfo></FileInfo>"},
        {"LABEL GARBAGE\n", "this is not <xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = dir_.File("scan.txt");
        ASSERT_TRUE(kem_testing::WriteFileText(path, c.content));
        char* verdict = Check(path);
        if (c.expect == nullptr) {
            EXPECT_EQ(verdict, nullptr);
        } else {
            ASSERT_NE(verdict, nullptr);
            EXPECT_NE(std::string(verdict).find(c.expect), std::string::npos) << verdict;
        }
        release_(verdict);
    }
    EXPECT_EQ(outstanding_(), 0);
    char* unread = Check(dir_.File("missing"));
    ASSERT_NE(unread, nullptr);
    EXPECT_NE(std::string(unread).find("<ResultType>0<"), std::string::npos)
        << "a file that cannot be read gets the default";
    EXPECT_EQ(outstanding_(), 1);
    release_(unread);
}

TEST_F(LabelStubTest, CallsAreJournalledInOrderWithTheirArguments) {
    std::string path = dir_.File("r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.txt");  // non-ASCII, beyond the BMP too
    ASSERT_TRUE(kem_testing::WriteFileText(path, "LABEL 4\n"));
    EXPECT_EQ(set_env_("", 3), 0);
    char* verdict = check_(Utf16(path).c_str(), 7, 9, "", "", 0);
    ASSERT_NE(verdict, nullptr);
    EXPECT_NE(std::string(verdict).find(">4<"), std::string::npos) << "the UTF-16 path names the file";
    release_(verdict);
    release_(nullptr);
    char stranger[] = "not from the library";
    release_(stranger);
    EXPECT_EQ(Journal(), "SetCheckEnv \"\" 3\n"
                         "CheckFile \"" + path + "\" 7 9 \"\" \"\" 0 -> #1\n"
                         "ReleaseMemory #1\n"
                         "ReleaseMemory NULL\n"
                         "ReleaseMemory unknown\n");
    EXPECT_EQ(count_("SetCheckEnv"), 1);
    EXPECT_EQ(count_("CheckFile"), 1);
    EXPECT_EQ(count_("ReleaseMemory"), 3);
    EXPECT_EQ(count_("Other"), 0);
    char small[8];
    EXPECT_EQ(journal_(small, sizeof small), Journal().size());
    EXPECT_EQ(std::string(small), "SetChec");
}

TEST(LabelStubVariantTest, TheVariantLacksReleaseMemoryOnly) {
    void* handle = dlopen(KEM_LABELSTUB_NORELEASE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "SetCheckEnv"), nullptr);
    EXPECT_NE(dlsym(handle, "CheckFile"), nullptr);
    EXPECT_EQ(dlsym(handle, "ReleaseMemory"), nullptr);
    dlclose(handle);
    EXPECT_NE(std::string(KEM_LABELSTUB_NORELEASE_PATH).find("/libLumoToolX86.so"), std::string::npos);
}

}  // namespace
