// A capture graph as an application builds it: the card's capture filter, the stream relay and
// the recording writer, made through the registry and connected in a graph manager. Shared by
// the graph-level tests and the recording child process they kill.
#pragma once

#include "capturefilter/capture_filter.h"
#include "com/classes.h"
#include "dshow/dshow.h"
#include "zkv/capture_device.h"
#include "zkv/file_writer.h"
#include "zkv/stream_relay.h"

namespace recsink_test {

struct RecordGraph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* capture = nullptr;
    IBaseFilter* relay = nullptr;
    IBaseFilter* writer = nullptr;
    ICaptureDeviceControl* control = nullptr;
    ICaptureSimulation* simulation = nullptr;
    IMediaControl* media_control = nullptr;
    IMediaEvent* events = nullptr;

    RecordGraph() = default;
    RecordGraph(const RecordGraph&) = delete;
    RecordGraph& operator=(const RecordGraph&) = delete;
    ~RecordGraph() { Release(); }

    // Makes the three filters, sets the capture filter's UINumber and the delivering channels,
    // adds and connects them. S_OK or the first failure.
    HRESULT Build(DWORD ui_number, DWORD channel_mask, bool real_time, DWORD frame_limit) {
        HRESULT hr = Make(CLSID_FilterGraph, IID_IGraphBuilder, &graph);
        if (SUCCEEDED(hr)) hr = Make(CLSID_ZKVCaptureFilter, IID_IBaseFilter, &capture);
        if (SUCCEEDED(hr)) hr = Make(CLSID_ZKVFileTransporter, IID_IBaseFilter, &relay);
        if (SUCCEEDED(hr)) hr = Make(CLSID_ZKVFileWriter, IID_IBaseFilter, &writer);
        if (SUCCEEDED(hr)) hr = Query(capture, IID_ICaptureDeviceControl, &control);
        if (SUCCEEDED(hr)) hr = Query(capture, IID_ICaptureSimulation, &simulation);
        if (SUCCEEDED(hr)) hr = Query(graph, IID_IMediaControl, &media_control);
        if (SUCCEEDED(hr)) hr = Query(graph, IID_IMediaEvent, &events);
        if (FAILED(hr)) return hr;
        control->WriteSetting(ui_number, kCaptureSettingsSection, kSettingUINumber);
        simulation->SetChannelMask(channel_mask);
        simulation->SetRealTime(real_time ? TRUE : FALSE);
        simulation->SetFrameLimit(frame_limit);
        if (FAILED(hr = graph->AddFilter(capture, u"capture"))) return hr;
        if (FAILED(hr = graph->AddFilter(relay, u"relay"))) return hr;
        if (FAILED(hr = graph->AddFilter(writer, u"writer"))) return hr;
        if (FAILED(hr = graph->ConnectDirect(PinAt(capture, 0), PinAt(relay, 0), nullptr)))
            return hr;
        return graph->ConnectDirect(PinAt(relay, 1), PinAt(writer, 0), nullptr);
    }

    void Release() {
        if (media_control) media_control->Stop();
        for (IUnknown** p :
             {reinterpret_cast<IUnknown**>(&events), reinterpret_cast<IUnknown**>(&media_control),
              reinterpret_cast<IUnknown**>(&simulation), reinterpret_cast<IUnknown**>(&control),
              reinterpret_cast<IUnknown**>(&writer), reinterpret_cast<IUnknown**>(&relay),
              reinterpret_cast<IUnknown**>(&capture), reinterpret_cast<IUnknown**>(&graph)}) {
            if (*p) (*p)->Release();
            *p = nullptr;
        }
    }

  private:
    template <typename T>
    static HRESULT Make(REFCLSID clsid, REFIID iid, T** out) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(out));
    }
    template <typename T>
    static HRESULT Query(IUnknown* object, REFIID iid, T** out) {
        return object->QueryInterface(iid, reinterpret_cast<void**>(out));
    }
    // The filter's pin at `index` (not a reference: the filter keeps its pins).
    static IPin* PinAt(IBaseFilter* filter, ULONG index) {
        IEnumPins* pins = nullptr;
        if (FAILED(filter->EnumPins(&pins))) return nullptr;
        IPin* pin = nullptr;
        if (pins->Skip(index) != S_OK || pins->Next(1, &pin, nullptr) != S_OK) pin = nullptr;
        pins->Release();
        if (pin) pin->Release();
        return pin;
    }
};

}  // namespace recsink_test
