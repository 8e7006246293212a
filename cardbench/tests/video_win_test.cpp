// The video window's grid: sides for every count, the 721 x 521 cells, hit tests on edges and
// margins, the grid laid out again after a bring-up, and zoom and unzoom with the previews,
// background and labels they draw.
#include <gtest/gtest.h>

#include "engine_recorder.h"
#include "ui/dialog_driver.h"
#include "ui/user.h"
#include "video_win.h"

namespace cardbench_test {
namespace {

using namespace cardbench;
namespace driver = platform::ui::driver;
using Calls = std::vector<std::string>;

// A video window of a given client size on a top-level surface, as the dialog's control is.
class VideoWindow : public ::testing::Test {
  protected:
    void Make(int width, int height, int channels) {
        recorder_.total_channels = channels;
        top_ = platform::CreateSurfaceWindow(width + 40, height + 40);
        platform::ui::DialogTemplate none;  // the dialog layer's classes exist once a dialog did
        DestroyWindow(platform::ui::CreateDialogFromTemplate(none, nullptr, nullptr, 0));
        edit_ = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_DISABLED, 20, 20, width,
                                height, top_, nullptr, nullptr, nullptr);
        ASSERT_NE(edit_, nullptr);
        video_ = std::make_unique<CVideoWin>(recorder_);
        ASSERT_TRUE(video_->SubclassWindow(edit_));
    }
    void TearDown() override {
        video_.reset();
        if (top_) DestroyWindow(top_);
    }
    std::uint32_t Pixel(int x, int y) {
        return platform::LockWindowSurface(edit_).at(x, y) & 0xFFFFFF;
    }
    int Red(const RECT& r) {
        auto surface = platform::LockWindowSurface(edit_);
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const std::uint32_t p = surface.at(x, y);
                n += (p >> 16 & 0xFF) > 0xC0 && (p >> 8 & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
            }
        return n;
    }

    EngineRecorder recorder_;
    HWND top_ = nullptr;
    HWND edit_ = nullptr;
    std::unique_ptr<CVideoWin> video_;
};

TEST(VideoGrid, SideForEveryChannelCount) {
    const std::pair<int, int> cases[] = {
        {1, 1},  {2, 2},  {4, 2},  {5, 3},  {9, 3},  {10, 4}, {16, 4}, {17, 5}, {25, 5},  {26, 6},
        {36, 6}, {37, 7}, {49, 7}, {50, 8}, {64, 8}, {0, 5},  {-1, 5}, {65, 5}, {-100, 5}};
    for (auto [channels, side] : cases) EXPECT_EQ(CVideoWin::GridSide(channels), side) << channels;
}

TEST_F(VideoWindow, LayoutOfA721By521Area) {
    Make(721, 521, 16);
    struct Case {
        int channels, cells;
    };
    for (Case c : {Case{0, 25}, Case{1, 1}, Case{4, 4}, Case{5, 9}, Case{16, 16}, Case{17, 25},
                   Case{64, 64}, Case{65, 25}, Case{-1, 25}}) {
        SCOPED_TRACE(c.channels);
        ASSERT_EQ(video_->LayoutGrid(c.channels), c.cells);
        const int n = CVideoWin::GridSide(c.channels);
        // Equal cells, left to right then top to bottom; the leftover pixels belong to none.
        for (int i = 0; i < c.cells; ++i) {
            const RECT cell = video_->Cell(i);
            EXPECT_EQ(cell.left, i % n * (721 / n));
            EXPECT_EQ(cell.top, i / n * (521 / n));
            EXPECT_EQ(cell.right - cell.left, 721 / n);
            EXPECT_EQ(cell.bottom - cell.top, 521 / n);
        }
    }
    video_->LayoutGrid(16);
    EXPECT_EQ(video_->Cell(0).right, 180);
    EXPECT_EQ(video_->Cell(0).bottom, 130);
    EXPECT_EQ(video_->Cell(15).right, 720);
    EXPECT_EQ(video_->Cell(15).bottom, 520);
}

TEST_F(VideoWindow, HitTestsOnEdgesAndMargins) {
    Make(721, 521, 16);
    video_->LayoutGrid(16);
    struct Case {
        POINT at;
        int cell;
    };
    const Case cases[] = {
        {{0, 0}, 0},      {{179, 129}, 0},  {{180, 0}, 1},   {{180, 130}, 5},
        {{0, 130}, 4},    {{719, 519}, 15}, {{720, 10}, -1}, {{10, 520}, -1},
        {{720, 520}, -1}, {{-1, 5}, -1},    {{359, 259}, 5}, {{360, 260}, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(video_->HitTest(c.at), c.cell) << c.at.x << "," << c.at.y;

    // A cell without a channel is no hit: five channels on a 3 x 3 grid.
    recorder_.total_channels = 5;
    video_->LayoutGrid(5);
    EXPECT_EQ(video_->HitTest(POINT{10, 10}), 0);
    EXPECT_EQ(video_->HitTest(POINT{481, 174}), -1);  // cell 5: no channel
    EXPECT_EQ(video_->HitTest(POINT{241, 174}), 4);
    // Beyond sixteen channels only the first sixteen cells count.
    recorder_.total_channels = 20;
    video_->LayoutGrid(20);
    const RECT cell16 = video_->Cell(16);
    EXPECT_EQ(video_->HitTest(POINT{cell16.left + 1, cell16.top + 1}), -1);
    const RECT cell15 = video_->Cell(15);
    EXPECT_EQ(video_->HitTest(POINT{cell15.left + 1, cell15.top + 1}), 15);
}

TEST_F(VideoWindow, TheGridIsLaidOutAgainAfterABringUp) {
    Make(721, 521, 4);
    video_->LayoutGrid(4);
    EXPECT_EQ(video_->PreviewCell(1).right, 720);  // 2 x 2
    // The boards came up again with nine channels: the cells are a 3 x 3 grid's.
    recorder_.total_channels = 9;
    const RECT cell = video_->PreviewCell(5);
    EXPECT_EQ(cell.left, 480);
    EXPECT_EQ(cell.top, 173);
    EXPECT_EQ(cell.right, 720);
    EXPECT_EQ(video_->HitTest(POINT{481, 174}), 5);
}

TEST_F(VideoWindow, ZoomAndUnzoom) {
    Make(721, 521, 4);
    recorder_.SetClosed(3);  // a channel that did not open is passed on as it is
    video_->LayoutGrid(4);
    // Disabled, as the template makes it: a person's double click does not reach it.
    EXPECT_FALSE(driver::DoubleClick(edit_, POINT{10, 10}));
    EnableWindow(edit_, TRUE);
    driver::Paint(edit_);

    // Outside every channel's cell (the margin) nothing happens.
    ASSERT_TRUE(driver::DoubleClick(edit_, POINT{720, 10}));
    EXPECT_TRUE(recorder_.Previews().empty());
    EXPECT_EQ(video_->ZoomState(), 0);

    // Channel 2 over the whole area; the area is too small for its label.
    ASSERT_TRUE(driver::DoubleClick(edit_, POINT{100, 300}));
    EXPECT_EQ(video_->ZoomState(), 1);
    EXPECT_EQ(recorder_.Previews(),
              (Calls{"Stop(0)", "Stop(1)", "Stop(2)", "Stop(none)", "Start(2, 0, 0, 721, 521)"}));
    EXPECT_EQ(Pixel(0, 0), 0x000000u);      // the outline, the stock black pen
    EXPECT_EQ(Pixel(360, 260), 0x0A0A0Au);  // the background brush
    EXPECT_EQ(Red(RECT{0, 0, 200, 60}), 0);

    // Any double click goes back to the grid, every channel in its cell with its label.
    recorder_.Clear();
    ASSERT_TRUE(driver::DoubleClick(edit_, POINT{719, 519}));
    EXPECT_EQ(video_->ZoomState(), 0);
    EXPECT_EQ(recorder_.Previews(),
              (Calls{"Stop(0)", "Stop(1)", "Stop(2)", "Stop(none)", "Start(0, 0, 0, 360, 260)",
                     "Start(1, 360, 0, 720, 260)", "Start(2, 0, 260, 360, 520)",
                     "Start(none, 360, 260, 720, 520)"}));
    for (int i = 0; i < 4; ++i) {
        const RECT cell = video_->Cell(i);
        EXPECT_GT(Red(RECT{cell.left + 5, cell.top + 10, cell.left + 90, cell.top + 28}), 20) << i;
    }
    EXPECT_EQ(Pixel(300, 200), 0x0A0A0Au);
    EXPECT_TRUE(driver::SavePicture(edit_, PngPath("video_grid.png")));
}

TEST_F(VideoWindow, AZoomedAreaLargeEnoughShowsItsLabel) {
    Make(800, 600, 16);
    video_->LayoutGrid(16);
    EnableWindow(edit_, TRUE);
    driver::Paint(edit_);  // what enabling asked for is painted before the zoom draws
    ASSERT_TRUE(driver::DoubleClick(edit_, POINT{250, 10}));  // channel 1
    EXPECT_EQ(recorder_.Previews().back(), "Start(1, 0, 0, 800, 600)");
    EXPECT_GT(Red(RECT{10, 10, 120, 30}), 20);  // "channel 01"
    EXPECT_EQ(Red(RECT{200, 100, 800, 600}), 0);
    EXPECT_TRUE(driver::SavePicture(edit_, PngPath("video_zoomed.png")));
}

}  // namespace
}  // namespace cardbench_test
