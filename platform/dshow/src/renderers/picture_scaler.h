// Scales and converts a rectangle of a picture (any PictureFormat) into 0x00RRGGBB pixels,
// through libswscale. Planar 4:2:0 at its own size converts in one step; every other YUV case
// scales in YUV first and then converts at the target size, which keeps both steps on
// libswscale's fast paths. libswscale's vector code reads and writes rows in whole blocks of
// pixels, past a width that is not a multiple of the block: it only ever sees buffers of this
// object's own, with padded rows, and exactly width x height pixels reach the target. One
// object per renderer; not thread-safe (its owner serialises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderers/picture_layout.h"

struct SwsContext;

namespace platform::dshow::renderers {

class PictureScaler {
  public:
    // Bytes behind a picture's last byte that a conversion may read (and ignore): the caller's
    // picture buffer keeps them readable.
    static constexpr std::size_t kInputPadding = 64;

    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Draws `source` (within layout.visible) of the picture at `data` (layout.frame_bytes
    // bytes, then kInputPadding readable ones) scaled to width x height pixels at `target`,
    // whose rows lie `pitch` pixels apart (negative: each row above the one before, as in a
    // bottom-up bitmap). Nothing outside those width x height pixels is written. False when
    // the conversion cannot be set up; nothing is then written.
    bool Draw(const PictureLayout& layout, const std::uint8_t* data, const RECT& source,
              std::uint32_t* target, std::ptrdiff_t pitch, int width, int height);

  private:
    // A conversion kept for as long as its sizes and formats stay the same. libswscale's own
    // cached-context call builds a new context on every call when the target is RGB, which
    // cost more than the conversion itself on every picture.
    struct Conversion {
        SwsContext* context = nullptr;
        int key[6] = {};
    };
    static SwsContext* Prepare(Conversion& conversion, int src_width, int src_height, int from,
                               int width, int height, int to);

    Conversion first_;
    Conversion second_;
    std::vector<std::uint8_t> middle_;  // the scaled YUV picture of a two-step conversion
    std::vector<std::uint32_t> out_;    // the converted picture, rows out_pitch_ pixels apart
};

}  // namespace platform::dshow::renderers
