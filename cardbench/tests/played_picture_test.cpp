// The demo in a real window on a virtual X server (Xvfb, started when there is no display), with
// the program's engine over the real exports and one simulated board: Play in "Preview Capture"
// records channel 0, and Play File plays the recording on port 0 into the whole video area, where
// the system menu opened over the playing video stays on top of it. The
// paused picture in the video window's client surface is a picture of the recording, decoded
// here and scaled into the area with libswscale, up to its last column and row; nothing beside
// the area changes. PNGs of the played picture and of the one expected are among the build's
// artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "cardbench_dlg.h"
#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "h264codec/h264_decoder.h"
#include "resource.h"
#include "engine_impl.h"
#include "testing/dshow/filter_library.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/virtual_display.h"
#include "testing/wait_until.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"
#include "win32/window.h"
#include "zkv/reelkit.h"

namespace cardbench_test {
namespace played_picture {

using namespace cardbench;
using namespace std::chrono_literals;

// Waits are generous: CI may run this on two loaded cores, where the card's first loops take a
// while to encode.
constexpr auto kPatience = 180s;

// Pixels as 0x00RRGGBB, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
};

// The pixels of `rect` (in the window's client coordinates) of a window's client surface.
Picture Grab(HWND window, const RECT& rect) {
    Picture picture;
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    if (!surface || rect.right > surface.width() || rect.bottom > surface.height()) return picture;
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) picture.pixels.push_back(surface.at(x, y));
    return picture;
}

// The client area of `window` within its top-level window's client area.
RECT ClientInRoot(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    POINT root{0, 0};
    ClientToScreen(GetAncestor(window, GA_ROOT), &root);
    const LONG dx = origin.x - root.x, dy = origin.y - root.y;
    return RECT{client.left + dx, client.top + dy, client.right + dx, client.bottom + dy};
}

// Every picture of the recording, decoded from its first key frame on, as I420.
std::vector<std::vector<std::uint8_t>> DecodeRecording(const testing_support::ParsedRecording& rec,
                                                       int* width, int* height) {
    std::vector<std::vector<std::uint8_t>> pictures;
    auto decoder = zkv::h264::Decoder::Open();
    if (!decoder) return pictures;
    bool keyed = false;
    for (const auto& packet : rec.packets) {
        const std::uint32_t type = packet.header.frame_type;
        if (type == ZKV_FRAME_TYPE_I) keyed = true;
        const bool video =
            type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
        if (!keyed || !video) continue;
        if (decoder->Decode(packet.payload.data(), packet.payload.size()) !=
            zkv::h264::Decoder::Result::kPicture)
            continue;
        std::vector<std::uint8_t> i420(decoder->I420Size());
        if (decoder->CopyI420(i420.data(), i420.size())) pictures.push_back(std::move(i420));
    }
    *width = decoder->width();
    *height = decoder->height();
    return pictures;
}

// An I420 picture scaled to width x height by libswscale (bilinear), as 0x00RRGGBB pixels.
Picture ScaleI420(const std::vector<std::uint8_t>& i420, int src_width, int src_height, int width,
                  int height) {
    Picture picture;
    SwsContext* context = sws_getContext(src_width, src_height, AV_PIX_FMT_YUV420P, width, height,
                                         AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context) return picture;
    const int cw = src_width / 2, ch = src_height / 2;
    const std::uint8_t* planes[4] = {i420.data(), i420.data() + src_width * src_height,
                                     i420.data() + src_width * src_height + cw * ch, nullptr};
    const int strides[4] = {src_width, cw, cw, 0};
    // libswscale writes rows in whole blocks: a padded buffer, cut afterwards.
    const int pitch = (width + 64) / 64 * 64;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * (height + 1));
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dst_strides[4] = {pitch * 4, 0, 0, 0};
    sws_scale(context, planes, strides, 0, src_height, dst, dst_strides);
    sws_freeContext(context);
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels.push_back(out[static_cast<std::size_t>(y) * pitch + x] & 0xFFFFFFu);
    return picture;
}

int Difference(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                 static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

// How far a shown picture is from an expected one. Each shown pixel is matched with the closest
// of the expected pixels at its place and beside it, as the two scalers may put a sharp edge a
// pixel apart. The mean of those differences, and the largest share of clearly wrong pixels in
// any one column and in any one row: a wrapped column or a wrong row has nearly all of its
// pixels wrong.
struct Comparison {
    double mean = 1e9;
    double worst_column = 1.0;
    int worst_column_at = -1;
    double worst_row = 1.0;
    int worst_row_at = -1;
};

constexpr int kWrong = 48;

Comparison Compare(const Picture& shown, const Picture& expected) {
    Comparison c;
    if (shown.width != expected.width || shown.height != expected.height || shown.width == 0)
        return c;
    std::vector<int> column(shown.width), row(shown.height);
    double sum = 0;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            int d = 255;
            for (int ey = std::max(y - 1, 0); ey <= std::min(y + 1, shown.height - 1); ++ey)
                for (int ex = std::max(x - 1, 0); ex <= std::min(x + 1, shown.width - 1); ++ex)
                    d = std::min(d, Difference(shown.at(x, y), expected.at(ex, ey)));
            sum += d;
            if (d > kWrong) ++column[x], ++row[y];
        }
    c.mean = sum / (static_cast<double>(shown.width) * shown.height);
    const auto worst_column = std::max_element(column.begin(), column.end());
    const auto worst_row = std::max_element(row.begin(), row.end());
    c.worst_column = static_cast<double>(*worst_column) / shown.height;
    c.worst_column_at = static_cast<int>(worst_column - column.begin());
    c.worst_row = static_cast<double>(*worst_row) / shown.width;
    c.worst_row_at = static_cast<int>(worst_row - row.begin());
    return c;
}

// The pixels of `area` (in the root's client coordinates) and of a band around it.
RECT Around(const RECT& area, int band) {
    return RECT{std::max<LONG>(area.left - band, 0), std::max<LONG>(area.top - band, 0),
                area.right + band, area.bottom + band};
}

// Where two grabs of Around(area) differ outside the area: the count and the first place.
std::string ChangesOutside(const Picture& before, const Picture& after, const RECT& around,
                           const RECT& area) {
    if (before.width != after.width || before.height != after.height) return "another size";
    int changed = 0;
    std::string first;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const int rx = around.left + x, ry = around.top + y;
            const bool inside =
                rx >= area.left && rx < area.right && ry >= area.top && ry < area.bottom;
            if (inside || before.at(x, y) == after.at(x, y)) continue;
            if (changed++ == 0) first = std::to_string(rx) + ", " + std::to_string(ry);
        }
    return changed == 0 ? std::string() : std::to_string(changed) + " pixels, first at " + first;
}

TEST(PlayedPicture, FillsTheVideoAreaExactlyInARealWindow) {
    testing_support::TempRegistry registry;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> filters;
    for (const char* library : {ZKV_H264FILTER_LIBRARY, ZKV_RECSOURCE_LIBRARY,
                                ZKV_VOXFILTER_LIBRARY, ZKV_CHROMASHIFT_LIBRARY}) {
        filters.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(library));
        ASSERT_EQ(filters.back()->result(), S_OK) << library;
    }
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(1));
    testing_support::TempDir folder;

    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));

    // The program's engine, without a streaming library (nothing is served).
    auto owned = std::make_unique<CTestEngine>(SdkExports(), folder.path() / "no-livefeed.so");
    CTestEngine& engine = *owned;
    std::promise<HWND> ready;
    auto window = ready.get_future().share();
    // The dialog on a thread of its own, as a person sees it; should the test end early it is
    // closed and joined all the same.
    struct Gui {
        std::thread thread;
        std::shared_future<HWND> window;
        std::atomic<bool> stop{false};
        ~Gui() {
            stop = true;
            if (window.wait_for(0s) == std::future_status::ready && IsWindow(window.get()))
                PostMessageW(window.get(), WM_NULL, 0, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
            cardsim::ResetAll();
        }
    } gui{{}, window};
    gui.thread = std::thread([engine = std::move(owned), &ready, &stop = gui.stop]() mutable {
        CCardbenchDlg dialog(std::move(engine));
        if (!dialog.Create()) {
            ready.set_value(nullptr);
            return;
        }
        dialog.ShowWindow(SW_SHOW);
        ready.set_value(dialog.m_hWnd);
        MSG msg;
        while (!stop && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        dialog.DestroyWindow();
    });
    ASSERT_EQ(window.wait_for(30s), std::future_status::ready);
    const HWND dialog = window.get();
    ASSERT_TRUE(dialog);
    const HWND video = GetDlgItem(dialog, IDC_VIDEO);
    ASSERT_TRUE(video);
    // The record file beside the test, not beside the program.
    engine.SetProgramFolder(folder.path().u16string() + u"/");
    SendMessageW(dialog, WM_NULL, 0, 0);  // the dialog's loop runs
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    ASSERT_NE(platform::ui::DisplayWindowId(dialog), 0u);
    const auto click = [&](int id) {
        return platform::ui::driver::ClickOnDisplay(GetDlgItem(dialog, id));
    };
    const auto until = [&](const std::function<bool()>& condition) {
        return testing_support::WaitUntil(condition, kPatience);
    };
    const auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; };

    // Record channel 0: enough for more than one key frame (interval 30).
    ASSERT_TRUE(click(IDC_PLAY));
    ASSERT_TRUE(until([&] { return engine.PacketsRecorded() > 80; }));
    ASSERT_TRUE(click(IDC_STOP));
    ASSERT_TRUE(until([&] { return enabled(IDC_PLAY); }));
    const auto recording =
        testing_support::ParseRecording(testing_support::ReadFileBytes(engine.RecordPath()));
    ASSERT_TRUE(recording);

    // Play it into the whole video area and hold a picture.
    RECT client{};
    ASSERT_TRUE(GetClientRect(video, &client));
    const RECT area = ClientInRoot(video);
    constexpr int kBand = 8;  // the area's frame and the dialog's background around it
    const RECT around = Around(area, kBand);
    platform::ui::driver::Paint(dialog);  // the frame and the background as a person sees them
    const Picture around_before = Grab(dialog, around);
    ASSERT_FALSE(around_before.pixels.empty());
    ASSERT_TRUE(click(IDC_PLAY_FILE));
    ASSERT_TRUE(until([&] { return IsDlgButtonChecked(dialog, IDC_PLAY_FILE) == BST_CHECKED; }));
    Picture last = Grab(video, client);
    ASSERT_TRUE(click(IDC_PLAY));
    int changes = 0;
    ASSERT_TRUE(until([&] {
        Picture now = Grab(video, client);
        if (now != last) ++changes;
        last = std::move(now);
        return changes >= 5;
    })) << "the played pictures did not reach the window";

    // The system menu opened over the playing video stays whole on top of it: the renderer
    // draws around it while more pictures are played.
    namespace driver = platform::ui::driver;
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(dialog, driver::TitleBarPart::kSystemMenuButton));
    HWND menu = nullptr;
    ASSERT_TRUE(until([&] { return (menu = driver::SystemMenuOf(dialog)) != nullptr; }));
    RECT about_item{}, menu_client{};
    ASSERT_TRUE(driver::SystemMenuItemRect(menu, IDM_ABOUTBOX, &about_item));
    ASSERT_TRUE(GetClientRect(menu, &menu_client));
    driver::Paint(dialog);
    const Picture menu_shown = Grab(menu, menu_client);
    int played = 0;
    ASSERT_TRUE(until([&] {
        Picture now = Grab(video, client);
        if (now != last) ++played;
        last = std::move(now);
        return played >= 5;
    })) << "no pictures were played while the menu was open";
    EXPECT_TRUE(Grab(menu, menu_client) == menu_shown) << "the video painted over the menu";
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    EXPECT_TRUE(driver::SaveScreenPicture(PngPath("system_menu_during_play_file.png")));
    // Esc closes it (as the open menu takes its window's keys).
    ASSERT_TRUE(driver::PressKey(dialog, VK_ESCAPE));
    ASSERT_TRUE(until([&] { return driver::SystemMenuOf(dialog) == nullptr; }));
    ASSERT_EQ(ZKV_Kino_Pause(0, 1), 1);
    // Paused: the picture stays as it is once the last sample under way is drawn.
    Picture shown = Grab(video, client);
    ASSERT_TRUE(until([&] {
        std::this_thread::sleep_for(300ms);
        Picture again = Grab(video, client);
        const bool still = again == shown;
        shown = std::move(again);
        return still;
    }));
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    ASSERT_EQ(shown.width, client.right);
    ASSERT_EQ(shown.height, client.bottom);
    EXPECT_TRUE(platform::ui::driver::SavePicture(video, PngPath("played_picture.png")));
    EXPECT_EQ(ChangesOutside(around_before, Grab(dialog, around), around, area), "")
        << "the played picture reached past the video area";

    // The shown picture is one of the recording's, scaled into the area.
    int width = 0, height = 0;
    const auto pictures = DecodeRecording(*recording, &width, &height);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(width, static_cast<int>(recording->header.info.width));
    EXPECT_EQ(height, static_cast<int>(recording->header.info.height));
    // The picture shown is the closest one (every fourth pixel of every fourth row tells).
    const auto distance = [&](const Picture& scaled) {
        std::uint64_t sum = 0;
        for (int y = 0; y < shown.height; y += 4)
            for (int x = 0; x < shown.width; x += 4)
                sum += static_cast<std::uint64_t>(Difference(shown.at(x, y), scaled.at(x, y)));
        return sum;
    };
    Picture expected;
    std::uint64_t closest = UINT64_MAX;
    for (const auto& i420 : pictures) {
        Picture scaled = ScaleI420(i420, width, height, shown.width, shown.height);
        if (scaled.pixels.empty()) continue;
        const std::uint64_t d = distance(scaled);
        if (d < closest) {
            closest = d;
            expected = std::move(scaled);
        }
    }
    ASSERT_FALSE(expected.pixels.empty());
    EXPECT_TRUE(platform::SavePixelsPng(expected.pixels.data(), expected.width, expected.height,
                                        expected.width, PngPath("played_picture_expected.png")));
    const Comparison best = Compare(shown, expected);
    std::printf(
        "played picture: mean difference %.2f, worst column %d (%.3f wrong), worst row %d "
        "(%.3f wrong)\n",
        best.mean, best.worst_column_at, best.worst_column, best.worst_row_at, best.worst_row);
    EXPECT_LT(best.mean, 2.0);
    EXPECT_LT(best.worst_column, 0.02) << "column " << best.worst_column_at;
    EXPECT_LT(best.worst_row, 0.02) << "row " << best.worst_row_at;

    ZKV_Kino_Pause(0, 0);
    EXPECT_TRUE(click(IDC_STOP));
    EXPECT_TRUE(until([&] { return enabled(IDC_PLAY); }));
}

}  // namespace played_picture
}  // namespace cardbench_test
