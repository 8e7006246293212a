// The demo program's application: it shows the main dialog modally and ends when it closes.
#pragma once

#include "ui/afxwin.h"

namespace cardbench {

class CCardbenchApp : public CWinApp {
  public:
    BOOL InitInstance() override;
};

}  // namespace cardbench
