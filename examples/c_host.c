/*
 * A host of the offline-file library written in C (C99 and POSIX threads):
 * it includes only kem_offlinefile.h, links the shared library and makes
 * one round trip against a cloud-drive server over HTTPS:
 *
 *   initialise; log in; upload a file (with a progress line); list the
 *   drive's root; download the file back through its share link and
 *   compare the bytes; delete it; check that its link now fails; log out;
 *   shut the library down.
 *
 *   c_host <log folder> <server URL> <CA file> <login name> <password> <user id>
 *
 * The user id names the user's own drive in the listing (the server's
 * account service gives it; the local file server prints it as
 * "user LOGIN ID"). The password may also come from the environment
 * variable KEM_PASSWORD when the argument is "-", so that it stays out of
 * the process list. Exits with 0 when every step passed.
 *
 * What a C host must do itself, because the C++ member defaults of the
 * header do not apply to a C record: zero every record, then set what the
 * call needs (a listing's limit, an upload's iCheckItem).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kem_offlinefile.h"

enum { kTransferWaitSeconds = 120 };

/* ------------------------------------------------------------------------ */
/* One transfer: progress and the one result come on the library's threads. */
/* ------------------------------------------------------------------------ */

typedef struct Transfer {
    const char* label;
    pthread_mutex_t mutex;
    pthread_cond_t done_cond;
    int done;
    int last_tenth;
    uint32_t code;
    uint32_t status;
    char file_id[64];
    char url[1024];
    char access_code[256];
    char message[256];
} Transfer;

static void transfer_init(Transfer* t, const char* label) {
    memset(t, 0, sizeof *t);
    t->label = label;
    t->last_tenth = -1;
    pthread_mutex_init(&t->mutex, NULL);
    pthread_cond_init(&t->done_cond, NULL);
}

/* A transfer given up on (no result in time) keeps its record alive. */
static void transfer_destroy(Transfer* t) {
    pthread_mutex_lock(&t->mutex);
    int done = t->done;
    pthread_mutex_unlock(&t->mutex);
    if (done) {
        pthread_cond_destroy(&t->done_cond);
        pthread_mutex_destroy(&t->mutex);
    }
}

/* Bounded copy of a text the library may hand over as NULL. */
static void copy_text(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text != NULL ? text : "");
}

static void on_progress(uint32_t handle, uint64_t total, uint64_t now, void* user_data) {
    Transfer* t = (Transfer*)user_data;
    int tenth = total == 0 ? 10 : (int)(now * 10 / total);
    pthread_mutex_lock(&t->mutex);
    if (tenth > t->last_tenth) {
        t->last_tenth = tenth;
        printf("   %s (handle %" PRIu32 "): %" PRIu64 " of %" PRIu64 " bytes\n", t->label, handle, now, total);
        fflush(stdout);
    }
    pthread_mutex_unlock(&t->mutex);
}

/* The record lives only during this call: copy what is needed. */
static void on_result(uint32_t handle, uint32_t code, OfflineRspResult* result, void* user_data) {
    Transfer* t = (Transfer*)user_data;
    (void)handle;
    pthread_mutex_lock(&t->mutex);
    t->code = code;
    if (result != NULL) {
        t->status = result->status_code;
        copy_text(t->file_id, sizeof t->file_id, result->file_id);
        copy_text(t->url, sizeof t->url, result->url);
        copy_text(t->access_code, sizeof t->access_code, result->plain_access_code);
        snprintf(t->message, sizeof t->message, "%s%s%s", result->error_code != NULL ? result->error_code : "",
                 result->code_msg != NULL && result->code_msg[0] != '\0' ? ": " : "",
                 result->code_msg != NULL ? result->code_msg : "");
    }
    t->done = 1;
    pthread_cond_broadcast(&t->done_cond);
    pthread_mutex_unlock(&t->mutex);
}

/*
 * Waits for the result. 1: it arrived; 0: none in time (the transfer is
 * cancelled then, and the record must stay alive, as the library may still
 * be inside a callback with it).
 */
static int transfer_wait(Transfer* t, uint32_t handle) {
    struct timespec until;
    int rc = 0;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kTransferWaitSeconds;
    pthread_mutex_lock(&t->mutex);
    while (!t->done && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&t->done_cond, &t->mutex, &until);
    }
    int arrived = t->done;
    pthread_mutex_unlock(&t->mutex);
    if (!arrived) {
        kem_offlinefile_cancel(handle);
    }
    return arrived;
}

/*
 * A transfer succeeded only when its code is 0 AND its HTTP status is 2xx:
 * a server that refuses answers code 0 with its status (404, 500...).
 */
static int transfer_ok(const Transfer* t) { return t->code == OFFLINE_OK && t->status >= 200 && t->status <= 299; }

static void print_transfer_failure(const Transfer* t) {
    printf("   FAILED: result 0x%" PRIX32 ", status %" PRIu32 "%s%s\n", t->code, t->status, t->message[0] ? ", " : "",
           t->message);
}

/* ------------------------------------------------------------------------ */
/* Local files                                                                */
/* ------------------------------------------------------------------------ */

static int write_file(const char* path, const char* bytes, size_t len) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) {
        return 0;
    }
    int ok = fwrite(bytes, 1, len, f) == len;
    return fclose(f) == 0 && ok;
}

static int same_bytes(const char* a, const char* b) {
    FILE* fa = fopen(a, "rb");
    FILE* fb = fopen(b, "rb");
    int same = fa != NULL && fb != NULL;
    while (same) {
        int ca = fgetc(fa);
        int cb = fgetc(fb);
        same = ca == cb;
        if (ca == EOF) {
            break;
        }
    }
    if (fa != NULL) {
        fclose(fa);
    }
    if (fb != NULL) {
        fclose(fb);
    }
    return same;
}

/* ------------------------------------------------------------------------ */
/* The tour                                                                   */
/* ------------------------------------------------------------------------ */

static int g_failed = 0;

static void step(const char* name) {
    printf("\n== %s\n", name);
    fflush(stdout);
}

static int check(const char* call, uint32_t code) {
    if (code == OFFLINE_OK) {
        return 1;
    }
    printf("   FAILED: %s answered 0x%" PRIX32 "\n", call, code);
    g_failed = 1;
    return 0;
}

static void print_server_error(const OfflineHttpInfo* http) {
    if (http->code[0] != '\0' || http->message[0] != '\0') {
        printf("   the server said: %s %s: %s\n", http->type, http->code, http->message);
    }
}

/* Downloads the link to `path`; returns the transfer's outcome in *t. */
static int download_link(const char* url, const char* access_code, const char* path, Transfer* t) {
    OfflinePlainAccess access;
    OfflineDownFileInfo info;
    uint32_t handle = 0;
    memset(&access, 0, sizeof access);
    memset(&info, 0, sizeof info);
    access.access_code = (char*)access_code; /* the link is read with its access code */
    info.pcfile_path = (char*)path;
    info.pcfile_down_url = (char*)url;
    info.user_data = t;
    info.pplain_access = &access;
    if (!check("kem_offlinefile_downloadfile", kem_offlinefile_downloadfile(&info, &handle, on_progress, on_result))) {
        return 0;
    }
    if (!transfer_wait(t, handle)) {
        printf("   FAILED: no result within %d s\n", kTransferWaitSeconds);
        g_failed = 1;
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s <log folder> <server URL> <CA file> <login name> <password|-> <user id>\n",
                argv[0]);
        return 2;
    }
    char* log_folder = argv[1];
    char* url = argv[2];
    char* ca_file = argv[3];
    char* password = strcmp(argv[5], "-") == 0 ? getenv("KEM_PASSWORD") : argv[5];
    char* user_id = argv[6];
    if (password == NULL) {
        fprintf(stderr, "no password: KEM_PASSWORD is not set\n");
        return 2;
    }

    char original[4096];
    char back[4096];
    snprintf(original, sizeof original, "%s/c-host-notes.txt", log_folder);
    snprintf(back, sizeof back, "%s/c-host-notes.back", log_folder);
    const char* notes = "A small file uploaded and downloaded again by the C host.\n";
    if (!write_file(original, notes, strlen(notes))) {
        fprintf(stderr, "cannot write %s\n", original);
        return 1;
    }

    /* -- initialise: the log goes to the given folder ------------------- */
    step("initialise");
    OfflineConfig config;
    memset(&config, 0, sizeof config);
    config.st_log_config.en_level = 3; /* errors, warnings and information */
    config.st_log_config.log_file_size = 10;
    config.st_log_config.pcfile_path = log_folder;
    config.ui_handle_num = 16;
    if (!check("kem_offlinefile_init", kem_offlinefile_init(&config))) {
        return 1;
    }

    /* -- log in ----------------------------------------------------------- */
    /*
     * A cloud-drive server (mode 1) over HTTPS. TLS mode 2 trusts the CA
     * file of st_tls_para besides the system's store. The server entry's
     * pc_url is the base URL without a trailing slash (paths such as
     * "/api/v2/token" are appended to it). encry_trans 1 sends transfers
     * to the HTTPS entry too, so no HTTP list is needed.
     */
    step("log in");
    OfflineLoginInfo login;
    OfflineUserInfo user;
    memset(&login, 0, sizeof login);
    memset(&user, 0, sizeof user);
    login.en_tls_mode = 2;
    login.st_tls_para.ca_cert_path = ca_file;
    login.local_ip = (char*)"127.0.0.1"; /* required: sent as "x-request-ip" */
    login.time_out = 30;
    login.try_connect_time_out = 10;
    login.encry_trans = 1;
    login.en_server_mode = 1;
    login.https_ser_list.server_url[0].host_ip = (char*)"127.0.0.1";
    login.https_ser_list.server_url[0].pc_url = url;
    login.https_ser_list.ul_cnt = 1;
    user.login_name = argv[4];
    user.pass_word = password;
    user.device_type = (char*)"pc";
    user.device_name = (char*)"c-host";
    user.device_os = (char*)"linux";
    user.device_sn = (char*)"C-HOST-0001";
    user.device_version = (char*)"1.0.0";
    uint32_t http_status = 0;
    /* http_status receives the HTTP status of the login reply whenever one
     * came, also with a refusal (0x80061CB); it stays 0 when none came. */
    int logged_in = check("kem_offlinefile_login", kem_offlinefile_login(&login, &user, &http_status));
    printf("   %s (HTTP %" PRIu32 ")\n", logged_in ? "logged in" : "not logged in", http_status);

    Transfer up;
    transfer_init(&up, "upload c-host-notes.txt");
    int uploaded = 0;
    if (logged_in) {
        /* -- upload ------------------------------------------------------- */
        step("upload c-host-notes.txt");
        OfflineUpFileInfo info;
        uint32_t handle = 0;
        memset(&info, 0, sizeof info);
        info.file_path = original;
        info.file_name = (char*)"c-host-notes.txt";
        info.user_data = &up;
        info.iCheckItem = 3; /* the C++ default; read by the label check (bCheckGEB 1) */
        if (check("kem_offlinefile_uploadfile", kem_offlinefile_uploadfile(&info, &handle, on_progress, on_result))) {
            if (!transfer_wait(&up, handle)) {
                printf("   FAILED: no result within %d s\n", kTransferWaitSeconds);
                g_failed = 1;
            } else if (!transfer_ok(&up)) {
                print_transfer_failure(&up);
                g_failed = 1;
            } else {
                uploaded = 1;
                printf("   file id %s, share link %s\n", up.file_id, up.url);
            }
        }
        /* The handle was freed with the result: releasing it now would
         * answer OFFLINE_E_INVALID_HANDLE (or hit a later transfer). */
    }

    if (uploaded) {
        /* -- list the drive's root ---------------------------------------- */
        step("list the drive's root");
        OfflineListSubset subset;
        OfflineDirectoryInfo* dir = NULL;
        OfflineHttpInfo http;
        memset(&subset, 0, sizeof subset);
        memset(&http, 0, sizeof http);
        subset.limit = 100; /* a zeroed record asks for 0 items */
        subset.folder_id = 0;
        subset.group_space_id = user_id;
        if (check("kem_offlinefile_listsubdirectory", kem_offlinefile_listsubdirectory(&subset, &dir, &http))) {
            int seen = 0;
            for (const OfflineFileNode* n = dir->file_nodes; n != NULL; n = n->next) {
                printf("   file %-24s id %" PRId32 ", %" PRId32 " bytes\n", n->name != NULL ? n->name : "",
                       n->file_id, n->size);
                seen = seen || (n->name != NULL && strcmp(n->name, "c-host-notes.txt") == 0 &&
                                (size_t)n->size == strlen(notes));
            }
            if (!seen) {
                printf("   FAILED: the upload is not listed with its size\n");
                g_failed = 1;
            }
        } else {
            print_server_error(&http);
        }
        kem_offlinefile_releasedirectory(dir); /* NULL is fine */

        /* -- download and compare ------------------------------------------ */
        step("download c-host-notes.txt and compare");
        Transfer down;
        transfer_init(&down, "download c-host-notes.txt");
        if (download_link(up.url, up.access_code, back, &down)) {
            if (!transfer_ok(&down)) {
                print_transfer_failure(&down);
                g_failed = 1;
            } else if (!same_bytes(original, back)) {
                printf("   FAILED: the bytes differ\n");
                g_failed = 1;
            } else {
                printf("   came back byte for byte\n");
            }
        }
        transfer_destroy(&down);

        /* -- delete --------------------------------------------------------- */
        step("delete c-host-notes.txt");
        OfflineDeleteFileInfo del;
        memset(&del, 0, sizeof del);
        del.pc_Char = up.file_id; /* owner_id NULL: the user's own drive */
        if (check("kem_offlinefile_deletefile", kem_offlinefile_deletefile(&del))) {
            printf("   deleted\n");
        }

        /* -- the link of a deleted file: code 0, status 404 ----------------- */
        step("download the deleted file (must be refused)");
        Transfer gone;
        transfer_init(&gone, "download of the deleted file");
        remove(back);
        if (download_link(up.url, up.access_code, back, &gone)) {
            if (transfer_ok(&gone)) {
                printf("   FAILED: the download of a deleted file was taken for a success\n");
                g_failed = 1;
            } else {
                printf("   refused as it should be: result 0x%" PRIX32 ", status %" PRIu32 "\n", gone.code,
                       gone.status);
            }
        }
        transfer_destroy(&gone);
    }

    /* -- log out and shut down ----------------------------------------------- */
    if (logged_in) {
        step("log out");
        check("kem_offlinefile_logout", kem_offlinefile_logout());
    }
    step("shut the library down");
    check("kem_offlinefile_uninit", kem_offlinefile_uninit());
    transfer_destroy(&up);

    remove(original);
    remove(back);
    printf("\n%s\n", g_failed ? "the tour ended with failed steps" : "the tour ended: every step passed");
    return g_failed ? 1 : 0;
}
