// Dispatch of command texts and the exact texts of replies, error replies
// and notifications.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace {

using service_testing::Parse;
using service_testing::ServiceFixture;

// Commands go in as JSON texts through Handle, or through Reply where one parsed answer is enough,
// and the texts that come back are compared. The engine's exports are stubs: service_stub sets
// what they return and records their calls, so a test can tell a refused command from one that
// reached an export. Notifications take another way: the notify functions get the service as user
// data and push a text, which Drain takes out. Comparisons of whole texts also fix the key order,
// the indentation and the final newline, so a change of JSON writer settings breaks them.
class DispatchTest : public ServiceFixture {};

TEST_F(DispatchTest, PlainReplyEchoesCmdAndSno) {
    // The export's code passes through unchanged as an unsigned decimal: 0x8006104 is 134242564 in
    // the reply.
    service_stub::SetResult("kem_offlinefile_release", 0x8006104u);
    const std::vector<std::string> texts = Handle(R"({"cmd": 10, "sno": 7, "param": {"file_handle": 3}})");
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(
        "{\n"
        "   \"description\" : \"kem_offlinefile_release\",\n"
        "   \"result\" : 134242564,\n"
        "   \"rsp\" : 10,\n"
        "   \"sno\" : 7\n"
        "}\n",
        texts[0]);
    ASSERT_EQ(1u, service_stub::CallsOf("kem_offlinefile_release").size());
    // The stub records arguments as text, so the handle 3 is compared with "3".
    EXPECT_EQ("3", service_stub::CallsOf("kem_offlinefile_release")[0].args["file_handle"]);
}

TEST_F(DispatchTest, ReplyWithParamAndNullParam) {
    service_stub::Outputs out;
    // With texts switched on the stub fills in the URL, which makes "param" an object. The sno in
    // this request is the largest 32-bit value and must not turn into -1.
    out.texts = true;
    service_stub::SetOutputs(out);
    EXPECT_EQ(
        "{\n"
        "   \"description\" : \"kem_offlinefile_getdownloadurl\",\n"
        "   \"param\" : {\n"
        "      \"download_url\" : \"https://dl/2\"\n"
        "   },\n"
        "   \"result\" : 0,\n"
        "   \"rsp\" : 13,\n"
        "   \"sno\" : 4294967295\n"
        "}\n",
        Handle(R"({"cmd": 13, "sno": 4294967295, "param": {"share_link": "L1"}})").at(0));
    // Back to empty outputs: "param" now stays in the reply as null instead of disappearing. The
    // request has no sno, so the reply has none either.
    service_stub::SetOutputs(service_stub::Outputs());
    EXPECT_EQ(
        "{\n"
        "   \"description\" : \"kem_offlinefile_getdownloadurl\",\n"
        "   \"param\" : null,\n"
        "   \"result\" : 0,\n"
        "   \"rsp\" : 13\n"
        "}\n",
        Handle(R"({"cmd": 13, "param": {"share_link": "L1"}})").at(0));
}

TEST_F(DispatchTest, InlineReplyNeverCarriesSno) {
    service_stub::Outputs out;
    out.login_result = 200;
    service_stub::SetOutputs(out);
    // The request carries sno 9, yet the reply must not. "result" is the export's return code and
    // plogin_result its output, so 0 and 200 stand side by side.
    EXPECT_EQ(
        "{\n"
        "   \"description\" : \"kem_offlinefile_login\",\n"
        "   \"param\" : {\n"
        "      \"plogin_result\" : 200\n"
        "   },\n"
        "   \"result\" : 0,\n"
        "   \"rsp\" : 4\n"
        "}\n",
        Handle(R"({"cmd": 4, "sno": 9, "param": {}})").at(0));
}

TEST_F(DispatchTest, SnoIsEchoedOnlyAsAWholeUnsignedNumber) {
    // sno is raw JSON put into the request as it stands, so the table can hold every JSON type.
    // 7.0 counts as whole; 4294967296 is one more than 32 bits can hold.
    struct Case {
        const char* sno;
        bool echoed;
    } cases[] = {{"7", true},     {"7.0", true},  {"0", true},         {"4294967295", true}, {"\"7\"", false},
                 {"-1", false},   {"7.5", false}, {"4294967296", false}, {"true", false},    {"null", false},
                 {"[7]", false}, {"{}", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sno);
        const Json::Value reply = Reply(std::string(R"({"cmd": 5, "sno": )") + c.sno + "}");
        EXPECT_EQ(c.echoed, reply.isMember("sno"));
        if (c.echoed) {
            // The expected number goes through the same JSON library, so 7.0 is compared as 7.
            EXPECT_EQ(Parse(c.sno).asUInt(), reply["sno"].asUInt());
            EXPECT_TRUE(reply["sno"].isIntegral());
        }
    }
}

// The id is cmd & 0x6FFFF; the whole cmd is echoed.
TEST_F(DispatchTest, CmdMaskChoosesTheHandlerAndRspEchoesTheWholeNumber) {
    // Bit 16 is not in the mask: 0x1000A & 0x6FFFF is 0xA, command 10.
    Json::Value reply = Reply(R"({"cmd": 65546, "param": {"file_handle": 3}})");  // 0x1000A
    EXPECT_EQ("kem_offlinefile_release", reply["description"].asString());
    EXPECT_EQ(65546u, reply["rsp"].asUInt());
    // Bits 19 to 31 are all set here and all masked away, which leaves 10 again. The echo must
    // stay unsigned, as the top bit is set.
    reply = Reply(R"({"cmd": 4294443018, "param": {"file_handle": 3}})");  // 0xFFF8000A
    EXPECT_EQ("kem_offlinefile_release", reply["description"].asString());
    EXPECT_EQ(4294443018u, reply["rsp"].asUInt());
    reply = Reply(R"({"cmd": 10.9})");  // a real number is truncated
    EXPECT_EQ("kem_offlinefile_release", reply["description"].asString());
    EXPECT_TRUE(Handle(R"({"cmd": 131082})").empty()) << "bit 17 takes part: id 0x2000A has no handler";
}

// Texts that must be dropped without any reply and without any export call.
TEST_F(DispatchTest, UnreadableOrUnknownRequestsAreDropped) {
    // The first nests at the top level, the second inside an otherwise good command 5, so there
    // only the depth can be the reason for the drop.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string deepObject = R"({"cmd": 5, "param": )" + std::string(3000, '[') + std::string(3000, ']') + "}";
    // Many of these are near misses of command 5, which would be answered. 4294967301 is 2^32 + 5
    // and would become 5 if cut to 32 bits; with the repeated "cmd", taking the first one would
    // run the command.
    const std::vector<std::string> cases = {
        "",
        "not json",
        "{\"cmd\": 5",
        "[{\"cmd\": 5}]",
        "5",
        "\"text\"",
        "null",
        deep,
        deepObject,
        "{}",
        "{\"cmd\": 0}",
        "{\"cmd\": 34}",
        "{\"cmd\": 35}",
        "{\"cmd\": \"5\"}",
        "{\"cmd\": -5}",
        "{\"cmd\": 4294967301}",
        "{\"cmd\": 1e300}",
        "{\"cmd\": [5]}",
        "{\"cmd\": {\"id\": 5}}",
        "{\"cmd\": null}",
        "{\"cmd\": false}",
        "{\"cmd\": true}",
        "{\"cmd\": 5, \"cmd\": \"dup\"}",
        "{\"cmd\": 5,}",
        "\xEF\xBB\xBF{\"cmd\": 5}",
    };
    for (const std::string& text : cases) {
        // Cut to 60 characters, as the nested cases are thousands of brackets long.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_TRUE(Handle(text).empty());
    }
    // Must come before the logout below, which is a command that does get through.
    EXPECT_TRUE(service_stub::Calls().empty());
    // The service still answers.
    EXPECT_EQ("kem_offlinefile_logout", Reply(R"({"cmd": 5})")["description"].asString());
}

TEST_F(DispatchTest, ErrorReplyForAParameterThatDoesNotConvert) {
    // The description is the request's own text here, not the export's name, and sno 3 is left out
    // of the reply.
    EXPECT_EQ(
        "{\n"
        "   \"description\" : \"rel\",\n"
        "   \"reason\" : \"some param is not correct! Value is not convertible to UInt.\",\n"
        "   \"result\" : 1,\n"
        "   \"rsp\" : 10\n"
        "}\n",
        Handle(R"({"cmd": 10, "sno": 3, "param": {"file_handle": "x"}, "description": "rel"})").at(0));
    EXPECT_TRUE(service_stub::Calls().empty()) << "the export is not called";

    // A missing or non-text description gives the empty one.
    for (const char* desc : {"", R"(, "description": 5)", R"(, "description": null)"}) {
        SCOPED_TRACE(desc);
        // -1 fails for another reason than "x" does, so below only the fixed start of the reason
        // is compared. desc is added after "param" and brings its own comma.
        const Json::Value reply = Reply(std::string(R"({"cmd": 10, "param": {"file_handle": -1})") + desc + "}");
        EXPECT_EQ("", reply["description"].asString());
        EXPECT_EQ(1, reply["result"].asInt());
        EXPECT_EQ(0u, reply["reason"].asString().find("some param is not correct! "));
        EXPECT_FALSE(reply.isMember("sno"));
        EXPECT_FALSE(reply.isMember("param"));
    }
    // A "param" that is not an object.
    EXPECT_EQ(1, Reply(R"({"cmd": 10, "param": [3]})")["result"].asInt());
    EXPECT_EQ(1, Reply(R"({"cmd": 10, "param": "x"})")["result"].asInt());
}

TEST_F(DispatchTest, MissingParamReadsAsZero) {
    // Leaving "param" out altogether is no error: the handle reads as 0 and the export is called.
    // Compare the array and the text in the test above, which give result 1.
    Reply(R"({"cmd": 10})");
    ASSERT_EQ(1u, service_stub::CallsOf("kem_offlinefile_release").size());
    EXPECT_EQ("0", service_stub::CallsOf("kem_offlinefile_release")[0].args["file_handle"]);
}

TEST_F(DispatchTest, ProgressNotificationText) {
    // The arguments are handle, total, now. The text has its keys in alphabetical order, so 512
    // comes before 900.
    kemOffLineFileNotify::OffLineProgNotify(3, 900, 512, service_.get());
    EXPECT_EQ(std::vector<std::string>{"{\n"
                                       "   \"description\" : \"OFFLINE_E_EVT_PROG_RESULT\",\n"
                                       "   \"notify\" : 2,\n"
                                       "   \"param\" : {\n"
                                       "      \"file_handle\" : 3,\n"
                                       "      \"now\" : 512,\n"
                                       "      \"total\" : 900\n"
                                       "   }\n"
                                       "}\n"},
              service_testing::Drain(service_.get()));
    // The total is the largest 64-bit value and now is beyond 32 bits. Neither may be cut or lose
    // digits on its way through a floating-point number.
    kemOffLineFileNotify::OffLineProgNotify(1, 18446744073709551615ull, 5000000000ull, service_.get());
    const Json::Value big = Parse(service_testing::Drain(service_.get()).at(0));
    EXPECT_EQ(18446744073709551615ull, big["param"]["total"].asUInt64());
    EXPECT_EQ(5000000000ull, big["param"]["now"].asUInt64());
}

TEST_F(DispatchTest, ResultNotificationText) {
    // The braces zero the whole struct, so a field not set below is 0 or null.
    OfflineRspResult r{};
    r.callback_type = 1;
    r.file_id = const_cast<char*>("88");
    // Null texts, here and in code_msg, must come out as empty strings.
    r.plain_access_code = nullptr;
    r.url = const_cast<char*>("https://x/\"q\"");
    r.handle = 3;
    r.status_code = 200;
    r.code_msg = nullptr;
    // Filled in to show that error_code has no key in the notification.
    r.error_code = const_cast<char*>("not sent");
    // The code 0x80061D5 reads 134242773 in the text. The handle is passed twice: the argument
    // becomes file_handle, the struct's field becomes handle inside filersp.
    kemOffLineFileNotify::OffLineRspNotify(3, 0x80061D5u, &r, service_.get());
    EXPECT_EQ(std::vector<std::string>{"{\n"
                                       "   \"description\" : \"OFFLINE_E_EVT_RSP_RESULT\",\n"
                                       "   \"notify\" : 1,\n"
                                       "   \"param\" : {\n"
                                       "      \"code\" : 134242773,\n"
                                       "      \"file_handle\" : 3,\n"
                                       "      \"filersp\" : {\n"
                                       "         \"callback_type\" : 1,\n"
                                       "         \"code_msg\" : \"\",\n"
                                       "         \"file_id\" : \"88\",\n"
                                       "         \"handle\" : 3,\n"
                                       "         \"plain_access_code\" : \"\",\n"
                                       "         \"status_code\" : 200,\n"
                                       "         \"url\" : \"https://x/\\\"q\\\"\"\n"
                                       "      }\n"
                                       "   }\n"
                                       "}\n"},
              service_testing::Drain(service_.get()));
}

// The engine may call back after the service is gone, or with user data
// that was never a service: nothing is pushed anywhere and nothing crashes.
TEST_F(DispatchTest, NotificationsForNoLiveServiceAreDropped) {
    // A plain int's address plays the user data. The checks below want it untouched and the
    // fixture's own service without any text.
    int notAService = 0;
    kemOffLineFileNotify::OffLineProgNotify(1, 2, 1, &notAService);
    kemOffLineFileNotify::OffLineRspNotify(1, 0, nullptr, &notAService);
    kemOffLineFileNotify::OffLineRspNotify(1, 0, nullptr, nullptr);
    EXPECT_TRUE(service_testing::Drain(service_.get()).empty());
    EXPECT_EQ(0, notAService);

    auto* other = new kemOffLineFileService;
    // Only the address is kept. The notify functions must find out from it alone that the service
    // is gone, since reading the object would already be a use after free.
    void* gone = other;
    delete other;
    kemOffLineFileNotify::OffLineRspNotify(1, 0, nullptr, gone);  // ASan: no use after free
    kemOffLineFileNotify::OffLineProgNotify(1, 2, 1, gone);
}

}  // namespace
