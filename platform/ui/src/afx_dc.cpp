// The framework's drawing objects: GDI objects and brushes, CDC over a device context, and the
// paint and client contexts that take and give back their window's context. Used on the thread
// that paints.
#include "ui/afxwin.h"

// Without a handle nothing is called and FALSE comes back. The handle is cleared whatever
// ::DeleteObject returns, so a second call returns FALSE.
BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

// Any brush already held is deleted first, so replacing one does not leave the old handle behind;
// FALSE when creation gives a null handle.
BOOL CBrush::CreateSolidBrush(COLORREF color) {
    DeleteObject();
    m_hObject = reinterpret_cast<HGDIOBJ>(::CreateSolidBrush(color));
    return m_hObject ? TRUE : FALSE;
}

// A null object selects nothing and returns null rather than reaching ::SelectObject.
HGDIOBJ CDC::SelectObject(CGdiObject* object) {
    return object ? ::SelectObject(m_hDC, object->m_hObject) : nullptr;
}
HGDIOBJ CDC::SelectObject(HGDIOBJ object) {
    return ::SelectObject(m_hDC, object);
}
BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    return ::Rectangle(m_hDC, left, top, right, bottom);
}
BOOL CDC::Rectangle(LPCRECT rect) {
    return rect ? ::Rectangle(m_hDC, rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}
void CDC::FillRect(LPCRECT rect, CBrush* brush) {
    if (brush) ::FillRect(m_hDC, rect, *brush);
}
COLORREF CDC::SetTextColor(COLORREF color) {
    return ::SetTextColor(m_hDC, color);
}
COLORREF CDC::SetBkColor(COLORREF color) {
    return ::SetBkColor(m_hDC, color);
}
int CDC::SetBkMode(int mode) {
    return ::SetBkMode(m_hDC, mode);
}
// The text is drawn with its explicit size, not up to a terminator.
BOOL CDC::TextOut(int x, int y, const std::u16string& text) {
    return ::TextOutW(m_hDC, x, y, text.c_str(), static_cast<int>(text.size()));
}
BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    return ::DrawIcon(m_hDC, x, y, icon);
}

// BeginPaint runs here and EndPaint in the destructor, so the object must live for the whole of
// the painting it brackets.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = BeginPaint(m_hWnd, &m_ps);
}
// EndPaint is skipped when BeginPaint gave no context.
CPaintDC::~CPaintDC() {
    if (m_hDC) EndPaint(m_hWnd, &m_ps);
}

// GetDC and ReleaseDC are paired by the object's lifetime; the release happens only when a context
// was obtained.
CClientDC::CClientDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = GetDC(m_hWnd);
}
CClientDC::~CClientDC() {
    if (m_hDC) ReleaseDC(m_hWnd, m_hDC);
}
