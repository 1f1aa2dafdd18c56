// Every synchronous drive operation as one row: how to call it and what
// its request and answers look like. Rows address fixed ids; tests that
// need real nodes script the server or make the nodes first.
#ifndef KEM_TESTS_DRIVE_DRIVE_OPS_H
#define KEM_TESTS_DRIVE_DRIVE_OPS_H

#include <functional>
#include <string>
#include <vector>

#include "drive_fixture.h"

namespace drive_testing {

struct DriveOp {
    std::string name;
    std::string method;
    std::string path;          // without query
    uint32_t refusedCode;      // answer to a 403 with an error body
    bool fillsHttpInfo;        // that refusal is copied into http_info
    int okStatus;              // an accepted status
    uint32_t emptyCode;        // answer to that status without a body
    // Calls the operation; every record it hands out is released again.
    std::function<uint32_t(OfflineHttpInfo*)> run;
};

constexpr int32_t kFolder = 105;
constexpr int32_t kFile = 106;
constexpr int32_t kDest = 107;
constexpr const char* kGroup = "2002";

// The rows for the server mode; user is the logged-in user's id.
std::vector<DriveOp> DriveOps(int mode, const std::string& user);

void FreeFolderInfo(OfflineFolderInfo* info);
void FreeFileInfo(OfflineFileInfo* info);

}  // namespace drive_testing

#endif  // KEM_TESTS_DRIVE_DRIVE_OPS_H
