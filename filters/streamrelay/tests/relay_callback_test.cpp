// The raw-sample callback: one registration at a time, every raw sample while registered, and a
// clear that returns only once no call runs and none will start (real threads).
#include <atomic>
#include <chrono>
#include <thread>

#include "relay_test_support.h"

namespace relay_test {
namespace {

struct Calls {
    std::atomic<int> count{0};
    std::atomic<long> last_length{0};
    std::atomic<std::uint32_t> last_channel{0};
};

void STDMETHODCALLTYPE Count(BYTE* data, long length, void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->last_length = length;
    calls->last_channel = zkv::LoadRecord<ZKV_CAPTURE_SAMPLE>(data).channel;
    ++calls->count;
}

TEST(RelayCallback, RegisteredOnceAndClearedForTheNextSample) {
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    Calls first, second;
    EXPECT_EQ(rig.transporter()->SetRawCallback(nullptr, &first), E_POINTER);
    ASSERT_EQ(rig.transporter()->SetRawCallback(&Count, &first), S_OK);
    EXPECT_EQ(rig.transporter()->SetRawCallback(&Count, &second), S_FALSE);
    SampleShape shape;
    shape.channel = 2;
    ASSERT_EQ(rig.Push(shape), S_OK);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.last_length, static_cast<long>(48 + shape.video + shape.audio));
    EXPECT_EQ(first.last_channel, 2u);
    ASSERT_EQ(rig.transporter()->ClearRawCallback(), S_OK);
    ASSERT_EQ(rig.Push(shape), S_OK);
    EXPECT_EQ(first.count, 1);  // the cleared callback is not reached again
    ASSERT_EQ(rig.transporter()->SetRawCallback(&Count, &second), S_OK);
    ASSERT_EQ(rig.Push(shape), S_OK);
    EXPECT_EQ(second.count, 1);
    // A malformed sample still reaches the callback; its packets do not go out.
    ASSERT_EQ(rig.PushBytes(std::vector<BYTE>(10)), S_OK);
    EXPECT_EQ(second.count, 2);
    EXPECT_EQ(second.last_length, 10);
    ASSERT_TRUE(rig.sink().WaitForSamples(3));
    EXPECT_EQ(rig.sink().Samples().size(), 3u);
}

// The call in flight blocks until the clear has taken the registration away (visible as a new
// registration succeeding from inside the call); the clear must not return before the call does.
struct InFlight {
    streamrelay::CZKVFileTransporter* relay = nullptr;
    std::atomic<bool> entered{false}, clear_started{false}, clear_returned{false};
    std::atomic<bool> returned_during_call{false}, call_finished{false}, saw_clear{false};
    Calls replacement;
};

void STDMETHODCALLTYPE Blocking(BYTE*, long, void* context) {
    auto* f = static_cast<InFlight*>(context);
    f->entered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!f->clear_started) std::this_thread::yield();
    while (std::chrono::steady_clock::now() < deadline) {
        if (f->relay->SetRawCallback(&Count, &f->replacement) == S_OK) {
            f->saw_clear = true;
            break;
        }
        std::this_thread::yield();
    }
    if (f->clear_returned) f->returned_during_call = true;
    f->call_finished = true;
}

TEST(RelayCallback, ClearWaitsForTheCallInFlight) {
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    InFlight flight;
    flight.relay = rig.transporter();
    ASSERT_EQ(rig.transporter()->SetRawCallback(&Blocking, &flight), S_OK);
    std::thread streaming([&] { rig.Push({}); });
    while (!flight.entered) std::this_thread::yield();
    bool finished_at_return = false;
    std::thread clearing([&] {
        flight.clear_started = true;
        rig.transporter()->ClearRawCallback();
        finished_at_return = flight.call_finished;
        flight.clear_returned = true;
    });
    clearing.join();
    streaming.join();
    EXPECT_TRUE(flight.saw_clear);
    EXPECT_TRUE(finished_at_return);
    EXPECT_FALSE(flight.returned_during_call);
    // The registration made during the call takes the next sample; the cleared one none.
    ASSERT_EQ(rig.Push({}), S_OK);
    EXPECT_EQ(flight.replacement.count, 1);
    ASSERT_EQ(rig.transporter()->ClearRawCallback(), S_OK);
}

void STDMETHODCALLTYPE ClearsItself(BYTE*, long, void* context) {
    auto* relay = static_cast<streamrelay::CZKVFileTransporter*>(context);
    relay->ClearRawCallback();
}

TEST(RelayCallback, ClearFromInsideTheCallbackReturns) {
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_EQ(rig.transporter()->SetRawCallback(&ClearsItself, rig.transporter()), S_OK);
    ASSERT_EQ(rig.Push({}), S_OK);
    Calls calls;
    EXPECT_EQ(rig.transporter()->SetRawCallback(&Count, &calls), S_OK);
    ASSERT_EQ(rig.transporter()->ClearRawCallback(), S_OK);
}

TEST(RelayCallback, RegistrationsRaceWithStreaming) {
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    std::atomic<bool> done{false};
    std::thread streaming([&] {
        for (int i = 0; i < 300; ++i) rig.Push({});
        done = true;
    });
    Calls calls;
    while (!done) {
        rig.transporter()->SetRawCallback(&Count, &calls);
        rig.transporter()->ClearRawCallback();
    }
    streaming.join();
    const int seen = calls.count;
    ASSERT_EQ(rig.Push({}), S_OK);
    EXPECT_EQ(calls.count, seen);
    ASSERT_TRUE(rig.sink().WaitForSamples(301));
}

}  // namespace
}  // namespace relay_test
