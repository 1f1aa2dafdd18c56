// A host of the hostile-peer tests, run in a child process so that its peak
// memory and its OpenSSL configuration are its own:
//   hostile_host <case> <mode> <server URL> <CA file> <log folder>
// It initialises the library, logs "alice" in (password "Pw-alice-7391") to
// the server, and for the case "list" lists the root folder (100 entries
// asked). It prints
//   code C status S entries N
//   vmhwm_kib K
// (the login's code and status for "login", the listing's code, 0 and the
// number of folders and files it returned for "list"; K the process's peak
// resident memory) and exits 0, or 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "api/kem_offlinefile.h"

namespace {

unsigned long PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <login|list> <mode> <server URL> <CA file> <log folder>\n", argv[0]);
        return 2;
    }
    const std::string caseName = argv[1];
    const uint32_t mode = static_cast<uint32_t>(std::atoi(argv[2]));
    std::string url = argv[3];
    std::string ca = argv[4];
    std::string logFolder = argv[5];

    OfflineConfig config{};
    config.st_log_config.en_level = 3;
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = &logFolder[0];
    config.ui_handle_num = 16;
    if (kem_offlinefile_init(&config) != OFFLINE_OK) return 3;

    std::string host = "127.0.0.1", localIp = "10.1.2.3";
    OfflineLoginInfo login{};
    login.local_ip = &localIp[0];
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = &ca[0];
    login.time_out = 10;
    login.try_connect_time_out = 5;
    login.encry_trans = 1;
    login.en_server_mode = mode;
    login.iListCompressFileType = 3;
    login.https_ser_list.ul_cnt = 1;
    login.https_ser_list.server_url[0].host_ip = &host[0];
    login.https_ser_list.server_url[0].ui_host_port = 443;
    login.https_ser_list.server_url[0].pc_url = &url[0];
    std::string name = "alice", password = "Pw-alice-7391", device = "pc";
    OfflineUserInfo user{};
    user.login_name = &name[0];
    user.pass_word = &password[0];
    user.device_type = &device[0];
    user.device_name = &device[0];
    user.device_os = &device[0];
    user.device_sn = &device[0];
    user.device_version = &device[0];

    uint32_t status = 0;
    uint32_t code = kem_offlinefile_login(&login, &user, &status);
    size_t entries = 0;
    if (caseName == "list") {
        if (code != OFFLINE_OK) {
            std::printf("login failed %u status %u\n", code, status);
            return 4;
        }
        OfflineListSubset subset{};
        subset.limit = 100;
        std::string owner = "1001";  // the user id a scripted login hands out
        subset.group_space_id = &owner[0];
        OfflineDirectoryInfo* directory = nullptr;
        OfflineHttpInfo info{};
        code = kem_offlinefile_listsubdirectory(&subset, &directory, &info);
        status = 0;
        if (directory != nullptr) {
            for (OfflineFolderNode* f = directory->folder_nodes; f != nullptr; f = f->next) ++entries;
            for (OfflineFileNode* f = directory->file_nodes; f != nullptr; f = f->next) ++entries;
            kem_offlinefile_releasedirectory(directory);
        }
    } else if (caseName != "login") {
        return 2;
    }
    std::printf("code %u status %u entries %zu\n", code, status, entries);
    std::printf("vmhwm_kib %lu\n", PeakRssKiB());
    std::fflush(stdout);
    kem_offlinefile_uninitlogout();
    return 0;
}
