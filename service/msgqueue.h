// The message channel of the service: two rings of owned texts, one for the
// commands a host posts and one for the replies and notifications it takes.
#ifndef KEM_SERVICE_MSGQUEUE_H
#define KEM_SERVICE_MSGQUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// A fixed ring of text slots. The write and read counters count every push
// and pop and wrap modulo 2^32; counter c lives in slot c & (capacity - 1).
// One producer at a time and one consumer: the producer stores the slot
// before it publishes the write counter, the consumer empties the slot
// before it publishes the read counter.
class MsgRing {
public:
    // capacity must be a power of two; startCounter is where both counters
    // begin (0 in the service; tests start near the wrap).
    explicit MsgRing(uint32_t capacity, uint32_t startCounter = 0);
    ~MsgRing();
    MsgRing(const MsgRing&) = delete;
    MsgRing& operator=(const MsgRing&) = delete;

    // Takes ownership of text (new[], len bytes before its NUL) and returns
    // true, or returns false and leaves text to the caller when the ring
    // holds `limit` texts or more.
    bool Push(char* text, size_t len, uint32_t limit);
    // The oldest text and its length, whose ownership passes to the caller;
    // false when empty.
    bool Pop(char** out, size_t* len);
    uint32_t Count() const;
    uint32_t Capacity() const { return capacity_; }

private:
    struct Slot {
        char* text;
        size_t len;
    };
    Slot* slots_;
    std::atomic<uint32_t> write_;
    std::atomic<uint32_t> read_;
    const uint32_t capacity_;
};

class MsgQueue {
public:
    static constexpr uint32_t kCapacity = 1024;
    // The most transfers that can wait for their final result at once: the
    // library makes at most 650 transfer slots, each with one result.
    static constexpr uint32_t kMaxTransfers = 650;
    // Slots of the outbound ring that progress notifications never take:
    // one for the final result of every transfer that may be running, and
    // 64 for replies. Progress alone can therefore never crowd out a reply
    // or a result; only a host that leaves replies and results uncollected
    // fills the ring.
    static constexpr uint32_t kOutReserve = kMaxTransfers + 64;
    static_assert(kOutReserve < kCapacity, "progress keeps some room");

    explicit MsgQueue(uint32_t startCounter = 0);
    ~MsgQueue();
    MsgQueue(const MsgQueue&) = delete;
    MsgQueue& operator=(const MsgQueue&) = delete;

    // Queue a NUL-terminated copy of len bytes; false for NULL data, a length
    // of 0 or a full ring (the copy is then freed again). PushIn has one
    // producer at a time (RecvMsgImport runs under the service lock) and
    // takes no lock; PushOut has many (the service thread and the engine's
    // threads) and stores under the channel's mutex.
    bool PushIn(const char* data, size_t len);
    bool PushOut(const char* data, size_t len, bool progress = false);
    // One consumer each (the service thread, the host's SendMsgExport); no
    // lock. len, when given, receives the text's length without the NUL.
    bool PopIn(char** out, size_t* len = nullptr);
    bool PopOut(char** out);
    uint32_t InCount() const;
    uint32_t OutCount() const;

    // The channel's mutex: held by PushOut, and by the service around a
    // transfer's reply and the notifications that waited for it.
    std::recursive_mutex& Mutex() { return mutex_; }

    // Zeroes a ring text (len + 1 bytes with the NUL) and frees it.
    static void WipeAndFree(char* text, size_t len);

private:
    // A NUL-terminated copy of len bytes, or NULL.
    static char* Copy(const char* data, size_t len);

    MsgRing in_;
    MsgRing out_;
    mutable std::recursive_mutex mutex_;
};

#endif  // KEM_SERVICE_MSGQUEUE_H
