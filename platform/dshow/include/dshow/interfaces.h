// The COM interfaces of filters, pins, samples, allocators, clocks, seeking, quality control,
// the filter graph and the filters' optional facets. Every method of every interface may be
// called from any thread unless its comment says otherwise; LONG parameters are 32-bit.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "dshow/types.h"
#include "win32/types.h"

// {22F15389-D371-4E6A-964C-129D1D3E38B8}
inline constexpr IID IID_IMediaFilter = {
    0x22F15389, 0xD371, 0x4E6A, {0x96, 0x4C, 0x12, 0x9D, 0x1D, 0x3E, 0x38, 0xB8}};
// {8C2C8B84-3C65-41BF-87D0-68163EB7B573}
inline constexpr IID IID_IBaseFilter = {
    0x8C2C8B84, 0x3C65, 0x41BF, {0x87, 0xD0, 0x68, 0x16, 0x3E, 0xB7, 0xB5, 0x73}};
// {A6BA153B-F4D5-45D2-A2D6-84DC91C1F580}
inline constexpr IID IID_IPin = {
    0xA6BA153B, 0xF4D5, 0x45D2, {0xA2, 0xD6, 0x84, 0xDC, 0x91, 0xC1, 0xF5, 0x80}};
// {5D4335A9-E2E4-4AA7-B608-D6B4D762F019}
inline constexpr IID IID_IEnumPins = {
    0x5D4335A9, 0xE2E4, 0x4AA7, {0xB6, 0x08, 0xD6, 0xB4, 0xD7, 0x62, 0xF0, 0x19}};
// {4948C76B-D0C1-44A2-A8AA-B2F357DF3D09}
inline constexpr IID IID_IEnumMediaTypes = {
    0x4948C76B, 0xD0C1, 0x44A2, {0xA8, 0xAA, 0xB2, 0xF3, 0x57, 0xDF, 0x3D, 0x09}};
// {67F8774A-9E26-4785-A458-592E9BB74C4E}
inline constexpr IID IID_IEnumFilters = {
    0x67F8774A, 0x9E26, 0x4785, {0xA4, 0x58, 0x59, 0x2E, 0x9B, 0xB7, 0x4C, 0x4E}};
// {816718A5-864C-4904-9795-A7DB1ED07BB4}
inline constexpr IID IID_IMemInputPin = {
    0x816718A5, 0x864C, 0x4904, {0x97, 0x95, 0xA7, 0xDB, 0x1E, 0xD0, 0x7B, 0xB4}};
// {1C41AA8C-99C8-442E-8CC2-98ED6E258EBA}
inline constexpr IID IID_IMemAllocator = {
    0x1C41AA8C, 0x99C8, 0x442E, {0x8C, 0xC2, 0x98, 0xED, 0x6E, 0x25, 0x8E, 0xBA}};
// {EFA58335-D993-4C1D-9E66-7A46E8B133B2}
inline constexpr IID IID_IMediaSample = {
    0xEFA58335, 0xD993, 0x4C1D, {0x9E, 0x66, 0x7A, 0x46, 0xE8, 0xB1, 0x33, 0xB2}};
// {6EC62D40-88C8-42F0-86BC-36ADA1289B17}
inline constexpr IID IID_IReferenceClock = {
    0x6EC62D40, 0x88C8, 0x42F0, {0x86, 0xBC, 0x36, 0xAD, 0xA1, 0x28, 0x9B, 0x17}};
// {EE82ADB7-C3F4-446C-8223-F20B7179A108}
inline constexpr IID IID_IMediaSeeking = {
    0xEE82ADB7, 0xC3F4, 0x446C, {0x82, 0x23, 0xF2, 0x0B, 0x71, 0x79, 0xA1, 0x08}};
// {245B7A80-3891-4B2E-9D7D-C35A6D687887}
inline constexpr IID IID_IQualityControl = {
    0x245B7A80, 0x3891, 0x4B2E, {0x9D, 0x7D, 0xC3, 0x5A, 0x6D, 0x68, 0x78, 0x87}};
// {6EE0F246-3FF2-4C22-ACFB-21C239A801A4}
inline constexpr IID IID_IFilterGraph = {
    0x6EE0F246, 0x3FF2, 0x4C22, {0xAC, 0xFB, 0x21, 0xC2, 0x39, 0xA8, 0x01, 0xA4}};
// {40CE47A7-619A-4DE8-87A6-94F5AC50D2AD}
inline constexpr IID IID_IGraphBuilder = {
    0x40CE47A7, 0x619A, 0x4DE8, {0x87, 0xA6, 0x94, 0xF5, 0xAC, 0x50, 0xD2, 0xAD}};
// {E9F2B662-6689-4F58-8240-EEF9F1BE58DC}
inline constexpr IID IID_IMediaEventSink = {
    0xE9F2B662, 0x6689, 0x4F58, {0x82, 0x40, 0xEE, 0xF9, 0xF1, 0xBE, 0x58, 0xDC}};
// {94E1442B-4EB4-40EB-9F00-C13AA6BE5688}
inline constexpr IID IID_IFileSourceFilter = {
    0x94E1442B, 0x4EB4, 0x40EB, {0x9F, 0x00, 0xC1, 0x3A, 0xA6, 0xBE, 0x56, 0x88}};
// {6E1A957A-BFAD-4034-A3F0-8B178AF3ADC6}
inline constexpr IID IID_IFileSinkFilter = {
    0x6E1A957A, 0xBFAD, 0x4034, {0xA3, 0xF0, 0x8B, 0x17, 0x8A, 0xF3, 0xAD, 0xC6}};
// {24382AB1-1089-4D31-B996-C639BCF312F8}
inline constexpr IID IID_ISpecifyPropertyPages = {
    0x24382AB1, 0x1089, 0x4D31, {0xB9, 0x96, 0xC6, 0x39, 0xBC, 0xF3, 0x12, 0xF8}};
// {A43E835C-6C46-4E9A-9C23-4553B39FE063}
inline constexpr IID IID_IAMovieSetup = {
    0xA43E835C, 0x6C46, 0x4E9A, {0x9C, 0x23, 0x45, 0x53, 0xB3, 0x9F, 0xE0, 0x63}};

struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IFilterGraph;

// A reference clock: a monotonic time in 100 ns units and timed notifications on it.
struct IReferenceClock : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
    // Signals `event` (a HANDLE of an event) once when the clock reaches base + stream.
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base_time,
                                                 REFERENCE_TIME stream_time, HEVENT event,
                                                 DWORD_PTR* cookie) = 0;
    // Releases `semaphore` at start, start + period, ...
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start_time,
                                                     REFERENCE_TIME period_time,
                                                     HSEMAPHORE semaphore, DWORD_PTR* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;

  protected:
    ~IReferenceClock() = default;
};

// State control of a filter (and of a graph as a whole).
struct IMediaFilter : public IPersist {
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // `start` is the reference time at which stream time 0 is presented.
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
    // S_OK, VFW_S_STATE_INTERMEDIATE while a change is under way, VFW_S_CANT_CUE for a paused
    // live source.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;

  protected:
    ~IMediaFilter() = default;
};

// A filter: a media filter with pins that can join a graph.
struct IBaseFilter : public IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
    // The pin whose QueryId is `id`; VFW_E_NOT_FOUND (and NULL) when none is.
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
    // Called by the graph manager as it adds (graph set) or removes (NULL) the filter. The
    // filter keeps no reference on the graph.
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) = 0;

  protected:
    ~IBaseFilter() = default;
};

// A connection point of a filter.
struct IPin : public IUnknown {
    // Called on an output pin: connects it to `receive_pin`, with `type` (may be NULL or
    // partly specified) or a type agreed by enumeration.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) = 0;
    // Called by the connecting output pin on the input pin.
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                                        const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    // The peer with a reference; VFW_E_NOT_CONNECTED (and NULL) when there is none.
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
    // A copy of the connection's type; free its format block with FreeMediaType.
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
    // The pin's identifier in task memory; FindPin finds the pin by it.
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
    // S_OK when the pin accepts the type, else S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Stream notices, called on input pins by the upstream pin.
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                 double rate) = 0;

  protected:
    ~IPin() = default;
};

// Enumerators. Next answers S_OK when `count` items were fetched, S_FALSE when fewer; `fetched`
// may be NULL only when `count` is 1. VFW_E_ENUM_OUT_OF_SYNC when the set changed (Reset).
struct IEnumPins : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) = 0;

  protected:
    ~IEnumPins() = default;
};

// The types come in task memory: free each with DeleteMediaType.
struct IEnumMediaTypes : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) = 0;

  protected:
    ~IEnumMediaTypes() = default;
};

struct IEnumFilters : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) = 0;

  protected:
    ~IEnumFilters() = default;
};

// One buffer of media data with its properties. Released samples return to their allocator.
struct IMediaSample : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a start time only (the
    // stop is then start + 1).
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // NULL start clears both times; NULL end sets a start time only.
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;  // S_OK or S_FALSE
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync_point) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    // VFW_E_BUFFER_OVERFLOW for a length above the size (or below 0); nothing changes then.
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
    // A changed type in task memory (free with DeleteMediaType), or S_FALSE and NULL.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

  protected:
    ~IMediaSample() = default;
};

// A pool of samples.
struct IMemAllocator : public IUnknown {
    // Asks for `request`; `actual` receives what was granted. VFW_E_ALREADY_COMMITTED while
    // committed, VFW_E_BUFFERS_OUTSTANDING while samples are out, VFW_E_BADALIGN for an
    // alignment that is not a power of two.
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                                    ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    // Allocates the buffers (VFW_E_SIZENOTSET before SetProperties, E_OUTOFMEMORY).
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Fails every waiting and later GetBuffer; samples still out stay valid until released.
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    // A free sample; waits while every sample is out (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT);
    // VFW_E_NOT_COMMITTED when decommitted.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                                REFERENCE_TIME* end, DWORD flags) = 0;
    // Called by a sample whose last reference went.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;

  protected:
    ~IMemAllocator() = default;
};

// The transport of an input pin: samples pushed by the upstream output pin.
struct IMemInputPin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
    // The allocator the connection uses; `read_only` when samples must not be written.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL read_only) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // S_OK: go on; S_FALSE: send no more until a flush; a failure: an error stops the stream.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                                      LONG* processed) = 0;
    // S_OK when Receive may block the caller, S_FALSE when it never does.
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

  protected:
    ~IMemInputPin() = default;
};

// Positions and rate of a stream, in the chosen time format (TIME_FORMAT_MEDIA_TIME: 100 ns).
struct IMediaSeeking : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                                        LONGLONG source,
                                                        const GUID* source_format) = 0;
    // Flags are AM_SEEKING_SEEKING_FLAGS; NoPositioning leaves that position as it is.
    virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD current_flags,
                                                   LONGLONG* stop, DWORD stop_flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;

  protected:
    ~IMediaSeeking() = default;
};

// Quality messages travel upstream from renderers.
struct IQualityControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* self, Quality quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) = 0;

  protected:
    ~IQualityControl() = default;
};

// A graph of filters.
struct IFilterGraph : public IUnknown {
    // A name already in the graph is changed to a unique one: VFW_S_DUPLICATE_NAME.
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Connects two pins directly, with no filter between them.
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input,
                                                    const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

  protected:
    ~IFilterGraph() = default;
};

// Graph building with intelligent connect.
struct IGraphBuilder : public IFilterGraph {
    // Connects `output` to `input`, directly or through filters that the graph adds.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* output) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR play_list) = 0;
    // Creates the source filter registered for the file's extension, loads the file into it
    // (IFileSourceFilter::Load) and adds it under `filter_name`.
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR filter_name,
                                                      IBaseFilter** filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

  protected:
    ~IGraphBuilder() = default;
};

// Where filters send events (the graph manager). Callable from any thread, streaming threads
// included.
struct IMediaEventSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

  protected:
    ~IMediaEventSink() = default;
};

// A source filter that reads a file.
struct IFileSourceFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* type) = 0;
    // The name in task memory.
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) = 0;

  protected:
    ~IFileSourceFilter() = default;
};

// A filter that writes a file.
struct IFileSinkFilter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCOLESTR file_name,
                                                  const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) = 0;

  protected:
    ~IFileSinkFilter() = default;
};

// The property pages of an object: class identifiers in task memory.
struct ISpecifyPropertyPages : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;

  protected:
    ~ISpecifyPropertyPages() = default;
};

// A filter that registers itself from its own setup data.
struct IAMovieSetup : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

  protected:
    ~IAMovieSetup() = default;
};
