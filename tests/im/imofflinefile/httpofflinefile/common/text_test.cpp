// Text copies, UTF-8 to UTF-16, and opening files by UTF-8 path.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"
#include "platform/osad/osad.h"
#include "support/temp_dir.h"

namespace {

// Null stays null, but "" gives an allocated string that holds just the terminator. The caller
// releases the copy with free.
TEST(OfflineStrdup, CopiesIntoFreshMemory) {
    EXPECT_EQ(nullptr, Offline_strdup(nullptr));

    char* empty = Offline_strdup("");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ('\0', empty[0]);
    free(empty);

    const char source[] = "caf\xC3\xA9 tr\xC3\xA8s";
    char* copy = Offline_strdup(source);
    ASSERT_NE(nullptr, copy);
    // Compares addresses, so returning the source itself would fail here; the next check compares
    // the bytes.
    EXPECT_NE(source, copy);
    EXPECT_STREQ(source, copy);
    free(copy);
}

// The result comes from new[] and is released with delete[], unlike the copies of Offline_strdup,
// which go to free.
TEST(Utf8ToUnicodeW, ConvertsValidTextIncludingSurrogatePairs) {
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},                     // é, two bytes
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},  // 中文, three bytes each
        {"\xF0\x9F\x98\x80", u"\U0001F600"},          // emoji: a surrogate pair
        {"a\xC3\xA9\xE4\xB8\xAD\xF4\x8F\xBF\xBFz", u"a\u00E9\u4E2D\U0010FFFFz"},
    };
    for (const auto& c : cases) {
        char16_t* wide = Offline_Utf8ToUnicodeW(c.utf8);
        ASSERT_NE(nullptr, wide) << c.utf8;
        // Building the string reads up to the first zero unit, so this also relies on the
        // converter ending its output.
        EXPECT_EQ(c.utf16, std::u16string(wide)) << c.utf8;
        delete[] wide;
    }
    char16_t* pair = Offline_Utf8ToUnicodeW("\xF0\x9F\x98\x80");
    ASSERT_NE(nullptr, pair);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its lower
    // ten, 0x200, to 0xDC00.
    EXPECT_EQ(0xD83D, pair[0]);
    EXPECT_EQ(0xDE00, pair[1]);
    EXPECT_EQ(0, pair[2]);
    delete[] pair;
}

// Empty text gives null just like malformed text, so the result alone cannot tell a caller which
// of the two it had.
TEST(Utf8ToUnicodeW, EmptyNullAndInvalidTextGiveNull) {
    const char* const refused[] = {
        "",
        "\x80",              // stray continuation byte
        "\xC3",              // cut two-byte sequence
        "a\xE4\xB8",         // cut three-byte sequence at the end
        "\xC3(",             // lead byte without its continuation
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/" in three bytes
        "\xED\xA0\x80",      // UTF-16 surrogate D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    EXPECT_EQ(nullptr, Offline_Utf8ToUnicodeW(nullptr));
    for (const char* text : refused) {
        EXPECT_EQ(nullptr, Offline_Utf8ToUnicodeW(text)) << "bytes of length " << strlen(text);
    }
}

// Differs from Offline_Utf8ToUnicodeW on empty text, where it returns an allocated empty string.
// Its results are released with KEM_StrMemFree, not delete[].
TEST(Utf8ToUnicodeW, AdapterCopyFollowsTheSameConverter) {
    char16_t* empty = KEM_Utf8ToUnicodeW("");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    KEM_StrMemFree(empty);

    char16_t* wide = KEM_Utf8ToUnicodeW("x\xF0\x9F\x98\x80");
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(std::u16string(u"x\U0001F600"), std::u16string(wide));
    KEM_StrMemFree(wide);

    EXPECT_EQ(nullptr, KEM_Utf8ToUnicodeW(nullptr));
    // These bytes would decode to U+DFFF, the last UTF-16 surrogate, which valid UTF-8 may not
    // hold.
    EXPECT_EQ(nullptr, KEM_Utf8ToUnicodeW("\xED\xBF\xBF"));
}

TEST(FileUniCodeOpen, OpensByUtf8PathAndRefusesNullOrMissing) {
    kem_testing::TempDir dir;
    // The name mixes ASCII, a blank, and two- and three-byte characters, so a path handled in
    // another encoding would miss the file.
    const std::string path = dir.File("r\xC3\xA9sum\xC3\xA9 \xE4\xB8\xAD.txt");
    ASSERT_TRUE(kem_testing::WriteFileText(path, "content"));

    FILE* file = FileUniCodeOpen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    // Zeroed and longer than the content, so the seven bytes read are followed by a terminator for
    // EXPECT_STREQ.
    char buf[16] = {};
    EXPECT_EQ(7u, fread(buf, 1, sizeof buf, file));
    EXPECT_STREQ("content", buf);
    fclose(file);

    EXPECT_EQ(nullptr, FileUniCodeOpen(nullptr, "rb"));
    EXPECT_EQ(nullptr, FileUniCodeOpen(path.c_str(), nullptr));
    // Mode "rb" never creates a file, so a missing one has to give null.
    EXPECT_EQ(nullptr, FileUniCodeOpen(dir.File("missing.bin").c_str(), "rb"));
}

}  // namespace
