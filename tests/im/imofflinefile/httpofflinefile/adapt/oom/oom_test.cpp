// Every body and reply adapter with each of its allocations failing in turn:
// a body that cannot be made is a failure that leaves the body as it was, a
// reply read runs to its end or reports 0x8006107, and in every case nothing
// is left allocated once the caller has freed what it was handed.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/jsongenerationadapt.h"
#include "im/imofflinefile/httpofflinefile/src/jsonparaseradapt.h"

extern "C" {
// The C library's own allocator entry points. The replacements below must reach memory through
// these names, because calling malloc from inside the replaced malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

// Armed: allocations are counted, and the one numbered g_failAt fails.
bool g_armed = false;
// Allocations seen since arming. It is raised before the comparison, so the first allocation is
// number 1 and a g_failAt of 0 would match none.
long g_count = 0;
long g_failAt = 0;
long g_live = 0;  // allocations made minus releases, while armed
// Tells Sweep whether the run got as far as allocation g_failAt; a run that leaves it false made
// fewer allocations than that.
bool g_failed = false;

// Picks one allocation per run. With g_failAt at 3 the third request fails and the fourth, counted
// as 4, succeeds again, so the code under test also has to cope with memory coming back after a
// failure. The counters are plain variables, so an armed call must allocate from one thread only.
bool FailThisOne() {
    if (!g_armed) {
        return false;
    }
    if (++g_count == g_failAt) {
        g_failed = true;
        return true;
    }
    return false;
}

}  // namespace

// Defining malloc in the program replaces the library's for the whole process. The usual operator
// new gets its memory from malloc, so a failure here also surfaces as std::bad_alloc inside
// strings, lists and other containers.
extern "C" void* malloc(size_t size) {
    if (FailThisOne()) return nullptr;
    void* p = __libc_malloc(size);
    // A null result is not counted, since nobody will free it.
    if (g_armed && p != nullptr) ++g_live;
    return p;
}

extern "C" void* calloc(size_t count, size_t size) {
    if (FailThisOne()) return nullptr;
    void* p = __libc_calloc(count, size);
    if (g_armed && p != nullptr) ++g_live;
    return p;
}

extern "C" void* realloc(void* old, size_t size) {
    // Growing from null is a plain allocation. Passing it to malloc counts it once and adds it to
    // g_live.
    if (old == nullptr) return malloc(size);
    if (FailThisOne()) return nullptr;
    // A resized or moved block is still one block, so g_live stays as it is. When the resize fails
    // instead, the old block remains allocated and its owner still has to free it.
    return __libc_realloc(old, size);
}

extern "C" void free(void* p) {
    // Freeing null is legal and changes nothing. A block made before arming but freed during the
    // run would push g_live below zero, so a call must allocate and release its own memory within
    // one run.
    if (g_armed && p != nullptr) --g_live;
    __libc_free(p);
}

namespace {

// One adapter call: runs it, frees what it handed out, and tells whether its
// result is acceptable when some allocation may have failed.
using Call = std::function<::testing::AssertionResult()>;

// Runs the call with its first, second, ... allocation failing until a run
// sees no failure; every run must be acceptable and leave nothing allocated.
void Sweep(const char* name, const Call& call) {
    ASSERT_TRUE(call()) << name << ": warm-up";  // one-time statics are made outside the count
    // A call that makes three allocations is run armed four times: n = 1, 2 and 3 each fail one,
    // and n = 4 finds nothing to fail and ends the loop.
    for (long n = 1;; ++n) {
        g_count = 0;
        g_live = 0;
        g_failed = false;
        g_failAt = n;
        // Armed last and disarmed straight after the call, so neither the resets nor the message
        // building of the checks below is counted or made to fail.
        g_armed = true;
        const ::testing::AssertionResult ok = call();
        g_armed = false;
        EXPECT_TRUE(ok) << name << ", allocation " << n << " failing";
        // The result is still alive here, so the message text of a failed one counts as a live
        // block. An unacceptable result can therefore report a leak as well; a success carries no
        // text and adds nothing.
        EXPECT_EQ(0, g_live) << name << ", allocation " << n << " failing: left allocated";
        if (!g_failed) {
            break;
        }
        // Stops the sweep when failures never run out, for example in a call that retries until
        // its allocation succeeds.
        ASSERT_LT(n, 10000) << name;
    }
}

// As an unsigned 32-bit value this is 4294966293 (0xFFFFFC15).
const uint32_t kNoBody = static_cast<uint32_t>(-1003);

// A body adapter: 0 with a body, or the failure code with the body untouched.
Call Body(std::function<uint32_t(stHttpBody*)> build, uint32_t failure = kNoBody) {
    // Captured by value because the returned Call outlives this function's parameters.
    return [build, failure]() -> ::testing::AssertionResult {
        // A stack array whose address acts as the mark: the pointer comparison below shows whether
        // the adapter replaced it. It must never reach free.
        char marker[] = "untouched";
        stHttpBody body = {marker, 77};
        const uint32_t rc = build(&body);
        if (rc == 0) {
            // The length of a built body includes the terminating NUL, so "{}" has to report 3.
            // Replies are measured the other way, without the NUL.
            if (body.pcbody == marker || body.pcbody == nullptr || strlen(body.pcbody) + 1 != body.ulBodyLen) {
                return ::testing::AssertionFailure() << "success without a whole body";
            }
            // A successful body belongs to the caller, and this release brings g_live back to
            // zero.
            free(body.pcbody);
            return ::testing::AssertionSuccess();
        }
        if (rc != failure) {
            return ::testing::AssertionFailure() << "result " << std::hex << rc;
        }
        if (body.pcbody != marker || body.ulBodyLen != 77) {
            return ::testing::AssertionFailure() << "a failure touched the body";
        }
        return ::testing::AssertionSuccess();
    };
}

::testing::AssertionResult ReplyResult(uint32_t rc) {
    // Code 0 is accepted even for a run in which an allocation failed, and the outputs are not
    // inspected. What guards them is the caller's frees together with the g_live check in Sweep.
    if (rc == 0 || rc == OFFLINE_E_NO_MEMORY) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "result " << std::hex << rc;
}

// Entries in a path are folders themselves, hence the recursion. Only the texts are released here;
// the list nodes go with the list. The pointers dangle afterwards, so a list may pass through
// once.
void FreeFolders(std::list<FolderEntry>* folders) {
    for (FolderEntry& f : *folders) {
        free(f.name);
        free(f.mender);
        free(f.menderName);
        FreeFolders(&f.path);
    }
}

// Lets literals fill char* members. Nothing may write through the result.
char* C(const char* s) { return const_cast<char*>(s); }

TEST(AdaptersOutOfMemory, BodiesFailWholeAndLeakNothing) {
    // Made before any sweep, so it is never counted. Shared ownership keeps the lambda that
    // captures it copyable, which std::function requires.
    auto accounts = std::make_shared<OfflineAccountList>();
    memset(accounts.get(), 0, sizeof(OfflineAccountList));
    strcpy(accounts->account[0], "alice");
    strcpy(accounts->account[1], "bob");
    accounts->count = 2;
    FilePart p1 = {1, 10, FILE_PART_STATE_ON_SERVER};
    FilePart p2 = {2, 10, FILE_PART_STATE_ON_SERVER};
    std::list<FilePart*> parts = {&p1, &p2};

    // Long texts matter here and below: a std::string keeps a short text inside itself, and only a
    // longer one needs the heap and so offers an allocation to fail.
    Sweep("login", Body([](stHttpBody* b) {
              stLoginInfoV2 info = {C("dovrix"), C("user"), C("a password long enough for the heap"), C("2")};
              return genLoginInfoV2adapt(&info, b);
          }));
    Sweep("pre-upload", Body([](stHttpBody* b) {
              stFileParam param = {};
              param.pcFileName = C("a name longer than the short-string buffer");
              param.pcParentId = C("0");
              param.lFileSize = 5;
              param.CreateTime = C("100");
              param.ModifieTime = C("200");
              param.pcEncryptKey = C("");
              param.pcDeleteFlag = C("false");
              param.pcGroupId = C("g");
              return genUploadReqadapt(&param, b, 1);
          }));
    Sweep("refresh URL", Body([](stHttpBody* b) { return genUploadUrladapt("https://h/upload/with/a/long/path", b); }));
    Sweep("commit", Body([&parts](stHttpBody* b) { return genPartListadapt(&parts, b, 0); }));
    Sweep("listing", Body([](stHttpBody* b) {
              OfflineListSubset subset;
              subset.offset = 0;
              subset.limit = 100;
              return genListDirectoryadapt(&subset, b);
          }));
    Sweep("search", Body([](stHttpBody* b) {
              OfflineSearchInfo info;
              info.offset = 0;
              info.limit = 100;
              info.name = C("a search text longer than sixteen");
              info.with_path = 1;
              return genSearchInfoadapt(&info, b);
          }));
    // The one body in this list that reports OFFLINE_E_NO_MEMORY instead of the default failure
    // code.
    Sweep("link", Body(
                      [](stHttpBody* b) {
                          stSharkLinkV2 info = {C("direct"), C("an access code longer than sixteen")};
                          return genSharkLinkV2adapt(&info, b);
                      },
                      OFFLINE_E_NO_MEMORY));
    Sweep("download", Body([](stHttpBody* b) {
              stDownloadInfoV2 info = {C("an access code longer than sixteen"), C("image"), C("120"), C("80")};
              return genDownloadInfoV2adapt(&info, b);
          }));
    Sweep("share", Body([](stHttpBody* b) { return genShareLinkadapt(b); }));
    Sweep("create folder", Body([](stHttpBody* b) {
              OfflineFolderSet set = {C("a folder name longer than sixteen"), 3};
              return genFolderSetadapt(&set, b);
          }));
    Sweep("rename folder", Body([](stHttpBody* b) { return genFolderModifyadapt("a new folder name, long", b); }));
    Sweep("move", Body([](stHttpBody* b) { return genFileMoveadapt(7, "an owner id longer than sixteen", b); }));
    Sweep("remote copy", Body([accounts](stHttpBody* b) {
              OfflineRemoteCopyInfo info = {C("group"), C("a node id longer than sixteen")};
              return genRemoteCopyadapt(accounts.get(), &info, b);
          }));
}

TEST(AdaptersOutOfMemory, RepliesReadOrReportAndLeakNothing) {
    // One reply with keys for all the adapters below, so each sweep parses the same text. The
    // parts come as 2 then 1, which gives the sorting something to do.
    std::string text =
        "{\"type\":\"t\",\"code\":\"NoSuchFile\",\"message\":\"a message longer than sixteen\",\"requestId\":\"r\","
        "\"token\":\"a token longer than sixteen bytes\",\"refreshToken\":\"another long refresh token\","
        "\"timeout\":600,\"cloudUserId\":42,\"userId\":43,\"toExpiredAt\":60,\"fileID\":77,"
        "\"url\":\"https://h/a/long/upload/url\",\"downloadURL\":\"https://h/a/long/download/url\","
        "\"downloadUrl\":\"https://h/another/long/download/url\",\"signature\":\"a signature text, long\","
        "\"parts\":[{\"partId\":2,\"size\":5},{\"partId\":1,\"size\":6}],\"totalCount\":2,\"offset\":0,"
        "\"limit\":100,\"id\":\"link id that is long enough\",\"iNodeId\":5,\"failedList\":[{}],"
        "\"folders\":[{\"id\":5,\"name\":\"a folder name longer than sixteen\",\"mender\":\"m\",\"path\":"
        "[{\"id\":1,\"name\":\"root folder name, long enough\"},{\"id\":2,\"name\":\"x\"}]}],"
        "\"files\":[{\"id\":6,\"name\":\"a file name longer than sixteen\",\"md5\":\"0123456789abcdef0123\","
        "\"path\":[{\"id\":1,\"name\":\"root folder name, long enough\"}]}],"
        "\"versions\":[{\"id\":1,\"name\":\"a version name, long enough\"},{\"id\":2,\"md5\":\"h\"}],"
        "\"name\":\"a name longer than sixteen\",\"parent\":3}";
    stHttpBody reply = {&text[0], static_cast<uint32_t>(text.size())};

    // The outputs start zeroed in this and the later sweeps, so a text the adapter never reached
    // is null and can be freed like the rest.
    Sweep("error", [&] {
        stErrorInfo e = {};
        const uint32_t rc = parseErrorInfoadapt(&reply, &e);
        free(e.type);
        free(e.code);
        free(e.message);
        free(e.requestId);
        return ReplyResult(rc);
    });
    Sweep("login", [&] {
        stLoginRsp l = {};
        const uint32_t rc = parseLoginRespInfoV2adapt(&reply, &l);
        free(l.pcUserId);
        free(l.pcToken);
        free(l.pcRefreshToken);
        return ReplyResult(rc);
    });
    Sweep("refresh", [&] {
        stLoginRsp l = {};
        const uint32_t rc = parseLoginRespInfoadapt(&reply, &l);
        free(l.pcUserId);
        free(l.pcToken);
        free(l.pcRefreshToken);
        return ReplyResult(rc);
    });
    Sweep("upload", [&] {
        stUploadInfo u = {};
        const uint32_t rc = parseUploadInfoadapt(&reply, &u);
        for (char* p : {u.pcFileId, u.pcUrl, u.pcDownloadURL, u.pcUploadUrl, u.pcSignature}) free(p);
        return ReplyResult(rc);
    });
    // Parts hold no texts. The list dies when the lambda returns, which is before Sweep reads
    // g_live.
    Sweep("parts", [&] {
        std::list<PartInfo> list;
        return ReplyResult(parsePartInfoadapt(&reply, &list));
    });
    Sweep("directory", [&] {
        int32_t total = 0;
        uint32_t offset = 0;
        int32_t limit = 0;
        std::list<FolderEntry> folders;
        std::list<FileEntry> files;
        const uint32_t rc = parseDirectoryInfoadapt(&reply, &total, &offset, &limit, &folders, &files);
        FreeFolders(&folders);
        for (FileEntry& f : files) {
            for (char* p : {f.name, f.md5, f.mender, f.menderName}) free(p);
            FreeFolders(&f.path);
        }
        return ReplyResult(rc);
    });
    Sweep("versions", [&] {
        int32_t total = 0;
        std::list<VersionEntry> versions;
        const uint32_t rc = parseVersionInfoadapt(&reply, &total, &versions);
        for (VersionEntry& v : versions) {
            for (char* p : {v.name, v.md5, v.mender, v.menderName}) free(p);
        }
        return ReplyResult(rc);
    });
    // Only two texts are freed, because this adapter leaves menderName null and the path empty
    // even when the reply has them.
    Sweep("folder", [&] {
        FolderEntry f;
        const uint32_t rc = parseFolderInfoadapt(&reply, &f);
        free(f.name);
        free(f.mender);
        return ReplyResult(rc);
    });
    Sweep("file", [&] {
        FileEntry f;
        const uint32_t rc = parseFileInfoadapt(&reply, &f);
        free(f.name);
        free(f.md5);
        free(f.mender);
        return ReplyResult(rc);
    });
    Sweep("share link", [&] {
        HttpSharelinkNode n = {};
        const uint32_t rc = parseShareLinkNodeadapt(&reply, &n);
        for (char* p : {n.SharkLintId, n.pcINodeId, n.pcOwnedBy, n.pcURL, n.pcDownloadURL, n.pcPlainAccessCode,
                        n.pcEffectiveAt, n.pcExpireAt, n.pcCreatedBy, n.pcModifiedBy}) {
            free(p);
        }
        return ReplyResult(rc);
    });
    Sweep("download URL", [&] {
        char* url = nullptr;
        const uint32_t rc = parseDownloadInfoadapt(&reply, &url);
        free(url);
        return ReplyResult(rc);
    });
    Sweep("share id", [&] {
        char* id = nullptr;
        const uint32_t rc = parseShareLinkadapt(&reply, &id);
        free(id);
        return ReplyResult(rc);
    });
    // The result is a flag and not a code: the reply's failedList has one element, so an
    // undisturbed run gives 1, and a failed allocation may turn that into 0. Nothing is handed out
    // to free.
    Sweep("remote copy", [&] {
        const uint32_t rc = parseRemoteCopyadapt(&reply);
        return rc <= 1 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << rc;
    });
}

}  // namespace
