// Live-audio requests between a preview's start and the moment the capture engine learns of it.
// The engine plays a channel's sound only while it knows the channel's preview window, and the
// channel's preview thread tells it so (CAP_StartVideoPreview) once its Direct3D objects exist,
// some time after ZKV_StartVideoPreview has returned. A request to turn live audio on that falls
// in between is kept here and the preview thread applies it right after telling the engine. One
// request is kept for the process, as the engine plays one channel at a time: a later request,
// a request to turn it off, or a preview's stop replaces or drops it, so the outcome is the one
// the engine gives when it knows the preview at once. Called from application threads (requests,
// preview stops) and preview threads (announce, withdraw); one process-wide lock orders them and
// is held across the engine calls, which never call back into the board SDK.
#pragma once

#include "win32/types.h"

namespace boardkit {

class CChannel;

// ZKV_SetAudioPreview of an open channel (`capture_index` not -1): the engine's result, or 0
// when the request is kept for a preview that the engine does not know yet.
int RequestLiveAudio(CChannel& channel, int capture_index, BOOL on);
// On the preview thread: tells the engine about the preview in `window` (when the channel is
// open) and applies a request kept for this channel.
void AnnouncePreview(CChannel& channel, int capture_index, HWND window);
// On the preview thread: tells the engine that the preview ended (when the channel is open),
// which also ends its live audio and so drops any kept request.
void WithdrawPreview(CChannel& channel, int capture_index);
// Drops a request kept for `channel`, whose preview is being stopped.
void DropLiveAudioRequest(const CChannel& channel);
// The channel whose request is kept, or nullptr.
const CChannel* KeptLiveAudioRequest();

}  // namespace boardkit
