// A mixed-workload soak of the library through its public C functions, as a
// host with several threads would use it: small and multi-part uploads,
// downloads compared byte for byte (in mode 1 also through the share link
// the upload made, a signed POST), listings, folders, share links, search,
// versions and deletes, with random cancels and releases - while a
// controller logs out and in, uninitialises and initialises the library,
// and kills and restarts the file server. Both server modes, over HTTPS,
// one after the other; the file servers run as child processes.
//
//   soak [--seconds N] [--seed S] [--workers W] [--fileserver PROGRAM]
//   (or SOAK_SECONDS, SOAK_SEED, SOAK_WORKERS). Now and then a worker also
//   cancels the handle of a transfer right after its result came, as a host
//   cannot avoid doing (SOAK_STALE_CANCELS=0 leaves that out).
//
// What it holds the library to:
//  - a cancel of a handle whose transfer has just reported leaves every
//    later transfer alone;
//  - a transfer that the host did not cancel or release, and that no event
//    (logout, uninitialisation, server restart) overlapped, has exactly one
//    result, and it is a success; no transfer ever has two;
//  - every success's bytes are the uploaded ones (downloads are compared
//    with the content the upload was made from);
//  - after each login of the host every call works: calls that no event
//    overlapped succeed;
//  - after a logout at a quiet moment, the open files and threads of the
//    process come back to the first quiet moment's figures;
//  - resident memory after the warm-up stays within a bound (normal
//    builds; glibc's arenas are held to 2, as a long-running host would).
// It prints the seed first and the figures at the end; any broken promise
// is printed as it happens and makes the exit code 1.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kem_offlinefile.h"
#include "soak_support.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#else
#define SOAK_SANITIZED 0
#endif

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t kHandles = 200;
constexpr uint64_t kMinPartSize = 256 * 1024;  // uploads above it go in parts
constexpr uint64_t kPartSize = 128 * 1024;
constexpr size_t kFilesPerWorker = 6;
constexpr auto kResultWait = seconds(200);     // beyond the library's 150 s inactivity limit
constexpr auto kForgetAfter = seconds(2);      // a cancelled or released transfer is waited for this long
constexpr uint64_t kRssBoundKiB = 64 * 1024;   // growth allowed after the warm-up
// What an initialised, logged-out library may hold beyond the released one:
// the transport's pool of kept connections (per group of connection
// settings at most 8 idle multi handles, each with its wake-up pair and up
// to 4 connections; the soak's logins share one group) and its own threads
// (the response dispatcher, the transport's and the timers').
constexpr size_t kKeptConnectionFiles = 8 * (2 + 4);
constexpr size_t kLibraryThreads = 4;

std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

std::string Copy(const char* text) { return text != nullptr ? text : ""; }

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------
// The host's session as the workers see it
// ---------------------------------------------------------------------------

// The controller moves the epoch on at the start and at the end of every
// event, and calls the session stable only between a login that works and
// the next event. A call is held to its promise when the session was stable
// when it began and the epoch had not moved when it ended.
struct Session {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t epoch = 0;
    bool stable = false;
    bool paused = false;   // workers wait (a quiet moment)
    bool stopping = false;
    int mode = 0;
    uint64_t serverGeneration = 0;  // moves on with every server start the host logs in to
    std::string userId;
    std::string serverUrl;
    int idleWorkers = 0;
};
Session g_session;

struct Snap {
    uint64_t epoch = 0;
    bool stable = false;
    int mode = 0;
    uint64_t serverGeneration = 0;
    std::string userId;
    std::string serverUrl;
};

Snap TakeSnap() {
    std::lock_guard<std::mutex> lock(g_session.mutex);
    return Snap{g_session.epoch, g_session.stable, g_session.mode, g_session.serverGeneration, g_session.userId,
                g_session.serverUrl};
}

bool StillStable(const Snap& before) {
    std::lock_guard<std::mutex> lock(g_session.mutex);
    return before.stable && g_session.stable && g_session.epoch == before.epoch;
}

uint64_t CurrentEpoch() {
    std::lock_guard<std::mutex> lock(g_session.mutex);
    return g_session.epoch;
}

// A call's outcome: a broken promise when nothing excused it.
void Expect(bool ok, const Snap& before, const std::string& what) {
    if (ok) {
        return;
    }
    if (StillStable(before)) {
        Fail(what);
    } else {
        ++Stats().tolerated;
    }
}

// ---------------------------------------------------------------------------
// Login-state callback
// ---------------------------------------------------------------------------

void OnLoginState(uint32_t state, uint32_t code) {
    if (state == 1) {
        ++Stats().reloginStarts;
    } else {
        ++Stats().reloginEnds;
        if (code != 0) {
            ++Stats().reloginFailures;
        }
    }
}

// ---------------------------------------------------------------------------
// Transfers: one slot per transfer, found by the user data
// ---------------------------------------------------------------------------

struct Outcome {
    bool arrived = false;
    uint32_t code = 0;
    uint32_t status = 0;
    uint32_t callbackType = 0;
    std::string fileId, url, access, error;
    std::string Text() const {
        return "code " + Hex(code) + ", status " + std::to_string(status) + (error.empty() ? "" : " (" + error + ")");
    }
};

struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    uint64_t serial = 0;     // the transfer the slot serves now
    uint32_t results = 0;
    Outcome out;             // the first result
};

constexpr size_t kSlots = 4096;
Slot* g_slots = new Slot[kSlots];
std::atomic<uint64_t> g_nextSerial{1};

void* UserData(uint64_t serial) { return reinterpret_cast<void*>(static_cast<uintptr_t>(serial)); }

void OnProgress(uint32_t, uint64_t total, uint64_t now, void* userData) {
    uint64_t serial = reinterpret_cast<uintptr_t>(userData);
    if (now > total) {
        Fail("progress of transfer " + std::to_string(serial) + " beyond its total");
    }
}

void OnResult(uint32_t handle, uint32_t code, OfflineRspResult* record, void* userData) {
    uint64_t serial = reinterpret_cast<uintptr_t>(userData);
    Slot& slot = g_slots[serial % kSlots];
    ++Stats().results;
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.serial != serial) {
        Fail("a result (handle " + std::to_string(handle) + ") for transfer " + std::to_string(serial) +
             ", long forgotten");
        return;
    }
    if (++slot.results > 1) {
        Fail("transfer " + std::to_string(serial) + " (handle " + std::to_string(handle) + ") has a second result");
        return;
    }
    Outcome& out = slot.out;
    out.arrived = true;
    out.code = code;
    if (record != nullptr) {
        out.status = record->status_code;
        out.callbackType = record->callback_type;
        out.fileId = Copy(record->file_id);
        out.url = Copy(record->url);
        out.access = Copy(record->plain_access_code);
        out.error = Copy(record->error_code) + (record->code_msg != nullptr ? std::string(" ") + record->code_msg : "");
    }
    slot.done.notify_all();
}

uint64_t NewTransfer() {
    uint64_t serial = g_nextSerial.fetch_add(1);
    Slot& slot = g_slots[serial % kSlots];
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.serial = serial;
    slot.results = 0;
    slot.out = Outcome{};
    return serial;
}


// Waits for the one result. A transfer the host ended (cancel, release) is
// waited for a short while only, one an event overlapped no longer than
// that event: the host forgets it, and a result that comes later is still
// counted by the callback.
Outcome WaitResult(uint64_t serial, uint64_t epoch, bool hostEnded, const std::string& what) {
    Slot& slot = g_slots[serial % kSlots];
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(slot.mutex);
    while (slot.results == 0) {
        slot.done.wait_for(lock, milliseconds(50));
        if (slot.results != 0) {
            break;
        }
        const auto waited = Clock::now() - start;
        if (hostEnded && waited > kForgetAfter) {
            return Outcome{};
        }
        lock.unlock();
        const bool eventCame = CurrentEpoch() != epoch;
        lock.lock();
        if (eventCame && slot.results == 0) {
            return Outcome{};
        }
        if (waited > kResultWait) {
            Fail("transfer " + std::to_string(serial) + " (" + what + ") has no result after " +
                 std::to_string(std::chrono::duration_cast<seconds>(waited).count()) + " s");
            return Outcome{};
        }
    }
    return slot.out;
}

bool StaleCancels() { return EnvNumber("SOAK_STALE_CANCELS", 1) != 0; }

// ---------------------------------------------------------------------------
// A worker: one host thread doing one thing after another
// ---------------------------------------------------------------------------

struct FileRecord {
    std::string name;
    uint64_t seed = 0;
    uint64_t size = 0;
    std::string fileId;
    std::string url;     // mode 1: the share link; mode 2: the download path
    std::string access;  // mode 1: the link's access code; mode 2: the signature
};

class Worker {
public:
    Worker(int index, uint64_t seed, std::string dir) : index_(index), rng_(seed), dir_(std::move(dir)) {}

    void Run();

private:
    uint64_t Pick(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    std::string NewName(const char* what) {
        return "w" + std::to_string(index_) + "-" + what + "-" + std::to_string(++names_);
    }
    // The user id as the calls want it.
    char* Owner(Snap& snap) { return &snap.userId[0]; }
    const FileRecord& AnyFile() { return files_[Pick(0, files_.size() - 1)]; }

    bool WaitTurn(Snap* snap);
    void NewEpoch(Snap& snap);
    // A folder in the user's drive; its id, or 0 (reported) when none was made.
    int32_t CreateFolder(Snap& snap, std::string name, uint32_t parent);
    void Upload(Snap& snap, bool multiPart);
    void Download(Snap& snap, const FileRecord& file);
    void List(Snap& snap);
    void FolderRound(Snap& snap);
    void Search(Snap& snap);
    void Versions(Snap& snap, const FileRecord& file);
    void ShareLink(Snap& snap, const FileRecord& file);
    void Delete(Snap& snap);
    // The host's own cancel or release of a transfer it runs, now and then.
    bool MaybeEnd(uint64_t serial, uint64_t epoch, uint32_t handle);
    void StaleCancel(uint32_t handle);

    int index_;
    std::mt19937_64 rng_;
    std::string dir_;
    uint64_t names_ = 0;
    uint64_t epoch_ = ~0ull;
    int32_t folderId_ = 0;   // this epoch's folder (0: none)
    uint64_t serverGeneration_ = 0;
    std::vector<FileRecord> files_;
};

bool Worker::WaitTurn(Snap* snap) {
    std::unique_lock<std::mutex> lock(g_session.mutex);
    while (!g_session.stopping && (g_session.paused || !g_session.stable)) {
        if (g_session.paused) {
            ++g_session.idleWorkers;
            g_session.changed.notify_all();
            g_session.changed.wait(lock, [] { return !g_session.paused || g_session.stopping; });
            --g_session.idleWorkers;
        } else {
            g_session.changed.wait_for(lock, milliseconds(20));
        }
    }
    if (g_session.stopping) {
        return false;
    }
    *snap = Snap{g_session.epoch,           g_session.stable, g_session.mode, g_session.serverGeneration,
                 g_session.userId, g_session.serverUrl};
    return true;
}

void Worker::Run() {
    Snap snap;
    while (WaitTurn(&snap)) {
        if (snap.epoch != epoch_) {
            NewEpoch(snap);
            continue;
        }
        if (folderId_ == 0) {
            NewEpoch(snap);
            continue;
        }
        const uint64_t roll = Pick(0, 99);
        if (files_.size() >= kFilesPerWorker || (roll < 8 && !files_.empty())) {
            Delete(snap);
        } else if (roll < 36) {
            Upload(snap, false);
        } else if (roll < 46) {
            Upload(snap, true);
        } else if (roll < 68) {
            if (files_.empty()) {
                Upload(snap, false);
            } else {
                Download(snap, AnyFile());
            }
        } else if (roll < 76) {
            List(snap);
        } else if (roll < 83) {
            FolderRound(snap);
        } else if (roll < 89 || files_.empty()) {
            Search(snap);
        } else if (roll < 94) {
            Versions(snap, AnyFile());
        } else {
            ShareLink(snap, AnyFile());
        }
    }
}

// After an event the worker starts afresh: a new folder; what it knew of the
// drive is forgotten (a restarted server has lost it), the old folder deleted.
void Worker::NewEpoch(Snap& snap) {
    ++Stats().operations;
    ++Stats().syncCalls;
    // Only on the same server run: a restarted server hands the old ids out again.
    if (folderId_ != 0 && epoch_ != ~0ull && snap.mode == 1 && snap.serverGeneration == serverGeneration_) {
        std::string id = std::to_string(folderId_);
        OfflineDeleteFolderInfo del = {&id[0], Owner(snap)};
        OfflineHttpInfo http = {};
        (void)kem_offlinefile_deletefolder(&del, &http);
    }
    files_.clear();
    folderId_ = 0;
    epoch_ = snap.epoch;
    serverGeneration_ = snap.serverGeneration;
    const int32_t id = CreateFolder(snap, NewName("folder"), 0);
    if (id > 0 && StillStable(snap)) {
        folderId_ = id;
    } else {
        epoch_ = ~0ull;  // try again at the next turn
    }
}

void ReleaseFolderTexts(OfflineFolderInfo* info) {
    kem_offlinefile_releasememory(info->name);
    kem_offlinefile_releasememory(info->mender);
    kem_offlinefile_releasememory(info->mender_name);
}

int32_t Worker::CreateFolder(Snap& snap, std::string name, uint32_t parent) {
    OfflineFolderSet set = {&name[0], parent};
    OfflineFolderInfo info = {};
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_createfolder(Owner(snap), &set, &info, &http);
    ReleaseFolderTexts(&info);
    const bool made = code == OFFLINE_OK && info.folder_id > 0;
    Expect(made, snap, "createfolder of " + name + " answered " + Hex(code));
    return made ? info.folder_id : 0;
}

// Only while the transfer has not reported: its handle may name a later
// transfer once the result is out (the stale cancels below try exactly that).
bool Worker::MaybeEnd(uint64_t serial, uint64_t epoch, uint32_t handle) {
    const uint64_t roll = Pick(0, 99);
    if (roll >= 12) {
        return false;
    }
    std::this_thread::sleep_for(milliseconds(Pick(0, 40)));
    Slot& slot = g_slots[serial % kSlots];
    // The result callback waits for this lock: the handle stays the
    // transfer's while it is held.
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.results != 0 || CurrentEpoch() != epoch) {
        return false;
    }
    if (roll < 6) {
        ++Stats().cancels;
        (void)kem_offlinefile_cancel(handle);
    } else {
        ++Stats().releases;
        (void)kem_offlinefile_release(handle);
    }
    return true;
}

// The host cannot know whether a transfer's handle is still its own when
// the result has only just come: a cancel of it must leave any later
// transfer alone.
void Worker::StaleCancel(uint32_t handle) {
    if (!StaleCancels() || !Chance(0.25)) {
        return;
    }
    ++Stats().staleCancels;
    (void)kem_offlinefile_cancel(handle);
}

void Worker::Upload(Snap& snap, bool multiPart) {
    FileRecord file;
    file.name = NewName(multiPart ? "parts" : "small") + ".bin";
    file.seed = rng_();
    file.size = multiPart ? Pick(kMinPartSize + 1, 4 * kMinPartSize) : Pick(1, 48 * 1024);
    const std::string path = dir_ + "/" + file.name;
    if (!WriteSeeded(path, file.seed, file.size)) {
        Fail("cannot write " + path);
        return;
    }
    ++Stats().operations;
    ++Stats().uploads;
    if (multiPart) {
        ++Stats().multiPartUploads;
    }
    const uint64_t serial = NewTransfer();
    std::string parent = std::to_string(folderId_);
    OfflineUpFileInfo info = {};
    info.file_path = const_cast<char*>(path.c_str());
    info.file_name = &file.name[0];
    info.user_data = UserData(serial);
    info.parent_id = &parent[0];
    info.iCheckItem = 3;
    uint32_t handle = 0;
    uint32_t code = kem_offlinefile_uploadfile(&info, &handle, &OnProgress, &OnResult);
    if (code != OFFLINE_OK) {
        std::remove(path.c_str());
        Expect(false, snap, "uploadfile answered " + Hex(code));
        return;
    }
    const bool ended = MaybeEnd(serial, snap.epoch, handle);
    Outcome out = WaitResult(serial, snap.epoch, ended,
                             "upload of " + file.name + ", " + std::to_string(file.size) + " bytes, handle " +
                                 std::to_string(handle));
    std::remove(path.c_str());
    if (!out.arrived) {
        return;
    }
    StaleCancel(handle);
    const bool success = out.code == OFFLINE_OK && out.status == 200;
    if (success) {
        ++Stats().successes;
    }
    if (ended) {
        return;  // whatever came, the host had let it go
    }
    Expect(success, snap, "upload of " + file.name + ": " + out.Text());
    if (!success) {
        return;
    }
    file.fileId = out.fileId;
    file.url = out.url;
    file.access = out.access;
    if (out.callbackType != 1 || file.fileId.empty() || file.url.empty() || file.access.empty()) {
        Fail("upload of " + file.name + " succeeded without file id, link or access code");
        return;
    }
    files_.push_back(file);
    // Every upload comes straight back: its bytes are checked.
    Download(snap, files_.back());
}

void Worker::Download(Snap& snap, const FileRecord& file) {
    ++Stats().operations;
    ++Stats().downloads;
    std::string url = file.url;
    OfflinePlainAccess access = {};
    bool withAccess = true;
    bool deleteAfter = false;
    if (snap.mode == 1 && Chance(0.4)) {
        // The file's own download URL, without the link.
        ++Stats().syncCalls;
        char* downloadUrl = nullptr;
        OfflineHttpInfo http = {};
        uint32_t code = kem_offlinefile_getgroupfiledownloadurl(
            Owner(snap), static_cast<uint32_t>(std::strtoul(file.fileId.c_str(), nullptr, 10)), &downloadUrl, &http);
        url = Copy(downloadUrl);
        kem_offlinefile_releasememory(downloadUrl);
        Expect(code == OFFLINE_OK && !url.empty(), snap, "getgroupfiledownloadurl answered " + Hex(code));
        if (code != OFFLINE_OK || url.empty()) {
            return;
        }
        withAccess = false;
    } else if (snap.mode == 1) {
        ++Stats().linkDownloads;
    } else {
        deleteAfter = Chance(0.15);
    }
    std::string code = file.access;
    access.access_code = &code[0];
    const std::string path = dir_ + "/dl-" + std::to_string(++names_) + ".bin";
    const uint64_t serial = NewTransfer();
    OfflineDownFileInfo info = {};
    info.pcfile_path = const_cast<char*>(path.c_str());
    info.pcfile_down_url = &url[0];
    info.user_data = UserData(serial);
    info.bdown_delete = deleteAfter ? 1 : 0;
    info.pplain_access = withAccess ? &access : nullptr;
    uint32_t handle = 0;
    uint32_t started = kem_offlinefile_downloadfile(&info, &handle, &OnProgress, &OnResult);
    if (started != OFFLINE_OK) {
        Expect(false, snap, "downloadfile answered " + Hex(started));
        return;
    }
    const bool ended = MaybeEnd(serial, snap.epoch, handle);
    Outcome out = WaitResult(serial, snap.epoch, ended, "download of " + file.name + " from " + url + ", handle " +
                                                            std::to_string(handle));
    if (out.arrived) {
        StaleCancel(handle);
        const bool success = out.code == OFFLINE_OK && out.status == 200;
        if (success) {
            ++Stats().successes;
            // Whatever else happened, a success brings the uploaded bytes.
            std::string why;
            if (!HoldsSeeded(path, file.seed, file.size, &why)) {
                Fail("download of " + file.name + " (" + url + ") succeeded with other bytes: " + why);
            } else {
                Stats().bytesCompared += file.size;
            }
        }
        if (!ended) {
            Expect(success, snap, "download of " + file.name + " (" + url + "): " + out.Text());
        }
    }
    std::remove(path.c_str());
    if (deleteAfter) {
        // Gone once the download got through, which a host that let the
        // transfer go cannot tell: the file is forgotten either way.
        files_.erase(std::remove_if(files_.begin(), files_.end(),
                                    [&](const FileRecord& f) { return f.fileId == file.fileId; }),
                     files_.end());
    }
}

bool Holds(const OfflineDirectoryInfo* dir, const std::string& name) {
    for (const OfflineFileNode* node = dir != nullptr ? dir->file_nodes : nullptr; node != nullptr; node = node->next) {
        if (Copy(node->name) == name) {
            return true;
        }
    }
    return false;
}

void Worker::List(Snap& snap) {
    ++Stats().operations;
    ++Stats().syncCalls;
    OfflineListSubset subset;
    subset.limit = 100;
    subset.folder_id = static_cast<uint32_t>(folderId_);
    subset.group_space_id = Owner(snap);
    OfflineDirectoryInfo* dir = nullptr;
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_listsubdirectory(&subset, &dir, &http);
    Expect(code == OFFLINE_OK, snap, "listsubdirectory answered " + Hex(code));
    if (code == OFFLINE_OK) {
        for (const FileRecord& file : files_) {
            Expect(Holds(dir, file.name), snap, "the listing lacks " + file.name);
        }
    }
    kem_offlinefile_releasedirectory(dir);
}

// A subfolder made, renamed and deleted; the QV server's drive deletes no
// folders, so there the worker's own folder is renamed instead (subfolders
// left behind would push the files out of the folder's listing).
void Worker::FolderRound(Snap& snap) {
    ++Stats().operations;
    const bool sub = snap.mode == 1;
    Stats().syncCalls += sub ? 3 : 1;
    const std::string name = NewName(sub ? "sub" : "folder");
    const int32_t id = sub ? CreateFolder(snap, name, static_cast<uint32_t>(folderId_)) : folderId_;
    if (id <= 0) {
        return;
    }
    std::string renamed = name + "-renamed";
    OfflineFolderInfo after = {};
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_modifyfolder(Owner(snap), static_cast<uint32_t>(id), &renamed[0], &after, &http);
    Expect(code == OFFLINE_OK && Copy(after.name) == renamed, snap, "modifyfolder answered " + Hex(code));
    ReleaseFolderTexts(&after);
    if (!sub) {
        return;
    }
    std::string idText = std::to_string(id);
    OfflineDeleteFolderInfo del = {&idText[0], Owner(snap)};
    code = kem_offlinefile_deletefolder(&del, &http);
    Expect(code == OFFLINE_OK, snap, "deletefolder answered " + Hex(code));
}

void Worker::Search(Snap& snap) {
    ++Stats().operations;
    ++Stats().syncCalls;
    std::string name = files_.empty() ? std::string("nothing-of-w") + std::to_string(index_)
                                      : AnyFile().name;
    OfflineSearchInfo search;
    search.name = &name[0];
    search.group_space_id = Owner(snap);
    OfflineDirectoryInfo* dir = nullptr;
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_searchbyname(&search, &dir, &http);
    Expect(code == OFFLINE_OK, snap, "searchbyname answered " + Hex(code));
    if (code == OFFLINE_OK && !files_.empty()) {
        Expect(Holds(dir, name), snap, "the search for " + name + " does not find it");
    }
    kem_offlinefile_releasedirectory(dir);
}

void Worker::Versions(Snap& snap, const FileRecord& file) {
    ++Stats().operations;
    ++Stats().syncCalls;
    OfflineVersionQuery query;
    query.file_id = static_cast<uint32_t>(std::strtoul(file.fileId.c_str(), nullptr, 10));
    query.group_space_id = Owner(snap);
    OfflineVersionList* list = nullptr;
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_listfileversion(&query, &list, &http);
    Expect(code == OFFLINE_OK && list != nullptr && list->version_count >= 1, snap,
           "listfileversion of " + file.name + " answered " + Hex(code));
    kem_offlinefile_releaseversion(list);
}

void Worker::ShareLink(Snap& snap, const FileRecord& file) {
    ++Stats().operations;
    Stats().syncCalls += 2;
    char* link = nullptr;
    uint32_t code = kem_offlinefile_getsharelink(static_cast<uint32_t>(std::strtoul(snap.userId.c_str(), nullptr, 10)),
                                                 static_cast<uint32_t>(std::strtoul(file.fileId.c_str(), nullptr, 10)),
                                                 &link);
    std::string linkId = Copy(link);
    kem_offlinefile_releasememory(link);
    Expect(code == OFFLINE_OK && !linkId.empty(), snap, "getsharelink of " + file.name + " answered " + Hex(code));
    if (code != OFFLINE_OK || linkId.empty()) {
        return;
    }
    char* url = nullptr;
    code = kem_offlinefile_getdownloadurl(&linkId[0], &url);
    std::string urlText = Copy(url);
    kem_offlinefile_releasememory(url);
    Expect(code == OFFLINE_OK && !urlText.empty(), snap, "getdownloadurl answered " + Hex(code));
}

void Worker::Delete(Snap& snap) {
    ++Stats().operations;
    ++Stats().syncCalls;
    const size_t at = Pick(0, files_.size() - 1);
    FileRecord file = files_[at];
    files_.erase(files_.begin() + static_cast<long>(at));
    OfflineDeleteFileInfo del = {};
    std::string target = snap.mode == 1 ? file.fileId : file.url;
    del.pc_Char = &target[0];
    del.owner_id = Owner(snap);
    if (snap.mode == 2) {
        del.signature = &file.access[0];
    }
    uint32_t code = kem_offlinefile_deletefile(&del);
    Expect(code == OFFLINE_OK, snap, "deletefile of " + file.name + " answered " + Hex(code));
}

// ---------------------------------------------------------------------------
// The controller: logins, events and the quiet checks
// ---------------------------------------------------------------------------

struct Sample {
    double minutes;
    uint64_t rssKiB;
};

class Controller {
public:
    Controller(uint64_t seconds, uint64_t seed, int workers, std::string fileserver)
        : seconds_(seconds), seed_(seed), workers_(workers), fileserver_(std::move(fileserver)) {}
    int Run();

private:
    struct LoginRecord {
        OfflineLoginInfo info{};
        OfflineUserInfo user{};
        std::vector<std::string> texts;
    };
    void MakeLogin(const ServerProcess& server);
    uint32_t InitLibrary();
    bool LogIn(const ServerProcess& server);
    bool Probe(const std::string& when);
    void Publish(bool stable);  // moves the epoch on
    void PauseWorkers();
    void ResumeWorkers();
    void QuietCheck(const char* when);
    void EventLogoutLogin(ServerProcess& server);
    void EventUninitInit();
    void EventRestart(ServerProcess& server);
    void SampleRss();
    double Minutes() const {
        return std::chrono::duration<double>(Clock::now() - start_).count() / 60.0;
    }

    uint64_t seconds_;
    uint64_t seed_;
    int workers_;
    std::string fileserver_;
    kem_testing::TempDir work_;
    std::unique_ptr<LoginRecord> login_;
    std::string caFile_;
    std::string logDir_;
    Clock::time_point start_;
    Clock::time_point warmEnd_;
    std::vector<Sample> samples_;
    uint64_t warmRssKiB_ = 0;
    uint64_t serverStarts_ = 0;
    bool haveBaseline_ = false;
    size_t baseFiles_ = 0;
    size_t baseThreads_ = 0;
    struct Quiet {
        size_t files, threads;                  // after the logout
        size_t releasedFiles, releasedThreads;  // after the uninit as well
    };
    std::vector<Quiet> quiet_;
};

void Controller::MakeLogin(const ServerProcess& server) {
    login_ = std::make_unique<LoginRecord>();
    LoginRecord& r = *login_;
    r.texts.reserve(16);
    auto keep = [&r](const std::string& text) {
        r.texts.push_back(text);
        return &r.texts.back()[0];
    };
    OfflineLoginInfo& info = r.info;
    info.en_tls_mode = 2;
    info.st_tls_para.ca_cert_path = keep(caFile_);
    info.local_ip = keep("127.0.0.1");
    info.time_out = 30;
    info.try_connect_time_out = 10;
    info.encry_trans = 1;
    info.en_server_mode = server.mode();
    info.https_ser_list.ul_cnt = 1;
    info.https_ser_list.server_url[0].host_ip = keep("127.0.0.1");
    info.https_ser_list.server_url[0].ui_host_port = static_cast<uint32_t>(server.port());
    info.https_ser_list.server_url[0].pc_url = keep(server.url());
    info.part_trans = 1;
    info.min_part_size = kMinPartSize;
    info.part_trans_size = kPartSize;
    info.NotifyFn = &OnLoginState;
    info.iListCompressFileType = 3;
    OfflineUserInfo& user = r.user;
    user.login_name = keep(kUser);
    user.pass_word = keep(kPassword);
    user.device_type = keep("pc");
    user.device_name = keep("soak-host");
    user.device_os = keep("linux");
    user.device_sn = keep("SN-SOAK-1");
    user.device_version = keep("1.0.0");
}

uint32_t Controller::InitLibrary() {
    OfflineConfig config = {};
    config.st_log_config.en_level = static_cast<int32_t>(EnvNumber("SOAK_LOG_LEVEL", 1));  // 1: errors
    config.st_log_config.log_file_size = 8;
    config.st_log_config.pcfile_path = &logDir_[0];
    config.ui_handle_num = kHandles;
    return kem_offlinefile_init(&config);
}

bool Controller::LogIn(const ServerProcess& server) {
    MakeLogin(server);
    uint32_t status = 0;
    uint32_t code = kem_offlinefile_login(&login_->info, &login_->user, &status);
    if (code != OFFLINE_OK || status != 200) {
        Fail("login to the mode-" + std::to_string(server.mode()) + " server answered " + Hex(code) + ", HTTP " +
             std::to_string(status));
        return false;
    }
    std::lock_guard<std::mutex> lock(g_session.mutex);
    if (g_session.mode != server.mode() || g_session.serverUrl != server.url() || server.starts() != serverStarts_) {
        ++g_session.serverGeneration;
        serverStarts_ = server.starts();
    }
    g_session.mode = server.mode();
    g_session.userId = server.userId();
    g_session.serverUrl = server.url();
    return true;
}

// After a login every call works: the root's listing and a search.
bool Controller::Probe(const std::string& when) {
    Snap snap = TakeSnap();
    OfflineListSubset subset;
    subset.limit = 10;
    subset.group_space_id = &snap.userId[0];
    OfflineDirectoryInfo* dir = nullptr;
    OfflineHttpInfo http = {};
    uint32_t code = kem_offlinefile_listsubdirectory(&subset, &dir, &http);
    kem_offlinefile_releasedirectory(dir);
    std::string name = "probe";
    OfflineSearchInfo search;
    search.name = &name[0];
    search.group_space_id = &snap.userId[0];
    dir = nullptr;
    uint32_t found = kem_offlinefile_searchbyname(&search, &dir, &http);
    kem_offlinefile_releasedirectory(dir);
    if (code != OFFLINE_OK || found != OFFLINE_OK) {
        Fail("after " + when + " the session is lost: listing " + Hex(code) + ", search " + Hex(found));
        return false;
    }
    return true;
}

void Controller::Publish(bool stable) {
    std::lock_guard<std::mutex> lock(g_session.mutex);
    ++g_session.epoch;
    g_session.stable = stable;
    g_session.changed.notify_all();
}

void Controller::PauseWorkers() {
    std::unique_lock<std::mutex> lock(g_session.mutex);
    g_session.paused = true;
    g_session.changed.notify_all();
    g_session.changed.wait(lock, [this] { return g_session.idleWorkers == workers_; });
}

void Controller::ResumeWorkers() {
    std::lock_guard<std::mutex> lock(g_session.mutex);
    g_session.paused = false;
    g_session.changed.notify_all();
}

void Controller::SampleRss() {
    uint64_t rss = ResidentKiB();
    if (Clock::now() < warmEnd_) {
        warmRssKiB_ = rss;
        return;
    }
    samples_.push_back(Sample{Minutes(), rss});
    if (!SOAK_SANITIZED && warmRssKiB_ != 0 && rss > warmRssKiB_ + kRssBoundKiB) {
        Fail("resident memory " + std::to_string(rss) + " KiB, " + std::to_string(rss - warmRssKiB_) +
             " KiB above the warm-up's");
    }
}

// Waits until the process's open files and threads come down to (at most)
// the given figures, or have not changed for a second.
std::pair<size_t, size_t> Settle(size_t files, size_t threads) {
    size_t f = OpenFiles();
    size_t t = Threads();
    const auto deadline = Clock::now() + seconds(20);
    int steady = 0;
    while (Clock::now() < deadline && !(f <= files && t <= threads) && steady < 10) {
        std::this_thread::sleep_for(milliseconds(100));
        size_t f2 = OpenFiles();
        size_t t2 = Threads();
        steady = (f2 == f && t2 == t) ? steady + 1 : 0;
        f = f2;
        t = t2;
    }
    return {f, t};
}

// A quiet moment: the workers wait and the host logs out; every transfer
// has ended, the threads the library started for them are gone. The
// transport may keep some connections open for later requests (a bounded
// pool); once the library is uninitialised as well it holds none, and the
// open files and threads must be exactly those of the first quiet moment.
void Controller::QuietCheck(const char* when) {
    PauseWorkers();
    Publish(false);
    uint32_t code = kem_offlinefile_logout();
    if (code != OFFLINE_OK) {
        Fail(std::string("logout at ") + when + " answered " + Hex(code));
    }
    ++Stats().quietChecks;
    const bool first = !haveBaseline_;
    std::pair<size_t, size_t> loggedOut =
        Settle(first ? 0 : baseFiles_ + kKeptConnectionFiles, first ? 0 : baseThreads_ + kLibraryThreads);
    (void)kem_offlinefile_uninit();
    std::pair<size_t, size_t> released = Settle(first ? 0 : baseFiles_, first ? 0 : baseThreads_);
    quiet_.push_back({loggedOut.first, loggedOut.second, released.first, released.second});
    if (EnvNumber("SOAK_SHOW_FILES", 0) != 0) {
        std::printf("soak: open files at %s: %s\n", when, OpenFileList().c_str());
    }
    if (first) {
        haveBaseline_ = true;
        baseFiles_ = released.first;
        baseThreads_ = released.second;
    } else {
        if (released.first != baseFiles_ || released.second != baseThreads_) {
            Fail(std::string("after the logout and uninit at ") + when + ": " + std::to_string(released.first) +
                 " open files and " + std::to_string(released.second) + " threads, the first quiet moment had " +
                 std::to_string(baseFiles_) + " and " + std::to_string(baseThreads_));
        }
        if (loggedOut.first > baseFiles_ + kKeptConnectionFiles ||
            loggedOut.second > baseThreads_ + kLibraryThreads) {
            Fail(std::string("after the logout at ") + when + ": " + std::to_string(loggedOut.first) +
                 " open files and " + std::to_string(loggedOut.second) + " threads, more than the kept connections allow");
        }
    }
    code = InitLibrary();
    if (code != OFFLINE_OK) {
        Fail(std::string("init after the quiet moment at ") + when + " answered " + Hex(code));
    }
    SampleRss();
}

void Controller::EventLogoutLogin(ServerProcess& server) {
    Publish(false);
    ++Stats().logoutLogins;
    uint32_t code = kem_offlinefile_logout();
    if (code != OFFLINE_OK) {
        Fail("logout while transfers run answered " + Hex(code));
    }
    if (LogIn(server)) {
        Probe("a logout and login");
    }
    Publish(true);
}

// The library is uninitialised while transfers run and initialised again;
// the login outlives it.
void Controller::EventUninitInit() {
    Publish(false);
    ++Stats().uninitInits;
    (void)kem_offlinefile_uninit();
    uint32_t code = OFFLINE_E_UNINITIALIZING;
    const auto deadline = Clock::now() + seconds(200);
    while ((code = InitLibrary()) == OFFLINE_E_UNINITIALIZING && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    if (code != OFFLINE_OK) {
        Fail("init after uninit answered " + Hex(code));
    } else {
        Probe("an uninit and init");
    }
    Publish(true);
}

// The server dies and comes back on its port without its state: the host
// logs in again, as any host would once its calls are refused.
void Controller::EventRestart(ServerProcess& server) {
    Publish(false);
    ++Stats().restarts;
    server.Kill();
    std::this_thread::sleep_for(milliseconds(300));
    bool started = false;
    for (int attempt = 0; attempt < 50 && !started; ++attempt) {
        started = server.Start();
        if (!started) std::this_thread::sleep_for(milliseconds(100));
    }
    if (!started) {
        Fail("the mode-" + std::to_string(server.mode()) + " server does not start again");
        Publish(true);
        return;
    }
    std::this_thread::sleep_for(milliseconds(300));  // transfers cut by the restart end on their own
    (void)kem_offlinefile_logout();
    if (LogIn(server)) {
        Probe("a server restart");
    }
    Publish(true);
}

int Controller::Run() {
    std::printf("soak: seed %llu, %llu s, %d workers, stale cancels %s\n", static_cast<unsigned long long>(seed_),
                static_cast<unsigned long long>(seconds_), workers_, StaleCancels() ? "on" : "off");
    std::fflush(stdout);
    logDir_ = work_.File("logs");
    std::string filesDir = work_.File("files");
    std::string certDir = work_.File("certs");
    for (const std::string& d : {logDir_, filesDir, certDir}) {
        if (mkdir(d.c_str(), 0700) != 0) {
            Fail("cannot make " + d);
            return 1;
        }
    }
    kem_testing::TestCertificates certs = kem_testing::MakeTestCertificates(certDir);
    caFile_ = certs.ca_cert_path;
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int mode : {1, 2}) {
        servers.push_back(std::make_unique<ServerProcess>(fileserver_, mode, certs.server_cert_path,
                                                          certs.server_key_path, work_.path()));
        if (!servers.back()->Start()) {
            Fail("the mode-" + std::to_string(mode) + " server does not start (" + fileserver_ + ")");
            return 1;
        }
    }
    if (InitLibrary() != OFFLINE_OK) {
        Fail("init failed");
        return 1;
    }

    start_ = Clock::now();
    const auto total = seconds(seconds_);
    warmEnd_ = start_ + total / 5;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < workers_; ++i) {
        std::string dir = filesDir + "/w" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        workers.push_back(std::make_unique<Worker>(i, seed_ * 1000003 + static_cast<uint64_t>(i), dir));
    }
    // Events come every eighth of a phase (at least 5 s, at most 120 s
    // apart), in a fixed round; each phase restarts its server once, half way.
    const auto phase = total / 2;
    const auto gap = std::clamp<Clock::duration>(phase / 8, seconds(5), seconds(120));
    uint64_t lastReport = 0;
    for (size_t p = 0; p < servers.size(); ++p) {
        ServerProcess& server = *servers[p];
        if (!LogIn(server)) {
            break;
        }
        Probe("the phase's login");
        Publish(true);
        if (p == 0) {
            for (auto& w : workers) {
                threads.emplace_back([&w] { w->Run(); });
            }
        } else {
            ResumeWorkers();
        }
        const auto phaseStart = Clock::now();
        const auto phaseEnd = phaseStart + phase;
        bool restarted = false;
        int round = 0;
        for (auto next = phaseStart + gap; next < phaseEnd; next += gap) {
            std::this_thread::sleep_until(next);
            if (!restarted && Clock::now() >= phaseStart + phase / 2) {
                restarted = true;
                EventRestart(server);
            } else {
                switch (round++ % 4) {
                    case 0:
                    case 2:
                        EventLogoutLogin(server);
                        break;
                    case 1:
                        EventUninitInit();
                        break;
                    default:
                        QuietCheck("a quiet moment");
                        if (LogIn(server)) Probe("a quiet moment");
                        Publish(true);
                        ResumeWorkers();
                        break;
                }
            }
            SampleRss();
            const uint64_t minute = static_cast<uint64_t>(Minutes());
            if (minute > lastReport) {
                lastReport = minute;
                std::printf("soak: %llu min, %llu operations, %llu results, %llu failures, rss %llu KiB\n",
                            static_cast<unsigned long long>(minute),
                            static_cast<unsigned long long>(Stats().operations.load()),
                            static_cast<unsigned long long>(Stats().results.load()),
                            static_cast<unsigned long long>(FailureCount()),
                            static_cast<unsigned long long>(ResidentKiB()));
                std::fflush(stdout);
            }
        }
        std::this_thread::sleep_until(phaseEnd);
        QuietCheck(p == 0 ? "the end of mode 1" : "the end of mode 2");
    }
    {
        std::lock_guard<std::mutex> lock(g_session.mutex);
        g_session.stopping = true;
        g_session.changed.notify_all();
    }
    for (auto& t : threads) {
        t.join();
    }
    (void)kem_offlinefile_uninit();
    for (auto& server : servers) {
        server->Stop();
    }

    // Figures.
    Figures& f = Stats();
    double slope = 0;
    if (samples_.size() >= 2) {
        double n = static_cast<double>(samples_.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Sample& s : samples_) {
            sx += s.minutes;
            sy += static_cast<double>(s.rssKiB);
            sxx += s.minutes * s.minutes;
            sxy += s.minutes * static_cast<double>(s.rssKiB);
        }
        double den = n * sxx - sx * sx;
        slope = den != 0 ? (n * sxy - sx * sy) / den : 0;
    }
    uint64_t rssMax = 0;
    for (const Sample& s : samples_) {
        rssMax = std::max(rssMax, s.rssKiB);
    }
    std::string quiet;
    for (const Quiet& q : quiet_) {
        quiet += " " + std::to_string(q.files) + "/" + std::to_string(q.threads) + " (" +
                 std::to_string(q.releasedFiles) + "/" + std::to_string(q.releasedThreads) + ")";
    }
    std::printf(
        "soak: seed %llu, %.1f min\n"
        "  operations %llu (calls %llu; uploads %llu, of them multi-part %llu; downloads %llu, through a link %llu)\n"
        "  results %llu, successes %llu, bytes compared %llu\n"
        "  host cancels %llu, releases %llu, stale cancels %llu; failures an event excused %llu\n"
        "  events: logout+login %llu, uninit+init %llu, server restarts %llu, quiet checks %llu\n"
        "  silent re-logins: started %llu, ended %llu, failed %llu\n"
        "  open files/threads after the logout (and the uninit) at the quiet checks:%s\n"
        "  resident KiB: warm-up %llu, max %llu, last %llu, slope %.1f KiB/min (%s)\n"
        "  broken promises %llu\n",
        static_cast<unsigned long long>(seed_), Minutes(), static_cast<unsigned long long>(f.operations.load()),
        static_cast<unsigned long long>(f.syncCalls.load()), static_cast<unsigned long long>(f.uploads.load()),
        static_cast<unsigned long long>(f.multiPartUploads.load()), static_cast<unsigned long long>(f.downloads.load()),
        static_cast<unsigned long long>(f.linkDownloads.load()), static_cast<unsigned long long>(f.results.load()),
        static_cast<unsigned long long>(f.successes.load()), static_cast<unsigned long long>(f.bytesCompared.load()),
        static_cast<unsigned long long>(f.cancels.load()), static_cast<unsigned long long>(f.releases.load()),
        static_cast<unsigned long long>(f.staleCancels.load()), static_cast<unsigned long long>(f.tolerated.load()),
        static_cast<unsigned long long>(f.logoutLogins.load()), static_cast<unsigned long long>(f.uninitInits.load()),
        static_cast<unsigned long long>(f.restarts.load()), static_cast<unsigned long long>(f.quietChecks.load()),
        static_cast<unsigned long long>(f.reloginStarts.load()), static_cast<unsigned long long>(f.reloginEnds.load()),
        static_cast<unsigned long long>(f.reloginFailures.load()), quiet.c_str(),
        static_cast<unsigned long long>(warmRssKiB_), static_cast<unsigned long long>(rssMax),
        static_cast<unsigned long long>(samples_.empty() ? 0 : samples_.back().rssKiB), slope,
        SOAK_SANITIZED ? "sanitized build: not bounded" : "malloc arenas 2",
        static_cast<unsigned long long>(FailureCount()));
    if (f.reloginStarts.load() != f.reloginEnds.load()) {
        Fail("the login-state callback reported " + std::to_string(f.reloginStarts.load()) + " re-logins starting and " +
             std::to_string(f.reloginEnds.load()) + " ending");
    }
    if (FailureCount() != 0) {
        // The library's log and the servers' output stay for a look.
        std::string keep = "/tmp/soak-failed-" + std::to_string(seed_);
        std::string command = "rm -rf '" + keep + "' && cp -r '" + logDir_ + "' '" + keep + "' && cp '" +
                              work_.path() + "'/server*.log '" + keep + "'/";
        std::printf("soak: FAILED (logs in %s: %s)\n%s", keep.c_str(),
                    std::system(command.c_str()) == 0 ? "kept" : "not kept", FirstFailures().c_str());
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
    uint64_t seconds = soak::EnvNumber("SOAK_SECONDS", 60);
    uint64_t seed = soak::EnvNumber("SOAK_SEED", std::random_device{}());
    int workers = static_cast<int>(soak::EnvNumber("SOAK_WORKERS", 6));
    std::string fileserver = KEM_SOAK_FILESERVER;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds") {
            seconds = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (a == "--seed") {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (a == "--workers") {
            workers = std::atoi(argv[i + 1]);
        } else if (a == "--fileserver") {
            fileserver = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: soak [--seconds N] [--seed S] [--workers W] [--fileserver PROGRAM]\n");
            return 2;
        }
    }
#if !SOAK_SANITIZED
    // A long-running host holds glibc to two malloc arenas: with one arena
    // per thread that ever ran a transfer, resident memory climbs with the
    // number of threads rather than with what is in use.
    mallopt(M_ARENA_MAX, 2);
#endif
    return soak::Controller(seconds, seed, std::max(1, workers), fileserver).Run();
}
