// The reply reader and its typed getters.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/jsonrespreader.h"

namespace {

// A reply text wrapped as the adapters wrap it (read in place, not owned).
class Reply {
public:
    // buffer_ points into this object's own text_, so the pointer is taken after the move, and a
    // Reply must not be copied or moved: the new object would still point at the old one's text.
    // For an empty text pcData is not null; it points at the terminating NUL and both lengths are
    // 0.
    explicit Reply(std::string text) : text_(std::move(text)) {
        buffer_.pcData = &text_[0];
        buffer_.llBufferLen = buffer_.llDataLen = text_.size();
    }
    // Changes only the announced data length; the text and llBufferLen stay whole. This lets a
    // test cut a reply short or give it length 0 while text is present.
    Reply(std::string text, uint64_t dataLen) : Reply(std::move(text)) { buffer_.llDataLen = dataLen; }
    const DATA_BUFFER_STRU* buffer() const { return &buffer_; }

private:
    std::string text_;
    DATA_BUFFER_STRU buffer_;
};

// What all six getters must give for one and the same member. A getter that does not accept the
// member's kind gives its default: 0, false, an empty text or null.
struct GetterRow {
    const char* member;  // the JSON text of member "n"
    int32_t asInt;
    int64_t asInt64;
    uint64_t asUInt64;
    bool asBool;
    const char* asString;
    int arraySize;  // -1: GetArray gives null
};

const GetterRow kGetterRows[] = {
    {"2147483647", 2147483647, 2147483647, 2147483647u, false, "", -1},
    {"2147483648", 0, 2147483648ll, 2147483648u, false, "", -1},
    {"-2147483648", INT32_MIN, -2147483648ll, 0, false, "", -1},
    {"-2147483649", 0, -2147483649ll, 0, false, "", -1},
    {"-1", -1, -1, 0, false, "", -1},
    {"5.0", 5, 5, 5, false, "", -1},
    {"-5.0", -5, -5, 0, false, "", -1},
    {"5.5", 0, 0, 0, false, "", -1},
    {"1e3", 1000, 1000, 1000, false, "", -1},
    {"9223372036854775807", 0, INT64_MAX, 9223372036854775807ull, false, "", -1},
    {"9223372036854775808", 0, 0, 9223372036854775808ull, false, "", -1},
    {"18446744073709551615", 0, 0, UINT64_MAX, false, "", -1},
    {"18446744073709551616", 0, 0, 0, false, "", -1},
    {"9.2233720368547758e18", 0, 0, 9223372036854775808ull, false, "", -1},
    {"-9.2233720368547758e18", 0, INT64_MIN, 0, false, "", -1},
    {"\"5\"", 0, 0, 0, false, "5", -1},
    {"\"a\\u0000b\"", 0, 0, 0, false, "a", -1},
    {"\"\xC3\xA9/x\"", 0, 0, 0, false, "\xC3\xA9/x", -1},
    {"true", 0, 0, 0, true, "", -1},
    {"false", 0, 0, 0, false, "", -1},
    {"1", 1, 1, 1, false, "", -1},
    {"null", 0, 0, 0, false, "", -1},
    {"[1, \"x\"]", 0, 0, 0, false, "", 2},
    {"[]", 0, 0, 0, false, "", 0},
    {"{\"n\": 1}", 0, 0, 0, false, "", -1},
};

TEST(CJsonRespReader, GettersAcceptOnlyTheirKinds) {
    for (const GetterRow& row : kGetterRows) {
        Reply reply(std::string("{\"n\": ") + row.member + "}");
        CJsonRespReader reader(reply.buffer());
        // Start values differ from the defaults, so a getter that returns without writing is
        // noticed wherever a default is expected.
        int32_t i = 99;
        int64_t i64 = 99;
        uint64_t u64 = 99;
        bool b = true;
        std::string s = "old";
        Json::Value a = "old";
        // The getters return 0 even for a member of the wrong kind, so a caller cannot tell a
        // default from a real value by the return code.
        EXPECT_EQ(0u, reader.GetInt("n", i));
        EXPECT_EQ(0u, reader.GetInt64("n", i64));
        EXPECT_EQ(0u, reader.GetUInt64("n", u64));
        EXPECT_EQ(0u, reader.GetBool("n", b));
        EXPECT_EQ(0u, reader.GetString("n", s));
        EXPECT_EQ(0u, reader.GetArray("n", a));
        EXPECT_EQ(row.asInt, i) << row.member;
        EXPECT_EQ(row.asInt64, i64) << row.member;
        EXPECT_EQ(row.asUInt64, u64) << row.member;
        EXPECT_EQ(row.asBool, b) << row.member;
        EXPECT_EQ(row.asString, s) << row.member;
        // Size alone cannot separate the cases: null and [] both have size 0, but only [] is an
        // array.
        if (row.arraySize < 0) {
            EXPECT_TRUE(a.isNull()) << row.member;
        } else {
            EXPECT_TRUE(a.isArray()) << row.member;
            EXPECT_EQ(static_cast<Json::ArrayIndex>(row.arraySize), a.size()) << row.member;
        }
    }
}

// Every getter of key "a" gives its default.
void ExpectAllDefaults(const CJsonRespReader& reader, const std::string& what) {
    int32_t i = 99;
    int64_t i64 = 99;
    uint64_t u64 = 99;
    bool b = true;
    std::string s = "old";
    Json::Value a = "old";
    reader.GetInt("a", i);
    reader.GetInt64("a", i64);
    reader.GetUInt64("a", u64);
    reader.GetBool("a", b);
    reader.GetString("a", s);
    reader.GetArray("a", a);
    EXPECT_EQ(0, i) << what;
    EXPECT_EQ(0, i64) << what;
    EXPECT_EQ(0u, u64) << what;
    EXPECT_FALSE(b) << what;
    EXPECT_EQ("", s) << what;
    EXPECT_TRUE(a.isNull()) << what;
    EXPECT_EQ(0u, a.size()) << what;
}

TEST(CJsonRespReader, RepliesWithoutUsableRootGiveEveryDefault) {
    // Some of these are valid JSON whose root is not an object, such as [{"a": 1}]. The last one
    // is a valid object, but with 5000 nested arrays under "a" even GetArray must give null.
    const std::vector<std::string> texts = {
        "",
        "null",
        "not json at all",
        "[{\"a\": 1}]",
        "\"a\"",
        "1",
        "true",
        "\xff\xfe{\"a\": 1}",
        std::string(10000, '['),
        std::string(10000, '{'),
        "{\"b\": 2, \"a\": " + std::string(5000, '[') + "1" + std::string(5000, ']') + "}",
    };
    for (const std::string& text : texts) {
        Reply reply(text);
        CJsonRespReader reader(reply.buffer());
        // Only the first 40 characters go into the message, as some texts are 10000 long.
        ExpectAllDefaults(reader, text.substr(0, 40));
    }
}

TEST(CJsonRespReader, NoTextOrZeroLengthReadsNothing) {
    DATA_BUFFER_STRU empty;
    // The temporary reader lives until the end of the full expression, so the reference parameter
    // stays valid throughout the call.
    ExpectAllDefaults(CJsonRespReader(&empty), "NULL text");
    ExpectAllDefaults(CJsonRespReader(nullptr), "NULL buffer");
    Reply zero("{\"a\": 1}", 0);
    ExpectAllDefaults(CJsonRespReader(zero.buffer()), "length 0");
}

TEST(CJsonRespReader, KeepsWhatWasReadBeforeAnError) {
    struct Row {
        // A std::string because one row has a NUL inside, which a C text would lose. Its length of
        // 20 is 8 + 1 + 10 characters plus the literal's own NUL.
        std::string text;
        // UINT64_MAX stands for the whole text; the loop replaces it with the real size.
        uint64_t dataLen;
        int32_t a;
        std::string b;
    };
    // A member counts once its value is complete. With length 9, {"a": 12345} ends after the digit
    // 3 and gives 123, while a string without its closing quote gives an empty text. In the last
    // row 900 nested arrays do not disturb "b", and "a" is 0 because an array is not an integer.
    const Row rows[] = {
        {"{\"b\": \"x\", \"a\":", UINT64_MAX, 0, "x"},           // truncated after a key
        {"{\"a\": 7, \"b\": \"x", UINT64_MAX, 7, ""},            // truncated inside a string
        {"{\"a\": 1} trailing {\"b\": \"y\"}", UINT64_MAX, 1, ""},  // text after the value
        {"/* c */ {\"a\": 3 // x\n, \"b\": \"z\"}", UINT64_MAX, 3, "z"},  // comments
        {"{\"a\": 12345}", 9, 123, ""},                          // only llDataLen bytes are read
        {std::string("{\"a\": 4}\0{\"b\": \"w\"}", 20), UINT64_MAX, 4, ""},  // up to the first NUL
        {"{\"b\": \"v\", \"a\": " + std::string(900, '[') + std::string(900, ']') + "}", UINT64_MAX, 0, "v"},
    };
    for (const Row& row : rows) {
        Reply reply(row.text, row.dataLen == UINT64_MAX ? row.text.size() : row.dataLen);
        CJsonRespReader reader(reply.buffer());
        int32_t a = 99;
        std::string b = "old";
        reader.GetInt("a", a);
        reader.GetString("b", b);
        EXPECT_EQ(row.a, a) << row.text.substr(0, 40);
        EXPECT_EQ(row.b, b) << row.text.substr(0, 40);
    }
}

TEST(KemJsonToInt32, ConvertsPathMembersLeniently) {
    struct Row {
        const char* member;
        int32_t expected;
    };
    // More lenient than GetInt, which gives 0 for a fraction or a bool: here 7.9 gives 7, -7.9
    // gives -7 and true gives 1. The range is checked before the fraction is dropped, so
    // 2147483647.5 gives 0 although its whole part would fit.
    const Row rows[] = {
        {"7", 7},         {"-7", -7},        {"2147483647", 2147483647}, {"2147483648", 0},
        {"-2147483649", 0}, {"7.9", 7},      {"-7.9", -7},               {"2147483647.5", 0},
        {"true", 1},      {"false", 0},      {"\"7\"", 0},               {"null", 0},
        {"[7]", 0},       {"{\"x\": 7}", 0},
    };
    for (const Row& row : rows) {
        Reply reply(std::string("{\"n\": ") + row.member + "}");
        CJsonRespReader reader(reply.buffer());
        EXPECT_EQ(row.expected, KemJsonToInt32(KemJsonMember(reader.Root(), "n"))) << row.member;
    }
    EXPECT_EQ(0, KemJsonToInt32(nullptr));
}

TEST(CJsonRespReader, WipeStringsZeroesEveryStringValue) {
    Reply reply("{\"token\": \"s3cret\", \"list\": [\"also\", {\"deep\": \"here\"}], \"n\": 5}");
    CJsonRespReader reader(reply.buffer());
    // Works on the parsed values inside the reader, at any depth, and keeps their lengths.
    reader.WipeStrings();
    std::string token = "old";
    reader.GetString("token", token);
    EXPECT_EQ("", token);  // the bytes are zero: the text reads as empty
    // Read through Root() because GetString stops at the first NUL. The raw value shows that
    // "also" is still four characters long, all of them zero.
    const Json::Value& list = reader.Root()["list"];
    EXPECT_EQ(std::string(4, '\0'), list[0].asString());
    EXPECT_EQ(std::string(4, '\0'), list[1]["deep"].asString());
    int32_t n = 0;
    reader.GetInt("n", n);
    EXPECT_EQ(5, n);
}

}  // namespace
