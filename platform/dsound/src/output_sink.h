// Where a secondary buffer's played bytes go: a WAV file when ZKV_DSOUND_WAV names one, else an
// ALSA playback device when one opens, else nowhere. Written from the buffer's cursor thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "dsound/dsound.h"

namespace dsound_impl {

class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // How often a playing buffer must hand its bytes over, in milliseconds of the clock; 0 when
    // any amount at any time will do (a file, or nowhere).
    virtual DWORD FeedPeriodMs() const { return 0; }
};

std::unique_ptr<OutputSink> OpenOutputSink(const WAVEFORMATEX& format);

}  // namespace dsound_impl
