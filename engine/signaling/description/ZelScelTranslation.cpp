#include "ZelScelTranslation.h"

#include "ZelAssert.h"
#include "ZelBase64.h"
#include "ZelSocketAddress.h"
#include "ZelStr.h"

namespace {

// Text buffers for candidate and related addresses: 255 characters and the
// terminator; a longer address is not written.
const ZelUint32 kAddressTextSize = 256;

// SCEL connectionMode literals by value: "Passive" 0, "Active" 1,
// "Simultaneous Open" 2; the transport layer numbers active 1, passive 2,
// simultaneous open 3.
const ZelUint32 kScelModeOfTransportMode[] = {0xFFFFFFFFu, 1u, 0u, 2u};
const ZelUint32 kTransportModeOfScelMode[] = {2u, 1u, 3u};

// Builds a SCEL list from a model range: every entry converted into a
// temporary and appended (the vector's own copy), the temporary released; an
// entry that does not convert or append is left out. The list is then handed
// to the owner's setter, which copies it.
template <class SV, class ST, class MT, class Convert>
SV *BuildList(SV *list, const MT *first, const MT *end, ZelAllocator *allocator, Convert convert,
              SV *(*constructDefault)(SV *, ZelAllocator *), ZelBool (*reserve)(SV *, ZelUint32),
              ZelBool (*push)(SV *, const ST *), void (*destruct)(ST *))
{
    constructDefault(list, allocator);
    reserve(list, (ZelUint32)(end - first));
    for (; first != end; ++first)
    {
        ST item;
        if (!convert(&item, first))
            continue;
        push(list, &item);
        destruct(&item);
    }
    return list;
}

bool PropertyToScel(ZelScelProperty *out, const ZelProperty *in, ZelAllocator *allocator)
{
    return ZelScelPropertyConstructCStr(out, ZelStringCStr(&in->name), ZelStringCStr(&in->value), allocator) != NULL;
}

// The SCEL property list of a model one.
ZelVector_ZelScelProperty *PropertiesToScel(ZelVector_ZelScelProperty *out, const ZelVector_ZelProperty *in,
                                            ZelAllocator *allocator)
{
    return BuildList(out, in->begin, in->end, allocator,
                     [&](ZelScelProperty *o, const ZelProperty *i) { return PropertyToScel(o, i, allocator); },
                     ZelVector_ZelScelPropertyConstructDefault, ZelVector_ZelScelPropertyReserve,
                     ZelVector_ZelScelPropertyPushBack, ZelScelPropertyDestruct);
}

// Appends a model property per SCEL property to out; false when one cannot
// be made or appended.
bool PropertiesFromScel(ZelVector_ZelProperty *out, const ZelVector_ZelScelProperty *in, ZelAllocator *allocator,
                        bool skipFailures)
{
    ZelVector_ZelPropertyReserve(out, ZelVector_ZelPropertySize(out) + (ZelUint32)(in->end - in->begin));
    for (const ZelScelProperty *e = in->begin; e != in->end; ++e)
    {
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, ZelStringCStr(&e->name), ZelStringCStr(&e->value), allocator) == NULL)
        {
            if (skipFailures)
                continue;
            return false;
        }
        bool pushed = ZelVector_ZelPropertyPushBack(out, &p);
        ZelPropertyDestruct(&p);
        if (!pushed && !skipFailures)
            return false;
    }
    return true;
}

template <class T>
T *AllocateRecord(ZelAllocator *allocator)
{
    return static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
}

}  // namespace

// Model to SCEL ------------------------------------------------------------------

ZelScelCapabilities *ZelScelCapabilitiesConstructFromGeneric(ZelScelCapabilities *out,
                                                             const ZelSessionCapabilities *in, ZelAllocator *allocator)
{
    if (ZelScelCapabilitiesConstruct(out, allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->connectionsPresent)
    {
        ZelVector_ZelScelConnection list;
        BuildList(&list, in->connections.begin, in->connections.end, allocator,
                  [&](ZelScelConnection *o, const ZelConnection *i) {
                      return ZelScelConnectionConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelConnectionConstructDefault, ZelVector_ZelScelConnectionReserve,
                  ZelVector_ZelScelConnectionPushBack, ZelScelConnectionDestruct);
        ok = ZelScelCapabilitiesSetConnections(out, &list) != NULL;
        ZelVector_ZelScelConnectionDestruct(&list);
    }
    if (ok && in->sourcesPresent)
    {
        ZelVector_ZelScelSource list;
        BuildList(&list, in->sources.begin, in->sources.end, allocator,
                  [&](ZelScelSource *o, const ZelSource *i) {
                      return ZelScelSourceConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelSourceConstructDefault, ZelVector_ZelScelSourceReserve,
                  ZelVector_ZelScelSourcePushBack, ZelScelSourceDestruct);
        ok = ZelScelCapabilitiesSetSources(out, &list) != NULL;
        ZelVector_ZelScelSourceDestruct(&list);
    }
    if (ok && in->extensionsPresent && in->extensions.begin != in->extensions.end)
    {
        // Each protocol name becomes a body category with the command "info".
        ZelVector_ZelScelCategory categories;
        BuildList(&categories, in->extensions.begin, in->extensions.end, allocator,
                  [&](ZelScelCategory *o, const ZelString *name) {
                      ZelScelBody body;
                      if (ZelScelBodyConstructCStr(&body, "info", ZelStringCStr(name), allocator) == NULL)
                          return false;
                      bool made = ZelScelCategoryConstructBody(o, &body, allocator) != NULL;
                      ZelScelBodyDestruct(&body);
                      return made;
                  },
                  ZelVector_ZelScelCategoryConstructDefault, ZelVector_ZelScelCategoryReserve,
                  ZelVector_ZelScelCategoryPushBack, ZelScelCategoryDestruct);
        ZelScelExtension extension;
        ZelScelExtensionConstructDefault(&extension, allocator);
        ok = ZelScelExtensionSetCategory(&extension, &categories) != NULL &&
             ZelScelCapabilitiesSetExtensions(out, &extension) != NULL;
        ZelScelExtensionDestruct(&extension);
        ZelVector_ZelScelCategoryDestruct(&categories);
    }
    // The bandwidth is always written, 0 included.
    if (!ok || ZelScelCapabilitiesSetBandwidth(out, in->bandwidth) == NULL)
    {
        ZelScelCapabilitiesDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelConnection *ZelScelConnectionConstructFromGeneric(ZelScelConnection *out, const ZelConnection *in,
                                                         ZelAllocator *allocator)
{
    // Only AVPF has a literal of its own; every other profile is written AVP.
    ZelUint32 profile = in->profile == ZEL_PROFILE_AVPF ? ZELSCELPROFILE_AVPF : ZELSCELPROFILE_AVP;
    if (ZelScelConnectionConstructCStr(out, in->id, ZelSourceTypeToCStr(in->sourceType), profile, allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->srtp != NULL)
    {
        ZelScelSrtp srtp;
        ok = ZelScelSrtpConstructFromGeneric(&srtp, in->srtp, allocator) != NULL;
        if (ok)
        {
            ok = ZelScelConnectionSetSrtp(out, &srtp) != NULL;
            ZelScelSrtpDestruct(&srtp);
        }
    }
    if (ok)
    {
        ZelVector_ZelScelComponent list;
        BuildList(&list, in->components.begin, in->components.end, allocator,
                  [&](ZelScelComponent *o, const ZelComponent *i) {
                      return ZelScelComponentConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelComponentConstructDefault, ZelVector_ZelScelComponentReserve,
                  ZelVector_ZelScelComponentPushBack, ZelScelComponentDestruct);
        ok = ZelScelConnectionSetComponent(out, &list) != NULL;
        ZelVector_ZelScelComponentDestruct(&list);
    }
    if (ok && in->receiveMediaPresent)
    {
        ZelVector_ZelScelMedia list;
        ZelScelMediaListConstructFromGeneric(&list, &in->receiveMedia, allocator);
        ok = ZelScelConnectionSetReceiveMedia(out, &list) != NULL;
        ZelVector_ZelScelMediaDestruct(&list);
    }
    if (ok && in->feedbackMessagesPresent)
    {
        ZelVector_ZelScelFeedbackMessage list;
        BuildList(&list, in->feedbackMessages.begin, in->feedbackMessages.end, allocator,
                  [&](ZelScelFeedbackMessage *o, const ZelFeedbackMessage *i) {
                      return ZelScelFeedbackMessageConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelFeedbackMessageConstructDefault, ZelVector_ZelScelFeedbackMessageReserve,
                  ZelVector_ZelScelFeedbackMessagePushBack, ZelScelFeedbackMessageDestruct);
        ok = ZelScelConnectionSetFeedbackMessages(out, &list) != NULL;
        ZelVector_ZelScelFeedbackMessageDestruct(&list);
    }
    if (ok && in->extensionHeadersPresent)
    {
        ZelVector_ZelScelRtpExtensionHeader list;
        BuildList(&list, in->extensionHeaders.begin, in->extensionHeaders.end, allocator,
                  [&](ZelScelRtpExtensionHeader *o, const ZelRtpExtensionHeader *i) {
                      return ZelScelRtpExtensionHeaderConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelRtpExtensionHeaderConstructDefault, ZelVector_ZelScelRtpExtensionHeaderReserve,
                  ZelVector_ZelScelRtpExtensionHeaderPushBack, ZelScelRtpExtensionHeaderDestruct);
        ok = ZelScelConnectionSetExtHeaders(out, &list) != NULL;
        ZelVector_ZelScelRtpExtensionHeaderDestruct(&list);
    }
    if (ok && in->usernamePresent)
        ok = ZelScelConnectionSetUsernameCStr(out, ZelStringCStr(&in->username)) != NULL;
    if (ok && in->passwordPresent)
        ok = ZelScelConnectionSetPasswordCStr(out, ZelStringCStr(&in->password)) != NULL;
    if (!ok)
    {
        ZelScelConnectionDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelSource *ZelScelSourceConstructFromGeneric(ZelScelSource *out, const ZelSource *in, ZelAllocator *allocator)
{
    if (ZelScelSourceConstructCStr(out, in->id, ZelSourceTypeToCStr(in->type), allocator) == NULL)
        return NULL;
    // An unnamed source is written with an empty name; a disabled one
    // without an enabled element.
    bool ok = ZelScelSourceSetNameCStr(out, ZelStringCStr(&in->name)) != NULL;
    if (ok && in->enabled)
        ok = ZelScelSourceSetEnabled(out, 1) != NULL;
    if (ok && in->secondaryIdPresent)
        ok = ZelScelSourceSetSecondaryId(out, in->secondaryId) != NULL;
    if (ok)
    {
        ZelVector_ZelScelProperty list;
        PropertiesToScel(&list, &in->properties, allocator);
        ok = ZelScelSourceSetProperties(out, &list) != NULL;
        ZelVector_ZelScelPropertyDestruct(&list);
    }
    if (!ok)
    {
        ZelScelSourceDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelComponent *ZelScelComponentConstructFromGeneric(ZelScelComponent *out, const ZelComponent *in,
                                                       ZelAllocator *allocator)
{
    ZEL_ASSERT(out);
    const char *type;
    if (in->type == ZEL_COMPONENT_TYPE_RTP)
        type = "RTP";
    else if (in->type == ZEL_COMPONENT_TYPE_RTCP)
        type = "RTCP/AVPF";
    else
        return NULL;  // no text would read back
    if (ZelScelComponentConstructCStr(out, type, allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->authentication != NULL)
    {
        ZelScelAuthentication a;
        ok = ZelScelAuthenticationConstructFromGeneric(&a, in->authentication, allocator) != NULL;
        if (ok)
        {
            ok = ZelScelComponentSetAuthentication(out, &a) != NULL;
            ZelScelAuthenticationDestruct(&a);
        }
    }
    if (ok && in->encryption != NULL)
    {
        ZelScelEncryption e;
        ok = ZelScelEncryptionConstructFromGeneric(&e, in->encryption, allocator) != NULL;
        if (ok)
        {
            ok = ZelScelComponentSetEncryption(out, &e) != NULL;
            ZelScelEncryptionDestruct(&e);
        }
    }
    if (ok)
    {
        ZelVector_ZelScelAddress list;
        BuildList(&list, in->addresses.begin, in->addresses.end, allocator,
                  [&](ZelScelAddress *o, const ZelTransportAddress *i) {
                      return ZelScelTranslateFromTransportAddress(o, i, allocator) != 0;
                  },
                  ZelVector_ZelScelAddressConstructDefault, ZelVector_ZelScelAddressReserve,
                  ZelVector_ZelScelAddressPushBack, ZelScelAddressDestruct);
        ok = ZelScelComponentSetAddress(out, &list) != NULL;
        ZelVector_ZelScelAddressDestruct(&list);
    }
    if (!ok)
    {
        ZelScelComponentDestruct(out);
        return NULL;
    }
    return out;
}

ZelBool ZelScelTranslateFromTransportAddress(ZelScelAddress *out, const ZelTransportAddress *in,
                                             ZelAllocator *allocator)
{
    if (in->transport == NULL)
        return ZEL_FALSE;
    char text[kAddressTextSize];
    if (ZelTransportAddressGetAddressAsStr(in, text, sizeof text) >= kAddressTextSize)
        return ZEL_FALSE;
    if (ZelScelAddressConstructCStr(out, text, allocator) == NULL)
        return ZEL_FALSE;
    bool ok = ZelScelAddressSetTransportCStr(out, ZelTransportGetName(in->transport)) != NULL;
    const ZelString *foundation = ZelTransportAddressGetFoundation(in);
    if (ok && foundation != NULL)
        ok = ZelScelAddressSetFoundationCStr(out, ZelStringCStr(foundation)) != NULL;
    ZelUint32 value;
    if (ok && ZelTransportAddressGetPriority(in, &value))
        ok = ZelScelAddressSetPriority(out, value) != NULL;
    if (ok && ZelTransportAddressGetType(in, &value))
        ok = ZelScelAddressSetTypeCStr(out, ZelTransportAddressTypeToCStr(value)) != NULL;
    const ZelSocketAddress *related = ZelTransportAddressGetRelatedAddress(in);
    if (ok && related != NULL)
    {
        ok = ZelSocketAddressFormat(related, text, sizeof text) < kAddressTextSize &&
             ZelScelAddressSetRelatedCStr(out, text) != NULL;
    }
    if (ok && ZelTransportAddressGetConnectionMode(in, &value))
    {
        ok = value >= 1 && value <= 3 &&
             ZelScelAddressSetConnectionMode(out, kScelModeOfTransportMode[value]) != NULL;
    }
    // Only the default candidate says so; the others carry no defaultAddr.
    if (ok && ZelTransportAddressIsDefault(in))
        ok = ZelScelAddressSetDefaultAddr(out, 1) != NULL;
    if (!ok)
    {
        ZelScelAddressDestruct(out);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelScelEncryption *ZelScelEncryptionConstructFromGeneric(ZelScelEncryption *out, const ZelEncryption *in,
                                                         ZelAllocator *allocator)
{
    if (ZelScelEncryptionConstructCStr(out, ZelStringCStr(&in->method), allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->modePresent)
        ok = ZelScelEncryptionSetModeCStr(out, ZelStringCStr(&in->mode)) != NULL;
    // A length of 0 means none was given.
    if (ok && in->keyLength != 0)
        ok = ZelScelEncryptionSetKeyLength(out, in->keyLength) != NULL;
    if (!ok)
    {
        ZelScelEncryptionDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelAuthentication *ZelScelAuthenticationConstructFromGeneric(ZelScelAuthentication *out,
                                                                 const ZelAuthentication *in, ZelAllocator *allocator)
{
    if (ZelScelAuthenticationConstructCStr(out, ZelStringCStr(&in->method), allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->modePresent)
        ok = ZelScelAuthenticationSetModeCStr(out, ZelStringCStr(&in->mode)) != NULL;
    if (ok && in->keyLength != 0)
        ok = ZelScelAuthenticationSetKeyLength(out, in->keyLength) != NULL;
    if (ok && in->tagLength != 0)
        ok = ZelScelAuthenticationSetTagLength(out, in->tagLength) != NULL;
    if (!ok)
    {
        ZelScelAuthenticationDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelSrtp *ZelScelSrtpConstructFromGeneric(ZelScelSrtp *out, const ZelSrtp *in, ZelAllocator *allocator)
{
    if (ZelScelSrtpConstructDefault(out, allocator) == NULL)
        return NULL;
    ZelVector_ZelScelMasterKey list;
    BuildList(&list, in->keys.begin, in->keys.end, allocator,
              [&](ZelScelMasterKey *o, const ZelMasterKey *i) {
                  return ZelScelMasterKeyConstructFromGeneric(o, i, allocator) != NULL;
              },
              ZelVector_ZelScelMasterKeyConstructDefault, ZelVector_ZelScelMasterKeyReserve,
              ZelVector_ZelScelMasterKeyPushBack, ZelScelMasterKeyDestruct);
    bool ok = ZelScelSrtpSetKeys(out, &list) != NULL;
    ZelVector_ZelScelMasterKeyDestruct(&list);
    if (!ok)
    {
        ZelScelSrtpDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelMasterKey *ZelScelMasterKeyConstructFromGeneric(ZelScelMasterKey *out, const ZelMasterKey *in,
                                                       ZelAllocator *allocator)
{
    // Key material goes out as RFC 4648 base64 text; the buffers hold the
    // text and its terminator and are given back before returning.
    ZelUint32 saltBytes = ZelStringLength(&in->salt), keyBytes = ZelStringLength(&in->key);
    ZelUint32 saltSize = (saltBytes + 2) / 3 * 4 + 1, keySize = (keyBytes + 2) / 3 * 4 + 1;
    char *saltText = static_cast<char *>(ZelAllocatorAllocate(allocator, saltSize));
    char *keyText = saltText != NULL ? static_cast<char *>(ZelAllocatorAllocate(allocator, keySize)) : NULL;
    if (keyText == NULL)
    {
        if (saltText != NULL)
            ZelAllocatorDeallocate(allocator, saltText, saltSize);
        return NULL;
    }
    ZelBase64Encode(ZelStringCStr(&in->salt), saltBytes, saltText);
    ZelBase64Encode(ZelStringCStr(&in->key), keyBytes, keyText);
    ZelScelMasterKey *result = ZelScelMasterKeyConstructCStr(out, saltText, keyText, allocator);
    if (result != NULL)
    {
        bool ok = true;
        if (in->mkiPresent)
        {
            ZelScelMasterKeyMki mki;
            ok = ZelScelMasterKeyMkiConstructCStr(&mki, ZelStringCStr(&in->mki), in->mkiLength, allocator) != NULL;
            if (ok)
            {
                ok = ZelScelMasterKeySetMki(out, &mki) != NULL;
                ZelScelMasterKeyMkiDestruct(&mki);
            }
        }
        if (ok && in->keyDerivationRate != 0)
            ok = ZelScelMasterKeySetKeyDerivationRate(out, in->keyDerivationRate) != NULL;
        if (ok && in->replayWindowSize != 0)
            ok = ZelScelMasterKeySetReplayWindowSize(out, in->replayWindowSize) != NULL;
        if (ok && in->lifeTime != 0)
            ok = ZelScelMasterKeySetLifeTime(out, in->lifeTime) != NULL;
        if (!ok)
        {
            ZelScelMasterKeyDestruct(out);
            result = NULL;
        }
    }
    ZelAllocatorDeallocate(allocator, keyText, keySize);
    ZelAllocatorDeallocate(allocator, saltText, saltSize);
    return result;
}

void ZelScelMediaListConstructFromGeneric(ZelVector_ZelScelMedia *out, const ZelVector_ZelMedia *in,
                                          ZelAllocator *allocator)
{
    BuildList(out, in->begin, in->end, allocator,
              [&](ZelScelMedia *o, const ZelMedia *i) { return ZelScelMediaConstructFromGeneric(o, i, allocator) != NULL; },
              ZelVector_ZelScelMediaConstructDefault, ZelVector_ZelScelMediaReserve, ZelVector_ZelScelMediaPushBack,
              ZelScelMediaDestruct);
}

ZelScelMedia *ZelScelMediaConstructFromGeneric(ZelScelMedia *out, const ZelMedia *in, ZelAllocator *allocator)
{
    // An RTP payload type has seven bits: a larger one cannot be offered and
    // is refused here rather than stopping the engine.
    if (ZelMediaGetPayloadType(in) >= 128)
        return NULL;
    if (ZelScelMediaConstructCStr(out, in->payloadType, ZelStringCStr(&in->name), allocator) == NULL)
        return NULL;
    bool ok = true;
    if (in->bindingsPresent)
        ok = ZelScelMediaSetBindings(out, &in->bindings) != NULL;
    if (ok)
    {
        ZelVector_ZelScelFeedbackMessage list;
        BuildList(&list, in->feedbackMessages.begin, in->feedbackMessages.end, allocator,
                  [&](ZelScelFeedbackMessage *o, const ZelFeedbackMessage *i) {
                      return ZelScelFeedbackMessageConstructFromGeneric(o, i, allocator) != NULL;
                  },
                  ZelVector_ZelScelFeedbackMessageConstructDefault, ZelVector_ZelScelFeedbackMessageReserve,
                  ZelVector_ZelScelFeedbackMessagePushBack, ZelScelFeedbackMessageDestruct);
        ok = ZelScelMediaSetFeedbackMessages(out, &list) != NULL;
        ZelVector_ZelScelFeedbackMessageDestruct(&list);
    }
    if (ok)
    {
        ZelVector_ZelScelProperty list;
        PropertiesToScel(&list, &in->parameters, allocator);
        ok = ZelScelMediaSetProperties(out, &list) != NULL;
        ZelVector_ZelScelPropertyDestruct(&list);
    }
    // Defaults are not written: no clock rate for 0, no channels for one.
    if (ok && in->clockRate != 0)
        ok = ZelScelMediaSetClockRate(out, (ZelInt32)in->clockRate) != NULL;
    if (ok && in->channels > 1)
        ok = ZelScelMediaSetChannels(out, in->channels) != NULL;
    if (ok && in->aptPresent)
        ok = ZelScelMediaSetApt(out, in->apt) != NULL;
    if (!ok)
    {
        ZelScelMediaDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelFeedbackMessage *ZelScelFeedbackMessageConstructFromGeneric(ZelScelFeedbackMessage *out,
                                                                   const ZelFeedbackMessage *in,
                                                                   ZelAllocator *allocator)
{
    if (ZelScelFeedbackMessageConstructCStr(out, ZelStringCStr(&in->name), allocator) == NULL)
        return NULL;
    ZelVector_ZelScelProperty list;
    PropertiesToScel(&list, &in->attributes, allocator);
    bool ok = ZelScelFeedbackMessageSetAttributes(out, &list) != NULL;
    ZelVector_ZelScelPropertyDestruct(&list);
    if (!ok)
    {
        ZelScelFeedbackMessageDestruct(out);
        return NULL;
    }
    return out;
}

ZelScelRtpExtensionHeader *ZelScelRtpExtensionHeaderConstructFromGeneric(ZelScelRtpExtensionHeader *out,
                                                                         const ZelRtpExtensionHeader *in,
                                                                         ZelAllocator *allocator)
{
    if (ZelScelRtpExtensionHeaderConstructCStr(out, ZelStringCStr(&in->uri), in->id, allocator) == NULL)
        return NULL;
    // The numbers are the same on both sides; anything unknown is sendrecv.
    ZelUint32 direction = in->direction >= 1 && in->direction <= 3 ? in->direction : (ZelUint32)ZELSCELDIRECTION_sendrecv;
    if (ZelScelRtpExtensionHeaderSetDirection(out, direction) == NULL)
    {
        ZelScelRtpExtensionHeaderDestruct(out);
        return NULL;
    }
    return out;
}

// SCEL to model ------------------------------------------------------------------

ZelSessionCapabilities *ZelSessionCapabilitiesConstructFromScel(ZelSessionCapabilities *out,
                                                                const ZelScelCapabilities *in,
                                                                ZelTransportManager *manager, ZelAllocator *allocator)
{
    if (ZelSessionCapabilitiesConstructDefault(out, allocator) == NULL)
        return NULL;
    bool ok = true;
    const ZelVector_ZelScelConnection *connections = ZelScelCapabilitiesGetConnections(in);
    if (connections != NULL)
    {
        ok = ZelVector_ZelConnectionReserve(&out->connections, (ZelUint32)(connections->end - connections->begin));
        for (const ZelScelConnection *e = connections->begin; ok && e != connections->end; ++e)
        {
            ZelConnection c;
            ok = ZelConnectionConstructFromScel(&c, e, manager, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelConnectionPushBack(&out->connections, &c);
                ZelConnectionDestruct(&c);
            }
        }
        out->connectionsPresent = 1;
    }
    const ZelVector_ZelScelSource *sources = ZelScelCapabilitiesGetSources(in);
    if (ok && sources != NULL)
    {
        ok = ZelVector_ZelSourceReserve(&out->sources, (ZelUint32)(sources->end - sources->begin));
        for (const ZelScelSource *e = sources->begin; ok && e != sources->end; ++e)
        {
            ZelSource s;
            ok = ZelSourceConstructFromScel(&s, e, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelSourcePushBack(&out->sources, &s);
                ZelSourceDestruct(&s);
            }
        }
    }
    // Sources count as given even when the description had none.
    out->sourcesPresent = 1;
    const ZelScelExtension *extension = ZelScelCapabilitiesGetExtensions(in);
    if (ok && extension != NULL)
    {
        // Only body categories name a protocol; commands, algorithms and
        // unknown elements have no body and are passed over.
        const ZelVector_ZelScelCategory *categories = ZelScelExtensionGetCategory(extension);
        for (const ZelScelCategory *cat = categories->begin; ok && cat != categories->end; ++cat)
        {
            const ZelScelBody *body = ZelScelCategoryGetBody(cat);
            if (body == NULL)
                continue;
            ZelString name;
            ok = ZelStringConstructCStr(&name, ZelScelBodyGetIdCStr(body), allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelStringPushBack(&out->extensions, &name);
                ZelStringDestruct(&name);
            }
        }
        out->extensionsPresent = 1;
    }
    if (!ok)
    {
        ZelSessionCapabilitiesDestruct(out);
        return NULL;
    }
    const ZelUint32 *bandwidth = ZelScelCapabilitiesGetBandwidth(in);
    out->bandwidth = bandwidth != NULL ? *bandwidth : 0;
    out->valid = 1;
    return out;
}

ZelConnection *ZelConnectionConstructFromScel(ZelConnection *out, const ZelScelConnection *in,
                                              ZelTransportManager *manager, ZelAllocator *allocator)
{
    ZelUint32 sourceType;
    if (!ZelSourceTypeFromCStr(ZelScelConnectionGetTypeCStr(in), &sourceType))
        return NULL;
    ZelUint32 profile = *ZelScelConnectionGetProfile(in) == ZELSCELPROFILE_AVPF ? ZEL_PROFILE_AVPF : ZEL_PROFILE_AVP;
    if (ZelConnectionConstruct(out, *ZelScelConnectionGetId(in), sourceType, profile, allocator) == NULL)
        return NULL;
    bool ok = true;
    const ZelScelSrtp *srtp = ZelScelConnectionGetSrtp(in);
    if (srtp != NULL)
    {
        ZelSrtp *record = AllocateRecord<ZelSrtp>(allocator);
        ok = record != NULL;
        if (ok && ZelSrtpConstructFromScel(record, srtp, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, record, sizeof(ZelSrtp));
            ok = false;
        }
        if (ok)
            out->srtp = record;
    }
    const ZelVector_ZelScelComponent *components = ZelScelConnectionGetComponent(in);
    if (ok && components != NULL && components->begin != components->end)
    {
        ok = ZelVector_ZelComponentReserve(&out->components, (ZelUint32)(components->end - components->begin));
        for (const ZelScelComponent *e = components->begin; ok && e != components->end; ++e)
        {
            ZelComponent c;
            ok = ZelComponentConstructFromScel(&c, e, manager, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelComponentPushBack(&out->components, &c);
                ZelComponentDestruct(&c);
            }
        }
    }
    const ZelVector_ZelScelMedia *media = ZelScelConnectionGetReceiveMedia(in);
    if (ok && media != NULL)
    {
        ok = ZelMediaListConstructFromScel(media, &out->receiveMedia, allocator) != NULL;
        out->receiveMediaPresent = 1;
    }
    const ZelVector_ZelScelFeedbackMessage *feedback = ZelScelConnectionGetFeedbackMessages(in);
    if (ok && feedback != NULL)
    {
        out->feedbackMessagesPresent = 1;
        ok = ZelVector_ZelFeedbackMessageReserve(&out->feedbackMessages, (ZelUint32)(feedback->end - feedback->begin));
        for (const ZelScelFeedbackMessage *e = feedback->begin; ok && e != feedback->end; ++e)
        {
            ZelFeedbackMessage m;
            ok = ZelFeedbackMessageConstructFromScel(&m, e, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelFeedbackMessagePushBack(&out->feedbackMessages, &m);
                ZelFeedbackMessageDestruct(&m);
            }
        }
    }
    const ZelVector_ZelScelRtpExtensionHeader *headers = ZelScelConnectionGetExtHeaders(in);
    if (ok && headers != NULL)
    {
        out->extensionHeadersEnabled = 1;
        out->extensionHeadersPresent = 1;
        ok = ZelVector_ZelRtpExtensionHeaderReserve(&out->extensionHeaders, (ZelUint32)(headers->end - headers->begin));
        for (const ZelScelRtpExtensionHeader *e = headers->begin; ok && e != headers->end; ++e)
        {
            ZelRtpExtensionHeader h;
            ok = ZelRtpExtensionHeaderConstructFromScel(&h, e, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelRtpExtensionHeaderPushBack(&out->extensionHeaders, &h);
                ZelRtpExtensionHeaderDestruct(&h);
            }
        }
    }
    const ZelString *username = ZelScelConnectionGetUsername(in);
    if (ok && username != NULL)
    {
        ok = ZelStringAssign(&out->username, username) != NULL;
        out->usernamePresent = ok ? 1 : 0;
    }
    const ZelString *password = ZelScelConnectionGetPassword(in);
    if (ok && password != NULL)
    {
        ok = ZelStringAssign(&out->password, password) != NULL;
        out->passwordPresent = ok ? 1 : 0;
    }
    if (!ok)
    {
        ZelConnectionDestruct(out);
        return NULL;
    }
    return out;
}

ZelSource *ZelSourceConstructFromScel(ZelSource *out, const ZelScelSource *in, ZelAllocator *allocator)
{
    ZelUint32 type;
    if (!ZelSourceTypeFromCStr(ZelScelSourceGetTypeCStr(in), &type))
        return NULL;
    if (ZelSourceConstruct(out, type, *ZelScelSourceGetId(in), allocator) == NULL)
        return NULL;
    bool ok = true;
    const ZelString *name = ZelScelSourceGetName(in);
    if (name != NULL)
        ok = ZelStringAssign(&out->name, name) != NULL;
    const ZelUint8 *enabled = ZelScelSourceGetEnabled(in);
    if (enabled != NULL)
        out->enabled = *enabled ? 1 : 0;
    const ZelUint32 *secondaryId = ZelScelSourceGetSecondaryId(in);
    if (secondaryId != NULL)
    {
        out->secondaryId = *secondaryId;
        out->secondaryIdPresent = 1;
    }
    const ZelVector_ZelScelProperty *properties = ZelScelSourceGetProperties(in);
    if (ok && properties != NULL)
        ok = PropertiesFromScel(&out->properties, properties, allocator, false);
    if (!ok)
    {
        ZelSourceDestruct(out);
        return NULL;
    }
    return out;
}

ZelComponent *ZelComponentConstructFromScel(ZelComponent *out, const ZelScelComponent *in,
                                            ZelTransportManager *manager, ZelAllocator *allocator)
{
    ZEL_ASSERT(out);
    const char *typeText = ZelScelComponentGetTypeCStr(in);
    ZelUint32 type;
    if (strcmp(typeText, "RTP") == 0)
        type = ZEL_COMPONENT_TYPE_RTP;
    else if (strcmp(typeText, "RTCP/AVPF") == 0)
        type = ZEL_COMPONENT_TYPE_RTCP;
    else
        return NULL;
    if (ZelComponentConstruct(out, type, NULL, allocator) == NULL)
        return NULL;
    bool ok = true;
    const ZelScelAuthentication *authentication = ZelScelComponentGetAuthentication(in);
    if (authentication != NULL)
    {
        ZelAuthentication *record = AllocateRecord<ZelAuthentication>(allocator);
        ok = record != NULL;
        if (ok && ZelAuthenticationConstructFromScel(record, authentication, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, record, sizeof(ZelAuthentication));
            ok = false;
        }
        if (ok)
            out->authentication = record;
    }
    const ZelScelEncryption *encryption = ZelScelComponentGetEncryption(in);
    if (ok && encryption != NULL)
    {
        ZelEncryption *record = AllocateRecord<ZelEncryption>(allocator);
        ok = record != NULL;
        if (ok && ZelEncryptionConstructFromScel(record, encryption, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, record, sizeof(ZelEncryption));
            ok = false;
        }
        if (ok)
            out->encryption = record;
    }
    const ZelVector_ZelScelAddress *addresses = ZelScelComponentGetAddress(in);
    if (ok && addresses != NULL)
    {
        // A candidate that cannot be used is dropped on its own; running out
        // of memory fails the component.
        ok = ZelVector_ZelTransportAddressReserve(&out->addresses, (ZelUint32)(addresses->end - addresses->begin));
        for (const ZelScelAddress *e = addresses->begin; ok && e != addresses->end; ++e)
        {
            ZelTransportAddress address;
            if (!ZelScelTranslateToTransportAddress(&address, e, manager, allocator))
                continue;
            ok = ZelVector_ZelTransportAddressPushBack(&out->addresses, &address);
            ZelTransportAddressDestruct(&address);
        }
    }
    if (!ok)
    {
        ZelComponentDestruct(out);
        return NULL;
    }
    return out;
}

ZelBool ZelScelTranslateToTransportAddress(ZelTransportAddress *out, const ZelScelAddress *in,
                                           ZelTransportManager *manager, ZelAllocator *allocator)
{
    const char *transportName = ZelScelAddressGetTransportCStr(in);
    if (transportName == NULL || manager == NULL)
        return ZEL_FALSE;
    ZelTransport *transport = ZelTransportManagerGetTransport(manager, transportName);
    if (transport == NULL)
        return ZEL_FALSE;
    const ZelString *value = ZelScelAddressGetValue(in);
    if (ZelTransportAddressConstructFromString(out, transport, ZelStringCStr(value), ZelStringLength(value)) == NULL)
        return ZEL_FALSE;
    bool ok = true;
    const char *foundation = ZelScelAddressGetFoundationCStr(in);
    if (foundation != NULL)
        ok = ZelTransportAddressSetFoundation(out, foundation, allocator) != 0;
    const ZelUint32 *priority = ZelScelAddressGetPriority(in);
    if (ok && priority != NULL)
        ZelTransportAddressSetPriority(out, *priority);
    const char *type = ZelScelAddressGetTypeCStr(in);
    if (ok && type != NULL)
    {
        // Candidate types compare ignoring ASCII case (RFC 8839 section 5.1
        // spells them in lower case, peers may not).
        ok = false;
        for (ZelUint32 t = ZEL_TRANSPORT_ADDRESS_TYPE_HOST; !ok && t <= ZEL_TRANSPORT_ADDRESS_TYPE_RELAY; ++t)
        {
            if (ZelStrCaseCmp(type, ZelTransportAddressTypeToCStr(t)) == 0)
            {
                ZelTransportAddressSetType(out, t);
                ok = true;
            }
        }
    }
    const char *related = ZelScelAddressGetRelatedCStr(in);
    if (ok && related != NULL)
    {
        ZelSocketAddress socketAddress;
        ok = ZelSocketAddressConstructFromCStr(related, &socketAddress) != 0;
        if (ok)
            ZelTransportAddressSetRelatedAddress(out, &socketAddress);
    }
    const ZelScelConnectionMode *mode = ZelScelAddressGetConnectionMode(in);
    if (ok && mode != NULL)
    {
        ok = *mode < sizeof kTransportModeOfScelMode / sizeof kTransportModeOfScelMode[0];
        if (ok)
            ZelTransportAddressSetConnectionMode(out, kTransportModeOfScelMode[*mode]);
    }
    const ZelUint8 *isDefault = ZelScelAddressGetDefaultAddr(in);
    if (ok && isDefault != NULL)
        ZelTransportAddressSetDefault(out, *isDefault ? ZEL_TRUE : ZEL_FALSE);
    if (!ok)
    {
        ZelTransportAddressDestruct(out);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelEncryption *ZelEncryptionConstructFromScel(ZelEncryption *out, const ZelScelEncryption *in,
                                              ZelAllocator *allocator)
{
    if (ZelEncryptionConstructCStr(out, ZelScelEncryptionGetMethodCStr(in), allocator) == NULL)
        return NULL;
    const char *mode = ZelScelEncryptionGetModeCStr(in);
    if (mode != NULL && !ZelEncryptionSetModeCStr(out, mode))
    {
        ZelEncryptionDestruct(out);
        return NULL;
    }
    const ZelUint32 *keyLength = ZelScelEncryptionGetKeyLength(in);
    if (keyLength != NULL)
        out->keyLength = *keyLength;
    return out;
}

ZelAuthentication *ZelAuthenticationConstructFromScel(ZelAuthentication *out, const ZelScelAuthentication *in,
                                                      ZelAllocator *allocator)
{
    if (ZelAuthenticationConstructCStr(out, ZelScelAuthenticationGetMethodCStr(in), allocator) == NULL)
        return NULL;
    const char *mode = ZelScelAuthenticationGetModeCStr(in);
    if (mode != NULL && !ZelAuthenticationSetModeCStr(out, mode))
    {
        ZelAuthenticationDestruct(out);
        return NULL;
    }
    const ZelUint32 *keyLength = ZelScelAuthenticationGetKeyLength(in);
    if (keyLength != NULL)
        out->keyLength = *keyLength;
    const ZelUint32 *tagLength = ZelScelAuthenticationGetTagLength(in);
    if (tagLength != NULL)
        out->tagLength = *tagLength;
    return out;
}

ZelSrtp *ZelSrtpConstructFromScel(ZelSrtp *out, const ZelScelSrtp *in, ZelAllocator *allocator)
{
    ZelSrtpConstruct(out, allocator);
    const ZelVector_ZelScelMasterKey *keys = ZelScelSrtpGetKeys(in);
    if (keys == NULL)
        return out;
    for (const ZelScelMasterKey *e = keys->begin; e != keys->end; ++e)
    {
        ZelMasterKey key;
        bool ok = ZelMasterKeyConstructFromScel(&key, e, allocator) != NULL;
        if (ok)
        {
            ok = ZelSrtpAddMasterKey(out, &key);
            ZelMasterKeyDestruct(&key);
        }
        if (!ok)
        {
            ZelSrtpDestruct(out);
            return NULL;
        }
    }
    return out;
}

// Decodes base64 text into bytes; false for text outside the alphabet or
// misplaced padding.
static bool ZelScelDecodeKeyText(ZelString *bytes, const ZelString *text)
{
    // Every four characters give at most three bytes, and the decoder writes
    // nothing for a group that the text ends inside, so the buffer is never
    // overrun whatever the text holds.
    if (!ZelStringResize(bytes, ZelStringLength(text) / 4 * 3, " "))
        return false;
    ZelUint32 decoded = 0;
    if (!ZelBase64Decode(ZelStringCStr(text), bytes->data, &decoded))
        return false;
    return ZelStringResize(bytes, decoded, " ") != 0;
}

ZelMasterKey *ZelMasterKeyConstructFromScel(ZelMasterKey *out, const ZelScelMasterKey *in, ZelAllocator *allocator)
{
    if (ZelMasterKeyConstruct(out, "", 0, "", 0, allocator) == NULL)
        return NULL;
    bool ok = ZelScelDecodeKeyText(&out->salt, ZelScelMasterKeyGetSalt(in)) &&
              ZelScelDecodeKeyText(&out->key, ZelScelMasterKeyGetKey(in));
    const ZelScelMasterKeyMki *mki = ZelScelMasterKeyGetMki(in);
    if (ok && mki != NULL)
        ok = ZelMasterKeySetMki(out, ZelScelMasterKeyMkiGetMkiCStr(mki), *ZelScelMasterKeyMkiGetLength(mki)) != 0;
    if (!ok)
    {
        ZelMasterKeyDestruct(out);
        return NULL;
    }
    out->saltLength = ZelStringLength(&out->salt);
    out->keyLength = ZelStringLength(&out->key);
    const ZelUint32 *value = ZelScelMasterKeyGetKeyDerivationRate(in);
    out->keyDerivationRate = value != NULL ? *value : 0;
    value = ZelScelMasterKeyGetReplayWindowSize(in);
    out->replayWindowSize = value != NULL ? *value : 0;
    value = ZelScelMasterKeyGetLifeTime(in);
    out->lifeTime = value != NULL ? *value : 0;
    return out;
}

ZelVector_ZelMedia *ZelMediaListConstructFromScel(const ZelVector_ZelScelMedia *in, ZelVector_ZelMedia *out,
                                                  ZelAllocator *allocator)
{
    if (!ZelVector_ZelMediaReserve(out, ZelVector_ZelMediaSize(out) + (ZelUint32)(in->end - in->begin)))
        return NULL;
    for (const ZelScelMedia *e = in->begin; e != in->end; ++e)
    {
        ZelMedia m;
        if (ZelMediaConstructFromScel(&m, e, allocator) == NULL)
            return NULL;
        bool pushed = ZelVector_ZelMediaPushBack(out, &m);
        ZelMediaDestruct(&m);
        if (!pushed)
            return NULL;
    }
    return out;
}

ZelMedia *ZelMediaConstructFromScel(ZelMedia *out, const ZelScelMedia *in, ZelAllocator *allocator)
{
    ZEL_ASSERT(out);
    // A received id is kept as it is; the media connection refuses payload
    // types that RTP cannot carry.
    if (ZelMediaConstruct(out, *ZelScelMediaGetId(in), ZelScelMediaGetNameCStr(in), allocator) == NULL)
        return NULL;
    const ZelVector_ZelUint32 *bindings = ZelScelMediaGetBindings(in);
    if (bindings != NULL)
    {
        if (ZelVector_ZelUint32Assign(&out->bindings, bindings) == NULL)
        {
            ZelMediaDestruct(out);
            return NULL;
        }
        out->bindingsPresent = 1;
    }
    // Feedback messages and parameters that cannot be made are left out.
    const ZelVector_ZelScelFeedbackMessage *feedback = ZelScelMediaGetFeedbackMessages(in);
    if (feedback != NULL)
    {
        ZelVector_ZelFeedbackMessageReserve(&out->feedbackMessages, (ZelUint32)(feedback->end - feedback->begin));
        for (const ZelScelFeedbackMessage *e = feedback->begin; e != feedback->end; ++e)
        {
            ZelFeedbackMessage m;
            if (ZelFeedbackMessageConstructFromScel(&m, e, allocator) == NULL)
                continue;
            ZelVector_ZelFeedbackMessagePushBack(&out->feedbackMessages, &m);
            ZelFeedbackMessageDestruct(&m);
        }
    }
    const ZelVector_ZelScelProperty *properties = ZelScelMediaGetProperties(in);
    if (properties != NULL)
        PropertiesFromScel(&out->parameters, properties, allocator, true);
    const ZelInt32 *clockRate = ZelScelMediaGetClockRate(in);
    if (clockRate != NULL)
        out->clockRate = (ZelUint32)*clockRate;
    const ZelUint32 *channels = ZelScelMediaGetChannels(in);
    if (channels != NULL)
        out->channels = *channels;
    const ZelUint32 *apt = ZelScelMediaGetApt(in);
    if (apt != NULL)
    {
        out->apt = *apt;
        out->aptPresent = 1;
    }
    return out;
}

ZelFeedbackMessage *ZelFeedbackMessageConstructFromScel(ZelFeedbackMessage *out, const ZelScelFeedbackMessage *in,
                                                        ZelAllocator *allocator)
{
    if (ZelFeedbackMessageConstructCStr(out, ZelScelFeedbackMessageGetNameCStr(in), allocator) == NULL)
        return NULL;
    const ZelVector_ZelScelProperty *attributes = ZelScelFeedbackMessageGetAttributes(in);
    if (attributes != NULL && !PropertiesFromScel(&out->attributes, attributes, allocator, false))
    {
        ZelFeedbackMessageDestruct(out);
        return NULL;
    }
    return out;
}

ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructFromScel(ZelRtpExtensionHeader *out,
                                                              const ZelScelRtpExtensionHeader *in,
                                                              ZelAllocator *allocator)
{
    if (ZelRtpExtensionHeaderConstructCStr(out, ZelScelRtpExtensionHeaderGetUriCStr(in), allocator) == NULL)
        return NULL;
    out->id = *ZelScelRtpExtensionHeaderGetId(in);
    // Without a direction the mapping is inactive; an unknown word keeps the
    // unknown value, which is written back as sendrecv.
    const ZelScelDirection *direction = ZelScelRtpExtensionHeaderGetDirection(in);
    out->direction = direction != NULL ? *direction : (ZelUint32)ZEL_DIRECTION_INACTIVE;
    return out;
}
