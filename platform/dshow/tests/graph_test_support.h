// Shared by the graph manager's tests: a fixture that makes a graph manager through COM in a
// temporary registry, and small helpers over its interfaces.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dshow/dshow.h"
#include "testing/dshow/com_ref.h"
#include "testing/dshow/graph_filters.h"
#include "testing/temp_registry.h"

namespace graph_test {

using testing_support::dshow::Query;
using testing_support::dshow::Ref;

// Returns the filter's name, or an empty string when QueryFilterInfo fails.
inline std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return {};
    // QueryFilterInfo hands back a counted reference to the graph in pGraph, released here so that
    // naming a filter leaks nothing; it is null for a filter that is in no graph.
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
}

inline bool Connected(IPin* pin) {
    IPin* peer = nullptr;
    // ConnectedTo fails on an unconnected pin; on success the peer comes with a reference that
    // must be released.
    if (FAILED(pin->ConnectedTo(&peer))) return false;
    peer->Release();
    return true;
}

inline FILTER_STATE StateOf(IBaseFilter* filter) {
    FILTER_STATE state = State_Stopped;
    // The result of GetState is ignored: with a zero timeout the filter may still be changing
    // state, and whatever state it writes is taken as is; if it writes nothing, the answer is
    // State_Stopped.
    filter->GetState(0, &state);
    return state;
}

class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        // The reference CoCreateInstance returned is handed to graph_ without an extra AddRef.
        graph_.reset(graph);
        control_ = Query<IMediaControl>(graph_.get(), IID_IMediaControl);
        events_ = Query<IMediaEventEx>(graph_.get(), IID_IMediaEventEx);
        seeking_ = Query<IMediaSeeking>(graph_.get(), IID_IMediaSeeking);
        // A failed assertion in SetUp ends the test before its body runs.
        ASSERT_TRUE(control_ && events_ && seeking_);
    }
    void TearDown() override {
        // Stopping first keeps the graph from being released while it still runs; the interface
        // references go before the graph's own.
        if (control_) control_->Stop();
        control_.reset();
        events_.reset();
        seeking_.reset();
        graph_.reset();
    }

    // The filters of the graph, in its enumeration order.
    std::vector<Ref<IBaseFilter>> Filters() {
        std::vector<Ref<IBaseFilter>> filters;
        IEnumFilters* list = nullptr;
        // A graph that cannot enumerate gives an empty list.
        if (FAILED(graph_->EnumFilters(&list))) return filters;
        IBaseFilter* filter = nullptr;
        ULONG fetched = 0;
        while (list->Next(1, &filter, &fetched) == S_OK) filters.emplace_back(filter);
        list->Release();
        return filters;
    }
    std::vector<std::u16string> FilterNames() {
        std::vector<std::u16string> names;
        for (const auto& filter : Filters()) names.push_back(NameOf(filter.get()));
        return names;
    }
    // The next event within `timeout_ms`, or code 0.
    LONG NextEvent(LONG timeout_ms = 0, LONG_PTR* param1 = nullptr) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Any result but S_OK, such as a timeout with no event waiting, gives code 0, so 0 means
        // no event.
        if (events_->GetEvent(&code, &p1, &p2, timeout_ms) != S_OK) return 0;
        // The parameters are freed before returning, so the value passed back in param1 is only
        // safe to use as a number, never as a pointer the event owned.
        events_->FreeEventParams(code, p1, p2);
        if (param1) *param1 = p1;
        return code;
    }

    // Declared before the COM references, so it is built before them and destroyed after them,
    // outliving every graph made in it.
    testing_support::TempRegistry registry_;
    Ref<IGraphBuilder> graph_;
    Ref<IMediaControl> control_;
    Ref<IMediaEventEx> events_;
    Ref<IMediaSeeking> seeking_;
};

// The CIF media types and the plain streaming source most graph tests build with.
inline CMediaType Uyvy() {
    // CIF is 352 by 288 pixels; UYVY packs 16 bits per pixel.
    return testing_support::dshow::VideoType(MEDIASUBTYPE_UYVY, 352, 288, 16,
                                             MAKEFOURCC('U', 'Y', 'V', 'Y'));
}
inline CMediaType Yuy2() {
    return testing_support::dshow::VideoType(MEDIASUBTYPE_YUY2, 352, 288, 16,
                                             MAKEFOURCC('Y', 'U', 'Y', '2'));
}
// A streaming source's options: UYVY frames, `samples` of them.
inline testing_support::dshow::TestStreamSource::Options Stream(int samples) {
    testing_support::dshow::TestStreamSource::Options options;
    options.type = Uyvy();
    options.samples = samples;
    return options;
}

}  // namespace graph_test
