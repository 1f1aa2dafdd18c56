// SHA-256 (FIPS 180-2). The compression reads each block as big-endian words
// into a sixteen-word message schedule that is rolled in place and wiped when
// the block is done.

#include "hash/sha256.h"

#include <cstddef>

#include "hash/encode.h"
#include "hash/blockfeed.h"
#include "platform/osad/osad.h"

namespace {

// Hashes a byte stream into a 32-byte digest, with all progress held in a context the caller owns.
// Init sets the byte count and chaining words; Update advances the count and lets FeedBlocks pass
// whole blocks to Sha256Blocks and keep the tail in the context's buffer. Final pads by calling
// Update again, writes the digest and zeroes the context, so the next message needs a new Init.
// SHA256HexString runs this sequence on a local context and turns the digest into text.
constexpr size_t kBlock = 64;

// Indexed by round number, so the order matters as much as the values: swapping two entries
// changes the digests.
constexpr uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// s must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The amounts
// used below run from 2 to 25.
inline uint32_t Rotr(uint32_t x, unsigned s) {
    return (x >> s) | (x << (32u - s));
}

// Builds the word byte by byte, so neither the alignment of p nor the host's byte order matters:
// 61 62 63 80 loads as 0x61626380. The casts come before the shifts to keep a high first byte out
// of signed arithmetic.
inline uint32_t LoadBe32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Takes the bit of y where x is 1 and the bit of z where x is 0, with a single AND.
#define SHA_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A result bit is 1 when at least two of the three input bits are 1.
#define SHA_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SHA_S0(x) (Rotr((x), 2) ^ Rotr((x), 13) ^ Rotr((x), 22))
#define SHA_S1(x) (Rotr((x), 6) ^ Rotr((x), 11) ^ Rotr((x), 25))
#define SHA_s0(x) (Rotr((x), 7) ^ Rotr((x), 18) ^ ((x) >> 3))
#define SHA_s1(x) (Rotr((x), 17) ^ Rotr((x), 19) ^ ((x) >> 10))

// Schedule word t (t >= 16), kept in the sixteen-word window w.
#define SHA_W(t) \
    (w[(t) & 15] += SHA_s1(w[((t) - 2) & 15]) + w[((t) - 7) & 15] + SHA_s0(w[((t) - 15) & 15]))

// One round with schedule word wt; the eight working words rotate by name.
#define SHA_ROUND(a, b, c, d, e, f, g, h, t, wt)                         \
    do {                                                                 \
        const uint32_t t1 = (h) + SHA_S1(e) + SHA_CH((e), (f), (g)) + kRound[t] + (wt); \
        const uint32_t t2 = SHA_S0(a) + SHA_MAJ((a), (b), (c));          \
        (d) += t1;                                                       \
        (h) = t1 + t2;                                                   \
    } while (0)

// Rounds 0 to 15 use the message words as loaded. Each line shifts the names by one place instead
// of moving values, and after eight rounds every name is back in its first role, so the macro can
// be repeated.
#define SHA_EIGHT_FIRST(i)                                              \
    SHA_ROUND(a, b, c, d, e, f, g, h, (i) + 0, w[(i) + 0]);             \
    SHA_ROUND(h, a, b, c, d, e, f, g, (i) + 1, w[(i) + 1]);             \
    SHA_ROUND(g, h, a, b, c, d, e, f, (i) + 2, w[(i) + 2]);             \
    SHA_ROUND(f, g, h, a, b, c, d, e, (i) + 3, w[(i) + 3]);             \
    SHA_ROUND(e, f, g, h, a, b, c, d, (i) + 4, w[(i) + 4]);             \
    SHA_ROUND(d, e, f, g, h, a, b, c, (i) + 5, w[(i) + 5]);             \
    SHA_ROUND(c, d, e, f, g, h, a, b, (i) + 6, w[(i) + 6]);             \
    SHA_ROUND(b, c, d, e, f, g, h, a, (i) + 7, w[(i) + 7])

// SHA_W changes the window as it is evaluated, so SHA_ROUND must expand wt exactly once per round,
// and the rounds must run in order. Round 16 overwrites w[0] using w[14], w[9] and w[1].
#define SHA_EIGHT(i)                                                    \
    SHA_ROUND(a, b, c, d, e, f, g, h, (i) + 0, SHA_W((i) + 0));         \
    SHA_ROUND(h, a, b, c, d, e, f, g, (i) + 1, SHA_W((i) + 1));         \
    SHA_ROUND(g, h, a, b, c, d, e, f, (i) + 2, SHA_W((i) + 2));         \
    SHA_ROUND(f, g, h, a, b, c, d, e, (i) + 3, SHA_W((i) + 3));         \
    SHA_ROUND(e, f, g, h, a, b, c, d, (i) + 4, SHA_W((i) + 4));         \
    SHA_ROUND(d, e, f, g, h, a, b, c, (i) + 5, SHA_W((i) + 5));         \
    SHA_ROUND(c, d, e, f, g, h, a, b, (i) + 6, SHA_W((i) + 6));         \
    SHA_ROUND(b, c, d, e, f, g, h, a, (i) + 7, SHA_W((i) + 7))

// data must hold nBlocks * 64 readable bytes; with nBlocks 0 the state is left as it was.
void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t nBlocks) {
    uint32_t w[16];
    for (; nBlocks > 0; --nBlocks, data += kBlock) {
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBe32(data + 4 * i);
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        SHA_EIGHT_FIRST(0);
        SHA_EIGHT_FIRST(8);
        SHA_EIGHT(16);
        SHA_EIGHT(24);
        SHA_EIGHT(32);
        SHA_EIGHT(40);
        SHA_EIGHT(48);
        SHA_EIGHT(56);

        // The block's result is added to the chaining value it started from, which then feeds the
        // next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;

        (void)kem_memset_s(w, sizeof w, 0, sizeof w);
    }
}

#undef SHA_EIGHT
#undef SHA_EIGHT_FIRST
#undef SHA_ROUND
#undef SHA_W
#undef SHA_s1
#undef SHA_s0
#undef SHA_S1
#undef SHA_S0
#undef SHA_MAJ
#undef SHA_CH

}  // namespace

void SHA256Init(SHA256_CTX* context) {
    if (context == nullptr) {
        return;
    }
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x6a09e667u;
    context->state[1] = 0xbb67ae85u;
    context->state[2] = 0x3c6ef372u;
    context->state[3] = 0xa54ff53au;
    context->state[4] = 0x510e527fu;
    context->state[5] = 0x9b05688cu;
    context->state[6] = 0x1f83d9abu;
    context->state[7] = 0x5be0cd19u;
}

void SHA256Update(SHA256_CTX* context, const unsigned char* input, uint32_t inputLen) {
    if (context == nullptr || inputLen == 0 || input == nullptr) {
        return;
    }

    // Taken before the count moves on, because FeedBlocks needs the fill level from before this
    // input. After 70 bytes it is 6.
    const size_t index = context->count[0] & 0x3Fu;
    const uint64_t bytes = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) + inputLen;
    context->count[0] = static_cast<uint32_t>(bytes);
    context->count[1] = static_cast<uint32_t>(bytes >> 32);

    kem_hash::FeedBlocks(context->state, context->buffer, index, input, inputLen, Sha256Blocks);
}

void SHA256Final(unsigned char digest[SHA256_DIGEST_BYTES], SHA256_CTX* context) {
    if (context == nullptr) {
        return;
    }

    // Must be computed before the padding goes in, since the Update calls below count padding
    // bytes too. The stored count is in bytes, hence the shift by 3.
    const uint64_t bitCount = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) << 3;
    unsigned char bits[8];
    StoreBe32(bits, static_cast<uint32_t>(bitCount >> 32));
    StoreBe32(bits + 4, static_cast<uint32_t>(bitCount));

    static const unsigned char kPadding[kBlock] = {0x80};
    const uint32_t index = context->count[0] & 0x3Fu;
    // Leaves exactly 8 bytes free in the last block. With index 3 the padding is 53 bytes (3 + 53
    // + 8 = 64); with index 60 it is 60 and spills into a second block (60 + 60 + 8 = 128).
    const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
    SHA256Update(context, kPadding, padLen);
    // These 8 bytes complete the block, so the final compression has run before state is read.
    SHA256Update(context, bits, 8);

    if (digest != nullptr) {
        for (int i = 0; i < 8; ++i) {
            StoreBe32(digest + 4 * i, context->state[i]);
        }
    }

    (void)kem_memset_s(context, sizeof *context, 0, sizeof *context);
}

uint32_t SHA256HexString(const unsigned char* pucInput, uint32_t uiLen, char* pcOut) {
    if (pcOut == nullptr || (pucInput == nullptr && uiLen != 0)) {
        return 1;
    }
    static const unsigned char kNothing = 0;

    SHA256_CTX context;
    unsigned char digest[SHA256_DIGEST_BYTES];
    SHA256Init(&context);
    // Empty input may arrive as a null pointer; kNothing stands in for it and is not read, because
    // uiLen is then 0.
    SHA256Update(&context, pucInput != nullptr ? pucInput : &kNothing, uiLen);
    SHA256Final(digest, &context);

    uint32_t hexLen = 0;
    HexEncodeLower(digest, SHA256_DIGEST_BYTES, pcOut, &hexLen);
    pcOut[hexLen] = '\0';
    (void)kem_memset_s(digest, sizeof digest, 0, sizeof digest);
    return 0;
}
