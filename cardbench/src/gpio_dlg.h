// The modeless "GPIO Setting" dialog: the eight GPIO pins of one opened board, each as a port
// (CPortCtrl) with its direction, the level an input reads and the level to drive on an output,
// written to the board by "&Apply". The pins are read at start, after every Apply and after
// every board change, through the board SDK's GPIO exports, on the dialog's thread.
#pragma once

#include "resource.h"
#include "engine.h"
#include "ui/afxwin.h"

namespace cardbench {

// The four controls of one port, the dialog's (not owned).
class CPortCtrl {
  public:
    virtual ~CPortCtrl() = default;
    // Stores the controls and fills the level list from the level table ("ON" 1, "OFF" 0, each
    // with its level as item data; the list sorts them), selecting item 1.
    void Attach(CButton* in, CButton* out, CEdit* value, CComboBox* level);
    // An input (direction nonzero): In checked, the value box shown with "ON" or "OFF". An
    // output: Out checked, the level list shown with the item of `level` selected.
    void Show(int direction, int level);
    // The level an output is to drive: 1 when the selected item's data is 1, else 0.
    int ChosenLevel() const;

    CButton* in_radio = nullptr;
    CButton* out_radio = nullptr;
    CEdit* value_box = nullptr;
    CComboBox* level_list = nullptr;
};

class CGPIODlg : public CDialog {
  public:
    CGPIODlg();
    ~CGPIODlg() override;

    static const CRuntimeClass classCGPIODlg;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCGPIODlg; }
    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    // Set by the main dialog right after construction; while it is null the dialog reads and
    // writes no pin.
    void SetEngine(ITestEngine* engine) { engine_ = engine; }
    int board() const { return board_; }

    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;

    void AttachPorts();
    // The opened boards, 0 to (total channels / 4) - 1: GPIO board indexes count opened boards.
    void FillBoardList();
    void RefreshPorts();
    void OnBnClickedApply();
    void OnBnClickedPort(int port);
    void OnCbnSelchangeBoard();

    CComboBox m_boardList;
    CPortCtrl ports[kPorts];

  private:
    int OnCreate(LPCREATESTRUCTW create);

    CButton in_[kPorts], out_[kPorts];
    CEdit value_[kPorts];
    CComboBox level_[kPorts];
    ITestEngine* engine_ = nullptr;
    int board_ = -1;
};

}  // namespace cardbench
