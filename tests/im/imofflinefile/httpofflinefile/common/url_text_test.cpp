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

}  // namespace
