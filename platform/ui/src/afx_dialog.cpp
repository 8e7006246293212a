// The framework's dialogs: DDX_Control, and CDialog made from a dialog template, modal (its own
// loop, with the owner disabled) or modeless, with OK and Cancel ending it. A dialog object is
// used on its dialog's thread.
#include <string>

#include "ui/afxwin.h"
#include "ui_internal.h"
#include "win32/debug.h"

using platform::ui::detail::RunModal;
using platform::ui::detail::SetCreationHook;

const CRuntimeClass CDialog::classCDialog = {"CDialog", &CWnd::classCWnd};

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
    if (!exchange || !exchange->m_pDlgWnd || control.m_hWnd) return;
    const HWND item = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, id);
    if (!item || !control.SubclassWindow(item)) {
        const std::string line = "DDX_Control: no control " + std::to_string(id) + "\n";
        OutputDebugStringA(line.c_str());
    }
}

CDialog::CDialog(const platform::ui::DialogTemplate& dialog, CWnd* parent)
    : m_lpDialogTemplate(&dialog), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

const MessageMap& CDialog::ClassMessageMap() {
    static const MessageMap map{
        &CWnd::ClassMessageMap(),
        {
            MessageEntry<CDialog>(
                WM_INITDIALOG,
                [](CDialog& dialog, WPARAM, LPARAM) -> LRESULT { return dialog.OnInitDialog(); }),
            CommandEntry<CDialog>(IDOK, &CDialog::OnOK),
            CommandEntry<CDialog>(IDCANCEL, &CDialog::OnCancel),
        }};
    return map;
}

HWND CDialog::CreateFrom(const platform::ui::DialogTemplate& dialog, HWND owner) {
    if (m_hWnd) return nullptr;
    SetCreationHook([this](HWND window) { Attach(window); });
    const HWND window = platform::ui::CreateDialogFromTemplate(dialog, owner, nullptr, 0);
    SetCreationHook(nullptr);
    return window;
}

// A dialog without a parent is owned by the application's main window, or else by the window
// the thread is active in.
static HWND OwnerFor(CWnd* self, CWnd* parent) {
    if (parent) return parent->m_hWnd;
    CWnd* main = AfxGetMainWnd();
    if (main && main != self && main->m_hWnd) return main->m_hWnd;
    const HWND active = GetActiveWindow();
    return active != self->m_hWnd ? active : nullptr;
}

INT_PTR CDialog::DoModal() {
    const HWND owner = OwnerFor(this, m_pParentWnd);
    const HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    const bool disabled = platform::ui::detail::DisableOwner(root);
    const HWND window = CreateFrom(*m_lpDialogTemplate, root);
    if (!window) {
        if (disabled) ::EnableWindow(root, TRUE);
        return -1;
    }
    const INT_PTR result = RunModal(window, root, disabled);
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(CWnd* parent) {
    return Create(*m_lpDialogTemplate, parent);
}

BOOL CDialog::Create(const platform::ui::DialogTemplate& dialog, CWnd* parent) {
    m_lpDialogTemplate = &dialog;
    if (parent) m_pParentWnd = parent;
    return CreateFrom(dialog, OwnerFor(this, parent)) ? TRUE : FALSE;
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
