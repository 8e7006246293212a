// The file and stream graphs built into a created graph object, the pin helpers they share, the
// failure boxes and the process-wide count of failed stream builds. Builds run on the thread of
// the open call and are modal while a box is shown.
#include <cstring>
#include <cstdlib>

#include "dx_graph.h"
#include "ui/message_box.h"
#include "win32/debug.h"
#include "win32/strings.h"
#include "zkv/packet_stream.h"

namespace reelkit {

std::atomic<int> g_nStreamBuildFailures{0};

namespace {

constexpr int kStreamFailuresBeforeQuestion = 30;

void ExitProcessHook(int code) {
    std::exit(code);
}
std::atomic<ExitHook> g_exit_hook{&ExitProcessHook};

// The framework's box: captioned with the host program's path, exclamation icon, OK.
void ShowMessage(const char16_t* text) {
    AfxMessageBox(text, MB_OK);
}

bool IsConnected(IPin* pin) {
    IPin* peer = nullptr;
    const HRESULT hr = pin->ConnectedTo(&peer);
    if (peer) peer->Release();
    return SUCCEEDED(hr);
}

ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> made;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, made.put_void())))
        return {};
    return made;
}

// The count moves only while no question is showing (-1), so a build that ends during the
// question neither lifts the mark nor counts past it.
void CountStreamFailure() {
    int seen = g_nStreamBuildFailures.load();
    while (seen != -1 && !g_nStreamBuildFailures.compare_exchange_weak(seen, seen + 1)) {
    }
}
void ResetStreamFailures() {
    int seen = g_nStreamBuildFailures.load();
    while (seen != -1 && !g_nStreamBuildFailures.compare_exchange_weak(seen, 0)) {
    }
}

// Where the stream head's magic stands in `size` bytes, or -1.
int StreamHeadOffset(const BYTE* header, DWORD size) {
    if (!header || size < sizeof(ZKV_FILE_HEADER)) return -1;
    const auto magic_at = [&](std::size_t offset) {
        return std::memcmp(header + offset, "VEXA", 4) == 0;
    };
    if (magic_at(0)) return 0;
    if (size >= sizeof(ZKV_FILE_PREFIX) + sizeof(ZKV_FILE_HEADER) &&
        magic_at(sizeof(ZKV_FILE_PREFIX)))
        return static_cast<int>(sizeof(ZKV_FILE_PREFIX));
    return -1;
}

}  // namespace

ExitHook SetExitHook(ExitHook hook) {
    return g_exit_hook.exchange(hook ? hook : &ExitProcessHook);
}

HRESULT GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!filter) return E_POINTER;
    PinList pins;
    if (const HRESULT hr = GetUnconnectedPins(filter, direction, &pins); FAILED(hr)) return hr;
    if (pins.empty()) return E_FAIL;
    *out = pins.front().Detach();
    return S_OK;
}

HRESULT ConnectToFilter(IGraphBuilder* graph, IPin* outputPin, IBaseFilter* filter) {
    if (!graph || !outputPin || !filter) return E_POINTER;
    ComPtr<IPin> input;
    if (const HRESULT hr = GetUnconnectedPin(filter, PINDIR_INPUT, input.put()); FAILED(hr))
        return hr;
    return graph->Connect(outputPin, input.get());
}

HRESULT GetUnconnectedPins(IBaseFilter* filter, PIN_DIRECTION direction, PinList* list) {
    if (!filter) return S_FALSE;
    if (!list) return E_POINTER;
    list->clear();
    ComPtr<IEnumPins> pins;
    if (const HRESULT hr = filter->EnumPins(pins.put()); FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.put(), nullptr) == S_OK && pin) {
        PIN_DIRECTION its = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&its)) && its == direction && !IsConnected(pin.get()))
            list->push_back(std::move(pin));
    }
    return S_OK;
}

bool CDXGraph::FailBuild(const char16_t* text, bool stream) {
    if (text) ShowMessage(text);
    Release();
    if (stream) CountStreamFailure();
    return false;
}

bool CDXGraph::AddAudioRenderer(IGraphBuilder* graph) {
    ComPtr<IBaseFilter> renderer = CreateFilter(CLSID_DSoundRender);
    const bool made = static_cast<bool>(renderer);
    Store(m_pAudioRenderer, renderer);
    if (!made) {
        ShowMessage(u"Fail to create AudioRender Filter.");
        return false;
    }
    if (graph->AddFilter(renderer.get(), u"Audio Render") != S_OK) {
        ShowMessage(u"Fail to add AudioRender into graph.");
        return false;
    }
    return true;
}

bool CDXGraph::AddVideoRenderer(IGraphBuilder* graph) {
    ComPtr<IBaseFilter> renderer = CreateFilter(CLSID_VideoMixingRenderer);
    const bool made = static_cast<bool>(renderer);
    Store(m_pVideoRenderer, renderer);
    Store(m_pWindowless, ComPtr<IVMRWindowlessControl>());
    if (!made) {
        ShowMessage(u"Fail to create VMR Filter.");
        return false;
    }
    if (graph->AddFilter(renderer.get(), u"Video Render") != S_OK) {
        ShowMessage(u"Fail to add VMR into graph.");
        return false;
    }
    const ComPtr<IVMRFilterConfig> config = renderer.As<IVMRFilterConfig>(IID_IVMRFilterConfig);
    if (!config) {
        ShowMessage(u"Fail to query IID_IVMRFilterConfig interface.");
        return false;
    }
    config->SetNumberOfStreams(1);
    if (config->SetRenderingMode(VMRMode_Windowless) != S_OK) {
        ShowMessage(u"Fail to set Rendering Mode as VMRMode_WindowLess.");
        return false;
    }
    // Without a windowless control the graph still plays; it just cannot be shown or pictured.
    if (ComPtr<IVMRWindowlessControl> windowless =
            renderer.As<IVMRWindowlessControl>(IID_IVMRWindowlessControl)) {
        windowless->SetVideoClippingWindow(nullptr);
        windowless->SetBorderColor(RGB(0, 0, 0));
        Store(m_pWindowless, std::move(windowless));
    }
    return true;
}

bool CDXGraph::BuildFileGraph(const char* fileName) {
    m_bNoPicture = false;
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    if (!graph) return FailBuild(nullptr, false);
    // Bounded reads of the caller's name: a missing terminator is never run past.
    if (!fileName) return FailBuild(nullptr, false);
    const std::size_t length = strnlen(fileName, kMaxFileName + 1);
    if (length > kMaxFileName) return FailBuild(nullptr, false);
    WCHAR wide[kMaxFileName + 1] = {};
    if (length &&
        MultiByteToWideChar(CP_ACP, 0, fileName, static_cast<int>(length), wide, kMaxFileName) <= 0)
        return FailBuild(nullptr, false);

    // The reader is only tested for here; the graph manager makes its own from the extension.
    const ComPtr<IBaseFilter> presence = CreateFilter(CLSID_ZKVFileReader);
    if (!presence) {
        MessageBoxW(nullptr, u"Fail to find VEXA file reader filter.", u"Error", MB_OK);
        return FailBuild(nullptr, false);
    }
    if (!AddAudioRenderer(graph.get()) || !AddVideoRenderer(graph.get()))
        return FailBuild(nullptr, false);

    ComPtr<IBaseFilter> source;
    const HRESULT added = graph->AddSourceFilter(wide, u"Source Filter", source.put());
    Store(m_pSourceFilter, source);
    if (added != S_OK || !source)
        return FailBuild(u"Fail to add source filter when render file.", false);
    ComPtr<IVEXAFileReader> reader = source.As<IVEXAFileReader>(IID_IVEXAFileReader);
    const bool has_reader = static_cast<bool>(reader);
    Store(m_pFileReader, std::move(reader));
    if (!has_reader) return FailBuild(nullptr, false);

    PinList pins;
    GetUnconnectedPins(source.get(), PINDIR_OUTPUT, &pins);
    const ComPtr<IBaseFilter> video_renderer = Take(m_pVideoRenderer);
    const ComPtr<IBaseFilter> audio_renderer = Take(m_pAudioRenderer);
    HRESULT connected = E_FAIL;
    if (pins.size() == 2) {
        const HRESULT video = ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get());
        connected = ConnectToFilter(graph.get(), pins[1].get(), audio_renderer.get());
        // A recording still plays its sound when its picture cannot be shown.
        if (video != S_OK && SUCCEEDED(connected)) {
            OutputDebugStringA("Video pin not connected; the file plays its sound only\n");
            m_bNoPicture = true;
        }
    } else if (pins.size() == 1) {
        connected = ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get());
        if (connected != S_OK)
            connected = ConnectToFilter(graph.get(), pins[0].get(), audio_renderer.get());
    } else {
        return FailBuild(u"The VEXASourceFilter has no output pin.", false);
    }
    // No fresh start after a failed connection: a second pass would meet this pass's filters
    // under the same names and could only fail on them.
    if (FAILED(connected)) return FailBuild(nullptr, false);
    ComPtr<IBasicAudio> audio;
    graph->QueryInterface(IID_IBasicAudio, audio.put_void());
    Store(m_pBasicAudio, std::move(audio));
    return true;
}

// Step 1 of the stream build: the failure count and its question. False when this build must
// end at once.
bool CDXGraph::BeginStreamBuild() {
    int seen = g_nStreamBuildFailures.load();
    for (;;) {
        if (seen == -1) return false;  // another port is asking; no release, no count
        if (seen < kStreamFailuresBeforeQuestion) return true;
        if (g_nStreamBuildFailures.compare_exchange_weak(seen, -1)) break;
    }
    const int answer = MessageBoxW(
        nullptr, u"Fail to OpenStream so many times.Do you want to end it?", u"Error", MB_YESNO);
    if (answer == IDYES) g_exit_hook.load()(-1);
    // No (or an exit hook that returned): the count starts again and this build fails.
    g_nStreamBuildFailures = 0;
    Release();
    return false;
}

bool CDXGraph::BuildStreamGraph(BYTE* header, DWORD headerSize, DWORD) {
    m_bVideoConnected = false;
    m_bAudioConnected = false;
    if (!BeginStreamBuild()) return false;
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    if (!graph) return FailBuild(nullptr, true);

    ComPtr<IBaseFilter> net = CreateFilter(CLSID_ZKVNetReceiver);
    Store(m_pNetFilter, net);
    if (!net) return FailBuild(u"Fail to create NetReceiveFilter.", true);
    ComPtr<INetReceiveFilter> receiver = net.As<INetReceiveFilter>(IID_INetReceiveFilter);
    Store(m_pNetReceiver, receiver);
    if (!receiver) return FailBuild(u"There is not INetReceiveFilter.", true);
    // The receiver reads 78 bytes from the magic: a shorter head never reaches it.
    if (StreamHeadOffset(header, headerSize) < 0 ||
        !receiver->OpenStream(0, header, static_cast<LONG>(headerSize), 0))
        return FailBuild(u"Fail to OpenStream.", true);
    if (graph->AddFilter(net.get(), u"NetFilter") != S_OK)
        return FailBuild(u"Fail to add NetSourceFilter into graph.", true);
    if (!AddVideoRenderer(graph.get())) return FailBuild(nullptr, true);

    PinList pins;
    GetUnconnectedPins(net.get(), PINDIR_OUTPUT, &pins);
    const ComPtr<IBaseFilter> video_renderer = Take(m_pVideoRenderer);
    const auto connect_audio = [&](IPin* pin) {
        if (!AddAudioRenderer(graph.get())) return FailBuild(nullptr, true);
        if (ConnectToFilter(graph.get(), pin, Take(m_pAudioRenderer).get()) != S_OK)
            return FailBuild(u"Fail to connect audio pin.", true);
        m_bAudioConnected = true;
        return true;
    };
    if (pins.size() == 2) {
        if (ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get()) != S_OK)
            return FailBuild(u"Fail to connect video pin.", true);
        m_bVideoConnected = true;
        if (receiver->HasAudio() != 0 && !connect_audio(pins[1].get())) return false;
    } else if (pins.size() == 1) {
        if (ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get()) == S_OK)
            m_bVideoConnected = true;
        else if (!connect_audio(pins[0].get()))
            return false;
    } else {
        return FailBuild(u"The NetSourceFilter has no output pin.", true);
    }
    ResetStreamFailures();
    return true;
}

}  // namespace reelkit
