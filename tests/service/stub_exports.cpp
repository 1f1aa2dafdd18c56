// The recording stand-in of the exports (see stub_exports.h).

#include "stub_exports.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace service_stub {

namespace {

// The mutex guards all the other fields. It is not recursive, so a function holding it must not
// call another that locks, such as Out, Dup or Answer.
struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    std::map<std::string, uint32_t> results;
    std::map<std::string, std::function<void()>> hooks;
    Outputs outputs;
    // A running balance of texts and top-level records handed out; list nodes are not counted.
    // Reset leaves it as it is, so a result not released in one test still shows afterwards.
    int outstanding = 0;
    Transfer transfer;
};

State& S() {
    // Created on first use and never deleted, so it stays usable for a thread or static destructor
    // that runs late in process exit.
    static State* s = new State;
    return *s;
}

// Null and empty stay apart: null is recorded as a marker, an empty text as an empty value.
std::string T(const char* p) { return p != nullptr ? std::string(p) : std::string("<null>"); }
// The overload follows the field's own type, so signedness shows in the record: all 32 bits set
// reads 4294967295 from a uint32_t and -1 from an int32_t.
std::string N(uint64_t v) { return std::to_string(v); }
std::string N(uint32_t v) { return std::to_string(v); }
std::string N(int32_t v) { return std::to_string(v); }

using Args = std::map<std::string, std::string>;

// Records the call, runs its hook, and answers the result set for it.
uint32_t Answer(const std::string& name, Args args) {
    // Copied out under the lock and run after it is released: a hook may call SetResult, Calls or
    // another export, each of which takes the same mutex and would otherwise deadlock.
    std::function<void()> hook;
    uint32_t rc = 0;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().calls.push_back(Call{name, std::move(args)});
        auto r = S().results.find(name);
        // Chosen before the hook runs, so a SetResult made inside the hook counts from the next
        // call on.
        rc = r != S().results.end() ? r->second : 0;
        auto h = S().hooks.find(name);
        if (h != S().hooks.end()) {
            hook = h->second;
        }
    }
    if (hook) {
        hook();
    }
    return rc;
}

// A copy taken under the lock, so the caller can read it while another thread calls SetOutputs.
// Each call takes a fresh copy; code that needs several fields to agree keeps one, as
// FillDirectory does.
Outputs Out() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().outputs;
}

// Counts one result and copies the text with strdup, so it has to go back through free, which
// FreeText pairs with taking one off the count.
char* Dup(const char* text) {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().outstanding;
    return strdup(text);
}

void Allocated() {
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().outstanding;
}

void Released(int n) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().outstanding -= n;
}

// The prefix keeps the same fields from different callers apart: a level is log.en_level from
// openlog but config.log.en_level from init.
void AddLog(const char* prefix, const OfflineLogConfig* c, Args* a) {
    const std::string p(prefix);
    (*a)[p + "en_level"] = N(c->en_level);
    (*a)[p + "log_file_size"] = N(c->log_file_size);
    (*a)[p + "pcfile_path"] = T(c->pcfile_path);
}

void AddConfig(const OfflineConfig* c, Args* a) {
    AddLog("config.log.", &c->st_log_config, a);
    (*a)["config.ui_handle_num"] = N(c->ui_handle_num);
    (*a)["config.b_use_zvo"] = N(c->b_use_zvo);
    (*a)["config.b_use_zvo_file"] = N(c->b_use_zvo_file);
}

void AddServers(const char* prefix, const OfflineServerList& l, Args* a) {
    const std::string p(prefix);
    (*a)[p + "ul_cnt"] = N(l.ul_cnt);
    // Walks the whole array, not just ul_cnt entries, so an address written past the count is
    // recorded too. An entry with all four fields blank adds no keys; one with only a port does,
    // with its texts marked as null.
    for (int i = 0; i < OFFLINE_MAX_SERVER_NUM; ++i) {
        const HttpServerInfo& e = l.server_url[i];
        if (e.host_ip == nullptr && e.pc_url == nullptr && e.ui_host_port == 0 && e.en_tls_mode == 0) {
            continue;
        }
        const std::string q = p + std::to_string(i) + ".";
        (*a)[q + "host_ip"] = T(e.host_ip);
        (*a)[q + "pc_url"] = T(e.pc_url);
        (*a)[q + "ui_host_port"] = N(e.ui_host_port);
        (*a)[q + "en_tls_mode"] = N(e.en_tls_mode);
    }
}

void AddLogin(const OfflineLoginInfo* l, Args* a) {
    Args& m = *a;
    m["proxy.proxy_ip"] = T(l->proxy.proxy_ip);
    m["proxy.proxy_port"] = N(l->proxy.proxy_port);
    m["proxy.proxy_auth_mode"] = N(l->proxy.proxy_auth_mode);
    m["proxy.proxy_user_name"] = T(l->proxy.proxy_user_name);
    m["proxy.proxy_password"] = T(l->proxy.proxy_password);
    m["reverse_proxy.ip"] = T(l->reverse_proxy.reverse_proxy_ip);
    m["reverse_proxy.port"] = N(l->reverse_proxy.reverse_proxy_port);
    m["en_tls_mode"] = N(l->en_tls_mode);
    m["tls.ca_cert_path"] = T(l->st_tls_para.ca_cert_path);
    m["tls.client_cert_path"] = T(l->st_tls_para.client_cert_path);
    m["tls.client_cert_type"] = T(l->st_tls_para.client_cert_type);
    m["tls.client_key_path"] = T(l->st_tls_para.client_key_path);
    m["tls.client_key_kype"] = T(l->st_tls_para.client_key_kype);
    m["tls.client_priv_keypw"] = T(l->st_tls_para.client_priv_keypw);
    m["tls.en_verify_server_mode"] = N(l->st_tls_para.en_verify_server_mode);
    m["local_ip"] = T(l->local_ip);
    m["time_out"] = N(l->time_out);
    m["try_connect_time_out"] = N(l->try_connect_time_out);
    m["encry_trans"] = N(l->encry_trans);
    m["en_server_mode"] = N(l->en_server_mode);
    AddServers("http.", l->http_ser_list, a);
    AddServers("https.", l->https_ser_list, a);
    m["server_expired_at"] = N(l->server_expired_at);
    m["max_file_size"] = N(l->max_file_size);
    m["part_trans"] = N(l->part_trans);
    m["min_part_size"] = N(l->min_part_size);
    m["part_trans_size"] = N(l->part_trans_size);
    m["NotifyFn"] = l->NotifyFn != nullptr ? "set" : "<null>";
    m["iListCompressFileType"] = N(l->iListCompressFileType);
    m["dscp"] = N(l->dscp);
}

void AddUser(const OfflineUserInfo* u, Args* a) {
    Args& m = *a;
    m["user.login_name"] = T(u->login_name);
    m["user.pass_word"] = T(u->pass_word);
    m["user.app_name"] = T(u->app_name);
    m["user.login_type"] = T(u->login_type);
    m["user.device_type"] = T(u->device_type);
    m["user.device_name"] = T(u->device_name);
    m["user.device_os"] = T(u->device_os);
    m["user.device_sn"] = T(u->device_sn);
    m["user.device_version"] = T(u->device_version);
    m["user.access_token"] = T(u->access_token);
    m["user.is_sso_login"] = N(u->is_sso_login);
}

// Records whether an out place came in cleared, then fills it.
template <typename R>
std::string Cleared(const R* r) {
    // This only compares, and has to run before the record is filled. Every byte counts, padding
    // included, so one nonzero byte gives "no", as does a null pointer.
    R zero;
    std::memset(&zero, 0, sizeof zero);
    return r != nullptr && std::memcmp(r, &zero, sizeof zero) == 0 ? "yes" : "no";
}

void FillHttp(OfflineHttpInfo* h) {
    // http_full wins when both flags are set. It fills each buffer to its last byte and leaves no
    // terminator, so a reader has to stop at the buffer's size. With neither flag the record stays
    // as it came.
    if (h != nullptr && Out().http_full) {
        std::memset(h->type, 'T', sizeof h->type);
        std::memset(h->code, 'C', sizeof h->code);
        std::memset(h->message, 'M', sizeof h->message);
    } else if (h != nullptr && Out().http_error) {
        std::strcpy(h->type, "error");
        std::strcpy(h->code, "Forbidden");
        std::strcpy(h->message, "no right");
    }
}

// Adds three to the outstanding count, one for each text, and the caller must release them one by
// one. Without the folder flag the record is left untouched.
void FillFolder(OfflineFolderInfo* f) {
    if (f == nullptr || !Out().folder) {
        return;
    }
    f->name = Dup("docs");
    f->owned_by = 1001;
    f->created_by = 1002;
    f->modify_by = -1;
    f->mender = Dup("1003");
    f->mender_name = Dup("Bob");
    f->folder_id = -1;  // 4294967295 as the server's unsigned id
    f->parent_id = 7;
    f->created_at = 1700000000000;
    f->modified_at = -5;
    f->resource_type = 1;
}

template <typename R>
void FillFileCommon(R* f, int32_t id) {
    // Fills the fields that file results, listing nodes and version nodes have in common; size is
    // left to the caller. Three texts are counted, and id 41 gives the name f41.txt.
    f->file_id = id;
    f->parent_id = 9;
    f->resource_type = 0;
    f->name = Dup(("f" + std::to_string(id) + ".txt").c_str());
    f->md5 = Dup("d41d8cd98f00b204e9800998ecf8427e");
    f->created_at = 11;
    f->modified_at = 12;
    // Left null while mender_name is set, so the null text is exercised and adds nothing to the
    // count.
    f->mender = nullptr;
    f->mender_name = Dup("Eve");
    f->owned_by = 1001;
    f->created_by = 1001;
    f->modify_by = 1001;
    f->content_created_at = 13;
    f->content_modified_at = 14;
    f->is_encrypt = 1;
    f->geb_status = 2;
}

void FillFile(OfflineFileInfo* f) {
    // The folder flag switches file results on too; the files count is for listings only.
    if (f == nullptr || !Out().folder) {
        return;
    }
    FillFileCommon(f, 41);
    f->size = 500;
    f->is_shared = 1;
    f->has_sharelink = 1;
    f->link_count = 3;
}

void FreeText(char* p) {
    // A null adds nothing when handed out, so it must take nothing off here.
    if (p != nullptr) {
        free(p);
        Released(1);
    }
}

}  // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.clear();
    S().results.clear();
    S().hooks.clear();
    S().outputs = Outputs();
    S().transfer = Transfer();
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().calls;
}

std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> out;
    // Filters the copy that Calls made, so the lock is not held here; the calls stay in the order
    // they were recorded, and an export not yet called gives an empty list.
    for (const Call& c : Calls()) {
        if (c.name == name) {
            out.push_back(c);
        }
    }
    return out;
}

// The name is the export's full name, such as kem_offlinefile_login, and the result holds until it
// is replaced or Reset clears it. It changes the return value only: outputs are still filled, so a
// failing call can hand out records that need releasing.
void SetResult(const std::string& name, uint32_t rc) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().results[name] = rc;
}

// http_full stays off, so the error texts are the short, terminated ones. The listing this sets up
// adds 8 to the outstanding count: 1 for the directory, 3 for each of 2 files and 1 for the
// folder's name.
Outputs FullOutputs(uint32_t handle, int versions) {
    Outputs out;
    out.handle = handle;
    out.login_result = 200;
    out.texts = true;
    out.folder = true;
    out.http_error = true;
    out.directory = true;
    out.files = 2;
    out.folders = 1;
    out.version_list = true;
    out.versions = versions;
    return out;
}

void SetOutputs(const Outputs& outputs) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().outputs = outputs;
}

int Outstanding() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().outstanding;
}

// The hook stays for later calls of that export until it is replaced or Reset clears it; an empty
// function switches it off.
void SetHook(const std::string& name, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().hooks[name] = std::move(hook);
}

// Each upload or download replaces it; before the first one after a Reset, all three pointers are
// null.
Transfer LastTransfer() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().transfer;
}

}  // namespace service_stub

using namespace service_stub;

extern "C" {

uint32_t kem_offlinefile_initlogin(OfflineConfig* c, OfflineLoginInfo* l, OfflineUserInfo* u, uint32_t* r) {
    Args a;
    AddConfig(c, &a);
    AddLogin(l, &a);
    AddUser(u, &a);
    // Read before the next line overwrites it, so a test can see what value the service passed in.
    a["result_in"] = N(*r);
    *r = Out().login_result;
    return Answer("kem_offlinefile_initlogin", a);
}

uint32_t kem_offlinefile_init(OfflineConfig* c) {
    Args a;
    AddConfig(c, &a);
    return Answer("kem_offlinefile_init", a);
}

uint32_t kem_offlinefile_openlog(OfflineLogConfig* c) {
    Args a;
    AddLog("log.", c, &a);
    return Answer("kem_offlinefile_openlog", a);
}

uint32_t kem_offlinefile_closelog(void) { return Answer("kem_offlinefile_closelog", {}); }

uint32_t kem_offlinefile_set_logparams(OfflineLogConfig* c) {
    Args a;
    AddLog("log.", c, &a);
    return Answer("kem_offlinefile_set_logparams", a);
}

uint32_t kem_offlinefile_login(OfflineLoginInfo* l, OfflineUserInfo* u, uint32_t* r) {
    Args a;
    AddLogin(l, &a);
    AddUser(u, &a);
    a["result_in"] = N(*r);
    *r = Out().login_result;
    return Answer("kem_offlinefile_login", a);
}

uint32_t kem_offlinefile_uploadfile(OfflineUpFileInfo* f, uint32_t* h, offLineProgNotifyFunc p,
                                    offLineRspNotifyFunc r) {
    Args a;
    a["file_path"] = T(f->file_path);
    a["file_name"] = T(f->file_name);
    a["resume_file_id"] = T(f->resume_file_id);
    a["resume_up_url"] = T(f->resume_up_url);
    a["resume_down_url"] = T(f->resume_down_url);
    a["resume_md5"] = T(f->resume_md5);
    a["resume_signature"] = T(f->resume_signature);
    a["delete_file"] = N(f->delete_file);
    a["use_zvo_file"] = N(f->use_zvo_file);
    a["file_type"] = T(f->file_type);
    a["operation_token"] = T(f->operation_token);
    a["group_id"] = T(f->group_id);
    a["staff_account"] = T(f->staff_account);
    a["user_agent"] = T(f->user_agent);
    a["parent_id"] = T(f->parent_id);
    a["iCompressCheckType"] = N(f->iCompressCheckType);
    a["iCheckItem"] = N(f->iCheckItem);
    a["bCheckGEB"] = N(f->bCheckGEB);
    a["handle_in"] = N(*h);
    {
        // Held only for this block, since Out and Answer below lock the same mutex. Callbacks and
        // handle are stored before Answer, so a hook on the upload can fetch LastTransfer and
        // report a result before the export has returned.
        std::lock_guard<std::mutex> lock(S().mutex);
        S().transfer = Transfer{p, r, f->user_data};
    }
    *h = Out().handle;
    return Answer("kem_offlinefile_uploadfile", a);
}

uint32_t kem_offlinefile_getresumeupurl(uint32_t h, char** a1, char** a2, char** a3, char** a4, char** a5) {
    Args a;
    a["file_handle"] = N(h);
    // Gives "yes" only when all five places came in null; it has to be worked out before they are
    // filled.
    a["cleared"] = (*a1 == nullptr && *a2 == nullptr && *a3 == nullptr && *a4 == nullptr && *a5 == nullptr)
                       ? "yes" : "no";
    if (Out().texts) {
        *a1 = Dup("77");
        *a2 = Dup("https://up/77");
        *a3 = Dup("https://down/77");
        *a4 = Dup("abc");
        *a5 = Dup("sig");
    }
    return Answer("kem_offlinefile_getresumeupurl", a);
}

uint32_t kem_offlinefile_downloadfile(OfflineDownFileInfo* f, uint32_t* h, offLineProgNotifyFunc p,
                                      offLineRspNotifyFunc r) {
    Args a;
    a["pcfile_path"] = T(f->pcfile_path);
    a["pcfile_down_url"] = T(f->pcfile_down_url);
    a["bdown_delete"] = N(f->bdown_delete);
    a["buse_zvo_file"] = N(f->buse_zvo_file);
    // pplain_access must point to a record, as its four texts are read through it.
    a["access_code"] = T(f->pplain_access->access_code);
    a["pctype"] = T(f->pplain_access->pctype);
    a["pcheight"] = T(f->pplain_access->pcheight);
    a["pcwidth"] = T(f->pplain_access->pcwidth);
    a["handle_in"] = N(*h);
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().transfer = Transfer{p, r, f->user_data};
    }
    *h = Out().handle;
    return Answer("kem_offlinefile_downloadfile", a);
}

uint32_t kem_offlinefile_deletefile(OfflineDeleteFileInfo* d) {
    return Answer("kem_offlinefile_deletefile", {{"pc_Char", T(d->pc_Char)},
                                                 {"operation_token", T(d->operation_token)},
                                                 {"signature", T(d->signature)},
                                                 {"owner_id", T(d->owner_id)}});
}

uint32_t kem_offlinefile_deletefolder(OfflineDeleteFolderInfo* d, OfflineHttpInfo* h) {
    // The map is built first so that http_cleared describes the record as the service passed it,
    // not as FillHttp leaves it.
    Args a{{"folder_id", T(d->folder_id)}, {"group_space_id", T(d->group_space_id)}, {"http_cleared", Cleared(h)}};
    FillHttp(h);
    return Answer("kem_offlinefile_deletefolder", a);
}

uint32_t kem_offlinefile_getgroupfiledownloadurl(char* g, uint32_t id, char** url, OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"file_id", N(id)}, {"cleared", *url == nullptr ? "yes" : "no"},
           {"http_cleared", Cleared(h)}};
    if (Out().texts) {
        *url = Dup("https://dl/1");
    }
    FillHttp(h);
    return Answer("kem_offlinefile_getgroupfiledownloadurl", a);
}

uint32_t kem_offlinefile_getsharelink(uint32_t owner, uint32_t node, char** link) {
    Args a{{"owner_id", N(owner)}, {"node_id", N(node)}, {"cleared", *link == nullptr ? "yes" : "no"}};
    if (Out().texts) {
        *link = Dup("https://share/x");
    }
    return Answer("kem_offlinefile_getsharelink", a);
}

uint32_t kem_offlinefile_dispatch_file_to_cloud_drivers(OfflineAccountList* l, OfflineRemoteCopyInfo* r) {
    Args a{{"count", N(l->count)}, {"file_id", T(r->file_id)}, {"group_space_id", T(r->group_space_id)}};
    // Stops at the array's size as well, so a count that is too large is recorded as given without
    // reading past the array. Each listed entry must be a terminated text.
    for (uint32_t i = 0; i < l->count && i < OFFLINE_MAX_ACCOUNT_NUM; ++i) {
        a["account." + std::to_string(i)] = std::string(l->account[i]);
    }
    return Answer("kem_offlinefile_dispatch_file_to_cloud_drivers", a);
}

uint32_t kem_offlinefile_delete(char* id) { return Answer("kem_offlinefile_delete", {{"file_id", T(id)}}); }

// A transfer handle is only recorded; releasing it does not change the outstanding count, and the
// stored Transfer stays available.
uint32_t kem_offlinefile_release(uint32_t h) { return Answer("kem_offlinefile_release", {{"file_handle", N(h)}}); }

uint32_t kem_offlinefile_cancel(uint32_t h) { return Answer("kem_offlinefile_cancel", {{"file_handle", N(h)}}); }

uint32_t kem_offlinefile_uninitlogout(void) { return Answer("kem_offlinefile_uninitlogout", {}); }

uint32_t kem_offlinefile_logout(void) { return Answer("kem_offlinefile_logout", {}); }

uint32_t kem_offlinefile_uninit(void) { return Answer("kem_offlinefile_uninit", {}); }

uint32_t kem_offlinefile_getdownloadurl(char* link, char** url) {
    Args a{{"share_link", T(link)}, {"cleared", *url == nullptr ? "yes" : "no"}};
    if (Out().texts) {
        *url = Dup("https://dl/2");
    }
    return Answer("kem_offlinefile_getdownloadurl", a);
}

uint32_t kem_offlinefile_setOfflineCipherList(OfflineCipherList* l) {
    Args a{{"count", N(l->count)}};
    for (uint32_t i = 0; i < l->count && i < OFFLINE_MAX_CIPHER_NUM; ++i) {
        a["cipher." + std::to_string(i)] = N(l->cipher_list[i]);
    }
    return Answer("kem_offlinefile_setOfflineCipherList", a);
}

uint32_t kem_offlinefile_createfolder(char* g, OfflineFolderSet* s, OfflineFolderInfo* f, OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"name", T(s->pcName)}, {"parent_id", N(s->parent_id)},
           {"folder_cleared", Cleared(f)}, {"http_cleared", Cleared(h)}};
    FillFolder(f);
    FillHttp(h);
    return Answer("kem_offlinefile_createfolder", a);
}

uint32_t kem_offlinefile_modifyfolder(char* g, uint32_t id, char* name, OfflineFolderInfo* f, OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"folder_id", N(id)}, {"name", T(name)}, {"folder_cleared", Cleared(f)},
           {"http_cleared", Cleared(h)}};
    FillFolder(f);
    FillHttp(h);
    return Answer("kem_offlinefile_modifyfolder", a);
}

namespace {
// Move and copy take the same arguments, so only the name differs; Answer uses it to file the call
// and to find the result and hook.
uint32_t FolderMove(const char* name, char* g, uint32_t id, uint32_t dest, OfflineFolderInfo* f,
                    OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"folder_id", N(id)}, {"dest_parent_id", N(dest)},
           {"folder_cleared", Cleared(f)}, {"http_cleared", Cleared(h)}};
    FillFolder(f);
    FillHttp(h);
    return Answer(name, a);
}
}  // namespace

uint32_t kem_offlinefile_movefolder(char* g, uint32_t id, uint32_t dest, OfflineFolderInfo* f, OfflineHttpInfo* h) {
    return FolderMove("kem_offlinefile_movefolder", g, id, dest, f, h);
}

uint32_t kem_offlinefile_copyfolder(char* g, uint32_t id, uint32_t dest, OfflineFolderInfo* f, OfflineHttpInfo* h) {
    return FolderMove("kem_offlinefile_copyfolder", g, id, dest, f, h);
}

uint32_t kem_offlinefile_listfileversion(OfflineVersionQuery* q, OfflineVersionList** l, OfflineHttpInfo* h) {
    Args a{{"offset", N(q->offset)}, {"count", N(q->count)}, {"file_id", N(q->file_id)},
           {"group_space_id", T(q->group_space_id)}, {"cleared", *l == nullptr ? "yes" : "no"},
           {"http_cleared", Cleared(h)}};
    // One snapshot, so version_count and the number of nodes built agree even if SetOutputs is
    // called meanwhile.
    const Outputs o = Out();
    if (o.version_list) {
        auto* list = static_cast<OfflineVersionList*>(calloc(1, sizeof(OfflineVersionList)));
        Allocated();
        list->total_count = 5;
        list->version_count = o.versions;
        // tail points at the link to fill next: first the list's head, then each node's next.
        // Nodes so keep their order, with ids 60, 61 and on, and calloc leaves the last next null.
        OfflineVersionNode** tail = &list->version_nodes;
        for (int i = 0; i < o.versions; ++i) {
            auto* n = static_cast<OfflineVersionNode*>(calloc(1, sizeof(OfflineVersionNode)));
            FillFileCommon(n, 60 + i);
            // Above 4294967295, so it only survives in 64 bits.
            n->size = 5000000000LL;
            *tail = n;
            tail = &n->next;
        }
        *l = list;
    }
    FillHttp(h);
    return Answer("kem_offlinefile_listfileversion", a);
}

uint32_t kem_offlinefile_movefile(char* g, uint32_t id, uint32_t dest, OfflineFileInfo* f, OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"file_id", N(id)}, {"dest_parent_id", N(dest)},
           {"file_cleared", Cleared(f)}, {"http_cleared", Cleared(h)}};
    FillFile(f);
    FillHttp(h);
    return Answer("kem_offlinefile_movefile", a);
}

uint32_t kem_offlinefile_copyfile(char* g, uint32_t id, uint32_t dest, uint32_t from, OfflineFileInfo* f,
                                  OfflineHttpInfo* h) {
    Args a{{"group_space_id", T(g)}, {"file_id", N(id)}, {"dest_parent_id", N(dest)}, {"from_group", N(from)},
           {"file_cleared", Cleared(f)}, {"http_cleared", Cleared(h)}};
    FillFile(f);
    FillHttp(h);
    return Answer("kem_offlinefile_copyfile", a);
}

namespace {
// Builds a listing from one snapshot of the outputs, or leaves the place as it came when directory
// is off. The total, offset and limit are fixed values, not those of the query.
void FillDirectory(OfflineDirectoryInfo** d) {
    const Outputs o = Out();
    if (!o.directory) {
        return;
    }
    auto* dir = static_cast<OfflineDirectoryInfo*>(calloc(1, sizeof(OfflineDirectoryInfo)));
    Allocated();
    dir->total_count = 5;
    dir->offset = 2;
    dir->limit = -1;
    dir->file_count = o.files;
    dir->folder_count = o.folders;
    OfflineFileNode** ft = &dir->file_nodes;
    // With files at 2 this gives f50.txt of size 10, then f51.txt of size 11.
    for (int i = 0; i < o.files; ++i) {
        auto* n = static_cast<OfflineFileNode*>(calloc(1, sizeof(OfflineFileNode)));
        FillFileCommon(n, 50 + i);
        n->size = 10 + i;
        *ft = n;
        ft = &n->next;
    }
    OfflineFolderNode** dt = &dir->folder_nodes;
    for (int i = 0; i < o.folders; ++i) {
        auto* n = static_cast<OfflineFolderNode*>(calloc(1, sizeof(OfflineFolderNode)));
        // The only text a folder node gets here, and the only one releasedirectory frees for it;
        // another text added here needs its release there.
        n->name = Dup("sub");
        n->folder_id = 70 + i;
        *dt = n;
        dt = &n->next;
    }
    *d = dir;
}
}  // namespace

uint32_t kem_offlinefile_listsubdirectory(OfflineListSubset* s, OfflineDirectoryInfo** d, OfflineHttpInfo* h) {
    Args a{{"offset", N(s->offset)}, {"limit", N(s->limit)}, {"folder_id", N(s->folder_id)},
           {"group_space_id", T(s->group_space_id)}, {"cleared", *d == nullptr ? "yes" : "no"},
           {"http_cleared", Cleared(h)}};
    FillDirectory(d);
    FillHttp(h);
    return Answer("kem_offlinefile_listsubdirectory", a);
}

uint32_t kem_offlinefile_searchbyname(OfflineSearchInfo* s, OfflineDirectoryInfo** d, OfflineHttpInfo* h) {
    Args a{{"offset", N(s->offset)}, {"limit", N(s->limit)}, {"with_path", N(s->with_path)},
           {"group_space_id", T(s->group_space_id)}, {"name", T(s->name)},
           {"cleared", *d == nullptr ? "yes" : "no"}, {"http_cleared", Cleared(h)}};
    FillDirectory(d);
    FillHttp(h);
    return Answer("kem_offlinefile_searchbyname", a);
}

// Not recorded: the three functions that release memory bypass Answer, so they never appear in
// Calls, and SetResult and SetHook have no effect on them. Their trace is the outstanding count
// alone.
uint32_t kem_offlinefile_releasedirectory(OfflineDirectoryInfo* d) {
    if (d == nullptr) {
        return 0;
    }
    for (OfflineFileNode* n = d->file_nodes; n != nullptr;) {
        OfflineFileNode* next = n->next;
        FreeText(n->name);
        FreeText(n->md5);
        FreeText(n->mender);
        FreeText(n->mender_name);
        free(n);
        n = next;
    }
    for (OfflineFolderNode* n = d->folder_nodes; n != nullptr;) {
        OfflineFolderNode* next = n->next;
        FreeText(n->name);
        free(n);
        n = next;
    }
    free(d);
    Released(1);
    return 0;
}

uint32_t kem_offlinefile_releasememory(void* p) {
    // For single texts only: a listing or version list has nodes and texts of its own and needs
    // its own release function.
    FreeText(static_cast<char*>(p));
    return 0;
}

uint32_t kem_offlinefile_releaseversion(OfflineVersionList* l) {
    if (l == nullptr) {
        return 0;
    }
    // Mirrors the texts FillFileCommon sets; with 2 versions, 6 texts and the list itself take 7
    // off the count.
    for (OfflineVersionNode* n = l->version_nodes; n != nullptr;) {
        OfflineVersionNode* next = n->next;
        FreeText(n->name);
        FreeText(n->md5);
        FreeText(n->mender);
        FreeText(n->mender_name);
        free(n);
        n = next;
    }
    free(l);
    Released(1);
    return 0;
}

uint32_t kem_offlinefile_set_trusted_certs(char** certs, int32_t count) {
    Args a{{"count", N(count)}};
    // A count of 0 or less records only the count and does not touch certs, which may then be
    // null.
    for (int32_t i = 0; i < count; ++i) {
        a["cert." + std::to_string(i)] = T(certs[i]);
    }
    return Answer("kem_offlinefile_set_trusted_certs", a);
}

// The callback is neither stored nor recorded, so a test can tell that the call was made but
// cannot run the callback from here.
uint32_t kem_offlinefile_register_cert_verify_callback(offLineCertVerifyFunc) {
    return Answer("kem_offlinefile_register_cert_verify_callback", {});
}

uint32_t kem_offlinefile_enable_verify_server_using_system_cert(uint32_t flag) {
    return Answer("kem_offlinefile_enable_verify_server_using_system_cert", {{"flag", N(flag)}});
}

}  // extern "C"
