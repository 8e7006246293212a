// Modules: the main program and the shared libraries loaded into the process. An HMODULE is the
// loader's handle of a library (the main program has one too); the handles this layer gave out
// are known, and any other value is refused with ERROR_MOD_NOT_FOUND. File names are the
// absolute POSIX paths of the files, in UTF-16.
#pragma once

#include "win32/types.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

using FARPROC = INT_PTR (*)();

// The module's file name (NULL = the main program), truncated to `size` units with its
// terminator when it does not fit: then the result is `size` and the last error
// ERROR_INSUFFICIENT_BUFFER. Otherwise the result is the length without the terminator.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
#define GetModuleFileName GetModuleFileNameW

// NULL = the main program; otherwise a loaded module by its full path or its file name.
HMODULE GetModuleHandleW(LPCWSTR name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside the module wanted.
// Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT the module's count goes up (FreeLibrary).
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW

// Loads a shared library by path (a name without a slash is searched as the loader searches).
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE LoadLibraryA(LPCSTR path);
#define LoadLibrary LoadLibraryW
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
