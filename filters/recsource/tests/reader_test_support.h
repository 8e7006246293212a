// Shared by the reader's tests: a reader filter made in process, its pins wired to collecting
// sinks or to clocked renderers in a real graph, what a file's packets should come out as, and a
// watchdog that ends the program when a scope hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_out_pin.h"
#include "dshow/base_classes.h"
#include "file_reader.h"
#include "testing/dshow/com_ref.h"
#include "testing/dshow/filter_harness.h"
#include "testing/dshow/graph_filters.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "video_out_pin.h"
#include "win32/strings.h"

namespace recsource_test {

using testing_support::KeyOffsetRule;
using testing_support::kFrameTime;
using testing_support::RecordingBuilder;
using testing_support::dshow::Detach;
using testing_support::dshow::Query;
using testing_support::dshow::Ref;
using testing_support::dshow::TestGraph;
using testing_support::dshow::TestRenderer;
using testing_support::dshow::TestSink;

// The packet index a payload made by RecordingBuilder starts with.
inline std::uint32_t IndexOf(const std::vector<BYTE>& data) {
    return data.size() >= 4 ? zkv::LoadU32(data.data()) : 0xFFFFFFFFu;
}

// A reader filter made through its class factory's function, with one reference held.
class Reader {
  public:
    Reader() {
        HRESULT hr = S_OK;
        filter_ = static_cast<zkv::recsource::CZKVFileReader*>(
            zkv::recsource::CZKVFileReader::CreateInstance(nullptr, &hr));
        EXPECT_EQ(hr, S_OK);
        filter_->NonDelegatingAddRef();
    }
    ~Reader() {
        filter_->Stop();
        Detach(video());
        Detach(audio());
        filter_->NonDelegatingRelease();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    IBaseFilter* filter() { return filter_; }
    zkv::recsource::CZKVFileReader* object() { return filter_; }
    IFileSourceFilter* source() { return filter_; }
    IVEXAFileReader* counts() { return filter_; }
    IPin* video() { return filter_->VideoPin(); }
    IPin* audio() { return filter_->AudioPin(); }
    IMediaSeeking* seeking(IPin* pin) {
        IMediaSeeking* seeking = nullptr;
        pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        if (seeking) seeking->Release();  // the pin lives as long as the filter
        return seeking;
    }
    HRESULT Load(const std::filesystem::path& path) {
        return filter_->Load(platform::Utf8ToUtf16(path.string()).c_str(), nullptr);
    }

  private:
    zkv::recsource::CZKVFileReader* filter_;
};

// Ends the program when the scope it guards outlives `limit`: a hang fails loudly, even in a
// thread that holds a lock.
class Watchdog {
  public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
        : thread_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish\n", what.c_str());
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

// The reader's pins connected to collecting sinks, the filters in a test graph (which has no
// seeking of its own: the video pin moves the audio pin itself).
class SinkRig {
  public:
    explicit SinkRig(Reader& reader) : reader_(reader), graph_(TestGraph::Create()) {
        graph_->AddFilter(reader.filter(), u"reader");
        graph_->AddFilter(video.filter(), u"video sink");
        graph_->AddFilter(audio.filter(), u"audio sink");
        video_connected = reader.video()->Connect(video.pin(), nullptr);
        audio_connected = reader.audio()->Connect(audio.pin(), nullptr);
    }
    ~SinkRig() {
        Stop();
        graph_->NonDelegatingRelease();
    }
    HRESULT Run() {
        return testing_support::dshow::SetState({video.filter(), audio.filter(), reader_.filter()},
                                                State_Running);
    }
    HRESULT Stop() {
        return testing_support::dshow::SetState({reader_.filter(), video.filter(), audio.filter()},
                                                State_Stopped);
    }
    // Both streams ended (each sink saw `count` ends of stream).
    bool WaitForEnd(int count = 1) {
        return video.WaitFor(TestSink::Notice::kEndOfStream, count) &&
               audio.WaitFor(TestSink::Notice::kEndOfStream, count);
    }
    TestGraph& graph() { return *graph_; }

    TestSink video, audio;
    HRESULT video_connected = E_FAIL, audio_connected = E_FAIL;

  private:
    Reader& reader_;
    TestGraph* graph_;
};

// The indices of the samples a sink received after its last flush.
inline std::vector<std::uint32_t> IndicesAfterLastFlush(TestSink& sink) {
    const std::vector<TestSink::Event> events = sink.Events();
    const std::vector<TestSink::Received> samples = sink.Samples();
    std::size_t skip = 0, seen = 0;
    for (const TestSink::Event& event : events) {
        if (event.notice == TestSink::Notice::kSample) ++seen;
        if (event.notice == TestSink::Notice::kEndFlush) skip = seen;
    }
    std::vector<std::uint32_t> indices;
    for (std::size_t i = skip; i < samples.size(); ++i) indices.push_back(IndexOf(samples[i].data));
    return indices;
}

// Waits until `renderer` has shown the sample numbered `number` at index `skip` or later.
inline bool WaitForNumber(TestRenderer& renderer, std::uint32_t number, std::size_t skip = 0) {
    for (;;) {
        const auto shown = renderer.ShownSamples();
        for (std::size_t i = skip; i < shown.size(); ++i)
            if (shown[i].number == number) return true;
        if (!renderer.WaitForShown(shown.size() + 1)) return false;
    }
}

// A real graph manager with a clocked renderer on each pin of a reader (video first unless
// `audio_first`), on a virtual clock that moves by itself unless `real_clock`.
class GraphRig {
  public:
    explicit GraphRig(Reader& reader, bool audio_first = false, bool real_clock = false)
        : reader_(reader) {
        if (!real_clock) clock.emplace();
        IGraphBuilder* graph = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        graph_.reset(graph);
        control = Query<IMediaControl>(graph, IID_IMediaControl);
        seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
        events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        EXPECT_EQ(graph->AddFilter(reader.filter(), u"Source Filter"), S_OK);
        // The graph asks its renderers in the order they joined.
        IBaseFilter* const order[] = {audio_first ? audio.filter() : video.filter(),
                                      audio_first ? video.filter() : audio.filter()};
        for (IBaseFilter* renderer : order) EXPECT_EQ(graph->AddFilter(renderer, nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(reader.video(), video.pin(), nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(reader.audio(), audio.pin(), nullptr), S_OK);
    }
    ~GraphRig() {
        if (control) control->Stop();
        control.reset();
        seeking.reset();
        events.reset();
        graph_.reset();
    }
    HRESULT SeekTo(REFERENCE_TIME position) {
        LONGLONG at = position;
        return seeking->SetPositions(&at,
                                     AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                                     nullptr, AM_SEEKING_NoPositioning);
    }
    LONGLONG Position() {
        LONGLONG position = -1;
        seeking->GetCurrentPosition(&position);
        return position;
    }
    // Waits for EC_COMPLETE (the graph sends it once both renderers ended their streams). Only
    // on the real clock: a virtual one lets every timed wait end at once.
    bool WaitForComplete(LONG timeout_ms = 30000) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE) return true;
        }
        return false;
    }
    static std::vector<std::uint32_t> Numbers(TestRenderer& renderer) {
        std::vector<std::uint32_t> numbers;
        for (const auto& shown : renderer.ShownSamples()) numbers.push_back(shown.number);
        return numbers;
    }

    std::optional<testing_support::VirtualClockScope> clock;
    TestRenderer video, audio;
    Ref<IMediaControl> control;
    Ref<IMediaSeeking> seeking;
    Ref<IMediaEventEx> events;

  private:
    Reader& reader_;
    Ref<IGraphBuilder> graph_;
};

// A sample as a pin should deliver it: the packet's index and times relative to a base.
struct Expected {
    std::uint32_t index;
    REFERENCE_TIME start, stop;
    bool sync_point;
};

// What a pin delivers of the builder's packets `from` .. `to` (indices, inclusive) that `take`
// selects: times from the first one's, each stopping at the next one's, the last one at its own.
template <typename Take>
std::vector<Expected> ExpectedRun(const RecordingBuilder& builder, std::size_t from, std::size_t to,
                                  Take take) {
    std::vector<std::size_t> chosen;
    for (std::size_t i = from; i <= to && i < builder.packets().size(); ++i)
        if (take(builder.packets()[i].frame_type)) chosen.push_back(i);
    std::vector<Expected> expected;
    if (chosen.empty()) return expected;
    const auto time = [&](std::size_t i) {
        return static_cast<REFERENCE_TIME>(builder.packets()[i].timestamp -
                                           builder.packets()[chosen.front()].timestamp);
    };
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const std::size_t next = k + 1 < chosen.size() ? chosen[k + 1] : chosen[k];
        expected.push_back({static_cast<std::uint32_t>(chosen[k]), time(chosen[k]), time(next),
                            builder.packets()[chosen[k]].frame_type == ZKV_FRAME_TYPE_I});
    }
    return expected;
}

inline bool IsVideo(std::uint32_t type) {
    return zkv::IsVideoFrameType(type);
}
inline bool IsAudio(std::uint32_t type) {
    return zkv::IsAudioFrameType(type);
}

// Compares what a sink received with what was expected, payload bytes included.
inline void ExpectDelivered(const std::vector<TestSink::Received>& samples,
                            const std::vector<Expected>& expected, const RecordingBuilder& builder,
                            bool check_sync) {
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE("sample " + std::to_string(k));
        const TestSink::Received& got = samples[k];
        EXPECT_EQ(IndexOf(got.data), expected[k].index);
        EXPECT_EQ(got.data, builder.packets()[expected[k].index].payload);
        EXPECT_EQ(got.time_result, S_OK);
        EXPECT_EQ(got.start, expected[k].start);
        EXPECT_EQ(got.stop, expected[k].stop);
        EXPECT_EQ(got.discontinuity, k == 0);
        if (check_sync) {
            EXPECT_EQ(got.sync_point, expected[k].sync_point);
        }
    }
}

// A test with its own registry and folder.
class ReaderTest : public ::testing::Test {
  protected:
    std::filesystem::path Write(const RecordingBuilder& builder, const char* name = "file.vexa") {
        return builder.Write(dir_.path() / name);
    }

    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_;
};

}  // namespace recsource_test
