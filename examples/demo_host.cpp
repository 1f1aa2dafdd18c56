// A host of the offline-file library: includes only the public header, links
// the shared library, initialises the library with a log folder, shows what a
// few calls answer, and shuts the library down again.
//
//   demo_host <log folder>

#include <cstdio>

#include "kem_offlinefile.h"

namespace {

int g_failures = 0;

void Show(const char* what, uint32_t result, uint32_t expected) {
    std::printf("%-48s 0x%08x%s\n", what, result, result == expected ? "" : "  (unexpected)");
    if (result != expected) {
        ++g_failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <log folder>\n", argv[0]);
        return 2;
    }
    OfflineConfig config = {};
    config.st_log_config.en_level = 3;  // errors, warnings and information
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = argv[1];
    config.ui_handle_num = 200;

    Show("kem_offlinefile_init", kem_offlinefile_init(&config), OFFLINE_OK);
    Show("kem_offlinefile_init again (already initialised)", kem_offlinefile_init(&config),
         OFFLINE_E_ALREADY_INITIALIZED);
    Show("kem_offlinefile_release(7) before any login", kem_offlinefile_release(7), OFFLINE_E_NOT_LOGGED_IN);

    OfflineCipherList ciphers = {};
    ciphers.count = 2;
    ciphers.cipher_list[0] = 0x0300009E;  // DHE-RSA-AES128-GCM-SHA256
    ciphers.cipher_list[1] = 0x0300009F;  // DHE-RSA-AES256-GCM-SHA384
    Show("kem_offlinefile_setOfflineCipherList", kem_offlinefile_setOfflineCipherList(&ciphers), OFFLINE_OK);

    OfflineLogConfig quieter = {2, 10, argv[1]};  // errors and warnings from now on
    Show("kem_offlinefile_set_logparams", kem_offlinefile_set_logparams(&quieter), OFFLINE_OK);
    Show("kem_offlinefile_uninit", kem_offlinefile_uninit(), OFFLINE_OK);
    Show("kem_offlinefile_closelog after uninit", kem_offlinefile_closelog(), OFFLINE_E_NOT_INITIALIZED);

    std::printf("%s\n", g_failures == 0 ? "demo finished" : "demo finished with unexpected answers");
    return g_failures == 0 ? 0 : 1;
}
