// Every allocation of a store's update failing in turn: the store stays
// whole (the invariant checks run after each operation), what the result
// lists report matches what the store holds, and nothing leaks.
#include "ConfDataStoreTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

namespace
{

// The item is concatenated unescaped, and status may hold several words, as in "Recording
// WebCasting".
std::string Recorder(const char *type, const char *alt, const char *id, const char *status)
{
    std::string item = std::string("<Recorders><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><RecorderId>" +
                       id + "</RecorderId>";
    // The type is turned into a std::string because comparing the raw pointers would not compare
    // the text. A Remove carries the key alone, and its status argument is ignored.
    if (std::string(type) != "Remove")
        item += std::string("<RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c"
                            "</RecorderControl><RecorderSource>s</RecorderSource><RecorderStatus>") +
                status + "</RecorderStatus><ParticipantUri>sip:r@x</ParticipantUri>";
    return item + "</Recorders>";
}

// The uri is derived from the AltId, "p" giving "sip:p@x", so participants with different AltIds
// never clash over their uris. A Remove built here carries the full set of fields too.
std::string Participant(const char *type, const char *alt, const char *endpoint)
{
    return std::string("<Participants><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><EndpointId>" +
           endpoint +
           "</EndpointId><ParticipantUri>sip:" + alt +
           "@x</ParticipantUri><ClientType>Guest</ClientType><Clearance>Admin</Clearance><Job>None</Job>"
           "<VideoBlocked>true</VideoBlocked><AudioBlocked>false</AudioBlocked><ShareBlocked>false</ShareBlocked>"
           "</Participants>";
}

// Takes only the type and the id; a Remove or a Change has the same five requests as an Add.
std::string Router(const char *type, const char *id)
{
    // One request text serves all five elements, so each of them is Active with an age of 5.
    std::string request = "<Indication>Active</Indication><Age>5</Age>";
    return std::string("<Routers><InfoType>") + type + "</InfoType><RouterId>" + id + "</RouterId><VideoBlockOnJoin>" +
           request + "</VideoBlockOnJoin><AudioBlockOnJoin>" + request + "</AudioBlockOnJoin><ShareBlockOnJoin>" +
           request + "</ShareBlockOnJoin><VideoOffOnJoin>" + request + "</VideoOffOnJoin><AudioOffOnJoin>" + request +
           "</AudioOffOnJoin></Routers>";
}

// The stores of one node over a counting allocator.
struct Node
{
    // The four stores share one allocator, so a single count of allocations runs through all of
    // them. A constructor cannot return failure, so ok carries it and the test asserts it before
    // going on.
    explicit Node(ZelAllocator *a)
    {
        ok = ZelCsConfDataCameraDataConstruct(&camera, a) && ZelCsConfDataRecorderDataConstruct(&recorder, a) &&
             ZelCsConfDataParticipantDataConstruct(&participant, a) && ZelCsConfDataRouterDataConstruct(&router, a);
    }
    // Each store is emptied before it is destructed. This happens at the end of the round's inner
    // scope, ahead of the count of outstanding blocks.
    ~Node()
    {
        ZelCsConfDataCameraDataClear(&camera);
        ZelCsConfDataRecorderDataClear(&recorder);
        ZelCsConfDataParticipantDataClear(&participant);
        ZelCsConfDataRouterDataClear(&router);
        ZelCsConfDataCameraDataDestruct(&camera);
        ZelCsConfDataRecorderDataDestruct(&recorder);
        ZelCsConfDataParticipantDataDestruct(&participant);
        ZelCsConfDataRouterDataDestruct(&router);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    // The calls are expected to return true even when an allocation fails inside them: an item
    // that could not be applied shows in the stores and the lists, not in the return value. The
    // fixed order of the stores also makes the position of the nth allocation repeatable. The
    // updated flag is overwritten by each call and not examined.
    void Apply(const ZelCsConfDataMessage *message, const ZelString *focusId, Result *result)
    {
        ZelBool updated;
        EXPECT_TRUE(ZelCsConfDataCameraDataRecvdNotify(&camera, message, focusId, NULL, result->Get(), &updated));
        EXPECT_TRUE(ZelCsConfDataRecorderDataRecvdNotify(&recorder, message, focusId, NULL, result->Get(), &updated));
        EXPECT_TRUE(
            ZelCsConfDataParticipantDataRecvdNotify(&participant, message, focusId, NULL, result->Get(), &updated));
        EXPECT_TRUE(ZelCsConfDataRouterDataRecvdNotify(&router, message, focusId, NULL, result->Get(), &updated));
    }
    bool ok;
    ZelCsConfDataCameraData camera;
    ZelCsConfDataRecorderData recorder;
    ZelCsConfDataParticipantData participant;
    ZelCsConfDataRouterData router;
};

// Every reported Add is stored and every reported Remove is gone.
void ExpectResultMatchesStores(ZelCsConfDataMessage *result, Node *node)
{
    // The pointer is set only when the message has a camera table. Passing NULL for the full flag
    // turns that getter into a mere test for presence. Change items are passed over, as they
    // neither add nor remove a key.
    ZelVector_ZelCsConfDataParserCameraType *cameras;
    if (ZelCsConfDataMessageGetCameraTableFull(result, NULL) && ZelCsConfDataMessageGetCameraTable(result, &cameras))
        for (const ZelCsConfDataParserCameraType *c = cameras->begin; c != cameras->end; ++c)
            if (c->InfoType != ZELCSCONFDATAPARSERITEMTYPE_Change) {
                // One comparison covers both directions: for an Add the entry must be found, for a
                // Remove it must not. For "Remove b/2" both sides are false. The stores are looked
                // at after the whole update, so this holds only for messages that do not both add
                // and remove the same key.
                EXPECT_EQ(ZelCsConfDataCameraDataFind(&node->camera, &c->AltId, &c->CameraId) != nullptr,
                          c->InfoType == ZELCSCONFDATAPARSERITEMTYPE_Add)
                    << ZelStringCStr(&c->AltId);
            }
    // The same rule for recorders, looked up by AltId and RecorderId together.
    ZelVector_ZelCsConfDataParserRecorderType *recorders;
    if (ZelCsConfDataMessageGetRecorderTableFull(result, NULL) &&
        ZelCsConfDataMessageGetRecorderTable(result, &recorders))
        for (const ZelCsConfDataParserRecorderType *r = recorders->begin; r != recorders->end; ++r)
            if (r->InfoType != ZELCSCONFDATAPARSERITEMTYPE_Change) {
                EXPECT_EQ(ZelCsConfDataRecorderDataFind(&node->recorder, &r->AltId, &r->RecorderId) != nullptr,
                          r->InfoType == ZELCSCONFDATAPARSERITEMTYPE_Add);
            }
    // Participants are looked up by AltId alone, although their items also carry an EndpointId.
    ZelVector_ZelCsConfDataParserParticipantType *participants;
    if (ZelCsConfDataMessageGetParticipantTableFull(result, NULL) &&
        ZelCsConfDataMessageGetParticipantTable(result, &participants))
        for (const ZelCsConfDataParserParticipantType *p = participants->begin; p != participants->end; ++p)
            if (p->InfoType != ZELCSCONFDATAPARSERITEMTYPE_Change) {
                EXPECT_EQ(ZelCsConfDataParticipantDataFind(&node->participant, &p->AltId) != nullptr,
                          p->InfoType == ZELCSCONFDATAPARSERITEMTYPE_Add);
            }
    // Routers are looked up by RouterId, whatever focus they came through.
    ZelVector_ZelCsConfDataParserRouterType *routers;
    if (ZelCsConfDataMessageGetRouterTableFull(result, NULL) && ZelCsConfDataMessageGetRouterTable(result, &routers))
        for (const ZelCsConfDataParserRouterType *r = routers->begin; r != routers->end; ++r)
            if (r->InfoType != ZELCSCONFDATAPARSERITEMTYPE_Change) {
                EXPECT_EQ(ZelCsConfDataRouterDataFind(&node->router, &r->RouterId) != nullptr,
                          r->InfoType == ZELCSCONFDATAPARSERITEMTYPE_Add);
            }
}

// Each round builds fresh stores, applies the first message undisturbed, then applies the second
// with its nth allocation failing. n rises by one per round until the second update finishes in
// fewer than n allocations, which means that each of them has had its turn.
TEST_F(ConfModules, EveryFailedAllocationLeavesTheStoresWhole)
{
    // Two entries of each kind, so that the second message has one to replace and one to remove in
    // each store.
    const std::string first = ConfDataDoc(
        CameraTable(false, Cam("Add", "a", "1") + Cam("Add", "b", "2")) +
        "<RecorderTable><Full>false</Full><Updates>" + Recorder("Add", "a", "1", "Recording") +
        Recorder("Add", "b", "2", "WebCasting") + "</Updates></RecorderTable>" +
        "<ParticipantTable><Full>false</Full><Updates>" + Participant("Add", "p", "e1") + Participant("Add", "q", "e2") +
        "</Updates></ParticipantTable><RouterTable><Full>false</Full><Updates>" + Router("Add", "R1") +
        Router("Add", "R2") + "</Updates></RouterTable>");
    // Replacements, removals, changes and new entries, under the focus the
    // first ones came through.
    const std::string second = ConfDataDoc(
        CameraTable(false, Cam("Add", "a", "1", "sip:a@example.com", true, "again") + Cam("Remove", "b", "2", "", false) +
                               Cam("Change", "a", "1", "", true, "renamed") + Cam("Add", "c", "3")) +
        "<RecorderTable><Full>false</Full><Updates>" + Recorder("Add", "a", "1", "Paused") +
        Recorder("Remove", "b", "2", "") + Recorder("Add", "c", "3", "Recording WebCasting") +
        "</Updates></RecorderTable><ParticipantTable><Full>false</Full><Updates>" + Participant("Add", "p", "e1") +
        Participant("Remove", "q", "e2") + Participant("Add", "r", "e3") +
        "</Updates></ParticipantTable><RouterTable><Full>false</Full><Updates>" + Router("Add", "R1") +
        Router("Remove", "R2") + Router("Change", "R3") + Router("Add", "R4") + "</Updates></RouterTable>");
    // Both messages are parsed once, before any counting allocator exists, so parsing adds nothing
    // to the counts. Apply takes them as const, which lets every round use them again.
    Parsed firstMessage(first);
    Parsed secondMessage(second);
    ASSERT_NE(firstMessage.Get(), nullptr);
    ASSERT_NE(secondMessage.Get(), nullptr);
    // Both updates come through the same focus, so the second one may replace and remove what the
    // first one added.
    ConfText focus("f");
    // Declared outside the loop because its final value, one more than the number of allocations
    // in the update, is checked at the end.
    long n = 1;
    for (;; ++n)
    {
        // Declared outside the inner scope so that it outlives the stores and can be asked for
        // leaks once they are gone.
        ZelRuntimeTestAllocator allocator;
        long calls;
        {
            Node node(allocator.Get());
            ASSERT_TRUE(node.ok);
            // Takes the report of the first update, so that the lists checked later hold items of
            // the second update only.
            Result scratch;
            node.Apply(firstMessage.Get(), &focus, &scratch);
            // Makes sure that the starting state is there before failures begin; otherwise the
            // removals and replacements would have nothing to work on.
            ASSERT_EQ(ZelCsConfDataCameraDataGetSize(&node.camera), 2u);
            // Set after the first update, so the failure falls within the second one.
            allocator.FailAt(n);
            Result result;
            node.Apply(secondMessage.Get(), &focus, &result);
            // Read before the failing is switched off, while it still describes the update. With
            // FailAt(0) the lookups and the cleanup that follow run undisturbed.
            calls = allocator.Calls();
            allocator.FailAt(0);
            // Run in every round, the failing ones included: an item that was dropped for want of
            // memory must not be reported either.
            ExpectResultMatchesStores(result.Get(), &node);
            // If the update makes 60 allocations, round 60 still fails one and round 61 is the
            // first to come here. R3 is missing from the expected routers because its Change finds
            // no such entry and reports nothing.
            if (calls < n)
            {
                // Nothing failed: the whole update applied.
                EXPECT_EQ(result.Summary(), "Camera: Add a/1 Remove b/2 Change a/1 Add c/3\n"
                                            "Recorder: Add a/1 Remove b/2 Add c/3\n"
                                            "Participant: Add p Remove q Add r\n"
                                            "Router: Add R1 Remove R2 Add R4\n");
                // Recorder a goes from Recording to Paused and b, which was WebCasting, is
                // removed. That leaves c, "Recording WebCasting", which counts once in each total.
                // Totals that missed the replacement or the removal would come to 2.
                EXPECT_EQ(node.recorder.recording, 1u);
                EXPECT_EQ(node.recorder.webcasting, 1u);
            }
        }
        // By now the stores and result messages are gone, so any block still outstanding is a
        // leak. The assertion is fatal, so the message names the first n that goes wrong.
        ASSERT_EQ(allocator.Outstanding(), 0) << "allocation " << n;
        ASSERT_EQ(allocator.SizeMismatches(), 0) << "allocation " << n;
        // No allocation was left to fail in this round, so higher values of n would only repeat
        // it.
        if (calls < n)
            break;
        // Bounds the loop in case an update never gets by with fewer than n allocations.
        ASSERT_LT(n, 10000);
    }
    // The update allocates entries, keys, index nodes and heap nodes.
    EXPECT_GT(n, 40);
}

// Builds lists by hand, adds them to one message and reads them back, both as XML and through the
// getters.
TEST_F(ConfModules, MessageTablesAreAddedOnceAndItemsKeepTheirRules)
{
    Result message;
    // The list belongs to the test and stays so after it is added: it is altered and destructed
    // below, while the message keeps the one item it had at that moment.
    ZelVector_ZelCsConfDataParserCameraType list;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&list, ZelAllocatorGetMalloc());
    ConfText alt("a"), id("1"), empty(""), uri("sip:a@x");
    // An empty name and a NULL one differ: the empty name is written as an empty CameraName
    // element, while the NULL fields are left out. The empty uri at the end is left out as well.
    ASSERT_TRUE(ZelCsConfDataMessageCameraListAdd(&list, ZELCSCONFDATAPARSERITEMTYPE_Add, &alt, &id, &empty, NULL,
                                                  NULL, NULL, NULL, &empty));
    ASSERT_TRUE(ZelCsConfDataMessageAddCameraTable(message.Get(), 1, &list));
    // Gives the list a second item, at index 1, which must not turn up in the message.
    ASSERT_TRUE(ZelCsConfDataMessageCameraListAdd(&list, ZELCSCONFDATAPARSERITEMTYPE_Remove, &alt, &id, NULL, NULL,
                                                  NULL, NULL, NULL, &uri));
    // A message takes one camera table. The refused call changes neither the items nor the full
    // flag, so the XML further down still says true with one camera.
    EXPECT_FALSE(ZelCsConfDataMessageAddCameraTable(message.Get(), 0, &list));
    EXPECT_TRUE(ZelCsConfDataMessageCameraListRemove(&list, 1));
    // The list is down to one item, so index 1 is now past its end and the call is refused.
    EXPECT_FALSE(ZelCsConfDataMessageCameraListRemove(&list, 1));
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&list);

    ZelVector_ZelCsConfDataParserRouterType routers;
    ZelVector_ZelCsConfDataParserRouterTypeConstructDefault(&routers, ZelAllocatorGetMalloc());
    const ZelCsConfDataParserOnJoinType active = ZELCSCONFDATAPARSERONJOINTYPE_Active;
    // The position selects the request; index 3 is VideoOffOnJoin. An empty slot leaves its
    // element out, and an indication with a NULL age is written with age 0.
    ZelCsConfDataOnJoinRef only[5] = {{}, {}, {}, {&active, NULL}, {}};
    ConfText router("R");
    ASSERT_TRUE(ZelCsConfDataMessageRouterListAdd(&routers, ZELCSCONFDATAPARSERITEMTYPE_Change, &router, only));
    ASSERT_TRUE(ZelCsConfDataMessageAddRouterTable(message.Get(), 0, &routers));
    ZelVector_ZelCsConfDataParserRouterTypeDestruct(&routers);
    ASSERT_TRUE(ZelCsConfDataMessageSubAddActivate(message.Get(), 1));
    // Like a table, the value can be set once. The second call is refused and the true from the
    // first one stays.
    EXPECT_FALSE(ZelCsConfDataMessageSubAddActivate(message.Get(), 0));

    std::string xml = message.Xml();
    EXPECT_EQ(SchemaErrors(xml, "ZelCsConfDataParser.xsd"), "");
    // The comparison starts at SubInfo to skip the header. SubInfo comes first in the output
    // although it was added last, so the order of the elements does not follow the order of the
    // calls.
    size_t body = xml.find("<SubInfo>");
    ASSERT_NE(body, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(body),
              "<SubInfo><Activate>true</Activate></SubInfo><CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add"
              "</InfoType><AltId>a</AltId><CameraId>1</CameraId><CameraName></CameraName></Cameras></Updates>"
              "</CameraTable><RouterTable><Full>false</Full><Updates><Routers><InfoType>Change</InfoType><RouterId>R"
              "</RouterId><VideoOffOnJoin><Indication>Active</Indication><Age>0</Age></VideoOffOnJoin></Routers>"
              "</Updates></RouterTable></ZelCsConfDataParser:ConfDataMessage>");
    ZelVector_ZelCsConfDataParserCameraType *cameras = NULL;
    // An absent table makes the getter fail, and it can be asked without an output for the flag.
    EXPECT_FALSE(ZelCsConfDataMessageGetRecorderTableFull(message.Get(), NULL));
    ASSERT_TRUE(ZelCsConfDataMessageGetCameraTable(message.Get(), &cameras));
    ZelCsConfDataParserItemType type;
    const ZelString *a, *c, *name, *status, *participantUri;
    // Outputs that are not wanted may be NULL. A field that the item lacks comes back as a null
    // pointer, whereas the empty name comes back as a string.
    ASSERT_TRUE(ZelCsConfDataMessageCameraListGet(cameras, 0, &type, &a, &c, &name, NULL, NULL, NULL, &status,
                                                  &participantUri));
    EXPECT_NE(name, nullptr);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(participantUri, nullptr);
    // The message holds one camera, so index 1 is out of range.
    EXPECT_FALSE(ZelCsConfDataMessageCameraListGet(cameras, 1, &type, &a, &c, NULL, NULL, NULL, NULL, NULL, NULL));
    // The AltId output is not optional: without it the call fails even for a valid index.
    EXPECT_FALSE(ZelCsConfDataMessageCameraListGet(cameras, 0, &type, NULL, &c, NULL, NULL, NULL, NULL, NULL, NULL));
    // Starts as 0 so that the 1 expected below can only come from the getter.
    ZelUint8 activate = 0;
    EXPECT_TRUE(ZelCsConfDataMessageSubGetActivate(message.Get(), &activate));
    EXPECT_EQ(activate, 1);
}

}  // namespace
