// Bounded copies: never past the size, never cut silently; on overflow the
// destination is emptied and the result is non-zero.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/osad/osad.h"

namespace {

TEST(BoundedCopy, StrcpyFitsExactlyOrEmptiesOnOverflow) {
    char buf[6];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(KEM_EOK, kem_strcpy_s(buf, sizeof buf, "abcde"));
    EXPECT_STREQ("abcde", buf);

    memset(buf, 'x', sizeof buf);
    EXPECT_NE(KEM_EOK, kem_strcpy_s(buf, sizeof buf, "abcdef"));
    EXPECT_STREQ("", buf);
    EXPECT_EQ('x', buf[1]);  // nothing beyond the emptied first byte is touched
}

TEST(BoundedCopy, StrncpyCopiesAtMostCountCharacters) {
    char buf[8];
    EXPECT_EQ(KEM_EOK, kem_strncpy_s(buf, sizeof buf, "abcdef", 3));
    EXPECT_STREQ("abc", buf);
    EXPECT_NE(KEM_EOK, kem_strncpy_s(buf, 4, "abcdef", 5));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(KEM_EOK, kem_strncpy_s(buf, 4, "abcdef", 3));
    EXPECT_STREQ("abc", buf);
}

TEST(BoundedCopy, StrcatKeepsOrEmpties) {
    char buf[8] = "abc";
    EXPECT_EQ(KEM_EOK, kem_strcat_s(buf, sizeof buf, "defg"));
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_NE(KEM_EOK, kem_strcat_s(buf, sizeof buf, "h"));
    EXPECT_STREQ("", buf);

    char unterminated[4] = {'a', 'b', 'c', 'd'};  // no NUL within the size
    EXPECT_NE(KEM_EOK, kem_strcat_s(unterminated, sizeof unterminated, "e"));
    EXPECT_EQ('\0', unterminated[0]);
    EXPECT_EQ('d', unterminated[3]);
}

TEST(BoundedCopy, MemoryFunctionsRefuseCountAboveSize) {
    unsigned char buf[4] = {1, 2, 3, 4};
    const unsigned char src[5] = {9, 9, 9, 9, 9};
    EXPECT_NE(KEM_EOK, kem_memcpy_s(buf, sizeof buf, src, sizeof src));
    for (unsigned char b : buf) EXPECT_EQ(0, b);
    EXPECT_EQ(KEM_EOK, kem_memcpy_s(buf, sizeof buf, src, 4));
    EXPECT_EQ(9, buf[3]);

    unsigned char wide[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KEM_EOK, kem_memset_s(wide, 4, 7, 4));
    EXPECT_EQ(7, wide[3]);
    EXPECT_EQ(5, wide[4]);
    EXPECT_NE(KEM_EOK, kem_memset_s(wide, 4, 7, 5));  // never past the size given
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, wide[i]);
    EXPECT_EQ(5, wide[4]);
}

TEST(BoundedCopy, SprintfReportsCharactersOrFails) {
    char buf[6];
    EXPECT_EQ(5, kem_sprintf_s(buf, sizeof buf, "%d", 12345));
    EXPECT_STREQ("12345", buf);
    EXPECT_LT(kem_sprintf_s(buf, sizeof buf, "%d", 123456), 0);
    EXPECT_STREQ("", buf);
}

TEST(BoundedCopy, NullArgumentsAreRefused) {
    char buf[4] = "ab";
    EXPECT_NE(KEM_EOK, kem_strcpy_s(nullptr, 4, "a"));
    EXPECT_NE(KEM_EOK, kem_strcpy_s(buf, 0, "a"));
    EXPECT_STREQ("ab", buf);
    EXPECT_NE(KEM_EOK, kem_strcpy_s(buf, sizeof buf, nullptr));
    EXPECT_STREQ("", buf);
}

TEST(BoundedCopy, StrtokWalksTokensAndRefusesAMissingContext) {
    char text[] = "a,,b;c";
    char* ctx = nullptr;
    std::vector<std::string> tokens;
    for (char* t = kem_strtok_s(text, ",;", &ctx); t != nullptr; t = kem_strtok_s(nullptr, ",;", &ctx)) {
        tokens.push_back(t);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), tokens);
    char* none = nullptr;
    EXPECT_EQ(nullptr, kem_strtok_s(nullptr, ",", &none));
    EXPECT_EQ(nullptr, kem_strtok_s(text, ",", nullptr));
}

TEST(OsadText, StrToInt32TakesOnlyAWholeSigned32BitNumber) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-17", true, -17},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"12x", false, 0},
        {"", false, 0},
        {"x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v = 12345;
        EXPECT_EQ(c.ok, OSAD_StrToInt32(c.text, &v) == 0);
        EXPECT_EQ(c.ok ? c.value : 12345, v);  // untouched on failure
    }
    int32_t v = 0;
    EXPECT_NE(0u, OSAD_StrToInt32(nullptr, &v));
    EXPECT_NE(0u, OSAD_StrToInt32("1", nullptr));
}

TEST(OsadText, NumbersToText) {
    char buf[21];
    EXPECT_EQ(0u, OSAD_Ultostr(UINT64_MAX, buf, sizeof buf));
    EXPECT_STREQ("18446744073709551615", buf);
    EXPECT_NE(0u, OSAD_Ultostr(UINT64_MAX, buf, sizeof buf - 1));  // no room for the NUL
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0u, OSAD_Ultostr(0, buf, 2));
    EXPECT_STREQ("0", buf);

    char small[12];
    EXPECT_STREQ("-2147483648", OSAD_IntToStr(INT32_MIN, small));
    EXPECT_EQ(nullptr, OSAD_IntToStr(1, nullptr));
}

TEST(OsadText, NullTextsAreHandled) {
    EXPECT_EQ(0u, OSAD_StrLen(nullptr));
    EXPECT_EQ(0u, OSAD_StrLen(""));
    EXPECT_EQ(3u, OSAD_StrLen("abc"));
    EXPECT_EQ(0, OSAD_StrCmp(nullptr, nullptr));
    EXPECT_NE(0, OSAD_StrCmp("a", nullptr));
    EXPECT_LT(OSAD_StrCmp("a", "\xe9"), 0);  // bytewise, unsigned
    EXPECT_EQ(nullptr, OSAD_StrStr(nullptr, "a"));
    EXPECT_EQ(nullptr, OSAD_StrChr(nullptr, 'a'));
    const char* text = "a/b/c";
    EXPECT_EQ(text + 3, OSAD_StrrChr(text, '/'));
}

}  // namespace
