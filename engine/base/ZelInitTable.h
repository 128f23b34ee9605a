// Init tables: ordered lists of initialise and uninitialise pairs through
// which engine modules start the modules they depend on and themselves.
//
// A module owns one table and one reference count. The first start runs the
// table; a failing initialise undoes the pairs before it in reverse order;
// the last stop undoes the whole table in reverse. Starts and stops are not
// locked: the engine starts and stops modules from one thread.
#ifndef ZEL_INIT_TABLE_H
#define ZEL_INIT_TABLE_H

#include "ZelTypes.h"

typedef ZelBool (*ZelInitFunc)(void);
typedef void (*ZelUninitFunc)(void);

typedef struct ZelInitTablePair
{
    ZelInitFunc initialize;      // null starts nothing and succeeds
    ZelUninitFunc uninitialize;  // null stops nothing
} ZelInitTablePair;

ZelBool ZelInitTableInitialize(const ZelInitTablePair *table, ZelUint32 count);
void ZelInitTableUninitialize(const ZelInitTablePair *table, ZelUint32 count);
ZelBool ZelInitTableInitializeRefCounted(const ZelInitTablePair *table, ZelUint32 count, ZelInt32 *refCount);
void ZelInitTableUninitializeRefCounted(const ZelInitTablePair *table, ZelUint32 count, ZelInt32 *refCount);

#endif  // ZEL_INIT_TABLE_H
