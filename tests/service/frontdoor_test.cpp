// The four exports as a host in another language uses them: start, post,
// collect, stop and start again, with bad lengths, floods from several
// threads, a slow command holding the service thread and late notifications.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/kem_service.h"
#include "service_fixture.h"
#include "support/temp_dir.h"

namespace {

using service_testing::Parse;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

size_t CountOf(const std::string& name) { return service_stub::CallsOf(name).size(); }

// A gate that holds an export until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    bool Entered() {
        std::lock_guard<std::mutex> lock(m_);
        return entered_;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

void Post(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    RecvMsgImport(buf.data(), static_cast<int>(buf.size()));
}

// Collects texts until `count` have come (or the wait runs out).
std::vector<std::string> Collect(size_t count) {
    std::vector<std::string> texts;
    WaitFor([&] {
        char* text = nullptr;
        while (SendMsgExport(&text)) {
            texts.emplace_back(text);
            delete[] text;
        }
        return texts.size() >= count;
    });
    return texts;
}

// Collects texts up to and with the reply that echoes sno. Texts are
// queued in order, so everything posted before that request has answered.
std::vector<std::string> CollectUntilSno(uint32_t sno) {
    std::vector<std::string> texts;
    WaitFor([&] {
        char* text = nullptr;
        while (SendMsgExport(&text)) {
            texts.emplace_back(text);
            delete[] text;
            const Json::Value v = Parse(texts.back());
            if (v.isMember("sno") && v["sno"].asUInt() == sno) {
                return true;
            }
        }
        return false;
    });
    return texts;
}

class FrontDoorTest : public ::testing::Test {
protected:
    void SetUp() override { service_stub::Reset(); }
    void TearDown() override {
        if (started_) {
            Stop();
        }
        service_stub::Reset();
    }
    void Start() {
        ASSERT_EQ(0, ServiceStartup());
        started_ = true;
    }
    // Stops the service and waits until its thread has destroyed it.
    void Stop() {
        const size_t before = CountOf("kem_offlinefile_uninit");
        ServiceShutDown();
        ServiceWaitStopped();
        EXPECT_EQ(before + 1, CountOf("kem_offlinefile_uninit"));
        started_ = false;
    }

    bool started_ = false;
};

TEST_F(FrontDoorTest, NoServiceNoEffect) {
    char buf[] = "{\"cmd\": 5}";
    RecvMsgImport(buf, sizeof buf - 1);
    EXPECT_STREQ("{\"cmd\": 5}", buf) << "the buffer is left alone without a service";
    char* out = reinterpret_cast<char*>(0x1);
    EXPECT_FALSE(SendMsgExport(&out));
    EXPECT_EQ(reinterpret_cast<char*>(0x1), out);
    EXPECT_FALSE(SendMsgExport(nullptr));
    ServiceShutDown();  // nothing to stop
    EXPECT_TRUE(service_stub::Calls().empty());
}

TEST_F(FrontDoorTest, StartPostCollectStopAndStartAgain) {
    Start();
    EXPECT_EQ(0, ServiceStartup()) << "a second start changes nothing";
    EXPECT_EQ(1u, CountOf("kem_offlinefile_init"));
    const service_stub::Call init = service_stub::CallsOf("kem_offlinefile_init")[0];
    EXPECT_EQ("50", init.args.at("config.log.log_file_size"));
    EXPECT_EQ("200", init.args.at("config.ui_handle_num"));
    EXPECT_NE(std::string::npos, init.args.at("config.log.pcfile_path").find("/kemlog"));

    // A 10-byte text without NUL: queued whole, the host's bytes zeroed.
    char buf[10];
    std::memcpy(buf, "{\"cmd\": 5}", 10);
    RecvMsgImport(buf, 10);
    EXPECT_EQ(std::string(10, '\0'), std::string(buf, 10));
    std::vector<std::string> texts = Collect(1);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("kem_offlinefile_logout", Parse(texts[0])["description"].asString());

    // Lengths of 0 or less queue nothing and leave the buffer alone.
    char keep[] = "{\"cmd\": 3}";
    RecvMsgImport(keep, 0);
    RecvMsgImport(keep, -5);
    RecvMsgImport(nullptr, 4);
    EXPECT_STREQ("{\"cmd\": 3}", keep);

    Stop();
    char* out = nullptr;
    EXPECT_FALSE(SendMsgExport(&out));
    Post("{\"cmd\": 5}");  // dropped: no service
    Start();
    EXPECT_EQ(2u, CountOf("kem_offlinefile_init")) << "a start after a stop makes a new service";
    Post(R"({"cmd": 10, "sno": 2, "param": {"file_handle": 1}})");
    texts = Collect(1);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(2u, Parse(texts[0])["sno"].asUInt());
    EXPECT_EQ(1u, CountOf("kem_offlinefile_logout"));
}

TEST_F(FrontDoorTest, StopRightAfterStartAndStartWhileStopping) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, ServiceStartup());
        ServiceShutDown();
        ASSERT_EQ(0, ServiceStartup()) << "waits for the stopping thread, then starts anew";
        ServiceShutDown();
    }
    started_ = true;
    Stop();
    EXPECT_EQ(CountOf("kem_offlinefile_init"), CountOf("kem_offlinefile_uninit"));
}

// A stop while a command runs: the command finishes and answers, then the
// service ends, with requests still queued freed unanswered.
TEST_F(FrontDoorTest, StopDuringARequest) {
    Gate gate;
    service_stub::SetHook("kem_offlinefile_logout", [&gate] { gate.Wait(); });
    Start();
    Post("{\"cmd\": 5}");
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    Post("{\"cmd\": 3}");
    Post(R"({"cmd": 4, "param": {"log_file_size": {"pass_word": "secret"}}})");
    ServiceShutDown();
    gate.Open();
    ServiceWaitStopped();
    EXPECT_EQ(1u, CountOf("kem_offlinefile_uninit"));
    started_ = false;
    EXPECT_EQ(0u, CountOf("kem_offlinefile_closelog"));
    EXPECT_EQ(0u, CountOf("kem_offlinefile_login"));
    char* out = nullptr;
    EXPECT_FALSE(SendMsgExport(&out));
}

// 2000 requests from four host threads while a slow command holds the
// service thread: 1024 wait in the ring and are answered, the rest are
// dropped; every host buffer is wiped; notifications from engine threads
// arrive meanwhile. Run under TSan, this is the flood test of the channel.
TEST_F(FrontDoorTest, FloodWhileTheThreadIsHeld) {
    Gate gate;
    service_stub::SetHook("kem_offlinefile_closelog", [&gate] { gate.Wait(); });
    service_stub::Outputs out;
    out.handle = 9;
    service_stub::SetOutputs(out);
    Start();
    // A transfer whose notifications an engine thread sends during the flood.
    Post(R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
            "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})");
    std::vector<std::string> first = Collect(1);
    ASSERT_EQ(1u, first.size());
    const service_stub::Transfer transfer = service_stub::LastTransfer();
    ASSERT_NE(nullptr, transfer.prog);

    Post("{\"cmd\": 3, \"sno\": 100000}");
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    std::atomic<int> unwiped{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([t, &unwiped] {
            for (int i = 0; i < 500; ++i) {
                std::string text = R"({"cmd": 5, "sno": )" + std::to_string(t * 500 + i) + "}";
                std::vector<char> buf(text.begin(), text.end());
                RecvMsgImport(buf.data(), static_cast<int>(buf.size()));
                for (char c : buf) {
                    if (c != '\0') {
                        ++unwiped;
                        break;
                    }
                }
            }
        });
    }
    std::thread engine([&transfer] {
        for (uint64_t i = 1; i <= 200; ++i) {
            transfer.prog(9, 200, i, transfer.user);
        }
        OfflineRspResult r{};
        r.callback_type = 2;
        r.handle = 9;
        transfer.rsp(9, 0, &r, transfer.user);
    });
    for (std::thread& h : hosts) {
        h.join();
    }
    engine.join();
    EXPECT_EQ(0, unwiped.load());
    gate.Open();

    // 1 held + 1024 queued replies, 200 progress texts and one result.
    std::vector<std::string> texts = Collect(1 + 1024 + 200 + 1);
    size_t replies = 0;
    size_t progress = 0;
    size_t results = 0;
    std::set<uint32_t> snos;
    for (const std::string& t : texts) {
        const Json::Value v = Parse(t);
        if (v["notify"].asUInt() == 2) {
            ++progress;
        } else if (v["notify"].asUInt() == 1) {
            ++results;
            EXPECT_EQ(9u, v["param"]["file_handle"].asUInt());
        } else {
            ++replies;
            EXPECT_TRUE(snos.insert(v["sno"].asUInt()).second) << "each request answered once";
        }
    }
    EXPECT_EQ(1025u, replies);
    EXPECT_EQ(200u, progress);
    EXPECT_EQ(1u, results) << "the final result is never lost";
    EXPECT_EQ(1u, snos.count(100000));
    // The service still answers.
    Post("{\"cmd\": 12}");
    EXPECT_EQ(1u, Collect(1).size());
}

// A host that does not collect: progress fills the ring up to its reserve,
// and the result and replies still get in.
TEST_F(FrontDoorTest, UncollectedProgressLeavesRoomForResultAndReplies) {
    service_stub::Outputs out;
    out.handle = 4;
    service_stub::SetOutputs(out);
    Start();
    Post(R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
            "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})");
    ASSERT_TRUE(WaitFor([] { return CountOf("kem_offlinefile_downloadfile") == 1; }));
    const service_stub::Transfer t = service_stub::LastTransfer();
    for (uint64_t i = 0; i < 3000; ++i) {
        t.prog(4, 3000, i, t.user);
    }
    t.rsp(4, 0, nullptr, t.user);
    Post("{\"cmd\": 5, \"sno\": 1}");
    ASSERT_TRUE(WaitFor([] { return CountOf("kem_offlinefile_logout") == 1; }));
    std::vector<std::string> texts = CollectUntilSno(1);
    EXPECT_EQ(MsgQueue::kCapacity - MsgQueue::kOutReserve + 2, texts.size());
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(1u, Parse(texts[texts.size() - 2])["notify"].asUInt());
    EXPECT_EQ(1u, Parse(texts.back())["sno"].asUInt());
}

// 200 transfers at once (the service's transfer slots) and a host that
// collects nothing until they have all ended, while their progress floods
// the outbound ring: every reply and every final result still reaches the
// host, each result after its reply and after the progress of its transfer.
TEST_F(FrontDoorTest, ProgressNeverCrowdsOutRepliesAndResultsOfASlowHost) {
    constexpr uint32_t kTransfers = 200;
    std::mutex m;
    std::vector<service_stub::Transfer> started;  // index = handle
    auto record = [&m, &started] {
        std::lock_guard<std::mutex> lock(m);
        started.push_back(service_stub::LastTransfer());
        service_stub::Outputs next;
        next.handle = static_cast<uint32_t>(started.size());
        service_stub::SetOutputs(next);
    };
    service_stub::SetHook("kem_offlinefile_uploadfile", record);
    service_stub::SetHook("kem_offlinefile_downloadfile", record);
    service_stub::SetOutputs(service_stub::Outputs());  // the first transfer gets handle 0
    Start();
    for (uint32_t i = 0; i < kTransfers; ++i) {
        Post(i % 2 == 0 ? R"({"cmd": 6, "param": {"up_file_info": {"file_path": "p", "file_name": "n",
                             "resume_file_id": "", "resume_up_url": "", "resume_down_url": "", "resume_md5": "",
                             "resume_signature": "", "file_type": "", "operation_token": "", "group_id": ""}}})"
                        : R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
                             "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})");
    }
    Post(R"({"cmd": 3, "sno": 1})");
    ASSERT_TRUE(WaitFor([] { return CountOf("kem_offlinefile_closelog") == 1; }));
    std::vector<service_stub::Transfer> transfers;
    {
        std::lock_guard<std::mutex> lock(m);
        transfers = started;
    }
    ASSERT_EQ(kTransfers, transfers.size());

    // Four engine threads: 30 progress reports of every transfer, then the
    // results, far more texts than the ring holds.
    std::vector<std::thread> engine;
    for (uint32_t k = 0; k < 4; ++k) {
        engine.emplace_back([k, &transfers] {
            for (uint64_t now = 1; now <= 30; ++now) {
                for (uint32_t h = k; h < kTransfers; h += 4) {
                    transfers[h].prog(h, 30, now, transfers[h].user);
                }
            }
            for (uint32_t h = k; h < kTransfers; h += 4) {
                OfflineRspResult r{};
                r.callback_type = h % 2 == 0 ? 1 : 2;
                r.handle = h;
                transfers[h].rsp(h, 0, &r, transfers[h].user);
            }
        });
    }
    for (std::thread& t : engine) {
        t.join();
    }
    Post(R"({"cmd": 5, "sno": 2})");
    const std::vector<std::string> texts = CollectUntilSno(2);

    enum Seen { kNone, kReplied, kEnded };
    std::vector<Seen> seen(kTransfers, kNone);
    size_t replies = 0;
    size_t results = 0;
    size_t progress = 0;
    for (const std::string& text : texts) {
        const Json::Value v = Parse(text);
        const Json::Value& param = v["param"];
        if (v.isMember("notify")) {
            const uint32_t h = param["file_handle"].asUInt();
            ASSERT_LT(h, kTransfers);
            if (v["notify"].asUInt() == 2) {
                ++progress;
                EXPECT_EQ(kReplied, seen[h]) << "progress of " << h << " outside its reply and result";
            } else {
                ++results;
                EXPECT_EQ(kReplied, seen[h]) << "result of " << h << " before its reply or twice";
                seen[h] = kEnded;
            }
        } else if (param.isMember("pfile_handle") || param.isMember("pcfile_handle")) {
            ++replies;
            const uint32_t h = param.get("pfile_handle", param["pcfile_handle"]).asUInt();
            ASSERT_LT(h, kTransfers);
            EXPECT_EQ(kNone, seen[h]);
            seen[h] = kReplied;
        }
    }
    EXPECT_EQ(kTransfers, replies);
    EXPECT_EQ(kTransfers, results) << "final results lost to progress";
    EXPECT_GT(progress, 0u);
    EXPECT_LE(progress, MsgQueue::kCapacity - MsgQueue::kOutReserve);
}

// Notifications of a transfer that outlived its service are dropped, also
// once a new service runs.
TEST_F(FrontDoorTest, LateNotificationsAfterTheServiceEnded) {
    service_stub::Outputs out;
    out.handle = 7;
    service_stub::SetOutputs(out);
    Start();
    Post(R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
            "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})");
    ASSERT_EQ(1u, Collect(1).size());
    const service_stub::Transfer t = service_stub::LastTransfer();
    Stop();
    t.prog(7, 10, 5, t.user);
    t.rsp(7, 0, nullptr, t.user);
    Start();
    t.prog(7, 10, 6, t.user);
    Post("{\"cmd\": 5}");
    const std::vector<std::string> texts = Collect(1);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("kem_offlinefile_logout", Parse(texts[0])["description"].asString());
    // The new service is never at the old one's address.
    Post(R"({"cmd": 8, "param": {"down_file_info": {"pcfile_path": "p", "pcfile_down_url": "u",
            "pplain_access": {"access_code": "", "pctype": "", "pcheight": "", "pcwidth": ""}}}})");
    ASSERT_EQ(1u, Collect(1).size());
    EXPECT_NE(t.user, service_stub::LastTransfer().user);
}

// Texts a host in another language may send: the process survives and
// later commands still answer.
TEST_F(FrontDoorTest, HostileTextsThroughTheExports) {
    Start();
    const std::string mib(1 << 20, 'x');
    const std::string longId = R"({"cmd": 9, "param": {"pcDeleteFile": {"pc_Char": ")" + mib + "\"}}}";
    const std::vector<std::string> texts = {
        mib,
        std::string(5000, '['),
        std::string("{\"cmd\": 5\0, \"x\": 1}", 20),
        "\xFF\xFE\x00\x01",
        longId,
        R"({"cmd": "5"})",
        R"({"cmd": 10, "param": {"file_handle": {}}})",
    };
    for (const std::string& t : texts) {
        Post(t);
    }
    Post(R"({"cmd": 5, "sno": 77})");
    std::vector<std::string> replies = CollectUntilSno(77);
    // The cut text at the embedded NUL is not JSON; the long id and the bad
    // handle get error replies; then the logout.
    ASSERT_EQ(3u, replies.size());
    std::vector<int> results;
    for (const std::string& r : replies) {
        results.push_back(Parse(r)["result"].asInt());
    }
    EXPECT_EQ((std::vector<int>{1, 1, 0}), results);
    EXPECT_EQ(77u, Parse(replies.back())["sno"].asUInt());
    EXPECT_EQ(0u, CountOf("kem_offlinefile_deletefile"));
}

}  // namespace

namespace {

// The service logs into ./kemlog, made when missing; when that name cannot
// be a folder, the engine starts without a log and the service still runs.
TEST(ServiceLogFolderTest, MadeInTheWorkingFolderOrLeftOff) {
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked);
        kem_testing::TempDir dir;
        if (blocked) {
            ASSERT_TRUE(kem_testing::WriteFileText(dir.File("kemlog"), "not a folder"));
        }
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        service_stub::Reset();
        {
            kemOffLineFileService service;
        }
        ASSERT_EQ(0, chdir(previous));
        const std::vector<service_stub::Call> init = service_stub::CallsOf("kem_offlinefile_init");
        ASSERT_EQ(1u, init.size());
        if (blocked) {
            EXPECT_EQ("0", init[0].args.at("config.log.en_level"));
            EXPECT_EQ("<null>", init[0].args.at("config.log.pcfile_path"));
        } else {
            EXPECT_EQ("3", init[0].args.at("config.log.en_level"));
            EXPECT_EQ(dir.File("kemlog"), init[0].args.at("config.log.pcfile_path"));
            struct stat st;
            EXPECT_EQ(0, stat(dir.File("kemlog").c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        EXPECT_EQ(1u, service_stub::CallsOf("kem_offlinefile_uninit").size());
    }
    service_stub::Reset();
}

}  // namespace
