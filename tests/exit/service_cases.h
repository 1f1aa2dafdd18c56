// Cases of the JSON command service shared by both hosts, which hand in the
// service's exports (linked in, or found with dlsym). The service keeps its
// log in "kemlog" of the working folder: the host works in its own folder.
//
//   service-idle    the service runs and has answered a command; its thread
//                   waits for the next one
//   service-login   the service thread carries out a login whose reply the
//                   server holds
#ifndef KEM_TESTS_EXIT_SERVICE_CASES_H
#define KEM_TESTS_EXIT_SERVICE_CASES_H

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host_setup.h"
#include "kem_service.h"

namespace exit_host {

struct ServiceApi {
    decltype(&ServiceStartup) startup = nullptr;
    decltype(&RecvMsgImport) post = nullptr;
    decltype(&SendMsgExport) collect = nullptr;
};

inline void PostCommand(const ServiceApi& api, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    api.post(buffer.data(), static_cast<int>(buffer.size()));
}

// The login of the host's records as a command text.
inline std::string LoginCommand(const HostRecords& r) {
    return R"({"cmd": 4, "sno": 2, "param": {"pst_login_info": {"en_tls_mode": 2,
        "st_tls_para": {"ca_cert_path": ")" + r.caFile + R"(", "client_cert_path": "", "client_cert_type": "",
            "client_key_path": "", "client_key_kype": "", "client_priv_keypw": ""},
        "local_ip": "127.0.0.1", "time_out": 10, "try_connect_time_out": 5, "encry_trans": 1, "en_server_mode": 2,
        "https_ser_list": {"server_url": [{"host_ip": "127.0.0.1", "pc_url": ")" + r.url + R"(",
            "ui_host_port": 443, "en_tls_mode": 2}], "ul_cnt": 1}},
        "log_file_size": {"login_name": ")" + r.loginName + R"(", "pass_word": ")" + r.password + R"(",
            "app_name": "", "login_type": "", "device_type": "pc", "device_name": "exit-host",
            "device_os": "linux", "device_sn": "EXIT-0001", "device_version": "1.0.0"}}})";
}

// Waits for the service's first text (a reply or a notification).
inline bool WaitForServiceText(const ServiceApi& api) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        char* text = nullptr;
        if (api.collect(&text)) {
            delete[] text;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs the named service case; false in *pbKnown when there is none.
inline int RunServiceCase(HostRecords* r, const ServiceApi& api, bool* pbKnown) {
    const bool idle = r->caseName == "service-idle";
    *pbKnown = idle || r->caseName == "service-login";
    if (!*pbKnown) return kUsage;
    if (chdir(r->logFolder.c_str()) != 0) return SetupFailed("changing to the host's folder", 0);
    if (int ret = api.startup()) return SetupFailed("ServiceStartup", static_cast<uint32_t>(ret));
    if (idle) {
        // Initialising again is refused at once: the service has initialised the library.
        PostCommand(api, R"({"cmd": 1, "sno": 1, "param": {"st_log_config": {"pcfile_path": "kemlog"}}})");
        if (!WaitForServiceText(api)) return SetupFailed("waiting for the service's reply", 0);
        return 0;
    }
    PostCommand(api, LoginCommand(*r));
    WaitForGo();
    return 0;
}

}  // namespace exit_host

#endif  // KEM_TESTS_EXIT_SERVICE_CASES_H
