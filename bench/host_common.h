// Pieces shared by the hosts of the shared library (the *_host programs):
// reading a text file, and the library's start and login against a
// cloud-drive server (mode 1) over HTTPS, through the C exports.
#ifndef KEM_BENCH_HOST_COMMON_H
#define KEM_BENCH_HOST_COMMON_H

#include "kem_offlinefile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kem_bench {

inline std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int HostFail(const char* host, const char* what, uint32_t code) {
    std::fprintf(stderr, "%s: %s failed (0x%08x)\n", host, what, code);
    return 1;
}

// Initialises the library (errors-only log in the working directory, or the
// level BENCH_LOG_LEVEL names; 200 handles), trusts `extraCa` (a file, or "-") besides the server's CA and
// logs in. 0 on success.
inline int StartAndLogIn(const char* host, char* url, char* caFile, char* loginName, char* password,
                         const char* extraCa, bool partTransfers) {
    OfflineConfig config = {};
    const char* level = std::getenv("BENCH_LOG_LEVEL");
    config.st_log_config.en_level = level != nullptr ? std::atoi(level) : 1;
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = const_cast<char*>(".");
    config.ui_handle_num = 200;
    uint32_t rc = kem_offlinefile_init(&config);
    if (rc != OFFLINE_OK) return HostFail(host, "init", rc);

    std::string extra = std::string(extraCa) != "-" ? ReadText(extraCa) : std::string();
    if (!extra.empty()) {
        char* certs[] = {&extra[0]};
        rc = kem_offlinefile_set_trusted_certs(certs, 1);
        if (rc != OFFLINE_OK) return HostFail(host, "set_trusted_certs", rc);
    }

    OfflineLoginInfo login = {};
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = caFile;
    login.local_ip = const_cast<char*>("127.0.0.1");
    login.time_out = 60;
    login.try_connect_time_out = 10;
    login.encry_trans = 1;
    login.en_server_mode = 1;
    login.part_trans = partTransfers ? 1 : 0;
    login.https_ser_list.server_url[0].host_ip = const_cast<char*>("127.0.0.1");
    login.https_ser_list.server_url[0].pc_url = url;
    login.https_ser_list.ul_cnt = 1;
    OfflineUserInfo user = {};
    user.login_name = loginName;
    user.pass_word = password;
    user.device_type = const_cast<char*>("pc");
    user.device_name = const_cast<char*>("bench-host");
    user.device_os = const_cast<char*>("linux");
    user.device_sn = const_cast<char*>("BENCH-0001");
    user.device_version = const_cast<char*>("1.0.0");
    uint32_t status = 0;
    rc = kem_offlinefile_login(&login, &user, &status);
    if (rc != OFFLINE_OK) return HostFail(host, "login", rc);
    return 0;
}

}  // namespace kem_bench

#endif  // KEM_BENCH_HOST_COMMON_H
