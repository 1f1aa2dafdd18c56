// The MD5 pass an upload to a cloud-drive server makes before its pre-upload
// (the whole-file digest, then the leading-block digest) over one local file,
// as the engine runs it, with the wall and CPU time it took.
//
//   scripts/bench file_md5_bench <file> [<expected whole-file MD5>]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflineimpl.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [<expected MD5>]\n", argv[0]);
        return 2;
    }
    CHTTPOfflineImpl& engine = CHTTPOfflineImpl::Instance();
    const kem_bench::Mark start = kem_bench::Now();
    char* whole = engine.GetFileMd5(argv[1], 0, EN_OFFLINE_MD5_TOTAL);
    char* block = engine.GetFileMd5(argv[1], 0, EN_OFFLINE_MD5_BLOCK);
    const kem_bench::Span took = kem_bench::Since(start);
    int rc = 0;
    if (whole == nullptr) {
        std::fprintf(stderr, "file_md5_bench: no digest of %s\n", argv[1]);
        rc = 1;
    } else if (argc >= 3 && std::strcmp(whole, argv[2]) != 0) {
        std::fprintf(stderr, "file_md5_bench: digest %s, expected %s\n", whole, argv[2]);
        rc = 1;
    } else {
        const std::string extra = std::string("md5=") + whole;
        kem_bench::Report(took, extra.c_str());
    }
    std::free(whole);
    std::free(block);
    return rc;
}
