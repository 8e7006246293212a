// The main dialog (template 102): the video area every channel previews into, the choice
// between previewing and capturing all channels ("Preview Capture") and playing the record file
// back ("Play File"), the video standard and preview mode, Play and Stop, the OSD, mask, motion
// and live-audio boxes, and "Test GPIO". It owns the test engine, which it drives, and the video
// window. A test that does not start leaves the controls idle and shows a box with the reason
// the engine gives. Everything runs on the dialog's thread.
#pragma once

#include <memory>

#include "gpio_dlg.h"
#include "engine.h"
#include "ui/afxwin.h"
#include "video_win.h"

namespace cardbench {

// The caption of the dialog's own message boxes.
inline constexpr char16_t kDialogCaption[] = u"cardbench";

class CCardbenchDlg : public CDialog {
  public:
    explicit CCardbenchDlg(std::unique_ptr<ITestEngine> engine, CWnd* parent = nullptr);
    ~CCardbenchDlg() override;

    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    // Stops a running test first.
    BOOL DestroyWindow() override;
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;

    void OnBnClickedPlay();
    void OnBnClickedStop();
    void OnBnClickedTestMode();
    void OnBnClickedOsd();
    void OnBnClickedMask();
    void OnBnClickedMotionDetect();
    void OnBnClickedLiveAudio();
    void OnBnClickedPreviewCapture();
    void OnBnClickedTestGpio();
    void OnBnClickedH264();
    void OnBnClickedLive() {}

    bool running() const { return m_running; }
    int test_mode() const { return m_testMode; }
    CVideoWin& video() { return m_videoWin; }
    CGPIODlg* gpio() { return m_gpio.get(); }
    ITestEngine& engine() { return *m_engine; }

  private:
    void OnSysCommand(UINT id, LPARAM lparam);
    void OnPaint();
    void OnClose();
    void ReadTestSettings();
    void UpdateControls();
    void UpdateModeControls();
    // What Stop does for the test mode read at Play.
    void StopTest();
    // The box that tells why the test did not start (the engine's LastFailure).
    void ShowStartFailure();
    bool Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }
    void Enable(int id, bool enable);

    // The engine goes last: declared first, it outlives the controls and the video window.
    std::unique_ptr<ITestEngine> m_engine;
    HICON m_hIcon;
    int m_testMode = 0;
    bool m_running = false;
    // Play is bringing the boards up or opening the file: every control that starts or stops a
    // test is disabled, so that the dialog says it is busy (with the wait cursor) until it is up.
    bool m_starting = false;
    CButton m_btnPlay;
    CButton m_btnStop;
    int m_videoStandard = ZKV_STANDARD_PAL;
    int m_previewMode = ZKV_PREVIEW_RAW;
    std::unique_ptr<CGPIODlg> m_gpio;
    CVideoWin m_videoWin;
    CButton m_chkPreview;
    CButton m_chkCapture;
    CButton m_radLive;
    CButton m_radH264;
};

}  // namespace cardbench
