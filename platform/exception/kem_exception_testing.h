/*
 * kem_exception_testing.h - lets tests see the reports made through
 * kem_exception.h. Not part of the shared library's exports.
 */
#ifndef KEM_EXCEPTION_TESTING_H
#define KEM_EXCEPTION_TESTING_H

#include <stdint.h>

#include <string>
#include <vector>

namespace kem_testing {

struct ExceptionReport {
    enum Kind { kParamNullPtr, kInterfaceErr } kind;
    std::string arg;
    uint32_t value;
    std::string function;
    std::string module;
};

// Reports made since the last call, oldest first; the record is emptied.
std::vector<ExceptionReport> TakeExceptionReports();

}  // namespace kem_testing

#endif /* KEM_EXCEPTION_TESTING_H */
