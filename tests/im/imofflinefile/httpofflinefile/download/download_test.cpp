// Downloads against the local file server: the request of each form, the
// result record of each outcome, resume with Range, the redirect, and the
// delete after download.

#include <dirent.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl_testing.h"
#include "support/temp_dir.h"

namespace download_testing {
namespace {

using kem_testing::ReadFileText;
using kem_testing::WriteFileText;

// Each byte is seed plus a value from 0 to 22, so with seed 'a' the text starts "ahovf" and stays
// within 'a' to 'w'. The i / 251 term shifts the pattern by one letter after 251 bytes: index 251
// gives (1757 + 1) % 23 = 10, a 'k', where the plain pattern would give 'j'. A piece written at a
// wrong offset is therefore likely to show in a comparison.
std::string Content(size_t size, char seed = 'a') {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
    return text;
}

std::vector<std::string> NamesOf(const RecordedRequest& request) { return login_testing::HostHeaders(request); }

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same answer as an empty folder, so
    // callers should create the folder first.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting lets callers compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// Adds the checks shared by downloads that start and end with a result. Tests for refused,
// cancelled or unstartable downloads call Start themselves, because RunToResult would wait for a
// result that does not come.
class DownloadTest : public DownloadFixture {
protected:
    // Runs a download to its one result.
    Result RunToResult(DownloadRequest& request, bool withProgress = true) {
        // The start value differs from Result's default handle of 0, so a handle that was never
        // written does not match a default one by accident.
        uint32_t handle = 0xFFFF;
        EXPECT_EQ(OFFLINE_OK, Start(request, &handle, withProgress));
        EXPECT_TRUE(request.recorder.WaitResult());
        // Waiting for idle after the first result gives a wrongly repeated result time to arrive;
        // the count below then shows it. It also ends the work that follows the reply, such as the
        // delete after a download, before callers look at the server's requests.
        EXPECT_TRUE(WaitEngineIdle());
        auto results = request.recorder.Results();
        EXPECT_EQ(1u, results.size());
        // EXPECT_EQ does not stop the function, so an empty list must leave here before results[0]
        // is read. The default Result has status 0, which callers expecting an HTTP status then
        // report.
        if (results.empty()) return Result{};
        EXPECT_EQ(handle, results[0].handle);
        EXPECT_EQ(OFFLINE_CALLBACK_DOWNLOAD, results[0].callbackType);
        EXPECT_EQ(0u, results[0].recordHandle);
        EXPECT_TRUE(results[0].otherFieldsEmpty);
        return results[0];
    }
};

// ---------------------------------------------------------------------------
// Refused requests

TEST_F(DownloadTest, RefusesMissingOrUnsafeArgumentsBeforeAnyRequest) {
    // The probe is started before any server or login exists, to get the not-logged-in code. It is
    // used again below as a valid request for the calls with a missing callback or handle place.
    DownloadRequest probe(LocalFile("x"), "/api/v1/files/1/2/content");
    uint32_t handle = 0;
    EXPECT_EQ(OFFLINE_E_NOT_LOGGED_IN, Start(probe, &handle)) << "not logged in yet";

    StartAndLogIn(2);
    // Taken after the login, so the login's own requests are part of the baseline and only traffic
    // caused by the refused calls would raise the count.
    const size_t before = server_->RequestCount(Scheme::kHttps);
    struct Case {
        const char* name;
        // Changes one thing in an otherwise valid request, so that a refusal can be put down to
        // that change alone.
        std::function<void(DownloadRequest&)> spoil;
    };
    // In mode 2 the text goes straight behind the server URL, which is why its first character
    // matters. Behind a base ending in ":8443", "0/api/v1/files/1" would give port 84430. Blanks,
    // line breaks and other control bytes matter because the text ends up in the request line,
    // where "\r\nX: y" would begin a header of its own.
    const std::vector<Case> cases = {
        {"no path", [](DownloadRequest& r) { r.info.pcfile_path = nullptr; }},
        {"no url", [](DownloadRequest& r) { r.info.pcfile_down_url = nullptr; }},
        {"empty path", [](DownloadRequest& r) { r.info.pcfile_path = r.Keep(""); }},
        {"empty url", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep(""); }},
        {"blank in url", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("/a b"); }},
        {"line break in url", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("/a\r\nX: y"); }},
        {"DEL in url", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("/a\x7f"); }},
        {"blank in access code", [](DownloadRequest& r) { r.SetAccess("ab cd"); }},
        {"control byte in height", [](DownloadRequest& r) { r.SetAccess("ab", "thumbnail", "1\t2", "3"); }},
        {"height not decimal", [](DownloadRequest& r) { r.SetAccess("ab", "thumbnail", "12a", "3"); }},
        {"width not decimal", [](DownloadRequest& r) { r.SetAccess("ab", "thumbnail", "12", "-3"); }},
        // A path that would take the request (and the token) off the server.
        {"path names a user and another host", [](DownloadRequest& r) {
             r.info.pcfile_down_url = r.Keep("@127.0.0.2:443/api/v1/files/1/2/content");
         }},
        {"path extends the port", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("0/api/v1/files/1"); }},
        {"path starts with //", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("//127.0.0.2/x"); }},
        {"backslash in path", [](DownloadRequest& r) { r.info.pcfile_down_url = r.Keep("/a\\b"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRequest request(LocalFile("x"), "/api/v1/files/1/2/content");
        c.spoil(request);
        // A recognisable value that a refused call must leave alone: no handle is handed out
        // unless the download is taken.
        uint32_t place = 0xABCD;
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Start(request, &place));
        EXPECT_EQ(0xABCDu, place);
    }
    uint32_t place = 0xABCD;
    // These calls bypass Start to leave out one required pointer at a time: the request, the
    // result callback, then the handle place. The progress callback is not among them, since a
    // download may run without one.
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, engine().OfflineDownloadfile(nullptr, &place, nullptr, &Recorder::OnResult));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().OfflineDownloadfile(&probe.info, &place, &Recorder::OnProgress, nullptr));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM,
              engine().OfflineDownloadfile(&probe.info, nullptr, &Recorder::OnProgress, &Recorder::OnResult));
    EXPECT_EQ(0xABCDu, place);
    EXPECT_EQ(before, server_->RequestCount(Scheme::kHttps));
    EXPECT_TRUE(WaitEngineIdle());
}

// A mode-1 download URL is fetched with the token: only an http(s) URL that
// keeps the login's https, else nothing is taken or sent.
TEST_F(DownloadTest, CloudModeRefusesAUrlThatWouldLeaveHttps) {
    // The HTTP listener is opened so that the plain http URL below names a file that really could
    // be fetched. Its refusal then comes from the check on the URL and not from a failed
    // connection.
    StartAndLogIn(1, 0, true);
    int32_t id = AddFile("kept.bin", "kept");
    const size_t before = server_->RequestCount(Scheme::kHttps);
    // The last entry has no scheme: a bare path is the form mode 2 takes, and mode 1 must refuse
    // it because it needs the whole URL.
    for (const std::string& url : {server_->BaseUrl(Scheme::kHttp) + ContentPath(id),
                                   std::string("ftp://127.0.0.1/x"), std::string("file:///etc/passwd"),
                                   std::string("/api/v2/files/1/2/content")}) {
        SCOPED_TRACE(url);
        DownloadRequest request(LocalFile("x"), url);
        uint32_t place = 0xABCD;
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Start(request, &place));
        EXPECT_EQ(0xABCDu, place);
    }
    EXPECT_EQ(before, server_->RequestCount(Scheme::kHttps));
    // This count is absolute, not a difference: neither the login nor the refused downloads may
    // have touched the HTTP listener.
    EXPECT_EQ(0u, server_->RequestCount(Scheme::kHttp));
    EXPECT_TRUE(WaitEngineIdle());
}

// ---------------------------------------------------------------------------
// Request forms

TEST_F(DownloadTest, CloudModeGetsTheGivenUrlWithTheToken) {
    StartAndLogIn(1);
    const std::string content = Content(300000);
    int32_t id = AddFile("report.bin", content);
    for (bool withProgress : {true, false}) {
        SCOPED_TRACE(withProgress ? "with progress" : "without progress callback");
        // The second pass asks for the same path, so the first pass's request must go before the
        // count of one can hold.
        server_->ClearRequests();
        const std::string path = LocalFile(withProgress ? "a.bin" : "b.bin");
        DownloadRequest request(path, DownloadUrl(id));
        Result r = RunToResult(request, withProgress);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.statusCode);
        EXPECT_FALSE(r.hasTexts);
        EXPECT_EQ(content, ReadFileText(path));
        auto seen = RequestsTo("GET", ContentPath(id));
        ASSERT_EQ(1u, seen.size());
        // RequestsTo ignores the query, so the full target is compared as well to show that
        // nothing was added to the given URL.
        EXPECT_EQ(ContentPath(id), seen[0].target);
        // Comparing the whole list also rules out headers of other forms, such as the Date of the
        // signed post or the Range of a resume.
        EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), NamesOf(seen[0]));
        EXPECT_EQ(HeldToken(), seen[0].Header("Authorization"));
        EXPECT_EQ("application/json", seen[0].Header("Content-Type"));
        EXPECT_TRUE(seen[0].body.empty());
        if (withProgress) {
            EXPECT_GT(request.recorder.ProgressCount(), 0u);
            EXPECT_EQ(content.size(), request.recorder.LastProgressNow());
        }
    }
}

TEST_F(DownloadTest, CloudModeAccessCodeSendsTheSignedPost) {
    // CreateLink makes the link over the HTTP listener, so the server needs one although the
    // download itself goes over HTTPS.
    StartAndLogIn(1, 0, true);
    const std::string content = Content(5000);
    int32_t id = AddFile("photo.raw", content);
    const std::string url = server_->BaseUrl(Scheme::kHttps) + CreateLink(id, "4711");
    struct Case {
        const char* name;
        const char* code;
        const char* type;
        const char* height;
        const char* width;
        uint32_t status;
        std::string expected;  // local file
    };
    // The thumbnail text names height before width, so 64 and 32 differ on purpose: swapped
    // arguments would give "32x64". The wrong code still reaches the server, which answers 403;
    // the engine cannot tell by itself that the code is wrong.
    const std::vector<Case> cases = {
        {"file", "4711", "", "", "", 200, content},
        {"thumbnail", "4711", "thumbnail", "64", "32", 200, "thumbnail 64x32 of photo.raw"},
        {"wrong code", "4712", "", "", "", 403, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRequests();
        const std::string path = LocalFile(std::string(c.name) + ".out");
        DownloadRequest request(path, url);
        request.SetAccess(c.code, c.type, c.height, c.width);
        Result r = RunToResult(request);
        // The code stays 0 even for the 403. It tells whether the exchange worked, while
        // statusCode carries the server's verdict, so a caller has to look at both.
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(c.status, r.statusCode);
        EXPECT_EQ(c.expected, ReadFileText(path));
        // Cutting the base URL off leaves the link's path, the form in which the server records
        // requests.
        auto seen = RequestsTo("POST", url.substr(server_->BaseUrl(Scheme::kHttps).size()));
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type", "Date"}), NamesOf(seen[0]));
        // The body has a plainAccessCode field, but its text must not contain the code the user
        // typed, despite the field's name.
        EXPECT_EQ(std::string::npos, seen[0].body.find(c.code)) << "the code itself never travels";
        Json::Value body;
        ASSERT_TRUE(Json::Reader().parse(seen[0].body, body));
        EXPECT_TRUE(body["plainAccessCode"].isString());
        if (c.status == 403) {
            EXPECT_EQ("InvalidSignature", r.errorCode);
        }
    }
}

// A clock that moves one second on at every reading: a request whose "Date"
// header and signature were made from two readings would differ by a second.
std::atomic<time_t> g_tickingNow{0};
// fetch_add returns the value before the step, so the first reading is the stored time itself and
// the stored value ends one higher for each reading. It is atomic because the engine may read the
// clock on another thread than the test's.
time_t TickingClock() { return g_tickingNow.fetch_add(1); }

TEST_F(DownloadTest, SignedPostTakesItsDateHeaderAndSignatureFromOneDateText) {
    StartAndLogIn(1, 0, true);
    const std::string content = Content(3000);
    int32_t id = AddFile("boundary.raw", content);
    const std::string url = server_->BaseUrl(Scheme::kHttps) + CreateLink(id, "4711");
    // 1320287259 is Thu, 3 Nov 2011 02:27:39 GMT; the next reading is :40.
    g_tickingNow.store(1320287259);
    // Installed only after the login and the link creation, so their clock readings, if any, do
    // not use up the first second. One reading by the download turns 1320287259 into 1320287260,
    // which the last check relies on.
    offline_testing::SetClock(&TickingClock);
    DownloadRequest request(LocalFile("boundary.out"), url);
    request.SetAccess("4711");
    Result r = RunToResult(request);
    // The real clock comes back before the checks, because an ASSERT that fails returns from the
    // test at once and would leave the ticking clock to the tests that follow.
    offline_testing::SetClock(nullptr);
    EXPECT_EQ(0u, r.code);
    // A 200 means that the server accepted the signature; one that did not fit would give 403 with
    // InvalidSignature, as a wrong access code does.
    EXPECT_EQ(200u, r.statusCode) << r.errorCode << ": " << r.message;
    EXPECT_EQ(content, ReadFileText(LocalFile("boundary.out")));
    auto seen = RequestsTo("POST", url.substr(server_->BaseUrl(Scheme::kHttps).size()));
    ASSERT_EQ(1u, seen.size());
    // The day of the month has no leading zero: "3 Nov", not "03 Nov". The text must match to the
    // byte, as it is what the signature is made from.
    EXPECT_EQ("Thu, 3 Nov 2011 02:27:39 GMT", seen[0].Header("Date"));
    EXPECT_EQ(1320287260, g_tickingNow.load()) << "the date is read once";
}

TEST_F(DownloadTest, QvModeBuildsThePathSignatureAndThumbnailQuery) {
    StartAndLogIn(2);
    const std::string content = Content(20000);
    int32_t id = AddFile("pic.png", content);
    const std::string sig = Signature(id);
    // The cases keep pointers into sig. An empty signature would also turn the signed cases into
    // copies of "empty code" and hide what they check.
    ASSERT_FALSE(sig.empty());
    const std::string base = ContentPath(id);
    const std::string thumb = "thumbnail 48x96 of pic.png";
    struct Case {
        const char* name;
        // False leaves the request without an access part, which is a different input from an
        // access part whose code is empty.
        bool access;
        const char* code;
        const char* type;
        const char* height;
        const char* width;
        std::string target;
        std::string expected;
    };
    // An empty code drops the thumbnail wish too, and the plain path is fetched. The thumbnail
    // form needs the exact type "thumbnail" and a width; "Thumbnail", or an empty width, falls
    // back to the whole file with the signature. In the thumbnail query the order is fixed:
    // minHeight, minWidth, signature.
    const std::vector<Case> cases = {
        {"no access part", false, nullptr, nullptr, nullptr, nullptr, base, content},
        {"empty code", true, "", "thumbnail", "48", "96", base, content},
        {"signature", true, sig.c_str(), nullptr, nullptr, nullptr, base + "?signature=" + sig, content},
        {"thumbnail", true, sig.c_str(), "thumbnail", "48", "96",
         base + "/thumbnail?minHeight=48&minWidth=96&signature=" + sig, thumb},
        {"thumbnail without width", true, sig.c_str(), "thumbnail", "48", "", base + "?signature=" + sig, content},
        {"other case of type", true, sig.c_str(), "Thumbnail", "48", "96", base + "?signature=" + sig, content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRequests();
        const std::string path = LocalFile(std::string(c.name) + ".out");
        DownloadRequest request(path, DownloadUrl(id));
        if (c.access) request.SetAccess(c.code, c.type, c.height, c.width);
        Result r = RunToResult(request);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.statusCode);
        EXPECT_EQ(c.expected, ReadFileText(path));
        // Takes all HTTPS requests rather than those to one path, so an extra request to any other
        // place fails the count.
        auto all = server_->Requests(Scheme::kHttps);
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ("GET", all[0].method);
        EXPECT_EQ(c.target, all[0].target);
        EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), NamesOf(all[0]));
    }
    // The server checks the signature it was given.
    DownloadRequest forged(LocalFile("forged"), DownloadUrl(id));
    // In mode 2 the code is sent as the signature itself, so any text without blanks or control
    // bytes passes the engine and is judged by the server.
    forged.SetAccess("0000");
    Result r = RunToResult(forged);
    EXPECT_EQ(403u, r.statusCode);
    EXPECT_EQ("InvalidSignature", r.errorCode);
}

// ---------------------------------------------------------------------------
// Resume

TEST_F(DownloadTest, QvModeResumesFromTheLocalFileAndNeverAppendsAWholeReply) {
    // The second argument turns part transfer on at login; without it the engine would not ask for
    // a range.
    StartAndLogIn(2, 1);
    const std::string content = Content(70000);
    int32_t id = AddFile("movie.bin", content);
    struct Case {
        const char* name;
        bool haveLocal;
        size_t localBytes;
        bool serverIgnoresRange;
        std::string range;    // expected "Range", "" for none
        uint32_t status;      // reported
        std::string expected; // local file afterwards
    };
    // A resume asks from the local size onwards, so 1000 bytes on disk give "bytes=1000-". An
    // existing empty file still asks, from 0, while a missing one asks for no range. With the
    // range ignored, appending the 70000 bytes of the reply would leave 71000, so the file must be
    // started over. At full size the range begins just past the end: the 416 is reported and the
    // file stays as it is.
    const std::vector<Case> cases = {
        {"no local file", false, 0, false, "", 200, content},
        {"part on disk", true, 1000, false, "bytes=1000-", 200, content},
        {"empty local file", true, 0, false, "bytes=0-", 200, content},
        {"server ignores the range", true, 1000, true, "bytes=1000-", 200, content},
        {"already complete", true, content.size(), false, "bytes=70000-", 416, content},
        {"part on disk, path with backslashes", true, 2000, false, "bytes=2000-", 200, content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRequests();
        server_->ClearRules();
        const std::string path = LocalFile(std::string(c.name) + ".part");
        if (c.haveLocal) {
            // The local part is a true prefix of the content, so adding the missing rest gives
            // exactly the whole text.
            ASSERT_TRUE(WriteFileText(path, content.substr(0, c.localBytes)));
        }
        if (c.serverIgnoresRange) {
            Rule rule;
            rule.path = ContentPath(id);
            // A fixed reply carries the whole content whatever Range the request names, like a
            // server without range support.
            rule.reply = Reply{200, {{"Content-Type", "application/octet-stream"}}, content};
            server_->AddRule(rule);
        }
        std::string given = path;
        if (std::string(c.name).find("backslash") != std::string::npos) {
            // Only the path handed to the engine changes; the test writes and reads the file under
            // its real name. On POSIX a backslash is an ordinary character in a file name, so
            // without conversion the engine would not find the 2000 bytes to resume.
            std::replace(given.begin(), given.end(), '/', '\\');
        }
        DownloadRequest request(given, DownloadUrl(id));
        Result r = RunToResult(request);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(c.status, r.statusCode);
        EXPECT_EQ(c.expected, ReadFileText(path));
        auto all = RequestsTo("GET", ContentPath(id));
        ASSERT_EQ(1u, all.size());
        EXPECT_EQ(c.range, all[0].Header("Range"));
        std::vector<std::string> names = {"Authorization", "Content-Type"};
        if (!c.range.empty()) names.push_back("Range");
        EXPECT_EQ(names, NamesOf(all[0]));
        if (c.status == 200) {
            // Progress counts the bytes already on disk: resuming at 1000 fetches 69000 more, yet
            // the last value must be 70000. The 416 case is left out because no content arrives.
            EXPECT_EQ(content.size(), request.recorder.LastProgressNow());
        }
    }
}

TEST_F(DownloadTest, QvModeWritesAnewALocalFileThatCannotBeResumed) {
    // Larger than the login lets the engine inspect: appending the whole
    // reply to it would leave a corrupt file.
    maxFileSize_ = 1000;
    // The login takes over maxFileSize_, so the limit has to be set before this call.
    StartAndLogIn(2, 1);
    const std::string content = Content(5000);
    int32_t id = AddFile("big.bin", content);
    const std::string path = LocalFile("big.part");
    // The 3000 bytes exceed the limit of 1000, and 'z' does not occur in Content's output, so any
    // old byte left behind shows up. Appending would give 8000 bytes instead of 5000.
    ASSERT_TRUE(WriteFileText(path, std::string(3000, 'z')));
    DownloadRequest request(path, DownloadUrl(id));
    Result r = RunToResult(request);
    EXPECT_EQ(0u, r.code);
    EXPECT_EQ(200u, r.statusCode);
    EXPECT_EQ(content, ReadFileText(path));
    auto seen = RequestsTo("GET", ContentPath(id));
    ASSERT_EQ(1u, seen.size());
    EXPECT_FALSE(seen[0].HasHeader("Range"));
}

// ---------------------------------------------------------------------------
// The local file of a download that is not a resume

TEST_F(DownloadTest, TargetIsReplacedOnlyByACompleteDownload) {
    // Neither login below turns part transfer on, so an existing file is a target to replace and
    // not a part to continue.
    const std::string content = Content(60000);
    const std::string before = "the bytes the target held before";
    enum class Outcome { kComplete, kCut, kErrorReply, kCancel };
    struct Case {
        const char* name;
        Outcome outcome;
        bool targetBefore;  // a target exists (mode 0640)
        bool throughLink;   // the download path is a link to the target
    };
    const std::vector<Case> cases = {
        {"complete over an old file", Outcome::kComplete, true, false},
        {"complete, new file", Outcome::kComplete, false, false},
        {"complete through a link", Outcome::kComplete, true, true},
        {"cut mid-body", Outcome::kCut, true, false},
        {"cut mid-body, no file before", Outcome::kCut, false, false},
        {"error reply", Outcome::kErrorReply, true, false},
        {"cancelled mid-body", Outcome::kCancel, true, false},
    };
    for (int mode : {1, 2}) {
        StartAndLogIn(mode);
        int32_t id = AddFile("served.bin", content);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
            server_->ClearRules();
            // A folder for each mode and case lets the listing at the end show exactly what one
            // download left behind.
            const std::string folder = LocalFile(std::to_string(mode) + "-" + c.name);
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            const std::string target = folder + "/target.bin";
            if (c.targetBefore) {
                ASSERT_TRUE(WriteFileText(target, before));
                ASSERT_EQ(0, chmod(target.c_str(), 0640));
            }
            std::string path = target;
            if (c.throughLink) {
                path = folder + "/link.bin";
                // The link text is relative and is resolved from the link's own folder, so it
                // points to the target beside it.
                ASSERT_EQ(0, symlink("target.bin", path.c_str()));
            }
            Rule rule;
            rule.path = ContentPath(id);
            rule.times = 1;
            if (c.outcome == Outcome::kCut) {
                rule.fault.action = Fault::Action::kCloseMidReplyBody;
                // 20000 of 60000 bytes: enough for part of the body to arrive, but never a
                // complete file.
                rule.fault.bytes = 20000;
                server_->AddRule(rule);
            } else if (c.outcome == Outcome::kCancel) {
                // The stalled reply keeps the transfer open, so the cancel meets a running
                // download instead of racing with its end.
                rule.fault.action = Fault::Action::kStallMidReplyBody;
                rule.fault.bytes = 20000;
                server_->AddRule(rule);
            }
            DownloadRequest request(path, c.outcome == Outcome::kErrorReply ? DownloadUrl(99999) : DownloadUrl(id));
            if (c.outcome == Outcome::kCancel) {
                uint32_t handle = 0;
                ASSERT_EQ(OFFLINE_OK, Start(request, &handle));
                // Cancelling only after the first progress callback makes sure that the transfer
                // is under way.
                ASSERT_TRUE(request.recorder.WaitProgress());
                EXPECT_EQ(OFFLINE_OK, kem_offlinefile_cancel(handle));
                EXPECT_TRUE(WaitEngineIdle());
                // A cancelled download gives no result at all. The count is read once the engine
                // is idle, when a late result would already have been recorded.
                EXPECT_EQ(0u, request.recorder.ResultCount());
            } else {
                Result r = RunToResult(request);
                // Both values are needed to recognise success: a cut body may report status 200
                // with a nonzero code, and an error reply code 0 with another status.
                EXPECT_EQ(c.outcome == Outcome::kComplete, r.code == 0 && r.statusCode == 200);
            }
            std::vector<std::string> expectedEntries;
            if (c.targetBefore || c.outcome == Outcome::kComplete) expectedEntries.push_back("target.bin");
            // The link goes to the front because "link.bin" sorts before "target.bin" and the
            // listing is sorted.
            if (c.throughLink) expectedEntries.insert(expectedEntries.begin(), "link.bin");
            EXPECT_EQ(expectedEntries, FolderEntries(folder)) << "a temporary file is left";
            if (c.outcome == Outcome::kComplete) {
                EXPECT_EQ(content, ReadFileText(target));
            } else if (c.targetBefore) {
                EXPECT_EQ(before, ReadFileText(target)) << "the old target lost bytes";
            }
            struct stat info {};
            if (c.targetBefore) {
                ASSERT_EQ(0, stat(target.c_str(), &info));
                // Checked after failures and after success: a completed download brings new
                // content but must keep the old file's mode of 0640.
                EXPECT_EQ(0640u, info.st_mode & 0777) << "the target's permissions changed";
            }
            if (c.throughLink) {
                // lstat looks at the link itself; stat would follow it and could not tell a link
                // from a file put in its place.
                ASSERT_EQ(0, lstat(path.c_str(), &info));
                EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
            }
        }
        // The next mode starts a server and a login of its own, so this login ends first, while
        // its server still runs.
        engine().OfflineJustlogout();
        server_->Stop();
    }
}

TEST_F(DownloadTest, DownloadIntoAFolderThatIsNotThereDoesNotStart) {
    StartAndLogIn(1);
    int32_t id = AddFile("served.bin", "x");
    server_->ClearRequests();
    DownloadRequest request(LocalFile("no-such-folder/target.bin"), DownloadUrl(id));
    uint32_t handle = 0;
    // Failing to open the local file is found inside the start call. The caller gets the
    // transport's code added to OFFLINE_E_TRANSPORT as the return value, and for that reason
    // neither a request nor a result callback follows.
    EXPECT_EQ(OFFLINE_E_TRANSPORT + HTTPAPI_E_FILE, Start(request, &handle));
    EXPECT_TRUE(WaitEngineIdle());
    EXPECT_TRUE(RequestsTo("GET", ContentPath(id)).empty());
    EXPECT_EQ(0u, request.recorder.ResultCount());
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(DownloadTest, ErrorReplyLeavesTheLocalFileAndLogsInAgainFirst) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        StartAndLogIn(mode);
        const std::string path = LocalFile("kept" + std::to_string(mode));
        const std::string before = "local bytes that must stay";
        ASSERT_TRUE(WriteFileText(path, before));
        DownloadRequest request(path, DownloadUrl(99999));
        // Read after the login, so the difference from here on counts only logins caused by the
        // download.
        const size_t logins = LoginRequests();
        size_t loginsAtResult = 0;
        // The hook runs inside the result callback, before the result is recorded, so it captures
        // the login count at the moment the host is told. WaitResult returns later, which makes
        // the variable ready to read.
        request.recorder.onResult = [&](uint32_t) { loginsAtResult = LoginRequests(); };
        Result r = RunToResult(request);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(404u, r.statusCode);
        EXPECT_EQ("NoSuchFile", r.errorCode);
        EXPECT_EQ("error", r.errorType);
        EXPECT_EQ("no such file", r.message);
        EXPECT_EQ(before, ReadFileText(path));
        EXPECT_EQ(logins + 1, loginsAtResult) << "one re-login, before the result";
        // The same number again once the engine is idle: no further login follows the result.
        EXPECT_EQ(logins + 1, LoginRequests());
        engine().OfflineJustlogout();
        server_->Stop();
    }
}

TEST_F(DownloadTest, TransportFailuresReportTheTransportCode) {
    StartAndLogIn(2);
    const std::string content = Content(100000);
    int32_t id = AddFile("cut.bin", content);
    struct Case {
        const char* name;
        Fault::Action action;
        uint32_t status;
    };
    // The status is what had arrived by the time of the failure. A cut in the body comes after the
    // header, so 200 is already known; a connection closed without a reply leaves it at 0.
    const std::vector<Case> cases = {
        {"cut mid body", Fault::Action::kCloseMidReplyBody, 200},
        {"closed without reply", Fault::Action::kCloseWithoutReply, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rule rule;
        rule.path = ContentPath(id);
        // A single use means that the first case's rule is spent before the second case adds its
        // own for the same path; nothing clears the rules in this loop.
        rule.times = 1;
        rule.fault.action = c.action;
        rule.fault.bytes = 1000;
        server_->AddRule(rule);
        DownloadRequest request(LocalFile(std::string(c.name) + ".out"), DownloadUrl(id));
        Result r = RunToResult(request);
        EXPECT_NE(0u, r.code);
        EXPECT_EQ(c.status, r.statusCode);
        EXPECT_FALSE(r.hasTexts);
    }
}

// ---------------------------------------------------------------------------
// Redirect

TEST_F(DownloadTest, RedirectGoesWithoutTheTokenAndResumesAfterIt) {
    const std::string content = Content(40000);
    struct Case {
        const char* name;
        uint32_t partTrans;
        const char* locationName;
        size_t localBytes;  // 0: no local file
        std::string range;
    };
    // With part transfer on, the engine follows the redirect itself and asks the new place for the
    // missing part: 1500 local bytes give "bytes=1500-". With it off, the transport follows, no
    // range is sent and the file is written anew. The lower-case case holds because header names
    // ignore case.
    const std::vector<Case> cases = {
        {"engine follows, resumes", 1, "Location", 1500, "bytes=1500-"},
        {"engine follows, lower-case header", 1, "location", 0, ""},
        {"transport follows", 0, "Location", 1500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Part transfer is a setting of the login, so each case needs its own login and server.
        StartAndLogIn(1, c.partTrans, true);
        int32_t id = AddFile("moved.bin", content);
        // The same listener under another host name: another origin.
        const std::string movedPath = "/moved/" + std::to_string(id);
        const std::string target = login_testing::WithHost(server_->BaseUrl(Scheme::kHttps), "localhost") + movedPath;
        Rule moved;
        moved.path = ContentPath(id);
        moved.reply = Reply{307, {{c.locationName, target}}, ""};
        server_->AddRule(moved);
        Rule serve;
        serve.path = "/moved/*";
        // The handler refers to content, which lives outside the loop, and the server is stopped
        // at the end of each pass, so the reference stays valid while requests are served.
        serve.handler = [&content](const RecordedRequest& req) { return RangeReply(req, content); };
        server_->AddRule(serve);
        const std::string path = LocalFile(std::string(c.name) + ".out");
        if (c.localBytes != 0) {
            ASSERT_TRUE(WriteFileText(path, content.substr(0, c.localBytes)));
        }
        DownloadRequest request(path, DownloadUrl(id));
        Result r = RunToResult(request);
        EXPECT_EQ(0u, r.code);
        EXPECT_EQ(200u, r.statusCode);
        EXPECT_EQ(content, ReadFileText(path));
        auto first = RequestsTo("GET", ContentPath(id));
        ASSERT_EQ(1u, first.size());
        EXPECT_FALSE(first[0].HasHeader("Range")) << "a cloud-drive request itself never resumes";
        auto second = RequestsTo("GET", movedPath);
        ASSERT_EQ(1u, second.size());
        // The token belongs to the first origin; "localhost" counts as another one even though the
        // same listener answers.
        EXPECT_FALSE(second[0].HasHeader("Authorization"));
        EXPECT_EQ(c.range, second[0].Header("Range"));
        engine().OfflineJustlogout();
        server_->Stop();
    }
}

// A 307 the engine does not follow ends the download with one result and
// leaves the local file as it was.
TEST_F(DownloadTest, RedirectThatIsNotFollowedEndsWithOneResult) {
    StartAndLogIn(1, 1, true);
    int32_t id = AddFile("nowhere.bin", "x");
    const std::string self = server_->BaseUrl(Scheme::kHttps) + ContentPath(id);
    using kem_fileserver::HeaderList;
    struct Case {
        const char* name;
        HeaderList headers;
        uint32_t code;
        size_t requests;  // to the file's path
    };
    // A header that merely ends in "Location" does not count as one. The redirect codes stand in
    // the result as they are, without the OFFLINE_E_TRANSPORT offset that a failed start adds. The
    // loop is bounded: the first request plus OFFLINE_MAX_DOWNLOAD_REDIRECTS followed ones, so a
    // limit of 5 would mean 6 requests.
    const std::vector<Case> cases = {
        {"no Location", {{"X-Location", self}}, OFFLINE_E_INVALID_HANDLE, 1},
        {"relative", {{"Location", "relative/path"}}, HTTPAPI_E_REDIRECTS, 1},
        {"https to http", {{"Location", server_->BaseUrl(Scheme::kHttp) + ContentPath(id)}}, HTTPAPI_E_REDIRECTS, 1},
        {"file URL", {{"Location", "file:///etc/passwd"}}, HTTPAPI_E_REDIRECTS, 1},
        {"ftp URL", {{"Location", "ftp://127.0.0.1/x"}}, HTTPAPI_E_REDIRECTS, 1},
        {"to itself forever", {{"Location", self}}, HTTPAPI_E_REDIRECTS, 1 + OFFLINE_MAX_DOWNLOAD_REDIRECTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRules();
        server_->ClearRequests();
        Rule moved;
        moved.path = ContentPath(id);
        moved.reply = Reply{307, c.headers, ""};
        server_->AddRule(moved);
        const std::string path = LocalFile(std::string(c.name) + ".out");
        // Part transfer is on here, so this file would also be the start of a resume; a redirect
        // that leads nowhere must neither extend nor empty it.
        ASSERT_TRUE(WriteFileText(path, "kept"));
        DownloadRequest request(path, DownloadUrl(id));
        Result r = RunToResult(request);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(307u, r.statusCode);
        EXPECT_EQ(c.requests, RequestsTo("GET", ContentPath(id)).size());
        // The HTTP listener is running and has the file's path, so an empty list shows that the
        // step down to http was refused and not merely unsuccessful.
        EXPECT_TRUE(server_->Requests(Scheme::kHttp).empty());
        EXPECT_EQ("kept", ReadFileText(path));
    }
}

// ---------------------------------------------------------------------------
// Delete after download

TEST_F(DownloadTest, ServerCopyIsDeletedOnlyAfterACompleteDownload) {
    StartAndLogIn(2);
    const std::string content = Content(30000);
    struct Case {
        const char* name;
        uint32_t deleteFlag;
        bool thumbnail;
        bool cut;
        bool deleteRefused;
        bool deleted;
    };
    // Only a whole file justifies the delete: a thumbnail is not the file, and after a cut
    // transfer the server may hold the only complete copy. In "delete refused" the request is
    // sent, but the copy remains.
    const std::vector<Case> cases = {
        {"complete", 1, false, false, false, true},
        {"not asked", 0, false, false, false, false},
        {"thumbnail", 1, true, false, false, false},
        {"cut transfer", 1, false, true, false, false},
        {"delete refused", 1, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->ClearRequests();
        server_->ClearRules();
        // A new file for each pass, since the one before may already be gone from the server.
        int32_t id = AddFile(std::string(c.name) + ".bin", content);
        const std::string sig = Signature(id);
        if (c.cut || c.deleteRefused) {
            Rule rule;
            rule.path = ContentPath(id);
            // Download and delete use the same path, so the rule is tied to one method. A cut case
            // must not disturb a DELETE, and a refused delete must let the GET through.
            rule.method = c.cut ? "GET" : "DELETE";
            if (c.cut) {
                rule.fault.action = Fault::Action::kCloseMidReplyBody;
                rule.fault.bytes = 100;
            } else {
                rule.reply = kem_fileserver::ErrorReply(500, "Busy", "try later");
            }
            server_->AddRule(rule);
        }
        DownloadRequest request(LocalFile(std::string(c.name) + ".out"), DownloadUrl(id));
        request.info.bdown_delete = c.deleteFlag;
        // Without the type the two sizes have no effect, and the whole file is fetched with the
        // signature.
        request.SetAccess(sig.c_str(), c.thumbnail ? "thumbnail" : nullptr, "10", "10");
        Result r = RunToResult(request);
        EXPECT_EQ(200u, r.statusCode);
        // The code is nonzero exactly for the cut case. A refused delete does not turn a finished
        // download into a failure, and the result gives no sign of it.
        EXPECT_EQ(c.cut, r.code != 0);
        auto deletes = RequestsTo("DELETE", ContentPath(id));
        // A refused delete also counts one request: it is tried once and not repeated.
        EXPECT_EQ(c.deleted || c.deleteRefused ? 1u : 0u, deletes.size());
        if (!deletes.empty()) {
            EXPECT_EQ(ContentPath(id) + "?signature=" + sig, deletes[0].target);
            EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type"}), NamesOf(deletes[0]));
        }
        EXPECT_EQ(c.deleted, !server_->Describe(id).has_value());
    }
}

// ---------------------------------------------------------------------------
// Log

TEST_F(DownloadTest, LogLinesMaskTheSignature) {
    OfflineLogConfig everything = {4, 10, const_cast<char*>(logDir_.path().c_str())};
    // Logging starts before the login so that the whole session, from login to delete, can be
    // searched.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineSetLogParams(&everything));
    StartAndLogIn(2);
    int32_t id = AddFile("secret.bin", "payload");
    const std::string sig = Signature(id);
    DownloadRequest request(LocalFile("secret.out"), DownloadUrl(id));
    // Asking for the delete sends the signature a second time, in the DELETE's query, so both uses
    // have to be masked.
    request.info.bdown_delete = 1;
    request.SetAccess(sig.c_str());
    Result r = RunToResult(request);
    EXPECT_EQ(200u, r.statusCode);
    OfflineLogConfig off = {0, 10, const_cast<char*>(logDir_.path().c_str())};
    engine().OfflineSetLogParams(&off);
    std::string log = kem_testing::ReadFileText(logDir_.File("kem_offlinefile.log"));
    // Finding the mask shows that a signed URL was really logged. Without this check an empty log
    // would pass the next one.
    EXPECT_NE(std::string::npos, log.find("signature=***"));
    EXPECT_EQ(std::string::npos, log.find(sig)) << "the log holds the signature";
}

}  // namespace
}  // namespace download_testing
