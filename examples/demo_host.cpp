// A host of the offline-file library, written as a tour of what a host does
// with it: it includes only the public header, links the shared library and
// walks through one session against a cloud-drive server over HTTPS:
//
//   log in; create a folder; upload a small file and a large one (the large
//   one in parts, with a progress line); list the folder; download both back
//   and compare the bytes; make a share link; search by name; delete what it
//   made; log out.
//
// At the end it prints a table of the steps (operation, result, time) and
// where the library's log file lies, and exits with 1 when any step failed.
//
//   demo_host [--large-mib N] <log folder> <server URL> <CA file> <login name> <password> [<user id>]
//
// The folder, the large file, the listing, the share link, the search and
// the deletes work in the user's drive and need the user's id; without it
// the tour uploads the small file to the root, downloads it back and logs
// out. --large-mib sets the size of the large file (default 24, 0 leaves it
// out).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kem_offlinefile.h"

namespace {

// Drives one session with the library from start to end: main writes local files, initialises the
// library, lets a Tour log in and run its steps, then shuts down, cleans up and prints the table.
// Each step first asks Ready whether it can run, then opens a Step that times it and adds one row
// to g_rows when it ends. Transfers are asynchronous: the library's threads fill a Transfer
// through OnProgress and OnResult while the main thread blocks in WaitForResult. The upload's
// results, kept in LocalFile, feed the later downloads, share link and deletes, so the order of
// the calls in main matters. The exit code is worked out from the rows alone.
constexpr uint64_t kMiB = 1024 * 1024;
// Uploads above 8 MiB go in parts of 5 MiB, at most three in flight.
constexpr uint64_t kMinPartSize = 8 * kMiB;
// At this size a 24 MiB file makes five parts, four of 5 MiB and a last one of 4 MiB.
constexpr uint64_t kPartSize = 5 * kMiB;
// The longest time one transfer may take from start to result, not a pause between two progress
// calls: a slow transfer that still advances is cancelled as well when it runs out.
constexpr auto kTransferWait = std::chrono::seconds(120);

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The summary table
// ---------------------------------------------------------------------------

enum class Outcome { kOk, kFailed, kSkipped, kNotRun };

// One line of the final table. The outcome starts as kFailed, so a row whose outcome was never set
// counts against the run.
struct StepRow {
    std::string operation;
    Outcome outcome = Outcome::kFailed;
    std::string detail;
    double millis = 0;
};

// kFailed leaves the switch and shares the final return, so a value outside the enumeration also
// reads as a failure.
const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return "ok";
        case Outcome::kSkipped:
            return "skipped";
        case Outcome::kNotRun:
            return "not run";
        case Outcome::kFailed:
            break;
    }
    return "FAILED";
}

// Rows in the order in which the steps ended. Only the main thread adds to it and reads it; the
// transfer callbacks leave it alone, which is why it has no lock.
std::vector<StepRow> g_rows;

// The longest text is "0x" with eight digits and the terminator, 11 characters, so 16 are enough
// for any 32-bit code.
std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", code);
    return text;
}

// One step of the tour: its operation, what came of it, how long it took.
class Step {
public:
    // The clock starts with construction, so a step is created right before its first library
    // call, after the checks that may leave it out. The heading is flushed so that it shows while
    // a long call is still running.
    explicit Step(std::string operation) : operation_(std::move(operation)), start_(Clock::now()) {
        std::printf("\n== %s\n", operation_.c_str());
        std::fflush(stdout);
    }
    // Ok and Fail both end the step and return the outcome, so a caller can end it and return in
    // one statement.
    bool Ok(const std::string& result = "") { return End(true, result); }
    bool Fail(const std::string& result) { return End(false, result); }
    // A call's result code against what the step expects of it.
    bool Check(const char* call, uint32_t code, uint32_t expected = OFFLINE_OK) {
        // A match leaves the step open and adds no row: the caller must still end it with Ok or
        // Fail. A mismatch has already ended it, so the caller must only return, or the step would
        // get a second row.
        if (code == expected) {
            return true;
        }
        return Fail(std::string(call) + " answered " + Hex(code));
    }

private:
    // The one place where a step gets its row. The destructor adds none, so a path that leaves
    // without ending the step would drop it from the table and from the exit code. Each path must
    // come through here exactly once.
    bool End(bool ok, const std::string& result) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        if (!ok) {
            std::printf("   FAILED: %s\n", result.c_str());
        }
        g_rows.push_back({operation_, ok ? Outcome::kOk : Outcome::kFailed, result, ms});
        return ok;
    }

    std::string operation_;
    Clock::time_point start_;
};

// For a step left out by choice, such as one that needs a user id when none was given. It does not
// make the run fail.
void Skip(const std::string& operation, const std::string& why) {
    g_rows.push_back({operation, Outcome::kSkipped, why, 0});
}

// For a step that could not run because an earlier one failed. Unlike a skipped step it makes main
// exit with 1.
void NotRun(const std::string& operation, const std::string& why) {
    g_rows.push_back({operation, Outcome::kNotRun, why, 0});
}

// Works in two passes: the first builds the result texts and finds the widest entry of both
// columns, the second prints with these widths. The widths start from the headings, so a table of
// short entries still lines up.
void PrintSummary(const std::string& logFile) {
    size_t opWidth = std::strlen("operation");
    size_t resultWidth = std::strlen("result");
    std::vector<std::string> results;
    for (const StepRow& row : g_rows) {
        // Kept in the same order as g_rows, so index i names the same step in both vectors below.
        // A row reads "ok: none left" with a detail and just "ok" without one.
        results.push_back(OutcomeText(row.outcome) + (row.detail.empty() ? "" : ": " + row.detail));
        opWidth = std::max(opWidth, row.operation.size());
        resultWidth = std::max(resultWidth, results.back().size());
    }
    std::printf("\n%-*s  %-*s  %9s\n", static_cast<int>(opWidth), "operation", static_cast<int>(resultWidth),
                "result", "time");
    // Two columns, two gaps of two spaces and the time column of 9, which is the width of "%6.0f
    // ms": six for the number and three for the unit.
    std::printf("%s\n", std::string(opWidth + 2 + resultWidth + 2 + 9, '-').c_str());
    for (size_t i = 0; i < g_rows.size(); ++i) {
        std::printf("%-*s  %-*s  %6.0f ms\n", static_cast<int>(opWidth), g_rows[i].operation.c_str(),
                    static_cast<int>(resultWidth), results[i].c_str(), g_rows[i].millis);
    }
    std::printf("\nthe library's log: %s\n", logFile.c_str());
}

// ---------------------------------------------------------------------------
// Local files
// ---------------------------------------------------------------------------

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(file) == 0 && ok;
}

// Writes `size` bytes of a fixed pseudo-random sequence (so the server
// cannot know the content beforehand) in blocks of 1 MiB.
bool WriteGeneratedFile(const std::string& path, uint64_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // The generator is a xorshift, which would stay at zero forever if it started there. The sizes
    // main allows, at most 1024 MiB, are far too small to cancel the constant. Mixing in the size
    // gives files of different sizes different contents, while the same size always gives the same
    // bytes.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ size;
    std::vector<unsigned char> block(kMiB);
    bool ok = true;
    for (uint64_t left = size; ok && left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        // Each turn yields 8 bytes, and the last one copies only what is left. With n = 12, the
        // turn at i = 0 copies 8 bytes and the turn at i = 8 copies 4, so nothing is written past
        // the block.
        for (size_t i = 0; i < n; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&block[i], &state, std::min<size_t>(8, n - i));
        }
        ok = std::fwrite(block.data(), 1, n, file) == n;
        left -= n;
    }
    return std::fclose(file) == 0 && ok;
}

// Compares two files byte for byte; the text says where they differ.
bool SameBytes(const std::string& a, const std::string& b, std::string& why) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    if (!same) {
        // Names the first file that could not be opened. The loop below is then passed over, and
        // the closing code handles whichever file did open.
        why = "cannot open " + (fa == nullptr ? a : b);
    }
    std::vector<char> ba(kMiB);
    std::vector<char> bb(kMiB);
    uint64_t offset = 0;
    while (same) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        size_t common = std::min(na, nb);
        // A difference in length counts as a difference in content. With files of 5 and 7 bytes
        // that agree in the first 5, common is 5, memcmp finds nothing, but na != nb; the scan
        // below stops at 5 and the text reports offset 5.
        if (std::memcmp(ba.data(), bb.data(), common) != 0 || na != nb) {
            size_t at = 0;
            while (at < common && ba[at] == bb[at]) {
                ++at;
            }
            why = "the bytes differ from offset " + std::to_string(offset + at);
            same = false;
        } else if (na == 0) {
            // Both reads returned nothing and all earlier blocks matched, so the files are equal.
            // Two empty files end here on the first turn.
            break;
        }
        offset += common;
    }
    if (fa != nullptr) {
        std::fclose(fa);
    }
    if (fb != nullptr) {
        std::fclose(fb);
    }
    return same;
}

std::string SizeText(uint64_t bytes) {
    if (bytes < kMiB) {
        return std::to_string(bytes) + " bytes";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / kMiB);
    return text;
}

// ---------------------------------------------------------------------------
// Transfers: progress and the one result, handed over from library threads
// ---------------------------------------------------------------------------

const bool g_terminal = isatty(STDOUT_FILENO) == 1;
// Serialises the progress output and guards lastTenth and lineOpen of every Transfer. It is never
// held together with a Transfer's own mutex, so the two cannot deadlock.
std::mutex g_printMutex;

// The meeting point of the main thread and the library's threads for one transfer, handed to the
// library as user_data. It lives on the heap because a callback may still come after the waiting
// side has given up. Two locks guard it: g_printMutex the progress fields, its own mutex the
// result fields.
struct Transfer {
    explicit Transfer(std::string label) : label(std::move(label)) {}

    std::string label;
    // Progress, written by the library's threads under g_printMutex.
    int lastTenth = -1;
    // True while a redrawn line stands on the terminal without a line break; WaitForResult ends
    // that line before anything else is printed.
    bool lineOpen = false;
    // The result.
    std::mutex mutex;
    std::condition_variable done;
    // The condition that WaitForResult waits for. It is set last, under the mutex, so whoever sees
    // it true also sees the complete result.
    bool finished = false;
    uint32_t result = 0;
    uint32_t status = 0;
    std::string fileId;
    std::string url;
    std::string accessCode;
    std::string serverMessage;
};

// Building a std::string from a null pointer is undefined, so null becomes an empty text. The copy
// also lets callers release the library's text straight afterwards.
std::string Copy(const char* text) { return text != nullptr ? text : ""; }

// On a terminal the progress line is redrawn in place; otherwise a plain
// line goes out at every tenth of the file.
void OnProgress(uint32_t handle, uint64_t total, uint64_t now, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    // An empty file would divide by zero, so it counts as complete. With 9 of 24 MiB done, tenth
    // is 90 / 24 = 3.
    int tenth = total == 0 ? 10 : static_cast<int>(now * 10 / total);
    std::lock_guard<std::mutex> lock(g_printMutex);
    if (g_terminal) {
        int percent = total == 0 ? 100 : static_cast<int>(now * 100 / total);
        // One mark stands for 5 percent, so 100 percent fills the 20 places. At 25 percent the
        // precision prints 5 marks and the width pads the rest with spaces.
        int bar = percent / 5;
        // The carriage return goes back to the start of the line, and the escape sequence at the
        // end erases what a longer earlier text left behind.
        std::printf("\r   %s (handle %u) [%-20.*s] %3d%%  %s of %s\033[K", transfer->label.c_str(), handle, bar,
                    "####################", percent, SizeText(now).c_str(), SizeText(total).c_str());
        transfer->lineOpen = true;
    } else if (tenth > transfer->lastTenth) {
        std::printf("   %s (handle %u): %llu of %llu bytes\n", transfer->label.c_str(), handle,
                    static_cast<unsigned long long>(now), static_cast<unsigned long long>(total));
    }
    // Taking the maximum keeps a report that arrives late with a smaller count from lowering the
    // mark and printing a tenth twice. The start value of -1 lets tenth 0 be printed.
    transfer->lastTenth = std::max(transfer->lastTenth, tenth);
    std::fflush(stdout);
}

// Runs on a library thread and copies every text it needs into the Transfer, so the main thread
// never reads the record itself. Without a record the status stays 0, which WaitForResult treats
// as a failure even when the code is 0.
void OnResult(uint32_t, uint32_t result, OfflineRspResult* record, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    std::lock_guard<std::mutex> lock(transfer->mutex);
    transfer->result = result;
    if (record != nullptr) {
        transfer->status = record->status_code;
        transfer->fileId = Copy(record->file_id);
        transfer->url = Copy(record->url);
        transfer->accessCode = Copy(record->plain_access_code);
        transfer->serverMessage = Copy(record->error_code);
        if (record->code_msg != nullptr && record->code_msg[0] != '\0') {
            transfer->serverMessage += std::string(": ") + record->code_msg;
        }
    }
    transfer->finished = true;
    // Notified with the mutex still held: the waiter cannot go on, and so cannot destroy the
    // Transfer and its condition variable, while this call is using them.
    transfer->done.notify_all();
}

// Waits for the transfer's result; the text describes a failure. A transfer
// without a result in time is cancelled, and its record is left alive, as
// a late callback of the library may still reach it.
bool WaitForResult(std::unique_ptr<Transfer>& owned, uint32_t handle, std::string& failure) {
    Transfer& transfer = *owned;
    bool arrived = false;
    {
        std::unique_lock<std::mutex> lock(transfer.mutex);
        // The condition is tested before the first sleep, so a result that arrived before this
        // call is not missed, and tested again after each wake-up, so a spurious one does no harm.
        arrived = transfer.done.wait_for(lock, kTransferWait, [&] { return transfer.finished; });
    }
    {
        std::lock_guard<std::mutex> lock(g_printMutex);
        if (transfer.lineOpen) {
            std::printf("\n");
            transfer.lineOpen = false;
        }
    }
    if (!arrived) {
        kem_offlinefile_cancel(handle);
        // owned refers to the caller's own pointer, which becomes empty here, so the caller's
        // return destroys nothing. The object then stays allocated until the process ends.
        owned.release();
        failure = "no result within " + std::to_string(kTransferWait.count()) + " s";
        return false;
    }
    std::lock_guard<std::mutex> lock(transfer.mutex);
    // A server's refusal comes as result 0 with its HTTP status: a transfer
    // succeeded only when the code is 0 and the status is 2xx.
    if (transfer.result != OFFLINE_OK || transfer.status < 200 || transfer.status > 299) {
        failure = "result " + Hex(transfer.result) + ", status " + std::to_string(transfer.status);
        if (!transfer.serverMessage.empty()) {
            failure += " (" + transfer.serverMessage + ")";
        }
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The tour
// ---------------------------------------------------------------------------

struct LocalFile {
    std::string name;   // name on the server
    std::string path;   // the original
    std::string back;   // where the download writes it
    // The expected size, set by main before the upload; it also decides which way the download
    // goes.
    uint64_t size = 0;
    std::string fileId;     // from the upload's result
    std::string linkUrl;    // the share link made after the upload
    std::string accessCode;
    // Set by a successful upload and cleared by a successful delete. Listing, search and delete
    // pass over files without it, while download and share link record themselves as not run.
    bool uploaded = false;
};

class Tour {
public:
    explicit Tour(std::string userId) : userId_(std::move(userId)) {}

    bool HasUser() const { return !userId_.empty(); }

    bool Login(OfflineLoginInfo& login, OfflineUserInfo& user) {
        Step step("log in as " + std::string(user.login_name));
        uint32_t status = 0;
        uint32_t code = kem_offlinefile_login(&login, &user, &status);
        if (!step.Check("kem_offlinefile_login", code)) {
            return false;
        }
        // Opens the gate in Ready for all later steps, and makes Logout call the library.
        loggedIn_ = true;
        std::printf("   logged in (HTTP %u)\n", status);
        return step.Ok("HTTP " + std::to_string(status));
    }

    void CreateFolder(const std::string& name) {
        // Ready has already added the row when it answers false. It is asked before the Step
        // exists, so a step that cannot run prints no heading and gets no second row.
        if (!Ready("create folder \"" + name + "\"", true)) {
            return;
        }
        Step step("create folder \"" + name + "\"");
        OfflineFolderSet set = {const_cast<char*>(name.c_str()), 0};
        OfflineFolderInfo folder = {};
        OfflineHttpInfo http = {};
        uint32_t code = kem_offlinefile_createfolder(UserId(), &set, &folder, &http);
        std::string made = Copy(folder.name);
        // Released before the code is checked, so both outcomes go through the same release. The
        // name is needed further down and was copied first.
        kem_offlinefile_releasememory(folder.name);
        kem_offlinefile_releasememory(folder.mender);
        kem_offlinefile_releasememory(folder.mender_name);
        if (!step.Check("kem_offlinefile_createfolder", code)) {
            PrintServerError(http);
            return;
        }
        // Kept as text because the upload and the folder's delete pass it as a string; ListFolder
        // turns it back into a number.
        folderId_ = std::to_string(folder.folder_id);
        std::printf("   folder \"%s\", id %s\n", made.c_str(), folderId_.c_str());
        step.Ok("folder id " + folderId_);
    }

    void Upload(LocalFile& file) {
        std::string operation = "upload " + file.name + " (" + SizeText(file.size) +
                                (file.size > kMinPartSize ? ", in parts)" : ")");
        if (!Ready(operation, false)) {
            return;
        }
        Step step(operation);
        auto owned = std::make_unique<Transfer>("upload " + file.name);
        Transfer& transfer = *owned;
        OfflineUpFileInfo info = {};
        info.file_path = const_cast<char*>(file.path.c_str());
        info.file_name = const_cast<char*>(file.name.c_str());
        // Without a folder, because none could be made or no user id was given, the parent is null
        // and the file goes to the root of the drive.
        info.parent_id = folderId_.empty() ? nullptr : const_cast<char*>(folderId_.c_str());
        info.user_data = &transfer;
        info.iCheckItem = 3;
        uint32_t handle = 0;
        if (!step.Check("kem_offlinefile_uploadfile",
                        kem_offlinefile_uploadfile(&info, &handle, &OnProgress, &OnResult))) {
            return;
        }
        std::string failure;
        if (!WaitForResult(owned, handle, failure)) {
            step.Fail(failure);
            return;
        }
        // Read without the mutex: WaitForResult returned true, so the callback has stored its one
        // result and let go of the lock. The copies are needed because the Transfer ends with this
        // method.
        file.fileId = transfer.fileId;
        file.linkUrl = transfer.url;
        file.accessCode = transfer.accessCode;
        file.uploaded = true;
        std::printf("   file id %s, share link %s\n", file.fileId.c_str(), file.linkUrl.c_str());
        step.Ok("file id " + file.fileId + ", HTTP " + std::to_string(transfer.status));
    }

    void ListFolder(const std::vector<LocalFile*>& files) {
        // The order of the two checks matters: with neither login nor folder only the first adds a
        // row, so the step appears once.
        if (!Ready("list the folder", true) || !NeedFolder("list the folder")) {
            return;
        }
        Step step("list the folder");
        OfflineListSubset subset = {};
        subset.limit = 100;
        subset.folder_id = static_cast<uint32_t>(std::strtoul(folderId_.c_str(), nullptr, 10));
        subset.group_space_id = UserId();
        OfflineDirectoryInfo* listing = nullptr;
        OfflineHttpInfo http = {};
        if (!step.Check("kem_offlinefile_listsubdirectory", kem_offlinefile_listsubdirectory(&subset, &listing, &http))) {
            PrintServerError(http);
            return;
        }
        // The names of missing files are copied into the text, so the listing can be released
        // before the outcome is decided, on both paths.
        std::string missing = MissingFiles(listing, files, true);
        kem_offlinefile_releasedirectory(listing);
        if (!missing.empty()) {
            step.Fail(missing);
            return;
        }
        step.Ok(std::to_string(files.size()) + " files, sizes as uploaded");
    }

    // The small file comes back through the link its upload made (a signed
    // request with the link's access code), the large one through its
    // download URL in the drive.
    void Download(const LocalFile& file) {
        std::string operation = "download " + file.name + " and compare";
        if (!Ready(operation, false)) {
            return;
        }
        if (!file.uploaded) {
            NotRun(operation, "the upload failed");
            return;
        }
        Step step(operation);
        std::string url = file.linkUrl;
        OfflinePlainAccess access = {};
        // Without a user id the link is the only way, whatever the size. With one, the small file
        // of the tour goes through the link and a file of 24 MiB through the drive's download URL,
        // so a full tour covers both ways.
        bool throughLink = !HasUser() || file.size <= kMinPartSize;
        if (throughLink) {
            if (url.empty() || file.accessCode.empty()) {
                step.Fail("the upload's result carries no link or access code");
                return;
            }
            access.access_code = const_cast<char*>(file.accessCode.c_str());
        } else {
            char* downloadUrl = nullptr;
            OfflineHttpInfo http = {};
            uint32_t code = kem_offlinefile_getgroupfiledownloadurl(
                UserId(), static_cast<uint32_t>(std::strtoul(file.fileId.c_str(), nullptr, 10)), &downloadUrl, &http);
            url = Copy(downloadUrl);
            kem_offlinefile_releasememory(downloadUrl);
            if (!step.Check("kem_offlinefile_getgroupfiledownloadurl", code)) {
                PrintServerError(http);
                return;
            }
        }
        std::printf("   from %s%s\n", url.c_str(), throughLink ? " (with the link's access code)" : "");
        auto owned = std::make_unique<Transfer>("download " + file.name);
        Transfer& transfer = *owned;
        OfflineDownFileInfo info = {};
        info.pcfile_path = const_cast<char*>(file.back.c_str());
        // The record holds pointers into url, access and file rather than copies. All of them
        // outlive the wait below.
        info.pcfile_down_url = const_cast<char*>(url.c_str());
        info.user_data = &transfer;
        info.pplain_access = throughLink ? &access : nullptr;
        uint32_t handle = 0;
        if (!step.Check("kem_offlinefile_downloadfile",
                        kem_offlinefile_downloadfile(&info, &handle, &OnProgress, &OnResult))) {
            return;
        }
        std::string failure;
        if (!WaitForResult(owned, handle, failure)) {
            step.Fail(failure);
            return;
        }
        // A successful transfer is not yet a pass: the step succeeds only when the local copy
        // equals the original.
        if (!SameBytes(file.path, file.back, failure)) {
            step.Fail(failure);
            return;
        }
        std::printf("   %s came back byte for byte\n", SizeText(file.size).c_str());
        step.Ok(SizeText(file.size) + ", bytes identical");
    }

    void ShareLink(const LocalFile& file) {
        std::string operation = "make a share link to " + file.name;
        if (!Ready(operation, true)) {
            return;
        }
        if (!file.uploaded) {
            NotRun(operation, "the upload failed");
            return;
        }
        Step step(operation);
        char* link = nullptr;
        uint32_t code = kem_offlinefile_getsharelink(static_cast<uint32_t>(std::strtoul(userId_.c_str(), nullptr, 10)),
                                                     static_cast<uint32_t>(std::strtoul(file.fileId.c_str(), nullptr, 10)),
                                                     &link);
        std::string linkId = Copy(link);
        kem_offlinefile_releasememory(link);
        if (!step.Check("kem_offlinefile_getsharelink", code)) {
            return;
        }
        char* url = nullptr;
        // The second lookup takes the link that the first one returned, so it must come after that
        // check. Both calls belong to one step, and the first that fails ends it.
        code = kem_offlinefile_getdownloadurl(&linkId[0], &url);
        std::string linkUrl = Copy(url);
        kem_offlinefile_releasememory(url);
        if (!step.Check("kem_offlinefile_getdownloadurl", code)) {
            return;
        }
        std::printf("   link %s, download URL %s\n", linkId.c_str(), linkUrl.c_str());
        step.Ok("link " + linkId);
    }

    void Search(const std::string& name, const std::vector<LocalFile*>& files) {
        std::string operation = "search by name \"" + name + "\"";
        if (!Ready(operation, true)) {
            return;
        }
        Step step(operation);
        OfflineDirectoryInfo* found = nullptr;
        uint32_t code = SearchFor(name, &found, step);
        if (code != OFFLINE_OK) {
            // SearchFor has already ended the step as failed, so there is nothing to add and no
            // result to read.
            return;
        }
        std::string missing = MissingFiles(found, files, false);
        // Taken out before the release, after which the result must not be touched.
        int count = found->total_count;
        kem_offlinefile_releasedirectory(found);
        if (!missing.empty()) {
            step.Fail(missing);
            return;
        }
        step.Ok(std::to_string(count) + " found");
    }

    // Deletes the files and the folder, then searches again: nothing of
    // the tour may be left.
    void DeleteAll(const std::vector<LocalFile*>& files, const std::string& searchName) {
        std::string operation = "delete the files and the folder";
        if (!Ready(operation, true)) {
            return;
        }
        Step step(operation);
        // Collects one text per failed delete and goes on, so one failure does not keep the
        // remaining files and the folder from being tried.
        std::string failures;
        for (LocalFile* file : files) {
            if (!file->uploaded) {
                continue;
            }
            OfflineDeleteFileInfo del = {};
            del.pc_Char = const_cast<char*>(file->fileId.c_str());
            del.owner_id = UserId();
            uint32_t code = kem_offlinefile_deletefile(&del);
            std::printf("   delete %s: %s\n", file->name.c_str(), Hex(code).c_str());
            if (code != OFFLINE_OK) {
                failures += " delete " + file->name + " answered " + Hex(code) + ";";
            } else {
                // From here on the file is no longer expected on the server, and a second call
                // would pass over it.
                file->uploaded = false;
            }
        }
        // The folder goes last, after the files that were uploaded into it.
        if (!folderId_.empty()) {
            OfflineDeleteFolderInfo del = {&folderId_[0], UserId()};
            OfflineHttpInfo http = {};
            uint32_t code = kem_offlinefile_deletefolder(&del, &http);
            std::printf("   delete the folder: %s\n", Hex(code).c_str());
            if (code != OFFLINE_OK) {
                PrintServerError(http);
                failures += " delete the folder answered " + Hex(code) + ";";
            } else {
                folderId_.clear();
            }
        }
        if (!failures.empty()) {
            // Each entry begins with a space as separator, so substr(1) drops the one in front: "
            // delete a answered 0x5;" becomes "delete a answered 0x5;".
            step.Fail(failures.substr(1));
            return;
        }
        OfflineDirectoryInfo* left = nullptr;
        if (SearchFor(searchName, &left, step) != OFFLINE_OK) {
            return;
        }
        int count = left->total_count;
        kem_offlinefile_releasedirectory(left);
        // Any hit fails the step, whatever its name: the total of the search is compared with
        // zero, not with the list of files.
        if (count != 0) {
            step.Fail(std::to_string(count) + " items still found by name");
            return;
        }
        step.Ok("none left");
    }

    void Logout() {
        // After a failed login this still adds a row, so the table shows that the session was
        // never open.
        if (!loggedIn_) {
            NotRun("log out", "not logged in");
            return;
        }
        Step step("log out");
        if (step.Check("kem_offlinefile_logout", kem_offlinefile_logout())) {
            loggedIn_ = false;
            step.Ok();
        }
    }

private:
    // The C interface takes plain char pointers, so this hands out the string's own buffer, valid
    // as long as the Tour and its userId_ are unchanged. It is reached only where a user id is
    // known to be present.
    char* UserId() { return &userId_[0]; }

    // Whether a step can run: logged in, and the user's id when it needs one.
    bool Ready(const std::string& operation, bool needsUser) {
        if (!loggedIn_) {
            NotRun(operation, "not logged in");
            return false;
        }
        // A missing login is tested first and counts as a failure; a missing user id is the
        // caller's choice and only skips the step.
        if (needsUser && !HasUser()) {
            Skip(operation, "no user id given");
            return false;
        }
        return true;
    }

    bool NeedFolder(const std::string& operation) {
        if (folderId_.empty()) {
            NotRun(operation, "no folder");
            return false;
        }
        return true;
    }

    uint32_t SearchFor(const std::string& name, OfflineDirectoryInfo** found, Step& step) {
        OfflineSearchInfo search = {};
        search.limit = 100;
        search.name = const_cast<char*>(name.c_str());
        search.group_space_id = UserId();
        OfflineHttpInfo http = {};
        uint32_t code = kem_offlinefile_searchbyname(&search, found, &http);
        // On a failure this ends the caller's step, so callers must return without ending it again
        // and must not read *found. On success the step stays open and the caller releases the
        // result.
        if (!step.Check("kem_offlinefile_searchbyname", code)) {
            PrintServerError(http);
        }
        return code;
    }

    // Prints the files of a listing or search result and names the expected
    // ones that are absent or of another size.
    static std::string MissingFiles(const OfflineDirectoryInfo* result, const std::vector<LocalFile*>& files,
                                    bool whole) {
        for (const OfflineFolderNode* node = result->folder_nodes; node != nullptr; node = node->next) {
            std::printf("   folder %-24s id %d\n", node->name, node->folder_id);
        }
        for (const OfflineFileNode* node = result->file_nodes; node != nullptr; node = node->next) {
            std::printf("   file   %-24s id %d, %d bytes\n", node->name, node->file_id, node->size);
        }
        std::string missing;
        for (const LocalFile* file : files) {
            // A file whose upload failed already has its own failed row and is not expected here.
            if (!file->uploaded) {
                continue;
            }
            bool seen = false;
            for (const OfflineFileNode* node = result->file_nodes; node != nullptr && !seen; node = node->next) {
                seen = node->name != nullptr && file->name == node->name &&
                       static_cast<uint64_t>(static_cast<uint32_t>(node->size)) == file->size;
            }
            if (!seen) {
                missing += (missing.empty() ? "" : ", ") + file->name;
            }
        }
        if (!missing.empty()) {
            // whole only chooses the wording, for a listing or for a search; the comparison is the
            // same for both.
            return missing + (whole ? " not listed with its size" : " not found");
        }
        return "";
    }

    static void PrintServerError(const OfflineHttpInfo& http) {
        if (http.code[0] != '\0' || http.message[0] != '\0') {
            std::printf("   the server said: %s %s: %s\n", http.type, http.code, http.message);
        }
    }

    std::string userId_;
    // Empty as long as the tour has no folder: before CreateFolder succeeds and again after
    // DeleteAll has removed it. Upload, ListFolder and DeleteAll all go by this.
    std::string folderId_;
    bool loggedIn_ = false;
};

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--large-mib N] <log folder> <server URL> <CA file> <login name> <password> [<user id>]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t largeMiB = 24;
    std::vector<char*> args;
    for (int i = 1; i < argc; ++i) {
        // The option counts only when a value follows it. As the last argument it is taken as a
        // positional one.
        if (std::strcmp(argv[i], "--large-mib") == 0 && i + 1 < argc) {
            char* end = nullptr;
            largeMiB = std::strtoull(argv[++i], &end, 10);
            // end stands at the first character that was not read, so "24x" is refused, as is any
            // size above 1024 MiB.
            if (*end != '\0' || largeMiB > 1024) {
                return Usage(argv[0]);
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() < 5) {
        return Usage(argv[0]);
    }
    char* logFolder = args[0];
    char* url = args[1];
    char* caFile = args[2];
    std::string userId = args.size() > 5 ? args[5] : "";

    // The files of the tour live in a folder of their own, removed at the end.
    std::string work = std::string(logFolder) + "/demo-files-XXXXXX";
    // mkdtemp replaces the six X in place with a unique ending, so work holds the real path only
    // after this call, and the file paths must be built below it.
    if (mkdtemp(&work[0]) == nullptr) {
        std::fprintf(stderr, "cannot make a folder under %s\n", logFolder);
        return 1;
    }
    LocalFile small;
    small.name = "tour-notes.txt";
    small.path = work + "/" + small.name;
    small.back = work + "/" + small.name + ".back";
    const std::string notes = "A small file uploaded and downloaded again by the demo host.\n";
    small.size = notes.size();
    LocalFile large;
    large.name = "tour-archive.bin";
    large.path = work + "/" + large.name;
    large.back = work + "/" + large.name + ".back";
    large.size = largeMiB * kMiB;
    // Without a user id the large file is neither written nor uploaded, and main records it as
    // skipped further down.
    bool withLarge = largeMiB > 0 && !userId.empty();
    if (!WriteFile(small.path, notes) || (withLarge && !WriteGeneratedFile(large.path, large.size))) {
        std::fprintf(stderr, "cannot write the files of the tour under %s\n", work.c_str());
        return 1;
    }

    OfflineConfig config = {};
    config.st_log_config.en_level = 3;  // errors, warnings and information
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = logFolder;
    config.ui_handle_num = 200;
    uint32_t initCode = kem_offlinefile_init(&config);
    if (initCode != OFFLINE_OK) {
        std::fprintf(stderr, "kem_offlinefile_init answered %s\n", Hex(initCode).c_str());
        return 1;
    }

    // A cloud-drive server (mode 1) over HTTPS; TLS mode 2 trusts the CA
    // file given here. Uploads above kMinPartSize go in parts.
    OfflineLoginInfo login = {};
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = caFile;
    login.local_ip = const_cast<char*>("127.0.0.1");
    login.time_out = 30;
    login.try_connect_time_out = 10;
    login.encry_trans = 1;
    login.en_server_mode = 1;
    login.https_ser_list.server_url[0].host_ip = const_cast<char*>("127.0.0.1");
    login.https_ser_list.server_url[0].pc_url = url;
    login.https_ser_list.ul_cnt = 1;
    login.part_trans = 1;
    // The same constant that Upload uses for its label and Download for its choice of route. A
    // different value here would make the printed "in parts" disagree with the limit given to the
    // library.
    login.min_part_size = kMinPartSize;
    login.part_trans_size = kPartSize;

    OfflineUserInfo user = {};
    user.login_name = args[3];
    user.pass_word = args[4];
    user.device_type = const_cast<char*>("pc");
    user.device_name = const_cast<char*>("demo-host");
    user.device_os = const_cast<char*>("linux");
    user.device_sn = const_cast<char*>("DEMO-0001");
    user.device_version = const_cast<char*>("1.0.0");

    std::printf("a tour of the offline-file library against %s\n", url);
    Tour tour(userId);
    // The list points at the two locals above, so the results that Upload stores are seen by every
    // later step, and by the single-file calls as well.
    std::vector<LocalFile*> files = {&small};
    if (withLarge) {
        files.push_back(&large);
    }
    // After a failed login none of these steps runs or adds a row. Logging out and shutting down
    // below still take place, as the library was initialised.
    if (tour.Login(login, user)) {
        tour.CreateFolder("demo-tour");
        for (LocalFile* file : files) {
            tour.Upload(*file);
        }
        if (largeMiB > 0 && !tour.HasUser()) {
            Skip("upload " + large.name + " (in parts)", "no user id given");
        }
        tour.ListFolder(files);
        for (LocalFile* file : files) {
            tour.Download(*file);
        }
        tour.ShareLink(withLarge ? large : small);
        // Both file names begin with "tour-", so one search must find all uploaded files, and the
        // same text serves the check after the deletes.
        tour.Search("tour-", files);
        tour.DeleteAll(files, "tour-");
    }
    tour.Logout();
    {
        Step step("shut the library down");
        if (step.Check("kem_offlinefile_uninit", kem_offlinefile_uninit())) {
            step.Ok();
        }
    }

    // The large file may never have been written, and a download may be missing; remove then
    // simply fails, and its result is not looked at.
    for (LocalFile* file : {&small, &large}) {
        std::remove(file->path.c_str());
        std::remove(file->back.c_str());
    }
    // rmdir removes only an empty folder, so it has to follow the removal of the files.
    rmdir(work.c_str());

    PrintSummary(std::string(logFolder) + "/kem_offlinefile.log");
    bool failed = false;
    for (const StepRow& row : g_rows) {
        // Skipped steps do not count, so a run without a user id can still exit with 0.
        failed = failed || row.outcome == Outcome::kFailed || row.outcome == Outcome::kNotRun;
    }
    std::printf("%s\n", failed ? "the tour ended with failed steps" : "the tour ended: every step passed");
    return failed ? 1 : 0;
}
