// A host that drives the offline-file library with JSON texts only, through
// the four service functions, as a host written in another language would:
// it starts the service, logs in to a cloud-drive server over HTTPS trusting
// the given CA, lists the root folder of the drive (when its id is given),
// logs out and stops the service. Every text the service sends back is
// printed. The service logs into ./kemlog.
//
//   json_host <server URL> <CA file> <login name> <password> [drive id]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kem_service.h"

namespace {

// The text as a JSON string literal.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Posts one command; `shown` is what is printed of it (a login holds the
// password, which is never printed).
void Post(std::string text, const char* shown = nullptr) {
    std::printf(">>> %s\n", shown != nullptr ? shown : text.c_str());
    RecvMsgImport(&text[0], static_cast<int>(text.size()));  // the service wipes the buffer
}

// Prints every text until one whose text holds `until` (a reply's "rsp"), or
// 60 seconds have passed. Returns whether it came.
bool PrintUntil(const std::string& until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        char* text = nullptr;
        if (!SendMsgExport(&text)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::printf("<<< %s", text);
        const bool done = std::string(text).find(until) != std::string::npos;
        delete[] text;  // collected texts belong to the host
        if (done) {
            return true;
        }
    }
    std::printf("no reply\n");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <server URL> <CA file> <login name> <password> [drive id]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string ca = argv[2];
    const std::string login = argv[3];
    std::string password = argv[4];

    if (ServiceStartup() != 0) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    bool ok = true;
    Post(R"({"cmd": 4, "param": {"pst_login_info": {"en_tls_mode": 2, "st_tls_para": {"ca_cert_path": )" +
         Quoted(ca) + R"(, "client_cert_path": "", "client_cert_type": "", "client_key_path": "",
         "client_key_kype": "", "client_priv_keypw": ""}, "local_ip": "127.0.0.1", "time_out": 30,
         "try_connect_time_out": 10, "encry_trans": 1, "en_server_mode": 1, "https_ser_list": {"server_url":
         [{"host_ip": "127.0.0.1", "pc_url": )" + Quoted(url) + R"(, "ui_host_port": 443, "en_tls_mode": 2}],
         "ul_cnt": 1}}, "log_file_size": {"login_name": )" + Quoted(login) + R"(, "pass_word": )" +
         Quoted(password) + R"(, "app_name": "", "login_type": "", "device_type": "pc", "device_name": "demo",
         "device_os": "linux", "device_sn": "SN-1", "device_version": "1.0"}}})",
         "{\"cmd\": 4, ...the login request...}");
    password.assign(password.size(), '\0');
    ok = PrintUntil("\"rsp\" : 4") && ok;
    if (argc > 5) {
        Post(R"({"cmd": 22, "sno": 1, "param": {"offset": 0, "limit": 20, "folder_id": 0, "group_space_id": )" +
             Quoted(argv[5]) + "}}");
        ok = PrintUntil("\"rsp\" : 22") && ok;
    }
    Post(R"({"cmd": 5, "sno": 2})");
    ok = PrintUntil("\"rsp\" : 5") && ok;
    // The service ends after its current command and uninitialises the
    // library; nothing waits for that at exit, so the logout came first.
    ServiceShutDown();
    return ok ? 0 : 1;
}
