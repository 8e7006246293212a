#include "motion_regions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace capture {

namespace {

// Cell (n, m) spans x = 22n .. 22n + 21 and y = 18m .. 18m + 17. Horizontally a cell counts
// when it overlaps the region, vertically only when it lies strictly inside it.
bool RegionHit(const ZKV_MOTION_REGION& region, const std::uint32_t (&rows)[ZKV_MOTION_ROWS]) {
    const int left = region.left, right = region.right;
    const int y_min = region.y_min, y_max = region.y_max;
    for (int m = 0; m < ZKV_MOTION_ROWS; ++m) {
        const int y = 18 * m;
        const std::uint32_t row = rows[m];
        if (row == 0 || !(y_min < y && y + 17 < y_max)) continue;
        for (int n = 0; n < ZKV_MOTION_COLUMNS; ++n) {
            const int x = 22 * n;
            if (left < x + 21 && x < right && (row >> n & 1u)) return true;
        }
    }
    return false;
}

}  // namespace

void CMotionRegions::Setup(const ZKV_MOTION_REGION* regions, int count) {
    // A NULL array holds no regions, whatever count says.
    const int n = regions ? std::min(count, ZKV_MOTION_MAX_REGIONS) : 0;
    count_ = n;
    if (n > 0) std::memcpy(regions_, regions, sizeof(ZKV_MOTION_REGION) * n);
}

void CMotionRegions::Analyze(const ZKV_MOTION_BITMAP& bitmap, int* hits) const {
    std::uint32_t rows[ZKV_MOTION_ROWS];
    std::memcpy(rows, &bitmap, sizeof(rows));
    for (int i = 0; i < count_; ++i) hits[i] = RegionHit(regions_[i], rows) ? 1 : 0;
}

}  // namespace capture
