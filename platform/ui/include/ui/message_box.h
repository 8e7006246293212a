// Message boxes: MessageBoxW, MessageBoxA and the framework's AfxMessageBox, behind one hook.
// A hook, when set, gets every box (its owner, caption, text and kind) and gives the answer;
// without one, a display shows a real modal box on the calling thread; without either, the box
// answers the safe button (OK for a notice, No for a yes/no question, Cancel where there is one)
// and its caption and text go to the debugger output as one line.
#pragma once

#include <functional>
#include <string>

#include "ui/user.h"

// Buttons.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
// Default button and modality.
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

// A NULL caption is "Error". The button pressed (IDOK, IDCANCEL, IDYES, IDNO, ...).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Texts in the ANSI code page.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxW

// The framework's form: captioned with the application's name, or, in a library without an
// application object, with the host program's full path; owned by the application's main
// window; without an icon in `type`, an OK or OK/Cancel box (and Abort/Retry/Ignore or
// Retry/Cancel) shows the exclamation icon and a Yes/No box the question icon.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT help_id = 0);
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT help_id = 0);

namespace platform::ui {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::u16string caption;
    std::u16string text;
    UINT type = MB_OK;  // buttons, icon, default button and modality as given
};

// Called on the thread that asks, with no lock held (boxes of several threads may be asked at
// once). Returns the previous hook; an empty hook removes it.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The answer a box gives when nobody can answer it.
int SafeMessageBoxAnswer(UINT type);

// The box as a display shows it, created hidden, owned by the request's owner: its text, icon
// and buttons (the default one as `type` says); a button ends it with its id. For pictures of a
// box; MessageBoxW runs it modally.
HWND CreateMessageBoxWindow(const MessageBoxRequest& request);

}  // namespace platform::ui
