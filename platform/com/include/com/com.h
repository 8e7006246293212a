// COM initialisation of a thread: CoInitializeEx enters an apartment (single-threaded or
// multithreaded) and counts the calls; each successful call is balanced by CoUninitialize, and
// the thread leaves the apartment when its count returns to zero. This header also brings in the
// rest of the COM layer: class objects and servers, task memory, GUID strings and the Running
// Object Table.
#pragma once

#include "com/classes.h"
#include "com/guid.h"
#include "com/rot.h"
#include "com/taskmem.h"
#include "com/unknown.h"
#include "win32/types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)

// S_OK the first time on a thread, S_FALSE when the thread is already in that apartment (the
// count goes up in both cases), RPC_E_CHANGED_MODE when it is in the other one (no count).
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
HRESULT CoInitialize(LPVOID reserved);  // the single-threaded apartment
// Balances one successful CoInitializeEx; an unbalanced call does nothing.
void CoUninitialize();

enum APTTYPE { APTTYPE_CURRENT = -1, APTTYPE_STA = 0, APTTYPE_MTA = 1, APTTYPE_MAINSTA = 3 };
enum APTTYPEQUALIFIER { APTTYPEQUALIFIER_NONE = 0 };
// The calling thread's apartment; CO_E_NOTINITIALIZED outside one.
HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);
