// The focus application of the membership tests.
#include "ZelCmcpFocusApp.h"

#include "ZelConnection.h"

#include <string>

namespace zelcmcptest {

namespace {

FocusApp *App(ZelCmcpMemberListener *l)
{
    return ((FocusMemberPart *)l)->app;
}

FocusApp *App(ZelCmcpSubscriptionListener *l)
{
    return ((FocusSubscriptionPart *)l)->app;
}

std::string Text(const char *s)
{
    return s != nullptr ? s : "null";
}

const ZelCmcpMemberListenerOps kMemberOps = {
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle m, void *owner, const char *conference,
       const char *meshId) -> ZelBool {
        FocusApp *app = App(l);
        app->Heard(m);
        app->Add("join " + std::string(conference) + " " + Text(meshId) + (owner != nullptr ? "" : " no-owner"));
        if (app->acceptInside)
            m->ops->Accept(m);
        if (app->rejectInside)
            m->ops->Reject(m);
        return app->admit ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelInt32 reason) {
        App(l)->Add("terminated " + std::to_string(reason));
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelUint32 source, const ZelShowParameters *p) -> ZelBool {
        App(l)->Add("showOn " + std::to_string(source) + " flags=" + std::to_string(p->flags) + " w=" +
                    std::to_string(p->width) + " h=" + std::to_string(p->height));
        return App(l)->verdict ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, const ZelVector_ZelGenerationRequest *g) -> ZelBool {
        std::string line = "showSelected";
        for (ZelUint32 i = 0; i < ZelVector_ZelGenerationRequestSize(g); i++)
        {
            const ZelGenerationRequest *r = ZelVector_ZelGenerationRequestAt(g, i);
            line += " " + std::to_string(r->id) + (r->on ? ":on" : ":off");
            if (r->params.flags != 0)
                line += "/w=" + std::to_string(r->params.width);
        }
        App(l)->Add(line);
        return App(l)->verdict ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelUint32 count) {
        App(l)->Add("audio " + std::to_string(count));
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelUint32 source) -> ZelBool {
        App(l)->Add("showAuto " + std::to_string(source));
        return App(l)->verdict ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelUint32 source) -> ZelBool {
        App(l)->Add("showOff " + std::to_string(source));
        return App(l)->verdict ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelInt32 policy) {
        App(l)->Add("selfView " + std::to_string(policy));
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelBool policy) {
        App(l)->Add("dynamicView " + std::to_string(policy));
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelVector_ZelRosterParticipant *roster) -> ZelBool {
        FocusApp *app = App(l);
        app->Add("roster?");
        return app->roster && app->roster(roster) ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelVector_ZelUri *uris) -> ZelBool {
        FocusApp *app = App(l);
        app->Add("selected?");
        return app->selected && app->selected(uris) ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, ZelVector_ZelMesh *meshes) -> ZelBool {
        FocusApp *app = App(l);
        app->Add("meshes?");
        return app->meshes && app->meshes(meshes) ? ZEL_TRUE : ZEL_FALSE;
    },
    [](ZelCmcpMemberListener *l, ZelCmcpServerMemberHandle, const char *source, const char *destination,
       const char *protocol, const char *content) {
        App(l)->Add("generic(" + Text(source) + "," + Text(destination) + "," + protocol + "," + content + ")");
    },
};

std::string ResourcesText(const ZelVector_ZelString *resources)
{
    std::string out = "[";
    for (ZelUint32 i = 0; i < ZelVector_ZelStringSize(resources); i++)
        out += (i ? " " : "") + std::string(ZelStringCStr(ZelVector_ZelStringAt(resources, i)));
    return out + "]";
}

const ZelCmcpSubscriptionListenerOps kSubscriptionOps = {
    [](ZelCmcpSubscriptionListener *l, ZelCmcpServerSubscriberHandle s, const ZelUri *, const char *package,
       const ZelVector_ZelString *resources) -> ZelInt32 {
        FocusApp *app = App(l);
        app->Offered(s);
        app->Add("subscribe " + std::string(package) + " " + ResourcesText(resources));
        return app->subscribeAnswer;
    },
    [](ZelCmcpSubscriptionListener *l, ZelCmcpServerSubscriberHandle, const ZelUri *, const char *package,
       const ZelVector_ZelString *resources) { App(l)->Add("unsubscribed " + std::string(package) + " " +
                                                           ResourcesText(resources)); },
};

}  // namespace

FocusApp::FocusApp()
{
    member_.base.ops = &kMemberOps;
    member_.app = this;
    subscription_.base.ops = &kSubscriptionOps;
    subscription_.app = this;
}

FocusApp::~FocusApp()
{
    ReleaseAll();
}

void FocusApp::FillExampleState()
{
    roster = [](ZelVector_ZelRosterParticipant *r) {
        AddParticipant(r, "sip:alice@example.com", "Alice", {{"video", 1}});
        return true;
    };
    selected = [](ZelVector_ZelUri *u) {
        AddUri(u, "sip:alice@example.com");
        return true;
    };
    meshes = [](ZelVector_ZelMesh *m) {
        AddMesh(m, "mesh-1", nullptr, {{"sip:f1@example.com", "F1", nullptr}});
        return true;
    };
}

void FocusApp::ReleaseAll()
{
    std::vector<ZelCmcpServerMemberHandle> members;
    std::vector<ZelCmcpServerSubscriberHandle> subscribers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        members.swap(members_);
        subscribers.swap(subscribers_);
    }
    for (ZelCmcpServerMemberHandle m : members)
        ZelCmcpServerMemberRelease(m);
    for (ZelCmcpServerSubscriberHandle s : subscribers)
        ZelCmcpServerSubscriberRelease(s);
}

void FocusApp::Serve(ZelCmcpSignalingStack *stack)
{
    ZelCmcpSignalingStackSetMemberListener(stack, &member_.base, nullptr);
    ZelCmcpSignalingStackSetSubscriptionListener(stack, &subscription_.base, nullptr);
}

void FocusApp::Unserve(ZelCmcpSignalingStack *stack)
{
    ZelCmcpSignalingStackSetMemberListener(stack, nullptr, nullptr);
    ZelCmcpSignalingStackSetSubscriptionListener(stack, nullptr, nullptr);
}

std::vector<std::string> FocusApp::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void FocusApp::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

size_t FocusApp::MemberCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return members_.size();
}

ZelCmcpServerMemberHandle FocusApp::Member(size_t i)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < members_.size() ? members_[i] : nullptr;
}

ZelCmcpServerSubscriberHandle FocusApp::Subscriber(size_t i)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < subscribers_.size() ? subscribers_[i] : nullptr;
}

void FocusApp::Add(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

void FocusApp::Heard(ZelCmcpServerMemberHandle member)
{
    ZelCmcpServerMemberAddReference(member);
    std::lock_guard<std::mutex> lock(mutex_);
    members_.push_back(member);
}

void FocusApp::Offered(ZelCmcpServerSubscriberHandle subscriber)
{
    ZelCmcpServerSubscriberAddReference(subscriber);
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.push_back(subscriber);
}

void AddParticipant(ZelVector_ZelRosterParticipant *roster, const char *uri, const char *name,
                    const std::vector<std::pair<const char *, ZelUint32>> &sources)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelUri u;
    ZelUriConstructCStr(&u, uri, a);
    ZelRosterParticipant p;
    ZelRosterParticipantConstruct(&p, &u, name, a);
    for (const auto &[type, id] : sources)
    {
        ZelUint32 t = 0;
        ZelSourceTypeFromCStr(type, &t);
        ZelSource s;
        ZelSourceConstruct(&s, t, id, a);
        ZelStringAssignCStr(&s.name, std::string(type) == "video" ? "Camera" : "Source");
        s.enabled = 1;
        ZelVector_ZelSourcePushBack(&p.sources, &s);
        ZelSourceDestruct(&s);
    }
    ZelVector_ZelRosterParticipantPushBack(roster, &p);
    ZelRosterParticipantDestruct(&p);
    ZelUriDestruct(&u);
}

void AddUri(ZelVector_ZelUri *uris, const char *uri)
{
    ZelUri u;
    ZelUriConstructCStr(&u, uri, ZelAllocatorGetDefault());
    ZelVector_ZelUriPushBack(uris, &u);
    ZelUriDestruct(&u);
}

void AddMesh(ZelVector_ZelMesh *meshes, const char *id, const char *gateway,
             const std::vector<std::vector<const char *>> &members, const std::vector<const char *> &left)
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelString meshId;
    ZelStringConstructDefault(&meshId, a);
    ZelStringAssignCStr(&meshId, id);
    ZelMesh mesh;
    ZelMeshConstruct(&mesh, &meshId, a);
    if (gateway != nullptr)
        ZelMeshSetGatewayCStr(&mesh, gateway);
    ZelVector_ZelMeshMember list;
    ZelVector_ZelMeshMemberConstructDefault(&list, a);
    for (const auto &m : members)
    {
        ZelString mid, name;
        ZelStringConstructDefault(&mid, a);
        ZelStringConstructDefault(&name, a);
        ZelStringAssignCStr(&mid, m[0]);
        ZelStringAssignCStr(&name, m[1]);
        ZelVector_ZelString contacts;
        ZelVector_ZelStringConstructDefault(&contacts, a);
        if (m.size() > 2 && m[2] != nullptr)
            ZelVector_ZelStringPushBackUniqueCStr(&contacts, m[2], ZEL_FALSE);
        ZelMeshMember member;
        ZelMeshMemberConstruct(&member, &mid, &contacts, &name, a);
        ZelVector_ZelMeshMemberPushBack(&list, &member);
        ZelMeshMemberDestruct(&member);
        ZelVector_ZelStringDestruct(&contacts);
        ZelStringDestruct(&name);
        ZelStringDestruct(&mid);
    }
    ZelVector_ZelString leftIds;
    ZelVector_ZelStringConstructDefault(&leftIds, a);
    for (const char *l : left)
        ZelVector_ZelStringPushBackUniqueCStr(&leftIds, l, ZEL_FALSE);
    ZelMeshSetMembers(&mesh, members.empty() ? nullptr : &list, left.empty() ? nullptr : &leftIds);
    ZelVector_ZelMeshPushBack(meshes, &mesh);
    ZelVector_ZelStringDestruct(&leftIds);
    ZelVector_ZelMeshMemberDestruct(&list);
    ZelMeshDestruct(&mesh);
    ZelStringDestruct(&meshId);
}

}  // namespace zelcmcptest
