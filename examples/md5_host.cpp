// A host of the MD5 exports: includes only the public header, links the
// shared library, and prints the MD5 of its argument in lowercase hex (of an
// RFC 1321 test string when started without one).
//
//   md5_host [text]

#include <cstdio>
#include <cstring>

#include "zr_md5.h"

int main(int argc, char** argv) {
    static const char kDefault[] =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const char* text = argc > 1 ? argv[1] : kDefault;

    ZR_MD5_CTX context;
    unsigned char digest[16];
    ZR_MD5Init(&context);
    ZR_MD5Update(&context, reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
                 static_cast<uint32_t>(strlen(text)));
    ZR_MD5Final(digest, &context);

    for (unsigned char byte : digest) {
        std::printf("%02x", byte);
    }
    std::printf("\n");
    return 0;
}
