// What a channel's stored DSP settings mean for its stream: whether the channel streams at all,
// and the encoder settings (cardsim::media::MediaSettings) that its video, audio, picture, mask,
// OSD, motion and preview commands ask for. Pure functions; any thread.
#pragma once

#include <string>

#include "cardsim/cardsim.h"
#include "cardsim/media_source.h"

namespace cardsim::detail {

// The channel produces records: its video or its audio is on.
bool ChannelStreams(const ChannelSettings& settings);

// The encoder settings of board channel `channel` (0 to 3, also the test pattern it shows).
media::MediaSettings MediaSettingsOf(const ChannelSettings& settings, int channel);

// The static text of an OSD command payload (digits swapped back, stopped at the terminator),
// and its origin; false when the payload is not a well-formed OSD command.
bool ParseOsdText(const std::vector<BYTE>& payload, std::string* text, int* x, int* y);

}  // namespace cardsim::detail
