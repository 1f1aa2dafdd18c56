// Credentials held enciphered: round trips at the block boundaries, the size
// rule, fresh keys, and the cipher layer under the helpers (AES-256-CBC known
// answer, refused lengths, too-small outputs, failed deciphering).

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "platform/cipher/kem_crypt.h"

namespace {

// Tells generated key material from untouched or wiped arrays. An empty range would count as all
// zero, so the callers pass whole arrays.
bool AllZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Byte i is i * 31 + 7 modulo 256: 7, 38, 69 and so on, wrapping at i = 9 to 30. As 31 is odd, no
// value repeats within 256 bytes, so a block shifted or swapped by the round trip would not
// compare equal.
std::vector<unsigned char> Pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

TEST(CommonCrypt, RoundTripsAtBlockBoundaries) {
    // Lengths sit just below, on and just above multiples of 16. The last, 511, is the longest
    // text whose padded form, (511 / 16 + 1) * 16 = 512, still fits the cipher array; 512 would
    // need 528.
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 495u, 496u, 511u}) {
        const std::vector<unsigned char> plain = Pattern(len);
        unsigned char key[32] = {};
        unsigned char iv[16] = {};
        unsigned char cipher[512] = {};
        // In and out: the room in the output on entry, the number of cipher bytes on return.
        uint32_t cipherLen = sizeof cipher;
        ASSERT_EQ(0u, Offline_CommonEncrypt(plain.data(), static_cast<uint32_t>(len), key, sizeof key, iv,
                                            sizeof iv, cipher, &cipherLen))
            << len;
        // Padding adds at least one byte, so an exact multiple grows by a whole block: 15 gives
        // 16, 16 gives 32, and empty text still gives 16.
        EXPECT_EQ((len / 16 + 1) * 16, cipherLen) << len;
        EXPECT_FALSE(AllZero(key, sizeof key));
        EXPECT_FALSE(AllZero(iv, sizeof iv));
        // Shorter texts have no full 16 bytes to compare, and memcmp would read past the end of
        // the vector.
        if (len >= 16) {
            EXPECT_NE(0, memcmp(plain.data(), cipher, 16)) << "plain text left in the clear";
        }

        unsigned char back[512] = {};
        uint32_t backLen = sizeof back;
        // Deciphering needs the key and IV that the encrypt call produced for this very text; they
        // are outputs there and inputs here.
        ASSERT_EQ(0u, Offline_CommonDecrypt(cipher, cipherLen, key, sizeof key, iv, sizeof iv, back, &backLen))
            << len;
        ASSERT_EQ(len, backLen);
        if (len > 0) {
            EXPECT_EQ(0, memcmp(plain.data(), back, len)) << len;
        }
        // The index is at most 511, inside the array. The check also shows that no padding byte is
        // left behind the text: for 15 bytes that would be 0x01 at index 15.
        EXPECT_EQ(0, back[len]) << "a zeroed output keeps the text NUL-terminated";
    }
}

TEST(CommonCrypt, OutputSizeRule) {
    // Each successful row offers exactly the padded size. The refused ones offer one byte too few,
    // or, as in 15 bytes in 15 and 512 in 512, room for the text but not for its padding.
    const struct {
        uint32_t plainLen;
        uint32_t room;
        uint32_t result;
    } cases[] = {
        {16, 31, 1}, {16, 32, 0}, {15, 15, 1}, {15, 16, 0}, {0, 15, 1}, {0, 16, 0}, {512, 512, 1},
    };
    const std::vector<unsigned char> plain = Pattern(512);
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the check below: zeros found after a refusal must come
        // from the call itself, not from the declaration.
        unsigned char key[32];
        unsigned char iv[16];
        // One guard byte beyond the announced room, so that a write past the limit changes 0xEE
        // instead of leaving the vector.
        std::vector<unsigned char> out(c.room + 1, 0xEE);
        uint32_t outLen = c.room;
        EXPECT_EQ(c.result, Offline_CommonEncrypt(plain.data(), c.plainLen, key, sizeof key, iv, sizeof iv,
                                                  out.data(), &outLen))
            << c.plainLen << " bytes in " << c.room;
        if (c.result == 0) {
            EXPECT_EQ(c.room, outLen);
        } else {
            // A refusal leaves the length as the caller set it and does not report the size
            // needed.
            EXPECT_EQ(c.room, outLen);
            EXPECT_TRUE(AllZero(key, sizeof key)) << "unused key material is wiped";
            EXPECT_TRUE(AllZero(iv, sizeof iv));
        }
        EXPECT_EQ(0xEE, out[c.room]) << "nothing written past the room";
    }
}

// Both calls encipher the same 10 bytes, terminator included, so a difference between the outputs
// can come only from the key and IV. A chance match of 16 random bytes is too rare to matter.
TEST(CommonCrypt, EveryValueGetsItsOwnKeyAndIv) {
    const unsigned char secret[] = "pass word";
    unsigned char key1[32], iv1[16], out1[512];
    unsigned char key2[32], iv2[16], out2[512];
    uint32_t len1 = sizeof out1;
    uint32_t len2 = sizeof out2;
    ASSERT_EQ(0u, Offline_CommonEncrypt(secret, sizeof secret, key1, 32, iv1, 16, out1, &len1));
    ASSERT_EQ(0u, Offline_CommonEncrypt(secret, sizeof secret, key2, 32, iv2, 16, out2, &len2));
    EXPECT_NE(0, memcmp(key1, key2, 32));
    EXPECT_NE(0, memcmp(iv1, iv2, 16));
    EXPECT_NE(0, memcmp(out1, out2, len1));
}

TEST(CommonCrypt, DecryptFailuresReturnTheCipherCode) {
    // 19 characters and the terminator make the 20 bytes used below, which pad to two blocks, 32
    // bytes.
    const unsigned char secret[] = "0123456789abcdefXYZ";
    unsigned char key[32], iv[16], cipher[512];
    uint32_t cipherLen = sizeof cipher;
    ASSERT_EQ(0u, Offline_CommonEncrypt(secret, 20, key, 32, iv, 16, cipher, &cipherLen));
    ASSERT_EQ(32u, cipherLen);

    unsigned char out[64];
    memset(out, 0xEE, sizeof out);
    uint32_t outLen = sizeof out;
    // Padded cipher text is a non-empty multiple of 16, so 31 and 0 are both refused before any
    // text comes out.
    EXPECT_EQ(KEM_CRYPT_ERR_CIPHER, Offline_CommonDecrypt(cipher, 31, key, 32, iv, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_CIPHER, Offline_CommonDecrypt(cipher, 0, key, 32, iv, 16, out, &outLen));
    // A 16-byte key would suit AES-128, but here only the key length differs from the good call,
    // and it is refused.
    EXPECT_EQ(KEM_CRYPT_ERR_KEY_LEN, Offline_CommonDecrypt(cipher, 32, key, 16, iv, 16, out, &outLen));
    // The limit is the real plain length, not the 32 cipher bytes: 19 is one short, while 20
    // succeeds below.
    outLen = 19;
    EXPECT_EQ(KEM_CRYPT_ERR_BUFFER_SMALL, Offline_CommonDecrypt(cipher, 32, key, 32, iv, 16, out, &outLen));
    EXPECT_EQ(19u, outLen);
    // Covers every refused call since the memset, not just the last one.
    for (unsigned char b : out) ASSERT_EQ(0xEE, b) << "no plain text reaches a refused output";
    outLen = 20;
    EXPECT_EQ(0u, Offline_CommonDecrypt(cipher, 32, key, 32, iv, 16, out, &outLen));
    EXPECT_EQ(0, memcmp(secret, out, 20));
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first two blocks.
const unsigned char kNistKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kNistIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const unsigned char kNistPlain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                                      0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                                      0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
// Holds the two data blocks without padding, so the test compares just the first 32 of the 48
// bytes produced.
const unsigned char kNistCipher[32] = {0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba, 0x77, 0x9e, 0xab,
                                       0xfb, 0x5f, 0x7b, 0xfb, 0xd6, 0x9c, 0xfc, 0x4e, 0x96, 0x7e, 0xdb,
                                       0x80, 0x8d, 0x67, 0x9f, 0x77, 0x7b, 0xc6, 0x70, 0x2c, 0x7d};

TEST(CipherLayer, AlgorithmZeroIsAes256CbcWithPkcs7) {
    EXPECT_EQ(16u, KEM_CRYPT_GetblockSize(0));
    // Zero stands for an unknown algorithm, so callers must check it before dividing by the block
    // size.
    EXPECT_EQ(0u, KEM_CRYPT_GetblockSize(1));

    unsigned char out[64];
    uint32_t outLen = sizeof out;
    ASSERT_EQ(0u, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 16, kNistPlain, 32, out, &outLen));
    ASSERT_EQ(48u, outLen);  // a whole padding block follows
    EXPECT_EQ(0, memcmp(kNistCipher, out, 32));

    unsigned char back[48];
    uint32_t backLen = sizeof back;
    ASSERT_EQ(0u, KEM_CPYPT_Decrypt(0, kNistKey, 32, kNistIv, 16, out, 48, back, &backLen));
    EXPECT_EQ(32u, backLen);
    EXPECT_EQ(0, memcmp(kNistPlain, back, 32));

    // Another key: the padding no longer checks out (fixed inputs, fixed result).
    unsigned char otherKey[32];
    memcpy(otherKey, kNistKey, 32);
    otherKey[0] ^= 1;
    // The successful call above lowered the length to 32; restoring the full room keeps a small
    // buffer from being the reason for the failure.
    backLen = sizeof back;
    EXPECT_EQ(KEM_CRYPT_ERR_CIPHER, KEM_CPYPT_Decrypt(0, otherKey, 32, kNistIv, 16, out, 48, back, &backLen));
}

// Each refused call departs from a valid one in a single argument, so its code can be tied to that
// argument. The order of checks when several are wrong is not pinned down.
TEST(CipherLayer, RefusesWrongArguments) {
    unsigned char out[64];
    uint32_t outLen = sizeof out;
    const unsigned char* p = kNistPlain;
    EXPECT_EQ(KEM_CRYPT_ERR_KEY_LEN, KEM_CPYPT_Encrypt(0, kNistKey, 16, kNistIv, 16, p, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_KEY_LEN, KEM_CPYPT_Encrypt(0, kNistKey, 33, kNistIv, 16, p, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_IV_LEN, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 8, p, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_ALGORITHM, KEM_CPYPT_Encrypt(1, kNistKey, 32, kNistIv, 16, p, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_PARAM, KEM_CPYPT_Encrypt(0, nullptr, 32, kNistIv, 16, p, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_PARAM, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 16, nullptr, 16, out, &outLen));
    EXPECT_EQ(KEM_CRYPT_ERR_PARAM, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 16, p, 16, out, nullptr));
    // 16 plain bytes pad to 32, so 31 is one short, and the length must stay 31 afterwards.
    outLen = 31;
    EXPECT_EQ(KEM_CRYPT_ERR_BUFFER_SMALL, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 16, p, 16, out, &outLen));
    EXPECT_EQ(31u, outLen);
    outLen = 16;
    // A null input is accepted when its length is 0, unlike the null with length 16 above. The
    // result is one block of pure padding, which exactly fills the 16 bytes offered.
    EXPECT_EQ(0u, KEM_CPYPT_Encrypt(0, kNistKey, 32, kNistIv, 16, nullptr, 0, out, &outLen));
    EXPECT_EQ(16u, outLen);
}

TEST(CipherLayer, RandomFillsTheBuffer) {
    unsigned char a[64] = {};
    unsigned char b[64] = {};
    EXPECT_EQ(0u, KEM_CPYPT_RealRandom(a, sizeof a));
    EXPECT_EQ(0u, KEM_CPYPT_RealRandom(b, sizeof b));
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    // Asking for zero bytes succeeds, while a null buffer with a nonzero length must fail.
    EXPECT_EQ(0u, KEM_CPYPT_RealRandom(a, 0));
    EXPECT_NE(0u, KEM_CPYPT_RealRandom(nullptr, 16));
}

}  // namespace
