// Event codes that filters send to the graph manager (IMediaEventSink::Notify) and that the
// application reads back (IMediaEvent::GetEvent). Codes from EC_USER on belong to filters and
// pass through the graph manager unchanged.
#pragma once

#include "win32/types.h"

#define EC_COMPLETE 0x01    // every renderer reached end of stream; param1 an HRESULT
#define EC_USERABORT 0x02   // the user ended playback (the video window closed)
#define EC_ERRORABORT 0x03  // a filter stopped on an error; param1 the HRESULT
#define EC_ERROR_ABORT EC_ERRORABORT
#define EC_TIME 0x04                // a reference clock advise fired
#define EC_REPAINT 0x05             // a stopped or paused renderer wants a repaint
#define EC_VIDEO_SIZE_CHANGED 0x0A  // param1: width in the low word, height in the high word
#define EC_QUALITY_CHANGE 0x0B      // a filter dropped data to keep up
#define EC_SHUTTING_DOWN 0x0C       // the graph is being released
#define EC_CLOCK_CHANGED 0x0D       // the graph's reference clock changed
#define EC_PAUSED 0x0E              // a Pause completed; param1 the HRESULT
#define EC_WINDOW_DESTROYED 0x15    // param1: the renderer's IBaseFilter
#define EC_STEP_COMPLETE 0x24       // IVideoFrameStep::Step finished
#define EC_USER 0x8000              // the first filter-defined code
