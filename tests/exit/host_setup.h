// What the exit hosts share: the records of an initialisation and of a
// password login to the local file server (server mode 2 over HTTPS, trusting
// the given CA), and the moment a host ends.
//
// Every host is started as  <host> <case> <server URL> <CA file> <log folder>
// <login name> <password> [name=value...]; the names are library (the shared
// library to load), download and signature (a drive file to download). A
// host sets its case up, lets the
// parent know nothing but its exit status, and returns from main as soon as
// the case says so, without any clean-up of its own.
#ifndef KEM_TESTS_EXIT_HOST_SETUP_H
#define KEM_TESTS_EXIT_HOST_SETUP_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kem_offlinefile.h"

namespace exit_host {

// Exit statuses of a host that could not set its case up (0 is a clean exit).
constexpr int kUsage = 2;
constexpr int kSetupFailed = 3;

struct HostRecords {
    std::string caseName;
    std::string url;
    std::string caFile;
    std::string logFolder;
    std::string loginName;
    std::string password;
    std::string library;
    std::string download;
    std::string signature;
    OfflineConfig config{};
    OfflineLoginInfo login{};
    OfflineUserInfo user{};
};

// Never freed (held here for the leak checker): threads of the host, and
// the library's calls made on them, may still read the records while the
// process ends.
inline HostRecords* g_pstRecords = nullptr;

inline HostRecords* MakeHostRecords(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s <case> <server URL> <CA file> <log folder> <login> <password> [name=value...]\n",
                     argv[0]);
        std::exit(kUsage);
    }
    auto* r = g_pstRecords = new HostRecords;
    r->caseName = argv[1];
    r->url = argv[2];
    r->caFile = argv[3];
    r->logFolder = argv[4];
    r->loginName = argv[5];
    r->password = argv[6];
    for (int i = 7; i < argc; ++i) {
        const std::string extra = argv[i];
        const size_t eq = extra.find('=');
        const std::string name = extra.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : extra.substr(eq + 1);
        std::string* place = name == "library"     ? &r->library
                             : name == "download"  ? &r->download
                             : name == "signature" ? &r->signature
                                                   : nullptr;
        if (place == nullptr) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            std::exit(kUsage);
        }
        *place = value;
    }

    r->config.st_log_config.en_level = 3;
    r->config.st_log_config.log_file_size = 10;
    r->config.st_log_config.pcfile_path = &r->logFolder[0];
    r->config.ui_handle_num = 32;

    OfflineLoginInfo& login = r->login;
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = &r->caFile[0];
    login.local_ip = const_cast<char*>("127.0.0.1");
    login.time_out = 10;
    login.try_connect_time_out = 5;
    login.encry_trans = 1;
    login.en_server_mode = 2;
    login.https_ser_list.server_url[0].host_ip = const_cast<char*>("127.0.0.1");
    login.https_ser_list.server_url[0].ui_host_port = 443;
    login.https_ser_list.server_url[0].pc_url = &r->url[0];
    login.https_ser_list.ul_cnt = 1;

    OfflineUserInfo& user = r->user;
    user.login_name = &r->loginName[0];
    user.pass_word = &r->password[0];
    user.device_type = const_cast<char*>("pc");
    user.device_name = const_cast<char*>("exit-host");
    user.device_os = const_cast<char*>("linux");
    user.device_sn = const_cast<char*>("EXIT-0001");
    user.device_version = const_cast<char*>("1.0.0");
    return r;
}

// Returns when the parent closes the host's standard input: the parent
// chooses the moment (say, once the server holds a request of the host).
inline void WaitForGo() {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

inline int SetupFailed(const char* what, uint32_t code) {
    std::fprintf(stderr, "%s answered 0x%08x\n", what, code);
    return kSetupFailed;
}

}  // namespace exit_host

#endif  // KEM_TESTS_EXIT_HOST_SETUP_H
