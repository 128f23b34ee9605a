#include "Os/ZelOsCom.h"

namespace {

// The calling thread's apartment: how many entries it holds and in which
// mode. No entry means no apartment.
struct Apartment
{
    ZelInt32 references;
    ZelUint32 coinit;
};

thread_local Apartment t_apartment = {0, 0};

}  // namespace

ZelOsHresult ZelOsCoInitializeEx(ZelUint32 coinit)
{
    if (coinit != ZEL_OS_COINIT_MULTITHREADED && coinit != ZEL_OS_COINIT_APARTMENTTHREADED)
        return ZEL_OS_E_INVALIDARG;
    if (t_apartment.references == 0) {
        t_apartment.references = 1;
        t_apartment.coinit = coinit;
        return ZEL_OS_S_OK;
    }
    if (t_apartment.coinit != coinit)
        return ZEL_OS_RPC_E_CHANGED_MODE;
    t_apartment.references++;
    return ZEL_OS_S_FALSE;
}

void ZelOsCoUninitialize(void)
{
    if (t_apartment.references > 0)
        t_apartment.references--;
}

ZelOsHresult ZelOsCoGetContextToken(ZelUintPtr *token)
{
    if (t_apartment.references == 0)
        return ZEL_OS_CO_E_NOTINITIALIZED;
    if (token)
        *token = (ZelUintPtr)&t_apartment;
    return ZEL_OS_S_OK;
}
