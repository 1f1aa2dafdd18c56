// URL splitting into scheme, host, port and path.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

constexpr const char* kUnset = nullptr;

struct SplitCase {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;  // kUnset: no port piece
    const char* path;  // kUnset: no path piece
};

// The scheme keeps its "://", the port drops its colon, and the path runs to the end, query
// included. Joined again with that colon, the pieces give back the URL.
const SplitCase kCases[] = {
    {"https://10.1.2.3:443/api", "https://", "10.1.2.3", "443", "/api"},
    {"http://10.0.0.5/x/y", "http://", "10.0.0.5", kUnset, "/x/y"},
    {"host:80", "", "host", "80", kUnset},
    {"abc", "", "abc", kUnset, kUnset},
    {"x://", "x://", "", kUnset, kUnset},
    {"https://h", "https://", "h", kUnset, kUnset},
    {"", "", "", kUnset, kUnset},
    {"https://h:", "https://", "h", "", kUnset},
    {"https://h/", "https://", "h", kUnset, "/"},
    // A ':' behind the authority belongs to the path or the query.
    {"http://files.example/dl/a:b.txt", "http://", "files.example", kUnset, "/dl/a:b.txt"},
    {"https://h/api?t=12:30", "https://", "h", kUnset, "/api?t=12:30"},
    {"https://h:8443/api?at=1:2&u=http://x:9/", "https://", "h", "8443", "/api?at=1:2&u=http://x:9/"},
    // The colons of an IPv6 literal are the host's.
    {"https://[fd00::5]:8443/api", "https://", "[fd00::5]", "8443", "/api"},
    {"http://[::1]/x:y", "http://", "[::1]", kUnset, "/x:y"},
    {"https://[::1", "https://", "[", ":1", kUnset},  // no closing bracket: no literal
    // Only the first "://" ends the scheme.
    {"http://h/r?next=ftp://g:21/", "http://", "h", kUnset, "/r?next=ftp://g:21/"},
};

// Takes ownership of actual and frees it, so a piece must not be used after this call.
void ExpectPiece(const char* expected, char* actual, const char* what, const char* url) {
    if (expected == kUnset) {
        EXPECT_EQ(nullptr, actual) << what << " of " << url;
    } else {
        // ASSERT leaves just this helper, so the table goes on with the next piece. It stops here
        // because EXPECT_STREQ needs a string to compare, and a null piece has nothing to free.
        ASSERT_NE(nullptr, actual) << what << " of " << url;
        EXPECT_STREQ(expected, actual) << what << " of " << url;
    }
    // Also reached when a piece was expected to be absent; free does nothing with null.
    free(actual);
}

TEST(SplitUrl, Table) {
    for (const SplitCase& c : kCases) {
        // Set to null again for each row, so a piece the call leaves alone reads as absent and not
        // as the pointer freed in the row before.
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        char* path = nullptr;
        EXPECT_EQ(0u, Offline_SplitUrl(c.url, &scheme, &host, &port, &path));
        ExpectPiece(c.scheme, scheme, "scheme", c.url);
        ExpectPiece(c.host, host, "host", c.url);
        ExpectPiece(c.port, port, "port", c.url);
        ExpectPiece(c.path, path, "path", c.url);
    }
}

TEST(SplitUrl, NullUrlSetsNothing) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    // A null URL returns 0 just as the table's rows do, so a caller has to look at the pieces to
    // notice it.
    EXPECT_EQ(0u, Offline_SplitUrl(nullptr, &scheme, &host, &port, &path));
    EXPECT_EQ(nullptr, scheme);
    EXPECT_EQ(nullptr, host);
    EXPECT_EQ(nullptr, port);
    EXPECT_EQ(nullptr, path);
}

}  // namespace
