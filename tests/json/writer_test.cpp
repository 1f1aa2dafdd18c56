// The JSON text form: exact bytes for each rule, and agreement with jsoncpp's
// styled writer wherever that writer's form is ours (printable ASCII).

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "json/jsondatabuffer.h"
#include "json/jsongeneration.h"
#include "json/kem_json_writer.h"

namespace {

// Holds KemStyledWrite to literal texts first, because two writers that merely agree could share a
// mistake. Each table row pairs a function that builds a value with the text written out by hand.
// Documents parsed from text are then written by both our writer and jsoncpp's and compared. The
// last test ties genListDirectory to the same layout, so a change of indentation, spacing or
// member order in the writer has to be made there too.
struct WriterCase {
    const char* name;
    std::function<Json::Value()> make;
    std::string expected;
};

// The type is given explicitly because a default Json::Value is null and would be written as null,
// not {}.
Json::Value Obj() { return Json::Value(Json::objectValue); }
Json::Value Arr() { return Json::Value(Json::arrayValue); }

const std::vector<WriterCase>& WriterCases() {
    // Built once, on the first call; callers get a reference that stays valid.
    static const std::vector<WriterCase> cases = {
        {"members in byte order of keys, upper case first",
         [] {
             // Inserted in an order that is neither sorted nor the expected one. Bytes decide: 'B'
             // is 0x42 and 'a' is 0x61, so "B" comes first.
             Json::Value v = Obj();
             v["z"] = 1;
             v["a"] = 2;
             v["B"] = 3;
             return v;
         },
         "{\n   \"B\" : 3,\n   \"a\" : 2,\n   \"z\" : 1\n}\n"},
        {"nested object opens on the member's line",
         [] {
             Json::Value v = Obj();
             // Indexing a missing member creates it as null, and the second index turns that null
             // into an object.
             v["b"]["y"] = 1;
             v["b"]["x"] = true;
             // A null member is written out, not left out.
             v["a"] = Json::Value();
             return v;
         },
         "{\n   \"a\" : null,\n   \"b\" : {\n      \"x\" : true,\n      \"y\" : 1\n   }\n}\n"},
        {"empty object and empty array",
         [] {
             Json::Value v = Obj();
             v["o"] = Obj();
             v["l"] = Arr();
             return v;
         },
         "{\n   \"l\" : [],\n   \"o\" : {}\n}\n"},
        {"array of objects goes over several lines",
         [] {
             Json::Value v = Obj();
             Json::Value e = Obj();
             e["k"] = "v";
             // append() turns the null member into an array. A non-empty object as an element is
             // enough to spread the array over several lines, however short it is.
             v["list"].append(e);
             v["list"].append(e);
             return v;
         },
         "{\n   \"list\" : [\n      {\n         \"k\" : \"v\"\n      },\n      {\n         \"k\" : \"v\"\n      }\n   ]\n}\n"},
        {"short scalar array on one line",
         [] {
             Json::Value v = Obj();
             v["n"].append(1);
             v["n"].append("two");
             v["n"].append(false);
             return v;
         },
         "{\n   \"n\" : [ 1, \"two\", false ]\n}\n"},
        {"empty containers keep an array on one line",
         [] {
             Json::Value v = Arr();
             // The counterpart of the previous cases: elements that are containers but empty do
             // not force several lines.
             v.append(Obj());
             v.append(Arr());
             return v;
         },
         "[ {}, [] ]\n"},
        {"a non-empty nested array makes it multi-line",
         [] {
             // The choice is made for each array on its own: the inner one stays on one line
             // inside the spread outer one.
             Json::Value inner = Arr();
             inner.append(1);
             inner.append(2);
             Json::Value v = Arr();
             v.append(inner);
             v.append(3);
             return v;
         },
         "[\n   [ 1, 2 ],\n   3\n]\n"},
        {"one-line form of 73 characters stays on one line",
         [] {
             Json::Value v = Arr();
             // The line is 3 characters for the bracket, space and quote, 67 for the text and 3
             // for the end: 73, the longest that stays on one line.
             v.append(std::string(67, 'x'));
             return v;
         },
         "[ \"" + std::string(67, 'x') + "\" ]\n"},
        {"one-line form of 74 characters goes over several lines",
         [] {
             Json::Value v = Arr();
             // One character more makes 74, and the array is spread. The limit counts the one-line
             // form of the array, without indentation.
             v.append(std::string(68, 'x'));
             return v;
         },
         "[\n   \"" + std::string(68, 'x') + "\"\n]\n"},
        {"string escapes",
         [] { return Json::Value("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC"); },
         "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001F\x7f \xC3\xA9\xE2\x82\xAC\"\n"},
        {"a NUL inside a string",
         [] { return Json::Value(std::string("a\0b", 3)); },
         "\"a\\u0000b\"\n"},
        {"keys are escaped like strings",
         [] {
             Json::Value v = Obj();
             // The quote and the line feed are escaped, while the two UTF-8 bytes pass through
             // unchanged.
             v["k\"\n\xC3\xA9"] = 1;
             return v;
         },
         "{\n   \"k\\\"\\n\xC3\xA9\" : 1\n}\n"},
        {"integers as stored",
         [] {
             Json::Value v = Arr();
             v.append(Json::Value(Json::Int(-7)));
             // Above the signed 64-bit range, so printing it as signed would give -1.
             v.append(Json::Value(Json::UInt64(18446744073709551615ull)));
             // Written as a subtraction because 9223372036854775808 does not fit in a long long
             // literal.
             v.append(Json::Value(Json::Int64(-9223372036854775807ll - 1)));
             return v;
         },
         "[ -7, 18446744073709551615, -9223372036854775808 ]\n"},
        {"top-level scalars and empties",
         [] {
             Json::Value v = Arr();
             v.append(Json::Value());
             v.append(1.5);
             v.append(true);
             return v;
         },
         "[ null, 1.5, true ]\n"},
        {"empty root object", [] { return Obj(); }, "{}\n"},
        {"null root", [] { return Json::Value(); }, "null\n"},
    };
    return cases;
}

TEST(KemStyledWrite, ProducesTheExactTextForEachRule) {
    for (const WriterCase& c : WriterCases()) {
        EXPECT_EQ(c.expected, KemStyledWrite(c.make())) << c.name;
    }
}

TEST(KemStyledWrite, AppendKeepsWhatWasThereAndDoesNotMoveAReservedText) {
    Json::Value v = Obj();
    v["password"] = "secret";
    std::string out = "X";
    // Room enough for the whole text. Growing the string would copy it to a new block and leave
    // the old one, password included, in released memory, so a caller that reserves must be able
    // to count on the text staying put.
    out.reserve(256);
    const char* before = out.data();
    KemStyledWriteAppend(v, &out);
    EXPECT_EQ("X{\n   \"password\" : \"secret\"\n}\n", out);
    EXPECT_EQ(before, out.data());
}

// Printable ASCII without control bytes: our form is the styled writer's.
TEST(KemStyledWrite, MatchesTheStyledWriterOnPrintableAscii) {
    // Several rows lie around the line limit. An array of n one-digit numbers takes 3n + 2
    // characters on one line, so 23 zeros take 71 and stay, while 24 take 74 and are spread.
    const char* const texts[] = {
        ("{\"limit\":100,\"offset\":0,\"order\":[{\"field\":\"type\",\"direction\":\"ASC\"},"
         "{\"field\":\"modifiedAt\",\"direction\":\"DESC\"}]}"),
        "{\"a\":[1,2,3,[],{}],\"b\":{\"c\":{\"d\":[true,false,null]}},\"e\":\"x/y\\\\z\\\"\"}",
        "[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"]",
        "[\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"]",
        "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]",
        "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]",
        "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]",
        "{\"n\":-2147483649,\"u\":18446744073709551615,\"d\":0.25,\"E\":[[[]]],\"o\":[{\"k\":[1,{\"z\":2}]}]}",
        "[]",
        "\"top\"",
        "-12",
    };
    for (const char* text : texts) {
        Json::Value v;
        Json::Reader reader;
        // The last argument turns off the collecting of comments, which the styled writer would
        // otherwise print.
        ASSERT_TRUE(reader.parse(text, v, false)) << text;
        Json::StyledWriter styled;
        EXPECT_EQ(styled.write(v), KemStyledWrite(v)) << text;
    }
}

// The listing body is put together directly: it must be, byte for byte,
// the written form of its document (and jsoncpp's styled form of it).
TEST(ListingBody, IsTheWrittenFormOfItsDocument) {
    // Chosen where the text changes: 9 to 10 adds a digit, and values from 2147483648 up would
    // turn negative if printed as signed. All 81 pairs are tried.
    const uint32_t values[] = {0u, 1u, 9u, 10u, 100u, 65535u, 2147483647u, 2147483648u, 4294967295u};
    for (uint32_t offset : values) {
        for (uint32_t limit : values) {
            Json::Value root(Json::objectValue);
            // Members are written in key order, so the text has limit, offset, order, whatever the
            // order of these assignments.
            root["offset"] = Json::Value(offset);
            root["limit"] = Json::Value(limit);
            Json::Value byType(Json::objectValue);
            byType["field"] = "type";
            byType["direction"] = "ASC";
            Json::Value byTime(Json::objectValue);
            byTime["field"] = "modifiedAt";
            byTime["direction"] = "DESC";
            // Arrays, unlike objects, keep the order of insertion, so the entry for "type" must be
            // appended before the one for "modifiedAt".
            root["order"].append(byType);
            root["order"].append(byTime);

            DATA_BUFFER_STRU buffer;
            ASSERT_EQ(0, genListDirectory(offset, limit, &buffer));
            // Has to stop the test here, because building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(nullptr, buffer.pcData);
            const std::string text(buffer.pcData);
            // The buffer length counts the NUL. As text ends at the first NUL, this also shows
            // that there is none earlier in the body.
            EXPECT_EQ(text.size() + 1, buffer.llBufferLen);
            EXPECT_EQ(KemStyledWrite(root), text) << offset << " " << limit;
            Json::StyledWriter styled;
            EXPECT_EQ(styled.write(root), text) << offset << " " << limit;
        }
    }
    // Without an output buffer the call must report an error, not write.
    EXPECT_NE(0, genListDirectory(0, 100, nullptr));
}

}  // namespace
