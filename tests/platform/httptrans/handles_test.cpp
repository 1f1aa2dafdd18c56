// The handle table: start and stop, numbering, running out, handles not in
// use, and the checks of connection records and settings.
#include "support/temp_dir.h"
#include "transport_fixture.h"

#include <functional>
#include <set>

namespace kem_testing {
namespace {

// Uses plain TEST and not the fixture, because the first checks need a transport that has not been
// started.
TEST(TransportLifeTest, InitAndUnInitCodes) {
    stHttpHangleConfig config = PlainConfig();
    uint32_t h = 0;
    EXPECT_EQ(HTTPAPI_UnInit(), HTTPAPI_E_NOT_INIT);
    EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &h), HTTPAPI_E_NOT_INIT);
    // Handle 0 is a number the table does issue once started, so the code must come from the
    // missing start and not from a check of the number.
    EXPECT_EQ(HTTPAPI_ReleaseHandle(0), HTTPAPI_E_NOT_INIT);
    EXPECT_EQ(HTTPAPI_AddHead(0, "A", "b"), HTTPAPI_E_NOT_INIT);
    // A refused start must leave the transport stopped, or the first Init in the loop would report
    // that it is already running.
    EXPECT_EQ(HTTPAPI_Init(nullptr), HTTPAPI_E_PARAM);

    // 0 and anything above the maximum give the maximum.
    for (uint32_t asked : {0u, 5000u}) {
        stHttpInitPara para{};
        para.uiHandleNum = asked;
        ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);
        // The refused second start must not disturb the table: the full number of handles is still
        // handed out below.
        EXPECT_EQ(HTTPAPI_Init(&para), HTTPAPI_E_ALREADY_INIT);
        std::set<uint32_t> issued;
        for (uint32_t i = 0; i < HTTPAPI_MAX_HANDLES; ++i) {
            ASSERT_EQ(HTTPAPI_CreateHandle(&config, "Test", &h), HTTPAPI_OK);
            issued.insert(h);
        }
        // As many different numbers as the maximum, the largest being maximum - 1, can only be 0
        // to maximum - 1 with none left out.
        EXPECT_EQ(issued.size(), HTTPAPI_MAX_HANDLES);
        EXPECT_EQ(*issued.rbegin(), HTTPAPI_MAX_HANDLES - 1);
        EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &h), HTTPAPI_E_NO_HANDLE);
        // The second round depends on this: it can issue the full number again only if the handles
        // of the first were freed.
        EXPECT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK);  // frees handles still in use
    }
}

// A host that exits without HTTPAPI_UnInit while other threads still use
// handles: the handle table must not go away under them.
TEST(TransportLifeTest, ExitWhileOtherThreadsUseHandles) {
    // The fast style forks and runs the statement straight away, without starting the test program
    // anew.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The statement runs in a child process, so its exit calls do not end the test run. Code 2
    // tells a failed start from the expected 0, and a crash during exit would end the child by a
    // signal, which does not match either.
    EXPECT_EXIT(
        {
            stHttpInitPara para{};
            para.uiHandleNum = 8;
            if (HTTPAPI_Init(&para) != HTTPAPI_OK) exit(2);
            for (int t = 0; t < 4; ++t) {
                // The threads are detached and loop without end, so they are still calling in
                // while exit runs the destructors of static objects.
                std::thread([] {
                    stHttpHangleConfig config = PlainConfig();
                    for (uint64_t i = 0;; ++i) {
                        uint32_t h = 0;
                        // Four threads hold at most one handle each, so the 8 do not run out. A
                        // failed call is skipped and tried again, since h holds no issued handle
                        // then.
                        if (HTTPAPI_CreateHandle(&config, nullptr, &h) == HTTPAPI_OK) {
                            HTTPAPI_SetPartFileLength(h, i);
                            HTTPAPI_AddHead(h, "Authorization", "token");
                            HTTPAPI_ReleaseHandle(h);
                        }
                    }
                }).detach();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

class HandleTest : public TransportTest {};

TEST_F(HandleTest, IssuesFreeHandlesRoundRobinAndNeverOneInUse) {
    stHttpHangleConfig config = PlainConfig();
    uint32_t h = 0;
    // A released handle waits behind every handle that was free before it.
    uint32_t first = NewHandle();
    // Handle 0 is released at once and goes to the end of the queue. The next ones issued are
    // therefore 1, 2 and so on up to kHandles - 1, with 0 as the last.
    EXPECT_EQ(first, 0u);
    ASSERT_EQ(HTTPAPI_ReleaseHandle(first), HTTPAPI_OK);
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < kHandles; ++i) handles.push_back(NewHandle());
    for (uint32_t i = 0; i + 1 < kHandles; ++i) EXPECT_EQ(handles[i], i + 1);
    EXPECT_EQ(handles.back(), 0u);
    EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &h), HTTPAPI_E_NO_HANDLE);

    // All in use: handles come back in the order they were released.
    ASSERT_EQ(HTTPAPI_ReleaseHandle(9), HTTPAPI_OK);
    ASSERT_EQ(HTTPAPI_ReleaseHandle(4), HTTPAPI_OK);
    // The second release must be refused and must not queue 4 again; otherwise 4 could be issued
    // to two users. The check for an empty table further down would notice the extra entry.
    EXPECT_EQ(HTTPAPI_ReleaseHandle(4), HTTPAPI_E_INVALID_HANDLE);
    EXPECT_EQ(HTTPAPI_ReleaseHandle(kHandles), HTTPAPI_E_INVALID_HANDLE);
    // The queue holds 9, 4 here. Taking 9 and releasing it again gives 4, 9, which is the order
    // the next two calls must see before the table is empty.
    EXPECT_EQ(NewHandle(), 9u);
    ASSERT_EQ(HTTPAPI_ReleaseHandle(9), HTTPAPI_OK);  // behind 4 now
    EXPECT_EQ(NewHandle(), 4u);
    EXPECT_EQ(NewHandle(), 9u);
    EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &h), HTTPAPI_E_NO_HANDLE);
    // The table is full at this point, so E_PARAM also shows that the arguments are checked before
    // a free handle is looked for.
    EXPECT_EQ(HTTPAPI_CreateHandle(nullptr, nullptr, &h), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, nullptr), HTTPAPI_E_PARAM);

    // A new start begins at 0 again.
    EXPECT_EQ(HTTPAPI_UnInit(), HTTPAPI_OK);
    stHttpInitPara para{};
    para.uiHandleNum = kHandles;
    ASSERT_EQ(HTTPAPI_Init(&para), HTTPAPI_OK);
    EXPECT_EQ(NewHandle(), 0u);
}

TEST_F(HandleTest, EveryCallRefusesAHandleNotInUse) {
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("f"), "data"));
    const std::string file = dir.File("f");
    stHttpHangleConfig config = PlainConfig();
    // The record takes non-const pointers, hence the casts. No request is expected to go out to
    // this address, since the handle is refused first.
    stRequestLine line{const_cast<char*>("GET"), const_cast<char*>("http://127.0.0.1:1/")};
    stHttpBody body{const_cast<char*>("b"), 1};
    stHttpPartInfo part{1, 4, 4};
    stHttpRsp* reply = nullptr;
    // The lambdas hold references to the locals above, so the table must not outlive them. A new
    // call that takes a handle belongs in this list.
    const std::vector<std::pair<const char*, std::function<uint32_t(uint32_t)>>> calls = {
        {"SetRequestLine", [&](uint32_t h) { return HTTPAPI_SetRequestLine(h, &line); }},
        {"AddHead", [&](uint32_t h) { return HTTPAPI_AddHead(h, "A", "b"); }},
        {"SetBody", [&](uint32_t h) { return HTTPAPI_SetBody(h, &body); }},
        {"ReqSynSend", [&](uint32_t h) { return HTTPAPI_ReqSynSend(h, &reply); }},
        {"UploadFile", [&](uint32_t h) { return HTTPAPI_UploadFile(h, file.c_str(), nullptr, RecordCompletion); }},
        {"UploadFilePart",
         [&](uint32_t h) { return HTTPAPI_UploadFilePart(h, file.c_str(), &part, nullptr, RecordCompletion); }},
        {"DownloadFile", [&](uint32_t h) { return HTTPAPI_DownloadFile(h, file.c_str(), nullptr, RecordCompletion); }},
        {"SetDownloadMode", [&](uint32_t h) { return HTTPAPI_SetDownloadMode(h, 0); }},
        {"SetPartFileLength", [&](uint32_t h) { return HTTPAPI_SetPartFileLength(h, 1); }},
        {"SetFileMode", [&](uint32_t h) { return HTTPAPI_SetFileMode(h, "ab+"); }},
        {"SetCurlNotRepoint", [&](uint32_t h) { return HTTPAPI_SetCurlNotRepoint(h, 1); }},
        {"SetBeUseZvoFile", [&](uint32_t h) { return HTTPAPI_SetBeUseZvoFile(h, 1); }},
        {"CreateHandleByHandle", [&](uint32_t h) { return HTTPAPI_CreateHandleByHandle(&config, h, 1); }},
        {"ReleaseHandle", [&](uint32_t h) { return HTTPAPI_ReleaseHandle(h); }},
    };
    uint32_t released = NewHandle();
    ASSERT_EQ(HTTPAPI_ReleaseHandle(released), HTTPAPI_OK);
    for (const auto& call : calls) {
        // Three kinds of bad number: one that was valid until its release, the first beyond the
        // table, and the largest a uint32_t can hold. The last would expose a bounds check that
        // overflows.
        for (uint32_t h : {released, kHandles, 0xFFFFFFFFu}) {
            EXPECT_EQ(call.second(h), HTTPAPI_E_INVALID_HANDLE) << call.first << " on " << h;
        }
    }
    // The refused ReqSynSend must leave the caller's pointer as it was, so there is nothing to
    // release.
    EXPECT_EQ(reply, nullptr);
}

TEST_F(HandleTest, ChecksTheConnectionRecord) {
    // The configurations below point into these arrays, which must live until the last case is
    // done.
    char ip[] = "127.0.0.1";
    char p12[] = "P12";
    char der[] = "der";
    struct Case {
        const char* name;
        std::function<void(stHttpHangleConfig&)> change;
        uint32_t code;
    };
    // The limits are tried from both sides where that matters: a DSCP value has six bits, so 63
    // passes and 64 does not, and 65536 is one above the highest port. The certificate type is
    // checked in mode 2, while mode 1 accepts the same "P12" because it does not read the field.
    const Case cases[] = {
        {"dscp 63", [](stHttpHangleConfig& c) { c.uiDscp = 63; }, HTTPAPI_OK},
        {"dscp 64", [](stHttpHangleConfig& c) { c.uiDscp = 64; }, HTTPAPI_E_PARAM},
        {"proxy port", [&](stHttpHangleConfig& c) { c.stProxy.proxyIP = ip; c.stProxy.proxyPort = 70000; },
         HTTPAPI_E_PARAM},
        {"proxy auth mode", [&](stHttpHangleConfig& c) { c.stProxy.proxyIP = ip; c.stProxy.proxyAuthMode = 4; },
         HTTPAPI_E_PARAM},
        {"reverse port", [&](stHttpHangleConfig& c) { c.stReverseProxy.reverseProxyIP = ip;
                                                       c.stReverseProxy.reverseProxyPort = 65536; },
         HTTPAPI_E_PARAM},
        {"cert type in mode 2", [&](stHttpHangleConfig& c) { c.uiTlsMode = 2; c.stTlsPara.client_cert_type = p12; },
         HTTPAPI_E_PARAM},
        {"key type in mode 3", [&](stHttpHangleConfig& c) { c.uiTlsMode = 3; c.stTlsPara.client_key_kype = p12; },
         HTTPAPI_E_PARAM},
        {"der in mode 2", [&](stHttpHangleConfig& c) { c.uiTlsMode = 2; c.stTlsPara.client_cert_type = der; },
         HTTPAPI_OK},
        {"types unread in mode 1", [&](stHttpHangleConfig& c) { c.uiTlsMode = 1; c.stTlsPara.client_cert_type = p12; },
         HTTPAPI_OK},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh record, so a bad value from one row cannot cause the refusal
        // in the next.
        stHttpHangleConfig config = PlainConfig();
        c.change(config);
        uint32_t h = 0;
        EXPECT_EQ(HTTPAPI_CreateHandle(&config, nullptr, &h), c.code) << c.name;
        if (c.code == HTTPAPI_OK) {
            // The handle itself is in use, yet a second argument that does not belong to it gives
            // the same code as an unknown handle. The release below shows that the failed call
            // left the handle as it was.
            EXPECT_EQ(HTTPAPI_CreateHandleByHandle(&config, h, 0), HTTPAPI_E_INVALID_HANDLE) << c.name;  // wrong word
            EXPECT_EQ(HTTPAPI_ReleaseHandle(h), HTTPAPI_OK);
        }
    }
}

TEST_F(HandleTest, ChecksTransferSettings) {
    uint32_t h = NewHandle();
    // Modes that write or append are accepted, and so is a null pointer. An empty string is not
    // the same as null and is refused, as are the read modes and "wx", although it begins with an
    // accepted letter.
    struct {
        const char* mode;
        uint32_t code;
    } modes[] = {{"wb", HTTPAPI_OK}, {"ab+", HTTPAPI_OK}, {"a", HTTPAPI_OK}, {nullptr, HTTPAPI_OK},
                 {"r", HTTPAPI_E_PARAM}, {"rb+", HTTPAPI_E_PARAM}, {"", HTTPAPI_E_PARAM}, {"wx", HTTPAPI_E_PARAM}};
    for (const auto& m : modes) EXPECT_EQ(HTTPAPI_SetFileMode(h, m.mode), m.code) << (m.mode ? m.mode : "(null)");
    EXPECT_EQ(HTTPAPI_SetDownloadMode(h, 1), HTTPAPI_OK);
    EXPECT_EQ(HTTPAPI_SetDownloadMode(h, 2), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetDownloadMode(h, 0), HTTPAPI_OK);  // nothing running: only the mode changes
    // A length of 3 with no data contradicts itself and is refused, whereas a null record in place
    // of the whole body is accepted.
    stHttpBody bad{nullptr, 3};
    EXPECT_EQ(HTTPAPI_SetBody(h, &bad), HTTPAPI_E_PARAM);
    EXPECT_EQ(HTTPAPI_SetBody(h, nullptr), HTTPAPI_OK);
}

}  // namespace
}  // namespace kem_testing
