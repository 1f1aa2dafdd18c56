// The body buffer and the number and text conversions.

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "json/jsondatabuffer.h"

namespace {

// Pins exact results for the conversions and the ownership rules of DATA_BUFFER_STRU. The
// conversion tests compare plain values, while the buffer tests depend on the struct releasing
// pcData through pfnFree when it leaves scope or takes a second text. The last test checks that a
// secret is wiped in place, so it keeps a raw pointer across the call.
TEST(OfflineStringToUInt64, ReadsLikeStreamExtractionAndGivesZeroWhenItCannot) {
    struct Row {
        const char* text;
        uint64_t expected;
    };
    // A minus sign wraps modulo 2^64, so "-1" gives UINT64_MAX, but a magnitude beyond 64 bits
    // gives 0 instead of the maximum. Reading stops at the first character that is not a digit:
    // "1,000" gives 1 and "0x10" gives 0.
    const Row rows[] = {
        {"4096", 4096},
        {" 42x", 42},
        {"\t\n 12", 12},
        {"007", 7},
        {"+7", 7},
        {"1,000", 1},
        {"-1", UINT64_MAX},
        {"-0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", 0},       // beyond 64 bits
        {"99999999999999999999999", 0},    // far beyond
        {"-18446744073709551616", 0},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"0x10", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, Offline_StringToUInt64(row.text)) << '"' << row.text << '"';
    }
}

TEST(OfflineNumberTexts, AreDecimalWithoutSeparators) {
    EXPECT_EQ("0", Offline_IntToString(0));
    EXPECT_EQ("-7", Offline_IntToString(-7));
    EXPECT_EQ("-2147483648", Offline_IntToString(INT32_MIN));
    EXPECT_EQ("1000000", Offline_IntToString(1000000));
    EXPECT_EQ("0", Offline_UInt64ToString(0));
    EXPECT_EQ("18446744073709551615", Offline_UInt64ToString(UINT64_MAX));
    EXPECT_EQ("4294967296", Offline_UInt64ToString(4294967296ull));
}

TEST(OfflineStringToDataBuffer, OwnsACopyWithItsNul) {
    DATA_BUFFER_STRU buffer;
    Offline_StringToDataBuffer("abc", &buffer);
    ASSERT_NE(nullptr, buffer.pcData);
    // Four bytes, so the NUL is compared too.
    EXPECT_EQ(0, memcmp("abc", buffer.pcData, 4));
    EXPECT_EQ(4u, buffer.llBufferLen);
    EXPECT_EQ(0u, buffer.llDataLen);
    EXPECT_EQ(static_cast<DATA_BUFFER_FREE_FN>(free), buffer.pfnFree);
    // A second text replaces the first, which is released (the leak checker
    // of the sanitizer build sees the rest).
    Offline_StringToDataBuffer("", &buffer);
    ASSERT_NE(nullptr, buffer.pcData);
    EXPECT_EQ('\0', buffer.pcData[0]);
    EXPECT_EQ(1u, buffer.llBufferLen);
}

TEST(DataBuffer, ReleasesOnlyWhatItOwns) {
    char text[] = "reply";
    {
        DATA_BUFFER_STRU wrapped;
        wrapped.pcData = text;
        wrapped.llBufferLen = wrapped.llDataLen = 5;
    }  // no pfnFree: the text is not released
    EXPECT_STREQ("reply", text);

    // Static because pfnFree is a plain function pointer, and only a lambda without captures
    // converts to one.
    static int calls = 0;
    {
        DATA_BUFFER_STRU owned;
        owned.pcData = static_cast<char*>(malloc(1));
        owned.pfnFree = [](void* p) {
            ++calls;
            free(p);
        };
    }
    EXPECT_EQ(1, calls);
}

TEST(KemCleanseString, ZeroesTheWholeAllocation) {
    std::string secret(100, 'p');
    secret.resize(10);  // the old bytes stay in the allocation
    const char* data = secret.data();
    const size_t capacity = secret.capacity();
    KemCleanseString(&secret);
    EXPECT_TRUE(secret.empty());
    // Must hold before the loop: had the string moved to another allocation, data would point at
    // released memory.
    ASSERT_EQ(data, secret.data());
    for (size_t i = 0; i < capacity; ++i) {
        ASSERT_EQ('\0', data[i]) << i;
    }
}

}  // namespace
