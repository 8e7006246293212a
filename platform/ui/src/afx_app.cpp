// The framework's application object: the one CWinApp of the process (any thread may ask for it),
// its message loop run on the main thread, AfxWinMain, and the wait cursor.
#include <atomic>

#include "ui/afxwin.h"
#include "ui_internal.h"

namespace {

std::atomic<CWinApp*> g_app{nullptr};

}  // namespace

CWinApp::CWinApp(const char16_t* app_name) {
    if (app_name) m_strAppName = app_name;
    g_app = this;
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

const MessageMap& CWinApp::ClassMessageMap() {
    static const MessageMap map{&CCmdTarget::ClassMessageMap(),
                                {CommandEntry<CWinApp>(ID_HELP, &CWinApp::OnHelp)}};
    return map;
}

int CWinApp::Run() {
    platform::ui::detail::RunMessageLoop([] { return false; });
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the loop posted it again
    return ExitInstance();
}

void CWinApp::SetRegistryKey(const char16_t* key) {
    m_strRegistryKey = key ? key : u"";
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(id));
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = g_app.load();
    return app ? app->m_pMainWnd : nullptr;
}

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

void AfxEnableControlContainer() {}

CWaitCursor::CWaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

CWaitCursor::~CWaitCursor() {
    SetCursor(previous_);
}
