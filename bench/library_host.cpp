// A host of the library for the benchmarks: it logs in to a cloud-drive
// server (mode 1) over HTTPS, runs one operation and prints how long the
// operation took and the peak memory of the process. An operation that is
// not in this build prints "not built" and exits with code 3.
//
//   library_host <server URL> <CA file> <login> <password> <extra CA file> OP ARGS
//     download <URL> <output file>   one download to a file
//     upload <file>                  one upload to the root folder
//     list <count>                   <count> listings of the root folder in a row
//
// The extra CA file (or "-") is trusted besides the server's CA, for a
// download from another server.

#include "bench_common.h"
#include "kem_offlinefile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

kem_bench::Event g_done;

void OnResult(uint32_t, uint32_t result, OfflineRspResult*, void*) { g_done.Set(result); }

int NotBuilt(const char* op) {
    std::printf("not built: %s\n", op);
    return kem_bench::kNotBuilt;
}

int Fail(const char* what, uint32_t code) {
    std::fprintf(stderr, "library_host: %s failed (0x%08x)\n", what, code);
    return 1;
}

std::string ReadText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the transfer's result, or answers how it failed to start.
int RunTransfer(const char* op, uint32_t started) {
    if (started == OFFLINE_E_NOT_BUILT) return NotBuilt(op);
    if (started != OFFLINE_OK) return Fail(op, started);
    return static_cast<int>(g_done.Wait());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s <server URL> <CA file> <login> <password> <extra CA|-> OP ARGS\n", argv[0]);
        return 2;
    }
    char* url = argv[1];
    char* caFile = argv[2];
    const std::string op = argv[6];

    OfflineConfig config = {};
    config.st_log_config.en_level = 1;  // errors only: the log must not cost time
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = const_cast<char*>(".");
    config.ui_handle_num = 200;
    uint32_t rc = kem_offlinefile_init(&config);
    if (rc != OFFLINE_OK) return Fail("init", rc);

    std::string extra = std::strcmp(argv[5], "-") != 0 ? ReadText(argv[5]) : std::string();
    if (!extra.empty()) {
        char* certs[] = {&extra[0]};
        rc = kem_offlinefile_set_trusted_certs(certs, 1);
        if (rc != OFFLINE_OK) return Fail("set_trusted_certs", rc);
    }

    OfflineLoginInfo login = {};
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = caFile;
    login.local_ip = const_cast<char*>("127.0.0.1");
    login.time_out = 60;
    login.try_connect_time_out = 10;
    login.encry_trans = 1;
    login.en_server_mode = 1;
    login.https_ser_list.server_url[0].host_ip = const_cast<char*>("127.0.0.1");
    login.https_ser_list.server_url[0].pc_url = url;
    login.https_ser_list.ul_cnt = 1;
    OfflineUserInfo user = {};
    user.login_name = argv[3];
    user.pass_word = argv[4];
    user.device_type = const_cast<char*>("pc");
    user.device_name = const_cast<char*>("bench-host");
    user.device_os = const_cast<char*>("linux");
    user.device_sn = const_cast<char*>("BENCH-0001");
    user.device_version = const_cast<char*>("1.0.0");
    uint32_t status = 0;
    rc = kem_offlinefile_login(&login, &user, &status);
    if (rc != OFFLINE_OK) return Fail("login", rc);

    int result = 0;
    const double start = kem_bench::Seconds();
    uint32_t handle = 0;
    if (op == "download" && argc >= 9) {
        OfflineDownFileInfo down = {};
        down.pcfile_down_url = argv[7];
        down.pcfile_path = argv[8];
        result = RunTransfer("download", kem_offlinefile_downloadfile(&down, &handle, nullptr, OnResult));
    } else if (op == "upload") {
        OfflineUpFileInfo up = {};
        up.file_path = argv[7];
        std::string name = std::string("bench-") + std::to_string(static_cast<long>(start * 1000));
        up.file_name = &name[0];
        up.parent_id = const_cast<char*>("0");
        result = RunTransfer("upload", kem_offlinefile_uploadfile(&up, &handle, nullptr, OnResult));
    } else if (op == "list") {
        const long count = std::strtol(argv[7], nullptr, 10);
        for (long i = 0; i < count && result == 0; ++i) {
            OfflineListSubset subset = {};
            subset.limit = 100;
            OfflineDirectoryInfo* directory = nullptr;
            OfflineHttpInfo info = {};
            rc = kem_offlinefile_listsubdirectory(&subset, &directory, &info);
            if (rc == OFFLINE_E_NOT_BUILT) {
                result = NotBuilt("list");
            } else if (rc != OFFLINE_OK) {
                result = Fail("list", rc);
            }
            if (directory != nullptr) kem_offlinefile_releasedirectory(directory);
        }
    } else {
        result = Fail("unknown operation", 0);
    }
    const double elapsed = kem_bench::Seconds() - start;
    if (result == 0) {
        kem_bench::Report(elapsed);
    } else if (result != kem_bench::kNotBuilt && result != 1) {
        Fail(op.c_str(), static_cast<uint32_t>(result));
        result = 1;
    }
    kem_offlinefile_logout();
    kem_offlinefile_uninit();
    return result;
}
