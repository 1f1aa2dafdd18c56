// A recording stand-in of the library's exported functions, linked into the
// service's unit tests in place of the engine: every call is recorded with
// every field of the records it was given, and answers what the test set.
#ifndef KEM_TESTS_SERVICE_STUB_EXPORTS_H
#define KEM_TESTS_SERVICE_STUB_EXPORTS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/kem_offlinefile.h"

namespace service_stub {

// One call: the export's name and its arguments as "key" -> text. Texts are
// recorded as they are, a NULL text as "<null>".
struct Call {
    std::string name;
    std::map<std::string, std::string> args;
};

void Reset();  // forgets calls, results, outputs and hooks
std::vector<Call> Calls();
std::vector<Call> CallsOf(const std::string& name);

// The result an export answers (0 unless set).
void SetResult(const std::string& name, uint32_t rc);

// What the exports hand out. Texts and records are heap copies that the
// service must give back; Outstanding() counts those not yet released.
struct Outputs {
    uint32_t handle = 0;                 // upload, download
    uint32_t login_result = 0;           // login, initlogin
    bool texts = false;                  // resume texts, URLs, links
    bool folder = false;                 // folder and file results
    bool http_error = false;             // error result texts
    bool http_full = false;              // error texts filling their buffers, no NUL
    int files = 0;                       // listing: file nodes
    int folders = 0;                     // listing: folder nodes
    bool directory = false;              // listing result at all
    int versions = 0;                    // version nodes
    bool version_list = false;           // version result at all
};
void SetOutputs(const Outputs& outputs);
// Outputs of every kind: texts, records, a listing of two files and a
// folder, and `versions` version nodes; transfers answer `handle`.
Outputs FullOutputs(uint32_t handle, int versions);
int Outstanding();

// Runs inside the named export, on its thread, before it returns.
void SetHook(const std::string& name, std::function<void()> hook);

// The callbacks and user data of the last transfer started.
struct Transfer {
    offLineProgNotifyFunc prog = nullptr;
    offLineRspNotifyFunc rsp = nullptr;
    void* user = nullptr;
};
Transfer LastTransfer();

}  // namespace service_stub

#endif  // KEM_TESTS_SERVICE_STUB_EXPORTS_H
