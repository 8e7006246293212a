// The About box (template 100).
#pragma once

#include "ui/afxwin.h"

namespace cardbench {

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
};

}  // namespace cardbench
