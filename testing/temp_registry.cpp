/*
 * Points the registry at a file in its own TempDir, and restores the previous path on destruction
 * before that folder is removed.
 */
#include "testing/temp_registry.h"

#include "win32/registry.h"

namespace testing_support {

// dir_ is declared before path_, so the folder exists by the time path_ is built from it.
TempRegistry::TempRegistry()
    : path_(dir_.path() / "registry"), previous_(platform::SetRegistryPath(path_)) {}

TempRegistry::~TempRegistry() {
    platform::SetRegistryPath(previous_);
}

}  // namespace testing_support
