// ZelMediaConnectionSetRemoteConnection with remote descriptions made from
// arbitrary bytes, applied in turn to one connection: component lists,
// addresses, profiles, extension ids of any value, receive formats with any
// payload type, bindings and apt, with and without renumbering. After every
// call no local payload type may lie outside 0..127 and the negotiated ids
// must be 1..15.
//
// Input: rounds until the bytes run out, each:
//   flags (bit 0 AVPF, bit 1 renumber, bit 2 leave out the RTCP component,
//   bit 3 leave out the RTP component), a port byte, an extension count
//   and per extension (uri choice, id), a format count and per format
//   (payload type, name choice, clock choice, binding count, bindings...,
//   apt or 0xFF for none).
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ZelMediaConnection.h"
#include "ZelRtpMedia.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelTime.h"

using namespace zelsessiontest;

namespace {

ZelTime g_now = 1000 * ZEL_TIME_NS_PER_SEC;
ZelTime Now(void *) { return g_now; }

struct Reader
{
    const uint8_t *data;
    size_t size, at;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

const char *const kNames[8] = {"H264", "PCMU", "H264-SVC", "red", "ulpfec", "rtx", "speex", "X-OTHER"};
const ZelUint32 kClocks[4] = {90000, 8000, 16000, 0};

void CheckLocal(const ZelMediaConnection *mc)
{
    const ZelVector_ZelMedia *media = &mc->description.receiveMedia;
    if (mc->description.receiveMediaPresent)
        for (const ZelMedia *m = media->begin; m != media->end; m++)
            if (m->payloadType > 127)
                abort();
    for (ZelUint8 id : {mc->tfrcId, mc->sessionSeqId, mc->energyId})
        if (id < 1 || id > 15)
            abort();
}

void AddFormats(Reader *r, ZelConnection *c)
{
    ZelVector_ZelMedia list;
    ZelVectorConstructDefault(ZelMedia)(&list, ZelAllocatorGetDefault());
    uint8_t count = r->next() % 40;
    for (uint8_t i = 0; i < count && r->more(); i++)
    {
        ZelMedia m;
        ZelUint32 pt = r->next();
        uint8_t choice = r->next();
        ZelMediaConstruct(&m, pt, kNames[choice & 7], ZelAllocatorGetDefault());
        m.clockRate = kClocks[(choice >> 3) & 3];
        uint8_t bindings = r->next() % 4;
        if (bindings > 0)
        {
            m.bindingsPresent = 1;
            for (uint8_t b = 0; b < bindings; b++)
            {
                ZelUint32 value = r->next();
                ZelVectorPushBack(ZelUint32)(&m.bindings, &value);
            }
        }
        uint8_t apt = r->next();
        if (apt != 0xFF)
        {
            m.aptPresent = 1;
            m.apt = apt;
        }
        ZelVectorPushBack(ZelMedia)(&list, &m);
        ZelMediaDestruct(&m);
    }
    ZelConnectionSetReceiveMedia(c, &list);
    ZelVectorDestruct(ZelMedia)(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    (void)started;
    ZelTimeSetMonotonicHook(Now, nullptr);
    RecordingTransport transport;
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault());
    ZelRtpSessionParams params = {nullptr, nullptr, nullptr, nullptr, nullptr, &timers,
                                  ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 90000, nullptr, ZelAllocatorGetDefault()};
    ZelVector_ZelTransportAddress rtp;
    ZelVectorConstructDefault(ZelTransportAddress)(&rtp, ZelAllocatorGetDefault());
    PushAddress(&rtp, &transport.base, "127.0.0.1:5000");
    ZelConnection local;
    MakeDescription(&local, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, &rtp, nullptr, false);
    ZelVectorDestruct(ZelTransportAddress)(&rtp);
    ZelMediaConnection mc;
    if (ZelMediaConnectionConstruct(&mc, &params, &local, "fuzz@example.com", "fuzz", 1, nullptr, nullptr, nullptr,
                                    ZelAllocatorGetDefault()) == NULL)
        abort();
    Reader r = {data, size, 0};
    // The local formats come from the input too, all still unnumbered.
    ZelConnection formats;
    ZelConnectionConstruct(&formats, 0, 0, ZEL_PROFILE_AVPF, ZelAllocatorGetDefault());
    AddFormats(&r, &formats);
    for (ZelMedia *m = formats.receiveMedia.begin; m != formats.receiveMedia.end; m++)
        m->payloadType = 255;
    ZelMediaConnectionSetReceiveMedia(&mc, &formats.receiveMedia);
    ZelConnectionDestruct(&formats);
    CheckLocal(&mc);
    while (r.more())
    {
        uint8_t flags = r.next();
        std::string address = "127.0.0." + std::to_string(r.next()) + ":6000";
        ZelVector_ZelTransportAddress list;
        ZelVectorConstructDefault(ZelTransportAddress)(&list, ZelAllocatorGetDefault());
        PushAddress(&list, &transport.base, address.c_str());
        ZelConnection remote;
        ZelConnectionConstruct(&remote, 1, ZEL_SOURCE_TYPE_VIDEO, (flags & 1) ? ZEL_PROFILE_AVPF : ZEL_PROFILE_AVP,
                               ZelAllocatorGetDefault());
        for (ZelUint32 type = 0; type < 2; type++)
        {
            if ((type == 1 && (flags & 4)) || (type == 0 && (flags & 8)))
                continue;
            ZelComponent k;
            ZelComponentConstruct(&k, type, &list, ZelAllocatorGetDefault());
            ZelConnectionAddComponent(&remote, &k);
            ZelComponentDestruct(&k);
        }
        ZelVectorDestruct(ZelTransportAddress)(&list);
        ZelVector_ZelRtpExtensionHeader headers;
        ZelVectorConstructDefault(ZelRtpExtensionHeader)(&headers, ZelAllocatorGetDefault());
        uint8_t extensions = r.next() % 6;
        for (uint8_t i = 0; i < extensions && r.more(); i++)
        {
            uint8_t choice = r.next() % 4;
            const char *uri = choice == 0   ? ZelRtpExtensionHeaderTfrcUri()
                              : choice == 1 ? ZelRtpExtensionHeaderSessionSeqUri()
                              : choice == 2 ? ZelRtpExtensionHeaderEnergyUri()
                                            : "urn:example:other";
            ZelRtpExtensionHeader h;
            ZelRtpExtensionHeaderConstructCStr(&h, uri, ZelAllocatorGetDefault());
            h.id = r.next();
            ZelVectorPushBack(ZelRtpExtensionHeader)(&headers, &h);
            ZelRtpExtensionHeaderDestruct(&h);
        }
        ZelConnectionSetRtpExtensionHeaders(&remote, &headers);
        ZelVectorDestruct(ZelRtpExtensionHeader)(&headers);
        AddFormats(&r, &remote);
        ZelMediaConnectionSetRemoteConnection(&mc, &remote, (flags & 2) ? ZEL_TRUE : ZEL_FALSE);
        ZelConnectionDestruct(&remote);
        CheckLocal(&mc);
    }
    ZelMediaConnectionDestruct(&mc);
    ZelConnectionDestruct(&local);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
