// The conference client over a local participant joined to a conference
// double: what it sends is read back from the membership as documents, and
// what it receives is handed in as the participant would.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfDataStoreTestSupport.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsConfClient.h"
#include "ZelLocalParticipant.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelRosterParticipant.h"
#include "ZelTimer.h"

namespace {

using zeltest::FakeMembership;
using zeltest::FakeSession;
using zeltest::FakeStack;

// xmllint's complaints about doc against a hand-written schema; empty when
// it validates.
std::string SchemaErrors(const std::string &doc, const char *schema)
{
    // The document goes through a file because xmllint takes a path. The 2>&1 matters: xmllint
    // prints its verdict on stderr, and the text is searched below.
    std::string file = TempFile(doc);
    int status;
    std::string out = RunCommand(std::string("xmllint --noout --schema " ZEL_CONFDATA_TEST_SCHEMAS "/") + schema + " " +
                                     file + " 2>&1",
                                 &status);
    RunCommand("rm -f " + file, &status);
    // Both signs are needed, the word "validates" and a zero exit status. Otherwise the whole
    // output is returned, so EXPECT_EQ(SchemaErrors(...), "") prints the complaint itself when it
    // fails.
    return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
}

// Join puts bob in the roster, and some tests list him in the participant table as well.
const char *const kBob = "scxp:bob@127.0.0.1";
// Eve is put in neither the roster nor a participant table, so she stands for a sender the client
// cannot look up.
const char *const kEve = "scxp:eve@127.0.0.1";

// An absent optional prints as "-", which keeps it apart from a present 0.
std::string Opt(const ZelUint32 *v) { return v != nullptr ? std::to_string(*v) : "-"; }
// Only a null sender means the router. An empty sender stays empty in the line, so the two cannot
// be confused.
std::string Who(const char *sender) { return sender != nullptr ? sender : "router"; }

// The listener's calls, as lines.
struct Events
{
    // One line per call, in call order, so comparing the whole vector checks order and count as
    // well as content.
    std::vector<std::string> lines;
    // How many cameras the whole table held when Cameras was last called, which can differ from
    // the size of the list passed to it.
    ZelUint32 camerasSeenInSlot = 0;
};
// The user pointer is the fixture's events member, given to the client at construction and again
// by Receive.
Events *Ev(void *u) { return static_cast<Events *>(u); }

// The one listener function that gets the local participant instead of the client; name and data
// arrive as plain C strings.
void Unknown(ZelLocalParticipant *, const char *sender, const char *name, const char *data, void *u)
{
    Ev(u)->lines.push_back("unknown " + Who(sender) + " " + name + " " + data);
}
// The list argument carries just the update. The query made here asks for the whole table and
// would hang if the client called its listener with a non-recursive lock held.
void Cameras(ZelCsConfClient *c, void *u, ZelUint8 full, ZelVector_ZelCsConfDataParserCameraType *list)
{
    // The client's lock is not held here: the whole table can be read.
    ZelVector_ZelCsConfDataParserCameraType all;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&all, ZelAllocatorGetMalloc());
    // Reading the table from inside the call also shows that the update is stored before the
    // listener hears of it.
    Ev(u)->camerasSeenInSlot = ZelCsConfClientCameraGetList(c, &all);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&all);
    Ev(u)->lines.push_back("cameras " + std::to_string(full) + " " +
                           std::to_string(ZelCsConfDataMessageCameraListGetSize(list)));
}
// Optional movements print in the order pan, tilt, zoom, focus. A start with tilt 1 alone and
// timeout 330 on camera c1 ends in "c1 - 1 - - 330".
void Start(ZelCsConfClient *, void *u, const char *sender, const ZelString *id, const ZelUint32 *pan,
           const ZelUint32 *tilt, const ZelUint32 *zoom, const ZelUint32 *focus, ZelUint32 timeout)
{
    Ev(u)->lines.push_back("start " + Who(sender) + " " + ZelStringCStr(id) + " " + Opt(pan) + " " + Opt(tilt) + " " +
                           Opt(zoom) + " " + Opt(focus) + " " + std::to_string(timeout));
}
void Continue(ZelCsConfClient *, void *u, const char *sender, const ZelString *id)
{
    Ev(u)->lines.push_back("continue " + Who(sender) + " " + ZelStringCStr(id));
}
void Stop(ZelCsConfClient *, void *u, const char *sender, const ZelString *id)
{
    Ev(u)->lines.push_back("stop " + Who(sender) + " " + ZelStringCStr(id));
}
std::string Hex(const ZelDataBuffer *b)
{
    std::string out;
    // Two hex digits and the terminating NUL take three of the four bytes.
    char x[4];
    for (ZelUint32 i = 0; i < ZelDataBufferGetLength(b); i++)
    {
        snprintf(x, sizeof x, "%02x", ZelDataBufferGetDataConst(b)[i]);
        out += x;
    }
    // The length is appended so that a wrong count shows too: three bytes 90 50 ff give
    // "9050ff/3", and an empty buffer gives "/0".
    return out + "/" + std::to_string(ZelDataBufferGetLength(b));
}
// Differs from ViscaResponse only in the first word of the line, which is how a test tells which
// slot was called.
void ViscaCommand(ZelCsConfClient *, void *u, const char *sender, const ZelString *id, const ZelDataBuffer *b)
{
    Ev(u)->lines.push_back("visca-command " + Who(sender) + " " + ZelStringCStr(id) + " " + Hex(b));
}
void ViscaResponse(ZelCsConfClient *, void *u, const char *sender, const ZelString *id, const ZelDataBuffer *b)
{
    Ev(u)->lines.push_back("visca-response " + Who(sender) + " " + ZelStringCStr(id) + " " + Hex(b));
}
void Recorders(ZelCsConfClient *, void *u, ZelUint8 full, ZelVector_ZelCsConfDataParserRecorderType *list)
{
    Ev(u)->lines.push_back("recorders " + std::to_string(full) + " " +
                           std::to_string(ZelCsConfDataMessageRecorderListGetSize(list)));
}
// The broadcast flag prints as a number; a text message without a Broadcast element is expected to
// end in 0.
void Text(ZelCsConfClient *, void *u, const char *sender, const ZelString *text, ZelUint8 broadcast)
{
    Ev(u)->lines.push_back("text " + Who(sender) + " " + ZelStringCStr(text) + " " + std::to_string(broadcast));
}
void Participants(ZelCsConfClient *, void *u, ZelUint8 full, ZelVector_ZelCsConfDataParserParticipantType *list)
{
    Ev(u)->lines.push_back("participants " + std::to_string(full) + " " +
                           std::to_string(ZelCsConfDataMessageParticipantListGetSize(list)));
}
void Routers(ZelCsConfClient *, void *u, ZelUint8 full, ZelVector_ZelCsConfDataParserRouterType *list)
{
    Ev(u)->lines.push_back("routers " + std::to_string(full) + " " +
                           std::to_string(ZelCsConfDataMessageRouterListGetSize(list)));
}
// The stream prints as its numeric value; "Video" in a received document is expected as 0.
void MediaOff(ZelCsConfClient *, void *u, const char *sender, ZelCsConfMsgParserStreamType stream, ZelUint8 off)
{
    Ev(u)->lines.push_back("media-off " + Who(sender) + " " + std::to_string(stream) + " " + std::to_string(off));
}

// Filled by position, so the order must follow the struct's fields. Continue and Stop share a
// signature, as do ViscaCommand and ViscaResponse; swapping such a pair would still compile and
// show up only in the recorded lines.
const ZelCsConfClientListener kListener = {Unknown, Cameras,      Start,  Continue,     Stop,    ViscaCommand,
                                           ViscaResponse, Recorders, Text, Participants, Routers, MediaOff};

// Wraps body in a message with a fixed MessageId of 9. An empty body is allowed and gives a
// message with no content element, which one of the cases needs.
std::string ConfMsgDoc(const std::string &body)
{
    return "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG
           "\"><Version>1.0.2</Version><MessageId>9</MessageId>" +
           body + "</ZelCsConfMsgParser:ConfMsgMessage>";
}

// Video and share are blocked while audio is not, so a reader that mixes up audio with either of
// the others gets a wrong result. The endpoint id is derived from alt: "bob" gives "e-bob".
std::string ParticipantItem(const char *alt, const char *uri)
{
    return std::string("<Participants><InfoType>Add</InfoType><AltId>") + alt + "</AltId><EndpointId>e-" + alt +
           "</EndpointId><ParticipantUri>" + uri +
           "</ParticipantUri><ClientType>Guest</ClientType><Clearance>Moderator</Clearance><Job>Lecturer</Job>"
           "<VideoBlocked>true</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>true</ShareBlocked>"
           "</Participants>";
}
// Full is false, so the items are added to what the client already holds; people from separate
// documents pile up.
std::string ParticipantTable(const std::string &items)
{
    return "<ParticipantTable><Full>false</Full><Updates>" + items + "</Updates></ParticipantTable>";
}
// Router r1 with AudioBlockOnJoin Active and the other requests DC.
std::string RouterTable()
{
    // The Routers element opened here is closed in the return statement, after the five requests
    // have been appended.
    std::string item = "<Routers><InfoType>Add</InfoType><RouterId>r1</RouterId>";
    // Exactly one of the five is Active, so its position in the values read back shows whether
    // each request landed in its own slot.
    for (const char *kind : {"VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"})
        item += std::string("<") + kind + "><Indication>" + (strcmp(kind, "AudioBlockOnJoin") == 0 ? "Active" : "DC") +
                "</Indication><Age>0</Age></" + kind + ">";
    return "<RouterTable><Full>false</Full><Updates>" + item + "</Routers></Updates></RouterTable>";
}

// Starts the modules before any member is built and stops them last.
struct Modules
{
    // The client module comes up last and, in the destructor, goes down first, so the OS layer and
    // the log are there for as long as it is.
    Modules()
    {
        EXPECT_TRUE(ZelOsInitialize());
        EXPECT_TRUE(ZelLogInitialize());
        EXPECT_TRUE(ZelCsConfClientInitialize());
    }
    ~Modules()
    {
        ZelCsConfClientUninitialize();
        ZelLogUninitialize();
        ZelOsUninitialize();
    }
};

// Builds a real client on a real local participant, with doubles for the stack, session and
// membership. Tests that send must call Join first; tests that only receive can hand documents to
// Receive straight away.
class ConfClientTest : public ::testing::Test
{
protected:
    // The members are already constructed when this body runs, so their addresses can be handed
    // out here.
    ConfClientTest() : stack(alloc.get()), session(alloc.get())
    {
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        // The doubles are prepared before the participant is built, so that the call placed in
        // Join finds a session and a membership waiting.
        session.focus = true;
        stack.nextSessions.push_back(&session);
        stack.nextMembership = &membership;
        ZelInt32 status;
        lpBuilt = ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, ZEL_FALSE, nullptr, &timers,
                                               nullptr, nullptr, alloc.get(), &status) != nullptr;
        // Construction is checked with EXPECT and remembered in a flag, so the destructor tears
        // down only what was really built.
        EXPECT_TRUE(lpBuilt);
        // Capturing starts before the client is constructed, so lines it logs while being built
        // are kept too. Tests that compare the log exactly may need to empty it first with
        // TakeLog.
        log = new ConfLogCapture("ZelCsConfClient");
        clientBuilt = ZelCsConfClientConstruct(&client, &lp, &kListener, &events) != nullptr;
        EXPECT_TRUE(clientBuilt);
    }
    // Teardown runs in reverse: the client before the participant it was built on, then the timers
    // the participant was given.
    ~ConfClientTest() override
    {
        if (clientBuilt)
            ZelCsConfClientDestruct(&client);
        delete log;
        if (lpBuilt)
        {
            // The listener is set only once a conference was called, so tests without Join skip
            // this. For the others the membership is ended before the participant is destructed.
            if (membership.listener != nullptr)
                membership.listener->ops->OnLeftByFocus(membership.listener, membership.Handle(), 2);
            ZelLocalParticipantDestruct(&lp);
        }
        ZelTimerManagerDestruct(&timers);
        // By now everything drawn from the counting allocator must have been returned. The doubles
        // are still alive here, so a block they held would count as well.
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    // Calls the router's conference and joins it; bob is in the roster.
    void Join()
    {
        // The doubles report nothing by themselves, so the steps are played by hand in protocol
        // order: call, session established, join result, roster.
        ZelUri room;
        ZelUriConstructCStr(&room, "scxp:room42@127.0.0.1:5071", alloc.get());
        ASSERT_EQ(ZelLocalParticipantCall(&lp, &room), 0);
        ZelUriDestruct(&room);
        lp.listener.ops->SessionEstablished(&lp.listener, session.Handle());
        // The participant registers this listener when the established session leads it to join.
        // The calls below go through it, hence the fatal check.
        ASSERT_NE(membership.listener, nullptr);
        membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), 0);
        // The roster holds bob alone, which makes any other address a destination that is not in
        // the conference.
        ZelVector_ZelRosterParticipant roster;
        ZelVector_ZelRosterParticipantConstructDefault(&roster, alloc.get());
        ZelUri uri;
        ZelUriConstructCStr(&uri, kBob, alloc.get());
        ZelRosterParticipant r;
        ZelRosterParticipantConstruct(&r, &uri, "bob", alloc.get());
        ZelVector_ZelRosterParticipantPushBack(&roster, &r);
        ZelRosterParticipantDestruct(&r);
        ZelUriDestruct(&uri);
        membership.listener->ops->OnRoster(membership.listener, membership.Handle(), &roster);
        ZelVector_ZelRosterParticipantDestruct(&roster);
        // Drops what joining recorded, so the first Sent in a test returns only the client's own
        // traffic.
        membership.calls.clear();
    }

    // Enters the client where the participant would deliver generic data. A null sender stands for
    // the router, and &events is the user pointer that Unknown gets back.
    void Receive(const char *sender, const char *name, const std::string &data)
    {
        ZelCsConfClientGenericDataReceived(&client, &lp, sender, name, data.c_str(), &events);
    }

    // The generic data sent since the last call, as "destination name text".
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        const std::string source = "generic scxp:me@127.0.0.1:5070 ";
        for (const std::string &c : membership.Calls())
            if (c.rfind(source, 0) == 0)
                out.push_back(c.substr(source.size()));
        // Clears everything, including calls that were filtered out, so a second Sent starts from
        // nothing.
        membership.calls.clear();
        return out;
    }

    // Reading empties the record, so each check covers only what happened since the one before.
    std::vector<std::string> TakeEvents()
    {
        std::vector<std::string> out;
        out.swap(events.lines);
        return out;
    }
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> out;
        out.swap(log->lines);
        return out;
    }

    // Text between the first opening and the first closing tag of that name. It matches tags
    // without attributes only, and "(none)" keeps a missing element apart from an empty one.
    static std::string Between(const std::string &doc, const std::string &tag)
    {
        size_t b = doc.find("<" + tag + ">");
        size_t e = doc.find("</" + tag + ">");
        if (b == std::string::npos || e == std::string::npos)
            return "(none)";
        // Skips the tag name and its two brackets: in "<Full>true</Full>" b moves from 0 to 6, e
        // is 10, and the four characters of "true" remain.
        b += tag.size() + 2;
        return doc.substr(b, e - b);
    }

    // Declaration order matters: modules is built first and destroyed last, and alloc comes before
    // the stack and session that are constructed with it.
    Modules modules;
    zeltest::CountingAllocator alloc;
    ZelTimerManager timers;
    FakeStack stack;
    FakeSession session;
    FakeMembership membership;
    ZelLocalParticipant lp;
    bool lpBuilt = false;
    ZelCsConfClient client;
    bool clientBuilt = false;
    Events events;
    // A raw pointer, so that capturing can end in the middle of the destructor, after the client
    // is gone but before the participant is.
    ConfLogCapture *log = nullptr;
};

// Needs no conference: conversions between flags and text, ids made from URIs, and the answers of
// a client that has received nothing yet.
TEST_F(ConfClientTest, ValueTextsAndEmptyQueries)
{
    // Camera is bit 0 and Visca bit 1; surrounding blanks are ignored and "Cam" is enough for
    // Camera. A word that is not known sets all the higher bits: "Camera Zoom" gives 1 |
    // 0xFFFFFFFC = 0xFFFFFFFD. Empty text gives 0.
    const struct
    {
        const char *text;
        ZelUint32 flags;
    } reads[] = {{"Camera Visca", 3}, {"Visca", 2}, {"Cam", 1}, {"Camera Zoom", 0xFFFFFFFDu}, {"", 0}, {"  Visca  ", 2}};
    for (const auto &r : reads)
    {
        ConfText t(r.text);
        EXPECT_EQ(ZelCsConfClientCameraControlFromString(&t), r.flags) << r.text;
    }
    // The way back: bits 0 and 1 have words, a value with neither of them such as 4 becomes
    // "Unknown", and 0 becomes empty text.
    const struct
    {
        ZelUint32 flags;
        const char *text;
    } writes[] = {{3, "Camera Visca"}, {4, "Unknown"}, {0, ""}, {1, "Camera"}};
    for (const auto &w : writes)
    {
        ZelString s;
        ASSERT_NE(ZelCsConfClientCameraControlConstructString(&s, w.flags, ZelAllocatorGetMalloc()), nullptr);
        EXPECT_STREQ(ZelStringCStr(&s), w.text) << w.flags;
        ZelStringDestruct(&s);
    }
    // Recorder control has no known words here, so any non-empty text is expected to set every bit
    // and empty text none.
    ConfText any("x"), none("");
    EXPECT_EQ(ZelCsConfClientRecorderControlFromString(&any), 0xFFFFFFFFu);
    EXPECT_EQ(ZelCsConfClientRecorderControlFromString(&none), 0u);
    ZelString s;
    // The allocator comes first in this function, whereas the camera counterpart takes it last.
    ASSERT_NE(ZelCsConfClientRecorderControlConstructString(ZelAllocatorGetMalloc(), &s, 7), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), "Unknown");
    ZelStringDestruct(&s);

    // The id is the user part of the URI; without a user it is the host, with the port left off.
    const struct
    {
        const char *uri;
        const char *altId;
    } ids[] = {{"scxp:bob@10.0.0.1:5061", "bob"}, {"scxp:10.0.0.1:5061", "10.0.0.1"}, {"scxp:host.example", "host.example"}};
    for (const auto &i : ids)
    {
        ZelUri uri;
        ASSERT_NE(ZelUriConstructCStr(&uri, i.uri, ZelAllocatorGetMalloc()), nullptr) << i.uri;
        ZelString id;
        ASSERT_NE(ZelCsRouterConstructAltIdFromUri(&id, &uri), nullptr);
        EXPECT_STREQ(ZelStringCStr(&id), i.altId) << i.uri;
        ZelStringDestruct(&id);
        ZelUriDestruct(&uri);
    }
    // The same rule applied to the client's own address. The id comes from the URI's "me", not
    // from the name "Me" given to the participant.
    EXPECT_STREQ(ZelStringCStr(&client.altId), "me");
    EXPECT_STREQ(ZelStringCStr(&client.participantUri), "scxp:me@127.0.0.1:5070");

    // Preset to 9 so that a getter that leaves an output untouched fails the comparison with 0.
    ZelUint8 flags[5] = {9, 9, 9, 9, 9};
    ZelCsConfClientGetOnJoinState(&client, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
    EXPECT_EQ(std::vector<int>(flags, flags + 5), std::vector<int>(5, 0));
    ZelUint32 clearance = 9, job = 9;
    ZelUint8 v = 9, a = 9, sh = 9;
    ZelCsConfClientGetLocalParticipantInfo(&client, &clearance, &job, &v, &a, &sh);
    // All five are unsigned, so a 9 left in one of them cannot be cancelled by another and the sum
    // gives it away.
    EXPECT_EQ(clearance + job + v + a + sh, 0u);
}

// Walks one client through a series of router documents. The steps build on each other: the lists
// read near the end hold what the earlier documents added.
TEST_F(ConfClientTest, FollowsTheRoutersConferenceData)
{
    const std::string camsAndPeople =
        ConfDataDoc(CameraTable(false, Cam("Add", "bob", "c1", kBob)) + ParticipantTable(ParticipantItem("bob", kBob)));
    // From a participant, or from a sender that names nobody: nothing
    // changes and nothing is logged.
    for (const char *sender : {kBob, ""})
    {
        Receive(sender, "ConfData", camsAndPeople);
        EXPECT_TRUE(TakeEvents().empty()) << sender;
        EXPECT_TRUE(TakeLog().empty()) << sender;
    }

    // From the router: cameras, then participants; slot 1 can read the table.
    Receive(nullptr, "ConfData", camsAndPeople);
    // Each line ends in the full flag and the number of items: "cameras 0 1" is a partial update
    // with one camera.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"cameras 0 1", "participants 0 1"}));
    EXPECT_EQ(events.camerasSeenInSlot, 1u);

    // Routers before participants.
    Receive(nullptr, "ConfData", ConfDataDoc(ParticipantTable(ParticipantItem("me", "scxp:me@127.0.0.1:5070")) +
                                             RouterTable()));
    // The document has the participants first, so this order is the client's own and not that of
    // the document.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"routers 0 1", "participants 0 1"}));
    ZelUint8 flags[5];
    ZelCsConfClientGetOnJoinState(&client, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
    // Same order as the kinds in RouterTable: AudioBlockOnJoin is the second, so only index 1 is
    // set.
    EXPECT_EQ(std::vector<int>(flags, flags + 5), (std::vector<int>{0, 1, 0, 0, 0}));
    ZelUint32 clearance, job;
    ZelUint8 v, a, sh;
    // The client finds itself through the item "me". Moderator reads as 3 and Lecturer as 1,
    // followed by the blocked flags in the order video, audio, share.
    ZelCsConfClientGetLocalParticipantInfo(&client, &clearance, &job, &v, &a, &sh);
    EXPECT_EQ(std::vector<ZelUint32>({clearance, job, v, a, sh}), std::vector<ZelUint32>({3, 1, 1, 0, 1}));

    // A Notify without tables changes nothing.
    Receive(nullptr, "ConfData", ConfDataDoc(""));
    EXPECT_TRUE(TakeEvents().empty());

    // Empties the log so that the comparison below sees only the two rejected documents.
    TakeLog();
    std::string pub = ConfDataDoc(CameraTable(false, Cam("Add", "x", "c9")));
    // Turns the first "Notify" in the document, its message type, into "Pub". Even from the router
    // only a Notify is taken in.
    pub.replace(pub.find("Notify"), 6, "Pub");
    Receive(nullptr, "ConfData", pub);
    Receive(nullptr, "ConfData", "<broken");
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "WARNING ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring.",
                             "WARNING ConfClientConfDataRecvd: Invalid ConfData message received, ignoring."}));

    // Names are compared exactly: "confdata" is someone else's.
    Receive(kBob, "confdata", camsAndPeople);
    // The data is relayed as it came, without parsing and whoever sent it. As this is the only
    // line, it also shows that the two rejected documents above reached no listener.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"unknown " + std::string(kBob) + " confdata " + camsAndPeople}));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"INFO ConfClientGenericDataReceived relaying to app unknown "
                                                   "message id: confdata"}));
    // The client has its own copy of the listener table, so a slot can be emptied here while
    // kListener stays as it is.
    client.listener.unknownGenericData = nullptr;
    Receive(kBob, "confdata", camsAndPeople);
    // With an empty slot the message is dropped and the log line no longer speaks of relaying.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"INFO ConfClientGenericDataReceived unknown message id: confdata"}));

    // The lists read back item by item.
    ZelVector_ZelCsConfDataParserParticipantType people;
    ZelVector_ZelCsConfDataParserParticipantTypeConstructDefault(&people, ZelAllocatorGetMalloc());
    // Bob came with the first accepted document and "me" with the second; neither replaced the
    // other.
    EXPECT_EQ(ZelCsConfClientParticipantGetList(&client, &people), 2u);
    ZelCsConfDataParserItemType info;
    // The getter hands out pointers instead of copies, so they are read before the list is
    // destructed.
    const ZelString *alt, *endpoint, *user, *uri;
    const ZelCsConfDataClientType *clientType;
    const ZelCsConfDataClearance *cl;
    const ZelCsConfDataJob *jb;
    const ZelUint8 *video, *share, *audio;
    // The flags come as video, share, audio here, unlike ZelCsConfClientGetLocalParticipantInfo,
    // which has audio before share. All three are the same type, so the compiler would not notice
    // a swap.
    ASSERT_TRUE(ZelCsConfClientParticipantListGetInfo(&people, 0, &info, &alt, &endpoint, &user, &clientType, &cl, &jb,
                                                      &video, &share, &audio, &uri));
    ASSERT_TRUE(video != nullptr && share != nullptr && audio != nullptr);
    EXPECT_EQ(std::vector<int>({*video, *share, *audio}), std::vector<int>({1, 1, 0}));
    // Two items mean indexes 0 and 1; index 2 is the first one past the end and is answered with
    // false.
    EXPECT_FALSE(ZelCsConfClientParticipantListGetInfo(&people, 2, &info, &alt, &endpoint, &user, &clientType, &cl, &jb,
                                                       &video, &share, &audio, &uri));
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&people);
    ZelVector_ZelCsConfDataParserCameraType cameraList;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&cameraList, ZelAllocatorGetMalloc());
    ASSERT_EQ(ZelCsConfClientCameraGetList(&client, &cameraList), 1u);
    const ZelString *camId, *camName, *camType, *camSource;
    ZelUint8 controlPresent = 9, statusPresent = 9;
    ZelUint32 control = 0, status = 0;
    ASSERT_TRUE(ZelCsConfClientCameraListGetInfo(&cameraList, 0, &info, &alt, &camId, &camName, &camType,
                                                 &controlPresent, &control, &camSource, &statusPresent, &status, &uri));
    EXPECT_EQ(info, 2u);
    EXPECT_STREQ(ZelStringCStr(camId), "c1");
    EXPECT_EQ(std::vector<ZelUint32>({controlPresent, control, statusPresent, status}),
              std::vector<ZelUint32>({1, 0xFFFFFFFCu, 1, ZEL_CS_CONF_DATA_CAMERA_STATUS_READY}));  // "c" names neither
    // Index 0 is valid, so it is the null controlPresent output that makes the getter refuse.
    EXPECT_FALSE(ZelCsConfClientCameraListGetInfo(&cameraList, 0, &info, &alt, &camId, &camName, &camType, nullptr,
                                                  &control, &camSource, &statusPresent, &status, &uri));
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cameraList);
    ZelVector_ZelCsConfDataParserRouterType routers;
    ZelVector_ZelCsConfDataParserRouterTypeConstructDefault(&routers, ZelAllocatorGetMalloc());
    ASSERT_EQ(ZelCsConfClientRouterGetList(&client, &routers), 1u);
    const ZelString *routerId;
    const ZelCsConfDataParserOnJoinType *onJoin[5];
    ASSERT_TRUE(ZelCsConfClientRouterListGetInfo(&routers, 0, &info, &routerId, &onJoin[0], &onJoin[1], &onJoin[2],
                                                 &onJoin[3], &onJoin[4]));
    ASSERT_NE(onJoin[1], nullptr);
    // Index 1 is AudioBlockOnJoin, the request that RouterTable marks Active.
    EXPECT_EQ(*onJoin[1], 1u);
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&routers);
    ZelCsConfClientClear(&client);
    // A fresh list is used, so the 0 reflects the cleared client and not leftovers in the caller's
    // vector.
    ZelVector_ZelCsConfDataParserCameraType cams;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&cams, ZelAllocatorGetMalloc());
    EXPECT_EQ(ZelCsConfClientCameraGetList(&client, &cams), 0u);
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&cams);
}

// Checks the text of what is sent, and that ConfData and ConfMsg documents are numbered by
// separate counters.
TEST_F(ConfClientTest, PublishesAndNumbersItsDocuments)
{
    Join();
    ConfText id("c1"), name("Front"), type("PTZ"), source("s1");
    // The arguments reappear as text below: full 1 as "true", control 3 as "Camera Visca" and
    // status 1 as "Ready".
    ASSERT_TRUE(ZelCsConfClientCameraPublish(&client, 1, &id, &name, &type, 3, &source, 1));
    ConfText text("hello");
    // A null destination addresses the whole conference, which shows as "-" in the recorded call
    // and as Broadcast true in the document.
    ASSERT_TRUE(ZelCsConfClientTextMessageSend(&client, nullptr, &text));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string pubPrefix = "- ConfData ";
    ASSERT_EQ(sent[0].rfind(pubPrefix, 0), 0u) << sent[0];
    std::string pub = sent[0].substr(pubPrefix.size());
    EXPECT_EQ(Between(pub, "MessageId"), "0");
    EXPECT_EQ(Between(pub, "MessageType"), "Pub");
    EXPECT_EQ(Between(pub, "Full"), "true");
    EXPECT_EQ(Between(pub, "CameraControl"), "Camera Visca");
    EXPECT_EQ(Between(pub, "CameraStatus"), "Ready");
    EXPECT_EQ(Between(pub, "AltId"), "me");
    EXPECT_EQ(Between(pub, "ParticipantUri"), "scxp:me@127.0.0.1:5070");
    EXPECT_EQ(SchemaErrors(pub, "ZelCsConfDataParser.xsd"), "");
    const std::string msgPrefix = "- ConfMsg ";
    ASSERT_EQ(sent[1].rfind(msgPrefix, 0), 0u) << sent[1];
    std::string msg = sent[1].substr(msgPrefix.size());
    // Also 0, although the camera document went out first: the two kinds do not share a counter.
    EXPECT_EQ(Between(msg, "MessageId"), "0");
    EXPECT_EQ(Between(msg, "Broadcast"), "true");
    EXPECT_EQ(SchemaErrors(msg, "ZelCsConfMsgParser.xsd"), "");

    // Failed sends spend their numbers.
    TakeLog();
    // The first address is well formed but not in the roster; the second already fails when it is
    // turned into a URI. They use up numbers 1 and 2, so the next message carries 3.
    EXPECT_FALSE(ZelCsConfClientTextMessageSend(&client, "scxp:nobody@127.0.0.1", &text));
    EXPECT_FALSE(ZelCsConfClientTextMessageSend(&client, "not a uri", &text));
    // Every failure logs twice: the common send function names the cause, then its caller names
    // the message number that was lost.
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{
                  "ERROR ConfClientConfMsgSend: Could not find destination (scxp:nobody@127.0.0.1) in conference.",
                  "ERROR ConfClientTextMessageSend: ConfClientConfMsgSend failed for message number 1.",
                  "ERROR ConfClientConfMsgSend: Could not convert destination (not a uri) to uri.",
                  "ERROR ConfClientTextMessageSend: ConfClientConfMsgSend failed for message number 2."}));
    ASSERT_TRUE(ZelCsConfClientTextMessageSend(&client, kBob, &text));
    ASSERT_TRUE(ZelCsConfClientCameraRemoveAll(&client));
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].rfind(std::string(kBob) + " ConfMsg ", 0), 0u) << sent[0];
    EXPECT_EQ(Between(sent[0], "MessageId"), "3");
    // A message to one participant leaves the element out altogether instead of writing false.
    EXPECT_EQ(Between(sent[0], "Broadcast"), "(none)");
    ASSERT_EQ(sent[1].rfind(pubPrefix, 0), 0u) << sent[1];
    pub = sent[1].substr(pubPrefix.size());
    // The failed text messages did not touch this counter, so the second ConfData document is
    // number 1.
    EXPECT_EQ(Between(pub, "MessageId"), "1");
    // Removing everything is sent as a full table without items, not as one Remove per camera.
    EXPECT_EQ(Between(pub, "CameraTable"), "<Full>true</Full><Updates></Updates>");
    EXPECT_EQ(SchemaErrors(pub, "ZelCsConfDataParser.xsd"), "");
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "INFO ConfClientCameraRemoveAll: Removing all cameras using message number 1."}));

    // Update, remove and the recorder family share the counter.
    ZelUint32 status = ZEL_CS_CONF_DATA_RECORDER_STATUS_RECORDING;
    // Null arguments are fields that do not change; they are left out of the item, so only the
    // status follows the ids.
    ASSERT_TRUE(ZelCsConfClientRecorderUpdate(&client, &id, nullptr, nullptr, nullptr, nullptr, &status));
    ASSERT_TRUE(ZelCsConfClientCameraRemove(&client, &id));
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Between(sent[0], "MessageId"), "2");
    EXPECT_EQ(Between(sent[0], "Recorders"),
              "<InfoType>Change</InfoType><AltId>me</AltId><RecorderId>c1</RecorderId>"
              "<RecorderStatus>Recording</RecorderStatus>");
    EXPECT_EQ(Between(sent[1], "Cameras"), "<InfoType>Remove</InfoType><AltId>me</AltId><CameraId>c1</CameraId>");
    for (const std::string &s : sent)
        EXPECT_EQ(SchemaErrors(s.substr(pubPrefix.size()), "ZelCsConfDataParser.xsd"), "");
}

// Covers the default and the limit of the camera timeout, arguments that are refused, and the
// encoding of VISCA bytes.
TEST_F(ConfClientTest, SendsConferenceMessages)
{
    Join();
    ConfText cam("c1");
    const ZelCsConfMsgParserCameraTiltType up = 1;
    // Only tilt is given. A timeout of 0 asks for the default, which goes out as 800.
    ASSERT_TRUE(ZelCsConfClientCameraDefaultControlStart(&client, kBob, &cam, nullptr, &up, nullptr, nullptr, 0));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Between(sent[0], "Timeout"), "800");
    EXPECT_EQ(Between(sent[0], "Tilt"), "Up");
    // The 9 is the length of " ConfMsg " with both blanks; together with the destination it is cut
    // off to leave the bare document.
    EXPECT_EQ(SchemaErrors(sent[0].substr(std::string(kBob).size() + 9), "ZelCsConfMsgParser.xsd"), "");

    // 801 is one above the largest timeout accepted. The next call names no movement at all, and
    // the last passes stream 1, which is refused where 2 goes out as Audio.
    EXPECT_FALSE(ZelCsConfClientCameraDefaultControlStart(&client, kBob, &cam, nullptr, &up, nullptr, nullptr, 801));
    EXPECT_FALSE(ZelCsConfClientCameraDefaultControlStart(&client, kBob, &cam, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(ZelCsConfClientParticipantMediaOff(&client, nullptr, 1, 1));
    // Refused calls put nothing on the wire, but they still use up numbers, as the MessageId below
    // shows.
    EXPECT_TRUE(Sent().empty());

    ZelDataBuffer bytes;
    const ZelUint8 visca[] = {0x81, 0x01, 0x06, 0x01, 0xFF};
    ZelDataBufferConstructWithBytes(&bytes, visca, sizeof visca, ZelAllocatorGetMalloc());
    // The length is set explicitly so that all five bytes count as content.
    ZelDataBufferSetLength(&bytes, sizeof visca);
    EXPECT_TRUE(ZelCsConfClientCameraViscaControlCommand(&client, kBob, &cam, &bytes));
    ZelDataBufferDestruct(&bytes);
    EXPECT_TRUE(ZelCsConfClientParticipantMediaOff(&client, nullptr, 2, 1));
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The bytes travel as base64: five bytes make eight characters, the last one padding.
    EXPECT_EQ(Between(sent[0], "Msg"), "gQEGAf8=");
    // The start took 0 and the three refused calls took 1, 2 and 3.
    EXPECT_EQ(Between(sent[0], "MessageId"), "4");
    EXPECT_EQ(sent[1].rfind("- ConfMsg ", 0), 0u);
    EXPECT_EQ(Between(sent[1], "MediaOff"), "<Stream>Audio</Stream><Off>true</Off><Broadcast>true</Broadcast>");
}

// Each case hands in one document and states the exact events, plus a log line where one is
// expected.
TEST_F(ConfClientTest, CameraControlOnlyFromTheRouterOrListedParticipants)
{
    // Senders compare with the table as URIs: the scheme's case does not
    // matter, the user's does (BOB is somebody else).
    // This endpoint is listed too, yet a command in its name never came
    // from it.
    Receive(nullptr, "ConfData", ConfDataDoc(ParticipantTable(ParticipantItem("bob", "SCXP:bob@127.0.0.1") +
                                                              ParticipantItem("BOB", "scxp:BOB@127.0.0.1") +
                                                              ParticipantItem("me", "scxp:me@127.0.0.1:5070"))));
    // Drops the event caused by the participant table, so that the first case starts from an empty
    // record.
    TakeEvents();
    const std::string tiltUp =
        ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>330</Timeout></Camera>");
    const std::string cont = ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Continue</Command></Camera>");
    const std::string stop = ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Stop</Command></Camera>");
    const std::string visca =
        ConfMsgDoc("<Visca><CameraId>c1</CameraId><MsgType>Command</MsgType><Msg>gQEGAf8=</Msg></Visca>");
    // Three bytes fill four base64 characters without padding and are expected back as 9050ff.
    const std::string viscaResp =
        ConfMsgDoc("<Visca><CameraId>c1</CameraId><MsgType>Response</MsgType><Msg>kFD/</Msg></Visca>");
    const std::string bob = kBob;
    // The sender check applies to camera control and VISCA only: eve is refused there, yet her
    // text and media-off messages get through. A null sender passes as the router, while an empty
    // one is refused. A Start without a timeout and one with 801 are rejected with the same
    // warning.
    const struct
    {
        const char *sender;
        std::string doc;
        std::vector<std::string> events;
        // Compared as a prefix, so the rest of the line is left open. Empty means the log is not
        // checked for that case.
        std::string logLine;  // a line the log must hold
    } cases[] = {
        {kBob, tiltUp, {"start " + bob + " c1 - 1 - - 330"}, ""},
        {nullptr, tiltUp, {"start router c1 - 1 - - 330"}, ""},
        {"", tiltUp, {}, "WARNING ConfClientConfMsgRecvdCameraControl: Camera control from , who is not"},
        {"", visca, {}, "WARNING ConfClientConfMsgRecvdViscaControl: VISCA from , who is not"},
        {"scxp:me@127.0.0.1:5070", tiltUp, {},
         "WARNING ConfClientConfMsgRecvdCameraControl: Camera control from scxp:me@127.0.0.1:5070, who is not"},
        {kBob, cont, {"continue " + bob + " c1"}, ""},
        {kBob, stop, {"stop " + bob + " c1"}, ""},
        {kBob, visca, {"visca-command " + bob + " c1 81010601ff/5"}, ""},
        {kBob, viscaResp, {"visca-response " + bob + " c1 9050ff/3"}, ""},
        {kEve, tiltUp, {}, "WARNING ConfClientConfMsgRecvdCameraControl: Camera control from " + std::string(kEve)},
        {kEve, cont, {}, "WARNING ConfClientConfMsgRecvdCameraControl: Camera control from " + std::string(kEve)},
        {kEve, stop, {}, "WARNING ConfClientConfMsgRecvdCameraControl: Camera control from " + std::string(kEve)},
        {kEve, visca, {}, "WARNING ConfClientConfMsgRecvdViscaControl: VISCA from " + std::string(kEve)},
        {"not a uri", visca, {}, "WARNING ConfClientConfMsgRecvdViscaControl: VISCA from not a uri"},
        {kBob, ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Start</Command><Tilt>Up</Tilt></Camera>"), {},
         "WARNING ConfClientConfMsgRecvdCameraControl: Camera Start message received from " + bob +
             " missing required data, ignoring."},
        {kBob,
         ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>801</Timeout>"
                    "</Camera>"),
         {},
         "WARNING ConfClientConfMsgRecvdCameraControl: Camera Start message received from " + bob +
             " missing required data, ignoring."},
        {kEve, ConfMsgDoc("<Other>x</Other>"), {}, "INFO ConfClientConfMsgRecvd: Other ConfMsg received from " +
                                                       std::string(kEve) + ", ignoring."},
        {nullptr, ConfMsgDoc(""), {}, "WARNING ConfClientConfMsgRecvd: Empty ConfMsg received from SarvoRouter, "
                                      "ignoring."},
        {kEve, ConfMsgDoc("<TextMsg><Text>hi</Text></TextMsg>"), {"text " + std::string(kEve) + " hi 0"}, ""},
        {kEve, ConfMsgDoc("<MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>"),
         {"media-off " + std::string(kEve) + " 0 1"}, ""},
        {kEve, ConfMsgDoc("<BlockMedia><Stream>Video</Stream><Block>true</Block></BlockMedia>"), {},
         "INFO ConfClientConfMsgRecvd: BlockMedia ConfMsg received from " + std::string(kEve) + ", ignoring."},
    };
    for (const auto &c : cases)
    {
        // Removes lines of earlier cases, so that a match can only come from this one.
        TakeLog();
        Receive(c.sender, "ConfMsg", c.doc);
        // Compared in full, so a refused document must cause no event at all.
        EXPECT_EQ(TakeEvents(), c.events) << c.doc;
        if (!c.logLine.empty())
        {
            std::vector<std::string> lines = TakeLog();
            // rfind with position 0 looks only at the start of the line. Any captured line may
            // match, so others logged by the same document do no harm.
            bool found = std::any_of(lines.begin(), lines.end(),
                                     [&](const std::string &l) { return l.rfind(c.logLine, 0) == 0; });
            EXPECT_TRUE(found) << c.logLine << "\nin:\n" << ::testing::PrintToString(lines);
        }
    }
}

// Sends from several threads at once; a number handed out twice would make the set below smaller
// than the count of messages.
TEST_F(ConfClientTest, ConcurrentSendersGetDistinctNumbers)
{
    Join();
    // Four threads with 25 messages each make 100 sends, numbered 0 to 99.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([this] {
            // Every thread has its own text, so the client and what lies beneath it are all that
            // is shared.
            ConfText text("x");
            for (int i = 0; i < kEach; i++)
                EXPECT_TRUE(ZelCsConfClientTextMessageSend(&client, nullptr, &text));
        });
    // All senders must have finished before Sent reads and clears the recorded calls.
    for (std::thread &t : threads)
        t.join();
    // A set folds equal numbers into one. They are compared as text, just as they stand in the
    // documents.
    std::set<std::string> numbers;
    for (const std::string &s : Sent())
        numbers.insert(Between(s, "MessageId"));
    EXPECT_EQ(numbers.size(), (size_t)(kThreads * kEach));
    // The two ends of the expected run: counting starts at 0, and with 100 sends the last number
    // is 99.
    EXPECT_EQ(numbers.count("0"), 1u);
    EXPECT_EQ(numbers.count("99"), 1u);
}

}  // namespace
