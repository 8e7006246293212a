// What the relay reads from the capture filter and tells the graph: channel status events,
// the stream description over the settings, negotiation and buffer sizes.
#include "relay_test_support.h"

namespace relay_test {
namespace {

// Keeps only the EC_CHANNEL_STATUS events, in the order the graph recorded them.
std::vector<TestGraph::Event> StatusEvents(TestGraph* graph) {
    std::vector<TestGraph::Event> found;
    for (const auto& e : graph->Events())
        if (e.code == EC_CHANNEL_STATUS) found.push_back(e);
    return found;
}

// param1 packs the device value above the channel number, as (7 << 16) | channel, and param2
// carries bit 0 of the status byte.
TEST(RelayStatus, FirstSampleOfEachChannelAndEveryChangeRaiseAnEvent) {
    RelayRig rig;
    rig.stub()->SetDeviceValueOf(7);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // channel, status byte: the first of each channel counts as a change (also bit 0), the same
    // bit again does not, bits other than bit 0 are not read, channel 5 sends nothing.
    const std::pair<std::uint32_t, std::uint8_t> pushes[] = {{0, 0}, {1, 1},    {0, 0}, {0, 0xFE},
                                                             {0, 1}, {1, 0xFF}, {5, 1}, {1, 0}};
    for (auto [channel, status] : pushes) {
        SampleShape shape;
        shape.channel = channel;
        shape.status = status;
        ASSERT_EQ(rig.Push(shape), S_OK);
    }
    ASSERT_TRUE(rig.sink().WaitForSamples(8));  // the packets go out for every channel number
    // Trace: {0,0} is channel 0's first sample and gives (0,0); {1,1} is channel 1's first and
    // gives (1,1); {0,0} and {0,0xFE} keep bit 0 at 0; {0,1} gives (0,1); {1,0xFF} keeps bit 0 at
    // 1; {5,1} is past the four tracked channels; {1,0} gives (1,0). That makes four events.
    const auto events = StatusEvents(rig.graph());
    const std::vector<std::pair<LONG_PTR, LONG_PTR>> expected = {
        {(7 << 16) | 0, 0}, {(7 << 16) | 1, 1}, {(7 << 16) | 0, 1}, {(7 << 16) | 1, 0}};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].param1, expected[i].first) << i;
        EXPECT_EQ(events[i].param2, expected[i].second) << i;
    }
}

// Each extended-pin setting gets its own rig. With the setting at 1 the sample still goes out, but
// no status event is raised and the channel's status is not remembered.
TEST(RelayStatus, ExtendedPinsSilenceEventsAndLeaveTheLastStatus) {
    for (const char16_t* name : {kSettingLivePinExtended, kSettingCompPinExtended}) {
        RelayRig rig;
        rig.stub()->Set(name, 1);
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_EQ(rig.Push({}), S_OK);
        ASSERT_TRUE(rig.sink().WaitForSamples(1));
        EXPECT_TRUE(StatusEvents(rig.graph()).empty());
        // Switched back on, the next start reads it again; the channel still counts as unseen.
        ASSERT_EQ(rig.Stop(), S_OK);
        rig.stub()->Set(name, 0);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_EQ(rig.Push({}), S_OK);
        ASSERT_TRUE(rig.sink().WaitForSamples(2));
        // One event only: the first run left the channel unseen, so status 0 counts as a change
        // now.
        EXPECT_EQ(StatusEvents(rig.graph()).size(), 1u);
    }
}

// Stopping and restarting does not reset the remembered status, so a second sample with the same
// status 0 raises no event.
TEST(RelayStatus, RestartKeepsTheLastStatus) {
    RelayRig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_EQ(rig.Push({}), S_OK);
    ASSERT_EQ(rig.Stop(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_EQ(rig.Push({}), S_OK);
    ASSERT_TRUE(rig.sink().WaitForSamples(2));
    EXPECT_EQ(StatusEvents(rig.graph()).size(), 1u);
}

// One stream-info case: the three settings, the channel asked about, and the picture size expected
// for that channel.
struct InfoCase {
    DWORD d1_enable, d1_channel, standard;
    long channel;
    std::uint32_t width, height;
};

void PrintTo(const InfoCase& c, std::ostream* out) {
    *out << "D1 " << c.d1_enable << "/" << c.d1_channel << ", standard " << c.standard
         << ", channel " << c.channel;
}

class RelayStreamInfo : public ::testing::TestWithParam<InfoCase> {};

// With D1 enabled, the D1 channel gets 704x576 in standard 0 or 720x480 in standard 1, and other
// channels get 352x288 or 352x240. With D1 off, every channel gets the smaller size. The audio
// fields are fixed: 1500 samples/s, 1 channel and 16 bits, so 1500 * 2 = 3000 bytes/s.
TEST_P(RelayStreamInfo, SizesFollowTheSettingsAndFormatFieldsTheInputType) {
    const InfoCase c = GetParam();
    // bit_count, compression and bit_rate in the answer come from this input type's
    // VIDEOINFOHEADER, not from the settings.
    RelayRig rig(CaptureType(8192, 12, ZKV_FOURCC_H264, 768000));
    rig.stub()->Set(kSettingShowD1Enable, c.d1_enable);
    rig.stub()->Set(kSettingShowD1Channel, c.d1_channel);
    rig.stub()->Set(kSettingVideoStandardMode, c.standard);
    ASSERT_EQ(rig.Connect(), S_OK);
    ZKV_STREAM_INFO info{};
    ASSERT_EQ(rig.transporter()->GetStreamInfo(c.channel, &info), S_OK);
    EXPECT_EQ(Val(info.width), c.width);
    EXPECT_EQ(Val(info.height), c.height);
    EXPECT_EQ(Val(info.bit_count), 12);
    EXPECT_EQ(Val(info.compression), ZKV_FOURCC_H264);
    EXPECT_EQ(Val(info.bit_rate), 768000u);
    EXPECT_EQ(Val(info.avg_bytes_per_sec), 3000u);
    EXPECT_EQ(Val(info.samples_per_sec), 1500u);
    EXPECT_EQ(Val(info.channels), 1);
    EXPECT_EQ(Val(info.bits_per_sample), 16);
}

// The last two cases show that with D1 off, even the channel that matches the D1 channel setting
// gets the smaller size for its standard.
INSTANTIATE_TEST_SUITE_P(
    Settings, RelayStreamInfo,
    ::testing::Values(InfoCase{1, 2, 0, 2, 704, 576}, InfoCase{1, 2, 0, 1, 352, 288},
                      InfoCase{1, 2, 1, 2, 720, 480}, InfoCase{1, 2, 1, 1, 352, 240},
                      InfoCase{0, 2, 0, 2, 352, 288}, InfoCase{0, 0, 1, 0, 352, 240}));

TEST(RelayStreamInfoEdges, UnreadableSettingsKeepTheirValuesAndFormatIsChecked) {
    // Nothing set: every read fails and the settings stay 0.
    RelayRig rig;
    ZKV_STREAM_INFO info{};
    EXPECT_EQ(rig.transporter()->GetStreamInfo(0, nullptr), E_POINTER);
    // Unconnected: sizes and audio fields, no format fields.
    ASSERT_EQ(rig.transporter()->GetStreamInfo(0, &info), S_OK);
    // All settings at 0 mean D1 off and standard 0, hence 352x288.
    EXPECT_EQ(Val(info.width), 352u);
    EXPECT_EQ(Val(info.height), 288u);
    // Compression stays 0 because there is no connected input type to take format fields from.
    EXPECT_EQ(Val(info.compression), 0u);
    EXPECT_EQ(Val(info.avg_bytes_per_sec), 3000u);
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_GE(rig.stub()->Reads(kSettingShowD1Enable), 2);  // once per connection

    // An input type whose format block is not a whole VIDEOINFOHEADER gives zero format fields.
    CMediaType short_format = CaptureType();
    // 40 bytes is shorter than a VIDEOINFOHEADER, yet the connection below still succeeds.
    short_format.ReallocFormatBuffer(40);
    RelayRig other(short_format);
    ASSERT_EQ(other.Connect(), S_OK);
    info = {};
    ASSERT_EQ(other.transporter()->GetStreamInfo(0, &info), S_OK);
    EXPECT_EQ(Val(info.bit_count), 0);
    EXPECT_EQ(Val(info.compression), 0u);
    EXPECT_EQ(Val(info.bit_rate), 0u);
}

// The relay offers exactly one output type, at position 0, and only once its input is connected;
// before that it answers E_UNEXPECTED.
TEST(RelayNegotiation, OutputCarriesTheInputTypeAndBuffersItsSampleSize) {
    RelayRig rig(CaptureType(6000));
    CMediaType type;
    ASSERT_EQ(rig.transporter()->GetMediaType(0, &type), E_UNEXPECTED);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    EXPECT_EQ(rig.transporter()->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(rig.transporter()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(rig.transporter()->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_EQ(rig.transporter()->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type == CaptureType(6000));
    EXPECT_EQ(rig.transporter()->DecideBufferSize(nullptr, &props), E_POINTER);
    EXPECT_EQ(rig.transporter()->CheckInputType(nullptr), E_POINTER);
    EXPECT_EQ(rig.transporter()->CheckTransform(&type, nullptr), E_POINTER);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    AM_MEDIA_TYPE out{};
    ASSERT_EQ(rig.sink().pin()->ConnectionMediaType(&out), S_OK);
    EXPECT_TRUE(CMediaType(out) == CaptureType(6000));
    FreeMediaType(out);
    // One buffer of the fixed sample size: packets that need more are dropped.
    SampleShape shape;
    // 6000 - 104 video bytes make the packets exactly 6000 bytes, the whole output buffer, whose
    // size follows the input's fixed sample size.
    shape.video = 6000 - 104;
    shape.audio = 0;
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_EQ(rig.Push(shape), S_OK);
    ASSERT_TRUE(rig.sink().WaitForSamples(1));
    EXPECT_EQ(rig.sink().Samples()[0].size, 6000);
}

// With no fixed sample size on the input type, the output buffer falls back to 100000 bytes.
TEST(RelayNegotiation, VariableSizedInputGetsTheDefaultBuffer) {
    CMediaType type = CaptureType();
    type.SetVariableSize();
    RelayRig rig(type);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_EQ(rig.Push({}), S_OK);
    ASSERT_TRUE(rig.sink().WaitForSamples(1));
    EXPECT_EQ(rig.sink().Samples()[0].size, 100000);
}

// If the upstream filter does not answer ICaptureDeviceControl, the input connection is refused
// with E_NOINTERFACE and the pin is left unconnected.
TEST(RelayNegotiation, UpstreamWithoutDeviceControlFailsTheConnection) {
    RelayRig rig(CaptureType(), /*with_control=*/false);
    EXPECT_EQ(rig.ConnectInput(), E_NOINTERFACE);
    IPin* peer = nullptr;
    EXPECT_EQ(rig.relay_in()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

// The transporter interface is reachable through QueryInterface alongside IBaseFilter; a null
// result pointer gives E_POINTER.
TEST(RelayInterfaces, AnswersItsInterfaceAndRefusesNullResults) {
    RelayRig rig;
    IZKVFileTransporter* transporter = nullptr;
    ASSERT_EQ(rig.relay()->QueryInterface(IID_IZKVFileTransporter,
                                          reinterpret_cast<void**>(&transporter)),
              S_OK);
    transporter->Release();
    EXPECT_EQ(rig.transporter()->NonDelegatingQueryInterface(IID_IZKVFileTransporter, nullptr),
              E_POINTER);
    IUnknown* base = nullptr;
    ASSERT_EQ(rig.relay()->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
    base->Release();
}

}  // namespace
}  // namespace relay_test
