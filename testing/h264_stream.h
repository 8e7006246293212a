// Annex-B H.264 streams for tests: the committed fixtures that outside tools made (testing/data,
// written by its script), split into access units at their delimiters, and NAL units of one
// type taken out or looked for. Reads only within the bytes given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using H264Unit = std::vector<std::uint8_t>;

inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalDelimiter = 9;

// The bytes of testing/data/`name`; empty when it cannot be read.
std::vector<std::uint8_t> ReadH264Fixture(const std::string& name);
// The access units of a stream that puts a delimiter in front of each one, each starting with
// its delimiter (bytes before the first delimiter are dropped).
std::vector<H264Unit> SplitAtDelimiters(const std::vector<std::uint8_t>& stream);
// The unit without its NAL units of `type` (their start codes included).
H264Unit WithoutNalType(const H264Unit& unit, int type);
bool HasNalType(const H264Unit& unit, int type);

}  // namespace testing_support
