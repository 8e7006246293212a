// The framework's control objects: CButton's check state, CComboBox's items, and CEdit's runtime
// class. Each call is a message to the control, on the control's thread.
#include <string>

#include "ui/afxwin.h"

// CEdit's runtime class links to CWnd's as its base, so IsKindOf walks from an edit object to CWnd
// and then on to CCmdTarget.
const CRuntimeClass CEdit::classCEdit = {"CEdit", &CWnd::classCWnd};

// Returns whatever the control answers to BM_GETCHECK, narrowed to int; the object adds no state
// of its own.
int CButton::GetCheck() const {
    return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0));
}
void CButton::SetCheck(int check) {
    ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0);
}

// The string's buffer is handed over by pointer only for the length of the send, and the result is
// the control's answer cast to int.
int CComboBox::AddString(const std::u16string& text) {
    return static_cast<int>(
        ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
int CComboBox::GetCount() const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0));
}
int CComboBox::GetCurSel() const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0));
}
// The index is cast to WPARAM as it is, so a negative index reaches the control as a large
// unsigned value.
int CComboBox::SetCurSel(int index) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(
        ::SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index),
                                           static_cast<LPARAM>(data)));
}
// Two sends: the length first, then the text. A negative length gives an empty string. Otherwise
// the buffer holds one more character for the terminator the control writes, and is then cut back;
// for a length of 5 the buffer is 6 and the result 5.
std::u16string CComboBox::GetLBText(int index) const {
    const LRESULT length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return {};
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    ::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}
void CComboBox::ResetContent() {
    ::SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
}
