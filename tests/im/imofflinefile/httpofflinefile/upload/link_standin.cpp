// Linked into the upload programs that script the share-link chain after a
// mode-1 upload (the end-to-end program keeps the real chain).
#include "upload_fixture.h"

namespace {

[[maybe_unused]] const bool kLinkStandInInstalled = [] {
    upload_testing::InstallLinkStandIn();
    return true;
}();

}  // namespace
