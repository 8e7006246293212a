// cardbench: the dialog program that tries the kit on a machine with boards.
#include "cardbench_app.h"

namespace {

// The one application object, made before main runs.
cardbench::CCardbenchApp theApp;

}  // namespace

int main() {
    return AfxWinMain();
}
