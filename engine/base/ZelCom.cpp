#include "ZelCom.h"

#include <stdlib.h>
#include <string.h>

#include "Os/ZelOsCom.h"
#include "ZelLog.h"

// Live guards on the calling thread; every thread starts at 0.
static thread_local ZelInt32 t_guardCount = 0;
static ZelInt32 s_comLogCategory = ZEL_LOG_CATEGORY_INVALID;

#define ZEL_COM_LOG_ERROR(function, ...) \
    ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, s_comLogCategory, __FILE__, __LINE__, function, __VA_ARGS__)

ZelBool ZelComInitialize(void)
{
    t_guardCount = 0;
    s_comLogCategory = ZelLogRegisterCategory("ZelCom", "Microsoft COM apartment mode handling");
    return s_comLogCategory != ZEL_LOG_CATEGORY_INVALID;
}

void ZelComUninitialize(void)
{
    s_comLogCategory = ZEL_LOG_CATEGORY_INVALID;
}

ZelBool ZelComEnter(ZelInt32 mode)
{
    ZelOsHresult hr = ZelOsCoInitializeEx(mode == ZEL_COM_MODE_SINGLE ? ZEL_OS_COINIT_APARTMENTTHREADED
                                                                      : ZEL_OS_COINIT_MULTITHREADED);
    if (hr == ZEL_OS_S_OK || hr == ZEL_OS_S_FALSE)
        return ZEL_TRUE;
    if (hr == ZEL_OS_RPC_E_CHANGED_MODE)
        ZEL_COM_LOG_ERROR("ZelComEnter",
                          "The current thread is already initialized to a different COM apartment mode.  See "
                          "CoInitializeEx in Microsoft's COM Reference Guide for details.");
    else
        ZEL_COM_LOG_ERROR("ZelComEnter", "Failed to initialize the current thread's COM apartment mode (error=%u).",
                          (unsigned)hr);
    return ZEL_FALSE;
}

void ZelComLeave(void)
{
    ZelInt32 count = t_guardCount;
    ZelOsCoUninitialize();
    if (count != 0)
        ZEL_COM_LOG_ERROR("ZelComLeave",
                          "ZelComLeave executed with %d ZelComGuard's still outstanding (missing ZelComGuardDestruct "
                          "calls?).",
                          (int)count);
}

ZelBool ZelComIsInitialized(void)
{
    ZelUintPtr token = 0;
    return ZelOsCoGetContextToken(&token) == ZEL_OS_S_OK;
}

// Asks for the apartment the guard demands: S_FALSE means the thread already
// had it (the guard now holds one more reference); S_OK means it had none,
// which is undone at once.
static ZelComGuard *ZelComGuardCheck_(ZelComGuard *guard, ZelUint32 coinit, const char *function,
                                      const char *notInitializedText, const char *wrongModeText)
{
    guard->holdsNoReference = 0;
    ZelOsHresult hr = ZelOsCoInitializeEx(coinit);
    if (hr == ZEL_OS_S_FALSE)
        return guard;
    if (hr == ZEL_OS_S_OK) {
        ZelOsCoUninitialize();
        ZEL_COM_LOG_ERROR(function, "%s", notInitializedText);
    } else if (hr == ZEL_OS_RPC_E_CHANGED_MODE) {
        ZEL_COM_LOG_ERROR(function, "%s", wrongModeText);
    } else {
        ZEL_COM_LOG_ERROR(function, "Failed to initialize the current thread's COM apartment mode (error=%u).",
                          (unsigned)hr);
    }
    return nullptr;
}

ZelComGuard *ZelComGuardConstructSingle(ZelComGuard *guard)
{
    return ZelComGuardCheck_(
        guard, ZEL_OS_COINIT_APARTMENTTHREADED, "ZelComGuardConstructSingle",
        "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment mode must be "
        "initialized to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for "
        "details.",
        "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM apartment mode "
        "to COINIT_APARTMENTTHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.");
}

ZelComGuard *ZelComGuardConstructMulti(ZelComGuard *guard)
{
    return ZelComGuardCheck_(
        guard, ZEL_OS_COINIT_MULTITHREADED, "ZelComGuardConstructMulti",
        "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment mode must be "
        "initialized to COINIT_MULTITHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.",
        "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM apartment mode "
        "to COINIT_MULTITHREADED.  See CoInitializeEx in Microsoft's COM Reference Guide for details.");
}

ZelComGuard *ZelComGuardConstructAny(ZelComGuard *guard)
{
    guard->holdsNoReference = 1;
    if (ZelComIsInitialized())
        return guard;
    ZEL_COM_LOG_ERROR("ZelComGuardConstructAny",
                      "The current thread is not initialized to a COM apartment mode. See CoInitializeEx in "
                      "Microsoft's COM Reference Guide for details.");
    return nullptr;
}

ZelComGuard *ZelComGuardConstructWithMode(ZelComGuard *guard, ZelInt32 mode)
{
    ZelComGuard *result;
    switch (mode) {
    case ZEL_COM_MODE_SINGLE:
        result = ZelComGuardConstructSingle(guard);
        break;
    case ZEL_COM_MODE_MULTI:
        result = ZelComGuardConstructMulti(guard);
        break;
    case ZEL_COM_MODE_ANY:
        result = ZelComGuardConstructAny(guard);
        break;
    default:
        return nullptr;
    }
    if (result)
        t_guardCount++;
    return result;
}

ZelComGuard *ZelComGuardConstruct(ZelComGuard *guard)
{
    ZelInt32 mode = ZEL_COM_MODE_MULTI;
    const char *text = getenv("SARVO_COM_MODE");
    if (text && strcmp(text, "any") == 0)
        mode = ZEL_COM_MODE_ANY;
    else if (text && strcmp(text, "single") == 0)
        mode = ZEL_COM_MODE_SINGLE;
    return ZelComGuardConstructWithMode(guard, mode);
}

void ZelComGuardDestruct(ZelComGuard *guard)
{
    if (!guard->holdsNoReference)
        ZelOsCoUninitialize();
    if (t_guardCount > 0)
        t_guardCount--;
    else
        ZEL_COM_LOG_ERROR("ZelComGuardDestruct",
                          "The current thread called ZelComGuardDestruct more times than "
                          "ZelComGuardConstruct[WithMode].");
}

ZelInt32 ZelComGetGuardCount(void)
{
    return t_guardCount;
}
