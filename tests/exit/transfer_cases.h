// Transfer cases shared by both hosts: an upload, a multi-part upload or a
// download is set running, and the host returns at its moment. The cases
// reach the library only through a table of its exported functions, which
// the exit host fills with the linked-in functions and the dlopen host with
// what dlsym finds.
//
//   upload-mid-body      a single-request upload the server stops reading
//                        (the host has seen progress)
//   multipart-in-flight  a multi-part upload whose parts the server holds
//   download-mid-body    a download whose reply the server stops sending
//                        (the host has seen progress)
//   upload-result        a small upload (download); the host returns while
//   download-result      its result callback still runs on the dispatcher
//                        (and stays there until the process ends)
//   upload-result-returned    the same, but the callback returns at once:
//   download-result-returned  the dispatcher goes back into the library
//
// The drive file of a download is named by the host's arguments
// download=<path> signature=<signature>.
#ifndef KEM_TESTS_EXIT_TRANSFER_CASES_H
#define KEM_TESTS_EXIT_TRANSFER_CASES_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "host_setup.h"

namespace exit_host {

struct TransferApi {
    decltype(&kem_offlinefile_init) init = nullptr;
    decltype(&kem_offlinefile_login) login = nullptr;
    decltype(&kem_offlinefile_uploadfile) upload = nullptr;
    decltype(&kem_offlinefile_downloadfile) download = nullptr;
};

// What the callbacks have seen. Never freed: library threads may still call
// back while the process ends.
struct TransferEvents {
    std::mutex mutex;
    std::condition_variable changed;
    bool progressed = false;
    bool resultCame = false;
};

inline TransferEvents* g_pstEvents = new TransferEvents;

// Long enough for a transfer to get going even under the sanitizers.
constexpr std::chrono::seconds kTransferBound{30};
// Whether a result callback, once it has let main return, keeps the
// library's thread inside the host's code until the process ends.
inline std::atomic<bool> g_bCallbackLingers{true};

inline void OnProgress(uint32_t, uint64_t, uint64_t, void*) {
    std::lock_guard<std::mutex> lock(g_pstEvents->mutex);
    g_pstEvents->progressed = true;
    g_pstEvents->changed.notify_all();
}

inline void OnResult(uint32_t, uint32_t, OfflineRspResult*, void*) {
    {
        std::lock_guard<std::mutex> lock(g_pstEvents->mutex);
        g_pstEvents->resultCame = true;
        g_pstEvents->changed.notify_all();
    }
    while (g_bCallbackLingers.load()) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Waits for the first progress call (or, with forResult, the result).
inline bool WaitForEvent(bool forResult) {
    std::unique_lock<std::mutex> lock(g_pstEvents->mutex);
    return g_pstEvents->changed.wait_for(lock, kTransferBound, [forResult] {
        return forResult ? g_pstEvents->resultCame : g_pstEvents->progressed;
    });
}

inline int InitAndLogIn(HostRecords* r, const TransferApi& api) {
    uint32_t ret = api.init(&r->config);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_init", ret);
    uint32_t status = 0;
    ret = api.login(&r->login, &r->user, &status);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_login", ret);
    return 0;
}

constexpr uint64_t kMiB = 1024 * 1024;

// Uploads a file of that size from the host's folder; with multiPart the
// login sends parts of 1 MiB for files above 1 MiB.
inline int StartUpload(HostRecords* r, const TransferApi& api, uint64_t size, bool multiPart) {
    if (multiPart) {
        r->login.part_trans = 1;
        r->login.min_part_size = kMiB;
        r->login.part_trans_size = kMiB;
    }
    if (int failed = InitAndLogIn(r, api)) return failed;
    static std::string* path = new std::string(r->logFolder + "/upload.bin");
    static std::string* name = new std::string("upload.bin");
    FILE* file = std::fopen(path->c_str(), "wb");
    if (file == nullptr) return SetupFailed("creating the upload file", 0);
    const std::string block(kMiB, 'u');
    for (uint64_t done = 0; done < size; done += block.size()) {
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<uint64_t>(block.size(), size - done)), file);
    }
    std::fclose(file);
    static auto* info = new OfflineUpFileInfo();
    info->file_path = &(*path)[0];
    info->file_name = &(*name)[0];
    uint32_t handle = 0;
    uint32_t ret = api.upload(info, &handle, &OnProgress, &OnResult);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_uploadfile", ret);
    return 0;
}

inline int StartDownload(HostRecords* r, const TransferApi& api) {
    if (int failed = InitAndLogIn(r, api)) return failed;
    static std::string* target = new std::string(r->logFolder + "/download.bin");
    static auto* access = new OfflinePlainAccess();
    access->access_code = &r->signature[0];
    static auto* info = new OfflineDownFileInfo();
    info->pcfile_path = &(*target)[0];
    info->pcfile_down_url = &r->download[0];
    info->pplain_access = access;
    uint32_t handle = 0;
    uint32_t ret = api.download(info, &handle, &OnProgress, &OnResult);
    if (ret != OFFLINE_OK) return SetupFailed("kem_offlinefile_downloadfile", ret);
    return 0;
}

// The transfer runs and the host has seen it move; the parent lets it go.
inline int ReturnWhenLetGo(int failed) {
    if (failed) return failed;
    if (!WaitForEvent(false)) return SetupFailed("waiting for transfer progress", 0);
    WaitForGo();
    return 0;
}

// Returns once the result callback has been called (it may still run).
inline int ReturnFromTheResult(int failed) {
    if (failed) return failed;
    if (!WaitForEvent(true)) return SetupFailed("waiting for the transfer's result", 0);
    return 0;
}

// Runs the named transfer case; false in *pbKnown when there is none.
inline int RunTransferCase(HostRecords* r, const TransferApi& api, bool* pbKnown) {
    *pbKnown = true;
    const std::string& c = r->caseName;
    if (c == "upload-mid-body") return ReturnWhenLetGo(StartUpload(r, api, 16 * kMiB, false));
    if (c == "multipart-in-flight") {
        if (int failed = StartUpload(r, api, 8 * kMiB, true)) return failed;
        WaitForGo();
        return 0;
    }
    if (c == "download-mid-body") return ReturnWhenLetGo(StartDownload(r, api));
    const bool returned = c == "upload-result-returned" || c == "download-result-returned";
    g_bCallbackLingers.store(!returned);
    if (c == "upload-result" || c == "upload-result-returned") {
        return ReturnFromTheResult(StartUpload(r, api, 4096, false));
    }
    if (c == "download-result" || c == "download-result-returned") return ReturnFromTheResult(StartDownload(r, api));
    *pbKnown = false;
    return kUsage;
}

}  // namespace exit_host

#endif  // KEM_TESTS_EXIT_TRANSFER_CASES_H
