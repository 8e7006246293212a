// The video window's grid, labels and zoom.
#include "video_win.h"

#include <algorithm>
#include <cstdio>

#include "win32/strings.h"

namespace cardbench {

namespace {

// The background of the grid: a solid brush for the life of the program.
CBrush g_background(RGB(10, 10, 10));

// Formats the channel number into a 32-byte buffer (snprintf cuts longer text to fit) and converts
// the UTF-8 result to UTF-16; "channel %02d" with 7 gives "channel 07".
std::u16string Label(const char* format, int channel) {
    char text[32];
    std::snprintf(text, sizeof text, format, channel);
    return platform::Utf8ToUtf16(text);
}

// Leaves g_background selected in the context and paints the whole client rectangle with it.
void FillBackground(CDC& dc, const RECT& client) {
    dc.SelectObject(&g_background);
    dc.Rectangle(&client);  // outlined with the context's current pen
}

}  // namespace

CVideoWin::CVideoWin(ITestEngine& engine) : engine_(engine) {}

CVideoWin::~CVideoWin() = default;

// Built once, on the first call. The parent pointer chains CEdit's map, so any message not listed
// here falls through to it. Each of the three handlers returns 0.
const MessageMap& CVideoWin::ClassMessageMap() {
    // WM_LBUTTONDOWN and WM_MOVING take the default handling only, as every other message.
    static const MessageMap map{
        &CEdit::ClassMessageMap(),
        {
            MessageEntry<CVideoWin>(WM_LBUTTONDBLCLK,
                                    [](CVideoWin& w, WPARAM flags, LPARAM point) -> LRESULT {
                                        w.OnLButtonDblClk(static_cast<UINT>(flags), CPoint(point));
                                        return 0;
                                    }),
            MessageEntry<CVideoWin>(WM_PAINT,
                                    [](CVideoWin& w, WPARAM, LPARAM) -> LRESULT {
                                        w.OnPaint();
                                        return 0;
                                    }),
            MessageEntry<CVideoWin>(WM_MOVE,
                                    [](CVideoWin& w, WPARAM, LPARAM) -> LRESULT {
                                        w.OnMove();
                                        return 0;
                                    }),
        }};
    return map;
}

int CVideoWin::GridSide(int channels) {
    if (channels < 1 || channels > kCells) return 5;
    // Grows n until n x n covers the count: 5 channels step n through 1, 2 and 3, giving 3 (9
    // cells); 16 give 4.
    int n = 1;
    while (n * n < channels) ++n;
    return n;
}

// A rejected n leaves cells_ as it was. A valid n rewrites only cells 0 to n x n - 1, so higher
// cells keep older rectangles. Example: width 705 and n 2 give cw 352 and cells [0,352) and
// [352,704); column 704 falls in no cell.
int CVideoWin::BuildGrid(int width, int height, int n) {
    if (n < 1 || n * n > kCells) return 0;
    const int cw = width / n, ch = height / n;
    for (int i = 0; i < n * n; ++i) {
        const int column = i % n, row = i / n;
        cells_[i] = RECT{column * cw, row * ch, column * cw + cw, row * ch + ch};
    }
    return n * n;
}

// Without a window the client stays all zero, so every cell becomes an empty rectangle at the
// origin. The count is remembered so that PreviewCell can spot a change. GridSide gives at most 8
// for 1 to 64 channels, so BuildGrid never rejects its n here.
int CVideoWin::LayoutGrid(int channels) {
    RECT client{0, 0, 0, 0};
    if (m_hWnd) GetClientRect(&client);
    laid_out_for_ = channels;
    laid_out_ = true;
    return BuildGrid(client.right, client.bottom, GridSide(channels));
}

// Lays the grid out lazily, on first use or when the engine's count differs from laid_out_for_. An
// index outside 0 to 63 gives an empty rectangle.
RECT CVideoWin::PreviewCell(int channel) {
    const int total = engine_.TotalChannels();
    if (!laid_out_ || total != laid_out_for_) LayoutGrid(total);
    if (channel < 0 || channel >= kCells) return RECT{0, 0, 0, 0};
    return cells_[channel];
}

// A negative engine count becomes 0, so loops over it run no times.
int CVideoWin::ChannelsInUse() const {
    return std::clamp(engine_.TotalChannels(), 0, kMaxOpenChannels);
}

// Only the cells of channels in use are tested. Edges are half-open, so a point on a shared border
// belongs to the right or lower cell.
int CVideoWin::HitTest(POINT point) const {
    const int channels = ChannelsInUse();
    for (int i = 0; i < channels; ++i) {
        const RECT& cell = cells_[i];
        if (point.x >= cell.left && point.x < cell.right && point.y >= cell.top &&
            point.y < cell.bottom)
            return i;
    }
    return -1;
}

// Every preview is stopped before the fill, and restarted only after the grid is rebuilt, so each
// restart gets its new cell. The layout uses the engine's full count, but only the first 16
// channels get previews and labels.
void CVideoWin::RetileChannels(CDC* dc) {
    const int channels = ChannelsInUse();
    for (int i = 0; i < channels; ++i) engine_.StopVideoPreview(engine_.ChannelHandle(i));
    RECT client{};
    GetClientRect(&client);
    FillBackground(*dc, client);
    LayoutGrid(engine_.TotalChannels());
    // Red text on a transparent background, so labels draw over the filled cells.
    dc->SetTextColor(RGB(255, 0, 0));
    dc->SetBkMode(TRANSPARENT);
    for (int i = 0; i < channels; ++i) {
        engine_.StartVideoPreview(engine_.ChannelHandle(i), m_hWnd, cells_[i]);
        dc->TextOut(cells_[i].left + 5, cells_[i].top + 10, Label("Channel %d", i));
    }
}

// zoom_ toggles between 0 (grid) and 1 (one channel over the whole area). In the grid, a double
// click outside every cell changes nothing. When zoomed, any double click retiles. Default() runs
// in every case.
void CVideoWin::OnLButtonDblClk(UINT, CPoint point) {
    if (zoom_ == 0) {
        const int channel = HitTest(point);
        if (channel != -1) {
            const int channels = ChannelsInUse();
            for (int i = 0; i < channels; ++i) engine_.StopVideoPreview(engine_.ChannelHandle(i));
            RECT client{};
            GetClientRect(&client);
            {
                // The client DC lives only for the fill and label, and is released before the
                // channel's preview is started on the whole client area.
                CClientDC dc(this);
                FillBackground(dc, client);
                // The label is drawn only when the client area is at least 704 by 576 pixels.
                if (client.right >= 704 && client.bottom >= 576) {
                    dc.SetTextColor(RGB(255, 0, 0));
                    dc.SetBkMode(TRANSPARENT);
                    dc.TextOut(10, 10, Label("channel %02d", channel));
                }
            }
            engine_.StartVideoPreview(engine_.ChannelHandle(channel), m_hWnd, client);
            zoom_ = 1;
        }
    } else {
        CClientDC dc(this);
        RetileChannels(&dc);
        zoom_ = 0;
    }
    Default();
}

// Creating the CPaintDC validates the update region; nothing is drawn.
void CVideoWin::OnPaint() {
    // The picture comes from the previews: painting only takes the area.
    CPaintDC dc(this);
}

// Default handling runs first, then every move stops and restarts all previews through
// RetileChannels.
void CVideoWin::OnMove() {
    Default();
    CClientDC dc(this);
    RetileChannels(&dc);
}

}  // namespace cardbench
