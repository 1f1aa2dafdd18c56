// URL texts: the default-port twin of a URL, the request-line byte check
// and masking of credentials for the log.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

std::string Take(char* pc) {
    std::string s = pc != nullptr ? pc : "<null>";
    free(pc);
    return s;
}

struct PortCase {
    const char* url;
    const char* expected;  // "<null>": no retry URL
};

TEST(DefaultPortUrl, MovesOnlyAnAuthorityPort) {
    const PortCase kCases[] = {
        {"https://h:8443/api/v2/files", "https://h:443/api/v2/files"},
        {"http://10.0.0.5:8080/dl?x=1", "http://10.0.0.5:80/dl?x=1"},
        {"https://h:8443", "https://h:443"},
        {"https://[fd00::5]:8443/a", "https://[fd00::5]:443/a"},
        {"https://[fd00::5]/a", "<null>"},   // an IPv6 literal's colons are no port
        {"https://h:443/api", "<null>"},     // already the default
        {"http://h:80/", "<null>"},
        {"https://h/api", "<null>"},         // no port
        {"https://h:/api", "<null>"},        // empty port is the default one
        {"https://h/dl/a:b.txt", "<null>"},  // ':' in the path is no port
        {"https://h/api?t=12:30", "<null>"}, // nor in the query
        {"ftp://h:21/x", "<null>"},          // another scheme
        {"h:8080/x", "<null>"},              // no scheme
        {"", "<null>"},
    };
    for (const PortCase& c : kCases) {
        EXPECT_EQ(c.expected, Take(Offline_DefaultPortUrl(c.url))) << c.url;
    }
    EXPECT_EQ("<null>", Take(Offline_DefaultPortUrl(nullptr)));
}

TEST(HasUnsafeUrlByte, RefusesBlanksControlsAndDel) {
    EXPECT_EQ(0u, Offline_HasUnsafeUrlByte(nullptr));
    EXPECT_EQ(0u, Offline_HasUnsafeUrlByte(""));
    EXPECT_EQ(0u, Offline_HasUnsafeUrlByte("https://h/a%20b?x=1&y=\xE6\x96\x87"));
    for (const char* pc : {"a b", "a\tb", "a\r\nHost: x", "\x01", "a\x7F", "x\x1F"}) {
        EXPECT_EQ(1u, Offline_HasUnsafeUrlByte(pc)) << pc;
    }
}

TEST(MaskSecrets, HidesCredentialValues) {
    const std::pair<const char*, const char*> kCases[] = {
        {"https://h/f?opAuth=abc123&x=1", "https://h/f?opAuth=***&x=1"},
        {"https://h/f?OPAUTH=abc#frag", "https://h/f?OPAUTH=***#frag"},
        {"a?signature=s1&Signature=s2", "a?signature=***&Signature=***"},
        {"Signature= deadbeef tail", "Signature= *** tail"},
        {"opAuth=&x=1", "opAuth=&x=1"},
        {"line\r\nsignature=zz\r\n", "line\r\nsignature=***\r\n"},
        {"no secrets here", "no secrets here"},
        {"", ""},
        // every query key, in any case
        {"https://up/u?access_token=AT1&Token=T2&refresh_token=R3", "https://up/u?access_token=***&Token=***&refresh_token=***"},
        {"/x?SIG=s&key=k&n=1", "/x?SIG=***&key=***&n=1"},
        // only whole names: a longer name that ends in a key is no key
        {"?monkey=1&api_key=2&keys=3&tokens=4&x-sig=5", "?monkey=1&api_key=2&keys=3&tokens=4&x-sig=5"},
        {"token or key", "token or key"},
        // the headers: the value runs to the line end
        {"Authorization: Bearer abc def\r\nHost: h", "Authorization: ***\r\nHost: h"},
        {"proxy-authorization:Basic eA==", "proxy-authorization:***"},
        {"x-access-token: zz", "x-access-token: ***"},
        {"Cookie: a=1; b=2", "Cookie: ***"},
        // in a JSON text
        {"{\"token\":\"t-1\",\"x\":1}", "{\"token\":\"***\",\"x\":1}"},
        {"{\"url\":\"https://h/u?access_token=abc\",\"n\":2}", "{\"url\":\"https://h/u?access_token=***\",\"n\":2}"},
        {"{\"Authorization\": \"Bearer q\"}", "{\"Authorization\": \"***\"}"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.second, Take(Offline_MaskSecrets(c.first))) << c.first;
    }
    EXPECT_EQ("", Take(Offline_MaskSecrets(nullptr)));
}

TEST(MaskSecrets, ManyShortValuesFitTheCopy) {
    // Every value is one byte, so each "***" grows the text by two.
    std::string in;
    std::string out;
    for (int i = 0; i < 200; ++i) {
        in += "signature=x&";
        out += "signature=***&";
    }
    EXPECT_EQ(out, Take(Offline_MaskSecrets(in.c_str())));
}

TEST(EscapeForLog, WritesEveryControlByteAsAnEscape) {
    const std::pair<const char*, const char*> kCases[] = {
        {"plain text, UTF-8 \xE6\x96\x87 and C:\\dir", "plain text, UTF-8 \xE6\x96\x87 and C:\\dir"},
        {"a\r\n[2026-01-01][P:1/T:1][Err][x.cpp:1 f]forged", "a\\r\\n[2026-01-01][P:1/T:1][Err][x.cpp:1 f]forged"},
        {"tab\there", "tab\\there"},
        {"\x01\x1F\x7F", "\\x01\\x1f\\x7f"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.second, Take(Offline_EscapeForLog(c.first))) << c.first;
    }
    EXPECT_EQ("", Take(Offline_EscapeForLog(nullptr)));
}

TEST(LogText, MasksThenEscapesAndStaysOnOneLine) {
    EXPECT_EQ("Authorization: ***\\r\\nx: 1", std::string(OfflineLogText("Authorization: Bearer t\r\nx: 1").c_str()));
    EXPECT_EQ("", std::string(OfflineLogText(static_cast<const char*>(nullptr)).c_str()));
    // A NUL inside a counted text is written too.
    EXPECT_EQ("a\\x00b", std::string(OfflineLogText("a\0b", 3).c_str()));
    // Our own styled text keeps its lines; credentials still go.
    EXPECT_EQ("{\n   \"uploadUrl\" : \"https://h/u?token=***\"\n}",
              std::string(OfflineLogText::OwnLines("{\n   \"uploadUrl\" : \"https://h/u?token=T\"\n}").c_str()));
}

TEST(LogText, ALongTextStopsAtTheRecordLimitAndStillHidesItsCredentials) {
    // Longer than any record: the copy stops at the limit (a record that
    // long is never written), and control bytes cannot make it grow past it.
    const std::string controls(OFFLINE_LOG_TEXT_MAX * 4, '\x01');
    EXPECT_EQ(OFFLINE_LOG_TEXT_MAX, std::string(OfflineLogText(controls).c_str()).size());
    // A long credential shrinks to "***", so the rest fits and is written whole.
    const std::string longToken = "x?access_token=" + std::string(OFFLINE_LOG_TEXT_MAX * 2, 'T') + "&end\n";
    EXPECT_EQ("x?access_token=***&end\\n", std::string(OfflineLogText(longToken).c_str()));
}

}  // namespace
