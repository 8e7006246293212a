// Stand-in filters for the graph object's tests, put in place of a real class for the lifetime
// of a ClassOverride: a filter without pins that can offer the video renderer's configuration
// (whose rendering mode can fail) and a scriptable windowless control, the recording reader's
// file loading with or without its frame-count interface, or nothing at all. The stock
// renderers, built into the platform, get their own class back when the override ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "dshow/base_classes.h"
#include "dshow/dshow.h"

namespace reelkit_test {

struct FakeOptions {
    bool fail_create = false;    // the class cannot be made
    bool filter_config = false;  // answers IVMRFilterConfig
    bool mode_fails = false;     // SetRenderingMode fails
    bool windowless = false;     // answers IVMRWindowlessControl
    bool file_source = false;    // answers IFileSourceFilter (Load succeeds)
    bool file_reader = false;    // answers IVEXAFileReader
    LONG native_width = 352;     // the windowless control's native size
    LONG native_height = 288;
    WORD image_bits = 32;  // the DIB GetCurrentImage hands out
    LONG image_width = 352;
    LONG image_height = 288;
    bool image_fails = false;  // GetCurrentImage answers E_FAIL
    // A file source (with frame counts) of one output pin that offers the ADPCM audio type and
    // ends its stream at once.
    bool audio_pin_source = false;
};

// What the fakes saw, for the tests.
struct FakeRecord {
    std::atomic<int> repaints{0};
    std::atomic<int> repaints_inside{0};
    std::atomic<int> overlaps{0};  // a repaint began while another was under way
    std::atomic<int> images_out{0};
};
FakeRecord& Record();

// Puts a fake of `options` in place of class `clsid` while it lives.
class ClassOverride {
  public:
    ClassOverride(REFCLSID clsid, FakeOptions options);
    ~ClassOverride();
    ClassOverride(const ClassOverride&) = delete;
    ClassOverride& operator=(const ClassOverride&) = delete;

  private:
    CLSID clsid_;
};

}  // namespace reelkit_test
