// The package subscriptions a membership holds, on either side: the client's
// own "participant", "selectedParticipant" and "mesh" subscriptions, and the
// focus's subscribers bound to a member for the same packages. Each is a
// counted handle that its holder ends, then releases, when it goes.
#ifndef ZEL_CMCP_PACKAGE_HANDLES_H
#define ZEL_CMCP_PACKAGE_HANDLES_H

#include <stddef.h>

// Ends and releases each held handle in the order given, then empties its
// slot. A slot is emptied only afterwards, so that what the end reports can
// still tell which package it was.
template <typename Handle, typename End, typename Release>
inline void ZelCmcpEndPackageHandles(Handle *const *slots, size_t count, End end, Release release)
{
    for (size_t i = 0; i < count; i++)
    {
        if (*slots[i] == NULL)
            continue;
        end(*slots[i]);
        release(*slots[i]);
        *slots[i] = NULL;
    }
}

#endif  // ZEL_CMCP_PACKAGE_HANDLES_H
