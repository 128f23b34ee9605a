// The memory-trace facility. This build carries it inert: tracing is off,
// queries report nothing, and the stack dump says how to turn it on.
#ifndef ZEL_MEMORY_TRACE_H
#define ZEL_MEMORY_TRACE_H

#include "ZelTypes.h"

void ZelMemoryTraceStart(void);
void ZelMemoryTraceStop(void);
void ZelMemoryTraceAdd(const void *block, ZelUint32 size);
void ZelMemoryTraceRemove(const void *block);
ZelInt32 ZelMemoryTraceGetLevel(void);
ZelBool ZelMemoryTraceCheck(void);
ZelUint32 ZelMemoryTraceGetBlockCount(void);
ZelUint32 ZelMemoryTraceGetByteCount(void);
void ZelMemoryTraceDumpStack(void);

#endif  // ZEL_MEMORY_TRACE_H
