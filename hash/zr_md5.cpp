// MD5 message digest (RFC 1321) over the host-visible ZR_MD5_CTX.
//
// The compression keeps the four chaining words in registers, reads each
// block as sixteen little-endian words into a scratch copy and wipes that
// copy when the run of blocks is done. Whole blocks are taken straight from the
// caller's input; only a partial block is buffered in the context.

#include "zr_md5.h"

#include <cstddef>
#include <cstring>

#include "hash/blockfeed.h"
#include "platform/osad/osad.h"

namespace {

// Computes a 16-byte MD5 digest of a message that may arrive in pieces. The context carries a
// 64-bit count of message bits, four chaining words and a partly filled block, and the low count
// bits tell how full that block is. Update sends whole blocks through FeedBlocks to Md5Blocks, and
// Final feeds padding and the saved length through the same path. Init must come first, and again
// after Final, which zeroes the context.
constexpr size_t kBlock = 64;

// s must lie between 1 and 31, because a shift by 32 is undefined here; the steps below use 4 to
// 23.
inline uint32_t Rotl(uint32_t x, unsigned s) {
    return (x << s) | (x >> (32u - s));
}

// The four auxiliary functions, in forms that keep the dependency on the
// newest word (x) short: F and G select bitwise, H is parity, I as RFC 1321.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two terms can never have the same bit set, as one is masked by z and the other by ~z. The
// addition therefore produces no carries and equals an OR.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Only the first word is changed; the other three are read. The calls rotate the names a, d, c, b,
// so each step writes the word the next one depends on, and the steps cannot be reordered.
#define MD5_STEP(f, a, b, c, d, w, s, t)      \
    do {                                       \
        (a) += f((b), (c), (d)) + (w) + (t);   \
        (a) = Rotl((a), (s));                  \
        (a) += (b);                            \
    } while (0)

inline void DecodeBlock(uint32_t x[16], const unsigned char* block) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the bytes already lie in word order. Copying also allows data at any
    // alignment, which a cast to uint32_t* would not.
    memcpy(x, block, kBlock);
#else
    // Other byte orders assemble each word by hand: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        x[i] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
#endif
}

// The inverse of the decoding above, low byte first and independent of the host. It writes both
// the length field and the digest.
inline void EncodeWord(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Runs the compression over nBlocks consecutive 64-byte blocks.
void Md5Blocks(uint32_t state[4], const unsigned char* data, size_t nBlocks) {
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    uint32_t x[16];

    for (; nBlocks > 0; --nBlocks, data += kBlock) {
        DecodeBlock(x, data);
        // Kept for the addition after the last step; a to d are overwritten throughout the rounds.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // First round: the message words are taken in order, 0 to 15.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478u);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756u);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070dbu);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceeeu);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0fafu);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62au);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613u);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501u);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8u);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7afu);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1u);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7beu);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122u);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193u);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438eu);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821u);

        // Second round: the word index starts at 1 and advances by 5 modulo 16 (1, 6, 11, 0, ...),
        // so each word is used once.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562u);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340u);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51u);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aau);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105du);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453u);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681u);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8u);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6u);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6u);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87u);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14edu);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905u);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8u);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9u);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8au);

        // Third round: the index starts at 5 and advances by 3 modulo 16 (5, 8, 11, 14, 1, ...).
        MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942u);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681u);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122u);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380cu);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44u);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9u);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60u);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70u);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6u);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fau);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085u);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05u);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039u);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5u);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8u);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665u);

        // Fourth round: the index starts at 0 and advances by 7 modulo 16 (0, 7, 14, 5, ...).
        MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244u);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97u);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7u);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039u);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3u);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92u);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47du);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1u);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4fu);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0u);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314u);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1u);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82u);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235u);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bbu);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391u);

        // The sums stay in the locals and serve as the start values of the next block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }

    // The scratch copy holds message words: wipe it once the blocks are done
    // (each block overwrites the one before it).
    (void)kem_memset_s(x, sizeof x, 0, sizeof x);

    // The caller's state is written only here, once for the whole run of blocks.
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

// The buffer is left unset: with a count of 0 no byte of it counts as waiting, and it is filled
// before it is compressed.
void ZR_MD5Init(ZR_MD5_CTX* context) {
    if (context == nullptr) {
        return;
    }
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
}

void ZR_MD5Update(ZR_MD5_CTX* context, unsigned char* input, uint32_t inputLen) {
    if (context == nullptr || inputLen == 0 || input == nullptr) {
        return;
    }

    // Bytes already waiting in the buffer, from the bit count.
    const size_t index = (context->count[0] >> 3) & 0x3Fu;

    // Add 8 * inputLen to the 64-bit bit count, carrying into the high word.
    const uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                          (static_cast<uint64_t>(inputLen) << 3);
    // Unlike the SHA-256 context, this one counts bits: 3 bytes add 24. Both Update and Final
    // divide by 8 to find the buffer fill.
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    kem_hash::FeedBlocks(context->state, context->buffer, index, input, inputLen, Md5Blocks);
}

void ZR_MD5Final(unsigned char digest[16], ZR_MD5_CTX* context) {
    if (context == nullptr) {
        return;
    }

    unsigned char bits[8];
    // The length is saved before padding, because the Update calls below advance the count. Low
    // word first, as MD5 stores it.
    EncodeWord(bits, context->count[0]);
    EncodeWord(bits + 4, context->count[1]);

    // Pad with 0x80 and zeros up to 56 bytes modulo 64, then the bit count.
    static const unsigned char kPadding[kBlock] = {0x80};
    const uint32_t index = (context->count[0] >> 3) & 0x3Fu;
    // The result runs from 1 to 64, so kPadding is long enough. With index 56 there is no room
    // left for the length, so 64 bytes are added and the message ends one block later (56 + 64 + 8
    // = 128).
    const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
    // The cast only satisfies Update's parameter type; FeedBlocks takes the input as const, so the
    // table is not written.
    ZR_MD5Update(context, const_cast<unsigned char*>(kPadding), padLen);
    // Fills the last block to 64 bytes, which triggers the final compression before state is read.
    ZR_MD5Update(context, bits, 8);

    // A null digest skips only the output; the context is still finished and wiped.
    if (digest != nullptr) {
        for (int i = 0; i < 4; ++i) {
            EncodeWord(digest + 4 * i, context->state[i]);
        }
    }

    (void)kem_memset_s(context, sizeof *context, 0, sizeof *context);
}
