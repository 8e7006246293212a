// Filters for tests of whole graphs (the graph manager and the filters placed in it).
//
// TestRenderer: a renderer with one rendered input pin that accepts a list of types. It cues in
// pause (GetState answers VFW_S_STATE_INTERMEDIATE until a sample came), shows untimed samples
// at once and timed ones when the graph's clock reaches start time + sample time (waiting on the
// clock's advise, so a virtual clock drives it), raises EC_COMPLETE at end of stream, and seeks
// through a position pass-through to its upstream pin. It can offer IBasicAudio and
// IVideoFrameStep, and fail a chosen state change.
//
// ConverterClass: registers, for its lifetime, a transform filter class that turns one media type
// into another: built into the process (CoCreateInstance finds it without a library) and entered
// in the filter mapper with a merit and registered input types, as intelligent connect finds
// filters. It counts the instances made and alive.
//
// TestStreamSource: a source filter with one pushing pin (a CSourceStream and CSourceSeeking)
// that delivers numbered, timed samples. Like a file reader it can move the whole graph from its
// own ChangeStart (to the key frame at or before the position asked) and from its streaming
// thread while holding its pin lock; it can answer VFW_S_CANT_CUE while paused like a live
// source, and offers IFileSourceFilter. In one graph, only one source may move the graph while
// holding its pin lock (as only a reader's video pin does): two would take their pin locks in
// opposite orders. FileSourceClass registers it as a built-in class for AddSourceFilter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dshow/base_classes.h"
#include "testing/dshow/filter_harness.h"

namespace testing_support::dshow {

// The state changes of the filters that share it, in the order they happened.
class StateLog {
  public:
    void Add(const std::string& filter, FILTER_STATE state);
    std::vector<std::pair<std::string, FILTER_STATE>> Entries();

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, FILTER_STATE>> entries_;
};

class TestRenderer {
  public:
    struct Options {
        std::vector<CMediaType> accepted;  // empty: any type
        bool cue = true;                   // paused: intermediate until the first sample
        bool audio_controls = false;       // offers IBasicAudio
        bool frame_step = false;           // offers IVideoFrameStep
        StateLog* log = nullptr;           // records the filter's state changes as `label`
        std::string label;
    };
    struct Shown {
        bool timed;
        REFERENCE_TIME start, stop;  // the sample's times
        REFERENCE_TIME clock;        // the clock's time when it was shown (0 without a clock)
        REFERENCE_TIME start_time;   // the filter's start time then
        std::uint32_t number;        // the first four payload bytes
        std::thread::id thread;
    };

    TestRenderer();
    explicit TestRenderer(Options options);
    ~TestRenderer();
    TestRenderer(const TestRenderer&) = delete;
    TestRenderer& operator=(const TestRenderer&) = delete;

    IBaseFilter* filter();
    IPin* pin();

    std::vector<Shown> ShownSamples();
    bool WaitForShown(std::size_t count, std::chrono::milliseconds timeout = kHarnessWait);
    // Waits until a timed sample waits for its time on the clock.
    bool WaitForScheduled(std::chrono::milliseconds timeout = kHarnessWait);
    // The next change to `state` fails with `result` (the filter keeps its state).
    void FailNext(FILTER_STATE state, HRESULT result);
    LONG Volume();
    DWORD StepsAsked();

    class Filter;

  private:
    Filter* filter_;
};

class ConverterClass {
  public:
    // A filter of class `clsid` named `name` that takes `input` and gives `output`; registered
    // with `merit` and the input types `registered` (major type, subtype; GUID_NULL a wildcard;
    // empty: the input's major type and subtype).
    ConverterClass(REFCLSID clsid, const std::u16string& name, DWORD merit, CMediaType input,
                   CMediaType output, std::vector<std::pair<GUID, GUID>> registered = {});
    ~ConverterClass();
    ConverterClass(const ConverterClass&) = delete;
    ConverterClass& operator=(const ConverterClass&) = delete;

    int Created();
    int Alive();

    struct Slot;

  private:
    Slot* slot_;
};

class TestStreamSource {
  public:
    struct Options {
        CMediaType type;
        int samples = 10;
        REFERENCE_TIME sample_duration = 40 * MILLISECONDS;
        int key_interval = 1;  // a seek lands on a multiple of this sample number
        // ChangeStart moves the whole graph to the key frame it chose (as a file reader does).
        bool reposition_graph = false;
        // Before delivering this sample the streaming thread moves the whole graph to sample
        // `resync_to`, holding its pin lock (as a reader does after a damaged packet); -1: never.
        int resync_at = -1;
        int resync_to = 0;
        bool cant_cue = false;  // paused: VFW_S_CANT_CUE
        // SetRate refuses rates above this (0: any positive rate); a refused rate leaves the
        // pin at rate 1, so that the caller must put the rate it had back.
        double max_rate = 0;
        StateLog* log = nullptr;
        std::string label;
    };

    explicit TestStreamSource(Options options);
    ~TestStreamSource();
    TestStreamSource(const TestStreamSource&) = delete;
    TestStreamSource& operator=(const TestStreamSource&) = delete;

    IBaseFilter* filter();
    IPin* pin();
    // ChangeStart calls that moved the stream (echoes of the pin's own repositioning excluded).
    int Seeks();
    int Delivered();
    // Whether the streaming thread's own repositioning has happened.
    bool Resynced();

    class Filter;

  private:
    Filter* filter_;
};

// Registers TestStreamSource (with `options`) as the built-in class `clsid` for its lifetime; its
// IFileSourceFilter::Load fails for a file that does not exist. The names loaded are recorded.
class FileSourceClass {
  public:
    FileSourceClass(REFCLSID clsid, TestStreamSource::Options options);
    ~FileSourceClass();
    FileSourceClass(const FileSourceClass&) = delete;
    FileSourceClass& operator=(const FileSourceClass&) = delete;
    std::vector<std::u16string> Loaded();

  private:
    CLSID clsid_;
};

}  // namespace testing_support::dshow
