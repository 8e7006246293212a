// Annex-B streams for tests; see h264_stream.h.
#include "testing/h264_stream.h"

#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

// Byte offsets into the scanned buffer. The range from start up to end covers the start code and
// the unit's payload, so copying ranges one after another rebuilds the stream from its first start
// code onward.
struct Nal {
    std::size_t start;   // the first byte of its start code
    std::size_t header;  // its NAL header byte
    std::size_t end;     // where the next start code (or the stream) begins
};

// Every NAL unit with its three- or four-byte start code.
std::vector<Nal> NalUnits(const std::vector<std::uint8_t>& bytes) {
    std::vector<Nal> units;
    // Scans for the three bytes 00 00 01. A four-byte code is found at its last three bytes.
    for (std::size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        // A zero just before the three-byte code makes it a four-byte code, so start moves back
        // one. For 00 00 00 01 65 found at i = 1, start is 0 and header is 4.
        const std::size_t start = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
        // The previous unit ends where this start code begins. Its trailing zeros therefore belong
        // to this code, not to that unit's payload.
        if (!units.empty()) units.back().end = start;
        units.push_back({start, i + 3, bytes.size()});
        // Skips the rest of the code; the loop's ++i then lands on the header byte, which cannot
        // begin another code.
        i += 2;
    }
    // A start code in the last three bytes has no header byte and is dropped. The unit before it
    // keeps the end set at that code, so those final bytes belong to no unit.
    if (!units.empty() && units.back().header >= bytes.size()) units.pop_back();
    return units;
}

int TypeOf(const std::vector<std::uint8_t>& bytes, const Nal& nal) {
    // The low five bits of the header byte are the H.264 nal_unit_type, for example 5 for an IDR
    // slice and 9 for an access unit delimiter.
    return bytes[nal.header] & 0x1F;
}

}  // namespace

// When the file cannot be opened, the stream is in a failed state, the iterator range is empty and
// so is the result.
std::vector<std::uint8_t> ReadH264Fixture(const std::string& name) {
    std::ifstream in(std::string(ZKV_TESTING_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<H264Unit> SplitAtDelimiters(const std::vector<std::uint8_t>& stream) {
    std::vector<H264Unit> units;
    const std::vector<Nal> nals = NalUnits(stream);
    for (std::size_t n = 0; n < nals.size(); ++n) {
        // Units that are not delimiters are skipped here. Anything before the first delimiter is
        // therefore never copied.
        if (TypeOf(stream, nals[n]) != kNalDelimiter) continue;
        std::size_t last = n;
        while (last + 1 < nals.size() && TypeOf(stream, nals[last + 1]) != kNalDelimiter) ++last;
        // One contiguous copy from the delimiter's start code to the end of its last unit, which
        // is the next delimiter's start or the stream's end.
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(nals[n].start),
                           stream.begin() + static_cast<std::ptrdiff_t>(nals[last].end));
        // Resumes the outer loop right after the last unit taken, so each NAL unit lands in at
        // most one access unit.
        n = last;
    }
    return units;
}

H264Unit WithoutNalType(const H264Unit& unit, int type) {
    H264Unit out;
    // Only the ranges of kept NAL units are copied, so bytes before the unit's first start code
    // are dropped as well.
    for (const Nal& nal : NalUnits(unit))
        if (TypeOf(unit, nal) != type)
            out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(nal.start),
                       unit.begin() + static_cast<std::ptrdiff_t>(nal.end));
    return out;
}

bool HasNalType(const H264Unit& unit, int type) {
    for (const Nal& nal : NalUnits(unit))
        if (TypeOf(unit, nal) == type) return true;
    return false;
}

}  // namespace testing_support
