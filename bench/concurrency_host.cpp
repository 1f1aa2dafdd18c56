// A host of the library for the concurrency benchmark: it runs a list of
// transfers (uploads to the root folder of a cloud-drive server, downloads
// to local files) through the C exports or through the JSON command
// service, all at once or one at a time, and checks that every transfer
// ends with exactly one result, a success, and that every downloaded file
// holds the expected bytes (the server checks an upload's size and MD5).
//
//   concurrency_host <server URL> <CA file> <login> <password> <extra CA|-> <list> c|json parallel|serial
//
// Each line of the list is one transfer:
//   up <local file>
//   down <URL> <output file> <file with the expected bytes>
// The time printed is from the first start to the last result; the checks
// come after it.

#include "bench_common.h"
#include "host_common.h"
#include "kem_offlinefile.h"
#include "kem_service.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kHost = "concurrency_host";
// How long a wait may last: the 200 transfers take seconds, one at a time
// well under a minute; a result that never comes fails the run.
constexpr auto kPatience = std::chrono::minutes(2);

struct Transfer {
    bool upload = false;
    std::string path;    // upload: the local file; download: the output file
    std::string url;     // download
    std::string expect;  // download: the file with the expected bytes
    std::string name;    // upload: the name on the drive
    std::atomic<int> results{0};
    std::atomic<uint32_t> code{0};
};

std::vector<std::unique_ptr<Transfer>> ReadList(const char* path, const std::string& prefix) {
    std::vector<std::unique_ptr<Transfer>> list;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        auto t = std::make_unique<Transfer>();
        t->upload = kind == "up";
        if (t->upload) {
            words >> t->path;
            t->name = prefix + std::to_string(list.size());
        } else {
            words >> t->url >> t->path >> t->expect;
        }
        list.push_back(std::move(t));
    }
    return list;
}

// Counts finished transfers for the waiting thread.
class Finished {
public:
    void Add() {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
        cv_.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t count_ = 0;
};

Finished g_finished;

// ---- through the C exports --------------------------------------------------

void OnResult(uint32_t, uint32_t result, OfflineRspResult*, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->code = result;
    if (t->results.fetch_add(1) == 0) g_finished.Add();
}

uint32_t StartC(Transfer& t) {
    uint32_t handle = 0;
    if (t.upload) {
        OfflineUpFileInfo up = {};
        up.file_path = &t.path[0];
        up.file_name = &t.name[0];
        up.parent_id = const_cast<char*>("0");
        up.user_data = &t;
        return kem_offlinefile_uploadfile(&up, &handle, nullptr, OnResult);
    }
    OfflineDownFileInfo down = {};
    down.pcfile_down_url = &t.url[0];
    down.pcfile_path = &t.path[0];
    down.user_data = &t;
    return kem_offlinefile_downloadfile(&down, &handle, nullptr, OnResult);
}

int RunC(char** argv, std::vector<std::unique_ptr<Transfer>>& list, bool parallel, kem_bench::Span& took) {
    if (kem_bench::StartAndLogIn(kHost, argv[1], argv[2], argv[3], argv[4], argv[5], false) != 0) return 1;
    int failed = 0;
    const kem_bench::Mark start = kem_bench::Now();
    for (size_t i = 0; i < list.size() && failed == 0; ++i) {
        const uint32_t rc = StartC(*list[i]);
        if (rc != OFFLINE_OK) failed = kem_bench::HostFail(kHost, list[i]->upload ? "uploadfile" : "downloadfile", rc);
        if (!parallel && failed == 0 && !g_finished.WaitFor(i + 1)) failed = kem_bench::HostFail(kHost, "wait", 0);
    }
    if (failed == 0 && !g_finished.WaitFor(list.size())) failed = kem_bench::HostFail(kHost, "wait", 0);
    took = kem_bench::Since(start);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // room for a second result, were one to come
    kem_offlinefile_logout();
    kem_offlinefile_uninit();
    return failed;
}

// ---- through the JSON command service --------------------------------------

std::string Quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

void Post(std::string text) { RecvMsgImport(&text[0], static_cast<int>(text.size())); }

// The service's texts, read on one thread.
class ServiceReader {
public:
    explicit ServiceReader(std::vector<std::unique_ptr<Transfer>>& list) : list_(list) {}

    // Reads texts until `until` says stop or the patience runs out.
    template <class Until>
    bool ReadUntil(Until until) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!until()) {
            if (std::chrono::steady_clock::now() > end) return false;
            char* text = nullptr;
            if (!SendMsgExport(&text)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            Json::Value v;
            Json::Reader reader;
            const bool parsed = reader.parse(text, text + std::strlen(text), v, false);
            delete[] text;  // collected texts belong to the host
            if (parsed && v.isObject()) Take(v);
        }
        return true;
    }

    // A transfer command was posted; its reply comes in the same order.
    void Posted(size_t index) { posted_.push_back(index); }

    int last_rsp = -1;
    int last_result = -1;
    int strays = 0;      // results no transfer owns
    int refusals = 0;    // transfers the service did not start

private:
    void Take(const Json::Value& v) {
        if (v.isMember("notify")) {
            if (v["notify"].asUInt() != 1) return;  // progress
            const uint32_t handle = v["param"]["file_handle"].asUInt();
            auto it = holder_.find(handle);
            if (it == holder_.end()) {
                ++strays;
                return;
            }
            Transfer& t = *list_[it->second];
            holder_.erase(it);
            t.code = v["param"]["code"].asUInt();
            if (t.results.fetch_add(1) == 0) g_finished.Add();
            return;
        }
        last_rsp = v["rsp"].asInt();
        last_result = v["result"].asInt();
        if ((last_rsp == 6 || last_rsp == 8) && !posted_.empty()) {
            const size_t index = posted_.front();
            posted_.pop_front();
            if (last_result != 0) {
                ++refusals;
                return;
            }
            const Json::Value& param = v["param"];
            holder_[param[last_rsp == 6 ? "pfile_handle" : "pcfile_handle"].asUInt()] = index;
        }
    }

    std::vector<std::unique_ptr<Transfer>>& list_;
    std::deque<size_t> posted_;
    std::map<uint32_t, size_t> holder_;  // handle -> transfer holding it now
};

std::string TransferCommand(const Transfer& t, size_t index) {
    const std::string sno = std::to_string(index + 100);
    if (t.upload) {
        return R"({"cmd": 6, "sno": )" + sno + R"(, "param": {"up_file_info": {"file_path": )" + Quoted(t.path) +
               R"(, "file_name": )" + Quoted(t.name) + R"(, "parent_id": "0", "resume_file_id": "",
               "resume_up_url": "", "resume_down_url": "", "resume_md5": "", "resume_signature": "",
               "file_type": "", "operation_token": "", "group_id": ""}}})";
    }
    return R"({"cmd": 8, "sno": )" + sno + R"(, "param": {"down_file_info": {"pcfile_path": )" + Quoted(t.path) +
           R"(, "pcfile_down_url": )" + Quoted(t.url) +
           R"(, "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})";
}

int RunJson(char** argv, std::vector<std::unique_ptr<Transfer>>& list, bool parallel, kem_bench::Span& took) {
    if (ServiceStartup() != 0) return kem_bench::HostFail(kHost, "ServiceStartup", 0);
    ServiceReader reader(list);
    int failed = 0;
    auto command = [&](const std::string& text, int rsp) {
        Post(text);
        reader.last_rsp = -1;
        if (!reader.ReadUntil([&] { return reader.last_rsp == rsp; }) || reader.last_result != 0) {
            failed = kem_bench::HostFail(kHost, ("command " + std::to_string(rsp)).c_str(),
                                         static_cast<uint32_t>(reader.last_result));
        }
    };
    const std::string extra = std::strcmp(argv[5], "-") != 0 ? kem_bench::ReadText(argv[5]) : std::string();
    if (!extra.empty()) {
        command(R"({"cmd": 25, "sno": 1, "param": {"certs_num": 1, "system_trustcas": [)" + Quoted(extra) + "]}}", 25);
    }
    if (failed == 0) {
        command(R"({"cmd": 4, "sno": 2, "param": {"pst_login_info": {"en_tls_mode": 2, "st_tls_para": {"ca_cert_path": )" +
                    Quoted(argv[2]) + R"(, "client_cert_path": "", "client_cert_type": "", "client_key_path": "",
                "client_key_kype": "", "client_priv_keypw": ""}, "local_ip": "127.0.0.1", "time_out": 60, "try_connect_time_out": 10,
                "encry_trans": 1, "en_server_mode": 1, "https_ser_list": {"server_url": [{"host_ip": "127.0.0.1",
                "pc_url": )" + Quoted(argv[1]) + R"(, "ui_host_port": 443, "en_tls_mode": 2}], "ul_cnt": 1}}, "log_file_size": {"login_name": )" +
                    Quoted(argv[3]) + R"(, "pass_word": )" + Quoted(argv[4]) + R"(, "app_name": "", "login_type": "", "device_type": "pc",
                "device_name": "bench-host", "device_os": "linux", "device_sn": "BENCH-0001", "device_version": "1.0.0"}}})",
                4);
    }
    const kem_bench::Mark start = kem_bench::Now();
    for (size_t i = 0; i < list.size() && failed == 0; ++i) {
        reader.Posted(i);
        Post(TransferCommand(*list[i], i));
        if (!parallel && !reader.ReadUntil([&] { return list[i]->results.load() > 0 || reader.refusals > 0; })) {
            failed = kem_bench::HostFail(kHost, "wait", 0);
        }
    }
    const size_t count = list.size();
    auto all = [&] {
        size_t done = 0;
        for (const auto& t : list) done += t->results.load() > 0 ? 1 : 0;
        return done == count || reader.refusals > 0;
    };
    if (failed == 0 && !reader.ReadUntil(all)) {
        size_t done = 0;
        for (const auto& t : list) done += t->results.load() > 0 ? 1 : 0;
        std::fprintf(stderr, "%s: %zu of %zu results came through the service\n", kHost, done, count);
        failed = kem_bench::HostFail(kHost, "wait", 0);
    }
    took = kem_bench::Since(start);
    if (reader.refusals > 0) failed = kem_bench::HostFail(kHost, "a transfer command", 0);
    // Room for a second result, were one to come.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    reader.ReadUntil([&] { return std::chrono::steady_clock::now() > grace; });
    if (reader.strays > 0) {
        std::fprintf(stderr, "%s: %d results for no running transfer\n", kHost, reader.strays);
        failed = 1;
    }
    Post(R"({"cmd": 5, "sno": 3})");
    reader.last_rsp = -1;
    reader.ReadUntil([&] { return reader.last_rsp == 5; });
    ServiceShutDown();
    return failed;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 9) {
        std::fprintf(stderr,
                     "usage: %s <server URL> <CA file> <login> <password> <extra CA|-> <list> c|json parallel|serial\n",
                     argv[0]);
        return 2;
    }
    const std::string via = argv[7];
    const bool parallel = std::strcmp(argv[8], "parallel") == 0;
    const std::string prefix = "conc-" + via + "-" + argv[8] + "-" +
                               std::to_string(static_cast<long long>(kem_bench::Seconds() * 1000)) + "-";
    auto list = ReadList(argv[6], prefix);
    if (list.empty()) return kem_bench::HostFail(kHost, "reading the list", 0);

    kem_bench::Span took{0, 0};
    int failed = via == "json" ? RunJson(argv, list, parallel, took) : RunC(argv, list, parallel, took);

    size_t ups = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const Transfer& t = *list[i];
        ups += t.upload ? 1 : 0;
        const char* what = nullptr;
        if (t.results.load() != 1) {
            what = t.results.load() == 0 ? "no result" : "more than one result";
        } else if (t.code.load() != 0) {
            what = "failed";
        } else if (!t.upload && !SameBytes(t.path, t.expect)) {
            what = "wrong bytes";
        }
        if (what != nullptr) {
            std::fprintf(stderr, "%s: transfer %zu (%s %s): %s, code 0x%08x\n", kHost, i, t.upload ? "up" : "down",
                         t.upload ? t.path.c_str() : t.url.c_str(), what, t.code.load());
            failed = 1;
        }
    }
    if (failed != 0) return 1;
    char extra[96];
    std::snprintf(extra, sizeof extra, "transfers=%zu uploads=%zu downloads=%zu", list.size(), ups, list.size() - ups);
    kem_bench::Report(took, extra);
    return 0;
}
