// A host of the offline-file library: includes only the public header, links
// the shared library, initialises the library with a log folder, logs in to
// a cloud-drive server over HTTPS trusting the given CA, shows what a few
// calls answer, downloads a file when given one and checks its bytes, logs
// out and shuts the library down again.
//
//   demo_host <log folder> <server URL> <CA file> <login name> <password>
//             [<download URL> <file with the expected bytes>]

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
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

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The download's result, handed over from the library's thread.
struct DownloadOutcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    uint32_t result = 0;
    uint32_t status = 0;
};

void OnDownloadResult(uint32_t, uint32_t result, OfflineRspResult* record, void* userData) {
    auto* outcome = static_cast<DownloadOutcome*>(userData);
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->result = result;
    outcome->status = record->status_code;
    outcome->finished = true;
    outcome->done.notify_all();
}

// Downloads the URL into the log folder and compares the bytes with the file
// that holds what the server should send.
void DownloadAndCompare(const char* logFolder, char* downloadUrl, const char* expectedFile) {
    std::string path = std::string(logFolder) + "/demo-download.bin";
    DownloadOutcome outcome;
    OfflineDownFileInfo download = {};
    download.pcfile_path = &path[0];
    download.pcfile_down_url = downloadUrl;
    download.user_data = &outcome;
    uint32_t handle = 0;
    Show("kem_offlinefile_downloadfile", kem_offlinefile_downloadfile(&download, &handle, nullptr, &OnDownloadResult),
         OFFLINE_OK);
    std::unique_lock<std::mutex> lock(outcome.mutex);
    if (!outcome.done.wait_for(lock, std::chrono::seconds(60), [&] { return outcome.finished; })) {
        std::printf("  no download result within 60 s\n");
        ++g_failures;
        return;
    }
    std::string expected = FileBytes(expectedFile);
    bool same = outcome.result == OFFLINE_OK && outcome.status == 200 && FileBytes(path) == expected;
    std::printf("  download %u ended: result 0x%08x, HTTP status %u; %zu bytes, %s\n", handle, outcome.result,
                outcome.status, expected.size(), same ? "the bytes match" : "THE BYTES DIFFER");
    if (!same) {
        ++g_failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s <log folder> <server URL> <CA file> <login name> <password>"
                     " [<download URL> <expected file>]\n",
                     argv[0]);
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
    if (argc >= 8) {
        DownloadAndCompare(logFolder, argv[6], argv[7]);
    }

    Show("kem_offlinefile_logout", kem_offlinefile_logout(), OFFLINE_OK);
    Show("kem_offlinefile_release(7) after the logout", kem_offlinefile_release(7), OFFLINE_E_NOT_LOGGED_IN);
    Show("kem_offlinefile_logout again (no server chosen)", kem_offlinefile_logout(), OFFLINE_E_NO_SERVER);

    Show("kem_offlinefile_uninit", kem_offlinefile_uninit(), OFFLINE_OK);
    Show("kem_offlinefile_closelog after uninit", kem_offlinefile_closelog(), OFFLINE_E_NOT_INITIALIZED);

    std::printf("%s\n", g_failures == 0 ? "demo finished" : "demo finished with unexpected answers");
    return g_failures == 0 ? 0 : 1;
}
