/*
 * Runs a table front to back and undoes it back to front; the counted functions wrap the plain
 * ones, so nested starts and stops share a single run of the table.
 */
#include "ZelInitTable.h"

ZelBool ZelInitTableInitialize(const ZelInitTablePair *table, ZelUint32 count)
{
    for (ZelUint32 i = 0; i < count; i++) {
        if (table[i].initialize && !table[i].initialize()) {
            // The failing pair started nothing; undo only those before it.
            while (i-- > 0) {
                if (table[i].uninitialize)
                    table[i].uninitialize();
            }
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

void ZelInitTableUninitialize(const ZelInitTablePair *table, ZelUint32 count)
{
    // The test comes before the decrement: a count of 3 visits 2, 1, 0, and a count of 0 visits
    // nothing.
    for (ZelUint32 i = count; i-- > 0;) {
        if (table[i].uninitialize)
            table[i].uninitialize();
    }
}

ZelBool ZelInitTableInitializeRefCounted(const ZelInitTablePair *table, ZelUint32 count, ZelInt32 *refCount)
{
    // A failed table leaves the count unchanged, so the next start runs the table again.
    if (*refCount <= 0 && !ZelInitTableInitialize(table, count))
        return ZEL_FALSE;
    (*refCount)++;
    return ZEL_TRUE;
}

void ZelInitTableUninitializeRefCounted(const ZelInitTablePair *table, ZelUint32 count, ZelInt32 *refCount)
{
    if ((*refCount)-- == 1)
        ZelInitTableUninitialize(table, count);
}
