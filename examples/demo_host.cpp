// A host of the offline-file library: includes only the public header, links
// the shared library, initialises the library with a log folder, logs in to
// a cloud-drive server over HTTPS trusting the given CA, shows what a few
// calls answer, uploads a small file and prints its result, logs out and
// shuts the library down again.
//
//   demo_host <log folder> <server URL> <CA file> <login name> <password> [<user id>]
//
// With the user's id it also makes a folder in the user's drive, lists the
// drive's root and deletes the folder again.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "kem_offlinefile.h"

namespace {

int g_failures = 0;

void Show(const char* what, uint32_t result, uint32_t expected) {
    std::printf("%-52s 0x%08x%s\n", what, result, result == expected ? "" : "  (unexpected)");
    if (result != expected) {
        ++g_failures;
    }
}

void OnLoginState(uint32_t state, uint32_t code) {
    std::printf("login state: %s (0x%08x)\n", state == 1 ? "logging in again" : "re-login ended", code);
}

// The upload's result, handed over from the library's thread.
struct UploadOutcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    uint32_t result = 0;
    uint32_t status = 0;
    std::string fileId;
    std::string url;
};

const char* Text(const char* text) {
    return text != nullptr ? text : "(none)";
}

void OnUploadProgress(uint32_t handle, uint64_t total, uint64_t now, void*) {
    std::printf("upload %u: %llu of %llu bytes\n", handle, static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(total));
}

void OnUploadResult(uint32_t, uint32_t result, OfflineRspResult* record, void* userData) {
    auto* outcome = static_cast<UploadOutcome*>(userData);
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->result = result;
    outcome->status = record->status_code;
    outcome->fileId = Text(record->file_id);
    outcome->url = Text(record->url);
    outcome->finished = true;
    outcome->done.notify_all();
}

// Uploads a small file of the log folder and prints what its result says.
void UploadDemoFile(const char* logFolder) {
    std::string path = std::string(logFolder) + "/demo-upload.txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::printf("cannot write %s\n", path.c_str());
        ++g_failures;
        return;
    }
    std::fputs("A file uploaded by the demo host.\n", file);
    std::fclose(file);

    UploadOutcome outcome;
    OfflineUpFileInfo upload = {};
    upload.file_path = &path[0];
    upload.file_name = const_cast<char*>("demo-upload.txt");
    upload.user_data = &outcome;
    upload.iCheckItem = 3;
    uint32_t handle = 0;
    Show("kem_offlinefile_uploadfile", kem_offlinefile_uploadfile(&upload, &handle, &OnUploadProgress, &OnUploadResult),
         OFFLINE_OK);
    std::unique_lock<std::mutex> lock(outcome.mutex);
    if (!outcome.done.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.finished; })) {
        std::printf("  no upload result within 60 s\n");
        ++g_failures;
        return;
    }
    std::printf("  upload %u ended: result 0x%08x, HTTP status %u, file id %s, url %s\n", handle, outcome.result,
                outcome.status, outcome.fileId.c_str(), outcome.url.c_str());
}

// Makes a folder in the user's drive, lists the root and deletes the folder.
void DriveRound(char* userId) {
    OfflineFolderSet folderSet = {const_cast<char*>("demo-folder"), 0};
    OfflineFolderInfo folder = {};
    OfflineHttpInfo http = {};
    Show("kem_offlinefile_createfolder \"demo-folder\"", kem_offlinefile_createfolder(userId, &folderSet, &folder, &http),
         OFFLINE_OK);
    std::printf("  folder id %d, name %s\n", folder.folder_id, folder.name != nullptr ? folder.name : "(none)");

    OfflineListSubset subset = {};
    subset.limit = 100;
    subset.group_space_id = userId;
    OfflineDirectoryInfo* root = nullptr;
    Show("kem_offlinefile_listsubdirectory of the root", kem_offlinefile_listsubdirectory(&subset, &root, &http),
         OFFLINE_OK);
    if (root != nullptr) {
        std::printf("  %d items in the root\n", root->total_count);
        for (OfflineFolderNode* node = root->folder_nodes; node != nullptr; node = node->next) {
            std::printf("  folder %-20s id %d\n", node->name, node->folder_id);
        }
        for (OfflineFileNode* node = root->file_nodes; node != nullptr; node = node->next) {
            std::printf("  file   %-20s id %d, %d bytes\n", node->name, node->file_id, node->size);
        }
        kem_offlinefile_releasedirectory(root);
    }

    char folderId[16];
    std::snprintf(folderId, sizeof(folderId), "%d", folder.folder_id);
    OfflineDeleteFolderInfo deleteFolder = {folderId, userId};
    Show("kem_offlinefile_deletefolder \"demo-folder\"", kem_offlinefile_deletefolder(&deleteFolder, &http),
         OFFLINE_OK);
    kem_offlinefile_releasememory(folder.name);
    kem_offlinefile_releasememory(folder.mender);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <log folder> <server URL> <CA file> <login name> <password>\n", argv[0]);
        return 2;
    }
    char* logFolder = argv[1];
    char* url = argv[2];
    char* caFile = argv[3];
    char* loginName = argv[4];
    char* password = argv[5];

    OfflineConfig config = {};
    config.st_log_config.en_level = 3;  // errors, warnings and information
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = logFolder;
    config.ui_handle_num = 200;

    Show("kem_offlinefile_init", kem_offlinefile_init(&config), OFFLINE_OK);
    Show("kem_offlinefile_init again (already initialised)", kem_offlinefile_init(&config),
         OFFLINE_E_ALREADY_INITIALIZED);
    Show("kem_offlinefile_release(7) before any login", kem_offlinefile_release(7), OFFLINE_E_NOT_LOGGED_IN);

    // A cloud-drive server (mode 1) reached over HTTPS; TLS mode 2 trusts
    // the CA file given here.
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
    login.NotifyFn = &OnLoginState;

    OfflineUserInfo user = {};
    user.login_name = loginName;
    user.pass_word = const_cast<char*>("not-the-password");
    user.device_type = const_cast<char*>("pc");
    user.device_name = const_cast<char*>("demo-host");
    user.device_os = const_cast<char*>("linux");
    user.device_sn = const_cast<char*>("DEMO-0001");
    user.device_version = const_cast<char*>("1.0.0");

    uint32_t status = 0;
    Show("kem_offlinefile_login with a wrong password", kem_offlinefile_login(&login, &user, &status),
         OFFLINE_E_LOGIN_REFUSED);
    std::printf("  the server answered HTTP %u\n", status);

    user.pass_word = password;
    status = 0;
    Show("kem_offlinefile_login", kem_offlinefile_login(&login, &user, &status), OFFLINE_OK);
    std::printf("  the server answered HTTP %u; logged in to %s\n", status, url);
    Show("kem_offlinefile_release(7) while logged in (no transfer)", kem_offlinefile_release(7),
         OFFLINE_E_INVALID_HANDLE);
    UploadDemoFile(logFolder);
    if (argc > 6) {
        DriveRound(argv[6]);
    }

    Show("kem_offlinefile_logout", kem_offlinefile_logout(), OFFLINE_OK);
    Show("kem_offlinefile_release(7) after the logout", kem_offlinefile_release(7), OFFLINE_E_NOT_LOGGED_IN);
    Show("kem_offlinefile_logout again (no server chosen)", kem_offlinefile_logout(), OFFLINE_E_NO_SERVER);

    Show("kem_offlinefile_uninit", kem_offlinefile_uninit(), OFFLINE_OK);
    Show("kem_offlinefile_closelog after uninit", kem_offlinefile_closelog(), OFFLINE_E_NOT_INITIALIZED);

    std::printf("%s\n", g_failures == 0 ? "demo finished" : "demo finished with unexpected answers");
    return g_failures == 0 ? 0 : 1;
}
