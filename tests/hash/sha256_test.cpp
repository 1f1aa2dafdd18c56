// SHA-256: the FIPS 180-2 vectors through SHA256HexString, pieces against the
// whole, and the exact shape of the hexadecimal text.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hash/sha256.h"

namespace {

// Covers both ways to a SHA-256 digest: SHA256HexString, which writes text in one call and returns
// 0 on success, and the sequence SHA256Init, SHA256Update, SHA256Final, which gives raw bytes.
// Fixed vectors pin the first to known values, while the split test compares the second only with
// itself. HexString builds its result from a C string, so it relies on the terminating NUL.
std::string HexString(const std::string& data) {
    char out[SHA256_HEX_BYTES];
    EXPECT_EQ(0u, SHA256HexString(reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<uint32_t>(data.size()), out));
    return out;
}

TEST(Sha256, FipsVectorsInLowercaseHex) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.digest, HexString(c.input)) << "input of " << c.input.size() << " bytes";
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::mt19937 rng(7u);
    std::vector<unsigned char> data(3000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());

    // Padding adds at least nine bytes, a marker and an eight-byte length. So 55 bytes still fit
    // one 64-byte block (55 + 9 = 64) and 56 need a second; 119 and 120 are the same edge one
    // block later.
    for (size_t total : {size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119}, size_t{120},
                         size_t{3000}}) {
        unsigned char whole[SHA256_DIGEST_BYTES];
        SHA256_CTX ctx;
        SHA256Init(&ctx);
        SHA256Update(&ctx, data.data(), static_cast<uint32_t>(total));
        SHA256Final(whole, &ctx);

        for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
            unsigned char split[SHA256_DIGEST_BYTES];
            // The context was already finished for the whole digest, so it must be initialised
            // again before each split run.
            SHA256Init(&ctx);
            // The counter moves by a full piece even when the last one is short: 65 bytes in
            // pieces of 64 go in as 64 and 1, and the counter ends at 128.
            for (size_t done = 0; done < total; done += piece) {
                const size_t n = total - done < piece ? total - done : piece;
                SHA256Update(&ctx, data.data() + done, static_cast<uint32_t>(n));
            }
            SHA256Final(split, &ctx);
            EXPECT_EQ(0, memcmp(whole, split, sizeof whole)) << total << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, HexStringWritesSixtyFourCharactersAndOneNul) {
    char out[80];
    memset(out, 'X', sizeof out);
    const unsigned char data[] = {0x00, 0xFF};
    ASSERT_EQ(0u, SHA256HexString(data, sizeof data, out));
    EXPECT_EQ(64u, strlen(out));
    EXPECT_EQ(std::string::npos, std::string(out).find_first_not_of("0123456789abcdef"));
    // 64 digits and the NUL take indexes 0 to 64, so index 65 is the first byte that must stay
    // untouched.
    EXPECT_EQ('X', out[65]);

    EXPECT_NE(0u, SHA256HexString(data, sizeof data, nullptr));
    memset(out, 'X', sizeof out);
    // A null input with a nonzero length is refused before the first output byte is written.
    EXPECT_NE(0u, SHA256HexString(nullptr, 3, out));
    EXPECT_EQ('X', out[0]);
}

}  // namespace
