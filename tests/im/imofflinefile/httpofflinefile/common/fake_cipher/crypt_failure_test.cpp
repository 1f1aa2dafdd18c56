// Offline_CommonEncrypt and Offline_CommonDecrypt when the cipher layer
// misbehaves: failing random source, unknown block size, other block sizes,
// failing cipher calls. The layer here is a scripted fake.

#include <cstring>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "platform/cipher/kem_crypt.h"

namespace {

// Results the fake functions hand back, and counts of the calls they receive. The defaults
// describe a working layer with 16-byte blocks, so a test sets just the part that should
// misbehave.
struct Script {
    uint32_t randomResults[2] = {0, 0};  // key call, IV call
    int randomCalls = 0;
    uint32_t blockSize = 16;
    uint32_t encryptResult = 0;
    uint32_t decryptResult = 0;
    int encryptCalls = 0;
};
Script g_script;

}  // namespace

// Fills the buffer even when it reports failure. Nonzero bytes are thus in the key and IV, and the
// wipe checks can't pass merely because the arrays began as zeros. Calls after the second succeed.
uint32_t KEM_CPYPT_RealRandom(unsigned char* pucBuffer, uint32_t uiLength) {
    memset(pucBuffer, 0xAB, uiLength);
    const int call = g_script.randomCalls++;
    return call < 2 ? g_script.randomResults[call] : 0;
}

uint32_t KEM_CRYPT_GetblockSize(uint32_t) {
    return g_script.blockSize;
}

uint32_t KEM_CPYPT_Encrypt(uint32_t, const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                           const unsigned char*, uint32_t uiInLen, unsigned char* pucOut, uint32_t* puiOutLen) {
    ++g_script.encryptCalls;
    if (g_script.encryptResult != 0) {
        return g_script.encryptResult;
    }
    // Same padding rule as the real layer: 16 bytes with 8-byte blocks need (16 / 8 + 1) * 8 = 24.
    // The room in puiOutLen is not checked here, so the helper has to refuse small buffers before
    // calling.
    const uint32_t need = (uiInLen / g_script.blockSize + 1) * g_script.blockSize;
    memset(pucOut, 0xC5, need);
    *puiOutLen = need;
    return 0;
}

uint32_t KEM_CPYPT_Decrypt(uint32_t, const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                           const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    return g_script.decryptResult;
}

namespace {

class CryptOverFakeLayer : public ::testing::Test {
protected:
    // Tests also call this midway to start a new scenario. It resets the script and its counters
    // but not key_, iv_ or out_.
    void SetUp() override { g_script = Script(); }

    uint32_t Encrypt(uint32_t plainLen, uint32_t room) {
        outLen_ = room;
        return Offline_CommonEncrypt(plain_, plainLen, key_, sizeof key_, iv_, sizeof iv_, out_, &outLen_);
    }
    bool KeyAndIvWiped() const {
        for (unsigned char b : key_) if (b != 0) return false;
        for (unsigned char b : iv_) if (b != 0) return false;
        return true;
    }

    unsigned char plain_[64] = {};
    unsigned char key_[32] = {};
    unsigned char iv_[16] = {};
    unsigned char out_[512] = {};
    uint32_t outLen_ = 0;
};

// 0x10 | 0x03 gives 0x13, so neither code hides the other. The second scenario fails the IV alone,
// and the good key must be wiped too.
TEST_F(CryptOverFakeLayer, RandomFailureReturnsBothResultsOredTogether) {
    g_script.randomResults[0] = 0x10;
    g_script.randomResults[1] = 0x03;
    EXPECT_EQ(0x13u, Encrypt(16, 512));
    EXPECT_EQ(2, g_script.randomCalls) << "the IV is asked for even after the key failed";
    EXPECT_EQ(0, g_script.encryptCalls);
    EXPECT_TRUE(KeyAndIvWiped());

    SetUp();
    g_script.randomResults[1] = 0x40;
    EXPECT_EQ(0x40u, Encrypt(16, 512));
    EXPECT_TRUE(KeyAndIvWiped());
}

// With a zero block size the padded length can't be computed, so the failure must come before the
// division and before any cipher call.
TEST_F(CryptOverFakeLayer, BlockSizeZeroIsAFailureNotADivision) {
    g_script.blockSize = 0;
    const uint32_t ret = Encrypt(16, 512);
    EXPECT_NE(0u, ret);
    EXPECT_NE(1u, ret) << "not the too-small answer: the buffer was big enough";
    EXPECT_EQ(0, g_script.encryptCalls);
    EXPECT_TRUE(KeyAndIvWiped());
}

// With 8-byte blocks, 16 bytes need 24 and 7 need 8. A rule fixed at 16 would demand 32 and 16 and
// refuse both successful calls.
TEST_F(CryptOverFakeLayer, SizeRuleFollowsTheLayersBlockSize) {
    g_script.blockSize = 8;
    EXPECT_EQ(1u, Encrypt(16, 23));
    EXPECT_EQ(0, g_script.encryptCalls);
    SetUp();
    g_script.blockSize = 8;
    EXPECT_EQ(0u, Encrypt(16, 24));
    EXPECT_EQ(24u, outLen_);
    SetUp();
    g_script.blockSize = 8;
    EXPECT_EQ(0u, Encrypt(7, 8));
}

// The random calls succeed here, so the key and IV were filled before the cipher failed and must
// still be wiped.
TEST_F(CryptOverFakeLayer, CipherCodesPassThroughUnchanged) {
    g_script.encryptResult = 0x0C000042u;
    EXPECT_EQ(0x0C000042u, Encrypt(10, 512));
    EXPECT_TRUE(KeyAndIvWiped());

    g_script.decryptResult = 0x0C000077u;
    uint32_t len = sizeof out_;
    EXPECT_EQ(0x0C000077u, Offline_CommonDecrypt(out_, 16, key_, 32, iv_, 16, out_, &len));
}

}  // namespace
