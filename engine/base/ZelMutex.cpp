#include "ZelMutex.h"

ZelMutex *ZelMutexConstruct(ZelMutex *mutex)
{
    return ZelOsCriticalSectionInit(&mutex->cs) ? mutex : nullptr;
}

void ZelMutexDestruct(ZelMutex *mutex)
{
    ZelOsCriticalSectionDelete(&mutex->cs);
}

void ZelMutexLock(ZelMutex *mutex)
{
    ZelOsCriticalSectionEnter(&mutex->cs);
}

void ZelMutexUnlock(ZelMutex *mutex)
{
    ZelOsCriticalSectionLeave(&mutex->cs);
}
