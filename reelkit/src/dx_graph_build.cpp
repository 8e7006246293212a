// The file and stream graphs built into a created graph object, the pin helpers they share, the
// failure boxes and the process-wide count of failed stream builds. Builds run on the thread of
// the open call and are modal while a box is shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dx_graph.h"
#include "ui/message_box.h"
#include "win32/debug.h"
#include "win32/fileapi.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "zkv/packet_stream.h"

namespace reelkit {

// One count shared by all ports: failures on different ports add to the same number.
std::atomic<int> g_nStreamBuildFailures{0};

namespace {

// Thirty consecutive failures bring the count to 30, and the next stream build, on any port, asks
// the question.
constexpr int kStreamFailuresBeforeQuestion = 30;

void ExitProcessHook(int code) {
    std::exit(code);
}
// Atomic, so SetExitHook on one thread and the question on another swap and read the pointer
// without a lock.
std::atomic<ExitHook> g_exit_hook{&ExitProcessHook};

// The framework's box: captioned with the host program's path, exclamation icon, OK.
void ShowMessage(const char16_t* text) {
    AfxMessageBox(text, MB_OK);
}

std::u16string Hex(HRESULT hr) {
    char text[16];
    // Eight upper-case hex digits of the bit pattern fit the 16 bytes with "0x" and the
    // terminator; E_FAIL prints as "0x80004005".
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return platform::Utf8ToUtf16(text);
}

}  // namespace

std::u16string ClassFailure(REFCLSID clsid, const char16_t* name, HRESULT hr) {
    // For example: The class {guid} ("Filter Graph") cannot be created (0x80004005).
    std::u16string text =
        u"The class " + platform::com::GuidToString(clsid) + u" (\"" + name + u"\")";
    if (hr == REGDB_E_CLASSNOTREG)
        return text + u" is not registered in " +
               platform::Utf8ToUtf16(platform::RegistryPath().string()) +
               u": register the kit's filters with regsvr.";
    if (hr == CO_E_DLLNOTFOUND) return text + u" is registered, but its library cannot be loaded.";
    return text + u" cannot be created (" + Hex(hr) + u").";
}

namespace {

// Why the graph manager could not open a file as a source: the file cannot be read (the
// system's reason), or it can but no source took it.
std::u16string SourceFailure(const char* fileName, HRESULT hr) {
    const std::u16string name = platform::Utf8ToUtf16(fileName);
    // The file is opened only to learn why the source failed. Sharing read and write lets a file
    // that another process is still writing count as readable.
    const HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const char* why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                              ? "it does not exist"
                          : error == ERROR_ACCESS_DENIED ? "permission denied"
                                                         : "it cannot be opened";
        return u"The file " + name + u" cannot be read: " + platform::Utf8ToUtf16(why) + u".";
    }
    CloseHandle(file);
    // A file that opens means no source filter accepted its format, hence the hint about .vexa
    // files.
    return u"No source filter opened the file " + name + u" (" + Hex(hr) +
           u"); the recording reader takes .vexa files.";
}

bool IsConnected(IPin* pin) {
    IPin* peer = nullptr;
    // A successful ConnectedTo hands back a referenced peer, which is released at once; only
    // success matters, and a failure means the pin is free.
    const HRESULT hr = pin->ConnectedTo(&peer);
    if (peer) peer->Release();
    return SUCCEEDED(hr);
}

// The filter, or NULL with the class's failure in `why`.
ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid, const char16_t* name, std::u16string* why) {
    ComPtr<IBaseFilter> made;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, made.put_void());
    if (SUCCEEDED(hr) && made) return made;
    *why = ClassFailure(clsid, name, FAILED(hr) ? hr : E_NOINTERFACE);
    return {};
}

// The count moves only while no question is showing (-1), so a build that ends during the
// question neither lifts the mark nor counts past it.
void CountStreamFailure() {
    // compare_exchange_weak reloads seen when it fails, so the loop retries with the current value
    // and stops as soon as it sees -1.
    int seen = g_nStreamBuildFailures.load();
    while (seen != -1 && !g_nStreamBuildFailures.compare_exchange_weak(seen, seen + 1)) {
    }
}
void ResetStreamFailures() {
    int seen = g_nStreamBuildFailures.load();
    // The reset uses the same retry loop and leaves a -1 mark in place.
    while (seen != -1 && !g_nStreamBuildFailures.compare_exchange_weak(seen, 0)) {
    }
}

// Where the stream head's magic stands in `size` bytes, or -1.
int StreamHeadOffset(const BYTE* header, DWORD size) {
    // The whole header must fit after offset 0 before the first four bytes are compared.
    if (!header || size < sizeof(ZKV_FILE_HEADER)) return -1;
    const auto magic_at = [&](std::size_t offset) {
        return std::memcmp(header + offset, "VEXA", 4) == 0;
    };
    if (magic_at(0)) return 0;
    // The prefixed form needs prefix and header together (40 + 78 = 118 bytes) before the magic
    // after the prefix is checked.
    if (size >= sizeof(ZKV_FILE_PREFIX) + sizeof(ZKV_FILE_HEADER) &&
        magic_at(sizeof(ZKV_FILE_PREFIX)))
        return static_cast<int>(sizeof(ZKV_FILE_PREFIX));
    return -1;
}

}  // namespace

ExitHook SetExitHook(ExitHook hook) {
    // A NULL hook restores the default, so the question's call never goes through a null pointer.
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
    // Connect may insert intermediate filters, such as a decoder, between the two pins.
    return graph->Connect(outputPin, input.get());
}

HRESULT GetUnconnectedPins(IBaseFilter* filter, PIN_DIRECTION direction, PinList* list) {
    // A NULL filter answers S_FALSE and leaves the list untouched, which SUCCEEDED treats as
    // success.
    if (!filter) return S_FALSE;
    if (!list) return E_POINTER;
    list->clear();
    ComPtr<IEnumPins> pins;
    if (const HRESULT hr = filter->EnumPins(pins.put()); FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    // Enumeration stops at the first answer other than S_OK, including the S_FALSE at the end.
    while (pins->Next(1, pin.put(), nullptr) == S_OK && pin) {
        PIN_DIRECTION its = PINDIR_INPUT;
        // A pin whose direction cannot be read is skipped, not treated as an error.
        if (SUCCEEDED(pin->QueryDirection(&its)) && its == direction && !IsConnected(pin.get()))
            list->push_back(std::move(pin));
    }
    return S_OK;
}

bool CDXGraph::FailBuild(const Failure& failure, bool stream, bool plain) {
    // One line: the box's text, then why.
    std::u16string line = failure.text ? failure.text : u"The playback graph cannot be built.";
    if (!failure.reason.empty()) line += u" " + failure.reason;
    OutputDebugStringA((platform::Utf16ToUtf8(line) + "\n").c_str());
    // A failure without text writes only the debugger line and shows no box.
    if (failure.text) {
        std::u16string box = failure.text;
        if (!failure.reason.empty()) box += u"\n" + failure.reason;
        // plain picks a system box captioned "Error" in place of the framework's box.
        if (plain)
            MessageBoxW(nullptr, box.c_str(), u"Error", MB_OK);
        else
            ShowMessage(box.c_str());
    }
    // Release comes after the modal box closes, so the graph is still held while the box is shown.
    Release();
    // File builds never touch the shared stream count.
    if (stream) CountStreamFailure();
    return false;
}

bool CDXGraph::AddRenderer(IGraphBuilder* graph, IBaseFilter* renderer, const char16_t* name,
                           const char16_t* text, Failure* failure) {
    const HRESULT hr = graph->AddFilter(renderer, name);
    // Only S_OK passes, so a success code such as VFW_S_DUPLICATE_NAME is also reported as a
    // failure.
    if (hr == S_OK) return true;
    failure->text = text;
    failure->reason =
        u"The graph answered " + Hex(hr) +
        (hr == VFW_S_DUPLICATE_NAME ? u": \"" + std::u16string(name) + u"\" is in it already."
                                    : std::u16string(u"."));
    return false;
}

bool CDXGraph::AddAudioRenderer(IGraphBuilder* graph, Failure* failure) {
    ComPtr<IBaseFilter> renderer =
        CreateFilter(CLSID_DSoundRender, u"DirectSound renderer", &failure->reason);
    const bool made = static_cast<bool>(renderer);
    // The result is stored even when empty, so a failed creation clears a renderer left by an
    // earlier build.
    Store(m_pAudioRenderer, renderer);
    if (!made) {
        failure->text = u"Fail to create AudioRender Filter.";
        return false;
    }
    return AddRenderer(graph, renderer.get(), u"Audio Render",
                       u"Fail to add AudioRender into graph.", failure);
}

bool CDXGraph::AddVideoRenderer(IGraphBuilder* graph, Failure* failure) {
    ComPtr<IBaseFilter> renderer =
        CreateFilter(CLSID_VideoMixingRenderer, u"Video Mixing Renderer 7", &failure->reason);
    const bool made = static_cast<bool>(renderer);
    Store(m_pVideoRenderer, renderer);
    // The old windowless control is cleared first, so one is held only for a renderer that reached
    // windowless mode.
    Store(m_pWindowless, ComPtr<IVMRWindowlessControl>());
    if (!made) {
        failure->text = u"Fail to create VMR Filter.";
        return false;
    }
    if (!AddRenderer(graph, renderer.get(), u"Video Render", u"Fail to add VMR into graph.",
                     failure))
        return false;
    const ComPtr<IVMRFilterConfig> config = renderer.As<IVMRFilterConfig>(IID_IVMRFilterConfig);
    if (!config) {
        failure->text = u"Fail to query IID_IVMRFilterConfig interface.";
        failure->reason = u"The video renderer has no configuration interface.";
        return false;
    }
    // The answer to SetNumberOfStreams is not checked.
    config->SetNumberOfStreams(1);
    if (const HRESULT hr = config->SetRenderingMode(VMRMode_Windowless); hr != S_OK) {
        failure->text = u"Fail to set Rendering Mode as VMRMode_WindowLess.";
        failure->reason = u"The video renderer answered " + Hex(hr) + u".";
        return false;
    }
    // Without a windowless control the graph still plays; it just cannot be shown or pictured.
    if (ComPtr<IVMRWindowlessControl> windowless =
            renderer.As<IVMRWindowlessControl>(IID_IVMRWindowlessControl)) {
        // No clipping window is set yet; SetDisplayWindow supplies it later and sizes the picture
        // to that window's client area.
        windowless->SetVideoClippingWindow(nullptr);
        windowless->SetBorderColor(RGB(0, 0, 0));
        Store(m_pWindowless, std::move(windowless));
    }
    return true;
}

bool CDXGraph::BuildFileGraph(const char* fileName) {
    // Cleared at the start, so an earlier build's audio-only result does not carry over.
    m_bNoPicture = false;
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    if (!graph) return FailBuild({nullptr, u"The graph object was not created."}, false);
    // Bounded reads of the caller's name: a missing terminator is never run past.
    if (!fileName) return FailBuild({nullptr, u"No file name was given."}, false);
    // strnlen reads at most 260 bytes, so a 300-byte name measures 260, which is more than 259,
    // and is refused without reading further.
    const std::size_t length = strnlen(fileName, kMaxFileName + 1);
    if (length > kMaxFileName)
        return FailBuild({nullptr, u"The file name is longer than 259 bytes."}, false);
    WCHAR wide[kMaxFileName + 1] = {};
    // The conversion is given an explicit length and writes no terminator, so the zero-filled
    // buffer supplies it. An empty name skips the conversion and stays empty.
    if (length &&
        MultiByteToWideChar(CP_ACP, 0, fileName, static_cast<int>(length), wide, kMaxFileName) <= 0)
        return FailBuild({nullptr, u"The file name is not text of the code page."}, false);

    // The reader is only tested for here; the graph manager makes its own from the extension.
    Failure failure;
    // This probe filter is released on return and never joins the graph.
    const ComPtr<IBaseFilter> presence =
        CreateFilter(CLSID_ZKVFileReader, u"ZKV File Reader", &failure.reason);
    if (!presence) {
        failure.text = u"Fail to find VEXA file reader filter.";
        return FailBuild(failure, false, true);
    }
    // The audio renderer is made first; if it fails, the video renderer is never made.
    if (!AddAudioRenderer(graph.get(), &failure) || !AddVideoRenderer(graph.get(), &failure))
        return FailBuild(failure, false);

    ComPtr<IBaseFilter> source;
    const HRESULT added = graph->AddSourceFilter(wide, u"Source Filter", source.put());
    // The source is stored before the check, so FailBuild's Release drops it on failure too.
    Store(m_pSourceFilter, source);
    // E_POINTER is reported when S_OK came back with no filter.
    if (added != S_OK || !source)
        return FailBuild({u"Fail to add source filter when render file.",
                          SourceFailure(fileName, added != S_OK ? added : E_POINTER)},
                         false);
    ComPtr<IVEXAFileReader> reader = source.As<IVEXAFileReader>(IID_IVEXAFileReader);
    const bool has_reader = static_cast<bool>(reader);
    Store(m_pFileReader, std::move(reader));
    if (!has_reader)
        return FailBuild({nullptr, u"The source filter of " + platform::Utf8ToUtf16(fileName) +
                                       u" is not the recording reader (no IVEXAFileReader)."},
                         false);

    PinList pins;
    // The answer is ignored: a failed enumeration leaves the list empty and ends in the
    // no-output-pin box.
    GetUnconnectedPins(source.get(), PINDIR_OUTPUT, &pins);
    const ComPtr<IBaseFilter> video_renderer = Take(m_pVideoRenderer);
    const ComPtr<IBaseFilter> audio_renderer = Take(m_pAudioRenderer);
    HRESULT connected = E_FAIL;
    // With two pins, the first in enumeration order goes to video and the second to audio.
    if (pins.size() == 2) {
        const HRESULT video = ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get());
        connected = ConnectToFilter(graph.get(), pins[1].get(), audio_renderer.get());
        // A recording still plays its sound when its picture cannot be shown.
        if (video != S_OK && SUCCEEDED(connected)) {
            OutputDebugStringA("Video pin not connected; the file plays its sound only\n");
            m_bNoPicture = true;
        }
    } else if (pins.size() == 1) {
        // A single pin tries video first, then audio, so a sound-only recording fails on video and
        // connects to the audio renderer.
        connected = ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get());
        if (connected != S_OK)
            connected = ConnectToFilter(graph.get(), pins[0].get(), audio_renderer.get());
    } else {
        return FailBuild({u"The VEXASourceFilter has no output pin.",
                          u"It offers " + platform::Utf8ToUtf16(std::to_string(pins.size())) +
                              u" unconnected output pins; one or two are played."},
                         false);
    }
    // No fresh start after a failed connection: a second pass would meet this pass's filters
    // under the same names and could only fail on them.
    if (FAILED(connected))
        return FailBuild(
            {nullptr, u"The file's pins cannot be connected to the renderers (" + Hex(connected) +
                          u"): is the ADPCM decoder (\"G723 Decode Filter\") "
                          u"registered?"},
            false);
    // The volume interface comes from the graph manager; a failed query stores an empty pointer,
    // and GetVolume then answers 0.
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
        // Returning false here with no Release and no count leaves this port's graph as it was.
        if (seen == -1) return false;  // another port is asking; no release, no count
        if (seen < kStreamFailuresBeforeQuestion) return true;
        // Only the thread whose exchange to -1 succeeds asks the question; on a failed exchange
        // seen is refreshed and the checks run again.
        if (g_nStreamBuildFailures.compare_exchange_weak(seen, -1)) break;
    }
    const int answer = MessageBoxW(
        nullptr, u"Fail to OpenStream so many times.Do you want to end it?", u"Error", MB_YESNO);
    // The default hook ends the process, so nothing after this runs with it.
    if (answer == IDYES) g_exit_hook.load()(-1);
    // No (or an exit hook that returned): the count starts again and this build fails.
    g_nStreamBuildFailures = 0;
    // Release is called directly instead of FailBuild, so this failure shows no further box and is
    // not counted.
    Release();
    return false;
}

bool CDXGraph::BuildStreamGraph(BYTE* header, DWORD headerSize, DWORD) {
    // Cleared before the question check, so even a build refused at once reports no connections.
    m_bVideoConnected = false;
    m_bAudioConnected = false;
    if (!BeginStreamBuild()) return false;
    const ComPtr<IGraphBuilder> graph = Take(m_pGraph);
    // Passing true counts a missing graph object as a failed stream build as well.
    if (!graph) return FailBuild({nullptr, u"The graph object was not created."}, true);

    Failure failure;
    ComPtr<IBaseFilter> net =
        CreateFilter(CLSID_ZKVNetReceiver, u"ZKV Net Receiver", &failure.reason);
    // The net filter is stored before its check, so Release drops it whichever later step fails.
    Store(m_pNetFilter, net);
    if (!net) {
        failure.text = u"Fail to create NetReceiveFilter.";
        return FailBuild(failure, true);
    }
    ComPtr<INetReceiveFilter> receiver = net.As<INetReceiveFilter>(IID_INetReceiveFilter);
    Store(m_pNetReceiver, receiver);
    if (!receiver)
        return FailBuild(
            {u"There is not INetReceiveFilter.",
             u"The filter made for the class " + platform::com::GuidToString(CLSID_ZKVNetReceiver) +
                 u" does not offer it."},
            true);
    // The receiver reads 78 bytes from the magic: a shorter head never reaches it.
    if (StreamHeadOffset(header, headerSize) < 0)
        return FailBuild({u"Fail to OpenStream.",
                          u"The " + platform::Utf8ToUtf16(std::to_string(headerSize)) +
                              u" bytes given are no stream header (78 bytes from \"VEXA\" at "
                              u"offset 0 or 40)."},
                         true);
    // The whole buffer goes to OpenStream, prefix included; the offset found above serves only as
    // a check. An answer of 0 is a refusal.
    if (!receiver->OpenStream(0, header, static_cast<LONG>(headerSize), 0))
        return FailBuild({u"Fail to OpenStream.", u"The net receiver refused the header."}, true);
    // The net filter joins the graph only after the receiver has accepted the header.
    if (const HRESULT hr = graph->AddFilter(net.get(), u"NetFilter"); hr != S_OK)
        return FailBuild(
            {u"Fail to add NetSourceFilter into graph.", u"The graph answered " + Hex(hr) + u"."},
            true);
    // Only the video renderer is added up front; connect_audio makes and adds the audio renderer
    // when a pin needs it.
    if (!AddVideoRenderer(graph.get(), &failure)) return FailBuild(failure, true);

    PinList pins;
    GetUnconnectedPins(net.get(), PINDIR_OUTPUT, &pins);
    const ComPtr<IBaseFilter> video_renderer = Take(m_pVideoRenderer);
    // Every failure path goes through FailBuild, which has already released and counted, so
    // callers only return false.
    const auto connect_audio = [&](IPin* pin) {
        if (!AddAudioRenderer(graph.get(), &failure)) return FailBuild(failure, true);
        if (const HRESULT hr = ConnectToFilter(graph.get(), pin, Take(m_pAudioRenderer).get());
            hr != S_OK)
            return FailBuild({u"Fail to connect audio pin.",
                              u"The graph answered " + Hex(hr) +
                                  u": is the ADPCM decoder (\"G723 Decode Filter\") registered?"},
                             true);
        m_bAudioConnected = true;
        return true;
    };
    const auto video_failure = [](HRESULT hr) {
        return Failure{
            u"Fail to connect video pin.",
            u"The graph answered " + Hex(hr) + u": is the \"H264 Decoder\" filter registered?"};
    };
    // With two pins, the first must connect to video. The second is connected only when the
    // receiver reports audio, and an audio failure then fails the whole build.
    if (pins.size() == 2) {
        if (const HRESULT hr = ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get());
            hr != S_OK)
            return FailBuild(video_failure(hr), true);
        m_bVideoConnected = true;
        if (receiver->HasAudio() != 0 && !connect_audio(pins[1].get())) return false;
    } else if (pins.size() == 1) {
        // With one pin, video is tried first; if it fails the same pin goes to audio, so a
        // sound-only stream sets only m_bAudioConnected.
        if (ConnectToFilter(graph.get(), pins[0].get(), video_renderer.get()) == S_OK)
            m_bVideoConnected = true;
        else if (!connect_audio(pins[0].get()))
            return false;
    } else {
        return FailBuild({u"The NetSourceFilter has no output pin.",
                          u"It offers " + platform::Utf8ToUtf16(std::to_string(pins.size())) +
                              u" unconnected output pins; one or two are played."},
                         true);
    }
    // A success sets the shared count back to 0, unless another port's question is showing.
    ResetStreamFailures();
    return true;
}

}  // namespace reelkit
