// Camera control's tests: the started engine API (its logic object, its
// configuration, the OUT events it delivers), a real local participant
// joined to the conference double of the client's tests with a roster the
// test chooses, and AppFecc initialised over them. The conference server's
// texts reach the engine as the call's "Camera" generic data; what the
// engine sends is read back from the session ("Camera") and the membership
// (conference generic data).
#pragma once

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicCommands.h"
#include "ConfDataStoreTestSupport.h"
#include "ZelCsConfClient.h"
#include "ZelLocalParticipant.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelProtocolConstants.h"
#include "ZelRosterParticipant.h"
#include "ZelTimer.h"

namespace fecctest {

// The port is part of the text on purpose: Sent() looks for this exact string as the sender in the
// calls the membership recorded.
constexpr const char *kMe = "scxp:me@127.0.0.1:5070";
constexpr const char *kBob = "scxp:bob@127.0.0.1";
constexpr const char *kCarol = "scxp:carol@127.0.0.1";
// Holds the local URI in its text.
constexpr const char *kMeToo = "scxp:me@127.0.0.1:50701";

// The document builders paste their arguments in unchanged, so a body can be nested markup, and
// plain text holding < or & has to arrive already escaped.
inline std::string YcapDocument(const std::string &body)
{
    return "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\">" + body + "</YCAP20:Root>";
}
inline std::string YcapRequest(unsigned id, const std::string &body)
{
    return YcapDocument("<Request><RequestID>" + std::to_string(id) + "</RequestID>" + body + "</Request>");
}
// Each URI gets its own element, in the order given and with duplicates kept. An empty list still
// gives a complete request with an empty FeccEndpointUpdate.
inline std::string FeccUpdate(unsigned id, const std::vector<std::string> &uris)
{
    std::string body = "<EventNotify><FeccEndpointUpdate>";
    for (const std::string &u : uris) body += "<FeccEndpointUri>" + u + "</FeccEndpointUri>";
    return YcapRequest(id, body + "</FeccEndpointUpdate></EventNotify>");
}
inline std::string InfoUpdate(unsigned id, const std::string &fields)
{
    return YcapRequest(id, "<EventNotify><ConferenceInfoUpdate>" + fields + "</ConferenceInfoUpdate></EventNotify>");
}
// An Indication carries an IndicationID where the requests above carry a RequestID, so a search
// for an answer by RequestID tag does not find this id.
inline std::string RemoteControl(unsigned id, const char *source, const char *destination, const char *command)
{
    return YcapDocument(std::string("<Indication><SourceUri>") + source + "</SourceUri><DestinationUri>" + destination +
                        "</DestinationUri><IndicationID>" + std::to_string(id) +
                        "</IndicationID><RemoteControl><CameraCommand><CameraContol>" + command +
                        "</CameraContol></CameraCommand></RemoteControl></Indication>");
}
// Version and MessageId are the same in every document, so a test can tell two messages apart only
// by their body.
inline std::string ConfMsgDoc(const std::string &body)
{
    return "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG
           "\"><Version>1.0.2</Version><MessageId>9</MessageId>" +
           body + "</ZelCsConfMsgParser:ConfMsgMessage>";
}
inline std::string ParticipantTable(const std::string &items)
{
    return "<ParticipantTable><Full>false</Full><Updates>" + items + "</Updates></ParticipantTable>";
}
// A participant entry as the router adds it (every field but UserId is
// required); an empty UserId is left out.
inline std::string Participant(const char *alt, const std::string &uri, const std::string &userId = "",
                               const std::string &clientType = "None", const std::string &clearance = "None",
                               const char *video = "false", const char *audio = "false", const char *share = "false")
{
    // The endpoint id is derived from alt: "bob" gives AltId bob and EndpointId e-bob, so distinct
    // alt values keep both ids distinct.
    std::string item = std::string("<Participants><InfoType>Add</InfoType><AltId>") + alt + "</AltId><EndpointId>e-" +
                       alt + "</EndpointId><ParticipantUri>" + uri + "</ParticipantUri>";
    if (!userId.empty()) item += "<UserId>" + userId + "</UserId>";
    return item + "<ClientType>" + clientType + "</ClientType><Clearance>" + clearance +
           "</Clearance><Job>None</Job><VideoBlocked>" + video + "</VideoBlocked><AudioBlocked>" + audio +
           "</AudioBlocked><ShareBlocked>" + share + "</ShareBlocked></Participants>";
}
// Takes the text between the first opening and the first closing tag. An empty element gives "",
// which differs from the "(none)" for a missing tag. An opening tag with attributes does not
// match, since the search includes the closing bracket.
inline std::string Between(const std::string &doc, const std::string &tag)
{
    size_t b = doc.find("<" + tag + ">");
    size_t e = doc.find("</" + tag + ">");
    if (b == std::string::npos || e == std::string::npos) return "(none)";
    // Steps over the opening tag, the name plus its two brackets: for "Zoom" that is 4 + 2 = 6
    // characters.
    b += tag.size() + 2;
    return doc.substr(b, e - b);
}
// Reads a fixed-size text field out of an event block. The text ends at the first NUL or after
// size bytes, so a completely filled field needs no terminator. The block must reach at least to
// the end of the field.
inline std::string Text(const std::vector<unsigned char> &block, size_t offset, size_t size)
{
    const char *start = reinterpret_cast<const char *>(block.data()) + offset;
    return std::string(start, strnlen(start, size));
}

// Every record of one log category, while registered.
class CategoryRecorder
{
public:
    // The members are constructed before this body runs, so a record that arrives as soon as the
    // listener is added finds the lock and the list ready. The filter is set before that point, so
    // no other category slips in. The listener keeps this object's address, so the recorder must
    // stay where it was built.
    explicit CategoryRecorder(const char *category)
    {
        ZelLogListenerConstruct(&listener_, &CategoryRecorder::Record, this, ZelAllocatorGetDefault());
        ZelLogListenerApplyFilter(&listener_, (std::string("all@") + category).c_str(), ZEL_FALSE);
        ZelLogAddListener(&listener_);
    }
    ~CategoryRecorder()
    {
        // Unregistered first, so that the logger no longer refers to the listener when it is
        // destructed.
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    std::vector<std::string> Lines()
    {
        // Hands out a copy made under the lock, since engine threads may log while the caller goes
        // through the lines.
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    static void Record(ZelLogListener *listener, const ZelLogRecord *record)
    {
        auto *self = static_cast<CategoryRecorder *>(listener->userData);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->lines_.emplace_back(ZelLogRecordGetMessage(record));
    }
    ZelLogListener listener_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// One entry for FeccTest::Roster(). Each element of sourceTypes becomes a source with its own id,
// so a repeated type gives two sources.
struct Member
{
    std::string uri;
    std::string name;
    std::vector<ZelUint32> sourceTypes;  // 0 video, 1 audio, 2 application
};

// Fixture that plays the network's side of a call. Tests feed the engine through ServerSends(),
// Conference() and Roster(), which call the listeners directly, and read the results back with
// WaitCamera(), Sent() and Take(). Those three inputs need the listeners that Join() puts in
// place.
class FeccTest : public EngineFolders
{
protected:
    FeccTest() : stack(ZelAllocatorGetDefault()), session(ZelAllocatorGetDefault()) {}

    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out));
        ASSERT_TRUE(ZelCsConfClientInitialize());
        AppConfigurationSetFeccEndpoint(&appConfig, 1);
        AppConfigurationSetFeccController(&appConfig, 1);
        ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault());
        // The doubles are filled in and queued on the stack before Join(), whose call is to use
        // them.
        session.focus = true;
        session.peerNames = {"Camera"};
        stack.nextSessions.push_back(&session);
        stack.nextMembership = &membership;
        ZelInt32 status;
        // The result is kept in a member because gtest runs TearDown() even after a fatal failure
        // here, and only a constructed participant may be destructed.
        lpBuilt = ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, ZEL_FALSE, nullptr, &timers,
                                               nullptr, nullptr, ZelAllocatorGetDefault(), &status) != nullptr;
        ASSERT_TRUE(lpBuilt);
        BeforeJoin();
        Join();
        appLogic.callState.store(APP_STATE_JOINED);
        // Join() has already delivered Bob's roster, so camera control starts over a call that has
        // a remote participant.
        AppFeccSetAppParticipant(&lp);
        AppFeccConfClientInit(&appLogic, &lp, renderer, &timers);
        AppFeccRegisterCommands();
        // Created last, so the lines logged during setup are not in it and a test sees what its
        // own steps logged.
        log = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        // Camera control goes first because it was given the participant, the renderer and the
        // timers, which are all taken down below.
        AppFeccConfClientUninit();
        AppFeccSetAppParticipant(nullptr);
        appLogic.callState.store(APP_STATE_IDLE);
        log.reset();
        // The listener is still null if setup stopped before the join; then there is no conference
        // to leave.
        if (lpBuilt && membership.listener != nullptr)
            membership.listener->ops->OnLeftByFocus(membership.listener, membership.Handle(), 2);
        AfterLeave();
        if (lpBuilt) ZelLocalParticipantDestruct(&lp);
        // Destructed after the participant, which was constructed with a pointer to these timers.
        ZelTimerManagerDestruct(&timers);
        ZelCsConfClientUninitialize();
        EngineFolders::TearDown();
    }

    // A renderer attaches before the call's participants arrive, and is
    // detached once the call is left, before the participant goes.
    virtual void BeforeJoin() {}
    virtual void AfterLeave() {}

    // Walks the participant through a call by hand: place it, report the session as established,
    // report the join as successful (0), then deliver a roster of Bob with video and audio.
    void Join()
    {
        ZelUri room;
        ZelUriConstructCStr(&room, "scxp:room42@127.0.0.1:5071", ZelAllocatorGetDefault());
        ASSERT_EQ(ZelLocalParticipantCall(&lp, &room), 0);
        ZelUriDestruct(&room);
        lp.listener.ops->SessionEstablished(&lp.listener, session.Handle());
        // Establishing the session must have registered the listener; the next line calls through
        // it.
        ASSERT_NE(membership.listener, nullptr);
        membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), 0);
        Roster({{kBob, "Bob", {0, 1}}});
    }

    // Replaces the conference's roster.
    void Roster(const std::vector<Member> &members)
    {
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelVector_ZelRosterParticipant roster;
        ZelVector_ZelRosterParticipantConstructDefault(&roster, a);
        for (const Member &m : members) {
            ZelUri uri;
            ZelUriConstructCStr(&uri, m.uri.c_str(), a);
            ZelRosterParticipant r;
            ZelRosterParticipantConstruct(&r, &uri, m.name.c_str(), a);
            ZelVector_ZelSource sources;
            ZelVector_ZelSourceConstructDefault(&sources, a);
            // Gives each member its own range of source ids, taken from the roster's size before
            // the member is added. With the increment before use, the first member's sources are
            // 101 and 102, the second's start at 201.
            ZelUint32 id = 100 * (ZelVector_ZelRosterParticipantSize(&roster) + 1);
            for (ZelUint32 type : m.sourceTypes) {
                ZelSource s;
                ZelSourceConstruct(&s, type, ++id, a);
                ZelVector_ZelSourcePushBack(&sources, &s);
                ZelSourceDestruct(&s);
            }
            ZelRosterParticipantSetSources(&r, &sources);
            ZelVector_ZelSourceDestruct(&sources);
            ZelVector_ZelRosterParticipantPushBack(&roster, &r);
            ZelRosterParticipantDestruct(&r);
            ZelUriDestruct(&uri);
        }
        membership.listener->ops->OnRoster(membership.listener, membership.Handle(), &roster);
        ZelVector_ZelRosterParticipantDestruct(&roster);
    }

    // The router's selection position of a roster participant.
    void Position(const char *uri, ZelInt32 position)
    {
        // Compares URIs as text, so uri must be spelled the way ZelUriToCStr() writes it. If no
        // participant matches, nothing changes and the test is not told.
        ZelVector_ZelRemoteParticipant list;
        ZelVector_ZelRemoteParticipantConstructDefault(&list, ZelAllocatorGetDefault());
        ZelLocalParticipantGetRemoteParticipants(&lp, &list);
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteParticipantSize(&list); i++) {
            ZelRemoteParticipantImpl *impl = ZelVector_ZelRemoteParticipantAt(&list, i)->impl;
            char text[512];
            ZelUriToCStr(&impl->uri, text, sizeof text);
            if (strcmp(text, uri) == 0) {
                ZelMutexLock(&impl->lock);
                impl->selectionPosition = position;
                ZelMutexUnlock(&impl->lock);
            }
        }
        ZelVector_ZelRemoteParticipantDestruct(&list);
    }

    // A text from the conference server on the call's "Camera" data.
    void ServerSends(const std::string &text)
    {
        // Enters the engine on the caller's thread, but the application-control client has a queue
        // and a thread of its own, so the effects may come later; wait for an answer before
        // checking them.
        lp.listener.ops->GenericCommandReceived(&lp.listener, session.Handle(), "Camera", text.c_str(),
                                                static_cast<ZelUint32>(text.size()));
    }
    // Conference generic data as the router's membership delivers it: a
    // null sender is a command without a source, the router's own.
    void Conference(const char *sender, const char *name, const std::string &text)
    {
        membership.listener->ops->OnGenericData(membership.listener, membership.Handle(), sender, nullptr, name,
                                                text.c_str());
    }

    // Waits until the engine sent count texts on "Camera"; returns them all.
    std::vector<std::string> WaitCamera(size_t count)
    {
        // Count is the total since the session began, not the number of new texts. A count of 0
        // returns at once with whatever has been sent so far.
        const std::string prefix = "generic Camera ";
        for (;;) {
            std::vector<std::string> out;
            {
                // The lock is held only while copying, so the engine can record further texts
                // between two rounds.
                std::lock_guard<std::mutex> hold(session.mutex);
                for (const std::string &c : session.calls)
                    if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
            }
            if (out.size() >= count) return out;
            std::this_thread::yield();
        }
    }
    // Conference generic data the engine sent since the last call, as
    // "destination name text".
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        // The trailing space ends the sender's URI. Without it, kMeToo would match as well, since
        // its text begins with kMe.
        const std::string source = std::string("generic ") + kMe + " ";
        // Taken and cleared under one hold: a text the engine sends from its
        // own thread in between is never dropped unseen.
        std::vector<std::string> calls;
        {
            std::lock_guard<std::mutex> hold(membership.mutex);
            // This empties the whole record, including calls the filter below leaves out, so a
            // later look at membership.calls no longer finds them.
            calls.swap(membership.calls);
        }
        for (const std::string &c : calls)
            if (c.rfind(source, 0) == 0) out.push_back(c.substr(source.size()));
        return out;
    }
    // Returns the events with this id that came after the last Mark(): with 3 marked and 5
    // recorded, the last 2. An id never marked counts as 0 and gives them all. Nothing is marked
    // here, so a second call returns the same events again.
    std::vector<OutEvent> Take(ZelUint32 id)
    {
        std::vector<OutEvent> found = out.WithId(id);
        return std::vector<OutEvent>(found.begin() + std::min(found.size(), seen[id]), found.end());
    }
    void Mark()
    {
        // Only these ids are marked; a test that takes another id gets all its events unless the
        // id is added here.
        for (ZelUint32 id : {2100u, 2101u, 2102u, 2103u, 2104u, 2600u, 2601u, 4000u, 4001u})
            seen[id] = out.Count(id);
    }
    bool Logged(const std::string &text) { return log->Count(text) > 0; }
    bool LoggedContaining(const std::string &part)
    {
        // Needs log, which exists from the end of SetUp() until TearDown() resets it, so
        // BeforeJoin() and AfterLeave() cannot use it.
        for (const std::string &line : log->Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    OutRecorder out;
    // Per event id, how many events were recorded at the last Mark().
    std::map<ZelUint32, size_t> seen;
    ZelTimerManager timers;
    zeltest::FakeStack stack;
    zeltest::FakeSession session;
    zeltest::FakeMembership membership;
    // Not usable until SetUp() has constructed it; lpBuilt tells whether that succeeded.
    ZelLocalParticipant lp;
    bool lpBuilt = false;
    // Read after BeforeJoin() has run, so an override can set it there; otherwise AppFecc gets
    // null.
    void *renderer = nullptr;  // given to AppFecc
    std::unique_ptr<LogRecorder> log;
};

}  // namespace fecctest
