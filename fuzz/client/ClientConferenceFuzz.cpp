// Arbitrary router notifications and requests into one client conference.
//
// Input: a sequence of operations, each an opcode byte followed by its own
// bytes. Participants are named from a pool of 40 ("P0" … "P39", URI
// scxp:Pn@router); a roster record is a name byte and a source count byte
// (at most 8) followed by that many source-identifier bytes.
//   0 join result (1 byte)        1 full roster (count, records)
//   2 roster change (joined count, records, updated count, records, left
//     count, name bytes)          3 selected participants (count, names)
//   4 maximum selected (1 byte)   5 self-view policy (1 byte)
//   6 leave   7 leave completed   8 ended by the router (1 byte)
//   9 stop   10 generic data     11 mark a participant as this endpoint
// Each input starts a fresh conference, joined through a membership stand-in
// whose requests all succeed; the conference is destroyed at the end and
// nothing may be left allocated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelClient.h"
#include "ZelClientConference.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRosterParticipant.h"

namespace {

struct Membership
{
    ZelRefCounted header;
    ZelCmcpMembershipInterface handle;
};

void Released(ZelRefCounted *) {}
ZelBool Yes(ZelCmcpMembershipHandle) { return ZEL_TRUE; }
void Terminate(ZelCmcpMembershipHandle) {}
ZelBool Show(ZelCmcpMembershipHandle, ZelUint32, const ZelShowParameters *) { return ZEL_TRUE; }
ZelBool Id(ZelCmcpMembershipHandle, ZelUint32) { return ZEL_TRUE; }
ZelBool Selected(ZelCmcpMembershipHandle, const ZelInt32 *, const ZelUint8 *, ZelBool, const ZelShowParameters *,
                 ZelUint32, ZelBool)
{
    return ZEL_TRUE;
}
ZelBool Policy(ZelCmcpMembershipHandle, ZelInt32) { return ZEL_TRUE; }
ZelBool View(ZelCmcpMembershipHandle, ZelBool) { return ZEL_TRUE; }
ZelBool Generic(ZelCmcpMembershipHandle, const char *, const char *, const char *, const char *) { return ZEL_TRUE; }
const ZelCmcpMembershipOps kOps = {Yes, Yes, Terminate, Yes, Yes, Show, Id, Id, Id, Selected, Policy, View, Generic};

struct Reader
{
    const uint8_t *p;
    size_t n;
    bool More() const { return n != 0; }
    uint8_t Byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
};

std::string Uri(uint8_t name) { return "scxp:P" + std::to_string(name % 40) + "@router"; }

void ReadRecords(Reader &r, ZelVector_ZelRosterParticipant *out, ZelAllocator *a)
{
    uint8_t count = r.Byte() % 8;
    for (uint8_t i = 0; i < count && r.More(); i++)
    {
        uint8_t name = r.Byte();
        ZelUri uri;
        ZelUriConstructCStr(&uri, Uri(name).c_str(), a);
        ZelRosterParticipant rec;
        ZelRosterParticipantConstruct(&rec, &uri, ("P" + std::to_string(name % 40)).c_str(), a);
        ZelVector_ZelSource sources;
        ZelVector_ZelSourceConstructDefault(&sources, a);
        uint8_t n = r.Byte() % 9;
        for (uint8_t k = 0; k < n; k++)
        {
            ZelSource s;
            ZelSourceConstruct(&s, k % 3, r.Byte(), a);
            ZelVector_ZelSourcePushBack(&sources, &s);
            ZelSourceDestruct(&s);
        }
        ZelRosterParticipantSetSources(&rec, &sources);
        ZelVector_ZelSourceDestruct(&sources);
        ZelVector_ZelRosterParticipantPushBack(out, &rec);
        ZelRosterParticipantDestruct(&rec);
        ZelUriDestruct(&uri);
    }
}

void ReadUris(Reader &r, ZelVector_ZelUri *out, ZelAllocator *a, uint8_t limit)
{
    uint8_t count = r.Byte() % limit;
    for (uint8_t i = 0; i < count && r.More(); i++)
    {
        ZelUri uri;
        ZelUriConstructCStr(&uri, Uri(r.Byte()).c_str(), a);
        ZelVector_ZelUriPushBack(out, &uri);
        ZelUriDestruct(&uri);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelOsInitialize() && ZelLogInitialize() && ZelClientInitialize();
    if (!started)
        abort();
    ZelAllocator *a = ZelAllocatorGetDefault();
    Membership m;
    ZelRefCountedConstruct(&m.header, Released);
    m.handle.refCount = &m.header;
    m.handle.ops = &kOps;
    ZelClientConference c;
    if (ZelClientConferenceConstruct(&c, "scxp:room@router", nullptr, nullptr, a) == nullptr)
        return 0;
    c.membership = &m.handle;
    m.header.refCount++;
    c.state = ZEL_CONF_JOINING;
    ZelCmcpMembershipListener *l = &c.membershipListener;
    const ZelCmcpMembershipListenerOps *ops = l->ops;
    Reader r{data, size};
    while (r.More())
    {
        switch (r.Byte() % 12)
        {
        case 0:
            ops->OnJoinResult(l, &m.handle, r.Byte() % 8);
            break;
        case 1:
        {
            ZelVector_ZelRosterParticipant v;
            ZelVector_ZelRosterParticipantConstructDefault(&v, a);
            ReadRecords(r, &v, a);
            ops->OnRoster(l, &m.handle, &v);
            ZelVector_ZelRosterParticipantDestruct(&v);
            break;
        }
        case 2:
        {
            ZelVector_ZelRosterParticipant joined, updated;
            ZelVector_ZelRosterParticipantConstructDefault(&joined, a);
            ZelVector_ZelRosterParticipantConstructDefault(&updated, a);
            ZelVector_ZelUri left;
            ZelVector_ZelUriConstructDefault(&left, a);
            ReadRecords(r, &joined, a);
            ReadRecords(r, &updated, a);
            ReadUris(r, &left, a, 8);
            ops->OnRosterChange(l, &m.handle, &joined, &updated, &left);
            ZelVector_ZelUriDestruct(&left);
            ZelVector_ZelRosterParticipantDestruct(&updated);
            ZelVector_ZelRosterParticipantDestruct(&joined);
            break;
        }
        case 3:
        {
            ZelVector_ZelUri uris;
            ZelVector_ZelUriConstructDefault(&uris, a);
            ReadUris(r, &uris, a, 48);
            ops->OnSelectedParticipants(l, &m.handle, ZelVector_ZelUriSize(&uris) ? ZelVector_ZelUriAt(&uris, 0) : nullptr,
                                        ZelVector_ZelUriSize(&uris));
            ZelVector_ZelUriDestruct(&uris);
            break;
        }
        case 4:
            ZelClientConferenceSetMaxSelected(&c, r.Byte() % 32);
            break;
        case 5:
            ZelClientConferenceSetSelfViewPolicy(&c, r.Byte() % 4);
            break;
        case 6:
            ZelClientConferenceLeave(&c);
            break;
        case 7:
            ops->OnLeft(l, &m.handle, r.Byte() & 1);
            break;
        case 8:
            ops->OnLeftByFocus(l, &m.handle, r.Byte());
            break;
        case 9:
            ZelClientConferenceStop(&c);
            break;
        case 10:
            ops->OnGenericData(l, &m.handle, "scxp:P1@router", nullptr, "ConfData", "<x/>");
            break;
        case 11:
        {
            ZelUri uri;
            ZelUriConstructCStr(&uri, Uri(r.Byte()).c_str(), a);
            ZelRemoteParticipant p;
            if (ZelClientConferenceFindParticipant(&c, &uri, &p) != nullptr)
            {
                p.impl->isLocal = 1;
                ZelRemoteParticipantDestruct(&p);
            }
            ZelUriDestruct(&uri);
            break;
        }
        }
    }
    ZelClientConferenceDestruct(&c);
    if (m.header.refCount != 1)
        abort();  // the conference must give back every membership reference
    return 0;
}
