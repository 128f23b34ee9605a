#include "ZelMemoryTrace.h"

#include <stdio.h>

void ZelMemoryTraceStart(void)
{
}

void ZelMemoryTraceStop(void)
{
}

void ZelMemoryTraceAdd(const void *block, ZelUint32 size)
{
    (void)block;
    (void)size;
}

void ZelMemoryTraceRemove(const void *block)
{
    (void)block;
}

ZelInt32 ZelMemoryTraceGetLevel(void)
{
    return 0;
}

ZelBool ZelMemoryTraceCheck(void)
{
    return ZEL_TRUE;
}

ZelUint32 ZelMemoryTraceGetBlockCount(void)
{
    return 0;
}

ZelUint32 ZelMemoryTraceGetByteCount(void)
{
    return 0;
}

void ZelMemoryTraceDumpStack(void)
{
    fputs("Please rebuild with ZEL_MEMORY_TraceStack flag turned on.\n", stdout);
    fflush(stdout);
}
