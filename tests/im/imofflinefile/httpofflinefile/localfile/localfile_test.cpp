// Local files before an upload: the host's path, size and times, the MD5
// values, compressed-file names, and the label check with the stand-in
// scanner.

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"
#include "log/logadapt.h"
#include "support/engine_peer.h"
#include "support/temp_dir.h"

namespace {

// The one engine shared by every test in the process. A setting changed by a test stays changed
// until it is put back.
CHTTPOfflineImpl& Engine() { return CHTTPOfflineImpl::Instance(); }

// Works out the expected digest with OpenSSL, apart from the engine's own reading code. The high
// half of each byte comes first, so 0x3A becomes "3a".
std::string Md5Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// Takes over the text and frees it, so a call can be checked inside one expression without a leak.
// Null becomes "(null)", which lets a missing result be compared as a string.
std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "(null)";
    free(text);
    return out;
}

// Without the i / 251 term the bytes would repeat every 256, as 256 * 7 is a multiple of 256. With
// it index 0 gives 0 but index 256 gives 1793 & 0xFF = 1, so blocks swapped or read twice change
// the digest.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return data;
}

class LocalFileTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so the texts in param_ are released on every way out of a
    // test.
    void TearDown() override { Engine().FreeFileParam(&param_); }
    kem_testing::TempDir dir_;
    stFileParam param_{};
};

TEST_F(LocalFileTest, FilePrefixIsDroppedExactly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The prefix counts only in lower case, with its colon and at the very start. "File:x", "file"
    // and a path with "file:" further in come back whole, and "file:" alone gives an empty text,
    // not null.
    for (Case c : {Case{"file:C:\\data\\a.txt", "C:\\data\\a.txt"}, Case{"File:x", "File:x"}, Case{"file", "file"},
                   Case{"file:", ""}, Case{"/home/u/file:a", "/home/u/file:a"}}) {
        SCOPED_TRACE(c.in);
        char* out = nullptr;
        Engine().ParseFilePath(c.in, &out);
        EXPECT_EQ(c.out, TakeText(out));
    }
    char* untouched = nullptr;
    // A null path leaves the output pointer as the caller set it.
    Engine().ParseFilePath(nullptr, &untouched);
    EXPECT_EQ(nullptr, untouched);
}

TEST_F(LocalFileTest, RegularFileGivesSizeTimesAndName) {
    std::string path = dir_.File("report.pdf");
    ASSERT_TRUE(kem_testing::WriteFileText(path, "twelve bytes"));
    // Sets a known modification time, so the result can be compared exactly: 1523318400 seconds
    // become "1523318400000" milliseconds.
    struct timeval times[2] = {{1523318400, 0}, {1523318400, 0}};  // 2018-04-10 00:00:00 UTC
    ASSERT_EQ(0, utimes(path.c_str(), times));
    ASSERT_EQ(OFFLINE_OK, Engine().GetFileBaseParam(path.c_str(), "report.pdf", &param_, 0));
    EXPECT_EQ(12u, param_.lFileSize);
    EXPECT_STREQ("report.pdf", param_.pcFileName);
    EXPECT_STREQ("0", param_.pcParentId);
    EXPECT_STREQ("", param_.pcEncryptKey);
    EXPECT_STREQ("1523318400000", param_.ModifieTime);
    // The creation time is the file's own (or the earliest time kept), in milliseconds.
    std::string created = param_.CreateTime;
    // Guards the next line, where a text shorter than three characters would make size() - 3 wrap
    // around.
    ASSERT_GE(created.size(), 4u);
    // The time is taken in whole seconds and then multiplied, so the last three digits are zeros.
    EXPECT_EQ("000", created.substr(created.size() - 3));
    EXPECT_LE(std::stoll(created), static_cast<long long>(time(nullptr)) * 1000);

    // Backslashes separate folders; a NULL name leaves the name alone.
    ASSERT_EQ(0, mkdir(dir_.File("sub").c_str(), 0700));
    ASSERT_TRUE(kem_testing::WriteFileText(dir_.File("sub/b.txt"), "abc"));
    std::string backslashed = dir_.path() + "\\sub\\b.txt";
    // Uses the same param_ again: the size changes from 12 to 3, while the name of the first call
    // must survive.
    ASSERT_EQ(OFFLINE_OK, Engine().GetFileBaseParam(backslashed.c_str(), nullptr, &param_, 0));
    EXPECT_EQ(3u, param_.lFileSize);
    EXPECT_STREQ("report.pdf", param_.pcFileName);
}

// The limit applies to the name argument and not to the name on disk, which is just "n" here. 765
// bytes are accepted and 766 refused.
TEST_F(LocalFileTest, NameOfAtMost765Bytes) {
    std::string path = dir_.File("n");
    ASSERT_TRUE(kem_testing::WriteFileText(path, "x"));
    std::string name765(765, 'n');
    EXPECT_EQ(OFFLINE_OK, Engine().GetFileBaseParam(path.c_str(), name765.c_str(), &param_, 0));
    EXPECT_EQ(name765, param_.pcFileName);
    std::string name766(766, 'n');
    EXPECT_EQ(OFFLINE_E_FILE_NAME, Engine().GetFileBaseParam(path.c_str(), name766.c_str(), &param_, 0));
}

TEST_F(LocalFileTest, SizeLimitIsInclusive) {
    std::string path = dir_.File("sparse.bin");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so a file of 0xC0000000 bytes, 3 GiB, takes
    // almost no disk space on file systems with sparse files.
    ASSERT_EQ(0, ftruncate(fd, 0xC0000000LL));
    EXPECT_EQ(OFFLINE_OK, Engine().GetFileBaseParam(path.c_str(), nullptr, &param_, 0));
    EXPECT_EQ(0xC0000000ull, param_.lFileSize);
    // One byte more than the accepted size is enough to be refused.
    ASSERT_EQ(0, ftruncate(fd, 0xC0000001LL));
    EXPECT_EQ(OFFLINE_E_FILE_TOO_LARGE, Engine().GetFileBaseParam(path.c_str(), nullptr, &param_, 0));
    close(fd);

    // A login's own limit.
    uint64_t before = engine_fields().MaxFileSize;
    engine_fields().MaxFileSize = 100;
    // The lower limit is inclusive as well: 100 bytes pass and 101 don't.
    ASSERT_TRUE(kem_testing::WriteFileText(path, std::string(100, 'a')));
    EXPECT_EQ(OFFLINE_OK, Engine().GetFileBaseParam(path.c_str(), nullptr, &param_, 0));
    ASSERT_TRUE(kem_testing::WriteFileText(path, std::string(101, 'a')));
    EXPECT_EQ(OFFLINE_E_FILE_TOO_LARGE, Engine().GetFileBaseParam(path.c_str(), nullptr, &param_, 0));
    engine_fields().MaxFileSize = before;
}

TEST_F(LocalFileTest, OnlyRegularFilesCanBeExamined) {
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test. The
    // engine has to turn it down without waiting.
    ASSERT_EQ(0, mkfifo(dir_.File("pipe").c_str(), 0600));
    ASSERT_EQ(0, mkdir(dir_.File("folder").c_str(), 0700));
    struct Case {
        std::string path;
        uint32_t code;
    };
    for (const Case& c : {Case{dir_.File("missing"), OFFLINE_E_FILE_UNREADABLE},
                          Case{dir_.File("folder"), OFFLINE_E_FILE_UNREADABLE},
                          Case{dir_.File("pipe"), OFFLINE_E_FILE_UNREADABLE},
                          Case{dir_.File("bad\xff\xfe"), OFFLINE_E_FILE_UNREADABLE}, Case{"/dev/null", OFFLINE_E_FILE_UNREADABLE}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.code, Engine().GetFileBaseParam(c.path.c_str(), nullptr, &param_, 0));
    }
    // A null path is a wrong argument and not an unreadable file, so it has a code of its own.
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Engine().GetFileBaseParam(nullptr, nullptr, &param_, 0));
}

// Sizes are chosen around the steps of the block digest. Up to 256 bytes there is none, from 257
// to 262144 it covers the first 256 bytes, and above that the first 262144. A file of 300 bytes is
// therefore digested over 256.
TEST_F(LocalFileTest, WholeAndBlockDigests) {
    struct Case {
        size_t size;
        size_t block;  // bytes the block digest covers; 0: none
    };
    for (Case c : {Case{0, 0}, Case{256, 0}, Case{257, 256}, Case{300, 256}, Case{262144, 256}, Case{262145, 262144},
                   Case{1u << 20, 262144}, Case{5u * 1024 * 1024 + 3, 262144},
                   // Several 5 MiB reads: whole ones, and a short last one.
                   Case{2u * 5 * 1024 * 1024, 262144}, Case{3u * 5 * 1024 * 1024 + 1, 262144}}) {
        SCOPED_TRACE(c.size);
        std::string data = Pattern(c.size);
        std::string path = dir_.File("f" + std::to_string(c.size));
        ASSERT_TRUE(kem_testing::WriteFileText(path, data));
        // Both ways of reading the file must give the same digests.
        for (uint32_t zvo : {0u, 1u}) {
            EXPECT_EQ(Md5Hex(data), TakeText(Engine().GetFileMd5(path.c_str(), zvo, EN_OFFLINE_MD5_TOTAL)));
            // Where no block digest exists the engine returns null, which TakeText turns into
            // "(null)".
            EXPECT_EQ(c.block != 0 ? Md5Hex(data.substr(0, c.block)) : "(null)",
                      TakeText(Engine().GetFileMd5(path.c_str(), zvo, EN_OFFLINE_MD5_BLOCK)));
        }
    }
    // "f0" is the empty file left by the first case, so this is the MD5 of no bytes at all. An
    // empty file still has a whole-file digest.
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", TakeText(Engine().GetFileMd5(dir_.File("f0").c_str(), 0, 0)));
}

// The records of the whole-file digest: each 5 MiB read in order, all on
// the calling thread, whether or not the next read runs ahead of the hash.
TEST_F(LocalFileTest, WholeDigestLogsEveryReadInOrder) {
    const size_t piece = 5u * 1024 * 1024;
    // Takes four reads: two of 5242880 bytes, one of 10, and one of 0 that finds the end of the
    // file.
    std::string data = Pattern(2 * piece + 10);
    std::string path = dir_.File("three-reads");
    ASSERT_TRUE(kem_testing::WriteFileText(path, data));
    for (uint32_t zvo : {0u, 1u}) {
        SCOPED_TRACE(zvo);
        // A new folder for each round, so the second log doesn't hold the records of the first.
        kem_testing::TempDir logDir;
        ASSERT_EQ(0u, LogAdapt_Start(3, 0, logDir.path().c_str(), "kem_offlinefile.log"));
        EXPECT_EQ(Md5Hex(data), TakeText(Engine().GetFileMd5(path.c_str(), zvo, EN_OFFLINE_MD5_TOTAL)));
        // Stopped before the file is read back, so no record is added while the text is being
        // parsed.
        LogAdapt_Stop();
        const std::string read = zvo != 0 ? "HTTPAPI_FileFread in" : "fread in";
        const std::string close = zvo != 0 ? "HTTPAPI_FileFclose in" : "fclose in";
        // The exact order of the records: every read is announced and then followed by its size,
        // while the mode is named once, after the first read. The space after the digest belongs
        // to the record.
        const std::vector<std::string> expected = {
            "GetFileMd5 bUseZvoFile =" + std::to_string(zvo), "pcFilePath =" + path, read,
            "uiSize =" + std::to_string(piece), "EN_OFFLINE_MD5_TOTAL in", read, "uiSize =" + std::to_string(piece),
            read, "uiSize =10", read, "uiSize =0", close, "pGetMD5 : " + Md5Hex(data) + " "};
        std::string text = kem_testing::ReadFileText(logDir.File("kem_offlinefile.log"));
        // Every record must carry the id of the thread running the test. A helper thread that
        // reads ahead would be noticed here if it logged anything itself.
        const std::string ids = "[P:" + std::to_string(getpid()) + "/T:" + std::to_string(gettid()) + "]";
        const std::string site = "[Inf][httpofflineimpl_localfile.cpp:";
        std::vector<std::string> messages;
        // Starts behind the first line of the log, which is not checked.
        for (size_t pos = text.find("\r\n") + 2; pos < text.size();) {
            size_t end = text.find("\r\n", pos);
            // Every record has to end in a line break. Without this stop, a missing one would
            // leave end at npos and the next position would be wrong.
            ASSERT_NE(std::string::npos, end);
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            EXPECT_NE(std::string::npos, line.find(ids)) << line;
            const std::string fn = " CHTTPOfflineImpl::GetFileMd5]";
            size_t body = line.find(fn);
            if (body != std::string::npos) {  // not one of the helpers' records
                EXPECT_NE(std::string::npos, line.find(site)) << line;
                // Keeps what follows the function's tag, so time and line number don't enter the
                // comparison.
                messages.push_back(line.substr(body + fn.size()));
            }
        }
        EXPECT_EQ(expected, messages);
    }
}

TEST_F(LocalFileTest, NoDigestWithoutAWholeRead) {
    ASSERT_EQ(0, mkdir(dir_.File("folder").c_str(), 0700));
    std::string path = dir_.File("f");
    ASSERT_TRUE(kem_testing::WriteFileText(path, Pattern(1000)));
    // A folder opens but cannot be read.
    for (uint32_t mode : {0u, 1u}) {
        // Tried for the whole and for the block digest: neither a failed open nor a failed read
        // may produce the digest of the bytes seen so far.
        EXPECT_EQ(nullptr, Engine().GetFileMd5(dir_.File("folder").c_str(), 0, mode));
        EXPECT_EQ(nullptr, Engine().GetFileMd5(dir_.File("missing").c_str(), 0, mode));
    }
    // The file is readable, so it is the mode that is refused: 7 is neither the whole nor the
    // block digest.
    EXPECT_EQ(nullptr, Engine().GetFileMd5(path.c_str(), 0, 7));
    EXPECT_EQ(nullptr, Engine().GetFileMd5(nullptr, 0, 0));
}

TEST_F(LocalFileTest, CompressedNamesContainAnArchiveSuffix) {
    struct Case {
        const char* name;
        uint32_t compressed;
    };
    // The suffix is looked for anywhere in the name, which is why "photo.rarity.jpg" counts: it
    // contains ".rar". Case matters, so "A.ZIP" does not count.
    for (Case c : {Case{"a.tar.gz", 1}, Case{"x.7z", 1}, Case{"photo.rarity.jpg", 1}, Case{"b.zip", 1},
                   Case{"c.gzip", 1}, Case{"d.apk", 1}, Case{"e.ipa", 1}, Case{"report.pdf", 0}, Case{"A.ZIP", 0},
                   Case{"", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.compressed, Engine().OfflineIsCompressFile(c.name));
    }
    // A null name is reported as not compressed.
    EXPECT_EQ(0u, Engine().OfflineIsCompressFile(nullptr));
}

// ---------------------------------------------------------------------------
// Label check
// ---------------------------------------------------------------------------

class LabelTest : public LocalFileTest {
protected:
    // The mode is set first, because InitLumoLibrary loads nothing outside cloud mode. The inner
    // scope gives the guard back before that call.
    static void SetUpTestSuite() {
        {
            CHTTPOfflineImpl::CtrlGuard lock(Engine());
            engine_fields().m_enServerMode = OFFLINE_SERVER_MODE_CLOUD;
        }
        ASSERT_EQ(OFFLINE_OK, Engine().InitLumoLibrary(5));
        char exe[4096] = {0};
        // readlink writes no terminator and returns the length, so the path is built from n. One
        // byte of the buffer is held back.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        ASSERT_GT(n, 0);
        std::string path(exe, static_cast<size_t>(n));
        path = path.substr(0, path.rfind('/')) + "/libLumoToolX86.so";
        // RTLD_NOLOAD gives a handle only to a library that is already in the process. A result
        // here proves that the engine loaded the scanner, and the helpers below talk to that same
        // instance with its counters.
        stub_ = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(nullptr, stub_) << "the engine loaded no scanner from " << path;
    }
    static void TearDownTestSuite() {
        // Puts the shared engine back to no mode, so that later suites don't inherit the cloud
        // setting.
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        engine_fields().m_enServerMode = OFFLINE_SERVER_MODE_NONE;
    }
    // Clears the scanner's records before each test, so the counts and journals compared below
    // belong to that test alone.
    void SetUp() override { reinterpret_cast<void (*)()>(dlsym(stub_, "LumoStub_Reset"))(); }
    static int32_t Calls(const char* function) {
        return reinterpret_cast<int32_t (*)(const char*)>(dlsym(stub_, "LumoStub_CallCount"))(function);
    }
    static int32_t Outstanding() { return reinterpret_cast<int32_t (*)()>(dlsym(stub_, "LumoStub_Outstanding"))(); }
    static std::string Journal() {
        // The buffer starts out as zeros and is returned as a C string, so the result ends at the
        // first zero byte.
        std::vector<char> text(1 << 16);
        reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(stub_, "LumoStub_Journal"))(text.data(), text.size());
        return text.data();
    }
    // One handle for the whole suite, set once before its first test.
    static void* stub_;
};

void* LabelTest::stub_ = nullptr;

TEST_F(LabelTest, VerdictDecidesTheUpload) {
    struct Case {
        const char* firstLine;
        uint32_t result;
    };
    // Label 4 is refused, also with extra spaces around it, while "x4" is not read as 4. Having no
    // label lets the file through, but an answer that can't be understood gives an error instead
    // of a pass.
    for (Case c : {Case{"LABEL 4", OFFLINE_E_LABEL_REFUSED}, Case{"LABEL  4 ", OFFLINE_E_LABEL_REFUSED},
                   Case{"LABEL 3", OFFLINE_OK}, Case{"LABEL 0", OFFLINE_OK}, Case{"LABEL NOTYPE", OFFLINE_OK},
                   Case{"LABEL NONE", OFFLINE_OK}, Case{"LABEL x4", OFFLINE_OK},
                   Case{"LABEL GARBAGE", OFFLINE_E_INVALID_PARAM}, Case{"no label line", OFFLINE_OK}}) {
        SCOPED_TRACE(c.firstLine);
        std::string path = dir_.File("doc.txt");
        ASSERT_TRUE(kem_testing::WriteFileText(path, std::string(c.firstLine) + "\nbody\n"));
        EXPECT_EQ(c.result, Engine().CheckLumoLabel(path.c_str(), 2, 3, OFFLINE_SERVER_MODE_CLOUD));
        EXPECT_EQ(0, Outstanding());  // every verdict went back to the scanner
    }
    // Nine cases make nine checks and as many releases, so the release follows whatever the
    // verdict was.
    EXPECT_EQ(9, Calls("CheckFile"));
    EXPECT_EQ(9, Calls("ReleaseMemory"));  // NULL verdicts included
}

TEST_F(LabelTest, ScannerGetsThePathAndTheSettings) {
    // The name holds two-byte UTF-8 characters, which have to reach the scanner unchanged.
    std::string path = dir_.File("r\xc3\xa9sum\xc3\xa9.txt");
    ASSERT_TRUE(kem_testing::WriteFileText(path, "LABEL 3\n"));
    ASSERT_EQ(OFFLINE_OK, Engine().CheckLumoLabel(path.c_str(), 2, 7, OFFLINE_SERVER_MODE_CLOUD));
    // The journal shows the order of the scanner's arguments: the 2 and 7 passed to CheckLumoLabel
    // arrive as 7 and then 2. The release names the same verdict, #1, that the check returned.
    EXPECT_EQ("CheckFile \"" + path + "\" 7 2 \"\" \"\" 0 -> #1\nReleaseMemory #1\n", Journal());
}

TEST_F(LabelTest, ServerModeTwoNeverChecksAndUnusablePathsAreNotLetThrough) {
    std::string path = dir_.File("doc.txt");
    // The content would be refused in cloud mode, so the OFFLINE_OK below can't come from a check.
    ASSERT_TRUE(kem_testing::WriteFileText(path, "LABEL 4\n"));
    EXPECT_EQ(OFFLINE_OK, Engine().CheckLumoLabel(path.c_str(), 0, 3, OFFLINE_SERVER_MODE_QV));
    // A path the scanner cannot be given is not let through unchecked.
    std::string bad = dir_.File("bad\xff.txt");
    ASSERT_TRUE(kem_testing::WriteFileText(bad, "LABEL 4\n"));
    EXPECT_EQ(OFFLINE_E_FILE_UNREADABLE, Engine().CheckLumoLabel(bad.c_str(), 0, 3, OFFLINE_SERVER_MODE_CLOUD));
    // Covers both calls above: one was let through and the other refused, and neither reached the
    // scanner.
    EXPECT_EQ(0, Calls("CheckFile"));
}

TEST_F(LabelTest, LoadingHandsTheSettingToTheScanner) {
    // The library is loaded already, yet another call still passes its setting on.
    ASSERT_EQ(OFFLINE_OK, Engine().InitLumoLibrary(9));
    EXPECT_EQ("SetCheckEnv \"\" 9\n", Journal());
    // Outside server mode 1 nothing is loaded or called.
    {
        CHTTPOfflineImpl::CtrlGuard lock(Engine());
        engine_fields().m_enServerMode = OFFLINE_SERVER_MODE_QV;
    }
    EXPECT_EQ(OFFLINE_OK, Engine().InitLumoLibrary(1));
    // Still 1 from the first call, so the call made in the other mode returned OFFLINE_OK without
    // touching the scanner.
    EXPECT_EQ(1, Calls("SetCheckEnv"));
    CHTTPOfflineImpl::CtrlGuard lock(Engine());
    // Restores the mode that SetUpTestSuite set once for the suite, as a test running after this
    // one relies on it.
    engine_fields().m_enServerMode = OFFLINE_SERVER_MODE_CLOUD;
}

}  // namespace
