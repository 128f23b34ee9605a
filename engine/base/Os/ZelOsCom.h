// COM apartments as per-thread state.
//
// Each thread has no apartment until it enters one; entering again with the
// same mode adds a reference, entering with the other mode is refused, and
// every successful entry is balanced by one leave. Results are the system's
// HRESULT values, so the apartment checks above this layer read as they would
// against the real calls.
#ifndef ZEL_OS_COM_H
#define ZEL_OS_COM_H

#include "ZelTypes.h"

typedef ZelInt32 ZelOsHresult;

#define ZEL_OS_S_OK ((ZelOsHresult)0)
#define ZEL_OS_S_FALSE ((ZelOsHresult)1)
#define ZEL_OS_E_INVALIDARG ((ZelOsHresult)0x80070057u)
#define ZEL_OS_RPC_E_CHANGED_MODE ((ZelOsHresult)0x80010106u)
#define ZEL_OS_CO_E_NOTINITIALIZED ((ZelOsHresult)0x800401F0u)

#define ZEL_OS_COINIT_MULTITHREADED 0x0
#define ZEL_OS_COINIT_APARTMENTTHREADED 0x2

// S_OK: the thread had no apartment and now has one; S_FALSE: it already had
// this one (one more reference); RPC_E_CHANGED_MODE: it has the other one.
ZelOsHresult ZelOsCoInitializeEx(ZelUint32 coinit);
// Drops one reference; the last one leaves the apartment.
void ZelOsCoUninitialize(void);
// S_OK when the calling thread is in an apartment, else CO_E_NOTINITIALIZED.
ZelOsHresult ZelOsCoGetContextToken(ZelUintPtr *token);

#endif  // ZEL_OS_COM_H
