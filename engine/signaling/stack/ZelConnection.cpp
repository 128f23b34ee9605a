#include "ZelConnection.h"

#include "ZelStr.h"
#include "ZelVectorImpl.h"

namespace {

struct ExtensionHeaderOps
{
    static constexpr bool kPlain = false;
    static ZelRtpExtensionHeader *CopyConstruct(ZelRtpExtensionHeader *d, const ZelRtpExtensionHeader *s)
    {
        return ZelRtpExtensionHeaderConstructCopy(d, s);
    }
    static ZelRtpExtensionHeader *Assign(ZelRtpExtensionHeader *d, const ZelRtpExtensionHeader *s)
    {
        return ZelRtpExtensionHeaderAssign(d, s);
    }
    static void Destruct(ZelRtpExtensionHeader *e) { ZelRtpExtensionHeaderDestruct(e); }
    static ZelBool Equal(const ZelRtpExtensionHeader *a, const ZelRtpExtensionHeader *b)
    {
        return ZelRtpExtensionHeaderEqual(a, b);
    }
};

struct ConnectionOps
{
    static constexpr bool kPlain = false;
    static ZelConnection *CopyConstruct(ZelConnection *d, const ZelConnection *s) { return ZelConnectionConstructCopy(d, s); }
    static ZelConnection *Assign(ZelConnection *d, const ZelConnection *s) { return ZelConnectionAssign(d, s); }
    static void Destruct(ZelConnection *e) { ZelConnectionDestruct(e); }
    static ZelBool Equal(const ZelConnection *a, const ZelConnection *b) { return ZelConnectionEqual(a, b); }
};

const char *const kSourceTypes[] = {"video", "audio", "application", "text", "message"};

}  // namespace

ZEL_VECTOR_DEFINE(ZelRtpExtensionHeader, ExtensionHeaderOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelRtpExtensionHeader)
ZEL_VECTOR_DEFINE(ZelConnection, ConnectionOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelConnection)

const char *ZelSourceTypeToCStr(ZelUint32 type)
{
    return type < sizeof kSourceTypes / sizeof kSourceTypes[0] ? kSourceTypes[type] : "unknown";
}

ZelBool ZelSourceTypeFromCStr(const char *text, ZelUint32 *type)
{
    if (text == NULL)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < sizeof kSourceTypes / sizeof kSourceTypes[0]; ++i)
    {
        if (ZelStrCaseCmp(text, kSourceTypes[i]) == 0)
        {
            *type = i;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

// Header-extension mapping ----------------------------------------------------------

ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructCStr(ZelRtpExtensionHeader *h, const char *uri,
                                                          ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&h->uri, uri, allocator) == NULL)
        return NULL;
    h->id = 0;
    h->direction = ZEL_DIRECTION_SENDRECV;
    return h;
}

ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructCopy(ZelRtpExtensionHeader *h, const ZelRtpExtensionHeader *source)
{
    if (ZelStringConstructCopy(&h->uri, &source->uri) == NULL)
        return NULL;
    h->id = source->id;
    h->direction = source->direction;
    return h;
}

ZelRtpExtensionHeader *ZelRtpExtensionHeaderAssign(ZelRtpExtensionHeader *h, const ZelRtpExtensionHeader *source)
{
    if (ZelStringAssign(&h->uri, &source->uri) == NULL)
        return NULL;
    h->id = source->id;
    h->direction = source->direction;
    return h;
}

void ZelRtpExtensionHeaderDestruct(ZelRtpExtensionHeader *h)
{
    ZelStringDestruct(&h->uri);
}

ZelBool ZelRtpExtensionHeaderEqual(const ZelRtpExtensionHeader *, const ZelRtpExtensionHeader *)
{
    return ZEL_FALSE;
}

ZelBool ZelRtpExtensionHeaderListContainsUri(const ZelVector_ZelRtpExtensionHeader *list,
                                             const ZelRtpExtensionHeader *h)
{
    for (const ZelRtpExtensionHeader *e = list->begin; e != list->end; ++e)
        if (ZelStrCaseCmp(ZelStringCStr(&e->uri), ZelStringCStr(&h->uri)) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

void ZelRtpExtensionHeaderListRetainReversed(ZelVector_ZelRtpExtensionHeader *list,
                                             const ZelVector_ZelRtpExtensionHeader *reference)
{
    ZelRtpExtensionHeader *at = list->begin;
    while (at != list->end)
    {
        if (!ZelRtpExtensionHeaderListContainsUri(reference, at))
        {
            at = ZelVector_ZelRtpExtensionHeaderErase(list, at);
            continue;
        }
        // What the peer sends we receive, and the other way round.
        if (at->direction == ZEL_DIRECTION_RECVONLY)
            at->direction = ZEL_DIRECTION_SENDONLY;
        else if (at->direction == ZEL_DIRECTION_SENDONLY)
            at->direction = ZEL_DIRECTION_RECVONLY;
        ++at;
    }
}

// Connection --------------------------------------------------------------------

ZelConnection *ZelConnectionConstruct(ZelConnection *c, ZelUint32 id, ZelUint32 sourceType, ZelUint32 profile,
                                      ZelAllocator *allocator)
{
    c->id = id;
    c->sourceType = sourceType;
    c->profile = profile;
    c->lite = 0;
    ZelStringConstructDefault(&c->username, allocator);
    ZelStringConstructDefault(&c->password, allocator);
    ZelVector_ZelComponentConstructDefault(&c->components, allocator);
    ZelVector_ZelMediaConstructDefault(&c->receiveMedia, allocator);
    ZelVector_ZelFeedbackMessageConstructDefault(&c->feedbackMessages, allocator);
    ZelVector_ZelRtpExtensionHeaderConstructDefault(&c->extensionHeaders, allocator);
    c->srtp = NULL;
    c->extensionHeadersEnabled = 1;
    c->extensionHeadersPresent = 0;
    c->feedbackMessagesPresent = 0;
    c->receiveMediaPresent = 0;
    c->usernamePresent = 0;
    c->passwordPresent = 0;
    c->allocator = allocator;
    return c;
}

static void ZelConnectionFreeSrtp(ZelConnection *c)
{
    if (c->srtp == NULL)
        return;
    ZelSrtpDestruct(c->srtp);
    ZelAllocatorDeallocate(c->allocator, c->srtp, sizeof(ZelSrtp));
    c->srtp = NULL;
}

void ZelConnectionDestruct(ZelConnection *c)
{
    ZelConnectionFreeSrtp(c);
    ZelVector_ZelComponentDestruct(&c->components);
    ZelVector_ZelMediaDestruct(&c->receiveMedia);
    ZelVector_ZelFeedbackMessageDestruct(&c->feedbackMessages);
    ZelVector_ZelRtpExtensionHeaderDestruct(&c->extensionHeaders);
    ZelStringDestruct(&c->username);
    ZelStringDestruct(&c->password);
}

ZelConnection *ZelConnectionConstructCopy(ZelConnection *c, const ZelConnection *source)
{
    ZelAllocator *allocator = source->allocator;
    c->allocator = allocator;
    c->srtp = NULL;
    if (ZelVector_ZelComponentConstructCopy(&c->components, &source->components) == NULL)
        return NULL;
    if (ZelVector_ZelMediaConstructCopy(&c->receiveMedia, &source->receiveMedia) == NULL)
        goto failComponents;
    if (ZelVector_ZelFeedbackMessageConstructCopy(&c->feedbackMessages, &source->feedbackMessages) == NULL)
        goto failMedia;
    if (ZelVector_ZelRtpExtensionHeaderConstructCopy(&c->extensionHeaders, &source->extensionHeaders) == NULL)
        goto failFeedback;
    if (ZelStringConstructCopy(&c->username, &source->username) == NULL)
        goto failHeaders;
    if (ZelStringConstructCopy(&c->password, &source->password) == NULL)
        goto failUsername;
    if (source->srtp != NULL)
    {
        c->srtp = static_cast<ZelSrtp *>(ZelAllocatorAllocate(allocator, sizeof(ZelSrtp)));
        if (c->srtp == NULL)
            goto failPassword;
        if (ZelSrtpConstructCopy(c->srtp, source->srtp) == NULL)
        {
            ZelAllocatorDeallocate(allocator, c->srtp, sizeof(ZelSrtp));
            c->srtp = NULL;
            goto failPassword;
        }
    }
    c->extensionHeadersEnabled = source->extensionHeadersEnabled;
    c->extensionHeadersPresent = source->extensionHeadersPresent;
    c->feedbackMessagesPresent = source->feedbackMessagesPresent;
    c->receiveMediaPresent = source->receiveMediaPresent;
    c->usernamePresent = source->usernamePresent;
    c->passwordPresent = source->passwordPresent;
    c->profile = source->profile;
    c->sourceType = source->sourceType;
    c->lite = source->lite;
    c->id = source->id;
    return c;
failPassword:
    ZelStringDestruct(&c->password);
failUsername:
    ZelStringDestruct(&c->username);
failHeaders:
    ZelVector_ZelRtpExtensionHeaderDestruct(&c->extensionHeaders);
failFeedback:
    ZelVector_ZelFeedbackMessageDestruct(&c->feedbackMessages);
failMedia:
    ZelVector_ZelMediaDestruct(&c->receiveMedia);
failComponents:
    ZelVector_ZelComponentDestruct(&c->components);
    return NULL;
}

ZelConnection *ZelConnectionAssign(ZelConnection *c, const ZelConnection *source)
{
    if (c == source)
        return c;
    ZelConnection copy;
    if (ZelConnectionConstructCopy(&copy, source) == NULL)
        return NULL;
    ZelConnectionDestruct(c);
    *c = copy;
    return c;
}

ZelBool ZelConnectionEqual(const ZelConnection *a, const ZelConnection *b)
{
    if (a->id != b->id || a->lite != b->lite || a->sourceType != b->sourceType || a->profile != b->profile)
        return ZEL_FALSE;
    if (a->usernamePresent != b->usernamePresent || a->passwordPresent != b->passwordPresent ||
        a->receiveMediaPresent != b->receiveMediaPresent || a->feedbackMessagesPresent != b->feedbackMessagesPresent ||
        a->extensionHeadersPresent != b->extensionHeadersPresent ||
        a->extensionHeadersEnabled != b->extensionHeadersEnabled)
        return ZEL_FALSE;
    if (!ZelStringEqual(&a->username, &b->username) || !ZelStringEqual(&a->password, &b->password))
        return ZEL_FALSE;
    if (!ZelVector_ZelRtpExtensionHeaderEqual(&a->extensionHeaders, &b->extensionHeaders) ||
        !ZelVector_ZelFeedbackMessageEqual(&a->feedbackMessages, &b->feedbackMessages))
        return ZEL_FALSE;
    if (!ZelVector_ZelMediaEqual(&a->receiveMedia, &b->receiveMedia))
        return ZEL_FALSE;
    return ZelVector_ZelComponentEqual(&a->components, &b->components);
}

ZelComponent *ZelConnectionFindComponent(const ZelConnection *c, ZelUint32 type)
{
    for (ZelComponent *e = c->components.begin; e != c->components.end; ++e)
        if (e->type == type)
            return e;
    return NULL;
}

ZelBool ZelConnectionAddComponent(ZelConnection *c, const ZelComponent *component)
{
    return ZelVector_ZelComponentPushBack(&c->components, component);
}

ZelBool ZelConnectionSetComponentList(ZelConnection *c, const ZelVector_ZelComponent *components)
{
    return ZelVector_ZelComponentAssign(&c->components, components) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelConnectionClearComponentList(ZelConnection *c)
{
    ZelVector_ZelComponentClear(&c->components);
    return ZEL_TRUE;
}

ZelBool ZelConnectionSetReceiveMedia(ZelConnection *c, const ZelVector_ZelMedia *media)
{
    if (ZelVector_ZelMediaAssign(&c->receiveMedia, media) == NULL)
        return ZEL_FALSE;
    c->receiveMediaPresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelConnectionSetFeedbackMessages(ZelConnection *c, const ZelVector_ZelFeedbackMessage *messages)
{
    if (ZelVector_ZelFeedbackMessageAssign(&c->feedbackMessages, messages) == NULL)
        return ZEL_FALSE;
    c->feedbackMessagesPresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelConnectionSetRtpExtensionHeaders(ZelConnection *c, const ZelVector_ZelRtpExtensionHeader *headers)
{
    if (ZelVector_ZelRtpExtensionHeaderAssign(&c->extensionHeaders, headers) == NULL)
        return ZEL_FALSE;
    c->extensionHeadersPresent = 1;
    return ZEL_TRUE;
}

const ZelSrtp *ZelConnectionSetSrtp(ZelConnection *c, const ZelSrtp *srtp)
{
    if (c->srtp != NULL)
    {
        ZelSrtpAssign(c->srtp, srtp);
        return srtp;
    }
    ZelSrtp *record = static_cast<ZelSrtp *>(ZelAllocatorAllocate(c->allocator, sizeof(ZelSrtp)));
    if (record == NULL)
        return srtp;
    if (ZelSrtpConstructCopy(record, srtp) == NULL)
    {
        ZelAllocatorDeallocate(c->allocator, record, sizeof(ZelSrtp));
        return srtp;
    }
    c->srtp = record;
    return srtp;
}
