// The video area of the main dialog: control 1054, subclassed. It divides its client area into
// an n x n grid of equal cells, one per channel (cell i is channel i's preview rectangle), labels
// the cells, and shows one channel over the whole area at a double click and the grid again at
// the next. The previews draw themselves, from the board SDK's threads, into its surface.
#pragma once

#include "engine.h"
#include "ui/afxwin.h"

namespace cardbench {

class CVideoWin : public CEdit {
  public:
    static constexpr int kCells = 64;

    explicit CVideoWin(ITestEngine& engine);
    ~CVideoWin() override;

    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    // The grid side for a channel count: the smallest n with n x n at least the count for 1 to
    // 64, and 5 for anything else.
    static int GridSide(int channels);
    // Chooses n for the count and builds the grid for the current client area; n x n.
    int LayoutGrid(int channels);
    // Cells 0 to n x n - 1 of w / n by h / n pixels, left to right, then top to bottom; the
    // pixels left over at the right and bottom belong to no cell. n x n.
    int BuildGrid(int width, int height, int n);
    // The first channel (of the first min(total channels, 16)) whose cell holds the point, its
    // left and top edges in and its right and bottom edges out; -1 when none does.
    int HitTest(POINT point) const;
    // Stops every preview, fills the area with the background, lays the grid out again and
    // starts every channel's preview in its cell with its label.
    void RetileChannels(CDC* dc);

    const RECT& Cell(int index) const { return cells_[index]; }
    // Channel i's preview rectangle; the grid is laid out again first when the channel count
    // is no longer the one it was laid out for (the boards came up again).
    RECT PreviewCell(int channel);
    int ZoomState() const { return zoom_; }

  private:
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnPaint();
    void OnMove();
    int ChannelsInUse() const;  // min(total channels, 16)

    ITestEngine& engine_;
    RECT cells_[kCells] = {};
    int zoom_ = 0;
    int laid_out_for_ = -1;
    bool laid_out_ = false;
};

}  // namespace cardbench
