// The engine's assertion handler.
#include "ZelAssert.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

ZelAssertHandler gHandler = NULL;

}  // namespace

void ZelAssertSetHandler(ZelAssertHandler handler)
{
    gHandler = handler;
}

void ZelAssertFailed(const char *condition, const char *function, const char *file, int line)
{
    if (gHandler != NULL)
    {
        gHandler(condition, function, file, line);
        abort();
    }
    if (function != NULL && function[0] != '\0')
        fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition, function, file, line);
    else
        fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", condition, file, line);
    fflush(stderr);
    abort();
}
