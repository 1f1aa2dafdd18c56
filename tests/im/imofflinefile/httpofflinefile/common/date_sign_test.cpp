// The HTTP date text (UTC whatever the time zone) and the signed
// plain-access text, the latter checked against OpenSSL as an oracle.

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

// Runs the test under a time zone five hours west of UTC, so a local-time
// breakdown would show another hour and, before 05:00, another day.
class UtcDate : public ::testing::Test {
protected:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. In
    // POSIX zone strings a positive offset means west of UTC, and tzset makes the C library take
    // up the change.
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) oldTz_ = tz;
        setenv("TZ", "XST+5", 1);
        tzset();
    }
    // The environment is shared by the whole process, so later tests would run in the wrong zone
    // without this. An unset TZ is removed again rather than set to empty, which can mean
    // something else.
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(UtcDate, FormatsFixedInstantsInUtc) {
    // In the fixture's zone the first instant would read 21:27:39 on Wednesday 2 November, so a
    // local breakdown gets weekday, day and hour wrong.
    const struct {
        time_t when;
        const char* text;
    } cases[] = {
        {1320287259, "Thu, 3 Nov 2011 02:27:39 GMT"},   // one-digit day
        {1612170307, "Mon, 1 Feb 2021 09:05:07 GMT"},   // every time field zero-padded
        {946684799, "Fri, 31 Dec 1999 23:59:59 GMT"},
        {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
    };
    for (const auto& c : cases) {
        char buf[64];
        // Filling with 'X' makes a missing terminator show up as extra text in the comparison.
        memset(buf, 'X', sizeof buf);
        ASSERT_EQ(0u, Offline_FormatUTCDate(c.when, buf, sizeof buf));
        EXPECT_STREQ(c.text, buf);
    }
}

TEST_F(UtcDate, CurrentTimeHasTheHeaderForm) {
    char buf[64];
    const time_t before = time(nullptr);
    ASSERT_EQ(0u, getUTCDate(buf, sizeof buf));
    const time_t after = time(nullptr);

    // The day is written without a leading zero, hence [1-9] first; seconds may reach 60 for a
    // leap second.
    static const std::regex kForm(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT");
    EXPECT_TRUE(std::regex_match(buf, kForm)) << buf;

    char atBefore[64];
    char atAfter[64];
    ASSERT_EQ(0u, Offline_FormatUTCDate(before, atBefore, sizeof atBefore));
    ASSERT_EQ(0u, Offline_FormatUTCDate(after, atAfter, sizeof atAfter));
    // The clock may tick between the calls, so the text may match the second read before or the
    // one read after.
    EXPECT_TRUE(strcmp(buf, atBefore) == 0 || strcmp(buf, atAfter) == 0) << buf;
}

TEST_F(UtcDate, FailuresAnswerThree) {
    char buf[64];
    // 28 characters need 29 bytes.
    EXPECT_EQ(0u, Offline_FormatUTCDate(1320287259, buf, 29));
    // 28 bytes would hold the characters but not the terminator, and a cut-off date is not
    // accepted as success.
    EXPECT_EQ(3u, Offline_FormatUTCDate(1320287259, buf, 28));
    EXPECT_EQ(3u, getUTCDate(buf, 10));
    EXPECT_EQ(3u, getUTCDate(nullptr, 64));
    EXPECT_EQ(3u, getUTCDate(buf, 0));
    // A year that does not fit the broken-down form.
    EXPECT_EQ(3u, Offline_FormatUTCDate(static_cast<time_t>(LLONG_MAX), buf, sizeof buf));
}

// Computes the expected text directly with OpenSSL: SHA-256 over a, "_sep_" and b, written as
// lower-case hex, then Base64 over the hex characters, not over the raw digest. 32 digest bytes
// become 64 hex characters and then 88 Base64 characters; with the terminator that EVP_EncodeBlock
// adds, 89 bytes of b64 are used.
std::string OracleSign(const std::string& a, const std::string& b) {
    const std::string joined = a + "_sep_" + b;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_sha256(), nullptr));
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    unsigned char b64[128];
    const int n = EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(hex.data()),
                                  static_cast<int>(hex.size()));
    return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

TEST(SignPlainAccess, MatchesAnIndependentComputation) {
    // Empty strings are valid arguments, unlike null: the separator alone is then hashed. The
    // third row checks that bytes above 0x7F go into the hash unchanged.
    const struct {
        const char* a;
        const char* b;
    } cases[] = {
        {"abc123", "Thu, 3 Nov 2011 02:27:39 GMT"},
        {"", ""},
        {"\xE4\xB8\xAD", "Mon, 1 Feb 2021 09:05:07 GMT"},
    };
    for (const auto& c : cases) {
        char out[128];
        memset(out, 'X', sizeof out);
        ASSERT_EQ(0u, getSignPlainAccess(out, c.a, c.b));
        EXPECT_EQ(88u, strlen(out));
        // 64 hex characters are 21 groups of three plus one left over, so the Base64 text ends in
        // padding.
        EXPECT_EQ('=', out[87]);
        EXPECT_EQ(OracleSign(c.a, c.b), out) << c.a << " / " << c.b;
    }
}

TEST(SignPlainAccess, MissingArgumentAnswersThreeAndLeavesOutputAlone) {
    char out[128];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(3u, getSignPlainAccess(out, "code", nullptr));
    EXPECT_EQ(3u, getSignPlainAccess(out, nullptr, "date"));
    // Checked after both null inputs, so neither call may write even a terminator to the output.
    for (char c : out) ASSERT_EQ('X', c);
    EXPECT_EQ(3u, getSignPlainAccess(nullptr, "code", "date"));
}

}  // namespace
