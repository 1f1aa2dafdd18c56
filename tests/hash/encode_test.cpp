// Base64 (RFC 4648 vectors and the room and NUL rules) and lowercase hex.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hash/encode.h"

namespace {

// Runs Base64Encode and HexEncodeLower on fixed inputs and checks both the reported length and the
// bytes around the output. Where a buffer is first filled with 'X', a surviving 'X' marks a byte
// the encoder left alone, and a NUL can only have come from the encoder. Bytes changes just the
// pointer type and copies nothing, so the input length always travels separately.
const unsigned char* Bytes(const char* s) {
    return reinterpret_cast<const unsigned char*>(s);
}

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* input;
        const char* text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        char out[32];
        memset(out, 'X', sizeof out);
        const int32_t n = Base64Encode(Bytes(c.input), static_cast<uint32_t>(strlen(c.input)), out, sizeof out);
        EXPECT_EQ(static_cast<int32_t>(strlen(c.text)), n) << c.input;
        EXPECT_STREQ(c.text, out) << c.input;
    }
    // Every byte value maps through the whole alphabet, "+" and "/" included.
    const unsigned char high[] = {0xFB, 0xFF, 0xBF};
    // In groups of six bits the three bytes read 111110 111111 111110 111111, which is 62, 63, 62,
    // 63 and so "+/+/".
    char out[8];
    EXPECT_EQ(4, Base64Encode(high, sizeof high, out, sizeof out));
    EXPECT_STREQ("+/+/", out);
}

TEST(Base64, RoomAndNulRulesAtTheSizeBoundaries) {
    unsigned char input[64];
    for (int i = 0; i < 64; ++i) input[i] = static_cast<unsigned char>(i * 7);

    // 64 bytes: 21 whole groups and one of a single byte, 88 characters.
    char out[100];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(88, Base64Encode(input, 64, out, 89));
    EXPECT_EQ("==", std::string(out + 86, 2));
    EXPECT_EQ('X', out[88]) << "a single spare byte takes no NUL";

    // Two spare bytes bring the NUL, one or none does not, so the result is a C string only when
    // the room exceeds the length by two or more.
    memset(out, 'X', sizeof out);
    EXPECT_EQ(88, Base64Encode(input, 64, out, 90));
    EXPECT_EQ('\0', out[88]);
    EXPECT_EQ(88u, strlen(out));

    memset(out, 'X', sizeof out);
    EXPECT_EQ(88, Base64Encode(input, 64, out, 88));
    EXPECT_EQ('X', out[88]);

    // 84 bytes of room: the groups that fit stay written, the result is -1.
    char full[100];
    ASSERT_EQ(88, Base64Encode(input, 64, full, sizeof full));
    memset(out, 'X', sizeof out);
    // 84 is 21 groups of four, so only the padded last group is missing; just the -1 tells this
    // from a complete text.
    EXPECT_EQ(-1, Base64Encode(input, 64, out, 84));
    EXPECT_EQ(std::string(full, 84), std::string(out, 84));
    EXPECT_EQ('X', out[84]);
}

TEST(Base64, ZeroBytesWriteOnlyTheNulWhenThereIsRoom) {
    char out[4];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(0, Base64Encode(Bytes(""), 0, out, 2));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('X', out[1]);

    memset(out, 'X', sizeof out);
    // A null input is accepted with length 0, while the same null with length 3 gives -1 below.
    EXPECT_EQ(0, Base64Encode(nullptr, 0, out, 1));
    EXPECT_EQ('X', out[0]);

    EXPECT_EQ(-1, Base64Encode(Bytes("abc"), 3, nullptr, 8));
    EXPECT_EQ(-1, Base64Encode(nullptr, 3, out, sizeof out));
}

TEST(HexEncodeLower, TwoLowercaseDigitsPerByteAndNoNul) {
    const unsigned char input[] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
    char out[16];
    memset(out, 'X', sizeof out);
    // The starting 99 shows that the function sets the length itself, also to 0 for empty input.
    uint32_t len = 99;
    HexEncodeLower(input, sizeof input, out, &len);
    EXPECT_EQ(12u, len);
    EXPECT_EQ("00017f80abff", std::string(out, 12));
    EXPECT_EQ('X', out[12]);

    len = 99;
    HexEncodeLower(input, 0, out, &len);
    EXPECT_EQ(0u, len);
}

}  // namespace
