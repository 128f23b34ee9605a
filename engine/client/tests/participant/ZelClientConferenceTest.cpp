// The client conference's model: roster changes in order, the user-selected
// list and its slot events, the membership requests, failed allocations, and
// a conference call through the local participant.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "ZelClientConference.h"
#include "ZelClientLibraryTest.h"
#include "ZelClientLog.h"
#include "ZelCoreTestSupport.h"
#include "ZelLocalParticipant.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelRosterParticipant.h"
#include "ZelTimer.h"

namespace {

using zeltest::FakeMembership;
using zeltest::FakeSession;
using zeltest::FakeStack;

// Test doubles drive the conference model: a test calls the membership listener's operations as
// the router's side would, the model updates its participants and selected list, and its callbacks
// append one line of text per event. Those lines land in a single list shared through the user
// pointer, so comparing the list checks both what was reported and in which order. Requests travel
// the other way and are read back from the membership double's record of calls. The last test
// builds a local participant instead and lets it create and join the conference itself.
struct Seen
{
    std::vector<std::string> list;
};
Seen *Sn(void *u) { return static_cast<Seen *>(u); }
std::string Name(const ZelRemoteParticipant *p) { return ZelRemoteParticipantGetName(p); }

void Added(ZelClientConference *, const ZelClientConferenceRosterChange *ch, void *u)
{
    Sn(u)->list.push_back("added " + Name(&ch->participant));
}
void Left(ZelClientConference *, const ZelClientConferenceRosterChange *ch, void *u)
{
    Sn(u)->list.push_back("left " + Name(&ch->participant));
}
void Updated(ZelClientConference *, const ZelClientConferenceRosterChange *ch, void *u)
{
    Sn(u)->list.push_back("updated " + Name(&ch->participant));
}
// The line names the source only, not its owner; the owner has to be read from the neighbouring
// participant line.
void SourceAdded(ZelClientConference *, const ZelClientConferenceRosterChange *, ZelRemoteSource *s, void *u)
{
    Sn(u)->list.push_back("source+ " + std::to_string(ZelRemoteSourceGetId(s)));
}
void SourceRemoved(ZelClientConference *, const ZelClientConferenceRosterChange *, ZelRemoteSource *s, void *u)
{
    Sn(u)->list.push_back("source- " + std::to_string(ZelRemoteSourceGetId(s)));
}
// The three arrays run in parallel: participant i moved from slot o[i] to slot n[i]. Slot 24
// stands for not selected, so "A:24>0" is A entering the first slot and "A:1>24" is A dropping out
// of the second. The figure in brackets is the size of the whole selected list, which can differ
// from the number of entries, as participants that kept their slot are not listed.
void Selected(ZelClientConference *, ZelRemoteParticipant *ps, const ZelInt32 *o, const ZelInt32 *n, ZelUint32 count,
              ZelUint32 selectedCount, void *u)
{
    std::string e = "slots";
    for (ZelUint32 i = 0; i < count; i++)
        e += " " + Name(&ps[i]) + ":" + std::to_string(o[i]) + ">" + std::to_string(n[i]);
    Sn(u)->list.push_back(e + " (" + std::to_string(selectedCount) + ")");
}
void Joined(ZelClientConference *, ZelInt32 r, void *u) { Sn(u)->list.push_back("join " + std::to_string(r)); }

class ClientConferenceTest : public zeltest::ClientLibraryTest
{
protected:
    // Puts the conference straight into the joined state by setting its fields, so each test
    // starts with roster and selection events and no call has to be set up first.
    ClientConferenceTest()
    {
        ZelClientConferenceConstruct(&c, "scxp:room@127.0.0.1", &seen, nullptr, alloc.get());
        c.callbacks.participantAdded = Added;
        c.callbacks.participantLeft = Left;
        c.callbacks.participantUpdated = Updated;
        c.callbacks.sourceAdded = SourceAdded;
        c.callbacks.sourceRemoved = SourceRemoved;
        c.callbacks.selectedChanged = Selected;
        c.callbacks.joinResult = Joined;
        // Joined through the double.
        c.membership = membership.Handle();
        // The conference gets a reference of its own, which its destruct gives back; the
        // destructor's expected count of 1 is the double's own.
        membership.header.refCount++;
        c.state = ZEL_CONF_JOINED;
    }
    // Runs after the test body's locals are gone, so a block still outstanding here belongs to the
    // model or was not released by the test. The conference is destructed first because it holds
    // both membership and memory until then.
    ~ClientConferenceTest() override
    {
        ZelClientConferenceDestruct(&c);
        EXPECT_EQ(membership.header.refCount, 1);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    // The entry points a membership reports through; calling them directly stands in for messages
    // from the router.
    const ZelCmcpMembershipListenerOps *L() { return c.membershipListener.ops; }

    // Records "name" with sources ids, URI scxp:name@127.0.0.1.
    struct Roster
    {
        ZelVector_ZelRosterParticipant v;
        ZelAllocator *a;
        explicit Roster(ZelAllocator *alloc) : a(alloc) { ZelVector_ZelRosterParticipantConstructDefault(&v, a); }
        ~Roster() { ZelVector_ZelRosterParticipantDestruct(&v); }
        // Appends one participant and returns the roster, so calls can be chained; the order of
        // the calls is the order of the records. The source, the list, the record and the URI are
        // each destructed once handed on, which leaves v as the only thing to release.
        Roster &Add(const std::string &name, std::vector<ZelUint32> ids = {})
        {
            ZelUri uri;
            ZelUriConstructCStr(&uri, ("scxp:" + name + "@127.0.0.1").c_str(), a);
            ZelRosterParticipant r;
            ZelRosterParticipantConstruct(&r, &uri, name.c_str(), a);
            ZelVector_ZelSource sources;
            ZelVector_ZelSourceConstructDefault(&sources, a);
            for (ZelUint32 id : ids)
            {
                ZelSource s;
                ZelSourceConstruct(&s, 0, id, a);
                ZelVector_ZelSourcePushBack(&sources, &s);
                ZelSourceDestruct(&s);
            }
            ZelRosterParticipantSetSources(&r, &sources);
            ZelVector_ZelSourceDestruct(&sources);
            ZelVector_ZelRosterParticipantPushBack(&v, &r);
            ZelRosterParticipantDestruct(&r);
            ZelUriDestruct(&uri);
            return *this;
        }
    };

    // Plays the router's ordered list of selected participants. The URIs exist only for the length
    // of the call, and the names have to be in the roster already for the model to find them.
    void Select(const std::vector<std::string> &names)
    {
        std::vector<ZelUri> uris(names.size());
        for (size_t i = 0; i < names.size(); i++)
            ZelUriConstructCStr(&uris[i], ("scxp:" + names[i] + "@127.0.0.1").c_str(), alloc.get());
        L()->OnSelectedParticipants(&c.membershipListener, membership.Handle(), uris.data(), (ZelUint32)uris.size());
        for (ZelUri &u : uris)
            ZelUriDestruct(&u);
    }

    // Hands over the events since the last call and leaves the list empty, so each expectation
    // covers one step only. It takes no lock: call it when no other thread can be delivering.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(seen.list);
        return out;
    }

    // Returns the client category's info messages that mention "selected", then clears the whole
    // log, including the records it filtered out.
    std::vector<std::string> Info()
    {
        std::vector<std::string> out;
        for (const zeltest::CapturedRecord &r : log.Records())
            if (r.level == ZEL_LOG_LEVEL_INFO && r.category == g_zelClientLogCategory &&
                r.message.find("selected") != std::string::npos)
                out.push_back(r.message);
        log.Clear();
        return out;
    }

    zeltest::CountingAllocator alloc;
    zeltest::CapturingListener log;
    FakeMembership membership;
    Seen seen;
    ZelClientConference c;
};

TEST_F(ClientConferenceTest, RosterChangesArriveInOrder)
{
    Roster first(alloc.get());
    first.Add("A", {1, 2}).Add("B", {3});
    L()->OnRoster(&c.membershipListener, membership.Handle(), &first.v);
    EXPECT_EQ(Take(), (std::vector<std::string>{"added A", "source+ 1", "source+ 2", "added B", "source+ 3"}));
    Roster second(alloc.get());
    // A full roster replaces the one before: A is missing and so leaves, while B stays and gains
    // source 4. Additions and updates are reported before removals, and a participant's sources go
    // before the participant does.
    second.Add("B", {3, 4});
    L()->OnRoster(&c.membershipListener, membership.Handle(), &second.v);
    EXPECT_EQ(Take(), (std::vector<std::string>{"source+ 4", "updated B", "source- 1", "source- 2", "left A"}));
    Roster joined(alloc.get());
    joined.Add("C");
    ZelVector_ZelUri left;
    ZelVector_ZelUriConstructDefault(&left, alloc.get());
    ZelUri b;
    ZelUriConstructCStr(&b, "scxp:B@127.0.0.1", alloc.get());
    ZelVector_ZelUriPushBack(&left, &b);
    ZelUriDestruct(&b);
    // A change, unlike a full roster, touches only those it names; a null list means no entries of
    // that kind. B leaves with sources 3 and 4, which shows that the source added by the second
    // roster was kept.
    L()->OnRosterChange(&c.membershipListener, membership.Handle(), &joined.v, nullptr, &left);
    ZelVector_ZelUriDestruct(&left);
    EXPECT_EQ(Take(), (std::vector<std::string>{"added C", "source- 3", "source- 4", "left B"}));
    ZelVector_ZelRemoteParticipant all;
    ZelVector_ZelRemoteParticipantConstructDefault(&all, alloc.get());
    ZelClientConferenceGetParticipants(&c, &all);
    ASSERT_EQ(ZelVector_ZelRemoteParticipantSize(&all), 1u);
    EXPECT_EQ(Name(ZelVector_ZelRemoteParticipantAt(&all, 0)), "C");
    ZelVector_ZelRemoteParticipantDestruct(&all);
}

TEST_F(ClientConferenceTest, SelectedListFollowsTheRoutersOrder)
{
    Roster r(alloc.get());
    r.Add("A").Add("B").Add("C");
    L()->OnRoster(&c.membershipListener, membership.Handle(), &r.v);
    Take();
    Select({"A", "B"});  // maximum 0: nothing selected
    EXPECT_TRUE(Take().empty());
    // The list that came while the maximum was 0 was remembered, so raising the maximum fills the
    // slots without a new list from the router.
    ZelClientConferenceSetMaxSelected(&c, 2);
    EXPECT_EQ(Take(), (std::vector<std::string>{"slots A:24>0 B:24>1 (2)"}));
    // Drops the messages logged so far, so that the next check sees those of the reordering alone.
    Info();
    Select({"B", "A"});
    EXPECT_EQ(Take(), (std::vector<std::string>{"slots B:1>0 A:0>1 (2)"}));
    EXPECT_EQ(Info(), (std::vector<std::string>{"B is selected. Generation = 0", "A is selected. Generation = 1"}));
    // A selected participant leaves: its change and its slot event in one
    // record, the slot event delivered first.
    ZelVector_ZelUri left;
    ZelVector_ZelUriConstructDefault(&left, alloc.get());
    ZelUri a;
    ZelUriConstructCStr(&a, "scxp:A@127.0.0.1", alloc.get());
    ZelVector_ZelUriPushBack(&left, &a);
    ZelUriDestruct(&a);
    L()->OnRosterChange(&c.membershipListener, membership.Handle(), nullptr, nullptr, &left);
    ZelVector_ZelUriDestruct(&left);
    // B keeps slot 0 and is therefore not in the slot event, yet the log below names the whole
    // remaining selection again.
    EXPECT_EQ(Take(), (std::vector<std::string>{"slots A:1>24 (1)", "left A"}));
    EXPECT_EQ(Info(), (std::vector<std::string>{"B is selected. Generation = 0", "A is no longer selected."}));
}

TEST_F(ClientConferenceTest, SelectionLimitsAndSelfView)
{
    Roster r(alloc.get());
    std::vector<std::string> names;
    for (int i = 0; i < 30; i++)
    {
        names.push_back("P" + std::to_string(i));
        r.Add(names.back());
    }
    L()->OnRoster(&c.membershipListener, membership.Handle(), &r.v);
    // The 100 asked for is cut to the model's own limit of 24 slots, numbered 0 to 23. P24 to P29
    // do not even become candidates.
    ZelClientConferenceSetMaxSelected(&c, 100);
    Select(names);
    EXPECT_EQ(ZelVector_ZelRemoteParticipantSize(&c.candidates), 24u);
    EXPECT_EQ(ZelVector_ZelRemoteParticipantSize(&c.selected), 24u);
    EXPECT_EQ(Name(ZelVector_ZelRemoteParticipantAt(&c.selected, 23)), "P23");
    // Self view 2: this endpoint alone is shown, with someone else it is not.
    ZelVector_ZelRemoteParticipantAt(&c.candidates, 0)->impl->isLocal = 1;
    // The local mark was set through impl, which the model's handles to P0 share, so it still
    // holds after this call replaces the candidates.
    Select({"P0"});
    EXPECT_EQ(ZelVector_ZelRemoteParticipantSize(&c.selected), 1u);
    // P0 is left out of the selection but stays a candidate, and P1 moves up to slot 0 with no
    // gap.
    Select({"P0", "P1"});
    ASSERT_EQ(ZelVector_ZelRemoteParticipantSize(&c.selected), 1u);
    EXPECT_EQ(Name(ZelVector_ZelRemoteParticipantAt(&c.selected, 0)), "P1");
    // The new policy is applied at once to the stored candidates, bringing P0 back beside P1, and
    // is also passed on to the membership.
    ZelClientConferenceSetSelfViewPolicy(&c, 0);
    EXPECT_EQ(ZelVector_ZelRemoteParticipantSize(&c.selected), 2u);
    EXPECT_EQ(membership.Calls().back(), "self-view 0");
}

TEST_F(ClientConferenceTest, FailedAllocationLeavesTheModelAsItWas)
{
    Roster r(alloc.get());
    r.Add("A", {1});
    // Each round lets one more allocation succeed before the failing one: with n = 1 the first
    // request fails, with n = 2 the second. The same roster can be given again because a failed
    // round leaves the model empty. The first round that reports an event ends the loop.
    for (long n = 1; n < 40; n++)
    {
        alloc.FailRequest(alloc.requests() + n);
        L()->OnRoster(&c.membershipListener, membership.Handle(), &r.v);
        // Disarms the failure, as a round that needed fewer than n requests would otherwise leave
        // it waiting for a later one.
        alloc.FailRequest(0);
        // Either the whole change was made and reported, or nothing of it.
        ZelUint32 size = ZelUnordered_ZelUri__ZelRemoteParticipantSize(&c.participants);
        std::vector<std::string> seenNow = Take();
        if (seenNow.empty())
            EXPECT_EQ(size, 0u) << n;
        else
        {
            EXPECT_EQ(size, 1u) << n;
            break;
        }
    }
}

TEST_F(ClientConferenceTest, RequestsGoToTheMembershipAndStopEndsEverything)
{
    Roster r(alloc.get());
    r.Add("A", {5});
    L()->OnRoster(&c.membershipListener, membership.Handle(), &r.v);
    ZelVector_ZelRemoteParticipant all;
    ZelVector_ZelRemoteParticipantConstructDefault(&all, alloc.get());
    ZelClientConferenceGetParticipants(&c, &all);
    ZelVector_ZelRemoteSource sources;
    ZelVector_ZelRemoteSourceConstructDefault(&sources, alloc.get());
    ZelRemoteParticipantGetRemoteSources(ZelVector_ZelRemoteParticipantAt(&all, 0)->impl, &sources);
    // Points into the vector, so it is good only until sources is destructed below.
    ZelRemoteSource *s = ZelVector_ZelRemoteSourceAt(&sources, 0);
    EXPECT_TRUE(ZelClientConferenceShowSource(&c, s, nullptr));
    EXPECT_TRUE(ZelClientConferenceSetSourceAuto(&c, s));
    EXPECT_TRUE(ZelClientConferenceHideSource(&c, s));
    EXPECT_TRUE(ZelClientConferenceSetDynamicAudio(&c, 3));
    EXPECT_TRUE(ZelClientConferenceShowSelected(&c, nullptr, nullptr, ZEL_TRUE, nullptr, 4, ZEL_TRUE));
    EXPECT_TRUE(ZelClientConferenceSetDynamicViewPolicy(&c, 1));
    ZelVector_ZelRemoteSourceDestruct(&sources);
    ZelVector_ZelRemoteParticipantDestruct(&all);
    EXPECT_EQ(membership.Calls(), (std::vector<std::string>{"on 5", "auto 5", "off 5", "audio 3",
                                                            "selected 4 hide-others", "dynamic-view 1"}));
    Take();
    // Stopping empties the roster with the same events as a departure, sources first, and then
    // terminates the membership.
    ZelClientConferenceStop(&c);
    EXPECT_EQ(Take(), (std::vector<std::string>{"source- 5", "left A"}));
    EXPECT_EQ(membership.Calls().back(), "terminate");
    // After Stop: a join result and requests change nothing.
    L()->OnJoinResult(&c.membershipListener, membership.Handle(), 0);
    EXPECT_EQ(ZelClientConferenceGetState(&c), ZEL_CONF_ENDED);
    // The refusal shows in the return value; no callback reports it.
    EXPECT_FALSE(ZelClientConferenceSetDynamicAudio(&c, 1));
    EXPECT_TRUE(Take().empty());
}

std::atomic<int> g_inCallback{0};
std::atomic<bool> g_overlap{false};
// A count other than 0 before the increment means another thread is inside the callback. The list
// is written without a lock, which relies on the very rule under test, and the yield gives a
// second delivery more chance to run into the first.
void AddedInOrder(ZelClientConference *, const ZelClientConferenceRosterChange *ch, void *u)
{
    if (g_inCallback.fetch_add(1) != 0)
        g_overlap = true;
    Sn(u)->list.push_back(Name(&ch->participant));
    std::this_thread::yield();
    g_inCallback.fetch_sub(1);
}

TEST_F(ClientConferenceTest, RecordsFromTwoThreadsAreDeliveredOneAtATimeInOrder)
{
    c.callbacks.participantAdded = AddedInOrder;
    auto joinMany = [&](const std::string &prefix) {
        for (int i = 0; i < 200; i++)
        {
            Roster r(alloc.get());
            r.Add(prefix + std::to_string(i));
            L()->OnRosterChange(&c.membershipListener, membership.Handle(), &r.v, nullptr, nullptr);
        }
    };
    // Both threads report changes to the same conference, so their records compete for delivery; 2
    // x 200 joins make the 400 events expected.
    std::thread a(joinMany, "A"), b(joinMany, "B");
    a.join();
    b.join();
    EXPECT_FALSE(g_overlap.load());
    std::vector<std::string> names = Take();
    ASSERT_EQ(names.size(), 400u);
    int nextA = 0, nextB = 0;
    for (const std::string &n : names)
    {
        // Only the order within each thread is fixed. "A0 B0 A1" passes, whereas "A1 A0" fails,
        // since 0 was expected first.
        int &next = n[0] == 'A' ? nextA : nextB;
        EXPECT_EQ(n.substr(1), std::to_string(next)) << n;
        next++;
    }
}

// A conference call through the participant: the focus answers, the
// membership joins, generic data goes out with both URIs.
TEST(ClientConferenceCallTest, JoinsThroughTheParticipantAndSendsGenericData)
{
    ASSERT_TRUE(ZelOsInitialize());
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelClientInitialize());
    {
        zeltest::CountingAllocator alloc;
        ZelTimerManager timers;
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        FakeStack stack(alloc.get());
        FakeSession session(alloc.get());
        // The answering side presents itself as a conference focus, which is what makes the
        // participant create a conference once the session is established.
        session.focus = true;
        FakeMembership membership;
        stack.nextSessions.push_back(&session);
        stack.nextMembership = &membership;
        ZelLocalParticipant lp;
        ZelInt32 status;
        ASSERT_NE(ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, ZEL_FALSE, nullptr, &timers, nullptr,
                                               nullptr, alloc.get(), &status),
                  nullptr);
        // There is no conference yet, so the request is refused with 2.
        EXPECT_EQ(ZelLocalParticipantSendConferenceGenericData(&lp, nullptr, "ConfData", "x"), 2);
        ZelUri room;
        ZelUriConstructCStr(&room, "scxp:room42@127.0.0.1:5071", alloc.get());
        ASSERT_EQ(ZelLocalParticipantCall(&lp, &room), 0);
        ZelUriDestruct(&room);
        lp.listener.ops->SessionEstablished(&lp.listener, session.Handle());
        ASSERT_NE(lp.conference, nullptr);
        // The conference's name is the user part of the called URI, and the membership runs
        // through the call's own session.
        EXPECT_EQ(stack.membershipConference, "room42");
        EXPECT_EQ(stack.membershipTunnel, (void *)session.Handle());
        EXPECT_EQ(membership.Calls(), (std::vector<std::string>{"join"}));
        membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), 0);
        ZelBool focus = ZEL_FALSE;
        EXPECT_TRUE(ZelLocalParticipantIsConnected(&lp, &focus));
        EXPECT_TRUE(focus);
        EXPECT_EQ(ZelLocalParticipantSendConferenceGenericData(&lp, nullptr, "ConfData", "<x/>"), 0);
        // During a conference the call for a direct peer answers 1 and sends nothing: the last
        // membership call checked below is still the conference request.
        EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "ConfData", "x", 1), 1);
        // Room for four characters and the terminating zero, so "room42" comes back as "room".
        char name[5];
        EXPECT_TRUE(ZelLocalParticipantGetConferenceName(&lp, name, sizeof name));
        EXPECT_STREQ(name, "room");  // cut to the buffer
        // The dash is the null participant given above, meaning no single addressee.
        EXPECT_EQ(membership.Calls().back(), "generic scxp:me@127.0.0.1:5070 - ConfData <x/>");
        // The router ends the conference: reason 2 maps to 5.
        membership.listener->ops->OnLeftByFocus(membership.listener, membership.Handle(), 2);
        EXPECT_EQ(ZelLocalParticipantGetCallState(&lp), ZEL_LP_IDLE);
        // The participant goes before the timer manager it was built with. Its release takes the
        // double's count to 0, as no extra reference was added here the way the fixture does.
        ZelLocalParticipantDestruct(&lp);
        EXPECT_EQ(membership.header.refCount, 0);
        ZelTimerManagerDestruct(&timers);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }
    // The modules stop in the reverse of their starting order, after the block above has destroyed
    // everything that used them.
    ZelClientUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
}

}  // namespace
