#include "cardbench_app.h"

#include "cardbench_dlg.h"

namespace cardbench {

BOOL CCardbenchApp::InitInstance() {
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&init);
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey(u"Local AppWizard-Generated Applications");  // the program stores nothing
    {
        CCardbenchDlg dialog(CreateTestEngine());  // the boards come up now
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    return FALSE;  // the program ends without a message loop of its own
}

}  // namespace cardbench
