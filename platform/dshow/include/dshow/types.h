// Plain types of the media platform: stream times, filter and pin states, the media type
// record, allocator properties, the records that pins and filters describe themselves with,
// quality messages, seeking flags and filter merits. LONG is 32-bit in every record.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "win32/types.h"

// Stream and reference times in 100 ns units.
using REFERENCE_TIME = LONGLONG;
using LPREFERENCE_TIME = REFERENCE_TIME*;
// Times in seconds, as the automation-style interfaces (IMediaPosition) take them.
using REFTIME = double;

inline constexpr REFERENCE_TIME UNITS = 10000000;      // one second
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;  // one millisecond
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFll;

// Handles that the clock and event interfaces pass as integers.
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using COLORREF = DWORD;

#define OATRUE (-1)
#define OAFALSE (0)

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// The description of a stream: major type, subtype, sample properties and a format block of
// cbFormat bytes at pbFormat (in task memory when the record is handed to another object).
// The format block is read only after its format type and size are checked.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;  // number of buffers
    LONG cbBuffer;  // bytes of each buffer, without the prefix
    LONG cbAlign;   // alignment of each buffer: a power of two, 1 for none
    LONG cbPrefix;  // bytes before each buffer that the pointer does not show
};

struct IBaseFilter;
struct IFilterGraph;

// QueryPinInfo fills it; pFilter carries a reference for the caller to release.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// QueryFilterInfo fills it; pGraph (NULL outside a graph) carries a reference.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    LONG Proportion;  // 1000 = the rate is right
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// CAUUID: a counted array of GUIDs in task memory (ISpecifyPropertyPages::GetPages).
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 0x1u
#define AM_GBF_NOTASYNCPOINT 0x2u
#define AM_GBF_NOWAIT 0x4u

// IMediaSeeking::SetPositions flags.
enum AM_SEEKING_SEEKING_FLAGS {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20,
};

// IMediaSeeking capabilities.
enum AM_SEEKING_SEEKING_CAPABILITIES {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100,
};

// Filter merits: graph building tries registered filters of higher merit first and never
// picks one of MERIT_DO_NOT_USE or below on its own.
enum {
    MERIT_PREFERRED = 0x800000,
    MERIT_NORMAL = 0x600000,
    MERIT_UNLIKELY = 0x400000,
    MERIT_DO_NOT_USE = 0x200000,
    MERIT_SW_COMPRESSOR = 0x100000,
    MERIT_HW_COMPRESSOR = 0x100050,
};

// Video Mixing Renderer rendering modes (IVMRFilterConfig::SetRenderingMode).
enum VMRMode { VMRMode_Windowed = 0x1, VMRMode_Windowless = 0x2, VMRMode_Renderless = 0x4 };
// Aspect ratio modes of the windowless control.
enum VMR_ASPECT_RATIO_MODE { VMR_ARMODE_NONE = 0, VMR_ARMODE_LETTER_BOX = 1 };
