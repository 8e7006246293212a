// What the decoder filter reads of an Annex-B access unit before decoding it: whether it starts
// a picture that needs no earlier one (an IDR slice, or an I slice behind a sequence parameter
// set), and whether it holds a picture at all. Reads only within the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264filter {

bool IsKeyAccessUnit(const std::uint8_t* data, std::size_t size);
// Whether the unit holds a slice of a picture (coded slice NAL units, types 1 to 5).
bool HasSlice(const std::uint8_t* data, std::size_t size);

}  // namespace h264filter
