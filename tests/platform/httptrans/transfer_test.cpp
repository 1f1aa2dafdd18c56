// Transfers on the transport's threads: uploads, part uploads and downloads
// against real servers, their progress and completion, time-outs and stops.
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kem_testing {
namespace {

using ::testing::HasSubstr;

class TransferTest : public TransportTest {
protected:
    // Checks the progress reports of a finished transfer: every report moved
    // the count, and the last one reached `total`.
    static void ExpectProgressTo(const Outcome& outcome, uint64_t total, uint64_t floor = 0) {
        ASSERT_FALSE(outcome.progress.empty());
        uint64_t previous = floor;
        for (const auto& p : outcome.progress) {
            EXPECT_EQ(p.first, total);
            EXPECT_NE(p.second, previous);  // only when the byte count moved
            EXPECT_LE(p.second, total);
            previous = p.second;
        }
        EXPECT_EQ(outcome.progress.back().second, total);
    }

    TempDir dir_;
};

struct Capture {
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::string> expects;
    void Add(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(req.body);
        expects.push_back(req.get_header_value("Expect"));
    }
};

TEST_F(TransferTest, UploadsTheWholeFileAndReportsMovingProgress) {
    Capture capture;
    LibServer server;
    server.http().Put("/up", [&](const httplib::Request& req, httplib::Response& res) {
        capture.Add(req);
        res.set_content("{\"stored\":true}", "application/json");
    });
    server.http().Put("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/up");
    });
    server.Start();
    const std::string content = Pattern(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(WriteFileText(dir_.File("big.bin"), content));

    for (const char* path : {"/up", "/moved"}) {  // a 307 sends the file again from its start
        uint32_t h = Prepare("PUT", "/" + server.Url(path));
        ASSERT_EQ(HTTPAPI_AddHead(h, "Authorization", "tok"), HTTPAPI_OK);
        ASSERT_EQ(HTTPAPI_UploadFile(h, dir_.File("big.bin").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
        ASSERT_TRUE(WaitForCompletion(h));
        Outcome outcome = GetOutcome(h);
        EXPECT_EQ(outcome.completions, 1u);
        EXPECT_EQ(outcome.code, HTTPAPI_OK);
        EXPECT_EQ(outcome.status, 200u);
        EXPECT_EQ(outcome.body, "{\"stored\":true}");
        EXPECT_EQ(outcome.url, server.Url("/up"));
        ExpectProgressTo(outcome, content.size());

        // The handle is free for the next exchange once the transfer completed.
        stHttpRsp* reply = nullptr;
        ASSERT_EQ(Send(h, &reply), HTTPAPI_OK);
        HTTPAPI_ReleaseSynRsp(reply);
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
    std::lock_guard<std::mutex> lock(capture.mutex);
    ASSERT_EQ(capture.bodies.size(), 4u);
    EXPECT_TRUE(capture.bodies[0] == content);
    EXPECT_TRUE(capture.bodies[2] == content);
    EXPECT_EQ(capture.expects[0], "");
}

TEST_F(TransferTest, UploadsEachPartAsItsSliceOfTheFile) {
    Capture capture;
    LibServer server;
    server.http().Put("/part", [&](const httplib::Request& req, httplib::Response& res) {
        capture.Add(req);
        res.set_content("", "text/plain");
    });
    server.Start();
    const uint32_t partSize = 64 * 1024 + 3;
    const std::string content = Pattern(2 * partSize + 1);
    ASSERT_TRUE(WriteFileText(dir_.File("parts.bin"), content));
    struct {
        stHttpPartInfo part;
        uint32_t code;
    } cases[] = {
        {{1, partSize, partSize}, HTTPAPI_OK},        {{2, partSize, partSize}, HTTPAPI_OK},
        {{3, partSize, 1}, HTTPAPI_OK},               {{3, partSize, 2}, HTTPAPI_E_PARAM},
        {{4, partSize, 1}, HTTPAPI_E_PARAM},          {{0, partSize, 1}, HTTPAPI_E_PARAM},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        uint32_t h = Prepare("PUT", server.Url("/part"));
        ASSERT_EQ(HTTPAPI_UploadFilePart(h, dir_.File("parts.bin").c_str(), &c.part, RecordProgress, RecordCompletion),
                  c.code)
            << c.part.uiPartId << "/" << c.part.uiCurPartSize;
        if (c.code == HTTPAPI_OK) {
            ASSERT_TRUE(WaitForCompletion(h));
            Outcome outcome = GetOutcome(h);
            EXPECT_EQ(outcome.code, HTTPAPI_OK);
            EXPECT_EQ(outcome.status, 200u);
            ExpectProgressTo(outcome, c.part.uiCurPartSize);
            expected.push_back(content.substr(static_cast<size_t>(c.part.uiPartId - 1) * partSize, c.part.uiCurPartSize));
        }
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
    std::lock_guard<std::mutex> lock(capture.mutex);
    ASSERT_EQ(capture.bodies.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(capture.bodies[i] == expected[i]) << "part " << i + 1;
}

TEST_F(TransferTest, RefusesAnUploadItCannotStart) {
    LibServer server;
    server.Start();
    ASSERT_TRUE(WriteFileText(dir_.File("f.txt"), "x"));
    uint32_t h = Prepare("PUT", server.Url("/u"));
    stHttpPartInfo part{1, 1, 1};
    EXPECT_EQ(HTTPAPI_UploadFile(h, dir_.File("missing.txt").c_str(), RecordProgress, RecordCompletion), HTTPAPI_E_FILE);
    EXPECT_EQ(HTTPAPI_UploadFile(h, dir_.path().c_str(), RecordProgress, RecordCompletion), HTTPAPI_E_FILE);
    EXPECT_EQ(HTTPAPI_UploadFile(h, nullptr, RecordProgress, RecordCompletion), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_UploadFilePart(h, dir_.File("f.txt").c_str(), nullptr, RecordProgress, RecordCompletion),
              HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_DownloadFile(h, "", RecordProgress, RecordCompletion), HTTPAPI_E_PARAM);
    uint32_t bare = NewHandle();
    EXPECT_EQ(HTTPAPI_UploadFile(bare, dir_.File("f.txt").c_str(), RecordProgress, RecordCompletion),
              HTTPAPI_E_NO_REQUEST);
    EXPECT_EQ(HTTPAPI_UploadFilePart(bare, dir_.File("f.txt").c_str(), &part, RecordProgress, RecordCompletion),
              HTTPAPI_E_NO_REQUEST);
    EXPECT_EQ(HTTPAPI_DownloadFile(bare, dir_.File("d").c_str(), RecordProgress, RecordCompletion),
              HTTPAPI_E_NO_REQUEST);
    EXPECT_EQ(GetOutcome(h).completions + GetOutcome(bare).completions, 0u);
}

TEST_F(TransferTest, DownloadWritesTheBodyWithTheFileMode) {
    const std::string content = Pattern(1024 * 1024 + 5);
    LibServer server;
    server.http().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    server.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    server.Start();
    struct {
        const char* mode;  // nullptr: the default
        const char* path;
        std::string expected;
    } cases[] = {
        {nullptr, "/file", content},
        {"ab+", "/file", "earlier bytes|" + content},
        {nullptr, "/empty", ""},
    };
    for (const auto& c : cases) {
        std::string target = dir_.File("down.bin");
        ASSERT_TRUE(WriteFileText(target, "earlier bytes|"));
        uint32_t h = Prepare("GET", server.Url(c.path));
        if (c.mode != nullptr) {
            ASSERT_EQ(HTTPAPI_SetFileMode(h, c.mode), HTTPAPI_OK);
        }
        ASSERT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
        ASSERT_TRUE(WaitForCompletion(h));
        Outcome outcome = GetOutcome(h);
        EXPECT_EQ(outcome.code, HTTPAPI_OK);
        EXPECT_EQ(outcome.status, 200u);
        EXPECT_TRUE(outcome.bodyNull);  // the body went to the file
        EXPECT_TRUE(ReadFileText(target) == c.expected) << (c.mode ? c.mode : "wb") << " " << c.path;
        if (!c.expected.empty()) {
            ExpectProgressTo(outcome, content.size());
        } else {
            EXPECT_TRUE(outcome.progress.empty());
        }
        EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    }
}

// A server that answers a ranged download the way the test says.
struct RangeCase {
    const char* name;
    int status;
    std::string contentRange;
    uint64_t bodyStart;  // first byte of the whole file in the reply body
    uint32_t code;
    bool complete;       // the file holds the whole content afterwards
};

class ResumeTest : public TransferTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ResumeTest, ResumesOnlyWhereTheFileLeftOff) {
    const RangeCase& c = GetParam();
    const std::string content = Pattern(300000);
    const uint64_t onDisk = 100000;
    RawServer server([&](const RawRequest&) {
        std::string extra = c.contentRange.empty() ? "" : "Content-Range: " + c.contentRange + "\r\n";
        return TextReply(c.status, content.substr(c.bodyStart), extra);
    });
    std::string target = dir_.File("resume.bin");
    ASSERT_TRUE(WriteFileText(target, content.substr(0, onDisk)));
    uint32_t h = Prepare("GET", server.Url("/f"));
    ASSERT_EQ(HTTPAPI_AddHead(h, "Range", "bytes=100000-"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_SetDownloadMode(h, 1), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_SetPartFileLength(h, onDisk), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_SetFileMode(h, "ab+"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    Outcome outcome = GetOutcome(h);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(server.Requests().at(0).Header("Range"), "bytes=100000-");
    if (c.complete) {
        EXPECT_TRUE(ReadFileText(target) == content);
        ExpectProgressTo(outcome, content.size(), c.status == 206 ? onDisk : 0);
    } else {
        EXPECT_TRUE(ReadFileText(target) == content.substr(0, onDisk));
        EXPECT_TRUE(outcome.progress.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ResumeTest,
    ::testing::Values(RangeCase{"continues", 206, "bytes 100000-299999/300000", 100000, HTTPAPI_OK, true},
                      // The server ignored the range: the whole file replaces the bytes on disk.
                      RangeCase{"whole_file_instead", 200, "", 0, HTTPAPI_OK, true},
                      RangeCase{"wrong_start", 206, "bytes 50000-299999/300000", 50000, HTTPAPI_E_PROTOCOL, false}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(TransferTest, ErrorReplyStaysInMemoryAndTheFileUntouched) {
    const std::string big = Pattern(HTTPAPI_MAX_ERROR_BODY + 4096);
    LibServer server;
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"code\":\"NoSuchFile\"}", "application/json");
    });
    server.http().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(big, "text/plain");
    });
    server.Start();
    std::string target = dir_.File("keep.txt");
    for (const char* path : {"/missing", "/huge"}) {
        ASSERT_TRUE(WriteFileText(target, "keep me"));
        uint32_t h = Prepare("GET", server.Url(path));  // default mode "wb" would empty the file
        ASSERT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
        ASSERT_TRUE(WaitForCompletion(h));
        Outcome outcome = GetOutcome(h);
        EXPECT_EQ(outcome.code, HTTPAPI_OK);
        EXPECT_EQ(ReadFileText(target), "keep me") << path;
        EXPECT_TRUE(outcome.progress.empty());
        if (std::string(path) == "/missing") {
            EXPECT_EQ(outcome.status, 404u);
            EXPECT_EQ(outcome.body, "{\"code\":\"NoSuchFile\"}");
        } else {
            EXPECT_EQ(outcome.status, 500u);
            EXPECT_EQ(outcome.body.size(), HTTPAPI_MAX_ERROR_BODY);
            EXPECT_TRUE(outcome.body == big.substr(0, HTTPAPI_MAX_ERROR_BODY));
        }
    }
    // A file that cannot be written is a file failure of the completion.
    LibServer ok;
    ok.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("data", "text/plain"); });
    ok.Start();
    uint32_t bad = Prepare("GET", ok.Url("/x"));
    ASSERT_EQ(HTTPAPI_DownloadFile(bad, dir_.File("no/such/dir/f").c_str(), RecordProgress, RecordCompletion),
              HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(bad));
    EXPECT_EQ(GetOutcome(bad).code, HTTPAPI_E_FILE);
}

TEST_F(TransferTest, RedirectedDownloadCanBeRemadeOnTheSameHandle) {
    LibServer server;
    server.http().Get("/go", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/there");
        res.set_content("redirect body", "text/plain");
    });
    server.http().Get("/there", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("final:" + req.get_header_value("X-First"), "text/plain");
    });
    server.Start();
    std::string target = dir_.File("r.txt");
    // Followed by the transport.
    uint32_t followed = Prepare("GET", server.Url("/go"));
    ASSERT_EQ(HTTPAPI_DownloadFile(followed, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(followed));
    EXPECT_EQ(GetOutcome(followed).url, server.Url("/there"));
    EXPECT_EQ(ReadFileText(target), "final:");

    // Reported, then remade in place for the new location.
    ASSERT_TRUE(WriteFileText(target, "old"));
    uint32_t h = Prepare("GET", server.Url("/go"));
    ASSERT_EQ(HTTPAPI_AddHead(h, "X-First", "1"), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_SetCurlNotRepoint(h, 1), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    Outcome first = GetOutcome(h);
    EXPECT_EQ(first.status, 307u);
    EXPECT_EQ(first.body, "redirect body");
    EXPECT_EQ(ReadFileText(target), "old");
    std::string location;
    for (const auto& header : first.headers) {
        if (header.first == "Location") location = header.second;
    }
    ASSERT_EQ(location, "/there");

    stHttpHangleConfig config = PlainConfig();
    EXPECT_EQ(HTTPAPI_CreateHandleByHandle(&config, h, first.word + 1), HTTPAPI_E_INVALID_HANDLE);
    ASSERT_EQ(HTTPAPI_CreateHandleByHandle(&config, h, first.word), HTTPAPI_OK);
    EXPECT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_E_NO_REQUEST);
    std::string next = server.Url(location);
    stRequestLine line{const_cast<char*>("GET"), &next[0]};
    ASSERT_EQ(HTTPAPI_SetRequestLine(h, &line), HTTPAPI_OK);
    ResetOutcome(h);
    ASSERT_EQ(HTTPAPI_DownloadFile(h, target.c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    Outcome second = GetOutcome(h);
    EXPECT_EQ(second.status, 200u);
    EXPECT_EQ(second.word, first.word);
    EXPECT_EQ(ReadFileText(target), "final:");  // the remade handle dropped the old headers
}

TEST_F(TransferTest, TimeOutMeansNoProgressNotTotalTime) {
    RawReply stall;
    stall.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome";
    stall.stallAfter = true;
    RawReply drip = TextReply(200, std::string(25, 'd'));
    drip.dripMs = 200;  // 5 s for the body, one byte at a time
    drip.dripFrom = drip.bytes.size() - 25;
    RawReply silent;
    silent.stallAfter = true;
    RawServer server([&](const RawRequest& r) {
        return r.target == "/stall" ? stall : r.target == "/silent" ? silent : drip;
    });
    const stHttpHangleConfig config = PlainConfig(2, 2);

    uint32_t stalled = Prepare("GET", server.Url("/stall"), config);
    ASSERT_EQ(HTTPAPI_DownloadFile(stalled, dir_.File("s").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    uint32_t dripping = Prepare("GET", server.Url("/drip"), config);
    ASSERT_EQ(HTTPAPI_DownloadFile(dripping, dir_.File("d").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    // An upload whose reply never comes: waiting for the reply counts too.
    ASSERT_TRUE(WriteFileText(dir_.File("u"), "sent in full"));
    uint32_t unanswered = Prepare("PUT", server.Url("/silent"), config);
    ASSERT_EQ(HTTPAPI_UploadFile(unanswered, dir_.File("u").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);

    ASSERT_TRUE(WaitForCompletion(stalled));
    Outcome s = GetOutcome(stalled);
    EXPECT_EQ(s.code, HTTPAPI_E_TIMEOUT);
    EXPECT_TRUE(s.hadReply);  // the status line had come
    ASSERT_TRUE(WaitForCompletion(unanswered));
    Outcome u = GetOutcome(unanswered);
    EXPECT_EQ(u.code, HTTPAPI_E_TIMEOUT);
    EXPECT_FALSE(u.hadReply);
    EXPECT_EQ(server.Requests().size(), 3u);
    ASSERT_TRUE(WaitForCompletion(dripping, 30000));
    Outcome d = GetOutcome(dripping);
    EXPECT_EQ(d.code, HTTPAPI_OK);
    EXPECT_EQ(ReadFileText(dir_.File("d")), std::string(25, 'd'));
    EXPECT_GT(d.progress.size(), 10u);
}

TEST_F(TransferTest, UnreachableServerCompletesWithoutReply) {
    std::string url = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/";
    uint32_t h = Prepare("GET", url);
    ASSERT_EQ(HTTPAPI_DownloadFile(h, dir_.File("u").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    Outcome outcome = GetOutcome(h);
    EXPECT_EQ(outcome.code, HTTPAPI_E_UNREACHABLE);
    EXPECT_FALSE(outcome.hadReply);
    struct stat info;
    EXPECT_NE(stat(dir_.File("u").c_str(), &info), 0);  // no file was made
}

TEST_F(TransferTest, DownloadModeZeroStopsTheTransferAndABusyHandleRefusesMore) {
    RawServer server([](const RawRequest&) {
        RawReply reply;
        reply.stallAfter = true;
        return reply;
    });
    uint32_t h = Prepare("GET", server.Url("/"), PlainConfig(60, 5));
    ASSERT_EQ(HTTPAPI_DownloadFile(h, dir_.File("c").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(server.WaitForRequests(1));
    stHttpRsp* reply = nullptr;
    stHttpHangleConfig config = PlainConfig();
    EXPECT_EQ(Send(h, &reply), HTTPAPI_E_BUSY);
    EXPECT_EQ(HTTPAPI_DownloadFile(h, dir_.File("c").c_str(), RecordProgress, RecordCompletion), HTTPAPI_E_BUSY);
    EXPECT_EQ(HTTPAPI_CreateHandleByHandle(&config, h, 0), HTTPAPI_E_INVALID_HANDLE);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(HTTPAPI_SetDownloadMode(h, 0), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(h));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(GetOutcome(h).code, HTTPAPI_E_CANCELLED);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(GetOutcome(h).completions, 1u);
}

// Flags of the descriptor this process holds open on `path`; -1 when none.
int OpenFlagsOf(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int flags = -1;
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) {
            flags = fcntl(std::atoi(entry->d_name), F_GETFD);
            break;
        }
    }
    closedir(fds);
    return flags;
}

TEST_F(TransferTest, TransferFilesAreNotInheritedByProgramsTheHostStarts) {
    RawServer server([](const RawRequest& r) {
        RawReply reply;
        reply.bytes = r.method == "GET" ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc" : "";
        reply.stallAfter = true;
        return reply;
    });
    ASSERT_TRUE(WriteFileText(dir_.File("up.bin"), "upload"));
    uint32_t up = Prepare("PUT", server.Url("/u"), PlainConfig(60, 5));
    ASSERT_EQ(HTTPAPI_UploadFile(up, dir_.File("up.bin").c_str(), nullptr, RecordCompletion), HTTPAPI_OK);
    uint32_t down = Prepare("GET", server.Url("/d"), PlainConfig(60, 5));
    ASSERT_EQ(HTTPAPI_DownloadFile(down, dir_.File("down.bin").c_str(), nullptr, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(server.WaitForRequests(2));
    for (int i = 0; i < 500 && OpenFlagsOf(dir_.File("down.bin")) == -1; ++i) {  // opened at the first body byte
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const char* name : {"up.bin", "down.bin"}) {
        int flags = OpenFlagsOf(dir_.File(name));
        ASSERT_NE(flags, -1) << name << " is not open";
        EXPECT_TRUE((flags & FD_CLOEXEC) != 0) << name;
    }
    EXPECT_EQ(HTTPAPI_ReleaseHandle(up), HTTPAPI_OK);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(down), HTTPAPI_OK);
}

// --- Releases from inside callbacks and from other threads -----------------

std::atomic<int> g_lateCallbacks{0};
std::atomic<uint32_t> g_selfReleaseCode{0xFFFFFFFFu};

void ReleaseOnFirstProgress(uint32_t handle, uint64_t, uint64_t) {
    uint32_t expected = 0xFFFFFFFFu;
    uint32_t code = HTTPAPI_ReleaseHandle(handle);
    if (!g_selfReleaseCode.compare_exchange_strong(expected, code)) ++g_lateCallbacks;
}

uint32_t CountLateCompletion(uint32_t, uint32_t, stHttpRsp*, uintptr_t) {
    ++g_lateCallbacks;
    return 0;
}

TEST_F(TransferTest, ReleaseInsideItsOwnProgressEndsEveryCallback) {
    RawReply drip = TextReply(200, std::string(40, 'x'));
    drip.dripMs = 20;
    RawServer server([&](const RawRequest&) { return drip; });
    g_lateCallbacks = 0;
    g_selfReleaseCode = 0xFFFFFFFFu;
    uint32_t h = Prepare("GET", server.Url("/"));
    ASSERT_EQ(HTTPAPI_DownloadFile(h, dir_.File("p").c_str(), ReleaseOnFirstProgress, CountLateCompletion), HTTPAPI_OK);
    for (int i = 0; i < 500 && g_selfReleaseCode.load() == 0xFFFFFFFFu; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(g_selfReleaseCode.load(), HTTPAPI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than the rest of the reply
    EXPECT_EQ(g_lateCallbacks.load(), 0);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_E_INVALID_HANDLE);
}

std::atomic<bool> g_inside{false};
std::atomic<bool> g_left{false};
std::atomic<int> g_blockingCalls{0};

void BlockInProgress(uint32_t, uint64_t, uint64_t) {
    ++g_blockingCalls;
    if (g_inside.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    g_left = true;
}

uint32_t CountCompletion(uint32_t, uint32_t, stHttpRsp*, uintptr_t) {
    ++g_blockingCalls;
    return 0;
}

TEST_F(TransferTest, ReleaseFromAnotherThreadWaitsForTheRunningCallback) {
    RawReply drip = TextReply(200, std::string(100, 'y'));
    drip.dripMs = 10;
    RawServer server([&](const RawRequest&) { return drip; });
    g_inside = false;
    g_left = false;
    g_blockingCalls = 0;
    uint32_t h = Prepare("GET", server.Url("/"));
    ASSERT_EQ(HTTPAPI_DownloadFile(h, dir_.File("b").c_str(), BlockInProgress, CountCompletion), HTTPAPI_OK);
    for (int i = 0; i < 500 && !g_inside.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(g_inside.load());
    EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
    EXPECT_TRUE(g_left.load());  // the callback had ended before the release returned
    int calls = g_blockingCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(g_blockingCalls.load(), calls);
}

TEST_F(TransferTest, ReusedHandleNumberNeverSeesTheOldTransfer) {
    RawServer stalling([](const RawRequest&) {
        RawReply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc";
        reply.stallAfter = true;
        return reply;
    });
    LibServer fresh;
    fresh.http().Get("/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("new", "text/plain"); });
    fresh.Start();
    g_lateCallbacks = 0;
    uint32_t old = Prepare("GET", stalling.Url("/"));
    ASSERT_EQ(HTTPAPI_DownloadFile(old, dir_.File("old").c_str(), nullptr, CountLateCompletion), HTTPAPI_OK);
    ASSERT_TRUE(stalling.WaitForRequests(1));
    ASSERT_EQ(HTTPAPI_ReleaseHandle(old), HTTPAPI_OK);

    // Handles come round again only after every other free one.
    for (uint32_t i = 1; i < kHandles; ++i) {
        uint32_t other = NewHandle();
        ASSERT_NE(other, old);
        ASSERT_EQ(HTTPAPI_ReleaseHandle(other), HTTPAPI_OK);
    }
    uint32_t reused = Prepare("GET", fresh.Url("/new"));
    ASSERT_EQ(reused, old);
    ASSERT_EQ(HTTPAPI_DownloadFile(reused, dir_.File("new").c_str(), RecordProgress, RecordCompletion), HTTPAPI_OK);
    ASSERT_TRUE(WaitForCompletion(reused));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Outcome outcome = GetOutcome(reused);
    EXPECT_EQ(outcome.completions, 1u);
    EXPECT_EQ(outcome.code, HTTPAPI_OK);
    EXPECT_EQ(ReadFileText(dir_.File("new")), "new");
    EXPECT_EQ(g_lateCallbacks.load(), 0);
}

TEST_F(TransferTest, UnInitStopsRunningTransfersWithoutCallbacks) {
    RawServer server([](const RawRequest&) {
        RawReply reply;
        reply.stallAfter = true;
        return reply;
    });
    g_lateCallbacks = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t h = Prepare("GET", server.Url("/"), PlainConfig(60, 5));
        ASSERT_EQ(HTTPAPI_DownloadFile(h, dir_.File("x" + std::to_string(i)).c_str(), nullptr, CountLateCompletion),
                  HTTPAPI_OK);
    }
    ASSERT_TRUE(server.WaitForRequests(3));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(g_lateCallbacks.load(), 0);
    stHttpInitPara para{};
    ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);  // for the fixture's own UnInit
}

}  // namespace
}  // namespace kem_testing
