// The file-extension keys through which a graph's AddSourceFilter chooses the reader:
// HKEY_CLASSES_ROOT\Media Type\Extensions\<extension> with the value "Source Filter", the class
// identifier in registry form as a narrow string with its terminator. The reader owns ".vexa";
// ".MPG" and ".mp4" are taken over only on an explicit request, since every such file on the
// machine would then be opened by it. Removal touches a key only while it names the class.
#pragma once

#include <string_view>
#include <vector>

#include "com/com.h"

namespace zkv::recsource {

inline constexpr const char16_t* kOwnExtension = u".vexa";
inline constexpr const char16_t* kOptionalExtensions[] = {u".MPG", u".mp4"};

// Writes the key of `extension` naming `clsid`; the registry's failure as an HRESULT.
HRESULT RegisterExtension(std::u16string_view extension, REFCLSID clsid);
// Removes "Source Filter" from the key of `extension` when it names `clsid`, and the key itself
// when nothing else is left in it. S_OK also when the key is missing or names another class.
HRESULT UnregisterExtension(std::u16string_view extension, REFCLSID clsid);
// The optional extensions named in `text` (separated by commas or spaces, compared without
// regard to case); false for an empty list or a name that is not one of them.
bool ParseOptionalExtensions(std::u16string_view text, std::vector<std::u16string_view>* out);

}  // namespace zkv::recsource
