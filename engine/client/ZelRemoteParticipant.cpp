// Remote participants, remote sources and local sources.
//
// Reference counts change under the object's own lock; the object is
// destructed after the lock is left, by whichever thread drops the last
// reference. A participant and its listed sources reference each other: the
// cycle is broken by emptying the participant's list (Take, or an update
// with no descriptions) before the last outside reference goes.
#include "ZelRemoteParticipant.h"

#include "ZelClientLog.h"
#include "ZelContainerOps.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"
#include "ZelUnorderedImpl.h"
#include "ZelVectorImpl.h"

// What later layers of the engine provide: the local participant's event to
// the application, the media session's receivers and the senders. Referenced
// weakly so that the sources stand on their own; an absent layer means no
// event and no receiver or sender to ask.
__attribute__((weak)) void ZelLocalParticipantRaiseRemoteSourceDestroyed(ZelLocalParticipant *localParticipant,
                                                                         const ZelRemoteParticipant *participant,
                                                                         void *appData);
__attribute__((weak)) ZelBool ZelClientMediaSessionGetReceiverStatistics(ZelClientMediaSession *session,
                                                                        ZelUint32 sourceId,
                                                                        ZelClientReceiverStatistics *statistics);
__attribute__((weak)) ZelBool ZelClientMediaSessionGetReceiverMedia(ZelClientMediaSession *session,
                                                                   ZelUint32 sourceId, ZelMedia *media);
__attribute__((weak)) void ZelClientSenderAddReference(ZelClientSender *sender);
__attribute__((weak)) void ZelClientSenderRemoveReference(ZelClientSender *sender);
__attribute__((weak)) ZelBool ZelClientSenderGetStatistics(ZelClientSender *sender,
                                                          ZelClientSenderStatistics *statistics);
__attribute__((weak)) ZelBool ZelClientSenderGetMedia(ZelClientSender *sender, ZelMedia *media);

namespace {

// A null text becomes "" because the result is passed to "%s" in log calls, where a null pointer
// is undefined behaviour. The pointer returned is the one ZelStringCStr gives, not a copy.
const char *NameOrEmpty(const ZelString *name)
{
    const char *text = ZelStringCStr(name);
    return text != nullptr ? text : "";
}

// Tells the containers how to treat a participant handle. It is not plain, since each copy must
// add a reference and each destruct must drop one. It is relocatable because the handle is only a
// pointer to the counted object: moving its bytes to a new place leaves the number of holders as
// it was.
struct RemoteParticipantOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kRelocatable = true;
    static ZelRemoteParticipant *CopyConstruct(ZelRemoteParticipant *d, const ZelRemoteParticipant *s)
    {
        return ZelRemoteParticipantConstructCopy(d, s);
    }
    static ZelRemoteParticipant *Assign(ZelRemoteParticipant *d, const ZelRemoteParticipant *s)
    {
        return ZelRemoteParticipantAssign(d, s);
    }
    static void Destruct(ZelRemoteParticipant *e) { ZelRemoteParticipantDestruct(e); }
};

struct RemoteSourceOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kRelocatable = true;
    static ZelRemoteSource *CopyConstruct(ZelRemoteSource *d, const ZelRemoteSource *s)
    {
        return ZelRemoteSourceConstructCopy(d, s);
    }
    static ZelRemoteSource *Assign(ZelRemoteSource *d, const ZelRemoteSource *s) { return ZelRemoteSourceAssign(d, s); }
    static void Destruct(ZelRemoteSource *e) { ZelRemoteSourceDestruct(e); }
};

struct LocalSourceOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kRelocatable = true;
    static ZelLocalSource *CopyConstruct(ZelLocalSource *d, const ZelLocalSource *s)
    {
        return ZelLocalSourceConstructCopy(d, s);
    }
    static ZelLocalSource *Assign(ZelLocalSource *d, const ZelLocalSource *s) { return ZelLocalSourceAssign(d, s); }
    static void Destruct(ZelLocalSource *e) { ZelLocalSourceDestruct(e); }
};

// The key side of the map from uri to participant. Keys are compared with ZelUriEqual, the same
// test that decides isLocal below.
struct UriKeyOps
{
    static constexpr bool kPlain = false;
    static ZelUri *CopyConstruct(ZelUri *d, const ZelUri *s) { return ZelUriConstructCopy(d, s); }
    static ZelUri *Assign(ZelUri *d, const ZelUri *s) { return ZelUriAssign(d, s); }
    static void Destruct(ZelUri *e) { ZelUriDestruct(e); }
    static ZelBool Equal(const ZelUri *a, const ZelUri *b) { return ZelUriEqual(a, b); }
};

}  // namespace

// The order of these lines matters: the list is made of the pair type and its ZelPairOps, which
// have to be defined first, and the map definition follows the pair and list for the same two
// types.
ZEL_PAIR_DEFINE(ZelUri, ZelRemoteParticipant, UriKeyOps, RemoteParticipantOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUri, ZelRemoteParticipant, UriKeyOps, RemoteParticipantOps)
ZEL_LIST_DEFINE(ZelPair_ZelUri__ZelRemoteParticipant, ZelPairOps_ZelUri__ZelRemoteParticipant)
ZEL_UNORDERED_DEFINE(ZelUri, ZelRemoteParticipant, UriKeyOps)
ZEL_VECTOR_DEFINE(ZelRemoteParticipant, RemoteParticipantOps)
ZEL_VECTOR_DEFINE(ZelRemoteSource, RemoteSourceOps)
ZEL_VECTOR_DEFINE(ZelLocalSource, LocalSourceOps)

// Handles ------------------------------------------------------------------------

ZelRemoteParticipant *ZelRemoteParticipantConstructCopy(ZelRemoteParticipant *handle,
                                                        const ZelRemoteParticipant *source)
{
    // The handle is treated as raw memory: its old impl is overwritten without being released. Use
    // Assign for a handle that already holds something. An empty source gives an empty handle.
    handle->impl = source->impl;
    if (handle->impl != nullptr)
        ZelRemoteParticipantImplAddReference(handle->impl);
    return handle;
}

ZelRemoteParticipant *ZelRemoteParticipantAssign(ZelRemoteParticipant *handle, const ZelRemoteParticipant *source)
{
    // The new object is referenced before the old one is released, so assigning a handle to itself
    // works. With a count of 1 it goes 1, 2, 1; releasing first would reach 0 and free the object
    // that is about to be stored.
    ZelRemoteParticipantImpl *old = handle->impl;
    if (source->impl != nullptr)
        ZelRemoteParticipantImplAddReference(source->impl);
    handle->impl = source->impl;
    if (old != nullptr)
        ZelRemoteParticipantImplRemoveReference(old);
    return handle;
}

void ZelRemoteParticipantDestruct(ZelRemoteParticipant *handle)
{
    // The handle is emptied before the release, so nothing reached from the object's destruction
    // finds the old pointer in it, and a second destruct of the same handle does nothing.
    ZelRemoteParticipantImpl *impl = handle->impl;
    handle->impl = nullptr;
    if (impl != nullptr)
        ZelRemoteParticipantImplRemoveReference(impl);
}

ZelRemoteSource *ZelRemoteSourceConstructCopy(ZelRemoteSource *handle, const ZelRemoteSource *source)
{
    handle->impl = source->impl;
    if (handle->impl != nullptr)
        ZelRemoteSourceImplAddReference(handle->impl);
    return handle;
}

ZelRemoteSource *ZelRemoteSourceAssign(ZelRemoteSource *handle, const ZelRemoteSource *source)
{
    ZelRemoteSourceImpl *old = handle->impl;
    if (source->impl != nullptr)
        ZelRemoteSourceImplAddReference(source->impl);
    handle->impl = source->impl;
    if (old != nullptr)
        ZelRemoteSourceImplRemoveReference(old);
    return handle;
}

void ZelRemoteSourceDestruct(ZelRemoteSource *handle)
{
    ZelRemoteSourceImpl *impl = handle->impl;
    handle->impl = nullptr;
    if (impl != nullptr)
        ZelRemoteSourceImplRemoveReference(impl);
}

ZelLocalSource *ZelLocalSourceConstructCopy(ZelLocalSource *handle, const ZelLocalSource *source)
{
    handle->impl = source->impl;
    if (handle->impl != nullptr)
        ZelLocalSourceImplAddReference(handle->impl);
    return handle;
}

ZelLocalSource *ZelLocalSourceAssign(ZelLocalSource *handle, const ZelLocalSource *source)
{
    ZelLocalSourceImpl *old = handle->impl;
    if (source->impl != nullptr)
        ZelLocalSourceImplAddReference(source->impl);
    handle->impl = source->impl;
    if (old != nullptr)
        ZelLocalSourceImplRemoveReference(old);
    return handle;
}

void ZelLocalSourceDestruct(ZelLocalSource *handle)
{
    ZelLocalSourceImpl *impl = handle->impl;
    handle->impl = nullptr;
    if (impl != nullptr)
        ZelLocalSourceImplRemoveReference(impl);
}

// Remote source ------------------------------------------------------------------

ZelRemoteSourceImpl *ZelRemoteSourceImplConstruct(ZelRemoteSourceImpl *impl, const ZelSource *description,
                                                  const ZelRemoteParticipant *participant, ZelAllocator *allocator)
{
    // On failure everything built so far is undone in reverse and null is returned; the memory
    // itself stays with the caller, which frees it.
    if (ZelMutexConstruct(&impl->lock) == nullptr)
        return nullptr;
    if (ZelSourceConstructCopy(&impl->description, description) == nullptr)
    {
        ZelMutexDestruct(&impl->lock);
        return nullptr;
    }
    // This copy adds a reference to the participant, taking the participant's lock for a moment.
    // It keeps the participant alive for as long as the source exists and is one half of the cycle
    // between the two.
    ZelRemoteParticipantConstructCopy(&impl->participant, participant);
    impl->appData = nullptr;
    // The one reference belongs to the handle that ZelRemoteSourceCreate fills in, so Create must
    // not add another.
    impl->refCount = 1;
    impl->allocator = allocator;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Created remote source %u", impl->description.id);
    return impl;
}

ZelRemoteSource *ZelRemoteSourceCreate(ZelRemoteSource *handle, const ZelSource *description,
                                       const ZelRemoteParticipant *participant, ZelAllocator *allocator)
{
    // The handle is written only on success. After a null return it holds whatever it held before,
    // so a caller with a fresh handle must not destruct it.
    auto *impl = (ZelRemoteSourceImpl *)ZelAllocatorAllocate(allocator, sizeof(ZelRemoteSourceImpl));
    if (impl == nullptr)
        return nullptr;
    if (ZelRemoteSourceImplConstruct(impl, description, participant, allocator) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRemoteSourceImpl));
        return nullptr;
    }
    handle->impl = impl;
    return handle;
}

// Runs once the count has reached 0, on the thread that dropped the last reference and with the
// source's own lock released. The event comes first because it is given the participant handle and
// appData stored in this object, and both must still be intact during the call.
void ZelRemoteSourceImplDestruct(ZelRemoteSourceImpl *impl)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Destroying remote source %u", impl->description.id);
    ZelRemoteParticipantImpl *participant = impl->participant.impl;
    // A weak function that no layer defines has a null address, so it has to be tested before the
    // call. The event is also skipped for a participant made without a local participant.
    if (participant != nullptr && participant->localParticipant != nullptr &&
        ZelLocalParticipantRaiseRemoteSourceDestroyed != nullptr)
        ZelLocalParticipantRaiseRemoteSourceDestroyed(participant->localParticipant, &impl->participant,
                                                      impl->appData);
    // This may be the last reference to the participant, in which case the participant is
    // destructed and freed right here, inside the destruction of its source.
    ZelRemoteParticipantDestruct(&impl->participant);
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
}

void ZelRemoteSourceImplAddReference(ZelRemoteSourceImpl *impl)
{
    ZelMutexLock(&impl->lock);
    // The new count is taken and logged under the lock, so the logged number is the one this call
    // produced, even when several threads add references at once. The caller must already hold a
    // reference, or the object could be freed before the lock is reached.
    ZelInt32 count = ++impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Remote source %u refs = %d (+)",
                   impl->description.id, count);
    ZelMutexUnlock(&impl->lock);
}

void ZelRemoteSourceImplRemoveReference(ZelRemoteSourceImpl *impl)
{
    ZelMutexLock(&impl->lock);
    // The result is kept in a local because impl may be freed by another thread as soon as the
    // lock is left. Only the thread that saw 0 may touch impl after that. With two holders
    // releasing together, one reads 1 and leaves, the other reads 0 and destructs.
    ZelInt32 count = --impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Remote source %u refs = %d (-)",
                   impl->description.id, count);
    ZelMutexUnlock(&impl->lock);
    if (count == 0)
    {
        // The allocator is read out first because it is stored in the object being destructed, yet
        // it is needed afterwards to free that object's memory.
        ZelAllocator *allocator = impl->allocator;
        ZelRemoteSourceImplDestruct(impl);
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRemoteSourceImpl));
    }
}

// The returned handle lives inside the source and no reference is added for the caller. It is good
// only while the source is held; copy the handle to keep the participant longer.
const ZelRemoteParticipant *ZelRemoteSourceGetParticipant(const ZelRemoteSource *source)
{
    return &source->impl->participant;
}

const char *ZelRemoteSourceGetName(const ZelRemoteSource *source)
{
    return NameOrEmpty(&source->impl->description.name);
}

ZelBool ZelRemoteSourceIsApplication(const ZelRemoteSource *source)
{
    ZelMutexLock(&source->impl->lock);
    ZelBool result = source->impl->description.type == ZEL_CLIENT_MEDIA_TYPE_APPLICATION ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&source->impl->lock);
    return result;
}

ZelBool ZelRemoteSourceGetDescription(const ZelRemoteSource *source, ZelSource *description)
{
    // The description is assigned, not constructed, so the caller must pass one that is already
    // constructed. The copy is made under the lock because ZelRemoteParticipantUpdateRemoteSources
    // may replace the description from another thread.
    ZelMutexLock(&source->impl->lock);
    ZelBool result = ZelSourceAssign(description, &source->impl->description) != nullptr ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&source->impl->lock);
    return result;
}

ZelUint32 ZelRemoteSourceGetId(const ZelRemoteSource *source)
{
    // This is called while a participant's lock is held, during an update. The order is therefore
    // participant first, then source; code holding a source's lock must not go on to take its
    // participant's lock.
    ZelMutexLock(&source->impl->lock);
    ZelUint32 id = source->impl->description.id;
    ZelMutexUnlock(&source->impl->lock);
    return id;
}

// The renderer gives a source its data on the signalling thread while the
// application's thread may already look the source up: both under its lock.
void *ZelRemoteSourceGetAppData(const ZelRemoteSource *source)
{
    ZelMutexLock(&source->impl->lock);
    void *appData = source->impl->appData;
    ZelMutexUnlock(&source->impl->lock);
    return appData;
}

void ZelRemoteSourceSetAppData(const ZelRemoteSource *source, void *appData)
{
    // The pointer is stored in the shared object, not in the handle, so it is seen through every
    // handle to this source. It is neither copied nor freed here; it is handed back in the
    // destroyed event.
    ZelMutexLock(&source->impl->lock);
    source->impl->appData = appData;
    ZelMutexUnlock(&source->impl->lock);
}

// Gives the address of the media session embedded in the local participant, or null when there is
// none. No reference is taken, so the result must not be kept beyond the life of the local
// participant.
static ZelClientMediaSession *SessionOfRemoteSource(const ZelRemoteSource *source)
{
    ZelRemoteParticipantImpl *participant = source->impl->participant.impl;
    if (participant == nullptr || participant->localParticipant == nullptr)
        return nullptr;
    return &participant->localParticipant->mediaSession;
}

ZelBool ZelRemoteSourceGetReceiverStatistics(const ZelRemoteSource *source, ZelClientReceiverStatistics *statistics)
{
    // The source is looked up in the session by its id. ZelRemoteSourceGetId takes and leaves the
    // source's lock before the session is called, so the session never runs inside that lock. A
    // missing session or receiver layer gives ZEL_FALSE and leaves statistics as it was.
    ZelClientMediaSession *session = SessionOfRemoteSource(source);
    if (session == nullptr || ZelClientMediaSessionGetReceiverStatistics == nullptr)
        return ZEL_FALSE;
    return ZelClientMediaSessionGetReceiverStatistics(session, ZelRemoteSourceGetId(source), statistics);
}

ZelBool ZelRemoteSourceGetReceiverMedia(const ZelRemoteSource *source, ZelMedia *media)
{
    ZelClientMediaSession *session = SessionOfRemoteSource(source);
    if (session == nullptr || ZelClientMediaSessionGetReceiverMedia == nullptr)
        return ZEL_FALSE;
    return ZelClientMediaSessionGetReceiverMedia(session, ZelRemoteSourceGetId(source), media);
}

// Remote participant -------------------------------------------------------------

// Makes a source of description for the participant and appends it to list.
// A source that cannot be made is left out: one missing stream is better
// than losing the whole participant or roster update.
static ZelBool AppendNewSource(ZelRemoteParticipantImpl *impl, const ZelSource *description,
                               ZelVector_ZelRemoteSource *list, ZelVector_ZelRemoteSource *also)
{
    // A borrowed handle: it is filled in without adding a reference and must not be destructed.
    // The new source makes its own counted copy of it.
    ZelRemoteParticipant self = {impl};
    ZelRemoteSource source;
    // When creation fails, source was never filled in, so this path returns without destructing
    // it.
    if (ZelRemoteSourceCreate(&source, description, &self, impl->allocator) == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Unable to create remote source %u",
                       description->id);
        return ZEL_FALSE;
    }
    // The source enters list before also. If the second push fails it remains in list, and
    // ZEL_FALSE is the sign that the two lists differ.
    ZelBool ok = ZelVector_ZelRemoteSourcePushBack(list, &source);
    if (ok && also != nullptr)
        ok = ZelVector_ZelRemoteSourcePushBack(also, &source);
    if (!ok)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "ZelVectorPushBack() returned error!");
    // Drops the reference from creation and leaves those of the lists. A source pushed into both
    // goes 1, 2, 3 and then 2. If the first push failed, the count falls to 0 here and the source
    // is destroyed.
    ZelRemoteSourceDestruct(&source);
    return ok;
}

ZelRemoteParticipantImpl *ZelRemoteParticipantImplConstruct(ZelAllocator *allocator, ZelRemoteParticipantImpl *impl,
                                                            const ZelString *name, const ZelUri *uri,
                                                            const ZelVector_ZelSource *sourceDescriptions,
                                                            ZelClientConference *conference,
                                                            ZelLocalParticipant *localParticipant)
{
    // The name and uri are the steps that can fail the whole construction, and each failure undoes
    // the earlier ones in reverse. Sources come last and cannot fail it: they are left out one by
    // one instead.
    if (ZelMutexConstruct(&impl->lock) == nullptr)
        return nullptr;
    if (ZelStringConstructCopy(&impl->name, name) == nullptr)
    {
        ZelMutexDestruct(&impl->lock);
        return nullptr;
    }
    if (ZelUriConstructCopy(&impl->uri, uri) == nullptr)
    {
        ZelStringDestruct(&impl->name);
        ZelMutexDestruct(&impl->lock);
        return nullptr;
    }
    ZelVector_ZelRemoteSourceConstructDefault(&impl->sources, allocator);
    impl->selectionPosition = 24;
    impl->isLocal = ZEL_FALSE;
    if (localParticipant != nullptr)
    {
        // One equal uri is enough, and the search stops there: with three uris and a match at
        // index 1, the third is not compared. The answer is worked out once, at construction, and
        // stays ZEL_FALSE without a local participant.
        for (ZelUint32 i = 0; i < ZelVector_ZelUriSize(&localParticipant->uris); i++)
        {
            if (ZelUriEqual(uri, ZelVector_ZelUriAt(&localParticipant->uris, i)))
            {
                impl->isLocal = ZEL_TRUE;
                break;
            }
        }
    }
    impl->appData = nullptr;
    // The count, the local participant and the allocator must be set before the sources are made,
    // because each source adds a reference to this object and is allocated with its allocator.
    // With two sources the count ends at 3: one for the creator's handle and one for each source.
    impl->refCount = 1;
    // The conference and the local participant are stored as bare pointers without a reference, so
    // this object does not keep either of them alive.
    impl->conference = conference;
    impl->localParticipant = localParticipant;
    impl->allocator = allocator;
    if (sourceDescriptions != nullptr)
    {
        for (ZelUint32 i = 0; i < ZelVector_ZelSourceSize(sourceDescriptions); i++)
            AppendNewSource(impl, ZelVector_ZelSourceAt(sourceDescriptions, i), &impl->sources, nullptr);
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Created remote participant %s",
                   NameOrEmpty(&impl->name));
    return impl;
}

ZelRemoteParticipant *ZelRemoteParticipantCreate(ZelRemoteParticipant *handle, const ZelString *name,
                                                 const ZelUri *uri, const ZelVector_ZelSource *sourceDescriptions,
                                                 ZelClientConference *conference,
                                                 ZelLocalParticipant *localParticipant, ZelAllocator *allocator)
{
    auto *impl = (ZelRemoteParticipantImpl *)ZelAllocatorAllocate(allocator, sizeof(ZelRemoteParticipantImpl));
    if (impl == nullptr)
        return nullptr;
    if (ZelRemoteParticipantImplConstruct(allocator, impl, name, uri, sourceDescriptions, conference,
                                          localParticipant) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRemoteParticipantImpl));
        return nullptr;
    }
    // The handle takes over the reference set by the construction. It is left untouched when
    // either step fails.
    handle->impl = impl;
    return handle;
}

// Each source holds a reference to its participant, so the count cannot reach 0 while the list
// still holds this participant's own sources. The name is logged before it is destructed, and the
// lock goes last as it was built first.
void ZelRemoteParticipantImplDestruct(ZelRemoteParticipantImpl *impl)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Destroying remote participant %s",
                   NameOrEmpty(&impl->name));
    ZelVector_ZelRemoteSourceDestruct(&impl->sources);
    ZelUriDestruct(&impl->uri);
    ZelStringDestruct(&impl->name);
    ZelMutexDestruct(&impl->lock);
}

void ZelRemoteParticipantImplAddReference(ZelRemoteParticipantImpl *impl)
{
    ZelMutexLock(&impl->lock);
    ZelInt32 count = ++impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Participant %s refs = %d (+)",
                   NameOrEmpty(&impl->name), count);
    ZelMutexUnlock(&impl->lock);
}

void ZelRemoteParticipantImplRemoveReference(ZelRemoteParticipantImpl *impl)
{
    // Same pattern as for the sources: the count is decided under the lock, and the object is
    // destructed outside it by the thread that reached 0. Destructing under the lock would destroy
    // a mutex that is still held.
    ZelMutexLock(&impl->lock);
    ZelInt32 count = --impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Participant %s refs = %d (-)",
                   NameOrEmpty(&impl->name), count);
    ZelMutexUnlock(&impl->lock);
    if (count == 0)
    {
        ZelAllocator *allocator = impl->allocator;
        ZelRemoteParticipantImplDestruct(impl);
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRemoteParticipantImpl));
    }
}

ZelBool ZelRemoteParticipantGetRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources)
{
    ZelMutexLock(&impl->lock);
    // The sources are appended after whatever the caller's list already holds. Each copied handle
    // adds a reference, so they stay usable after the lock is left, even if the participant's list
    // is changed meanwhile.
    ZelBool ok = ZelVector_ZelRemoteSourceInsertRange(sources, ZelVector_ZelRemoteSourceEnd(sources),
                                                      ZelVector_ZelRemoteSourceBegin(&impl->sources),
                                                      ZelVector_ZelRemoteSourceEnd(&impl->sources));
    ZelMutexUnlock(&impl->lock);
    return ok;
}

ZelBool ZelRemoteParticipantTakeRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources)
{
    // Moves the references to the caller by copying them and then clearing the list. The
    // participant's own count does not fall yet: it drops only as the caller releases the taken
    // sources, since each of them still references the participant.
    ZelMutexLock(&impl->lock);
    ZelBool ok = ZelVector_ZelRemoteSourceInsertRange(sources, ZelVector_ZelRemoteSourceEnd(sources),
                                                      ZelVector_ZelRemoteSourceBegin(&impl->sources),
                                                      ZelVector_ZelRemoteSourceEnd(&impl->sources));
    // Only a list the caller now holds is emptied: otherwise its sources
    // would lose their last holder inside this lock.
    if (ok)
        ZelVector_ZelRemoteSourceClear(&impl->sources);
    ZelMutexUnlock(&impl->lock);
    return ok;
}

ZelBool ZelRemoteParticipantAddRemoteSource(ZelRemoteParticipantImpl *impl, const ZelRemoteSource *source)
{
    ZelMutexLock(&impl->lock);
    // The list adds its own reference and the caller keeps the one it had. Nothing checks whether
    // a source with the same id is already listed, or whether the source names this participant.
    ZelBool ok = ZelVector_ZelRemoteSourcePushBack(&impl->sources, source);
    ZelMutexUnlock(&impl->lock);
    return ok;
}

ZelBool ZelRemoteParticipantUpdateRemoteSources(ZelRemoteParticipantImpl *impl,
                                                const ZelVector_ZelSource *newDescriptions,
                                                ZelVector_ZelRemoteSource *added, ZelVector_ZelRemoteSource *removed,
                                                ZelVector_ZelRemoteSource *updated)
{
    // All old sources first go to removed, and those still described are then moved back. With
    // sources 1, 2, 3 and descriptions 2, 4, the participant ends with 2 and 4, updated gets 2,
    // added gets 4, and 1 and 3 stay in removed.
    ZelMutexLock(&impl->lock);
    // The caller's list may already hold entries, perhaps from other participants. The search
    // starts behind them, so an equal id among those is never taken for a source of this one: with
    // 5 entries present, it starts at index 5.
    ZelUint32 first = ZelVector_ZelRemoteSourceSize(removed);
    if (!ZelVector_ZelRemoteSourceInsertRange(removed, ZelVector_ZelRemoteSourceEnd(removed),
                                              ZelVector_ZelRemoteSourceBegin(&impl->sources),
                                              ZelVector_ZelRemoteSourceEnd(&impl->sources)))
    {
        // The participant's own list has not been touched at this point, so it still has its old
        // sources.
        ZelMutexUnlock(&impl->lock);
        return ZEL_FALSE;
    }
    // No source is destroyed by this clear, because removed now holds a reference to each. Without
    // that, the last release and its event could run inside the participant's lock.
    ZelVector_ZelRemoteSourceClear(&impl->sources);
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < ZelVector_ZelSourceSize(newDescriptions); i++)
    {
        const ZelSource *description = ZelVector_ZelSourceAt(newDescriptions, i);
        ZelRemoteSource *match = nullptr;
        for (ZelUint32 j = first; j < ZelVector_ZelRemoteSourceSize(removed); j++)
        {
            ZelRemoteSource *candidate = ZelVector_ZelRemoteSourceAt(removed, j);
            // Matching is by id alone; a changed name or type still counts as the same source. A
            // matched entry is erased from removed, so an id repeated in the descriptions finds
            // nothing the second time and gets a new source.
            if (ZelRemoteSourceGetId(candidate) == description->id)
            {
                match = candidate;
                break;
            }
        }
        if (match == nullptr)
        {
            // Creating the source adds a reference to this participant, which takes impl->lock
            // again on the thread that already holds it. This path therefore relies on ZelMutex
            // letting its owner enter again.
            if (!AppendNewSource(impl, description, &impl->sources, added))
                ok = ZEL_FALSE;
            continue;
        }
        // The existing object is kept and only its description replaced, so the application's
        // handles and its appData stay valid for a continuing stream. The source's lock is needed
        // because readers on other threads hold only that one, not the participant's. A failed
        // assignment is reported through ok, but the source is still carried over.
        ZelMutexLock(&match->impl->lock);
        if (ZelSourceAssign(&match->impl->description, description) == nullptr)
            ok = ZEL_FALSE;
        ZelMutexUnlock(&match->impl->lock);
        // The source stays in removed unless both lists took it, so no
        // reference is lost when memory runs out half way.
        if (!ZelVector_ZelRemoteSourcePushBack(&impl->sources, match))
        {
            ok = ZEL_FALSE;
            continue;
        }
        if (!ZelVector_ZelRemoteSourcePushBack(updated, match))
        {
            // Takes back the push just made, which is the last element. The source itself survives
            // because match in removed still references it.
            ZelVector_ZelRemoteSourceErase(&impl->sources, ZelVector_ZelRemoteSourceEnd(&impl->sources) - 1);
            ok = ZEL_FALSE;
            continue;
        }
        // Both lists hold the source now, so this erase cannot drop its last reference. It shifts
        // the later entries, so match must not be used afterwards; the next description searches
        // again from first.
        ZelVector_ZelRemoteSourceErase(removed, match);
    }
    ZelMutexUnlock(&impl->lock);
    if (!ok)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Source update of participant %s incomplete",
                       NameOrEmpty(&impl->name));
    return ok;
}

// The uri is owned by the participant object and returned without a reference or copy, so a handle
// must be held for as long as it is used.
const ZelUri *ZelRemoteParticipantGetUri(const ZelRemoteParticipant *participant) { return &participant->impl->uri; }

const char *ZelRemoteParticipantGetName(const ZelRemoteParticipant *participant)
{
    return NameOrEmpty(&participant->impl->name);
}

void *ZelRemoteParticipantGetAppData(const ZelRemoteParticipant *participant) { return participant->impl->appData; }

void ZelRemoteParticipantSetAppData(const ZelRemoteParticipant *participant, void *appData)
{
    participant->impl->appData = appData;
}

ZelInt32 ZelRemoteParticipantGetSelectionPosition(const ZelRemoteParticipant *participant)
{
    return participant->impl->selectionPosition;
}

ZelBool ZelRemoteParticipantIsLocal(const ZelRemoteParticipant *participant) { return participant->impl->isLocal; }

// Local source -------------------------------------------------------------------

ZelLocalSourceImpl *ZelLocalSourceImplConstruct(ZelLocalSourceImpl *impl, const ZelSource *description, void *appData,
                                                ZelLocalParticipant *localParticipant, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&impl->lock) == nullptr)
        return nullptr;
    if (ZelSourceConstructCopy(&impl->description, description) == nullptr)
    {
        ZelMutexDestruct(&impl->lock);
        return nullptr;
    }
    // A new source has no sender, so the sender queries return ZEL_FALSE until one is stored here.
    impl->sender = nullptr;
    impl->appData = appData;
    impl->refCount = 1;
    // A bare pointer, not a reference: the source does not keep the local participant alive.
    impl->localParticipant = localParticipant;
    impl->allocator = allocator;
    impl->maxEncodeBitRate = 0xFFFFFFFFu;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Created local source \"%s\"",
                   NameOrEmpty(&impl->description.name));
    return impl;
}

ZelLocalSource *ZelLocalSourceCreate(ZelLocalSource *handle, ZelUint32 sourceType, const char *name, void *appData,
                                     ZelLocalParticipant *localParticipant, ZelAllocator *allocator)
{
    // A temporary description carries the type and name into the construction, which makes its own
    // copy. The temporary is therefore destructed on every path after it was built, success
    // included.
    ZelSource description;
    if (ZelSourceConstruct(&description, sourceType, 0, allocator) == nullptr)
        return nullptr;
    // A null name is allowed and leaves the name as ZelSourceConstruct made it.
    if (name != nullptr && ZelStringAssignCStr(&description.name, name) == nullptr)
    {
        ZelSourceDestruct(&description);
        return nullptr;
    }
    auto *impl = (ZelLocalSourceImpl *)ZelAllocatorAllocate(allocator, sizeof(ZelLocalSourceImpl));
    ZelLocalSource *result = nullptr;
    if (impl != nullptr)
    {
        if (ZelLocalSourceImplConstruct(impl, &description, appData, localParticipant, allocator) != nullptr)
        {
            handle->impl = impl;
            result = handle;
        }
        else
        {
            ZelAllocatorDeallocate(allocator, impl, sizeof(ZelLocalSourceImpl));
        }
    }
    ZelSourceDestruct(&description);
    return result;
}

void ZelLocalSourceImplDestruct(ZelLocalSourceImpl *impl)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Destroying local source \"%s\"",
                   NameOrEmpty(&impl->description.name));
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
}

void ZelLocalSourceImplAddReference(ZelLocalSourceImpl *impl)
{
    ZelMutexLock(&impl->lock);
    ZelInt32 count = ++impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Local source %u refs = %d (+)",
                   impl->description.id, count);
    ZelMutexUnlock(&impl->lock);
}

void ZelLocalSourceImplRemoveReference(ZelLocalSourceImpl *impl)
{
    // The count is read under the lock and acted on outside it, as for the remote objects.
    // Destruction does not touch sender, so whoever stores a sender here must also release it.
    ZelMutexLock(&impl->lock);
    ZelInt32 count = --impl->refCount;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientLogCategory, "Local source %u refs = %d (-)",
                   impl->description.id, count);
    ZelMutexUnlock(&impl->lock);
    if (count == 0)
    {
        ZelAllocator *allocator = impl->allocator;
        ZelLocalSourceImplDestruct(impl);
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelLocalSourceImpl));
    }
}

// The sender is referenced under the source's lock and asked outside it, so
// a sender being unregistered meanwhile stays alive for the call.
static ZelClientSender *TakeSender(const ZelLocalSource *source)
{
    // Both functions are checked before any reference is added: with only the first present, the
    // reference could never be given back. A non-null result must be released by the caller with
    // ZelClientSenderRemoveReference.
    if (ZelClientSenderAddReference == nullptr || ZelClientSenderRemoveReference == nullptr)
        return nullptr;
    ZelMutexLock(&source->impl->lock);
    ZelClientSender *sender = source->impl->sender;
    if (sender != nullptr)
        ZelClientSenderAddReference(sender);
    ZelMutexUnlock(&source->impl->lock);
    return sender;
}

ZelBool ZelLocalSourceGetSenderStatistics(const ZelLocalSource *source, ZelClientSenderStatistics *statistics)
{
    // Checked before TakeSender, so that no reference is taken that this early return would leave
    // behind.
    if (ZelClientSenderGetStatistics == nullptr)
        return ZEL_FALSE;
    ZelClientSender *sender = TakeSender(source);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelClientSenderGetStatistics(sender, statistics);
    // Released only after the call, since this may be the last reference if the source let go of
    // the sender meanwhile. The source's lock is not held here, so a sender that ends now is not
    // torn down inside it.
    ZelClientSenderRemoveReference(sender);
    return ok;
}

ZelBool ZelLocalSourceGetSenderMedia(const ZelLocalSource *source, ZelMedia *media)
{
    if (ZelClientSenderGetMedia == nullptr)
        return ZEL_FALSE;
    ZelClientSender *sender = TakeSender(source);
    if (sender == nullptr)
        return ZEL_FALSE;
    // The result is kept in ok so that the reference is given back whether or not the query
    // succeeds.
    ZelBool ok = ZelClientSenderGetMedia(sender, media);
    ZelClientSenderRemoveReference(sender);
    return ok;
}
