// Which DSP images the simulated board accepts.
#include "firmware_check.h"

#include "zkv/dsp_firmware.h"

namespace cardsim::detail {

bool AcceptsImage(const BYTE* data, std::size_t length, std::uint32_t address) {
    return zkv_dsp_image_valid(data, length, address) != 0;
}

}  // namespace cardsim::detail
