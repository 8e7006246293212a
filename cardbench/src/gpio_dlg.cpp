// The GPIO dialog and its ports.
#include "gpio_dlg.h"

#include "resources.h"
#include "zkv/boardkit.h"

namespace cardbench {

namespace {

// One choice of the level list: the text shown for it and the level that goes in as its item data.
struct LevelRow {
    int level;
    const char16_t* text;
};
// In this order; the sorted level list makes "OFF" item 0 and "ON" item 1.
constexpr LevelRow kLevels[] = {{1, u"ON"}, {0, u"OFF"}};

}  // namespace

const CRuntimeClass CGPIODlg::classCGPIODlg = {"CGPIODlg", &CDialog::classCDialog};

void CPortCtrl::Attach(CButton* in, CButton* out, CEdit* value, CComboBox* level) {
    in_radio = in;
    out_radio = out;
    value_box = value;
    level_list = level;
    // The item data is set at the index AddString returns, so each level stays with its text
    // wherever the sort puts it.
    for (const LevelRow& row : kLevels) {
        const int index = level_list->AddString(row.text);
        level_list->SetItemData(index, static_cast<DWORD_PTR>(row.level));
    }
    // Item 1 is "ON" after the sort, so a port starts with level 1 chosen until Show selects its
    // pin's level.
    level_list->SetCurSel(1);
}

void CPortCtrl::Show(int direction, int level) {
    if (direction) {
        in_radio->SetCheck(BST_CHECKED);
        out_radio->SetCheck(BST_UNCHECKED);
        value_box->SetWindowText(level ? u"ON" : u"OFF");
        value_box->ShowWindow(SW_SHOW);
        level_list->ShowWindow(SW_HIDE);
        return;
    }
    in_radio->SetCheck(BST_UNCHECKED);
    out_radio->SetCheck(BST_CHECKED);
    value_box->ShowWindow(SW_HIDE);
    // An output shows the level its data bit holds, not whatever was chosen before.
    const DWORD_PTR wanted = level ? 1 : 0;
    // The item is found by its data rather than by its index, so the list's order does not matter;
    // after Attach one item matches.
    for (int i = 0; i < level_list->GetCount(); ++i)
        if (level_list->GetItemData(i) == wanted) level_list->SetCurSel(i);
    level_list->ShowWindow(SW_SHOW);
}

int CPortCtrl::ChosenLevel() const {
    const int selected = level_list->GetCurSel();
    if (selected == CB_ERR) return 0;
    return level_list->GetItemData(selected) == 1 ? 1 : 0;
}

CGPIODlg::CGPIODlg() : CDialog(GpioDialogTemplate()) {}

CGPIODlg::~CGPIODlg() = default;

const MessageMap& CGPIODlg::ClassMessageMap() {
    static const MessageMap map = [] {
        MessageMap m{&CDialog::ClassMessageMap(), {}};
        m.entries.push_back(
            ControlEntry<CGPIODlg>(BN_CLICKED, IDC_APPLY, &CGPIODlg::OnBnClickedApply));
        // Port IDs step by 4 per port, so port k's buttons are IDC_PORT_IN + 4k and IDC_PORT_OUT +
        // 4k; e.g. port 2's In button is IDC_PORT_IN + 8.
        for (int k = 0; k < kPorts; ++k) {
            // k is captured by value, so each entry calls OnBnClickedPort with its own port; both
            // radio buttons of a port share this handler.
            auto handler = [k](CGPIODlg& d) { d.OnBnClickedPort(k); };
            m.entries.push_back(ControlEntry<CGPIODlg>(BN_CLICKED, IDC_PORT_IN + 4 * k, handler));
            m.entries.push_back(ControlEntry<CGPIODlg>(BN_CLICKED, IDC_PORT_OUT + 4 * k, handler));
        }
        m.entries.push_back(
            MessageEntry<CGPIODlg>(WM_CREATE, [](CGPIODlg& d, WPARAM, LPARAM create) -> LRESULT {
                return d.OnCreate(reinterpret_cast<LPCREATESTRUCTW>(create));
            }));
        m.entries.push_back(
            ControlEntry<CGPIODlg>(CBN_SELCHANGE, IDC_BOARD_LIST, &CGPIODlg::OnCbnSelchangeBoard));
        return m;
    }();
    return map;
}

int CGPIODlg::OnCreate(LPCREATESTRUCTW create) {
    if (CDialog::OnCreate(create) == -1) return -1;
    return 0;
}

void CGPIODlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
    DDX_Control(exchange, IDC_BOARD_LIST, m_boardList);
}

BOOL CGPIODlg::OnInitDialog() {
    // The ports must be attached before RefreshPorts calls Show through their pointers, and
    // FillBoardList sets board_ to 0 before board 0's pins are read.
    CDialog::OnInitDialog();
    AttachPorts();
    FillBoardList();
    RefreshPorts();
    return TRUE;
}

void CGPIODlg::AttachPorts() {
    for (int k = 0; k < kPorts; ++k) {
        in_[k].SubclassDlgItem(static_cast<UINT>(IDC_PORT_IN + 4 * k), this);
        out_[k].SubclassDlgItem(static_cast<UINT>(IDC_PORT_OUT + 4 * k), this);
        value_[k].SubclassDlgItem(static_cast<UINT>(IDC_PORT_VALUE + 4 * k), this);
        // Unlike the other three controls, the level lists' IDs step by 1 per port.
        level_[k].SubclassDlgItem(static_cast<UINT>(IDC_PORT_LEVEL + k), this);
        ports[k].Attach(&in_[k], &out_[k], &value_[k], &level_[k]);
    }
}

void CGPIODlg::FillBoardList() {
    if (!engine_) return;
    // Integer division counts whole boards only and drops a partial one; two boards are listed as
    // "0" and "1".
    const int boards = ZKV_GetTotalChannels() / ZKV_CHANNELS_PER_BOARD;
    if (boards <= 0) return;
    for (int b = 0; b < boards; ++b) {
        std::u16string text;
        for (char c : std::to_string(b)) text.push_back(static_cast<char16_t>(c));
        m_boardList.AddString(text);
    }
    // Reached only with at least one board; otherwise board_ stays -1 and the pins are read with
    // that index.
    board_ = 0;
    m_boardList.SetCurSel(0);
}

void CGPIODlg::RefreshPorts() {
    if (!engine_) return;
    for (int pin = 0; pin < kPorts; ++pin) {
        int direction = 0, level = 0;
        // Results are not checked: a call that writes nothing leaves direction and level at 0, and
        // the port shows as an output at OFF.
        ZKV_GetGPIODirection(board_, pin, &direction);
        ZKV_ReadGPIO(board_, pin, &level);
        ports[pin].Show(direction, level);
    }
}

void CGPIODlg::OnBnClickedApply() {
    CWaitCursor wait;
    if (!engine_) return;
    // Pins are written from the last down to 0; an input gets only its direction, an output its
    // direction and then its level.
    for (int pin = kPorts - 1; pin >= 0; --pin) {
        const int in = ports[pin].in_radio->GetCheck() == BST_CHECKED ? 1 : 0;
        const int level = in ? 0 : ports[pin].ChosenLevel();
        ZKV_SetGPIODirection(board_, pin, in);  // ZKV_GPIO_INPUT 1, ZKV_GPIO_OUTPUT 0
        if (!in) ZKV_WriteGPIO(board_, pin, level);
    }
    RefreshPorts();
}

void CGPIODlg::OnBnClickedPort(int port) {
    // This only swaps which control is visible; only Apply writes to the board.
    const bool in = ports[port].in_radio->GetCheck() == BST_CHECKED;
    ports[port].value_box->ShowWindow(in ? SW_SHOW : SW_HIDE);
    ports[port].level_list->ShowWindow(in ? SW_HIDE : SW_SHOW);
}

void CGPIODlg::OnCbnSelchangeBoard() {
    const int selected = m_boardList.GetCurSel();
    if (selected == CB_ERR) return;
    const std::u16string text = m_boardList.GetLBText(selected);
    int board = 0;
    // The board index is parsed from the item's leading digits; e.g. "12" gives 1, then 1*10+2 =
    // 12, and text with no leading digit gives board 0.
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        board = board * 10 + (c - u'0');
    }
    board_ = board;
    RefreshPorts();
}

}  // namespace cardbench
