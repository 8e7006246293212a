// The demo program's dialog templates and strings.
#pragma once

#include <string>

#include "ui/dialog_template.h"

namespace cardbench {

const platform::ui::DialogTemplate& MainDialogTemplate();   // 102, "cardbench"
const platform::ui::DialogTemplate& AboutDialogTemplate();  // 100, "About cardbench"
const platform::ui::DialogTemplate& GpioDialogTemplate();   // 129, "GPIO Setting"
// A string resource; empty when there is none with that number.
std::u16string LoadResourceString(int id);

}  // namespace cardbench
