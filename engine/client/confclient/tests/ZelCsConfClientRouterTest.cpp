// The conference client end to end: a local participant with a real SCXP
// stack on 127.0.0.1 joins a conference at the router test peer, which sends
// conference data and relayed camera control as CMCP generic commands and
// keeps what the client publishes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ConfDataStoreTestSupport.h"
#include "RouterPeerProcess.h"
#include "SignalingTestSupport.h"
#include "ZelClient.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsConfClient.h"
#include "ZelLocalParticipant.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSocketTimerLoop.h"
#include "ZelStackTestSupport.h"
#include "ZelTransportManager.h"
#include "ZelUdpTransport.h"

namespace {

// The same constant serves as the sender of relayed items and as the ParticipantUri in the table,
// so the two texts match exactly. Bob is listed before he sends anything; eve is never listed
// before her item arrives.
const char *const kBob = "scxp:bob@example.com";
const char *const kEve = "scxp:eve@example.com";

using zelrouterpeer::FreeUdpPort;
using zelrouterpeer::WaitUntil;

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// The listener's calls as lines; they come on the stack's thread.
struct Events
{
    // Guards the lines, because the stack's thread adds them while the test's thread polls.
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(const std::string &line)
    {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(line);
    }
    // Returns a copy, so the caller can compare or print the lines without the mutex while more
    // arrive.
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }
    // Takes no lock itself: All locks the mutex, and a std::mutex locked a second time by the same
    // thread would deadlock.
    bool Has(const std::string &line)
    {
        for (const std::string &l : All())
            if (l == line)
                return true;
        return false;
    }
};
Events *Ev(void *u) { return static_cast<Events *>(u); }
// A null sender prints as "router" and an empty one as nothing, so the two cases stay apart in the
// recorded line.
std::string Who(const char *sender) { return sender != nullptr ? sender : "router"; }
// An axis missing from the message prints as "-", which keeps it distinct from one that is present
// with the value 0.
std::string Opt(const ZelUint32 *v) { return v != nullptr ? std::to_string(*v) : "-"; }

void Unknown(ZelLocalParticipant *, const char *, const char *name, const char *, void *u)
{
    Ev(u)->Add(std::string("unknown ") + name);
}
void Start(ZelCsConfClient *, void *u, const char *sender, const ZelString *id, const ZelUint32 *pan,
           const ZelUint32 *tilt, const ZelUint32 *zoom, const ZelUint32 *focus, ZelUint32 timeout)
{
    // The order is sender, camera, pan, tilt, zoom, focus, timeout. A Start from the router with
    // only Tilt Up and a timeout of 330 gives "start router c1 - 1 - - 330".
    Ev(u)->Add("start " + Who(sender) + " " + ZelStringCStr(id) + " " + Opt(pan) + " " + Opt(tilt) + " " + Opt(zoom) +
               " " + Opt(focus) + " " + std::to_string(timeout));
}
void Text(ZelCsConfClient *, void *u, const char *sender, const ZelString *text, ZelUint8 broadcast)
{
    // std::to_string takes the one-byte flag as an integer, so it prints as the digit 0 or 1, not
    // as a raw character.
    Ev(u)->Add("text " + Who(sender) + " " + ZelStringCStr(text) + " " + std::to_string(broadcast));
}
void Participants(ZelCsConfClient *c, void *u, ZelUint8 full, ZelVector_ZelCsConfDataParserParticipantType *list)
{
    // The client's lock is not held here: the whole table can be read.
    ZelVector_ZelCsConfDataParserParticipantType all;
    // The query appends to the vector, so it is constructed first, and it is destructed here after
    // the count has been taken.
    ZelVector_ZelCsConfDataParserParticipantTypeConstructDefault(&all, ZelAllocatorGetMalloc());
    ZelUint32 stored = ZelCsConfClientParticipantGetList(c, &all);
    ZelVector_ZelCsConfDataParserParticipantTypeDestruct(&all);
    // The first count is the items in this notification, the second the table's size once they are
    // applied. "participants 0 1 of 3" is a partial update of one item that leaves three stored.
    Ev(u)->Add("participants " + std::to_string(full) + " " +
               std::to_string(ZelCsConfDataMessageParticipantListGetSize(list)) + " of " + std::to_string(stored));
}

// The slots go by position: 2 is the camera Start, 8 the text message and 9 the participant list.
// A function moved by one place would land in another event's slot.
const ZelCsConfClientListener kListener = {Unknown, nullptr, Start,        nullptr, nullptr, nullptr,
                                           nullptr, nullptr, Text, Participants, nullptr, nullptr};

// Slot 24 of the local participant handed to the client, as the
// application's camera-control module does.
ZelCsConfClient *g_client = nullptr;
// The callback has no argument for the client, so it finds it through g_client. That limits the
// tests to one live client at a time.
void ConferenceGenericData(ZelLocalParticipant *lp, const char *sender, const char *name, const char *text, void *user)
{
    ZelCsConfClientGenericDataReceived(g_client, lp, sender, name, text, user);
}

// What a scenario line's JSON string needs.
std::string Json(const std::string &text)
{
    std::string out;
    for (char c : text)
    {
        // Only the quote and the backslash are escaped, so version="1" becomes version=\"1\". A
        // newline would pass through unchanged and split the scenario line, so content has to be
        // free of them.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string ConfMsgDoc(const std::string &body)
{
    // The MessageId is 4 in each document, so a test may send several messages with the same id
    // and still expect each to be handled on its own merits.
    return "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG
           "\"><Version>1.0.2</Version><MessageId>4</MessageId>" +
           body + "</ZelCsConfMsgParser:ConfMsgMessage>";
}

// A scenario line: the router sends generic data; no source is its own.
std::string Generic(const char *name, const std::string &content, const char *source)
{
    // A null source leaves the member out, while an empty one writes "source":"". The sender tests
    // depend on that difference. Only the content goes through Json, so the name and source must
    // hold no quote or backslash.
    return std::string("{\"cmcp_generic\":\"") + name + "\",\"content\":\"" + Json(content) + "\"" +
           (source != nullptr ? std::string(",\"source\":\"") + source + "\"" : std::string()) +
           ",\"result\":200}\n";
}

// The router's side of a join up to its subscriptions, with a roster of bob.
std::string JoinLines()
{
    // The quotes are escaped by hand because this text goes straight into a JSON string without
    // Json. This roster is the conference's own participant list; it does not fill the client's
    // participant table, which needs a ConfData Notify.
    const std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>" + std::string(kBob) +
                               "</uri><dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    // The lines follow the order of the join itself, and a test appends its own lines after the
    // last reply. The conference name "room" has to match the user part of the URI that CallRoom
    // dials.
    return "{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
           "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
           "{\"scxp_expect\":\"sessionInitiate\"}\n"
           "{\"scxp_settled\":true}\n"
           "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
           "{\"cmcp_reply\":200}\n"
           "{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n"
           "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
           "{\"cmcp_notify\":\"participant\",\"document\":\"" +
           roster +
           "\",\"result\":200}\n"
           "{\"cmcp_reply\":200}\n"
           "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"selectedparticipant\"}}\n"
           "{\"cmcp_reply\":200}\n";
}

std::string ParticipantNotify(const std::string &items)
{
    // Full is false, so the items are added to what the table holds. Two entries followed by a
    // Notify with one new entry make three.
    return ConfDataDoc("<ParticipantTable><Full>false</Full><Updates>" + items + "</Updates></ParticipantTable>");
}

std::string ParticipantAdd(const char *alt, const std::string &uri)
{
    // The EndpointId is made from the alternative id, so "bob" gives "e-bob" and two entries with
    // different ids never share one. The uri is what a sender is later matched against.
    return std::string("<Participants><InfoType>Add</InfoType><AltId>") + alt + "</AltId><EndpointId>e-" + alt +
           "</EndpointId><ParticipantUri>" + uri +
           "</ParticipantUri><ClientType>Guest</ClientType><Clearance>Moderator</Clearance><Job>Lecturer</Job>"
           "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked>"
           "</Participants>";
}

std::string SchemaErrors(const std::string &file, const char *schema)
{
    int status;
    // xmllint writes its verdict to standard error, so 2>&1 is needed to capture it.
    std::string out = RunCommand(std::string("xmllint --noout --schema " ZEL_CONFDATA_TEST_SCHEMAS "/") + schema + " " +
                                     file + " 2>&1",
                                 &status);
    // Empty means valid, which takes both the word "validates" and exit status 0. Otherwise the
    // tool's output is returned, so a failed comparison prints the reason.
    return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
}

class ConfClientRouterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The lower layers come first, and TearDownTestSuite undoes them in the reverse order.
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelClientInitialize());
        ASSERT_TRUE(ZelScxpSignalingStackInitialize());
        ASSERT_TRUE(ZelCsConfClientInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelCsConfClientUninitialize();
        ZelScxpSignalingStackUninitialize();
        ZelClientUninitialize();
        ZelLogUninitialize();
        ZelOsUninitialize();
    }
    void SetUp() override
    {
        // The loop supplies the transport's socket engine and the timers of the stack and the
        // local participant, so it is built first and destructed last.
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop_, "Sig loop", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Udp()));
        int port = FreeUdpPort();
        ASSERT_NE(ZelScxpSignalingStackConstruct(&stack_, ZelSocketTimerLoopGetTimerManager(&loop_),
                                                 ZelAllocatorGetDefault()),
                  nullptr);
        // A failed ASSERT leaves SetUp early, but the framework still runs TearDown. Each flag is
        // set only after its object is built, so TearDown does not destruct one that never
        // existed.
        stackBuilt_ = true;
        ZelUri u;
        ZelUriConstructCStr(&u, ("scxp:alice@127.0.0.1:" + std::to_string(port) + ";transport=UDP").c_str(),
                            ZelAllocatorGetDefault());
        // The socket address has to carry the same port as the URI above, since both describe the
        // one listener.
        zelstacktest::Address local(Udp(), "127.0.0.1", (ZelUint16)port);
        ASSERT_TRUE(ZelScxpSignalingStackAddListener(&stack_, &u, local.get()));
        ZelUriDestruct(&u);
        ASSERT_TRUE(ZelScxpSignalingStackStart(&stack_));
        ZelInt32 status;
        ASSERT_NE(ZelLocalParticipantConstruct(&lp_, "Alice", ZelScxpSignalingStackGetInterface(&stack_), nullptr,
                                               ZEL_FALSE, nullptr, ZelSocketTimerLoopGetTimerManager(&loop_), nullptr,
                                               nullptr, ZelAllocatorGetDefault(), &status),
                  nullptr);
        lpBuilt_ = true;
        // The client keeps a pointer to the local participant without owning it, and construction
        // fails if the participant has no URI.
        ASSERT_NE(ZelCsConfClientConstruct(&client_, &lp_, &kListener, &events_), nullptr);
        clientBuilt_ = true;
        // Set before the callback is installed, so the callback cannot run with a null client.
        g_client = &client_;
        lp_.callbacks.conferenceGenericData = ConferenceGenericData;
    }
    void TearDown() override
    {
        // The callback goes first, because no generic data may reach the client once its
        // destruction begins.
        if (lpBuilt_)
            lp_.callbacks.conferenceGenericData = nullptr;
        // Destructed before the local participant that it points to.
        if (clientBuilt_)
            ZelCsConfClientDestruct(&client_);
        g_client = nullptr;
        if (lpBuilt_)
            ZelLocalParticipantDestruct(&lp_);
        if (stackBuilt_)
        {
            ZelScxpSignalingStackStop(&stack_);
            // Stopping does not finish at once: the remotes drain on the stack's thread, so the
            // count is read under the stack's lock until it is 0. EXPECT lets the rest of the
            // teardown run even if the wait fails.
            EXPECT_TRUE(WaitUntil([&] {
                ZelMutexLock(&stack_.protocolStack.lock);
                ZelUint32 left = ZelUnordered_ZelString__ZelVoidPtrSize(&stack_.protocolStack.remotes);
                ZelMutexUnlock(&stack_.protocolStack.lock);
                return left == 0;
            }));
            ZelScxpSignalingStackDestruct(&stack_);
        }
        // The loop stops before the transport is destructed, because the transport works on the
        // loop's socket engine.
        ZelSocketTimerLoopStop(&loop_);
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Udp());
        ZelUdpTransportDestruct(&udp_);
        ZelSocketTimerLoopDestruct(&loop_);
    }
    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp_); }
    // Calls the router's conference "room".
    void CallRoom(const RouterPeer &router)
    {
        // An ASSERT here returns only from this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NE(router.udpPort, 0);
        ZelUri uri;
        ZelUriConstructCStr(&uri, ("scxp:room@127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                            ZelAllocatorGetDefault());
        // Zero means the call was started. The join then proceeds on the stack's thread, so
        // callers wait for events.
        ASSERT_EQ(ZelLocalParticipantCall(&lp_, &uri), 0);
        ZelUriDestruct(&uri);
    }

    ZelSocketTimerLoop loop_;
    ZelUdpTransport udp_;
    ZelScxpSignalingStack stack_;
    ZelLocalParticipant lp_;
    ZelCsConfClient client_;
    bool stackBuilt_ = false, lpBuilt_ = false, clientBuilt_ = false;
    Events events_;
};

// After the join the router's Notify fills the participant table; camera
// control it relays from a listed participant reaches the application and
// from an unlisted one does not; the client's camera publish reaches the
// router as a "Pub" document that validates.
TEST_F(ConfClientRouterTest, FollowsTheRouterAndPublishesThroughIt)
{
    const std::string notify = ConfDataDoc(
        "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType><AltId>bob</AltId>"
        "<EndpointId>e-bob</EndpointId><ParticipantUri>" +
        std::string(kBob) +
        "</ParticipantUri><ClientType>Guest</ClientType><Clearance>Moderator</Clearance><Job>Lecturer</Job>"
        "<VideoBlocked>false</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked>"
        "</Participants></Updates></ParticipantTable>");
    // Bob and eve send this identical document, so only the sender can explain why one is
    // delivered and the other is not.
    const std::string start =
        ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>330</Timeout></Camera>");
    const std::string text = ConfMsgDoc("<TextMsg><Text>after</Text></TextMsg>");
    const std::string saved = TempFile("");
    // The table has to come before bob's Start, or bob would still be unlisted and his command
    // dropped. The last expectation waits for the camera publish made further down and saves its
    // document.
    RouterPeer router(JoinLines() + Generic("ConfData", notify, nullptr) + Generic("ConfMsg", start, kBob) +
                      Generic("ConfMsg", start, kEve) + Generic("ConfMsg", text, kBob) +
                      "{\"cmcp_expect\":\"genericCommand\",\"attributes\":{\"protocol\":\"ConfData\"},\"save\":\"" +
                      saved + "\"}\n"
                      "{\"cmcp_reply\":200}\n");
    ASSERT_NO_FATAL_FAILURE(CallRoom(router));

    // The text from bob comes after eve's Start: once it is here, eve's has
    // been handled too.
    ASSERT_TRUE(WaitUntil([&] { return events_.Has("text " + std::string(kBob) + " after 0"); }))
        << ::testing::PrintToString(events_.All());
    // Comparing the whole list, not just looking for lines, also catches an extra event such as a
    // Start from eve.
    EXPECT_EQ(events_.All(), (std::vector<std::string>{"participants 1 1 of 1",
                                                       "start " + std::string(kBob) + " c1 - 1 - - 330",
                                                       "text " + std::string(kBob) + " after 0"}));

    ConfText id("c1"), name("Front"), type("PTZ"), source("s1");
    // Control 3 is both flags, 1 for "Camera" plus 2 for "Visca". True says only that the local
    // participant took the document, not that the router received it.
    ASSERT_TRUE(ZelCsConfClientCameraPublish(&client_, 1, &id, &name, &type, 3, &source, 1));
    // Checked before the file is read, because the document is there only once the peer has played
    // its last lines.
    ASSERT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    std::stringstream pub;
    pub << std::ifstream(saved).rdbuf();
    EXPECT_NE(pub.str().find("<MessageType>Pub</MessageType>"), std::string::npos) << pub.str();
    EXPECT_NE(pub.str().find("<CameraId>c1</CameraId>"), std::string::npos) << pub.str();
    EXPECT_EQ(SchemaErrors(saved, "ZelCsConfDataParser.xsd"), "");
    unlink(saved.c_str());
}

// Who a row's item claims to come from.
enum class From
{
    Nobody,  // no source: the router's own data
    Empty,   // a source that is present but empty
    Bob,     // listed
    Eve,     // not listed
    Self,    // this endpoint, listed by the router
};

struct SenderRow
{
    const char *name;
    const char *item;  // "ConfData" (a participant table adding eve) or "ConfMsg" (a camera Start)
    From from;
    // Empty, not null, when nothing is expected, because the test reads its first character.
    const char *event;  // what the application hears of it, or nothing
};

// Lets the test framework print a row by its name instead of as raw bytes.
void PrintTo(const SenderRow &row, std::ostream *os) { *os << row.name; }

class ConfClientRouterSenderTest : public ConfClientRouterTest, public ::testing::WithParamInterface<SenderRow>
{
};

// Only the router's own data (a generic command without a source) changes
// the tables or moves a camera as the router; relayed camera control is
// taken only from a listed participant other than this endpoint.
TEST_P(ConfClientRouterSenderTest, OnlyTheRouterOrAListedParticipantIsHeard)
{
    const SenderRow &row = GetParam();
    // Read from the client because the endpoint's port is chosen at run time. The string has to
    // outlive source, which may point into it.
    const std::string self = ZelStringCStr(&client_.participantUri);
    const char *source = nullptr;
    switch (row.from)
    {
    case From::Nobody:
        break;
    case From::Empty:
        source = "";
        break;
    case From::Bob:
        source = kBob;
        break;
    case From::Eve:
        source = kEve;
        break;
    case From::Self:
        source = self.c_str();
        break;
    }
    // Any item other than "ConfData" gets the camera document here, while the row's text itself is
    // used as the item's name.
    const std::string item =
        strcmp(row.item, "ConfData") == 0
            ? ParticipantNotify(ParticipantAdd("eve", kEve))
            : ConfMsgDoc("<Camera><CameraId>c1</CameraId><Command>Start</Command><Tilt>Up</Tilt><Timeout>330</Timeout>"
                         "</Camera>");
    // Alice, this endpoint, is listed along with bob. The row that claims to come from this
    // endpoint is therefore refused for being its own, not for being unlisted. Bob's closing text
    // marks the point where the tested item has already been handled.
    RouterPeer router(JoinLines() +
                      Generic("ConfData", ParticipantNotify(ParticipantAdd("bob", kBob) + ParticipantAdd("alice", self)),
                              nullptr) +
                      Generic(row.item, item, source) +
                      Generic("ConfMsg", ConfMsgDoc("<TextMsg><Text>after</Text></TextMsg>"), kBob));
    ASSERT_NO_FATAL_FAILURE(CallRoom(router));

    const std::string after = "text " + std::string(kBob) + " after 0";
    ASSERT_TRUE(WaitUntil([&] { return events_.Has(after); })) << ::testing::PrintToString(events_.All());
    // The row's event, if any, must fall between the opening table and the closing text.
    // TableFromTheRouter expects 2 of 2, then 1 of 3 once eve joins bob and alice.
    std::vector<std::string> expected = {"participants 0 2 of 2"};
    if (row.event[0] != '\0')
        expected.push_back(row.event);
    expected.push_back(after);
    EXPECT_EQ(events_.All(), expected);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// A listed participant may move the camera but not change the tables, so From::Bob has an event
// for "ConfMsg" and none for "ConfData". An empty sender counts neither as the router nor as a
// participant.
const SenderRow kSenderRows[] = {
    {"TableFromTheRouter", "ConfData", From::Nobody, "participants 0 1 of 3"},
    {"TableWithAnEmptySender", "ConfData", From::Empty, ""},
    {"TableFromAListedParticipant", "ConfData", From::Bob, ""},
    {"CameraFromTheRouter", "ConfMsg", From::Nobody, "start router c1 - 1 - - 330"},
    {"CameraWithAnEmptySender", "ConfMsg", From::Empty, ""},
    {"CameraFromAListedParticipant", "ConfMsg", From::Bob, "start scxp:bob@example.com c1 - 1 - - 330"},
    {"CameraFromAnUnlistedParticipant", "ConfMsg", From::Eve, ""},
    {"CameraClaimingThisEndpoint", "ConfMsg", From::Self, ""},
};

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Senders, ConfClientRouterSenderTest, ::testing::ValuesIn(kSenderRows),
                         [](const ::testing::TestParamInfo<SenderRow> &info) { return std::string(info.param.name); });

}  // namespace
