// Bounded copies: never past the size, never cut silently; on overflow the
// destination is emptied and the result is non-zero.

#include <cstring>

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
}

TEST(BoundedCopy, MemcpyRefusesCountAboveSize) {
    unsigned char buf[4] = {1, 2, 3, 4};
    const unsigned char src[5] = {9, 9, 9, 9, 9};
    EXPECT_NE(KEM_EOK, kem_memcpy_s(buf, sizeof buf, src, sizeof src));
    for (unsigned char b : buf) EXPECT_EQ(0, b);
    EXPECT_EQ(KEM_EOK, kem_memcpy_s(buf, sizeof buf, src, 4));
    EXPECT_EQ(9, buf[3]);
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

}  // namespace
