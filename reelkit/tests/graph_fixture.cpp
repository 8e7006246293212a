// The graph tests' shared fixture.
#include "graph_fixture.h"

#include "testing/h264/h264_test_encoder.h"
#include "com/rot.h"
#include "win32/module.h"
#include "zkv/packet_stream.h"

namespace reelkit_test {

namespace {

// g_exit_codes is shared by RecordExit, which appends, SetUp, which clears, and ExitCodes, which
// copies. This mutex guards all three.
std::mutex g_exit_mutex;
std::vector<int> g_exit_codes;

// SetUp installs this as the library's exit hook. Each code is kept in the order it arrived, so a
// test can check how many exits were asked for and with which codes.
void RecordExit(int code) {
    std::lock_guard lock(g_exit_mutex);
    g_exit_codes.push_back(code);
}

}  // namespace

BoxRecorder::BoxRecorder() {
    // The new hook replaces the current one, which is kept in previous_ so the destructor can put
    // it back. Each box is stored under the lock before it is answered, so Boxes() already holds
    // it when the caller gets its answer.
    previous_ = platform::ui::SetMessageBoxHook([this](const platform::ui::MessageBoxRequest& box) {
        {
            std::lock_guard lock(mutex_);
            boxes_.push_back(box);
        }
        // Masking keeps only the button-set bits. For example, MB_YESNO | MB_ICONQUESTION masks to
        // MB_YESNO and gets question_answer_, which stays IDNO until AnswerQuestionsWith.
        // MB_OKCANCEL gets IDOK.
        return (box.type & MB_TYPEMASK) == MB_YESNO ? question_answer_.load() : IDOK;
    });
}

BoxRecorder::~BoxRecorder() {
    platform::ui::SetMessageBoxHook(std::move(previous_));
}

// Returns a copy, so the caller can walk it while the hook keeps appending.
std::vector<platform::ui::MessageBoxRequest> BoxRecorder::Boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
}

void BoxRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
}

std::u16string HostProgramPath() {
    WCHAR path[MAX_PATH];
    // A null module gives the running program's own path. length counts the characters written
    // without the terminator, and the result is cut at MAX_PATH.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::u16string(path, path + length);
}

std::vector<int> ExitCodes() {
    std::lock_guard lock(g_exit_mutex);
    return g_exit_codes;
}

// Each registration lives in libraries_ for the rest of the test. An ASSERT inside the lambda only
// returns from the lambda, so a failed library fails the test while the later ones are still
// registered. The chroma-shift library is registered on every call.
void GraphFixture::RegisterLibraries(bool decoder, bool reader, bool receiver, bool audio_decoder) {
    const auto add = [&](const char* path) {
        libraries_.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(path));
        ASSERT_EQ(libraries_.back()->result(), S_OK) << path;
    };
    if (decoder) add(ZKV_H264FILTER_LIBRARY);
    if (reader) add(ZKV_RECSOURCE_LIBRARY);
    if (receiver) add(ZKV_NETFEED_LIBRARY);
    if (audio_decoder) add(ZKV_VOXFILTER_LIBRARY);
    add(ZKV_CHROMASHIFT_LIBRARY);
}

void GraphFixture::SetUp() {
    reelkit::g_nStreamBuildFailures = 0;
    // The old hook is kept so TearDown can reinstall it. Codes left from an earlier test are
    // dropped only after the new hook is in place.
    previous_exit_ = reelkit::SetExitHook(&RecordExit);
    std::lock_guard lock(g_exit_mutex);
    g_exit_codes.clear();
}

void GraphFixture::TearDown() {
    reelkit::SetExitHook(previous_exit_);
    reelkit::g_nStreamBuildFailures = 0;
}

// With no encoder, the EXPECT fails but the loop never runs, and a recording without packets is
// still written. Frame n is stamped n * kFrameTime; for example, frame 3 gets 3 * kFrameTime. Its
// audio packet shares that stamp.
std::filesystem::path GraphFixture::WriteRecording(const std::string& name, int frames,
                                                   bool audio) {
    constexpr int kWidth = 352, kHeight = 288;
    auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, 10);
    EXPECT_NE(encoder, nullptr) << "no H.264 encoder in libavcodec";
    ZKV_STREAM_INFO info = testing_support::RecordingBuilder::DefaultInfo();
    testing_support::RecordingBuilder builder(info);
    builder.Flags(true, audio);
    for (int n = 0; encoder && n < frames; ++n) {
        bool key = false;
        std::vector<std::uint8_t> unit =
            encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, n), &key);
        const std::uint64_t time = static_cast<std::uint64_t>(n) * testing_support::kFrameTime;
        builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, std::move(unit));
        if (audio) builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 120);  // 40 ms of sound
    }
    return builder.Write(dir_.path() / name);
}

platform::com::ComPtr<IFilterGraph> RotGraph() {
    const auto entries = platform::com::RunningObjects();
    // Zero or several entries give an empty pointer, as does a failed QueryInterface.
    if (entries.size() != 1) return {};
    platform::com::ComPtr<IFilterGraph> graph;
    entries[0].object->QueryInterface(IID_IFilterGraph, graph.put_void());
    return graph;
}

}  // namespace reelkit_test
