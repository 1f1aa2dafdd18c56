// Every command reaches its export with every field mapped, answers what the
// export answers with the listed "param" members, and refuses what it cannot
// pass on faithfully.

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/kem_json_writer.h"
#include "service_fixture.h"

namespace {

using service_testing::Parse;
using service_testing::ServiceFixture;
using Args = std::map<std::string, std::string>;

// Shared by commands 4 and 32, and mirrored value by value in LoginArgs(), so a change here needs
// the same change there. The three http servers differ in address, URL and port, which shows up a
// mapping that repeats or reorders entries. The max_file_size of 4294967295 is the largest
// unsigned 32-bit number and would come out as -1 if it passed through a signed 32-bit field.
const char* const kLogin = R"({
    "proxy": {"proxy_ip": "10.0.0.9", "proxy_port": 3128, "proxy_auth_mode": 2,
              "proxy_user_name": "pu", "proxy_password": "pp"},
    "reverse_proxy": {"reverse_proxy_ip": "10.0.0.8", "reverse_proxy_port": 8443},
    "en_tls_mode": 2, "dscp": 46,
    "st_tls_para": {"ca_cert_path": "/ca.pem", "client_cert_path": "/c.pem", "client_cert_type": "PEM",
                    "client_key_path": "/k.pem", "client_key_kype": "DER", "client_priv_keypw": "kpw",
                    "en_verify_server_mode": 1},
    "local_ip": "10.1.2.3", "time_out": 30, "try_connect_time_out": 5, "encry_trans": 1, "en_server_mode": 2,
    "http_ser_list": {"server_url": [{"host_ip": "h1", "pc_url": "http://h1", "ui_host_port": 80, "en_tls_mode": 0},
                                     {"host_ip": "h2", "pc_url": "http://h2", "ui_host_port": 81, "en_tls_mode": 1},
                                     {"host_ip": "h3", "pc_url": "http://h3", "ui_host_port": 82, "en_tls_mode": 0}],
                      "ul_cnt": 3},
    "https_ser_list": {"server_url": [{"host_ip": "s1", "pc_url": "https://s1", "ui_host_port": 443,
                                       "en_tls_mode": 2}], "ul_cnt": 1},
    "server_expired_at": 99, "max_file_size": 4294967295, "part_trans": 1, "min_part_size": 1048576,
    "part_trans_size": 4194304})";

// The user half of a login. Command 4 carries it under "log_file_size" and command 32 under
// "user_info", and both are expected to fill the same user.* arguments in LoginArgs().
const char* const kUser = R"({"login_name": "alice", "pass_word": "pw", "app_name": "app", "login_type": "lt",
    "device_type": "pc", "device_name": "desk", "device_os": "linux", "device_sn": "SN1", "device_version": "1.2",
    "is_sso_login": 1, "access_token": "tok"})";

// A fragment without its outer braces, so that command 1 can wrap it alone while command 32
// splices the login and user objects in behind it. One flag is the number 1 and the other the
// boolean true. Both are expected at the export as "1".
const char* const kConfig = R"("st_log_config": {"en_level": 2, "log_file_size": 7, "pcfile_path": "/tmp/l"},
    "ui_handle_num": 64, "b_use_zvo": 1, "b_use_zvo_file": true)";

// What the stub logs for kLogin plus kUser, as texts under its own key names: "reverse_proxy_ip"
// is looked up as "reverse_proxy.ip", and the second http server's port as "http.1.ui_host_port".
// NotifyFn, iListCompressFileType and result_in have no counterpart in the JSON. They are listed
// to show that members a request cannot set arrive as NULL or 0.
Args LoginArgs() {
    return {{"proxy.proxy_ip", "10.0.0.9"}, {"proxy.proxy_port", "3128"}, {"proxy.proxy_auth_mode", "2"},
            {"proxy.proxy_user_name", "pu"}, {"proxy.proxy_password", "pp"}, {"reverse_proxy.ip", "10.0.0.8"},
            {"reverse_proxy.port", "8443"}, {"en_tls_mode", "2"}, {"dscp", "46"},
            {"tls.ca_cert_path", "/ca.pem"}, {"tls.client_cert_path", "/c.pem"}, {"tls.client_cert_type", "PEM"},
            {"tls.client_key_path", "/k.pem"}, {"tls.client_key_kype", "DER"}, {"tls.client_priv_keypw", "kpw"},
            {"tls.en_verify_server_mode", "1"}, {"local_ip", "10.1.2.3"}, {"time_out", "30"},
            {"try_connect_time_out", "5"}, {"encry_trans", "1"}, {"en_server_mode", "2"},
            {"http.ul_cnt", "3"}, {"http.0.host_ip", "h1"}, {"http.0.pc_url", "http://h1"},
            {"http.0.ui_host_port", "80"}, {"http.0.en_tls_mode", "0"}, {"http.1.host_ip", "h2"},
            {"http.1.pc_url", "http://h2"}, {"http.1.ui_host_port", "81"}, {"http.1.en_tls_mode", "1"},
            {"http.2.host_ip", "h3"}, {"http.2.pc_url", "http://h3"}, {"http.2.ui_host_port", "82"},
            {"https.ul_cnt", "1"}, {"https.0.host_ip", "s1"}, {"https.0.pc_url", "https://s1"},
            {"https.0.ui_host_port", "443"}, {"https.0.en_tls_mode", "2"}, {"server_expired_at", "99"},
            {"max_file_size", "4294967295"}, {"part_trans", "1"}, {"min_part_size", "1048576"},
            {"part_trans_size", "4194304"}, {"NotifyFn", "<null>"}, {"iListCompressFileType", "0"},
            {"user.login_name", "alice"}, {"user.pass_word", "pw"}, {"user.app_name", "app"},
            {"user.login_type", "lt"}, {"user.device_type", "pc"}, {"user.device_name", "desk"},
            {"user.device_os", "linux"}, {"user.device_sn", "SN1"}, {"user.device_version", "1.2"},
            {"user.access_token", "tok"}, {"user.is_sso_login", "1"}, {"result_in", "0"}};
}

// Takes a by value, so the caller's map stays as it was. On a key present in both maps insert
// keeps the entry from a. The one use joins login arguments with arguments that all begin with
// "config.", so nothing collides there.
Args Merge(Args a, const Args& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// One row of the table that drives the mapping test: the request to send, the export it must reach
// and the shape of the answer. A new command needs a row here and a new row count in the test.
struct CommandCase {
    uint32_t id;
    std::string param;  // the "param" object, "" for none
    std::string exportName;
    // Arguments that must be in the stub's log with these texts. The test looks up just the listed
    // keys, so an argument the stub logs beyond them goes unnoticed.
    Args args;
    // Keep these in alphabetical order. They are compared as a whole vector with getMemberNames(),
    // which walks jsoncpp's sorted member map, so for command 7 "md5" has to stand between
    // "file_id" and "resume_down_url".
    std::vector<std::string> paramKeys;  // members of the reply's "param"
    bool hasParam;                       // the reply carries "param"
};

// Builds one row for each command id from 1 to 33. Values that several commands share are set up
// first, so that commands 2 and 28, or 1 and 32, are held to the same mapping.
std::vector<CommandCase> Commands() {
    const Args config = {{"config.log.en_level", "2"}, {"config.log.log_file_size", "7"},
                         {"config.log.pcfile_path", "/tmp/l"}, {"config.ui_handle_num", "64"},
                         {"config.b_use_zvo", "1"}, {"config.b_use_zvo_file", "1"}};
    // Belongs to logParam below: the size is sent as 3.9 and expected as "3", because a fraction
    // is cut off, not rounded.
    const Args log = {{"log.en_level", "4"}, {"log.log_file_size", "3"}, {"log.pcfile_path", "logs"}};
    const std::string logParam = R"({"en_level": 4, "log_file_size": 3.9, "pcfile_path": "logs"})";
    const std::vector<std::string> folderKeys = {"folder_info", "http_info"};
    const std::vector<std::string> fileKeys = {"file_info", "http_info"};
    const std::vector<std::string> listKeys = {"file_count", "file_info", "folder_count", "folder_info",
                                               "http_info",  "limit",     "offset",       "total_count"};
    // Rows also list members that the request leaves unset, such as staff_account in command 6 or
    // owner_id in command 9, expected as "<null>" or "0". Sample numbers differ within a row where
    // two ids could be swapped: command 17 sends 3 as dest_parent_id and 8 as folder_id. Command 6
    // sends parent_id as a text. As a number it would not arrive, as MissingNumbersArriveAsZero
    // shows.
    return {
        {1, std::string("{") + kConfig + "}", "kem_offlinefile_init", config, {}, false},
        {2, logParam, "kem_offlinefile_openlog", log, {}, false},
        {3, "", "kem_offlinefile_closelog", {}, {}, false},
        {4, std::string(R"({"pst_login_info": )") + kLogin + R"(, "log_file_size": )" + kUser + "}",
         "kem_offlinefile_login", LoginArgs(), {"plogin_result"}, true},
        {5, "", "kem_offlinefile_logout", {}, {}, false},
        {6,
         R"({"up_file_info": {"file_path": "/d/a.txt", "file_name": "a.txt", "resume_file_id": "rf",
             "resume_up_url": "ru", "resume_down_url": "rd", "resume_md5": "rm", "resume_signature": "rs",
             "parent_id": "123456789012345", "delete_file": 1, "use_zvo_file": 2, "file_type": "doc",
             "operation_token": "ot", "group_id": "g9"}})",
         "kem_offlinefile_uploadfile",
         {{"file_path", "/d/a.txt"}, {"file_name", "a.txt"}, {"resume_file_id", "rf"}, {"resume_up_url", "ru"},
          {"resume_down_url", "rd"}, {"resume_md5", "rm"}, {"resume_signature", "rs"},
          {"parent_id", "123456789012345"}, {"delete_file", "1"}, {"use_zvo_file", "2"}, {"file_type", "doc"},
          {"operation_token", "ot"}, {"group_id", "g9"}, {"staff_account", "<null>"}, {"user_agent", "<null>"},
          {"iCompressCheckType", "0"}, {"iCheckItem", "0"}, {"bCheckGEB", "0"}, {"handle_in", "0"}},
         {"pfile_handle"}, true},
        {7, R"({"file_handle": 12})", "kem_offlinefile_getresumeupurl", {{"file_handle", "12"}, {"cleared", "yes"}},
         {"file_id", "md5", "resume_down_url", "resume_up_url", "signature"}, true},
        {8,
         R"({"down_file_info": {"pcfile_path": "/d/b", "pcfile_down_url": "https://dl", "bdown_delete": 1,
             "buse_zvo_file": 1, "pplain_access": {"access_code": "ac", "pctype": "t", "pcheight": "10",
             "pcwidth": "20"}}})",
         "kem_offlinefile_downloadfile",
         {{"pcfile_path", "/d/b"}, {"pcfile_down_url", "https://dl"}, {"bdown_delete", "1"},
          {"buse_zvo_file", "1"}, {"access_code", "ac"}, {"pctype", "t"}, {"pcheight", "10"}, {"pcwidth", "20"},
          {"handle_in", "0"}},
         {"pcfile_handle"}, true},
        {9, R"({"pcDeleteFile": {"pc_Char": "41", "operation_token": "ot", "signature": "sg"}})",
         "kem_offlinefile_deletefile",
         {{"pc_Char", "41"}, {"operation_token", "ot"}, {"signature", "sg"}, {"owner_id", "<null>"}}, {}, false},
        {10, R"({"file_handle": 3})", "kem_offlinefile_release", {{"file_handle", "3"}}, {}, false},
        {11, R"({"file_handle": 4})", "kem_offlinefile_cancel", {{"file_handle", "4"}}, {}, false},
        {12, "", "kem_offlinefile_uninit", {}, {}, false},
        {13, R"({"share_link": "L1"})", "kem_offlinefile_getdownloadurl", {{"share_link", "L1"}, {"cleared", "yes"}},
         {"download_url"}, true},
        {14, R"({"folder_set": {"parent_id": 5, "name": "docs"}, "group_space_id": "g1"})",
         "kem_offlinefile_createfolder",
         {{"parent_id", "5"}, {"name", "docs"}, {"group_space_id", "g1"}, {"folder_cleared", "yes"},
          {"http_cleared", "yes"}},
         folderKeys, true},
        {15, R"({"folder_id": "12", "group_space_id": "g1"})", "kem_offlinefile_deletefolder",
         {{"folder_id", "12"}, {"group_space_id", "g1"}, {"http_cleared", "yes"}}, {"code", "message", "type"}, true},
        {16, R"({"group_space_id": "g1", "folder_name": "new", "folder_id": 8})", "kem_offlinefile_modifyfolder",
         {{"group_space_id", "g1"}, {"name", "new"}, {"folder_id", "8"}, {"folder_cleared", "yes"}}, folderKeys,
         true},
        {17, R"({"group_space_id": "g1", "dest_parent_id": 3, "folder_id": 8})", "kem_offlinefile_movefolder",
         {{"group_space_id", "g1"}, {"dest_parent_id", "3"}, {"folder_id", "8"}, {"folder_cleared", "yes"}},
         folderKeys, true},
        {18, R"({"group_space_id": "g1", "dest_parent_id": 3, "folder_id": 8})", "kem_offlinefile_copyfolder",
         {{"group_space_id", "g1"}, {"dest_parent_id", "3"}, {"folder_id", "8"}}, folderKeys, true},
        {19, R"({"group_space_id": "g1", "dest_parent_id": 3, "file_id": 41})", "kem_offlinefile_movefile",
         {{"group_space_id", "g1"}, {"dest_parent_id", "3"}, {"file_id", "41"}, {"file_cleared", "yes"}},
         fileKeys, true},
        {20, R"({"group_space_id": "g1", "dest_parent_id": 3, "file_id": 41, "from_group": true})",
         "kem_offlinefile_copyfile",
         {{"group_space_id", "g1"}, {"dest_parent_id", "3"}, {"file_id", "41"}, {"from_group", "1"},
          {"file_cleared", "yes"}},
         fileKeys, true},
        {21, R"({"group_space_id": "g1", "file_id": 41})", "kem_offlinefile_getgroupfiledownloadurl",
         {{"group_space_id", "g1"}, {"file_id", "41"}, {"cleared", "yes"}}, {"download_url", "http_info"}, true},
        {22, R"({"offset": 1, "limit": 50, "folder_id": 9, "group_space_id": "g1"})",
         "kem_offlinefile_listsubdirectory",
         {{"offset", "1"}, {"limit", "50"}, {"folder_id", "9"}, {"group_space_id", "g1"}, {"cleared", "yes"}},
         listKeys, true},
        {23, R"({"offset": 1, "limit": 50, "with_path": 1, "group_space_id": "g1", "name": "rep"})",
         "kem_offlinefile_searchbyname",
         {{"offset", "1"}, {"limit", "50"}, {"with_path", "1"}, {"group_space_id", "g1"}, {"name", "rep"},
          {"cleared", "yes"}, {"http_cleared", "yes"}},
         listKeys, true},
        {24, R"({"offset": 1, "count": 10, "file_id": 41, "group_space_id": "g1"})",
         "kem_offlinefile_listfileversion",
         {{"offset", "1"}, {"count", "10"}, {"file_id", "41"}, {"group_space_id", "g1"}, {"cleared", "yes"}},
         {"http_info", "total_count", "version_count", "version_info"}, true},
        {25, R"({"certs_num": 2, "system_trustcas": ["CA-A", "CA-B"]})", "kem_offlinefile_set_trusted_certs",
         {{"count", "2"}, {"cert.0", "CA-A"}, {"cert.1", "CA-B"}}, {}, false},
        {26, R"({"bOn": 1})", "kem_offlinefile_enable_verify_server_using_system_cert", {{"flag", "1"}}, {}, false},
        {27, R"({"size": 2, "cipher_list": [{"cipher": 5}, {"cipher": 9}]})",
         "kem_offlinefile_setOfflineCipherList", {{"count", "2"}, {"cipher.0", "5"}, {"cipher.1", "9"}}, {}, false},
        {28, logParam, "kem_offlinefile_set_logparams", log, {}, false},
        {29,
         R"({"account_list": [{"account": "a@x"}, {"account": "b@x"}, {"account": "c@x"}], "file_id": "41",
             "group_space_id": "g1"})",
         "kem_offlinefile_dispatch_file_to_cloud_drivers",
         {{"count", "3"}, {"account.0", "a@x"}, {"account.1", "b@x"}, {"account.2", "c@x"}, {"file_id", "41"},
          {"group_space_id", "g1"}},
         {}, false},
        {30, R"({"node_id": 41, "owner_id": 1001})", "kem_offlinefile_getsharelink",
         {{"node_id", "41"}, {"owner_id", "1001"}, {"cleared", "yes"}}, {"share_link"}, true},
        {31, R"({"file_id": "41"})", "kem_offlinefile_delete", {{"file_id", "41"}}, {}, false},
        {32,
         std::string("{") + kConfig + R"(, "login_info": )" + kLogin + R"(, "user_info": )" + kUser + "}",
         "kem_offlinefile_initlogin", Merge(LoginArgs(), config), {"login_result"}, true},
        {33, "", "kem_offlinefile_uninitlogout", {}, {}, false},
    };
}

// Adds a shorthand for the usual request with full outputs. Tests that need other outputs, or all
// the texts a request produces, call Reply() or Handle() directly.
class HandlerTest : public ServiceFixture {
protected:
    // The reply to {"cmd": id, "param": param} with full outputs.
    Json::Value Run(uint32_t id, const std::string& param) {
        // Set anew on each call, so outputs that a test chose earlier are replaced here. Results
        // set with SetResult() are still in force afterwards, which the mapping test relies on.
        service_stub::SetOutputs(service_stub::FullOutputs(5, 2));
        // The param text is pasted in unescaped and must be valid JSON by itself. Run(5, "") sends
        // {"cmd": 5, "sno": 1}, without a "param" member, while Run(10, "{}") would send an empty
        // object.
        std::string request = "{\"cmd\": " + std::to_string(id);
        if (!param.empty()) {
            request += ", \"param\": " + param;
        }
        return Reply(request + ", \"sno\": 1}");
    }
};

// Runs the whole table and checks both directions of a command: what the export received, and how
// its result came back to the host.
TEST_F(HandlerTest, EveryCommandMapsEveryFieldAndAnswersItsExport) {
    const std::vector<CommandCase> cases = Commands();
    // A row dropped or added by accident stops the test here, before the loop could pass on an
    // incomplete table.
    ASSERT_EQ(33u, cases.size());
    for (const CommandCase& c : cases) {
        SCOPED_TRACE("cmd " + std::to_string(c.id));
        // Has to come before SetResult(). It clears the log of the previous command, so that
        // calls[0] below belongs to this row and the count of 1 holds.
        service_stub::Reset();
        // A different result for each command, so a reply built from another command's result is
        // caught: command 5 returns 0x8006105 and command 6 returns 0x8006106. The values fit a
        // signed 32-bit integer, so the cast below keeps them unchanged.
        const uint32_t rc = 0x8006100u + c.id;
        service_stub::SetResult(c.exportName, rc);
        const Json::Value reply = Run(c.id, c.param);
        const std::vector<service_stub::Call> calls = service_stub::Calls();
        // Exactly one call, which also rules out a handler that reaches a second export besides
        // its own. It must be fatal, since calls[0] is read next.
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.exportName, calls[0].name);
        for (const auto& kv : c.args) {
            auto found = calls[0].args.find(kv.first);
            ASSERT_NE(calls[0].args.end(), found) << kv.first;
            EXPECT_EQ(kv.second, found->second) << kv.first;
        }
        EXPECT_EQ(c.exportName, reply["description"].asString());
        EXPECT_EQ(c.id, reply["rsp"].asUInt());
        EXPECT_EQ(static_cast<int32_t>(rc), reply["result"].asInt());
        // Run() sends a sno with each request, yet the replies to these four commands do not echo
        // it. A host has to match them in another way, for instance by the command id in "rsp".
        const bool inlineReply = c.id == 4 || c.id == 6 || c.id == 7 || c.id == 8;
        EXPECT_EQ(!inlineReply, reply.isMember("sno"));
        EXPECT_EQ(c.hasParam, reply.isMember("param"));
        if (c.hasParam) {
            // Compares the full member list, so an extra member fails as well as a missing one.
            EXPECT_EQ(c.paramKeys, reply["param"].getMemberNames());
        }
        EXPECT_EQ(0, service_stub::Outstanding()) << "every result given back";
    }
}

// The records start all zero: numbers a request leaves out reach the export
// as 0 (not the records' own defaults) and texts it may leave out as NULL.
TEST_F(HandlerTest, MissingNumbersArriveAsZero) {
    // Requests 22 to 24 send their texts and none of their numbers. The calls are read back by
    // index further down, so the order of these Run() lines matters.
    Run(22, R"({"group_space_id": "g"})");
    Run(23, R"({"group_space_id": "g", "name": "n"})");
    Run(24, R"({"group_space_id": "g"})");
    Run(6, R"({"up_file_info": {"file_path": "p", "file_name": "n", "resume_file_id": "", "resume_up_url": "",
               "resume_down_url": "", "resume_md5": "", "resume_signature": "", "parent_id": 12,
               "file_type": "", "operation_token": "", "group_id": ""}})");
    // Two omissions in one request: without account_list the count is 0, and a group_space_id that
    // is a number arrives as NULL. Command 14 treats the same mistake differently and refuses it,
    // as the refusal test shows.
    Run(29, R"({"file_id": "41", "group_space_id": 7})");
    // The user is placed under "user_info", which is right for command 32 but not read by command
    // 4, so "alice" must not reach the export.
    Run(4, R"({"pst_login_info": 5, "user_info": {"login_name": "alice"}})");
    const std::vector<service_stub::Call> calls = service_stub::Calls();
    // Six requests, six calls: none of these gaps is a reason to refuse a request. It also guards
    // the indexing below.
    ASSERT_EQ(6u, calls.size());
    EXPECT_EQ("0", calls[0].args.at("limit"));
    EXPECT_EQ("0", calls[1].args.at("limit"));
    EXPECT_EQ("0", calls[2].args.at("count"));
    EXPECT_EQ("<null>", calls[3].args.at("parent_id")) << "a parent id that is not a text stays NULL";
    EXPECT_EQ("0", calls[3].args.at("iCheckItem"));
    EXPECT_EQ("0", calls[4].args.at("count"));
    EXPECT_EQ("<null>", calls[4].args.at("group_space_id"));
    // Command 4 reads its user under "log_file_size" only; a login record
    // that is no object goes to the export zero.
    EXPECT_EQ("<null>", calls[5].args.at("user.login_name"));
    EXPECT_EQ("<null>", calls[5].args.at("local_ip"));
    EXPECT_EQ("0", calls[5].args.at("https.ul_cnt"));
}

// Sends the same JSON value to an unsigned number (file_handle of command 10) and to a flag
// (from_group of command 20). For the number, fractions are cut and the value must lie in 0 to
// 4294967295: 3.9 gives 3, and -0.5 is refused although cutting it would give 0. For the flag, a
// number other than zero counts as true, so -0.5 gives 1. Texts, arrays and objects are refused by
// both.
TEST_F(HandlerTest, ConversionsOfNumbersAndBooleans) {
    struct Case {
        const char* value;
        const char* handle;    // what U gives, "" for the error reply
        const char* fromGroup; // what B gives, "" for the error reply
    } cases[] = {
        {"null", "0", "0"},           {"true", "1", "1"},        {"false", "0", "0"},
        {"3.9", "3", "1"},            {"0.0", "0", "0"},         {"4294967295", "4294967295", "1"},
        {"-1", "", "1"},              {"4294967296", "", "1"},   {"-0.5", "", "1"},
        {"\"3\"", "", ""},            {"[3]", "", ""},           {"{}", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        service_stub::Reset();
        Json::Value reply = Run(10, std::string(R"({"file_handle": )") + c.value + "}");
        // An empty expectation stands for a refusal: result 1, a "reason", and no call to the
        // export.
        if (*c.handle == '\0') {
            EXPECT_EQ(1, reply["result"].asInt());
            EXPECT_TRUE(reply.isMember("reason"));
            EXPECT_TRUE(service_stub::Calls().empty());
        } else {
            ASSERT_EQ(1u, service_stub::Calls().size());
            EXPECT_EQ(c.handle, service_stub::Calls()[0].args.at("file_handle"));
        }
        // Clears the log again, since the first half may have left a call in it and the second
        // half expects either one call or none.
        service_stub::Reset();
        reply = Run(20, std::string(R"({"group_space_id": "g", "from_group": )") + c.value + "}");
        if (*c.fromGroup == '\0') {
            EXPECT_EQ(1, reply["result"].asInt());
            EXPECT_TRUE(service_stub::Calls().empty());
        } else {
            ASSERT_EQ(1u, service_stub::Calls().size());
            EXPECT_EQ(c.fromGroup, service_stub::Calls()[0].args.at("from_group"));
        }
    }
    // I: the signed range.
    Run(27, R"({"size": -2147483648, "cipher_list": []})");
    // One above the largest signed 32-bit value, so it is refused, while the lowest value,
    // -2147483648, was accepted just before. That is why the log holds a single call below, and
    // why it can be indexed with 0.
    EXPECT_EQ(1, Run(27, R"({"size": 2147483648, "cipher_list": []})")["result"].asInt());
    const std::vector<service_stub::Call> ciphers = service_stub::CallsOf("kem_offlinefile_setOfflineCipherList");
    ASSERT_EQ(1u, ciphers.size());
    // A negative size is in range as a number, but the stub sees it as an empty list.
    EXPECT_EQ("0", ciphers[0].args.at("count"));
}

// Requests the export would act on differently from what the host sent:
// the error reply, naming the key, and no call.
TEST_F(HandlerTest, RefusesWhatCannotBePassedOnFaithfully) {
    // Pairs on either side of a limit: 255 bytes pass for pc_Char and 256 are refused, 15 bytes
    // pass for a folder_id and 16 are refused. The passing halves are checked at the end of the
    // test.
    const std::string s255(255, 'a');
    const std::string s256(256, 'a');
    const std::string id15(15, '1');
    const std::string id16(16, '1');
    // Twelve server entries, which the reply must refuse by naming "server_url". A row further
    // down reaches the same limit through "ul_cnt" with an empty list, so the count is checked as
    // well as the array.
    std::string servers12 = "[";
    for (int i = 0; i < 12; ++i) {
        servers12 += std::string(i ? "," : "") + R"({"host_ip": "h", "pc_url": "u"})";
    }
    servers12 += "]";
    // 501 accounts, each valid alone, so that the length of the list is the one thing to refuse.
    std::string accounts501 = "[";
    for (int i = 0; i < 501; ++i) {
        accounts501 += std::string(i ? "," : "") + R"({"account": "a"})";
    }
    accounts501 += "]";
    // The two halves surround a pcfile_path, and the rest of the record is complete. The path is
    // then the sole reason for a refusal, and the key found in "reason" is unambiguous.
    const std::string down = R"({"down_file_info": {"pcfile_path": ")";
    const std::string downTail =
        R"(", "pcfile_down_url": "u", "pplain_access": {"access_code": "", "pctype": "", "pcheight": "",
           "pcwidth": ""}}})";
    struct Case {
        uint32_t id;
        std::string param;
        const char* key;  // named in "reason"
    } cases[] = {
        {8, down + s256 + downTail, "pcfile_path"},
        {8, down + "a.txt\\u0000.exe" + downTail, "pcfile_path"},
        {8, R"({"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u"}})", "access_code"},
        {15, R"({"folder_id": ")" + id16 + R"(", "group_space_id": "g"})", "folder_id"},
        {16, R"({"group_space_id": "g", "folder_name": ")" + std::string(765, 'n') + "\"}", "folder_name"},
        {14, R"({"folder_set": {"name": "n"}})", "group_space_id"},
        {14, R"({"folder_set": {"name": "n"}, "group_space_id": 5})", "group_space_id"},
        {14, R"({"folder_set": 3, "group_space_id": "g"})", "resolveReference"},
        {31, R"({"file_id": "4\u00001"})", "file_id"},
        {31, R"({})", "file_id"},
        {29, R"({"account_list": [{"account": ")" + std::string(384, 'x') + R"("}], "file_id": "1"})", "account"},
        {29, R"({"account_list": )" + accounts501 + R"(, "file_id": "1"})", "account_list"},
        {29, R"({"account_list": {"account": "a"}, "file_id": "1"})", "account_list"},
        {29, R"({"account_list": [{"account": 5}], "file_id": "1"})", "account"},
        {4, R"({"pst_login_info": {"st_tls_para": {"ca_cert_path": "", "client_cert_path": "",
               "client_cert_type": "", "client_key_path": "", "client_key_kype": "", "client_priv_keypw": ""},
               "local_ip": "", "http_ser_list": {"server_url": )" + servers12 + "}}}",
         "server_url"},
        {32, R"({"st_log_config": {"pcfile_path": "p"}, "login_info": {"st_tls_para": {"ca_cert_path": "",
               "client_cert_path": "", "client_cert_type": "", "client_key_path": "", "client_key_kype": "",
               "client_priv_keypw": ""}, "local_ip": "", "https_ser_list": {"server_url": [], "ul_cnt": 12}}})",
         "ul_cnt"},
        {27, R"({"size": 129, "cipher_list": []})", "size"},
        {27, R"({"size": 2, "cipher_list": [5]})", "cipher_list"},
        {25, R"({"certs_num": 2, "system_trustcas": ["A"]})", "system_trustcas"},
        {25, R"({"certs_num": 2147483647})", "system_trustcas"},
        {25, R"({"certs_num": 1, "system_trustcas": "A"})", "system_trustcas"},
        {25, R"({"certs_num": 1, "system_trustcas": [7]})", "system_trustcas"},
        {6, R"({"up_file_info": {"file_path": "p"}})", "file_name"},
        {9, R"({"pcDeleteFile": {"pc_Char": ")" + s256 + "\"}}", "pc_Char"},
    };
    for (const Case& c : cases) {
        // Cuts the request to 80 characters, because some rows carry hundreds of entries and would
        // bury the failure message.
        SCOPED_TRACE("cmd " + std::to_string(c.id) + " " + c.param.substr(0, 80));
        service_stub::Reset();
        const Json::Value reply = Run(c.id, c.param);
        EXPECT_EQ(1, reply["result"].asInt());
        // Looks for the key anywhere in the reason, leaving the rest of the wording free. The
        // reason is printed on failure, to show which other check refused the request.
        EXPECT_NE(std::string::npos, reply["reason"].asString().find(c.key)) << reply["reason"].asString();
        EXPECT_TRUE(service_stub::Calls().empty());
    }
    // At the limits the texts pass whole.
    service_stub::Reset();
    Run(9, R"({"pcDeleteFile": {"pc_Char": ")" + s255 + R"(", "operation_token": "", "signature": ""}})");
    Run(15, R"({"folder_id": ")" + id15 + R"(", "group_space_id": "g"})");
    // 300 bytes, more than the 255 that pc_Char takes, to show that folder names have a larger
    // limit of their own. The table above refuses 765.
    Run(16, R"({"group_space_id": "g", "folder_name": ")" + std::string(300, 'n') + "\"}");
    const std::vector<service_stub::Call> calls = service_stub::Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(s255, calls[0].args.at("pc_Char"));
    EXPECT_EQ(id15, calls[1].args.at("folder_id"));
    EXPECT_EQ(std::string(300, 'n'), calls[2].args.at("name"));
}

// Covers counts that disagree with their lists. Certificates are strict when too few are given, as
// the refusal test shows, whereas a short cipher list is filled up.
TEST_F(HandlerTest, CertificatesAndCipherListEdges) {
    // A count of 0 wins over the list that comes with it: the command succeeds without a call to
    // the export.
    EXPECT_EQ(0, Run(25, R"({"certs_num": 0, "system_trustcas": ["A"]})")["result"].asInt());
    EXPECT_EQ(0, Run(25, R"({"certs_num": -3})")["result"].asInt());
    EXPECT_TRUE(service_stub::Calls().empty()) << "no call for a count of 0 or less";
    Run(27, R"({"size": 3, "cipher_list": [{"cipher": 5}, {"cipher": 9}]})");
    Run(27, R"({"size": 3})");
    const std::vector<service_stub::Call> calls = service_stub::Calls();
    ASSERT_EQ(2u, calls.size());
    // Size 3 with two entries gives a third cipher of 0, and a size without any list gives a count
    // of 0. Both checks compare the complete argument map, so an unexpected cipher.3 would fail
    // too, unlike in the table test.
    EXPECT_EQ((Args{{"count", "3"}, {"cipher.0", "5"}, {"cipher.1", "9"}, {"cipher.2", "0"}}), calls[0].args);
    EXPECT_EQ((Args{{"count", "0"}}), calls[1].args);
}

// Checks the contents of the result objects, where the table test checks just their member names.
// The expected values are those that the stub's FullOutputs() hands out.
TEST_F(HandlerTest, ResultObjectsCarryTheRecordsWidened) {
    const Json::Value folder = Run(14, R"({"folder_set": {"name": "n"}, "group_space_id": "g"})")["param"];
    // Compared as written text, so that number formats count too. 18446744073709551615 is the
    // largest unsigned 64-bit value and must not turn into -1 or a rounded floating-point number,
    // while modified_at is signed and has to stay -5. "mender" is a text although it looks like a
    // number, hence its quotes.
    EXPECT_EQ(
        "{\n"
        "   \"created_at\" : 1700000000000,\n"
        "   \"created_by\" : 1002,\n"
        "   \"folder_id\" : 18446744073709551615,\n"
        "   \"mender\" : \"1003\",\n"
        "   \"mender_name\" : \"Bob\",\n"
        "   \"modified_at\" : -5,\n"
        "   \"modify_by\" : 18446744073709551615,\n"
        "   \"name\" : \"docs\",\n"
        "   \"owned_by\" : 1001,\n"
        "   \"parent_id\" : 7,\n"
        "   \"resource_type\" : 1\n"
        "}\n",
        KemStyledWrite(folder["folder_info"]));
    EXPECT_EQ("error", folder["http_info"]["type"].asString());
    EXPECT_EQ("Forbidden", folder["http_info"]["code"].asString());
    EXPECT_EQ("no right", folder["http_info"]["message"].asString());

    const Json::Value file = Run(19, R"({"group_space_id": "g"})")["param"]["file_info"];
    EXPECT_EQ(500u, file["size"].asUInt64());
    EXPECT_EQ(1u, file["has_sharelilnk"].asUInt());
    EXPECT_EQ(3u, file["link_count"].asUInt64());
    EXPECT_FALSE(file.isMember("mender")) << "a NULL text is left out";
    // Counts the members, so one that is added, or one more that is dropped, shows up here even
    // though it is not named above.
    EXPECT_EQ(19u, file.size());

    const Json::Value list = Run(22, R"({"group_space_id": "g"})")["param"];
    ASSERT_EQ(2u, list["file_info"].size());
    EXPECT_EQ(50u, list["file_info"][0]["file_id"].asUInt64());
    EXPECT_EQ(51u, list["file_info"][1]["file_id"].asUInt64());
    ASSERT_EQ(1u, list["folder_info"].size());
    EXPECT_EQ(70u, list["folder_info"][0]["folder_id"].asUInt64());
    EXPECT_EQ(5u, list["total_count"].asUInt64());
    // 4294967295 has the same 32 bits as -1. Widened as a signed number it would become
    // 18446744073709551615.
    EXPECT_EQ(4294967295u, list["limit"].asUInt64()) << "counts are widened as unsigned";

    const Json::Value versions = Run(24, R"({"group_space_id": "g"})")["param"];
    ASSERT_EQ(2u, versions["version_info"].size());
    // Above the 32-bit range: squeezed through 32 bits, 5000000000 would come out as 705032704.
    EXPECT_EQ(5000000000u, versions["version_info"][0]["size"].asUInt64());
    EXPECT_FALSE(versions["version_info"][0].isMember("is_shared"));
    EXPECT_FALSE(versions["version_info"][0].isMember("link_count"));
}

// Error texts that fill their buffers to the last byte are read no further.
TEST_F(HandlerTest, ErrorTextsAreReadWithinTheirBuffers) {
    // Goes through Reply() and not Run(), which would replace these outputs with the full ones.
    service_stub::Outputs out;
    out.http_full = true;
    service_stub::SetOutputs(out);
    const Json::Value param = Reply(R"({"cmd": 15, "param": {"folder_id": "1", "group_space_id": "g"}})")["param"];
    // The lengths 10, 64 and 256 are the buffer sizes for type, code and message. With no NUL
    // inside the buffer, reading has to stop at its size, and one byte more would make the text
    // longer than expected here.
    EXPECT_EQ(std::string(10, 'T'), param["type"].asString());
    EXPECT_EQ(std::string(64, 'C'), param["code"].asString());
    EXPECT_EQ(std::string(256, 'M'), param["message"].asString());
}

TEST_F(HandlerTest, EmptyAndMissingResults) {
    service_stub::Outputs none;
    none.directory = true;  // a listing without nodes
    service_stub::SetOutputs(none);
    Json::Value param = Reply(R"({"cmd": 23, "param": {"group_space_id": "g", "name": "n"}})")["param"];
    EXPECT_TRUE(param["file_info"].isNull());
    EXPECT_TRUE(param["folder_info"].isNull());
    EXPECT_TRUE(param.isMember("folder_info"));

    // From here on the stub returns no listing at all, unlike the empty listing above. The reply
    // then leaves out the counts and lists and keeps just "http_info".
    service_stub::SetOutputs(service_stub::Outputs());  // the export hands out nothing
    param = Reply(R"({"cmd": 22, "param": {"group_space_id": "g"}})")["param"];
    EXPECT_EQ(std::vector<std::string>{"http_info"}, param.getMemberNames());
    param = Reply(R"({"cmd": 24, "param": {"group_space_id": "g"}})")["param"];
    EXPECT_EQ(std::vector<std::string>{"http_info"}, param.getMemberNames());
    EXPECT_TRUE(Reply(R"({"cmd": 30})")["param"].isNull());
    param = Reply(R"({"cmd": 7})")["param"];
    for (const char* key : {"file_id", "resume_up_url", "resume_down_url", "md5", "signature"}) {
        EXPECT_EQ("", param[key].asString()) << key;
    }
    // A failed move shows the zero record.
    service_stub::SetResult("kem_offlinefile_movefile", 0x80061E3u);
    // The numbers of the zero record are shown as 0, but its name is NULL and so left out, by the
    // same rule as for "mender" above.
    const Json::Value file = Reply(R"({"cmd": 19, "param": {"group_space_id": "g"}})")["param"]["file_info"];
    EXPECT_EQ(0u, file["file_id"].asUInt64());
    EXPECT_EQ(0u, file["size"].asUInt64());
    EXPECT_FALSE(file.isMember("name"));
}

// The reply to a transfer comes before its notifications, even when the
// engine reports progress and the result before the export has returned;
// the notifications name the handle of the reply and carry the service as
// user data.
TEST_F(HandlerTest, TransferReplyPrecedesItsNotifications) {
    for (uint32_t id : {6u, 8u}) {
        SCOPED_TRACE(id);
        service_stub::Reset();
        // The hook runs while the service is still inside the export call, at a point where the
        // transfer's callbacks are already known. This is how the test gets notifications in
        // before the reply can exist.
        service_stub::SetHook(id == 6 ? "kem_offlinefile_uploadfile" : "kem_offlinefile_downloadfile", [] {
            const service_stub::Transfer t = service_stub::LastTransfer();
            // Notifies from a thread of its own, as the engine does. The transfer is captured by
            // value, so the thread holds no reference into the hook.
            std::thread engine([t] {
                t.prog(5, 100, 40, t.user);
                OfflineRspResult r{};
                r.callback_type = 1;
                r.handle = 5;
                t.rsp(5, 0, &r, t.user);
            });
            // Joining inside the hook makes the order certain: both notifications have been
            // delivered before the export returns. Joined later, they could arrive after the reply
            // and the test would pass without proving anything.
            engine.join();
        });
        const std::string param =
            id == 6 ? R"({"up_file_info": {"file_path": "p", "file_name": "n", "resume_file_id": "",
                         "resume_up_url": "", "resume_down_url": "", "resume_md5": "", "resume_signature": "",
                         "file_type": "", "operation_token": "", "group_id": ""}})"
                    : R"({"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u", "pplain_access":
                         {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}})";
        service_stub::Outputs out;
        // Must equal the 5 used in the hook. The export hands out this number, and through it the
        // early notifications are matched to the reply.
        out.handle = 5;
        service_stub::SetOutputs(out);
        const std::vector<std::string> texts = Handle("{\"cmd\": " + std::to_string(id) + ", \"param\": " + param + "}");
        // The reply, the progress and the result, with nothing lost or doubled. The checks below
        // read them by position, so this one has to be fatal.
        ASSERT_EQ(3u, texts.size());
        const Json::Value reply = Parse(texts[0]);
        EXPECT_EQ(5u, reply["param"][id == 6 ? "pfile_handle" : "pcfile_handle"].asUInt());
        EXPECT_EQ(2u, Parse(texts[1])["notify"].asUInt());
        EXPECT_EQ(1u, Parse(texts[2])["notify"].asUInt());
        EXPECT_EQ(5u, Parse(texts[2])["param"]["file_handle"].asUInt());
        EXPECT_EQ(service_.get(), service_stub::LastTransfer().user);
    }
}

// Handles come round again: a transfer whose result arrives while the next
// transfer is being started on the same number keeps its result before that
// reply (the host matches notifications to transfers by number), and only
// the new transfer's notifications wait for its reply. The number of a
// transfer the host cancelled or released carries nothing of it over.
TEST_F(HandlerTest, ReusedHandleKeepsTheEarlierResultBeforeTheNewReply) {
    const std::string upload = R"({"cmd": 6, "param": {"up_file_info": {"file_path": "p", "file_name": "n",
        "resume_file_id": "", "resume_up_url": "", "resume_down_url": "", "resume_md5": "", "resume_signature": "",
        "file_type": "", "operation_token": "", "group_id": ""}}})";
    const std::string download = R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
        "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})";
    // What a text is, in short: "reply 5", "prog 5", "result 5".
    auto Describe = [](const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const std::string& t : texts) {
            const Json::Value v = Parse(t);
            // A const reference, so looking up a missing member yields null and does not add the
            // member to v.
            const Json::Value& param = v["param"];
            if (!v.isMember("notify")) {
                // Uploads answer with pfile_handle and downloads with pcfile_handle. The second
                // serves as the default for the first, and asString() turns the number 5 into "5".
                out.push_back("reply " + param.get("pfile_handle", param["pcfile_handle"]).asString());
            } else {
                out.push_back((v["notify"].asUInt() == 2 ? "prog " : "result ") + param["file_handle"].asString());
            }
        }
        return out;
    };
    // Starts a transfer that stays quiet during its start, hence a single text, the reply. The
    // returned callbacks let the test report on that transfer later, when its number has been
    // given out again.
    auto Start = [this](const std::string& request, uint32_t handle) {
        service_stub::Outputs out;
        out.handle = handle;
        service_stub::SetOutputs(out);
        EXPECT_EQ(1u, Handle(request).size());
        return service_stub::LastTransfer();
    };
    auto Prog = [](const service_stub::Transfer& t, uint32_t h) { t.prog(h, 10, 4, t.user); };
    auto Result = [](const service_stub::Transfer& t, uint32_t h) {
        OfflineRspResult r{};
        r.handle = h;
        t.rsp(h, 0, &r, t.user);
    };
    struct Case {
        const char* name;
        const char* between;  // a command on the earlier transfer before the new one starts
        bool earlierEnds;     // the earlier transfer reports and ends during the new one's start
        // The texts about handle 5 in order. Those of handle 7 are counted separately.
        std::vector<std::string> expected;
    };
    // In the first row the leading "prog 5" and "result 5" belong to the old download and the last
    // two to the new upload. The reply between them is what lets a host tell the two apart. After
    // a cancel or release, the new transfer's notifications have to wait for the reply, even
    // though the number was in use before.
    const Case cases[] = {
        {"earlier ends during the start", nullptr, true, {"prog 5", "result 5", "reply 5", "prog 5", "result 5"}},
        {"earlier cancelled", R"({"cmd": 11, "param": {"file_handle": 5}})", false, {"reply 5", "prog 5", "result 5"}},
        {"earlier released", R"({"cmd": 10, "param": {"file_handle": 5}})", false, {"reply 5", "prog 5", "result 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before Start(upload, 7). The hook set in the previous pass refers to variables
        // of that pass, which no longer exist, and would run on the next upload if it were still
        // installed.
        service_stub::Reset();
        const service_stub::Transfer earlier = Start(download, 5);
        // A transfer on another number that is still running while 5 is given out again. Its
        // result must get through whatever is held back for 5.
        const service_stub::Transfer other = Start(upload, 7);
        if (c.between != nullptr) {
            EXPECT_EQ(1u, Handle(c.between).size());
        }
        // Installed after both Start() calls, so it fires for the new upload and not for the one
        // on 7. It reports on the old, the unrelated and the new transfer while the new one is
        // still being started.
        service_stub::SetHook("kem_offlinefile_uploadfile", [&] {
            const service_stub::Transfer next = service_stub::LastTransfer();
            std::thread engine([&, next] {
                if (c.earlierEnds) {
                    Prog(earlier, 5);
                    Result(earlier, 5);
                }
                Result(other, 7);
                Prog(next, 5);
                Result(next, 5);
            });
            // Ends the thread before the export returns, which fixes the order of events and keeps
            // the variables captured by reference alive for as long as the thread uses them.
            engine.join();
        });
        service_stub::Outputs out;
        // Gives out number 5 a second time, which is the reuse this test is about.
        out.handle = 5;
        service_stub::SetOutputs(out);
        std::vector<std::string> onFive;
        size_t otherResults = 0;
        for (const std::string& d : Describe(Handle(upload))) {
            // The place of this result among the others is left open, as the order between
            // different transfers does not matter to the host. It is therefore taken out before
            // the sequence for 5 is compared.
            if (d == "result 7") {
                ++otherResults;
            } else {
                onFive.push_back(d);
            }
        }
        EXPECT_EQ(c.expected, onFive);
        // Once and not twice: the result of the unrelated transfer is neither swallowed nor
        // repeated by the holding back for 5.
        EXPECT_EQ(1u, otherResults);
    }
}

}  // namespace
