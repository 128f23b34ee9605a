// Small accessors the client logic and camera control use: participant and
// source lists, the window event record and show parameters, and the
// setters of the local participant's slots that the renderer takes.
#include "ZelAppRendererInternal.h"

// Participant and source lists ------------------------------------------------------

ZelRemoteParticipantList *ZelRemoteParticipantListConstruct(ZelRemoteParticipantList *list, ZelAllocator *allocator)
{
    // The allocator is kept with the list because Destruct must hand the vector's memory back to
    // the same one it came from.
    list->allocator = allocator;
    list->vector = static_cast<ZelVector_ZelRemoteParticipant *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelVector_ZelRemoteParticipant)));
    // When the allocation fails, the caller gets null and list->vector stays null.
    // ZelRemoteParticipantListDestruct on such a list returns at its first check.
    if (list->vector == nullptr)
        return nullptr;
    ZelVector_ZelRemoteParticipantConstructDefault(list->vector, allocator);
    return list;
}

// Undoes Construct in reverse order: first the vector's contents, then the memory that holds the
// vector itself. The size given back must match the size asked for in Construct.
void ZelRemoteParticipantListDestruct(ZelRemoteParticipantList *list)
{
    if (list->vector == nullptr)
        return;
    ZelVector_ZelRemoteParticipantDestruct(list->vector);
    ZelAllocatorDeallocate(list->allocator, list->vector, sizeof(ZelVector_ZelRemoteParticipant));
    // The null marks the list as emptied, so a second Destruct does nothing instead of freeing the
    // vector twice.
    list->vector = nullptr;
}

ZelUint32 ZelRemoteParticipantListGetSize(const ZelRemoteParticipantList *list)
{
    // The vector pointer is used without a check, so the list must have come out of a successful
    // Construct and not yet been destructed.
    return ZelVector_ZelRemoteParticipantSize(list->vector);
}

ZelRemoteParticipant *ZelRemoteParticipantListAt(const ZelRemoteParticipantList *list, ZelUint32 n)
{
    // n is handed on as it is, with no range check here. Loop from 0 up to, but not including,
    // ZelRemoteParticipantListGetSize.
    return ZelVector_ZelRemoteParticipantAt(list->vector, n);
}

// Works in the same two steps as the participant list: memory for the vector from the allocator,
// then an empty vector built in it with that same allocator for its elements.
ZelRemoteSourceList *ZelRemoteSourceListConstruct(ZelRemoteSourceList *list, ZelAllocator *allocator)
{
    list->allocator = allocator;
    list->vector =
        static_cast<ZelVector_ZelRemoteSource *>(ZelAllocatorAllocate(allocator, sizeof(ZelVector_ZelRemoteSource)));
    // Null tells the caller that no vector exists, and the size and element functions below must
    // not be called on such a list.
    if (list->vector == nullptr)
        return nullptr;
    ZelVector_ZelRemoteSourceConstructDefault(list->vector, allocator);
    return list;
}

void ZelRemoteSourceListDestruct(ZelRemoteSourceList *list)
{
    if (list->vector == nullptr)
        return;
    // The elements have to be destructed while the vector's memory still exists, so this comes
    // before the deallocation.
    ZelVector_ZelRemoteSourceDestruct(list->vector);
    ZelAllocatorDeallocate(list->allocator, list->vector, sizeof(ZelVector_ZelRemoteSource));
    list->vector = nullptr;
}

ZelUint32 ZelRemoteSourceListGetSize(const ZelRemoteSourceList *list)
{
    return ZelVector_ZelRemoteSourceSize(list->vector);
}

ZelRemoteSource *ZelRemoteSourceListAt(const ZelRemoteSourceList *list, ZelUint32 n)
{
    // As with participants, the index is not checked here and must lie below
    // ZelRemoteSourceListGetSize.
    return ZelVector_ZelRemoteSourceAt(list->vector, n);
}

// Window event record ---------------------------------------------------------------

ZelUint8 ZelAppRendererEventGetKind(const ZelAppRendererEvent *event) { return event->kind; }
ZelUint8 ZelAppRendererEventGetSecondByte(const ZelAppRendererEvent *event) { return event->secondByte; }
ZelUint8 ZelAppRendererEventGetFlag(const ZelAppRendererEvent *event) { return event->flag; }
ZelInt32 ZelAppRendererEventGetValue(const ZelAppRendererEvent *event) { return event->value; }
ZelInt32 ZelAppRendererEventGetCode(const ZelAppRendererEvent *event) { return event->code; }
// Returns the pointer stored in the record. No reference is taken here, so the caller gains no
// ownership through this call.
ZelRemoteSource *ZelAppRendererEventGetSource(const ZelAppRendererEvent *event) { return event->source; }

// Show parameters -------------------------------------------------------------------

ZelShowParameters *ZelShowParametersCopy(ZelShowParameters *target, const ZelShowParameters *source)
{
    *target = *source;
    // The assignment carries the flags word over with the values, so the target has the same
    // fields marked as set as the source. Earlier settings of the target are lost, not merged.
    return target;
}

void ZelShowParametersSetPreference(ZelShowParameters *p, ZelUint32 value)
{
    p->preference = value;
    // Value and flag bit are written together, and the other bits stay, so the setters can be
    // called in any order and combined. A value of 0 is still marked as set.
    p->flags |= ZEL_SHOW_PARAMETERS_PREFERENCE;
}

void ZelShowParametersSetPixelRate(ZelShowParameters *p, ZelUint32 value)
{
    p->pixelRate = value;
    p->flags |= ZEL_SHOW_PARAMETERS_PIXEL_RATE;
}

void ZelShowParametersSetBandwidth(ZelShowParameters *p, ZelUint32 value)
{
    p->bandwidth = value;
    p->flags |= ZEL_SHOW_PARAMETERS_BANDWIDTH;
}

void ZelShowParametersSetTradeoff(ZelShowParameters *p, ZelUint32 value)
{
    p->temporalSpatialTradeoff = value;
    p->flags |= ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF;
}

void ZelShowParametersClearTradeoff(ZelShowParameters *p)
{
    // Only the bit goes; the number stays in temporalSpatialTradeoff. After setting 5 and then
    // clearing, the field still holds 5, so a reader must test the flag and not the value.
    p->flags &= ~ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF;
}

// The local participant's slots -----------------------------------------------------

void ZelLocalParticipantSetRendererHook(ZelLocalParticipant *lp, void *renderer) { lp->renderer = renderer; }

void ZelLocalParticipantSetParticipantAddedHook(ZelLocalParticipant *lp,
                                                void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *))
{
    // There is one slot for each kind of event: a later call replaces the earlier callback. The
    // store takes no lock here.
    lp->callbacks.participantAdded = cb;
}

void ZelLocalParticipantSetParticipantRemovedHook(ZelLocalParticipant *lp,
                                                  void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *))
{
    lp->callbacks.participantRemoved = cb;
}

void ZelLocalParticipantSetParticipantChangedHook(ZelLocalParticipant *lp,
                                                  void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *, void *))
{
    lp->callbacks.participantChanged = cb;
}

void ZelLocalParticipantSetSourceAddedHook(ZelLocalParticipant *lp,
                                           void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                      ZelRemoteSource *, void *))
{
    lp->callbacks.sourceAdded = cb;
}

void ZelLocalParticipantSetSourceRemovedHook(ZelLocalParticipant *lp,
                                             void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                        ZelRemoteSource *, void *))
{
    lp->callbacks.sourceRemoved = cb;
}

void ZelLocalParticipantSetSelectedChangedHook(ZelLocalParticipant *lp,
                                               void (*cb)(ZelLocalParticipant *, ZelRemoteParticipant *,
                                                          const ZelInt32 *, const ZelInt32 *, ZelUint32, ZelUint32,
                                                          void *))
{
    // This callback has its own signature, with two integer pointers and two unsigned values after
    // the participant, so it can't share a function with the other participant hooks.
    lp->callbacks.selectedChanged = cb;
}

void ZelLocalParticipantSetDecoderCreatedHook(ZelLocalParticipant *lp,
                                              void (*cb)(ZelLocalParticipant *, ZelRemoteSource *,
                                                         ZelCodecInstanceHead *, void *))
{
    lp->callbacks.decoderCreated = cb;
}

void ZelLocalParticipantSetFrameReadyHook(ZelLocalParticipant *lp,
                                          void (*cb)(ZelLocalParticipant *, ZelRemoteSource *, ZelMediaSample *,
                                                     void *))
{
    lp->callbacks.frameReady = cb;
}
