// The main dialog's handlers and enable rules.
#include "cardbench_dlg.h"

#include "about_dlg.h"
#include "resource.h"
#include "resources.h"
#include "ui/message_box.h"
#include "win32/debug.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace cardbench {

// Members are built in declaration order, so m_engine holds the engine before m_videoWin is built
// from it. Without an application object the icon is looked up with no module handle.
CCardbenchDlg::CCardbenchDlg(std::unique_ptr<ITestEngine> engine, CWnd* parent)
    : CDialog(MainDialogTemplate(), parent),
      m_engine(std::move(engine)),
      m_hIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME)
                          : LoadIconW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_videoWin(*m_engine) {
    // The engine asks this window for each channel's preview rectangle (PreviewCell), so it must
    // know the window before the first Play.
    m_engine->SetVideoWindow(&m_videoWin);
}

CCardbenchDlg::~CCardbenchDlg() {
    m_gpio.reset();  // also when the window never came or went another way
}

// Built once and chained to CDialog's map, which handles anything not listed here. Both test-mode
// radios share one handler, and so do the Preview and Capture boxes.
const MessageMap& CCardbenchDlg::ClassMessageMap() {
    using D = CCardbenchDlg;
    static const MessageMap map{
        &CDialog::ClassMessageMap(),
        {
            MessageEntry<D>(WM_SYSCOMMAND,
                            [](D& d, WPARAM id, LPARAM l) -> LRESULT {
                                d.OnSysCommand(static_cast<UINT>(id), l);
                                return 0;
                            }),
            MessageEntry<D>(WM_PAINT,
                            [](D& d, WPARAM, LPARAM) -> LRESULT {
                                d.OnPaint();
                                return 0;
                            }),
            MessageEntry<D>(WM_QUERYDRAGICON,
                            [](D& d, WPARAM, LPARAM) -> LRESULT {
                                // While the window is minimised, this icon is the one shown as it
                                // is dragged.
                                return reinterpret_cast<LRESULT>(d.m_hIcon);
                            }),
            MessageEntry<D>(WM_CLOSE,
                            [](D& d, WPARAM, LPARAM) -> LRESULT {
                                d.OnClose();
                                return 0;
                            }),
            ControlEntry<D>(BN_CLICKED, IDC_PLAY, &D::OnBnClickedPlay),
            ControlEntry<D>(BN_CLICKED, IDC_STOP, &D::OnBnClickedStop),
            ControlEntry<D>(BN_CLICKED, IDC_PREVIEW_CAPTURE, &D::OnBnClickedTestMode),
            ControlEntry<D>(BN_CLICKED, IDC_PLAY_FILE, &D::OnBnClickedTestMode),
            ControlEntry<D>(BN_CLICKED, IDC_OSD, &D::OnBnClickedOsd),
            ControlEntry<D>(BN_CLICKED, IDC_MASK, &D::OnBnClickedMask),
            ControlEntry<D>(BN_CLICKED, IDC_MOTION_DETECT, &D::OnBnClickedMotionDetect),
            ControlEntry<D>(BN_CLICKED, IDC_LIVE_AUDIO, &D::OnBnClickedLiveAudio),
            ControlEntry<D>(BN_CLICKED, IDC_PREVIEW, &D::OnBnClickedPreviewCapture),
            ControlEntry<D>(BN_CLICKED, IDC_CAPTURE, &D::OnBnClickedPreviewCapture),
            ControlEntry<D>(BN_CLICKED, IDC_TEST_GPIO, &D::OnBnClickedTestGpio),
            ControlEntry<D>(BN_CLICKED, IDC_H264, &D::OnBnClickedH264),
            ControlEntry<D>(BN_CLICKED, IDC_LIVE, &D::OnBnClickedLive),
        }};
    return map;
}

// Binds the CButton members to the template's controls; the enable rules and OnInitDialog work
// through these members.
void CCardbenchDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
    DDX_Control(exchange, IDC_PLAY, m_btnPlay);
    DDX_Control(exchange, IDC_STOP, m_btnStop);
    DDX_Control(exchange, IDC_PREVIEW, m_chkPreview);
    DDX_Control(exchange, IDC_CAPTURE, m_chkCapture);
    DDX_Control(exchange, IDC_LIVE, m_radLive);
    DDX_Control(exchange, IDC_H264, m_radH264);
}

BOOL CCardbenchDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The About entry is added only when the string resource loads, so a missing string leaves the
    // system menu unchanged.
    if (CMenu* system = GetSystemMenu(FALSE)) {
        const std::u16string about = LoadResourceString(IDS_ABOUTBOX);
        if (!about.empty()) {
            system->AppendMenu(MF_SEPARATOR);
            system->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    // The video window takes over the IDC_VIDEO placeholder control, so previews draw into the
    // dialog's own area.
    m_videoWin.SubclassDlgItem(IDC_VIDEO, this);
    // The defaults are Preview Capture, PAL, and both Preview and Capture on. UpdateControls then
    // sets every enable state to match them.
    CheckDlgButton(IDC_PREVIEW_CAPTURE, BST_CHECKED);
    CheckDlgButton(IDC_PAL, BST_CHECKED);
    m_chkPreview.SetCheck(BST_CHECKED);
    m_chkCapture.SetCheck(BST_CHECKED);
    UpdateControls();

    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path cut at 260 characters is no folder of the program's: the engine keeps its own.
    if (length > 0 && length < MAX_PATH) {
        std::u16string folder(path, path + length);
        // The folder keeps its trailing separator: "/opt/cb/cardbench" gives "/opt/cb/", so the
        // engine can append the record file's name directly.
        const auto separator = folder.find_last_of(u"/\\");
        if (separator != std::u16string::npos)
            m_engine->SetProgramFolder(folder.substr(0, separator + 1));
    }
    // The grid is laid out once for every channel the boards report.
    m_videoWin.LayoutGrid(m_engine->TotalChannels());
    return TRUE;
}

void CCardbenchDlg::OnSysCommand(UINT id, LPARAM lparam) {
    // The system uses the low four bits of a system command, so the id is compared with those bits
    // masked off.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(id, lparam);
}

void CCardbenchDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Minimised: the icon in the middle of the client area.
    CPaintDC dc(this);
    SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client{};
    GetClientRect(&client);
    // The icon is centred: with a client area 200 wide and a 32-wide icon, x = (200 - 32 + 1) / 2
    // = 84.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

void CCardbenchDlg::OnClose() {
    // Must come before Default(), which ends the dialog and leads to DestroyWindow.
    m_gpio.reset();  // destroys its window
    Default();       // ends the dialog as Cancel does
}

void CCardbenchDlg::ReadTestSettings() {
    m_videoStandard = Checked(IDC_PAL) ? ZKV_STANDARD_PAL : ZKV_STANDARD_NTSC;
    m_previewMode = Checked(IDC_LIVE) ? ZKV_PREVIEW_RAW : ZKV_PREVIEW_DECODED;
    // Preview Capture gives 0 and Play File gives 1. When neither radio is checked, the mode also
    // falls back to 0.
    m_testMode = Checked(IDC_PREVIEW_CAPTURE) ? 0 : (Checked(IDC_PLAY_FILE) ? 1 : 0);
}

void CCardbenchDlg::OnBnClickedPlay() {
    // Settings are read once here. StopTest and ShowStartFailure use this m_testMode, whatever the
    // radios show later.
    CWaitCursor wait;
    ReadTestSettings();
    // Bringing the boards up takes seconds: the controls show it before it starts.
    m_starting = true;
    UpdateControls();
    // Paints the disabled controls now, because the start call that follows blocks the dialog's
    // thread.
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW);
    struct Started {
        bool& starting;
        ~Started() { starting = false; }
    } started{m_starting};
    const HWND video = m_videoWin.GetSafeHwnd();
    int result = 0;
    if (m_testMode == 0) {
        OutputDebugStringA("[Demo]Preview\n");
        result = m_engine->StartPreviewCapture(m_videoStandard, m_previewMode,
                                               m_chkPreview.GetCheck() == BST_CHECKED,
                                               m_chkCapture.GetCheck() == BST_CHECKED, video);
        m_engine->SetOsdAll(Checked(IDC_OSD) ? 1 : 0);
        m_engine->SetMaskAll(Checked(IDC_MASK) ? 1 : 0);
        m_engine->SetMotionDetectionAll(Checked(IDC_MOTION_DETECT) ? 1 : 0);
        m_engine->SetLiveAudio(0, Checked(IDC_LIVE_AUDIO) ? 1 : 0);
    } else {
        result = m_engine->PlayRecordFile(video);
    }
    // Cleared by hand here because the guard only runs at return, and UpdateControls must see the
    // test as started or idle.
    m_starting = false;
    // Only an answer of exactly 1 counts as started; any other value, such as 0 or a negative code
    // from the playback SDK, is a failure.
    if (result == 1) {
        m_running = true;
        UpdateControls();
        return;
    }
    // A start that failed leaves nothing behind that no Stop could reach: channels the engine
    // opened (with their audio) and a file the playback SDK opened are released again. The
    // controls are back in their idle state before the box tells why.
    StopTest();
    m_running = false;
    UpdateControls();
    ShowStartFailure();
}

// The text is the mode's sentence, then a new line and the engine's reason when one is given, e.g.
// "Play File did not start.\nThe record file … does not exist yet…".
void CCardbenchDlg::ShowStartFailure() {
    const std::string reason = m_engine->LastFailure();
    std::string text =
        m_testMode == 0 ? "Preview Capture did not start." : "Play File did not start.";
    if (!reason.empty()) text += "\n" + reason;
    MessageBoxW(m_hWnd, platform::Utf8ToUtf16(text).c_str(), kDialogCaption,
                MB_OK | MB_ICONEXCLAMATION);
}

// Play File stops and then closes the engine's play port. Preview Capture stops previews and
// capture and closes every channel.
void CCardbenchDlg::StopTest() {
    if (m_testMode == 0) {
        m_engine->StopAll();
    } else {
        const int port = m_engine->PlayPort();
        m_engine->KinoStop(port);
        m_engine->KinoCloseFile(port);
    }
}

void CCardbenchDlg::OnBnClickedStop() {
    CWaitCursor wait;
    // With no test running, Stop only refreshes the controls.
    if (m_running) {
        StopTest();
        m_running = false;
    }
    UpdateControls();
}

// Used for controls that have no bound CButton member.
void CCardbenchDlg::Enable(int id, bool enable) {
    ::EnableWindow(::GetDlgItem(m_hWnd, id), enable ? TRUE : FALSE);
}

void CCardbenchDlg::UpdateControls() {
    const bool pc = Checked(IDC_PREVIEW_CAPTURE);
    const bool preview = m_chkPreview.GetCheck() == BST_CHECKED;
    // Play is enabled only when idle, and Stop only when a test is fully up. While starting, both
    // are disabled.
    const bool idle = !m_running && !m_starting;
    m_btnPlay.EnableWindow(idle);
    m_btnStop.EnableWindow(m_running && !m_starting);
    for (int id : {IDC_PREVIEW_CAPTURE, IDC_PLAY_FILE, IDC_PAL, IDC_NTSC}) Enable(id, idle);
    m_chkPreview.EnableWindow(idle && pc);
    m_chkCapture.EnableWindow(idle && pc);
    m_radLive.EnableWindow(idle && pc && preview);
    m_radH264.EnableWindow(idle && pc && preview);
    // The Live and H264 radios show m_previewMode as last read at Play, not the user's last click;
    // before any Play this is ZKV_PREVIEW_RAW.
    m_radLive.SetCheck(m_previewMode == ZKV_PREVIEW_RAW ? BST_CHECKED : BST_UNCHECKED);
    m_radH264.SetCheck(m_previewMode == ZKV_PREVIEW_RAW ? BST_UNCHECKED : BST_CHECKED);
    // The full repaint happens only when idle; while running, the previews are left alone.
    if (!m_running && !m_starting)
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CCardbenchDlg::UpdateModeControls() {
    const bool pc = Checked(IDC_PREVIEW_CAPTURE);
    const bool preview = m_chkPreview.GetCheck() == BST_CHECKED;
    const bool capture = m_chkCapture.GetCheck() == BST_CHECKED;
    m_chkPreview.EnableWindow(!m_running && pc);
    m_chkCapture.EnableWindow(!m_running && pc);
    m_radLive.EnableWindow(!m_running && pc && preview);
    m_radH264.EnableWindow(!m_running && pc && preview);
    // The effect boxes stay enabled while a test runs, because their handlers apply changes to
    // running channels.
    for (int id : {IDC_OSD, IDC_MASK, IDC_MOTION_DETECT, IDC_LIVE_AUDIO}) Enable(id, pc);
    // Play File can always start. Preview Capture needs Preview or Capture checked: with both off,
    // Play is disabled.
    m_btnPlay.EnableWindow(!m_running && (!pc || preview || capture));
}

void CCardbenchDlg::OnBnClickedTestMode() {
    UpdateModeControls();
}

// When no test is running, the box is only read at the next Play.
void CCardbenchDlg::OnBnClickedOsd() {
    if (m_running) m_engine->SetOsdAll(Checked(IDC_OSD) ? 1 : 0);
}

void CCardbenchDlg::OnBnClickedMask() {
    if (m_running) m_engine->SetMaskAll(Checked(IDC_MASK) ? 1 : 0);
}

void CCardbenchDlg::OnBnClickedMotionDetect() {
    if (m_running) m_engine->SetMotionDetectionAll(Checked(IDC_MOTION_DETECT) ? 1 : 0);
}

void CCardbenchDlg::OnBnClickedLiveAudio() {
    // Live audio is always switched on channel 0.
    if (m_running) m_engine->SetLiveAudio(0, Checked(IDC_LIVE_AUDIO) ? 1 : 0);
}

void CCardbenchDlg::OnBnClickedPreviewCapture() {
    // Previewing in H264 mode forces Capture on.
    if (m_chkPreview.GetCheck() == BST_CHECKED && m_radH264.GetCheck() == BST_CHECKED)
        m_chkCapture.SetCheck(BST_CHECKED);
    UpdateModeControls();
}

void CCardbenchDlg::OnBnClickedH264() {
    // Unlike the Preview and Capture boxes, this does not recompute the enable states.
    if (m_chkPreview.GetCheck() == BST_CHECKED && m_radH264.GetCheck() == BST_CHECKED)
        m_chkCapture.SetCheck(BST_CHECKED);
}

void CCardbenchDlg::OnBnClickedTestGpio() {
    // The modeless GPIO dialog is created on the first click and kept. Later clicks only show it
    // again, until OnClose, DestroyWindow or the destructor drops it.
    if (!m_gpio) {
        m_gpio = std::make_unique<CGPIODlg>();
        // The engine pointer is handed over before Create, so the dialog has it from its first
        // message.
        m_gpio->SetEngine(m_engine.get());
        m_gpio->Create(GpioDialogTemplate(), nullptr);
    }
    if (m_gpio) m_gpio->ShowWindow(SW_SHOW);
}

BOOL CCardbenchDlg::DestroyWindow() {
    // The test is stopped before the window goes, so no open channel, capture or play port
    // outlives the dialog.
    if (m_running) {
        StopTest();
        m_running = false;
    }
    // The GPIO dialog goes however this dialog ends, not only at WM_CLOSE.
    m_gpio.reset();
    return CDialog::DestroyWindow();
}

}  // namespace cardbench
