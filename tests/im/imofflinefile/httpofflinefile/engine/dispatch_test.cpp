// The response queue and the dispatcher: delivery in arrival order on the
// dispatcher's thread, delivery while a release is pending, and what happens
// to messages that outlive the engine's initialisation.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using Peer = CHTTPOfflineImplTestPeer;
using engine_testing::SetRspHandler;
using engine_testing::WaitFor;

// Holds copies only, no pointer into the message, so a record stays valid after the handler has
// returned.
struct Seen {
    uint32_t type, handle, generation;
    std::string body;
    std::thread::id thread;
};

// Collects what the result processing is handed.
class Recorder {
public:
    // Called from the handler, so the thread id stored is that of the dispatcher that delivers the
    // message, not of the test that pushed it.
    void Record(const RspNotifyMsg& msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({msg.ulType, msg.ulHandle, msg.ulGeneration, msg.strBody, std::this_thread::get_id()});
    }
    // Hands out a copy made under the lock: the test can index and walk it while a dispatcher
    // still appends.
    std::vector<Seen> Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Takes mutex_ through Get, so it must not be called with that mutex held; std::mutex is not
    // recursive.
    size_t Count() { return Get().size(); }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Holds the result processing of one message until it is opened.
class Gate {
public:
    // The wait gives up mutex_, which lets WaitEntered and Open run while the handler is held
    // here. open_ is never set back, so a later call passes straight through.
    void WaitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a handler that got here first: entered_ is then already true and
        // the wait ends at once. The limit turns a message that never arrives into a failure
        // instead of a hang.
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; }));
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// One body text marks the whole message: "first" gives a ulBodyLen of 5, a location "first" and a
// URL that ends in it. Handle and generation may be made up as long as a test's handler replaces
// the engine's processing.
RspNotifyMsg Message(uint32_t type, uint32_t handle, uint32_t generation, const std::string& body = "") {
    RspNotifyMsg msg;
    msg.ulType = type;
    msg.ulHandle = handle;
    msg.ulGeneration = generation;
    msg.ulStatusCode = 200;
    msg.strBody = body;
    msg.ulBodyLen = static_cast<uint32_t>(body.size());
    msg.strFetchedUrl = "http://127.0.0.1/" + body;
    msg.strLocation = body;
    return msg;
}

using DispatchTest = EngineTest;

TEST_F(DispatchTest, DeliversMessagesInArrivalOrderOnItsOwnThread) {
    Recorder recorder;
    SetRspHandler([&recorder](RspNotifyMsg* msg) {
        recorder.Record(*msg);
        return uint32_t{0};
    });
    ASSERT_EQ(OFFLINE_OK, Init());
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 1, 11, "first"));
    engine().PushRspNotify(Message(OFFLINE_RSP_DOWNLOAD, 2, 12, "second"));
    // Pushed between known types to show that the dispatcher drops it and carries on: four
    // messages go in, three reach the handler.
    engine().PushRspNotify(Message(3, 3, 13, "unknown type"));
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 4, 14, "third"));
    ASSERT_TRUE(WaitFor([&recorder] { return recorder.Count() == 3; }));
    ASSERT_TRUE(WaitFor([] { return Peer::QueueLength() == 0; }));
    std::vector<Seen> seen = recorder.Get();
    EXPECT_EQ(OFFLINE_RSP_UPLOAD, seen[0].type);
    EXPECT_EQ(1u, seen[0].handle);
    EXPECT_EQ(11u, seen[0].generation);
    EXPECT_EQ("first", seen[0].body);
    EXPECT_EQ(OFFLINE_RSP_DOWNLOAD, seen[1].type);
    EXPECT_EQ("second", seen[1].body);
    EXPECT_EQ("third", seen[2].body);
    for (const Seen& s : seen) {
        // Delivery never runs on the pushing thread, and one dispatcher serves the whole
        // initialisation.
        EXPECT_NE(std::this_thread::get_id(), s.thread);
        EXPECT_EQ(seen[0].thread, s.thread);
    }
}

TEST_F(DispatchTest, ResultsAreStillDeliveredWhileAReleaseIsPending) {
    ASSERT_EQ(OFFLINE_OK, Init());
    uint32_t handle = 0, generation = 0;
    ASSERT_EQ(OFFLINE_OK, Peer::Take(OFFLINE_CTRL_KIND_UPLOAD, OFFLINE_CTRL_USED_UPLOAD, &handle, &generation));
    // The block taken above is still in use, so the call succeeds but the engine only gets as far
    // as releasing.
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    ASSERT_EQ(OFFLINE_SDK_RELEASING, engine().GetInitState());

    // The result processing delivers the transfer's result and releases its block.
    Recorder recorder;
    SetRspHandler([&recorder, this](RspNotifyMsg* msg) {
        recorder.Record(*msg);
        // Ends the use on the dispatcher's own thread, so the engine has to complete its
        // uninitialisation from inside a delivery.
        engine().FreeOfflineCtrlIfCurrent(msg->ulHandle, msg->ulGeneration);
        return uint32_t{0};
    });
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, handle, generation, "done"));
    ASSERT_TRUE(WaitFor([&recorder] { return recorder.Count() == 1; }));
    // That release was the last one: the engine completes the uninitialisation.
    EXPECT_TRUE(WaitFor([this] { return engine().GetInitState() == OFFLINE_SDK_UNINIT; }));
    EXPECT_FALSE(Peer::TableLive());
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 0; }));
}

TEST_F(DispatchTest, MessagesLeftAtTheFinalReleaseAreDroppedAndFreed) {
    Gate gate;
    Recorder recorder;
    SetRspHandler([&](RspNotifyMsg* msg) {
        recorder.Record(*msg);
        if (msg->strBody == "hold") {
            gate.WaitOpen();
        }
        return uint32_t{0};
    });
    ASSERT_EQ(OFFLINE_OK, Init());
    // Keeps the dispatcher busy, so that the next two messages are certain to stay in the queue.
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 1, 1, "hold"));
    gate.WaitEntered();
    const std::string big(64 * 1024, 'b');
    engine().PushRspNotify(Message(OFFLINE_RSP_DOWNLOAD, 2, 2, big));
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 3, 3, big));
    // The message being processed has already left the queue, hence 2 and not 3.
    EXPECT_EQ(2u, Peer::QueueLength());

    EXPECT_EQ(OFFLINE_OK, engine().OfflineJustUninit());  // every block idle: released at once
    EXPECT_EQ(OFFLINE_SDK_UNINIT, engine().GetInitState());
    // The release itself empties the queue; the dispatcher cannot have done so, as it is still
    // held at the gate.
    EXPECT_EQ(0u, Peer::QueueLength());
    // A message that comes after the release is not kept either.
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 4, 4, big));
    EXPECT_EQ(0u, Peer::QueueLength());

    gate.Open();
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 0; }));
    // Only "hold" was recorded. After the gate opens, the dispatcher ends without delivering
    // anything more.
    EXPECT_EQ(1u, recorder.Count());
}

TEST_F(DispatchTest, DispatcherOfAnEarlierInitialisationStepsAside) {
    Gate gate;
    Recorder recorder;
    SetRspHandler([&](RspNotifyMsg* msg) {
        recorder.Record(*msg);
        if (msg->strBody == "slow") {
            gate.WaitOpen();
        }
        return uint32_t{0};
    });
    ASSERT_EQ(OFFLINE_OK, Init());
    engine().PushRspNotify(Message(OFFLINE_RSP_UPLOAD, 1, 1, "slow"));
    gate.WaitEntered();
    ASSERT_EQ(OFFLINE_OK, engine().OfflineJustUninit());
    ASSERT_EQ(OFFLINE_OK, Init());  // the first dispatcher is still inside "slow"
    for (int i = 0; i < 5; ++i) {
        engine().PushRspNotify(Message(OFFLINE_RSP_DOWNLOAD, 2, 2, "m" + std::to_string(i)));
    }
    // "slow" plus five new messages make 6. The gate is still closed, so the five can only have
    // come through the second dispatcher.
    ASSERT_TRUE(WaitFor([&recorder] { return recorder.Count() == 6; }));
    gate.Open();
    // The first dispatcher leaves once its handler returns; the second belongs to the live
    // initialisation and stays.
    EXPECT_TRUE(WaitFor([] { return Peer::Dispatchers() == 1; }));
    // A second delivery that must not happen cannot be waited for, so a fixed pause gives it time
    // to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<Seen> seen = recorder.Get();
    ASSERT_EQ(6u, seen.size());  // each message exactly once
    for (int i = 0; i < 5; ++i) {
        // Index 0 is "slow", recorded before the gate, so "m0" is found at index 1.
        EXPECT_EQ("m" + std::to_string(i), seen[i + 1].body);
    }
}

}  // namespace
