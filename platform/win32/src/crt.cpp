// The C runtime's file access test, a stream's descriptor and its commit.
#include "win32/crt.h"

#include <unistd.h>

#include <string>

#include "win32/strings.h"

// Only the write bit 2 and read bit 4 are accepted, and 0 tests existence alone; the UTF-16 path
// becomes UTF-8 with backslashes turned into slashes, and an empty result answers -1.
int _waccess(const WCHAR* path, int mode) {
    if (!path || (mode & ~6) != 0) return -1;
    std::string native =
        platform::Utf16ToUtf8(std::u16string_view(path, platform::WideLength(path)));
    if (native.empty()) return -1;
    for (char& c : native)
        if (c == '\\') c = '/';
    int how = F_OK;
    if (mode & 2) how |= W_OK;
    if (mode & 4) how |= R_OK;
    return ::access(native.c_str(), how) == 0 ? 0 : -1;
}

int _fileno(std::FILE* stream) {
    return stream ? ::fileno(stream) : -1;
}

int _commit(int descriptor) {
    return ::fsync(descriptor) == 0 ? 0 : -1;
}
