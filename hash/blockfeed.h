/*
 * blockfeed.h - the input side shared by the 64-byte-block hashes: new bytes
 * first fill the buffered block, then whole blocks go straight from the
 * input, and the rest waits in the buffer.
 */
#ifndef KEM_HASH_BLOCKFEED_H
#define KEM_HASH_BLOCKFEED_H

#include <cstddef>
#include <cstdint>

#include "platform/osad/osad.h"

namespace kem_hash {

constexpr size_t kHashBlock = 64;

// `index` is the number of bytes already waiting in `buffer`; `compress`
// (state, blocks, count) runs the hash over whole blocks.
template <typename State, typename Compress>
inline void FeedBlocks(State* state, unsigned char (&buffer)[kHashBlock], size_t index, const unsigned char* in,
                       size_t len, Compress compress) {
    if (index != 0) {
        const size_t room = kHashBlock - index;
        if (len < room) {
            (void)kem_memcpy_s(buffer + index, kHashBlock - index, in, len);
            return;
        }
        (void)kem_memcpy_s(buffer + index, kHashBlock - index, in, room);
        compress(state, buffer, 1);
        in += room;
        len -= room;
    }
    const size_t whole = len / kHashBlock;
    if (whole > 0) {
        compress(state, in, whole);
        in += whole * kHashBlock;
        len -= whole * kHashBlock;
    }
    if (len > 0) {
        (void)kem_memcpy_s(buffer, kHashBlock, in, len);
    }
}

}  // namespace kem_hash

#endif  // KEM_HASH_BLOCKFEED_H
