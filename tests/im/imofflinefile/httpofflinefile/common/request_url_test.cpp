// What may become part of a request: a text as one path segment, a path or a
// whole URL for a server, and a reply body as the JSON object a reader reads.

#include <string>

#include <gtest/gtest.h>

#include "api/kem_offlinefile.h"
#include "im/imofflinefile/httpofflinefile/src/httpofflinecommon.h"

namespace {

constexpr const char* kRefused = "<refused>";

std::string Segment(const char* text) {
    std::string out = "stale";
    uint32_t rc = Offline_EncodePathSegment(text, &out);
    if (rc != OFFLINE_OK) {
        EXPECT_EQ(OFFLINE_E_INVALID_PARAM, rc);
        EXPECT_TRUE(out.empty());
        return kRefused;
    }
    return out;
}

TEST(EncodePathSegment, EveryByteThatCouldChangeTheRequestIsEncoded) {
    const std::pair<const char*, const char*> kCases[] = {
        {"1001", "1001"},
        {"aZ09-._~", "aZ09-._~"},
        {"v1.2", "v1.2"},                   // dots beside other bytes stay
        {"...x", "...x"},
        {"a/b", "a%2Fb"},
        {"../../x?y=ZZ#frag", "..%2F..%2Fx%3Fy%3DZZ%23frag"},
        {"a?b", "a%3Fb"},
        {"a#b", "a%23b"},
        {"100%", "100%25"},
        {"%2E%2E", "%252E%252E"},           // an encoded climb stays text
        {"u@127.0.0.2:80", "u%40127.0.0.2%3A80"},
        {"a b", "a%20b"},
        {"a&b=c", "a%26b%3Dc"},
        {"t\r\nX-Evil: 1", "t%0D%0AX-Evil%3A%201"},
        {"\x01\x1f\x7f", "%01%1F%7F"},
        {"a\\b", "a%5Cb"},
        {"\xE6\x96\x87\xC3\xBC", "%E6%96%87%C3%BC"},
        {"", ""},
        {".", kRefused},
        {"..", kRefused},
        {"...", kRefused},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.second, Segment(c.first)) << c.first;
    }
    EXPECT_EQ(kRefused, Segment(nullptr));
}

struct UrlCase {
    const char* server;
    const char* text;
    EN_OFFLINE_URL_KIND kind;
    bool accepted;
};

TEST(CheckRequestUrl, PathsStayOnTheServerAndUrlsKeepHttps) {
    const char* const s = "https://127.0.0.1:8443";
    const UrlCase kCases[] = {
        // Appended to the server's URL.
        {s, "/api/v2/files/1001/5", OFFLINE_URL_APPENDED, true},
        {s, "/api/v1/files/a?opAuth=x&partID=1", OFFLINE_URL_APPENDED, true},
        {s, "?x=1", OFFLINE_URL_APPENDED, false},        // a query needs a path before it here
        {s, "#top", OFFLINE_URL_APPENDED, false},
        {s, "", OFFLINE_URL_APPENDED, true},
        {s, "/a@b:1/c", OFFLINE_URL_APPENDED, true},     // '@' and ':' in the path are path
        {"https://h/base", "x/y", OFFLINE_URL_APPENDED, true},  // the server's own path goes on
        {s, "@127.0.0.2:9000/files/1", OFFLINE_URL_APPENDED, false},
        {s, "0/files/1", OFFLINE_URL_APPENDED, false},   // would make the port 84430
        {s, ".evil.example/x", OFFLINE_URL_APPENDED, false},
        {"https://h", "x.example/y", OFFLINE_URL_APPENDED, false},
        {s, "//127.0.0.2/x", OFFLINE_URL_APPENDED, false},
        {s, "/a\\b", OFFLINE_URL_APPENDED, false},
        {s, "\\\\127.0.0.2\\x", OFFLINE_URL_APPENDED, false},
        {s, "/a\r\nHost: x", OFFLINE_URL_APPENDED, false},
        {s, "/a b", OFFLINE_URL_APPENDED, false},
        {s, "/a\x7f", OFFLINE_URL_APPENDED, false},
        // Whole URLs given by the server or the host.
        {s, "https://127.0.0.2:9000/upload/t", OFFLINE_URL_ABSOLUTE, true},  // another host is the server's choice
        {s, "HTTPS://h/upload", OFFLINE_URL_ABSOLUTE, true},
        {"http://h:80", "http://127.0.0.2/upload", OFFLINE_URL_ABSOLUTE, true},
        {"http://h:80", "https://127.0.0.2/upload", OFFLINE_URL_ABSOLUTE, true},
        {s, "http://127.0.0.2:9000/upload/t", OFFLINE_URL_ABSOLUTE, false},  // https left for http
        {"HTTPS://h", "Http://h/x", OFFLINE_URL_ABSOLUTE, false},
        {s, "ftp://127.0.0.2/x", OFFLINE_URL_ABSOLUTE, false},
        {s, "file:///etc/passwd", OFFLINE_URL_ABSOLUTE, false},
        {s, "/upload/t", OFFLINE_URL_ABSOLUTE, false},
        {s, "https:///x", OFFLINE_URL_ABSOLUTE, false},
        {s, "https://", OFFLINE_URL_ABSOLUTE, false},
        {s, "https://h/a b", OFFLINE_URL_ABSOLUTE, false},
        {s, "https://h/a\r\nX: 1", OFFLINE_URL_ABSOLUTE, false},
        {s, "https://h\\@evil/x", OFFLINE_URL_ABSOLUTE, false},
    };
    for (const UrlCase& c : kCases) {
        EXPECT_EQ(c.accepted ? OFFLINE_OK : OFFLINE_E_INVALID_PARAM, Offline_CheckRequestUrl(c.server, c.text, c.kind))
            << c.server << " + " << c.text << (c.kind == OFFLINE_URL_ABSOLUTE ? " (whole URL)" : " (appended)");
    }
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Offline_CheckRequestUrl(s, nullptr, OFFLINE_URL_APPENDED));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Offline_CheckRequestUrl(nullptr, "/x", OFFLINE_URL_APPENDED));
    EXPECT_EQ(OFFLINE_E_INVALID_PARAM, Offline_CheckRequestUrl(nullptr, "https://h/x", OFFLINE_URL_ABSOLUTE));
}

struct JsonCase {
    std::string body;
    uint32_t result;
    uint32_t found;  // members of kMembers present with their kind
};

const OfflineJsonMember kMembers[] = {{"id", OFFLINE_JSON_NUMBER}, {"folders", OFFLINE_JSON_ARRAY}};

TEST(ScanJsonReply, OnlyOneWholeObjectPasses) {
    const JsonCase kCases[] = {
        {"{}", OFFLINE_JSON_OK, 0},
        {" \n{\"id\": 5, \"folders\": []}\n", OFFLINE_JSON_OK, 3},
        {"{\"id\": -1.5e+3, \"x\": {\"id\": \"no\"}, \"folders\": [{}, [], \"a\", 1, true, null]}", OFFLINE_JSON_OK, 3},
        {"{\"id\": \"5\", \"folders\": {}}", OFFLINE_JSON_OK, 0},          // present with another kind
        {"{\"x\": {\"id\": 5, \"folders\": []}}", OFFLINE_JSON_OK, 0},    // only top-level members count
        {"{\"s\": \"a\\\"b\\\\c\\u00e9\\ud83d\\ude00\\n\", \"id\": 0}", OFFLINE_JSON_OK, 1},
        {"/* c */ {\"id\": 1} // end", OFFLINE_JSON_OK, 1},               // the reader's comments
        {std::string("{\"id\": 1}\0trailing", 18), OFFLINE_JSON_OK, 1},  // the reader stops at a NUL
        {"", OFFLINE_JSON_NOT_OBJECT, 0},
        {"null", OFFLINE_JSON_NOT_OBJECT, 0},
        {"[{\"id\": 1}]", OFFLINE_JSON_NOT_OBJECT, 0},
        {"\"text\"", OFFLINE_JSON_NOT_OBJECT, 0},
        {"<html>502 Bad Gateway</html>", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\": 5, \"folders\": [{\"id\": 1}", OFFLINE_JSON_NOT_OBJECT, 0},  // cut short
        {"{\"id\": 5,", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\": 5} {}", OFFLINE_JSON_NOT_OBJECT, 0},                   // text after it
        {"{\"id\": 5,}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{id: 5}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\" 5}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\": 05}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\": 1.}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"id\": tru}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"s\": \"\\x\"}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"{\"s\": \"\\ud83d\"}", OFFLINE_JSON_NOT_OBJECT, 0},  // half a surrogate pair stops the reader
        {"{\"s\": \"open}", OFFLINE_JSON_NOT_OBJECT, 0},
        {"/* open {}", OFFLINE_JSON_NOT_OBJECT, 0},
    };
    for (const JsonCase& c : kCases) {
        uint32_t found = 0xFF;
        EXPECT_EQ(c.result, Offline_ScanJsonReply(c.body.data(), c.body.size(), kMembers, 2, 0, &found)) << c.body;
        EXPECT_EQ(c.found, found) << c.body;
    }
    EXPECT_EQ(OFFLINE_JSON_NOT_OBJECT, Offline_ScanJsonReply(nullptr, 0, nullptr, 0, 0, nullptr));
    // The length given bounds the text: a body whose length cuts it short is cut short.
    const std::string whole = "{\"id\": 12}";
    EXPECT_EQ(OFFLINE_JSON_NOT_OBJECT, Offline_ScanJsonReply(whole.data(), whole.size() - 1, nullptr, 0, 0, nullptr));
}

TEST(ScanJsonReply, NestingAndValueCountAreBounded) {
    auto Nested = [](uint32_t levels) {
        return std::string(levels, '[').insert(0, "{\"a\":").append(levels, ']').append("}");
    };
    const std::string deepest = Nested(OFFLINE_JSON_MAX_DEPTH - 1);  // the object is the first level
    EXPECT_EQ(OFFLINE_JSON_OK, Offline_ScanJsonReply(deepest.data(), deepest.size(), nullptr, 0, 0, nullptr));
    const std::string deeper = Nested(OFFLINE_JSON_MAX_DEPTH);
    EXPECT_EQ(OFFLINE_JSON_NOT_OBJECT, Offline_ScanJsonReply(deeper.data(), deeper.size(), nullptr, 0, 0, nullptr));
    const std::string hugeDepth = Nested(100000);
    EXPECT_EQ(OFFLINE_JSON_NOT_OBJECT,
              Offline_ScanJsonReply(hugeDepth.data(), hugeDepth.size(), nullptr, 0, 0, nullptr));

    // {"folders":[{},{},{}]} holds five values: the object, the array and three elements.
    const std::string three = "{\"folders\":[{},{},{}]}";
    EXPECT_EQ(OFFLINE_JSON_OK, Offline_ScanJsonReply(three.data(), three.size(), nullptr, 0, 5, nullptr));
    EXPECT_EQ(OFFLINE_JSON_TOO_LARGE, Offline_ScanJsonReply(three.data(), three.size(), nullptr, 0, 4, nullptr));
}

}  // namespace
