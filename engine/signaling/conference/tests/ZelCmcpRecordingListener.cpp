// The recording membership listener of the membership tests.
#include "ZelCmcpRecordingListener.h"

namespace zelcmcptest {

namespace {

Heard *H(ZelCmcpMembershipListener *l)
{
    return (Heard *)l;
}

std::string UriText(const ZelUri *uri)
{
    ZelString s;
    ZelStringConstructDefault(&s, ZelAllocatorGetDefault());
    ZelUriToString(uri, &s);
    std::string out = ZelStringCStr(&s);
    ZelStringDestruct(&s);
    return out;
}

std::string Participants(const ZelVector_ZelRosterParticipant *v)
{
    std::string out = "[";
    for (ZelUint32 i = 0; i < ZelVector_ZelRosterParticipantSize(v); i++)
    {
        const ZelRosterParticipant *p = ZelVector_ZelRosterParticipantAt(v, i);
        out += (i ? " " : "") + UriText(&p->participantUri) + "/" + ZelStringCStr(&p->displayText);
        for (ZelUint32 j = 0; j < ZelVector_ZelSourceSize(&p->sources); j++)
        {
            const ZelSource *s = ZelVector_ZelSourceAt(&p->sources, j);
            out += "," + std::string(ZelSourceTypeToCStr(s->type)) + ":" + std::to_string(s->id);
        }
    }
    return out + "]";
}

std::string Uris(const ZelVector_ZelUri *v)
{
    std::string out = "[";
    for (ZelUint32 i = 0; i < ZelVector_ZelUriSize(v); i++)
        out += (i ? " " : "") + UriText(ZelVector_ZelUriAt(v, i));
    return out + "]";
}

std::string Meshes(const ZelVector_ZelMesh *v)
{
    std::string out = "[";
    for (ZelUint32 i = 0; i < ZelVector_ZelMeshSize(v); i++)
    {
        const ZelMesh *m = ZelVector_ZelMeshAt(v, i);
        out += (i ? " " : "") + std::string(ZelStringCStr(&m->meshId));
        const ZelVector_ZelMeshMember *members = ZelMeshGetMembers(m);
        for (ZelUint32 j = 0; members != NULL && j < ZelVector_ZelMeshMemberSize(members); j++)
            out += "+" + std::string(ZelMeshMemberGetIdCStr(ZelVector_ZelMeshMemberAt(members, j)));
        const ZelVector_ZelString *left = ZelMeshGetLeftMemberIds(m);
        for (ZelUint32 j = 0; left != NULL && j < ZelVector_ZelStringSize(left); j++)
            out += "-" + std::string(ZelStringCStr(ZelVector_ZelStringAt(left, j)));
    }
    return out + "]";
}

const ZelCmcpMembershipListenerOps kHeardOps = {
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, ZelInt32 r) {
        H(l)->Add("OnJoinResult(" + std::to_string(r) + ")");
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, ZelBool c) {
        H(l)->Add(std::string("OnLeft(") + (c ? "true" : "false") + ")");
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, ZelInt32 r) {
        H(l)->Add("OnLeftByFocus(" + std::to_string(r) + ")");
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const ZelVector_ZelRosterParticipant *v) {
        H(l)->Add("OnRoster" + Participants(v));
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const ZelVector_ZelRosterParticipant *j,
       const ZelVector_ZelRosterParticipant *u, const ZelVector_ZelUri *left) {
        H(l)->Add("OnRosterChange" + Participants(j) + Participants(u) + Uris(left));
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const ZelUri *uris, ZelUint32 n) {
        std::string out = "OnSelectedParticipants[";
        for (ZelUint32 i = 0; i < n; i++)
            out += (i ? " " : "") + UriText(&uris[i]);
        H(l)->Add(out + "]");
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *v) {
        H(l)->Add("OnMeshes" + Meshes(v));
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *a, const ZelVector_ZelMesh *u,
       const ZelVector_ZelString *removed) {
        std::string r = "[";
        for (ZelUint32 i = 0; i < ZelVector_ZelStringSize(removed); i++)
            r += (i ? " " : "") + std::string(ZelStringCStr(ZelVector_ZelStringAt(removed, i)));
        H(l)->Add("OnMeshChange" + Meshes(a) + Meshes(u) + r + "]");
    },
    [](ZelCmcpMembershipListener *l, ZelCmcpMembershipHandle, const char *s, const char *d, const char *p,
       const char *c) {
        H(l)->Add(std::string("OnGenericData(") + (s ? s : "null") + "," + (d ? d : "null") + "," + p + "," + c + ")");
    },
};


}  // namespace

Heard::Heard()
{
    base.ops = &kHeardOps;
}

void Heard::Add(const std::string &line)
{
    if (inCall.fetch_add(1) != 0)
        overlapped = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    inCall.fetch_sub(1);
}

std::vector<std::string> Heard::Lines()
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

void Heard::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
}

}  // namespace zelcmcptest
