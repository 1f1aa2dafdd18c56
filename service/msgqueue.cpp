// Rings and channel of the service (see msgqueue.h).

#include "service/msgqueue.h"

#include <new>

#include "platform/osad/osad.h"

MsgRing::MsgRing(uint32_t capacity, uint32_t startCounter)
    : slots_(new Slot[capacity]()), write_(startCounter), read_(startCounter), capacity_(capacity) {}

MsgRing::~MsgRing() {
    char* text = nullptr;
    size_t len = 0;
    while (Pop(&text, &len)) {
        MsgQueue::WipeAndFree(text, len);
    }
    delete[] slots_;
}

bool MsgRing::Push(char* text, size_t len, uint32_t limit) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t r = read_.load(std::memory_order_acquire);
    if (w - r >= limit || w - r >= capacity_) {
        return false;
    }
    Slot& slot = slots_[w & (capacity_ - 1)];
    slot.text = text;
    slot.len = len;
    write_.store(w + 1, std::memory_order_release);
    return true;
}

bool MsgRing::Pop(char** out, size_t* len) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t w = write_.load(std::memory_order_acquire);
    if (w == r) {
        return false;
    }
    Slot& slot = slots_[r & (capacity_ - 1)];
    *out = slot.text;
    *len = slot.len;
    slot.text = nullptr;
    slot.len = 0;
    read_.store(r + 1, std::memory_order_release);
    return true;
}

uint32_t MsgRing::Count() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

MsgQueue::MsgQueue(uint32_t startCounter) : in_(kCapacity, startCounter), out_(kCapacity, startCounter) {}

MsgQueue::~MsgQueue() = default;

void MsgQueue::WipeAndFree(char* text, size_t len) {
    if (text != nullptr) {
        kem_memset_s(text, len + 1, 0, len + 1);
        delete[] text;
    }
}

char* MsgQueue::Copy(const char* data, size_t len) {
    if (data == nullptr || len == 0 || len >= UINT32_MAX) {
        return nullptr;
    }
    char* copy = new (std::nothrow) char[len + 1];
    if (copy == nullptr) {
        return nullptr;
    }
    if (kem_memcpy_s(copy, len + 1, data, len) != KEM_EOK) {
        delete[] copy;
        return nullptr;
    }
    copy[len] = '\0';
    return copy;
}

bool MsgQueue::PushIn(const char* data, size_t len) {
    char* copy = Copy(data, len);
    if (copy == nullptr) {
        return false;
    }
    if (!in_.Push(copy, len, kCapacity)) {
        WipeAndFree(copy, len);
        return false;
    }
    return true;
}

bool MsgQueue::PushOut(const char* data, size_t len, bool progress) {
    char* copy = Copy(data, len);
    if (copy == nullptr) {
        return false;
    }
    bool pushed;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        pushed = out_.Push(copy, len, progress ? kCapacity - kOutReserve : kCapacity);
    }
    if (!pushed) {
        WipeAndFree(copy, len);
    }
    return pushed;
}

bool MsgQueue::PopIn(char** out, size_t* len) {
    if (out == nullptr) {
        return false;
    }
    size_t ignored = 0;
    return in_.Pop(out, len != nullptr ? len : &ignored);
}

bool MsgQueue::PopOut(char** out) {
    if (out == nullptr) {
        return false;
    }
    size_t ignored = 0;
    return out_.Pop(out, &ignored);
}

uint32_t MsgQueue::InCount() const { return in_.Count(); }

uint32_t MsgQueue::OutCount() const { return out_.Count(); }
