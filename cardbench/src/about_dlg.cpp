/*
 * Builds the About box from the template that AboutDialogTemplate returns.
 */
#include "about_dlg.h"

#include "resources.h"

namespace cardbench {

CAboutDlg::CAboutDlg() : CDialog(AboutDialogTemplate()) {}

}  // namespace cardbench
