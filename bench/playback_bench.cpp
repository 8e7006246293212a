// Playing a recording through the playback SDK's exports (ZKV_Kino_OpenFile, then ZKV_Kino_Play
// into a window at rate 1 until the file-end message), against GStreamer's paced pipeline on the
// same H.264 pictures in the same run: filesrc ! h264parse ! avdec_h264 ! videoconvert !
// video/x-raw,format=BGRx ! fakesink sync=true. The recording is 20 s of CIF pictures at 25 a
// second with its ADPCM sound (which the kit decodes and renders too); GStreamer is given the
// same access units as an H.264 byte stream at 25 pictures a second.
//
// Both are measured as the whole process's CPU time, voluntary context switches (a thread that
// blocked and was woken again: wakes) and all context switches, from the start of playing to its
// end, per picture. Start-up is taken out: the kit's file is opened before the span begins, and
// GStreamer's pipeline has prerolled. Counters: `kit_cpu_us_per_picture`,
// `gst_cpu_us_per_picture`, `kit_to_gst` (goal: at most 1.0), the wakes and switches of both,
// the wall time of both (each should be the recording's 20 s), and the load average.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "testing/dshow/filter_library.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "win32/kernel.h"
#include "win32/window.h"
#include "zkv/packet_stream.h"
#include "zkv/reelkit.h"

namespace {

constexpr int kWidth = 352, kHeight = 288, kFps = 25;
constexpr int kPictures = 20 * kFps;
constexpr int kPort = 3;
constexpr UINT kFileEnd = WM_USER + 301;

struct Usage {
    double cpu_us = 0;
    double voluntary = 0;
    double switches = 0;
    std::chrono::steady_clock::time_point at;
    static Usage Now() {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        Usage u;
        u.cpu_us = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e6 +
                   static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
        u.voluntary = static_cast<double>(r.ru_nvcsw);
        u.switches = static_cast<double>(r.ru_nvcsw + r.ru_nivcsw);
        u.at = std::chrono::steady_clock::now();
        return u;
    }
};

struct Span {
    double cpu_us = 0, voluntary = 0, switches = 0, seconds = 0;
    static Span Between(const Usage& a, const Usage& b) {
        return {b.cpu_us - a.cpu_us, b.voluntary - a.voluntary, b.switches - a.switches,
                std::chrono::duration<double>(b.at - a.at).count()};
    }
};

double LoadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

// The recording and the same pictures as a byte stream.
struct Media {
    testing_support::TempDir dir;
    std::string recording;
    std::string h264;
    bool ok = false;
};

const Media& TheMedia() {
    static Media* media = [] {
        auto* m = new Media;
        auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, kFps);
        if (!encoder) return m;
        testing_support::RecordingBuilder builder(testing_support::RecordingBuilder::DefaultInfo());
        builder.Flags(true, true);
        m->h264 = (m->dir.path() / "pictures.h264").string();
        std::ofstream raw(m->h264, std::ios::binary);
        for (int n = 0; n < kPictures; ++n) {
            bool key = false;
            std::vector<std::uint8_t> unit =
                encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, n), &key);
            raw.write(reinterpret_cast<const char*>(unit.data()),
                      static_cast<std::streamsize>(unit.size()));
            const std::uint64_t time = static_cast<std::uint64_t>(n) * testing_support::kFrameTime;
            builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, std::move(unit));
            builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 120);
        }
        raw.close();
        m->recording = builder.Write(m->dir.path() / "recording.vexa").string();
        m->ok = raw.good() && !m->recording.empty();
        return m;
    }();
    return *media;
}

// GStreamer's paced pipeline; false with a reason on failure.
bool PlayWithGStreamer(const std::string& path, Span* span, std::string* error) {
    gst_init(nullptr, nullptr);
    const std::string description =
        "filesrc location=\"" + path +
        "\" ! video/x-h264,stream-format=byte-stream,alignment=au,framerate=25/1 ! h264parse ! "
        "avdec_h264 ! videoconvert ! video/x-raw,format=BGRx ! fakesink sync=true";
    GError* parse_error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &parse_error);
    if (!pipeline || parse_error) {
        *error = parse_error ? parse_error->message : "gst_parse_launch";
        if (parse_error) g_error_free(parse_error);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto wait_for = [&](GstMessageType type) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 120 * GST_SECOND, static_cast<GstMessageType>(type | GST_MESSAGE_ERROR));
        const bool ok = message && GST_MESSAGE_TYPE(message) == type;
        if (message) gst_message_unref(message);
        return ok;
    };
    bool ok = gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
              wait_for(GST_MESSAGE_ASYNC_DONE);
    if (ok) {
        const Usage before = Usage::Now();
        ok = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
             wait_for(GST_MESSAGE_EOS);
        *span = Span::Between(before, Usage::Now());
    }
    if (!ok) *error = "GStreamer pipeline did not play to its end";
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return ok;
}

bool g_ended = false;

LRESULT EndWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kFileEnd && wparam == static_cast<WPARAM>(kPort)) {
        // Sent from the playback SDK's thread, so it is handled inside GetMessageW, which then
        // waits on: a posted quit message ends the loop.
        g_ended = true;
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The kit: the recording played into a window to its file-end message.
bool PlayWithKit(const std::string& path, Span* span, std::string* error) {
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &EndWindowProc;
        window_class.lpszClassName = u"playback-bench";
        return RegisterClassExW(&window_class) != 0;
    }();
    if (!registered) {
        *error = "window class";
        return false;
    }
    HWND window = CreateWindowExW(0, u"playback-bench", u"", 0, 0, 0, kWidth, kHeight, nullptr,
                                  nullptr, nullptr, nullptr);
    g_ended = false;
    if (!window || ZKV_Kino_OpenFile(kPort, path.c_str()) != 1 ||
        ZKV_Kino_SetFileEndMsg(kPort, window, kFileEnd) != 1) {
        *error = "ZKV_Kino_OpenFile";
        if (window) DestroyWindow(window);
        return false;
    }
    const Usage before = Usage::Now();
    bool ok = ZKV_Kino_Play(kPort, window) == 1;
    // The file-end message is sent to this thread's window: it is handled while pumping.
    MSG msg{};
    while (ok && !g_ended && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    *span = Span::Between(before, Usage::Now());
    ok = ok && g_ended;
    if (!ok) *error = "no file-end message";
    ZKV_Kino_CloseFile(kPort);
    DestroyWindow(window);
    return ok;
}

class Filters {
  public:
    Filters() {
        for (const char* path :
             {ZKV_H264FILTER_LIBRARY, ZKV_RECSOURCE_LIBRARY, ZKV_VOXFILTER_LIBRARY,
              ZKV_CHROMASHIFT_LIBRARY, ZKV_NETFEED_LIBRARY})
            libraries_.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(path));
    }
    bool ok() const {
        for (const auto& library : libraries_)
            if (library->result() != S_OK) return false;
        return true;
    }

  private:
    testing_support::TempRegistry registry_;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> libraries_;
};

void BM_PlayRecording(benchmark::State& state) {
    const Media& media = TheMedia();
    Filters filters;
    if (!media.ok || !filters.ok()) {
        state.SkipWithError("no H.264 encoder, recording or filters");
        return;
    }
    for (auto _ : state) {
        const double load_before = LoadAverage();
        Span gst, kit;
        std::string error;
        if (!PlayWithGStreamer(media.h264, &gst, &error) ||
            !PlayWithKit(media.recording, &kit, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.counters["pictures"] = kPictures;
        state.counters["kit_cpu_us_per_picture"] = kit.cpu_us / kPictures;
        state.counters["gst_cpu_us_per_picture"] = gst.cpu_us / kPictures;
        state.counters["kit_to_gst"] = gst.cpu_us > 0 ? kit.cpu_us / gst.cpu_us : 0;
        state.counters["kit_wakes_per_picture"] = kit.voluntary / kPictures;
        state.counters["gst_wakes_per_picture"] = gst.voluntary / kPictures;
        state.counters["kit_switches_per_picture"] = kit.switches / kPictures;
        state.counters["gst_switches_per_picture"] = gst.switches / kPictures;
        state.counters["kit_seconds"] = kit.seconds;
        state.counters["gst_seconds"] = gst.seconds;
        state.counters["load_before"] = load_before;
        state.counters["load_after"] = LoadAverage();
    }
}

}  // namespace

BENCHMARK(BM_PlayRecording)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
