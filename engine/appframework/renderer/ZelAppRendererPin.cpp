// Pinning: one remote video (or the self view) held in the main area at a
// size of the renderer's choosing instead of the router's, and the tiles'
// camera-control capability.
#include <cstring>

#include "ZelAppRendererInternal.h"
#include "ZelTilesRank.h"
#include "ZelTilesScene.h"

// The participant's URI text into buffer (empty for none).
static void UriText(const ZelRemoteSource *source, char *buffer, ZelUint32 size)
{
    buffer[0] = 0;
    const ZelUri *uri = ZelRemoteParticipantGetUri(ZelRemoteSourceGetParticipant(source));
    if (uri != nullptr)
        ZelUriToCStr(uri, buffer, size);
}

static bool FeccCapable(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    ZelAppParticipantData *pd = ZelAppRendererGetParticipantData(r, ZelRemoteSourceGetParticipant(source));
    const bool capable = pd != nullptr && pd->feccCapable != 0;
    ZelAppRendererReleaseParticipantData(r, pd);
    return capable;
}

static void ZelTilesRendererParticipantPinChanged(ZelAppRenderer *r, const ZelRemoteSource *source, bool pinned)
{
    if (r->participantPinChangedCb == nullptr)
        return;
    const ZelUri *uri = ZelRemoteParticipantGetUri(ZelRemoteSourceGetParticipant(source));
    if (uri == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "Error calling participantPinChangedCb: Remote participant uri address is NULL");
        return;
    }
    char text[256];
    const ZelUint32 full = ZelUriToCStr(uri, text, sizeof(text));
    if (full >= sizeof(text))
    {
        RLOG(ZEL_LOG_LEVEL_ERROR,
             "Error calling participantPinChangedCb: Remote participant address string is not valid");
        return;
    }
    const ZelUint32 length = (ZelUint32)strlen(text);
    if (length == 0)
    {
        RLOG(ZEL_LOG_LEVEL_ERROR, "Error calling participantPinChangedCb: Remote participant uri address is len 0");
        return;
    }
    RLOG(ZEL_LOG_LEVEL_DEBUG, "calling participantPinChangedCb");
    r->participantPinChangedCb(r, text, length, pinned ? ZEL_TRUE : ZEL_FALSE, r->userData);
}

// Gives the source's tile the participant's camera-control capability.
static void GiveFecc(ZelAppRenderer *r, const ZelRemoteSource *source, ZelTilesStream *tile, const char *text)
{
    if (r->scene == nullptr || tile == nullptr || !FeccCapable(r, source))
        return;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "%s", text);
    char uri[128];
    UriText(source, uri, sizeof(uri));
    ZelTilesSetFeccCapable(&r->tilesScene, tile, ZEL_TRUE, uri);
}

// Pins (on) or releases (off) the source's tile and the source itself.
static void SetStatic(ZelAppRenderer *r, const ZelRemoteSource *source, bool on)
{
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "Remote source no longer valid");
        return;
    }
    ZelAppParticipantData *pd = ZelAppRendererGetParticipantData(r, ZelRemoteSourceGetParticipant(source));
    ZelTilesParticipant *node = pd != nullptr ? pd->node : nullptr;
    ZelMutexLock(&data->lock);
    if ((data->isStatic != 0) == on)
    {
        ZelMutexUnlock(&data->lock);
        ZelAppRendererReleaseParticipantData(r, pd);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Static did not change");
        return;
    }
    ZelTilesStream *made = nullptr, *pinned = nullptr;
    if (on)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Remote source set static");
        if (data->dynamicStream != nullptr && data->staticStream == nullptr)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Swap Dynamic & Static");
            data->staticStream = data->dynamicStream;
            data->dynamicStream = nullptr;
        }
        else if (data->staticStream == nullptr && node != nullptr)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Create static stream");
            data->staticStream = made =
                ZelTilesParticipantCreateStream(node, ZelRemoteSourceGetName(source), 0, ZEL_TRUE, ZEL_FALSE, data);
        }
        pinned = data->staticStream;
        data->mode = 2;
        data->isStatic = 1;
        data->requestState = 1;
    }
    else
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Remote source NOT set static");
        if (data->staticStream != nullptr && data->dynamicStream == nullptr)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Swap Static & Dynamic");
            data->dynamicStream = data->staticStream;
            data->staticStream = nullptr;
        }
        else if (data->dynamicStream == nullptr && node != nullptr)
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Create dynamic stream");
            data->dynamicStream = made =
                ZelTilesParticipantCreateStream(node, ZelRemoteSourceGetName(source), 0, ZEL_TRUE, ZEL_TRUE, data);
            data->dynamicShown = 0;
        }
        pinned = data->dynamicStream;
        data->mode = 1;
        data->isStatic = 0;
        data->requestState = 2;
    }
    ZelMutexUnlock(&data->lock);
    ZelAppRendererReleaseParticipantData(r, pd);
    GiveFecc(r, source, made,
             on ? "ZelTilesRendererSetUnsetStaticSource: Calling ZelTilesSetFeccCapable (static)"
                : "ZelTilesRendererSetUnsetStaticSource: Calling ZelTilesSetFeccCapable (dynamic)");
    if (pinned != nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, on ? "Set PIN mode of static stream TRUE" : "Set PIN mode of dynamic stream FALSE");
        ZelTilesConferenceSceneStreamSetPinMode(pinned, on ? ZEL_TILES_PIN_PIN : ZEL_TILES_PIN_AUTO);
    }
    if (on)
    {
        ZelShowParameters none = {};
        r->callOps->showSource(r->callContext, source, &none);
    }
    else
        r->callOps->setSourceAuto(r->callContext, source);
    ZelAppRendererCalculateAndUpdateSelectedSize(r);
}

static bool SetSelfPin(ZelAppRenderer *r, ZelUint32 mode)
{
    ZelMutexLock(&r->previewLock);
    ZelTilesStream *tile = r->previewStream;
    ZelMutexUnlock(&r->previewLock);
    if (tile == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "previewStream is NULL!");
        return false;
    }
    ZelTilesConferenceSceneStreamSetPinMode(tile, mode);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Self pin mode set to %d", (ZelInt32)mode);
    return true;
}

// Empties staticSources; every video source in it is no longer static.
static void ZelTilesRendererClearStaticSourceList(ZelAppRenderer *r)
{
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Clear static source list");
    ZelVector_ZelRemoteSource taken;
    ZelVector_ZelRemoteSourceConstructDefault(&taken, r->allocator);
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSource *list = &r->sourceLists->staticSources;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(list); ++i)
        ZelVector_ZelRemoteSourcePushBack(&taken, ZelVector_ZelRemoteSourceAt(list, i));
    RLOG(ZEL_LOG_LEVEL_DEBUG, "staticSources list count: %d", (ZelInt32)ZelVector_ZelRemoteSourceSize(list));
    ZelVector_ZelRemoteSourceClear(list);
    ZelMutexUnlock(&r->listLock);
    if (ZelVector_ZelRemoteSourceSize(&taken) == 0)
        RLOG(ZEL_LOG_LEVEL_DEBUG, "No sources found. Break!");
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&taken); ++i)
    {
        const ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&taken, i);
        if (ZelRemoteSourceIsApplication(s) || ZelAppRendererIsAudioSource_(s))
            continue;
        RLOG(ZEL_LOG_LEVEL_DEBUG, "Found a static source. Unpinning!");
        SetStatic(r, s, false);
        ZelTilesRendererParticipantPinChanged(r, s, false);
    }
    ZelVector_ZelRemoteSourceDestruct(&taken);
}

void ZelTilesRendererAddStaticRemoteSource(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Add static remote source to list");
    ZelTilesRendererClearStaticSourceList(r);
    SetSelfPin(r, ZEL_TILES_PIN_AUTO);
    ZelMutexLock(&r->listLock);
    if (!ZelVector_ZelRemoteSourcePushBack(&r->sourceLists->staticSources, source))
        RLOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorPushBack() returned error!");
    ZelMutexUnlock(&r->listLock);
    SetStatic(r, source, true);
    ZelTilesRendererParticipantPinChanged(r, source, true);
    ZelMutexLock(&r->listLock);
    r->sourceLists->staticVideoCount = 1;
    ZelMutexUnlock(&r->listLock);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
}

void ZelTilesRendererRemoveStaticRemoteSource(ZelAppRenderer *r, const ZelRemoteSource *source)
{
    RLOG(ZEL_LOG_LEVEL_DEBUG, "Remove static remote source from list");
    ZelMutexLock(&r->listLock);
    ZelVector_ZelRemoteSource *list = &r->sourceLists->staticSources;
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(list); ++i)
        if (ZelVector_ZelRemoteSourceAt(list, i)->impl == source->impl)
        {
            ZelVector_ZelRemoteSourceErase(list, ZelVector_ZelRemoteSourceAt(list, i));
            break;
        }
    ZelMutexUnlock(&r->listLock);
    SetStatic(r, source, false);
    ZelTilesRendererParticipantPinChanged(r, source, false);
    ZelMutexLock(&r->listLock);
    r->sourceLists->staticVideoCount = 0;
    ZelMutexUnlock(&r->listLock);
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
}

// The scene's pin button ------------------------------------------------------------

static void NotePin(ZelAppRenderer *r, void *tileOwnerData, bool pin)
{
    auto *data = static_cast<ZelAppVideoSourceData *>(tileOwnerData);
    if (r == nullptr || data == nullptr || data->source.impl == nullptr)
        return;
    ZelMutexLock(&r->pinLock);
    if (r->pendingPinCount < ZEL_APP_RENDERER_PENDING_PINS)
    {
        ZelRemoteSourceConstructCopy(&r->pendingPins[r->pendingPinCount].source, &data->source);
        r->pendingPins[r->pendingPinCount].pin = pin ? 1 : 0;
        r->pendingPinCount++;
    }
    else
        RLOG(ZEL_LOG_LEVEL_WARNING, "Too many pin clicks at once; one is dropped");
    ZelMutexUnlock(&r->pinLock);
}

void ZelAppRendererOwnerAddStaticSource_(void *renderer, void *tileOwnerData)
{
    NotePin(static_cast<ZelAppRenderer *>(renderer), tileOwnerData, true);
}

void ZelAppRendererOwnerRemoveStaticSource_(void *renderer, void *tileOwnerData)
{
    NotePin(static_cast<ZelAppRenderer *>(renderer), tileOwnerData, false);
}

// Drops the pins still noted (the renderer goes).
void ZelAppRendererDropPendingPins_(ZelAppRenderer *r)
{
    ZelMutexLock(&r->pinLock);
    for (ZelUint32 i = 0; i < r->pendingPinCount; ++i)
        ZelRemoteSourceDestruct(&r->pendingPins[i].source);
    r->pendingPinCount = 0;
    ZelMutexUnlock(&r->pinLock);
}

void ZelAppRendererOwnerInputDone_(void *renderer)
{
    auto *r = static_cast<ZelAppRenderer *>(renderer);
    if (r == nullptr)
        return;
    for (;;)
    {
        ZelRemoteSource source;
        bool pin = false;
        ZelMutexLock(&r->pinLock);
        if (r->pendingPinCount == 0)
        {
            ZelMutexUnlock(&r->pinLock);
            return;
        }
        source = r->pendingPins[0].source;  // the reference moves here
        pin = r->pendingPins[0].pin != 0;
        for (ZelUint32 i = 1; i < r->pendingPinCount; ++i)
            r->pendingPins[i - 1] = r->pendingPins[i];
        r->pendingPinCount--;
        ZelMutexUnlock(&r->pinLock);
        // A source that went meanwhile has no record left: nothing to pin.
        if (ZelRemoteSourceGetAppData(&source) != nullptr)
        {
            if (pin)
                ZelTilesRendererAddStaticRemoteSource(r, &source);
            else
                ZelTilesRendererRemoveStaticRemoteSource(r, &source);
        }
        ZelRemoteSourceDestruct(&source);
    }
}

ZelBool ZelAppRendererPinVideo(ZelAppRenderer *r, const ZelRemoteSource *source, ZelUint32 mode)
{
    if (r == nullptr)
        return ZEL_FALSE;
    if (source == nullptr || source->impl == nullptr)
    {
        if (mode == 1)
            RLOG(ZEL_LOG_LEVEL_DEBUG, "DOCK self view");
        else if (mode == 2)
            RLOG(ZEL_LOG_LEVEL_DEBUG, "PINHIGH self view");
        else
        {
            RLOG(ZEL_LOG_LEVEL_DEBUG, "Unknown self pin mode");
            return ZEL_FALSE;
        }
        return SetSelfPin(r, mode == 2 ? ZEL_TILES_PIN_PIN : ZEL_TILES_PIN_AUTO) ? ZEL_TRUE : ZEL_FALSE;
    }
    if (ZelRemoteSourceIsApplication(source) || ZelAppRendererIsAudioSource_(source))
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "PIN Source not video!");
        return ZEL_FALSE;
    }
    auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
    if (data == nullptr)
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "AV is NULL!");
        return ZEL_FALSE;
    }
    ZelMutexLock(&data->lock);
    const ZelUint32 previous = data->mode;
    RLOG(ZEL_LOG_LEVEL_DEBUG, "mode: %d, prevMode: %d", (ZelInt32)mode, (ZelInt32)previous);
    ZelMutexUnlock(&data->lock);
    if (mode == previous)
    {
        RLOG(ZEL_LOG_LEVEL_DEBUG, "PIN MODE HASN'T CHANGED: %d. Return false", (ZelInt32)mode);
        return ZEL_FALSE;
    }
    ZelBool result = ZEL_TRUE;
    if (mode == 1)
    {
        ZelTilesRendererRemoveStaticRemoteSource(r, source);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "PIN DOCK");
    }
    else if (mode == 2)
    {
        ZelTilesRendererAddStaticRemoteSource(r, source);
        RLOG(ZEL_LOG_LEVEL_DEBUG, "PIN HIGH");
    }
    else
    {
        RLOG(ZEL_LOG_LEVEL_WARNING, "PIN MODE not valid! %d", (ZelInt32)mode);
        result = ZEL_FALSE;
    }
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
    ZelAppRendererSetSelectedParticipantListSize(r);
    return result;
}

void ZelAppRendererSetFeccCapable(ZelAppRenderer *r, const ZelRemoteSource *source, ZelBool capable,
                                  const char *uri)
{
    if (r == nullptr || source == nullptr || source->impl == nullptr)
        return;
    if (r->scene != nullptr && !ZelAppRendererIsAudioSource_(source))
    {
        ZelMutexLock(&r->listLock);
        auto *data = static_cast<ZelAppVideoSourceData *>(ZelRemoteSourceGetAppData(source));
        ZelTilesStream *tiles[2] = {nullptr, nullptr};
        if (data != nullptr)
        {
            ZelMutexLock(&data->lock);
            tiles[0] = data->staticStream;
            tiles[1] = data->dynamicStream;
            for (ZelTilesStream *tile : tiles)
                if (tile != nullptr)
                {
                    RLOG(ZEL_LOG_LEVEL_DEBUG, "ZelAppRendererSetFeccCapable: Calling ZelTilesSetFeccCapable (%s)",
                         tile == tiles[0] ? "static" : "dynamic");
                    const ZelBool done = ZelTilesSetFeccCapable(&r->tilesScene, tile, capable, uri);
                    RLOG(ZEL_LOG_LEVEL_DEBUG, done ? "ZelTilesSetFeccCapable: returned TRUE"
                                                   : "ZelTilesSetFeccCapable: returned FALSE");
                }
            ZelMutexUnlock(&data->lock);
        }
        ZelMutexUnlock(&r->listLock);
    }
    ZelAppRendererUpdate(r, ZEL_APP_RENDERER_UPDATE_ALL);
}
