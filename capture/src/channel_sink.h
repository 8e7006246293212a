// Where a capture channel pushes what leaves it besides its packet queue: the audio bytes of each
// record it takes (for live audio) and the news that it queued a block (for the delivery thread).
// A channel holds one sink for its life and calls it on the thread that hands it the record (the
// board's reader thread) or starts its capture (an application thread); the capture manager is
// the sink of every channel it makes.
#pragma once

#include "win32/types.h"

namespace capture {

class IChannelSink {
  public:
    // The audio bytes of one record of channel `channel`, inside the record; valid during the
    // call only.
    virtual void FeedAudio(int channel, const BYTE* data, DWORD length) = 0;
    // A block was queued on some channel: the delivery thread is owed a wake (now, or at the end
    // of the read block the calling thread is in).
    virtual void NotifyPacketQueued() = 0;

  protected:
    ~IChannelSink() = default;
};

}  // namespace capture
