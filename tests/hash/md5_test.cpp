// MD5 through the exported functions: the RFC 1321 suite fed whole and in
// pieces, the wiped context, empty updates, the 64-bit bit count, and random
// splits against OpenSSL's digest.

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zr_md5.h"

namespace {

// Feeds bytes through ZR_MD5Init, ZR_MD5Update and ZR_MD5Final in different ways and compares the
// digests as lowercase hex, either with fixed values or with EVP_Digest over the same data. A
// digest needs Init, then zero or more Updates, then Final; Final clears the caller's context, so
// another digest starts with Init again. Some tests also read the context directly, both its count
// words and its raw bytes.
std::string Hex(const unsigned char* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// MD5 of data fed in pieces of `piece` bytes (0: all at once).
std::string Md5Pieces(const std::string& data, size_t piece) {
    ZR_MD5_CTX ctx;
    ZR_MD5Init(&ctx);
    auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(data.data()));
    size_t left = data.size();
    // For empty data the step of 1 is never used: the loop does not run and Final follows Init
    // directly. Otherwise 80 bytes in pieces of 63 go in as 63 and then 17.
    const size_t step = piece == 0 ? (left == 0 ? 1 : left) : piece;
    while (left > 0) {
        const size_t n = left < step ? left : step;
        ZR_MD5Update(&ctx, p, static_cast<uint32_t>(n));
        p += n;
        left -= n;
    }
    unsigned char digest[16];
    ZR_MD5Final(digest, &ctx);
    return Hex(digest, sizeof digest);
}

std::string OpenSslMd5(const unsigned char* data, size_t n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(data, n, digest, &len, EVP_md5(), nullptr));
    return Hex(digest, len);
}

struct RfcCase {
    const char* input;
    const char* digest;
};

const RfcCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcSuiteWholeAndInPieces) {
    for (const RfcCase& c : kRfcSuite) {
        // 63, 64 and 65 lie around the 64-byte block. With the 80-byte input, pieces of 63
        // complete the block with the first byte of the second piece, while the first piece of 65
        // fills a block and leaves one byte buffered.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
            EXPECT_EQ(c.digest, Md5Pieces(c.input, piece)) << '"' << c.input << "\" in pieces of " << piece;
        }
    }
}

TEST(Md5, FinalWipesTheWholeContext) {
    ZR_MD5_CTX ctx;
    ZR_MD5Init(&ctx);
    unsigned char data[100];
    memset(data, 0x5A, sizeof data);
    ZR_MD5Update(&ctx, data, 37);  // leaves bytes in the buffer
    unsigned char digest[16];
    ZR_MD5Final(digest, &ctx);

    const unsigned char zeros[sizeof(ZR_MD5_CTX)] = {};
    // The comparison spans the whole struct, so the count and buffered input must be zero too,
    // while the digest checked next has to survive outside the context.
    EXPECT_EQ(0, memcmp(&ctx, zeros, sizeof ctx));
    EXPECT_EQ(OpenSslMd5(data, 37), Hex(digest, 16));
}

TEST(Md5, UpdateOfZeroBytesChangesNothing) {
    ZR_MD5_CTX ctx;
    ZR_MD5Init(&ctx);
    unsigned char data[70];
    memset(data, 'q', sizeof data);
    ZR_MD5Update(&ctx, data, 70);  // one block done, six bytes buffered

    ZR_MD5_CTX before;
    memcpy(&before, &ctx, sizeof ctx);
    ZR_MD5Update(&ctx, data, 0);
    ZR_MD5Update(&ctx, nullptr, 0);
    // Comparing raw bytes catches a change to the state, the count or the six buffered bytes, even
    // one that would leave the digest the same.
    EXPECT_EQ(0, memcmp(&before, &ctx, sizeof ctx));
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    ZR_MD5_CTX ctx;
    ZR_MD5Init(&ctx);
    // Pretend 2^32 - 512 bits went before (a block boundary), then add 512.
    ctx.count[0] = 0xFFFFFE00u;
    unsigned char block[64] = {};
    // 64 bytes are 512 bits, and 0xFFFFFE00 + 512 is 2^32, so the low word wraps to 0 and one is
    // carried into the high word.
    ZR_MD5Update(&ctx, block, sizeof block);
    EXPECT_EQ(0u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
    ZR_MD5Update(&ctx, block, 3);
    EXPECT_EQ(24u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
}

TEST(Md5, RandomSplitsMatchOpenSsl) {
    // The constant seed gives the same data and splits on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20240601u);
    std::vector<unsigned char> data(5000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());

    for (int round = 0; round < 200; ++round) {
        const size_t total = rng() % data.size();
        ZR_MD5_CTX ctx;
        ZR_MD5Init(&ctx);
        size_t done = 0;
        while (done < total) {
            // Pieces are 0 to 199 bytes long, so empty updates occur among the others; the next
            // line trims the last piece to end exactly at total.
            size_t n = rng() % 200;
            if (n > total - done) n = total - done;
            ZR_MD5Update(&ctx, data.data() + done, static_cast<uint32_t>(n));
            done += n;
        }
        unsigned char digest[16];
        ZR_MD5Final(digest, &ctx);
        ASSERT_EQ(OpenSslMd5(data.data(), total), Hex(digest, 16)) << "length " << total << ", round " << round;
    }
}

}  // namespace
