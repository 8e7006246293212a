// The board's thread: while its board is open it turns the channels' settings into frames of the
// board's encoder (one cardsim::media::ChannelMediaSource per channel) and completes the pending
// stream read with a read block at each frame slot, writing raw preview pictures into the common
// buffer as it goes. Frame slots, frame numbers and ticks come from the platform clock since the
// board was first opened, so a VirtualClock drives it. Created by the board's open, destroyed by
// its close; its own thread is the only one that touches the channel state.
#pragma once

#include <memory>
#include <thread>

namespace cardsim::detail {

class Board;

class BoardStreamer {
  public:
    explicit BoardStreamer(Board& board);
    // Stops the thread and waits for it (it is let go when the board's own thread ends the
    // board's last handle, since it cannot wait for itself).
    ~BoardStreamer();
    BoardStreamer(const BoardStreamer&) = delete;
    BoardStreamer& operator=(const BoardStreamer&) = delete;

    // Something the thread looks at changed: a read arrived, settings, the switch, close.
    void Wake();

  private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace cardsim::detail
