// Shared by the stock renderers' tests: a graph with one renderer fed by the harness's source,
// known pictures in every format the video renderer takes (four coloured quadrants, made from RGB
// with the BT.601 studio-range formulas, independently of the renderer's converter), their media
// types and colour comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dshow/dshow.h"
#include "graph_test_support.h"
#include "testing/dshow/filter_harness.h"
#include "testing/wait_until.h"

namespace renderer_test {

struct Rgb {
    int r, g, b;
};

// The quadrants: top left, top right, bottom left, bottom right.
inline const Rgb kQuadrants[4] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 210}, {230, 230, 230}};

struct Yuv {
    int y, u, v;
};

inline int Clamp8(double v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5);
}

inline Yuv ToYuv(const Rgb& c) {
    const double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
    const double u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
    const double v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255;
    return {Clamp8(y), Clamp8(u), Clamp8(v)};
}

// What a picture format is called in tests, and how its type is made.
struct Format {
    const char* name;
    GUID subtype;
    WORD bit_count;
    DWORD compression;
    bool top_down_rgb = false;  // RGB32 with a negative biHeight
};

inline void PrintTo(const Format& format, std::ostream* out) {
    *out << format.name;
}

inline const Format kIyuv{"IYUV", MEDIASUBTYPE_IYUV, 12, MAKEFOURCC('I', 'Y', 'U', 'V')};
inline const Format kYv12{"YV12", MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2')};
inline const Format kUyvy{"UYVY", MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')};
inline const Format kYuy2{"YUY2", MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')};
inline const Format kRgb32{"RGB32", MEDIASUBTYPE_RGB32, 32, BI_RGB};
inline const Format kRgb32TopDown{"RGB32_top_down", MEDIASUBTYPE_RGB32, 32, BI_RGB, true};

inline CMediaType TypeOf(const Format& format, LONG width, LONG height, LONG stride = 0) {
    CMediaType type = testing_support::dshow::VideoType(format.subtype, stride ? stride : width,
                                                        format.top_down_rgb ? -height : height,
                                                        format.bit_count, format.compression);
    if (stride && stride != width) {
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
        info->rcSource = RECT{0, 0, width, height};
        info->rcTarget = info->rcSource;
    }
    return type;
}

inline std::size_t FrameBytes(const Format& format, int stride, int height) {
    return static_cast<std::size_t>(stride) * height * format.bit_count / 8;
}

// The colour of the quadrant pixel (x, y) of a width x height picture belongs to.
inline const Rgb& QuadrantAt(int x, int y, int width, int height) {
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// A picture in `format` whose pixel (x, y) has the colour colour_at(x, y), rows `stride` pixels
// apart (0: packed); the padding holds noise, which must never show.
template <typename ColourAt>
std::vector<BYTE> PatternPicture(const Format& format, int width, int height, int stride,
                                 ColourAt colour_at) {
    if (!stride) stride = width;
    std::vector<BYTE> bytes(FrameBytes(format, stride, height));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 37 + 11);
    const auto yuv = [&](int x, int y) { return ToYuv(colour_at(x, y)); };
    const std::size_t luma = static_cast<std::size_t>(stride) * height;
    if (format.bit_count == 12) {
        const bool yv12 = format.subtype == MEDIASUBTYPE_YV12;
        BYTE* u_plane = bytes.data() + (yv12 ? luma * 5 / 4 : luma);
        BYTE* v_plane = bytes.data() + (yv12 ? luma : luma * 5 / 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) bytes[y * stride + x] = static_cast<BYTE>(yuv(x, y).y);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                const Yuv c = yuv(2 * x, 2 * y);
                u_plane[y * (stride / 2) + x] = static_cast<BYTE>(c.u);
                v_plane[y * (stride / 2) + x] = static_cast<BYTE>(c.v);
            }
    } else if (format.bit_count == 16) {
        const bool uyvy = format.subtype == MEDIASUBTYPE_UYVY;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; x += 2) {
                const Yuv c = yuv(x, y);
                BYTE* p = bytes.data() + (static_cast<std::size_t>(y) * stride + x) * 2;
                const BYTE y0 = static_cast<BYTE>(c.y), y1 = static_cast<BYTE>(yuv(x + 1, y).y);
                if (uyvy) {
                    p[0] = static_cast<BYTE>(c.u), p[1] = y0, p[2] = static_cast<BYTE>(c.v),
                    p[3] = y1;
                } else {
                    p[0] = y0, p[1] = static_cast<BYTE>(c.u), p[2] = y1,
                    p[3] = static_cast<BYTE>(c.v);
                }
            }
    } else {
        for (int y = 0; y < height; ++y) {
            // Bottom-up unless the type says top-down: the buffer's first row is the last.
            const int row = format.top_down_rgb ? y : height - 1 - y;
            for (int x = 0; x < width; ++x) {
                const Rgb c = colour_at(x, y);
                BYTE* p = bytes.data() + (static_cast<std::size_t>(row) * stride + x) * 4;
                p[0] = static_cast<BYTE>(c.b), p[1] = static_cast<BYTE>(c.g),
                p[2] = static_cast<BYTE>(c.r), p[3] = 0;
            }
        }
    }
    return bytes;
}

// The known picture in `format`: the four quadrants.
inline std::vector<BYTE> QuadrantPicture(const Format& format, int width, int height,
                                         int stride = 0) {
    return PatternPicture(format, width, height, stride,
                          [&](int x, int y) { return QuadrantAt(x, y, width, height); });
}

inline ::testing::AssertionResult Near(std::uint32_t pixel, const Rgb& want, int tolerance = 8) {
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    if ((pixel >> 24) != 0)
        return ::testing::AssertionFailure() << "unused byte set in " << std::hex << pixel;
    if (std::abs(r - want.r) > tolerance || std::abs(g - want.g) > tolerance ||
        std::abs(b - want.b) > tolerance)
        return ::testing::AssertionFailure()
               << "pixel (" << r << ", " << g << ", " << b << ") instead of (" << want.r << ", "
               << want.g << ", " << want.b << ")";
    return ::testing::AssertionSuccess();
}

// A PNG among the build's artefacts (the test program's working folder).
inline std::string ArtefactPath(const std::string& name) {
    return name + ".png";
}

using testing_support::WaitUntil;

// A graph manager with one stock renderer of class `clsid` in it, and the harness's source to
// feed it.
class RendererGraphTest : public graph_test::GraphTest {
  protected:
    void AddRenderer(REFCLSID clsid, LPCWSTR name) {
        IBaseFilter* filter = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)),
                  S_OK);
        renderer_.reset(filter);
        ASSERT_EQ(graph_->AddFilter(filter, name), S_OK);
    }
    void TearDown() override {
        if (control_) control_->Stop();
        if (pusher_.joinable()) pusher_.join();
        if (renderer_) graph_->RemoveFilter(renderer_.get());
        if (source_) graph_->RemoveFilter(source_->filter());
        source_.reset();
        renderer_.reset();
        GraphTest::TearDown();
    }

    IPin* RendererPin() { return testing_support::dshow::PinOf(renderer_.get(), 0); }
    // The harness's source offering `types` (buffers of `buffer_bytes`), connected directly.
    HRESULT ConnectSource(std::vector<CMediaType> types, LONG buffer_bytes) {
        source_ = std::make_unique<testing_support::dshow::TestSource>(
            std::move(types), ALLOCATOR_PROPERTIES{2, buffer_bytes, 1, 0});
        if (HRESULT hr = graph_->AddFilter(source_->filter(), u"Source"); FAILED(hr)) return hr;
        return graph_->ConnectDirect(source_->pin(), RendererPin(), nullptr);
    }
    // An untimed sync point, as the net receiver delivers.
    HRESULT PushUntimed(std::vector<BYTE> bytes) {
        testing_support::dshow::TestSource::Sample sample;
        sample.data = std::move(bytes);
        sample.sync_point = true;
        return source_->Push(sample);
    }

    graph_test::Ref<IBaseFilter> renderer_;
    std::unique_ptr<testing_support::dshow::TestSource> source_;
    std::thread pusher_;
};

}  // namespace renderer_test
