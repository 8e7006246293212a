/* The Windows types that the kit's C interfaces take, with the sizes they have on Windows: BYTE,
 * WORD, DWORD, LONG, UINT and BOOL are fixed-width (LONG and DWORD are 32-bit, although Linux's
 * long is 64-bit), WCHAR is a UTF-16 code unit (Linux's wchar_t is 32-bit), handles, WPARAM,
 * LPARAM and LRESULT are pointer-sized. RECT is four 32-bit LONGs, as on Windows: a RECT written
 * with `long` fields has another layout and is not one. Usable from C99, C11 and C++. */
#ifndef ZKV_WIN32_TYPES_H
#define ZKV_WIN32_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "zkv/export.h"

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef char CHAR;
#ifdef __cplusplus
typedef char16_t WCHAR; /* u"text" is a WCHAR string */
#else
typedef uint16_t WCHAR; /* u"text" (C11) is one too */
#endif
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;

typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

typedef void* HANDLE;
/* A window: made by CreateWindowEx or ZKV_CreateWindowInX11 (zkv/window.h). */
struct HWND__;
typedef struct HWND__* HWND;
struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* A rectangle in pixels: left and top inside it, right and bottom just outside. */
typedef struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

typedef struct POINT {
    LONG x;
    LONG y;
} POINT;

ZKV_STATIC_ASSERT(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WCHAR) == 2,
                  "DWORD, LONG and WCHAR have their Windows sizes");
ZKV_STATIC_ASSERT(sizeof(RECT) == 16, "RECT is four 32-bit LONGs");
ZKV_STATIC_ASSERT(sizeof(POINT) == 8, "POINT is two 32-bit LONGs");

#endif /* ZKV_WIN32_TYPES_H */
