// A host drives the library through the four service exports and JSON texts
// only, against the local file server on 127.0.0.1.

#include <atomic>
#include <chrono>
#include <future>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "api/kem_service.h"
#include "fileserver/file_server.h"
#include "service/kemservice.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

using kem_fileserver::FileServer;
using kem_fileserver::Scheme;

// Commands are posted as JSON through RecvMsgImport, and replies and notifications are polled back
// through SendMsgExport; ServiceHost wraps both together with start and stop. The service runs its
// commands on its own thread, so the tests wait for texts instead of expecting them at once.
// Replies and notifications come out of the same export, and a text taken by one wait is gone for
// the next, so a test has to collect them in the order they are due. The certificates are shared
// by the suite, while each test gets a file server of its own.
const char* const kUser = "alice";
const char* const kPassword = "Pw-alice-e2e-5521";

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader reader;
    reader.parse(text, v, false);
    return v;
}

// One object is one run of the service: the constructor starts it, the destructor stops it. Tests
// must check started() before they post anything.
class ServiceHost {
public:
    ServiceHost() { started_ = ServiceStartup() == 0; }
    ~ServiceHost() {
        // The first call asks for the stop, the second waits for it. Without the wait the next
        // test could start a service while this one still runs, and the log test could read a file
        // still being written.
        ServiceShutDown();
        ServiceWaitStopped();
    }
    bool started() const { return started_; }

    void Post(const std::string& text) {
        // The import takes a writable pointer and a length, so the text is copied and has no
        // closing NUL. The copy dies when Post returns.
        std::vector<char> buf(text.begin(), text.end());
        RecvMsgImport(buf.data(), static_cast<int>(buf.size()));
    }

    // Texts that arrive until `done` holds for the last one (60 s at most).
    std::vector<Json::Value> CollectUntil(const std::function<bool(const Json::Value&)>& done) {
        std::vector<Json::Value> texts;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            char* text = nullptr;
            // False means that no text is waiting yet; the loop sleeps 5 ms and asks again until
            // the 60 s are over.
            if (!SendMsgExport(&text)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            texts.push_back(Parse(text));
            // The export hands the text over to the host, which releases it with delete[] once it
            // is parsed.
            delete[] text;
            if (done(texts.back())) {
                break;
            }
        }
        // After a timeout this returns whatever arrived, and the last text need not satisfy done.
        // Callers therefore check that last text again or count what they got.
        return texts;
    }

    // The reply to one command (a request of its own with sno).
    Json::Value Command(uint32_t cmd, const std::string& param) {
        // Counts up from 1, so each command sent through one host has its own number.
        const uint32_t sno = ++sno_;
        Post("{\"cmd\": " + std::to_string(cmd) + ", \"sno\": " + std::to_string(sno) +
             (param.empty() ? "" : ", \"param\": " + param) + "}");
        // The reply is recognised by its rsp and not by sno, because some replies, such as that of
        // the login, carry no sno. Notifications that come before the reply are taken out and
        // dropped here.
        std::vector<Json::Value> texts = CollectUntil([cmd](const Json::Value& v) {
            return !v.isMember("notify") && v["rsp"].asUInt() == cmd;
        });
        // If nothing at all came, the caller gets a null value.
        return texts.empty() ? Json::Value() : texts.back();
    }

private:
    bool started_ = false;
    uint32_t sno_ = 0;
};

class ServiceE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The certificates are made under this directory's path, so the directory is created first
        // and deleted last.
        dir_ = new kem_testing::TempDir;
        certs_ = new kem_testing::TestCertificates(kem_testing::MakeTestCertificates(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }
    // The new server knows only kUser. Users, rules and files of one test do not reach the next,
    // and a failed start here keeps the test body from running.
    void SetUp() override {
        server_.reset(new FileServer(1));
        ASSERT_TRUE(server_->StartHttps(certs_->server_cert_path, certs_->server_key_path));
        server_->AddUser(kUser, kPassword);
    }

    // Builds the "param" of command 4 for kUser. The URL and the port are read from the running
    // server, so it can be called only after SetUp. The values are put in unescaped: a password or
    // path with a quote or a backslash would break the JSON.
    std::string LoginParam(const std::string& password) const {
        const std::string url = server_->BaseUrl(Scheme::kHttps);
        return R"({"pst_login_info": {"en_tls_mode": 2,
            "st_tls_para": {"ca_cert_path": ")" + certs_->ca_cert_path + R"(", "client_cert_path": "",
                "client_cert_type": "", "client_key_path": "", "client_key_kype": "", "client_priv_keypw": ""},
            "local_ip": "10.1.2.3", "time_out": 10, "try_connect_time_out": 5, "encry_trans": 1, "en_server_mode": 1,
            "https_ser_list": {"server_url": [{"host_ip": "127.0.0.1", "pc_url": ")" + url + R"(",
                "ui_host_port": )" + std::to_string(server_->Port(Scheme::kHttps)) + R"(, "en_tls_mode": 2}],
                "ul_cnt": 1}},
            "log_file_size": {"login_name": ")" + std::string(kUser) + R"(", "pass_word": ")" + password + R"(",
                "app_name": "", "login_type": "", "device_type": "pc", "device_name": "desk",
                "device_os": "linux", "device_sn": "SN-1", "device_version": "1.0"}})";
    }

    static kem_testing::TempDir* dir_;
    static kem_testing::TestCertificates* certs_;
    std::unique_ptr<FileServer> server_;
};

kem_testing::TempDir* ServiceE2ETest::dir_ = nullptr;
kem_testing::TestCertificates* ServiceE2ETest::certs_ = nullptr;

TEST_F(ServiceE2ETest, InitLoginLogoutUninitThroughJsonOnly) {
    ServiceHost host;
    ASSERT_TRUE(host.started());
    // The service initialised the engine itself.
    Json::Value reply = host.Command(1, R"({"st_log_config": {"pcfile_path": "kemlog"}, "ui_handle_num": 8})");
    // Command 1 is refused with this code because the engine is already initialised. The same
    // command gives 0 at the end of the test, after command 12 has uninitialised it.
    EXPECT_EQ(0x8006122, reply["result"].asInt());

    reply = host.Command(4, LoginParam("wrong"));
    EXPECT_EQ("kem_offlinefile_login", reply["description"].asString());
    // Only failure is required, not a certain code. The right password must then work on the same
    // running service.
    EXPECT_NE(0, reply["result"].asInt()) << "a refused password";

    reply = host.Command(4, LoginParam(kPassword));
    EXPECT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    EXPECT_EQ(200u, reply["param"]["plogin_result"].asUInt());
    EXPECT_FALSE(reply.isMember("sno"));

    // Drive and transfer commands answer what their operations answer.
    reply = host.Command(14, R"({"folder_set": {"parent_id": 0, "name": "docs"}, "group_space_id": ""})");
    EXPECT_EQ("kem_offlinefile_createfolder", reply["description"].asString());
    // getMemberNames gives the names sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ((std::vector<std::string>{"folder_info", "http_info"}), reply["param"].getMemberNames());
    reply = host.Command(22, R"({"limit": 10, "group_space_id": ""})");
    EXPECT_EQ("kem_offlinefile_listsubdirectory", reply["description"].asString());
    EXPECT_TRUE(reply["param"].isMember("http_info"));

    // Nothing was uploaded in this test, so these ids name no file made here. The loop checks only
    // that each command reaches its operation and gets a reply with its sno; the result is left
    // open.
    for (const auto& c : std::vector<std::pair<uint32_t, std::string>>{
             {30, R"({"node_id": 100, "owner_id": 1001})"},
             {31, R"({"file_id": "100"})"},
             {13, R"({"share_link": "L1"})"},
             {19, R"({"group_space_id": "", "dest_parent_id": 0, "file_id": 100})"}}) {
        reply = host.Command(c.first, c.second);
        EXPECT_EQ(c.first, reply["rsp"].asUInt());
        EXPECT_TRUE(reply["description"].asString().find("kem_offlinefile_") == 0);
        EXPECT_TRUE(reply.isMember("sno"));
    }

    reply = host.Command(10, R"({"file_handle": 3})");
    EXPECT_EQ("kem_offlinefile_release", reply["description"].asString());
    EXPECT_TRUE(reply.isMember("sno"));

    // The order matters: log out, uninitialise, then initialise anew.
    reply = host.Command(5, "");
    EXPECT_EQ(0, reply["result"].asInt());
    reply = host.Command(12, "");
    EXPECT_EQ(0, reply["result"].asInt());
    reply = host.Command(1, R"({"st_log_config": {"en_level": 0, "pcfile_path": ""}, "ui_handle_num": 8})");
    EXPECT_EQ(0, reply["result"].asInt()) << "after an uninit, the host's settings apply";
}

// 2000 requests while a slow login holds the service thread: the 1024 that
// fit the ring are answered in order, the rest are dropped, and the service
// answers afterwards.
TEST_F(ServiceE2ETest, FloodWhileASlowLoginHoldsTheService) {
    std::promise<void> open;
    // A shared future can be copied, which the handler needs, as it is stored in a std::function
    // and keeps its own copy of the gate.
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<bool> entered{false};
    kem_fileserver::Rule slow;
    slow.method = "POST";
    slow.path = "/api/v2/token";
    slow.times = 1;
    // Runs on the server's side. It first reports that the login has arrived, then holds the
    // answer until the gate opens, and with it the service thread. entered is atomic because the
    // test thread polls it, and it is captured by reference, so it has to outlive the request.
    slow.handler = [gate, &entered](const kem_fileserver::RecordedRequest&) {
        entered = true;
        gate.wait();
        return kem_fileserver::ErrorReply(503, "Busy", "try later");
    };
    server_->AddRule(slow);
    // Opens the gate even when an ASSERT leaves the test early, so that the handler is not left
    // waiting when the server goes down. On the normal path the promise is already set; the second
    // set_value then throws, and the exception must not leave the destructor.
    struct Opener {
        std::promise<void>* p;
        ~Opener() {
            try {
                p->set_value();
            } catch (const std::future_error&) {
            }
        }
    } opener{&open};

    ServiceHost host;
    ASSERT_TRUE(host.started());
    // Post and not Command: Command would wait for a reply that cannot come before the gate opens.
    host.Post("{\"cmd\": 4, \"param\": " + LoginParam(kPassword) + "}");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The flood may start only when the service has taken the login off the ring. Before that the
    // login would fill a slot, or releases might be answered while others are still being posted,
    // and the count of 1024 would not hold.
    while (!entered && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(entered.load());
    // The numbers run from 0 to 1999. With room for 1024, those from 0 to 1023 stay and the other
    // 976 are lost.
    for (int i = 0; i < 2000; ++i) {
        host.Post(R"({"cmd": 10, "sno": )" + std::to_string(i) + R"(, "param": {"file_handle": 9999}})");
    }
    open.set_value();
    // 1023 is the number of the last request that fits. The login's own reply comes first and is
    // collected on the way.
    std::vector<Json::Value> texts = host.CollectUntil([](const Json::Value& v) {
        return v["rsp"].asUInt() == 10 && v["sno"].asUInt() == 1023;
    });
    // An end mark: replies come in order, so any release answered beyond the 1024 would arrive
    // before this one, land in rest and spoil the count below.
    host.Post(R"({"cmd": 5, "sno": 5000})");
    std::vector<Json::Value> rest = host.CollectUntil([](const Json::Value& v) { return v["sno"].asUInt() == 5000; });
    texts.insert(texts.end(), rest.begin(), rest.end());
    std::vector<uint32_t> released;
    for (const Json::Value& v : texts) {
        if (v["rsp"].asUInt() == 10) {
            released.push_back(v["sno"].asUInt());
        }
    }
    ASSERT_EQ(1024u, released.size());
    // Together with the size this proves that exactly 0 to 1023 were answered, with no gap, repeat
    // or swap.
    for (uint32_t i = 0; i < released.size(); ++i) {
        EXPECT_EQ(i, released[i]);
    }
    EXPECT_EQ(4u, texts.front()["rsp"].asUInt()) << "the login answers first";
    EXPECT_EQ(5000u, texts.back()["sno"].asUInt());
}

// The drive through JSON only: make a folder, upload a file into it (reply,
// progress, one result), list the folder, make a share link of the file,
// delete the file and the folder, log out and uninitialise.
TEST_F(ServiceE2ETest, DriveRoundThroughJsonOnly) {
    // AddUser returns the user's id, which serves below both as the drive's group_space_id and as
    // owner_id.
    const uint64_t owner = server_->AddUser("bob", "Pw-bob-e2e-8812");
    ServiceHost host;
    ASSERT_TRUE(host.started());
    std::string login = LoginParam("Pw-bob-e2e-8812");
    // LoginParam always writes kUser. The 7 characters replaced are the name with its two quotes,
    // so only a whole JSON string can match.
    login.replace(login.find("\"alice\""), 7, "\"bob\"");
    ASSERT_EQ(0, host.Command(4, login)["result"].asInt());

    const std::string space = std::to_string(owner);  // the user's own drive
    Json::Value reply = host.Command(14, R"({"folder_set": {"parent_id": 0, "name": "docs"}, "group_space_id": ")" +
                                             space + "\"}");
    ASSERT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    const uint64_t folderId = reply["param"]["folder_info"]["folder_id"].asUInt64();
    EXPECT_EQ("docs", reply["param"]["folder_info"]["name"].asString());
    // 0 is what the requests use for the top of the drive, so a real folder must have another id.
    EXPECT_NE(0u, folderId);

    kem_testing::TempDir files;
    const std::string path = files.path() + "/a.txt";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so all
    // 300000 bytes are in the file before the upload starts.
    std::ofstream(path) << std::string(300000, 'q');
    // Mind the type of the ids: the folder id is written as text here and in command 15, but as a
    // number in command 22.
    reply = host.Command(6, R"({"up_file_info": {"file_path": ")" + path + R"(", "file_name": "a.txt",
        "resume_file_id": "", "resume_up_url": "", "resume_down_url": "", "resume_md5": "",
        "resume_signature": "", "parent_id": ")" + std::to_string(folderId) + R"(", "file_type": "",
        "operation_token": "", "group_id": ""}})");
    ASSERT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    const uint32_t handle = reply["param"]["pfile_handle"].asUInt();
    // notify 1 is the result and ends the wait; notify 2 is progress and may come any number of
    // times before it.
    std::vector<Json::Value> notes = host.CollectUntil([](const Json::Value& v) { return v["notify"].asUInt() == 1; });
    ASSERT_FALSE(notes.empty());
    const Json::Value result = notes.back();
    // Needed after the wait above, which also ends on a timeout, when the last text could still be
    // a progress note.
    ASSERT_EQ(1u, result["notify"].asUInt());
    EXPECT_EQ(handle, result["param"]["file_handle"].asUInt());
    EXPECT_EQ(0u, result["param"]["code"].asUInt()) << result.toStyledString();
    EXPECT_EQ(1, result["param"]["filersp"]["callback_type"].asInt());
    // The id arrives as text but is put without quotes into commands 21 and 30, so it has to be a
    // plain number.
    const std::string fileId = result["param"]["filersp"]["file_id"].asString();
    EXPECT_FALSE(fileId.empty());
    // Leaves out the last text, which is the result. An upload that reported no progress passes as
    // well.
    for (size_t i = 0; i + 1 < notes.size(); ++i) {
        EXPECT_EQ(2u, notes[i]["notify"].asUInt()) << "only progress before the one result";
        EXPECT_EQ(handle, notes[i]["param"]["file_handle"].asUInt());
    }

    reply = host.Command(22, R"({"offset": 0, "limit": 10, "folder_id": )" + std::to_string(folderId) +
                                 R"(, "group_space_id": ")" + space + "\"}");
    ASSERT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    ASSERT_EQ(1u, reply["param"]["file_info"].size());
    EXPECT_EQ("a.txt", reply["param"]["file_info"][0]["name"].asString());
    EXPECT_EQ(300000u, reply["param"]["file_info"][0]["size"].asUInt64());
    // The new folder has no subfolders, and an empty list is given as null, not as an empty array.
    EXPECT_TRUE(reply["param"]["folder_info"].isNull());

    // A download of the file, through the URL the drive gives for it.
    reply = host.Command(21, R"({"group_space_id": ")" + space + R"(", "file_id": )" + fileId + "}");
    EXPECT_EQ("kem_offlinefile_getgroupfiledownloadurl", reply["description"].asString());
    // The download runs only when the drive gave a URL, which then goes unescaped into the next
    // command.
    if (reply["result"].asInt() == 0) {
        const std::string target = files.path() + "/b.txt";
        reply = host.Command(8, R"({"down_file_info": {"pcfile_path": ")" + target + R"(", "pcfile_down_url": ")" +
                                    reply["param"]["download_url"].asString() + R"(", "pplain_access":
            {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}})");
        EXPECT_EQ("kem_offlinefile_downloadfile", reply["description"].asString());
        // The handle is in the reply whether or not the download started; a refused one must give
        // 0, as the last branch checks.
        ASSERT_TRUE(reply["param"].isMember("pcfile_handle"));
        if (reply["result"].asInt() == 0) {
            const uint32_t down = reply["param"]["pcfile_handle"].asUInt();
            notes = host.CollectUntil([](const Json::Value& v) { return v["notify"].asUInt() == 1; });
            ASSERT_FALSE(notes.empty());
            EXPECT_EQ(down, notes.back()["param"]["file_handle"].asUInt());
            EXPECT_EQ(0u, notes.back()["param"]["code"].asUInt()) << notes.back().toStyledString();
            // Read only after the result notification, since the reply to command 8 says no more
            // than that the transfer has begun.
            std::ifstream in(target);
            std::stringstream content;
            content << in.rdbuf();
            EXPECT_EQ(std::string(300000, 'q'), content.str());
        } else {
            EXPECT_EQ(0u, reply["param"]["pcfile_handle"].asUInt());
        }
    }

    reply = host.Command(30, R"({"node_id": )" + fileId + R"(, "owner_id": )" + std::to_string(owner) + "}");
    EXPECT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    EXPECT_FALSE(reply["param"]["share_link"].asString().empty());

    reply = host.Command(15, R"({"folder_id": ")" + std::to_string(folderId) + R"(", "group_space_id": ")" + space +
                                 "\"}");
    EXPECT_EQ(0, reply["result"].asInt()) << reply.toStyledString();
    EXPECT_EQ((std::vector<std::string>{"code", "message", "type"}), reply["param"].getMemberNames());
    reply = host.Command(22, R"({"offset": 0, "limit": 10, "folder_id": 0, "group_space_id": ")" + space + "\"}");
    // With its only folder deleted, the top of the drive must list no folders, again as null.
    EXPECT_TRUE(reply["param"]["folder_info"].isNull()) << reply.toStyledString();

    EXPECT_EQ(0, host.Command(5, "")["result"].asInt());
    EXPECT_EQ(0, host.Command(12, "")["result"].asInt());
}

// The password of a login never reaches the log the service writes.
TEST_F(ServiceE2ETest, LoginPasswordNotInTheLog) {
    {
        // The inner block ends the service before the log is read, so everything this run writes,
        // its shutdown included, is in the file by then.
        ServiceHost host;
        ASSERT_TRUE(host.started());
        ASSERT_EQ(0, host.Command(4, LoginParam(kPassword))["result"].asInt());
        EXPECT_EQ(0, host.Command(5, "")["result"].asInt());
    }
    // The path is relative, so the test looks in the directory it was started from.
    std::ifstream in("kemlog/kem_offlinefile.log");
    ASSERT_TRUE(in.good()) << "the service logs into ./kemlog";
    std::stringstream text;
    text << in.rdbuf();
    // Shows that the login did leave a trace in the log. Without this, an empty log would pass the
    // password check below.
    EXPECT_NE(std::string::npos, text.str().find("Login"));
    EXPECT_EQ(std::string::npos, text.str().find(kPassword));
}

}  // namespace
