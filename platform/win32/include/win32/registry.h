// The registry: a persistent, hierarchical store of named values under the predefined roots.
// Key and value names are case-insensitive and case-preserving; value data are kept byte for byte
// with their type. The store is one file (see platform::RegistryPath), reread when another user
// changed it and rewritten atomically (temporary file, then rename) under a file lock, so threads
// and processes may use it at once. Every call is safe from any thread.
//
// HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\Software\Classes. Key handles name a path:
// a handle whose key was deleted answers ERROR_KEY_DELETED. Access rights of a handle are
// honoured (a key opened for reading cannot set values); there are no per-root permissions.
#pragma once

#include <filesystem>

#include "win32/types.h"

using LSTATUS = LONG;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

// Access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu

// RegCreateKeyEx options and dispositions. Volatile keys are stored like the others.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// A subkey path is a sequence of names separated by backslashes; an empty or NULL path names the
// key itself. Names are at most 255 units (key) and 16383 units (value); NULL or "" as a value
// name is the key's default value.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
// Opens the subkey, creating it and every missing key above it. `disposition` (may be NULL)
// receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
// Closing a predefined root succeeds and does nothing.
LSTATUS RegCloseKey(HKEY key);

// Stores `size` bytes of `data` as the value, replacing any value of that name.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
// The A form converts REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data from the ANSI code page.
LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
// Reads a value. `type` and `data` may be NULL. With `data` NULL and `size` set, *size receives
// the value's byte count. A buffer smaller than the value gets ERROR_MORE_DATA, nothing copied,
// and *size the needed count. A missing value: ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
// Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED otherwise).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
// Deletes the subkey with everything below it; with `sub_key` NULL, the key's values and
// subkeys, keeping the key.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
// Subkeys enumerate in the order of their names (case-insensitive), values in the order they
// were first set. `capacity` counts units with the terminator; on success it receives the
// length without it. No class or last-write time is kept: `key_class` receives an empty string
// and `last_write_time` (a FILETIME, may be NULL) zero.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD capacity, LPDWORD reserved,
                      LPWSTR key_class, LPDWORD class_capacity, void* last_write_time);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD capacity, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD size);

#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegSetValueEx RegSetValueExW
#define RegQueryValueEx RegQueryValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteTree RegDeleteTreeW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW

namespace platform {

// The store's file. Chosen once, at first use: $ZKV_REGISTRY_PATH when set and not empty, else
// $XDG_CONFIG_HOME/zkv/registry, else $HOME/.config/zkv/registry. Missing folders are created at
// the first write; a missing file is an empty store.
std::filesystem::path RegistryPath();
// Points the process's registry at another file from now on (open key handles follow it) and
// returns the previous path. For tests and tools.
std::filesystem::path SetRegistryPath(std::filesystem::path path);

}  // namespace platform
