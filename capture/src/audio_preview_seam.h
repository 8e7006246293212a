// The live-audio player as the capture manager drives it. The manager owns at most one player,
// made by the factory it was given: it starts and stops the player when the preview switches
// and hands it each record's ADPCM bytes (InputAudio) on the board's reader thread. Every call
// is made with the manager's audio lock held. Without a factory no player exists: switching
// on leaves audio off and the feed has nowhere to go.
#pragma once

#include <memory>

#include "win32/types.h"

namespace capture {

class IAudioPreview {
  public:
    virtual ~IAudioPreview() = default;
    // Starts playback for the window; 0 on success, else the failing step's result.
    virtual int Start(HWND window) = 0;
    // Ends playback and the player's threads; called once, before destruction.
    virtual void Stop() = 0;
    // ADPCM bytes of one capture record; must not hold up the reader thread for long.
    virtual void InputAudio(const BYTE* data, DWORD length) = 0;
};

// Makes a new, not yet started player; null when it cannot be made.
using AudioPreviewFactory = std::unique_ptr<IAudioPreview> (*)();

}  // namespace capture
