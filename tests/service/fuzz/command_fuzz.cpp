// Feeds arbitrary bytes to the service as command texts, through the
// inbound ring and the dispatcher, with exports that hand out every kind of
// result. Any crash, sanitizer report, leak, reply that is not a JSON object,
// or result that is never given back is a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "service/kemservice.h"
#include "stub_exports.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

kemOffLineFileService* Service() {
    static kemOffLineFileService* service = new kemOffLineFileService;
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kemOffLineFileService* service = Service();
    service_stub::Reset();  // keeps the stand-in's call log from growing
    service_stub::SetOutputs(service_stub::FullOutputs(3, 1));
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!service->PushInMsg(&text[0], size)) {
        return 0;
    }
    Check(text.find_first_not_of('\0') == std::string::npos, "the host's bytes are wiped");
    char* request = nullptr;
    size_t len = 0;
    Check(service->Channel().PopIn(&request, &len), "queued request pops");
    Check(len == size && request[len] == '\0', "request copied whole with NUL");
    service->HandleMessage(request);
    MsgQueue::WipeAndFree(request, len);

    char* out = nullptr;
    while (service->PopOutMsg(&out)) {
        Json::Value v;
        Json::Reader reader;
        Check(reader.parse(std::string(out), v, false) && v.isObject(), "reply is a JSON object");
        Check(v.isMember("description") && v.isMember("rsp") && v.isMember("result"), "reply head");
        delete[] out;
    }
    Check(service_stub::Outstanding() == 0, "every result given back");
    return 0;
}
