// Encoded video loops kept as files in a folder, so that every process that needs the same loop
// reads it instead of encoding it again. A file is named after its settings and holds them, so a
// file of other settings is never taken for theirs; a file is written whole under a temporary
// name and then renamed, so readers never see half of one. Files are checked like any outside
// data: a damaged or foreign one is ignored (and replaced by the next write). Any thread.
#ifndef CARDSIM_MEDIA_LOOP_FILE_H
#define CARDSIM_MEDIA_LOOP_FILE_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "h264_loop_encoder.h"

namespace cardsim::media {

// Part of every file's identity: raise it whenever the loops of equal settings change bytes
// (the pattern, the encoder's settings), so that files of the old loops are not taken.
// Revision 2: the channel badge moved to the top right corner.
inline constexpr uint32_t kLoopRevision = 2;

// The loop of `params` from `folder`; null when it has none (or a damaged one).
std::shared_ptr<const VideoLoop> ReadLoopFile(const std::string& folder,
                                              const VideoLoopParams& params);
// The loop that the bytes of a file hold for `params`; null when they are not a whole, sound
// loop file of exactly these settings.
std::shared_ptr<const VideoLoop> ParseLoopFile(std::span<const uint8_t> file,
                                               const VideoLoopParams& params);
// The bytes of the file that keeps `loop` for `params`.
std::vector<uint8_t> LoopFileBytes(const VideoLoopParams& params, const VideoLoop& loop);
// Keeps `loop` for `params` in `folder` (created when missing); a failure only loses the copy.
void WriteLoopFile(const std::string& folder, const VideoLoopParams& params, const VideoLoop& loop);

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_LOOP_FILE_H
