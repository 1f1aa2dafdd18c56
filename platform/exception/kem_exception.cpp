// Exception reporter: the host-facing facility is a record of reports that
// always returns to the caller. Tests read the record through
// kem_exception_testing.h.

#include "platform/exception/kem_exception.h"

#include <mutex>
#include <utility>

#include "platform/exception/kem_exception_testing.h"

namespace {

// Bounded, so that a host that never reads the record does not grow it for ever.
constexpr size_t kMaxKeptReports = 1024;

std::mutex& ReportMutex() {
    static std::mutex* m = new std::mutex;  // lives for the whole process
    return *m;
}

std::vector<kem_testing::ExceptionReport>& Reports() {
    static auto* r = new std::vector<kem_testing::ExceptionReport>;
    return *r;
}

void Keep(kem_testing::ExceptionReport report) {
    std::lock_guard<std::mutex> lock(ReportMutex());
    auto& reports = Reports();
    if (reports.size() >= kMaxKeptReports) {
        reports.erase(reports.begin());
    }
    reports.push_back(std::move(report));
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void kem_exception_raise_param_null_ptr(const char* pcArgName, const char* pcFuncName, const char* pcModule) {
    Keep({kem_testing::ExceptionReport::kParamNullPtr, Text(pcArgName), 0, Text(pcFuncName), Text(pcModule)});
}

void kem_exception_raise_interface_err(const char* pcArgName, uint32_t uiValue, const char* pcFuncName,
                                       const char* pcModule) {
    Keep({kem_testing::ExceptionReport::kInterfaceErr, Text(pcArgName), uiValue, Text(pcFuncName),
          Text(pcModule)});
}

namespace kem_testing {

std::vector<ExceptionReport> TakeExceptionReports() {
    std::lock_guard<std::mutex> lock(ReportMutex());
    std::vector<ExceptionReport> out;
    out.swap(Reports());
    return out;
}

}  // namespace kem_testing
