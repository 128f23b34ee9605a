// The camera and recorder stores through received Notify and publish
// tables, and the conference-data object's fan-out.
#include "ConfDataStoreTestSupport.h"

namespace
{

// Drives one conference-data object with received tables and checks what it stores and what it
// reports. A table text is wrapped into a document, parsed and handed to the object. The result
// message comes back as a short summary such as "Camera: Add a/1", which is compared beside the
// store size, the update flag and the log lines. The tests share the object through the fixture,
// which constructs it after the base set-up and destructs it before the base tear-down. State
// therefore carries over between calls inside a test, and a test that needs an empty store clears
// it first. The version parser at the end needs no fixture.
class ConfDataStores : public ConfModules
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the tear-down mirrors this order.
        ConfModules::SetUp();
        ASSERT_NE(ZelCsConfDataConstruct(&data_), nullptr);
    }
    void TearDown() override
    {
        ZelCsConfDataDestruct(&data_);
        ConfModules::TearDown();
    }

    // Applies a Notify with the given tables; the result's summary.
    std::string Notify(const std::string &tables, const char *focusId = nullptr, bool *updated = nullptr)
    {
        // An unparsed table would otherwise look like a Notify that reported nothing. Hence the
        // returned word "unparsed", which matches no expected summary.
        Parsed message(ConfDataDoc(tables));
        EXPECT_NE(message.Get(), nullptr) << tables;
        if (message.Get() == nullptr)
            return "unparsed";
        // The text exists even without a focusId, because its address is taken in the call below.
        // Whether the store sees a focus at all is decided there, by passing NULL instead of an
        // empty text.
        ConfText focus(focusId != nullptr ? focusId : "");
        Result result;
        // Starts as true, so the cases that expect no update also prove that the call writes the
        // flag.
        ZelBool changed = ZEL_TRUE;
        EXPECT_TRUE(ZelCsConfDataRecvdNotify(&data_, message.Get(), focusId != nullptr ? &focus : NULL, NULL,
                                             result.Get(), &changed));
        if (updated != nullptr)
            *updated = changed != ZEL_FALSE;
        // Each result is checked against the schema here, so a test that goes through this helper
        // needs no check of its own.
        std::string xml = result.Xml();
        EXPECT_EQ(SchemaErrors(xml, "ZelCsConfDataParser.xsd"), "");
        return result.Summary();
    }

    std::string Publish(const std::string &tables, const char *publisher)
    {
        Parsed message(ConfDataDoc(tables));
        EXPECT_NE(message.Get(), nullptr);
        // The publisher's URI takes the place that focusId has in a Notify: it decides which
        // entries the table may touch.
        ConfText uri(publisher);
        Result result;
        ZelBool changed;
        EXPECT_TRUE(ZelCsConfDataRecvdPublish(&data_, message.Get(), &uri, result.Get(), &changed));
        return result.Summary();
    }

    ZelUint32 Cameras() { return ZelCsConfDataCameraDataGetSize(&data_.camera); }

    ZelCsConfData data_;
};

TEST_F(ConfDataStores, CameraNotifyAppliesItemsUnderTheOwnershipRules)
{
    // An incremental table, so it adds to the store and leaves other entries alone. It gives most
    // cases the same three cameras to start from.
    const std::string three = CameraTable(false, Cam("Add", "a", "1") + Cam("Add", "b", "2") + Cam("Add", "c", "3"));
    struct Case
    {
        const char *name;
        std::string before;      // applied first, without a focusId
        const char *beforeFocus;  // focusId of the set-up
        std::string tables;
        const char *focusId;
        // The expected items in report order, each as item type and both key parts. "Camera full:"
        // marks a table sent as a full one, and an empty text means that no table was added to the
        // result.
        std::string summary;
        ZelUint32 size;
        // Follows real changes to the store and not the arrival of items: removing a missing key
        // leaves it false, while a full but empty table sets it.
        bool updated;
        // Lines that must be present. Further lines in the log do not fail the case.
        std::vector<std::string> logs;
    } cases[] = {
        {"full table replaces without removes", three, nullptr,
         CameraTable(true, Cam("Add", "d", "4") + Cam("Add", "e", "5")), nullptr, "Camera full: Add d/4 Add e/5\n", 2,
         true, {"INFO ConfDataCameraDataRecvdNotify: Updating 2 cameras in table (fullUpdate = 1)."}},
        {"full empty table still reports the clear", three, nullptr, CameraTable(true, ""), nullptr, "Camera full:\n",
         0, true, {}},
        {"add of a stored key replaces it", three, nullptr, CameraTable(false, Cam("Add", "a", "1", "sip:b@x", true, "new")),
         nullptr, "Camera: Add a/1\n", 3, true,
         {"INFO ZelCsConfDataCameraDataAddWithResultList: Camera already exists, replacing: a, 1."}},
        {"add without a participant uri", "", nullptr, CameraTable(false, Cam("Add", "a", "1", "")), nullptr, "", 0,
         false,
         {"ERROR ZelCsConfDataCameraDataAddWithResultList: Error creating camera object for: a, 1.",
          "WARNING ConfDataCameraDataRecvdNotify: Could not add camera 0 to table, skipping."}},
        {"add without the descriptive fields", "", nullptr, CameraTable(false, Cam("Add", "a", "1", "u", false)),
         nullptr, "", 0, false,
         {"ERROR ZelCsConfDataCameraDataAddWithResultList: Error creating camera object for: a, 1.",
          "WARNING ConfDataCameraDataRecvdNotify: Could not add camera 0 to table, skipping."}},
        {"remove of a missing key", three, nullptr, CameraTable(false, Cam("Remove", "x", "9", "", false)), nullptr, "",
         3, false, {"DEBUG ConfDataCameraDataRemoveWithResultList: Camera already doesn't exist: x, 9."}},
        {"change of a missing key", three, nullptr, CameraTable(false, Cam("Change", "x", "9", "", true)), nullptr, "", 3,
         false,
         {"DEBUG ConfDataCameraDataChangeWithResultList: Camera info can not be changed because it doesn't exist: x, 9.",
          "WARNING ConfDataCameraDataRecvdNotify: Could not change camera 0 information in table, skipping."}},
        {"remove and change of stored keys", three, nullptr,
         CameraTable(false, Cam("Remove", "a", "1", "", false) + Cam("Change", "b", "2", "", true, "renamed")), nullptr,
         "Camera: Remove a/1 Change b/2\n", 2, true,
         {"DEBUG ConfDataCameraDataChangeWithResultList: Camera name updated: b, 2 - renamed"}},
        {"remove from the wrong focus", three, "f1", CameraTable(false, Cam("Remove", "a", "1", "", false)), "f2", "", 3,
         false,
         {"WARNING ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong focusId: a, 1.",
          "WARNING ConfDataCameraDataRecvdNotify: Could not remove camera 0 from table, skipping."}},
        {"full table under a focus removes only that focus", three, "f1", CameraTable(true, Cam("Add", "z", "9")), "f1",
         "Camera: Remove c/3 Remove b/2 Remove a/1 Add z/9\n", 1, true, {}},
        {"unknown item type", "", nullptr, CameraTable(false, Cam("Bogus", "a", "1")), nullptr, "", 0, false,
         {"ERROR ConfDataCameraDataRecvdNotify: Unknown item type in camera 0 information, skipping."}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store, otherwise cameras left by the case before would
        // alter both the size and the removes reported.
        ZelCsConfDataClear(&data_);
        if (!c.before.empty())
            Notify(c.before, c.beforeFocus);
        // Drops what the set-up table logged, so a line found later comes from the table under
        // test.
        Log().lines.clear();
        bool updated = false;
        // The full update under "f1" shows the report order: the removes run from the last stored
        // entry to the first, c/3, b/2, a/1, and the add of z/9 follows. Its table is not marked
        // full, because it speaks for one focus and not for the whole store.
        std::string summary = Notify(c.tables, c.focusId, &updated);
        EXPECT_EQ(summary, c.summary);
        EXPECT_EQ(Cameras(), c.size);
        EXPECT_EQ(updated, c.updated);
        for (const std::string &line : c.logs)
            EXPECT_TRUE(Log().Has(line)) << line << "\nin:\n" << Log().All();
        // A full update without a focus never reports removes.
        if (c.summary.find("full") != std::string::npos) {
            EXPECT_EQ(summary.find("Remove"), std::string::npos);
        }
    }
    // The replacing add's new fields are what is stored.
    ZelCsConfDataClear(&data_);
    // The loop sees just the summary and the size, and a replace that kept the old fields would
    // pass both. This part reads the stored entry itself.
    Notify(three);
    Notify(CameraTable(false, Cam("Add", "a", "1", "sip:b@x", true, "new")));
    ConfText a("a"), one("1");
    // An entry is found by both key parts together, not by the first one alone.
    ZelCsConfDataCameraEntry *entry = ZelCsConfDataCameraDataFind(&data_.camera, &a, &one);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(ZelStringCStr(&entry->name), "new");
    EXPECT_STREQ(ZelStringCStr(&entry->head.participantUri), "sip:b@x");
}

TEST_F(ConfDataStores, KeysThatAHyphenWouldJoinStayApart)
{
    // Joined with a hyphen, both keys would read "a-b-c", and the second add would replace the
    // first. Two entries prove that the parts are compared separately.
    Notify(CameraTable(false, Cam("Add", "a-b", "c") + Cam("Add", "a", "b-c")));
    EXPECT_EQ(Cameras(), 2u);
    EXPECT_FALSE(Log().Has("INFO ZelCsConfDataCameraDataAddWithResultList: Camera already exists, replacing: a, b-c."));
    // Removing one of the pair must leave the other in place, which the lookup below confirms.
    EXPECT_EQ(Notify(CameraTable(false, Cam("Remove", "a-b", "c", "", false))), "Camera: Remove a-b/c\n");
    ConfText a("a"), bc("b-c");
    EXPECT_NE(ZelCsConfDataCameraDataFind(&data_.camera, &a, &bc), nullptr);
    EXPECT_EQ(Notify(CameraTable(false, Cam("Remove", "a", "b-c", "", false))), "Camera: Remove a/b-c\n");
    EXPECT_EQ(Cameras(), 0u);
}

TEST_F(ConfDataStores, PublishTakesOnlyThePublishersOwnDevices)
{
    // One table carries a camera of the publisher and one of somebody else. The foreign item is
    // skipped by itself and does not spoil the rest of the table. The log counts items from zero,
    // so it names the second one camera 1.
    std::string summary = Publish(CameraTable(false, Cam("Add", "a", "1", "sip:a@x") + Cam("Add", "b", "2", "sip:b@x")),
                                  "sip:a@x");
    EXPECT_EQ(summary, "Camera: Add a/1\n");
    EXPECT_TRUE(Log().Has("WARNING ConfDataCameraDataRecvdPublish: Participant URI of camera 1 does not match that "
                          "of the publisher, skipping."))
        << Log().All();
    // Another endpoint can neither remove nor change it; its owner can.
    EXPECT_EQ(Publish(CameraTable(false, Cam("Remove", "a", "1", "", false)), "sip:b@x"), "");
    EXPECT_TRUE(Log().Has("WARNING ConfDataCameraDataRemoveWithResultList: Camera remove request from wrong "
                          "participantUri: a, 1."));
    // A full publish replaces the publisher's own set; its table is never Full.
    EXPECT_EQ(Publish(CameraTable(true, Cam("Add", "a", "3", "sip:a@x")), "sip:a@x"), "Camera: Remove a/1 Add a/3\n");
    ConfText uri("sip:a@x");
    Result result;
    // Starts as false, so the true seen below was written by the call.
    ZelBool updated = ZEL_FALSE;
    ASSERT_TRUE(ZelCsConfDataEndpointLeft(&data_, &uri, result.Get(), &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ(result.Summary(), "Camera: Remove a/3\n");
    // Leaving again finds nothing: no table, the flag stays false.
    Result again;
    // The flag still holds true from the first call, so finding false proves that it is written
    // even when nothing was removed.
    ASSERT_TRUE(ZelCsConfDataEndpointLeft(&data_, &uri, again.Get(), &updated));
    EXPECT_FALSE(updated);
    EXPECT_EQ(again.Summary(), "");
}

// Builds one recorder item. A null status leaves the element out, which is different from an empty
// status.
std::string Rec(const char *type, const char *alt, const char *id, const char *status)
{
    std::string item = std::string("<Recorders><InfoType>") + type + "</InfoType><AltId>" + alt + "</AltId><RecorderId>" +
                       id + "</RecorderId>";
    // The descriptive fields go with an add alone; change and remove items carry just their keys
    // and perhaps a status.
    if (std::string(type) == "Add")
        item += "<RecorderName>n</RecorderName><RecorderType>t</RecorderType><RecorderControl>c</RecorderControl>"
                "<RecorderSource>s</RecorderSource>";
    if (status != nullptr)
        item += std::string("<RecorderStatus>") + status + "</RecorderStatus>";
    // Tested a second time because the participant URI has to follow the status element, which may
    // stand between the two groups.
    if (std::string(type) == "Add")
        item += "<ParticipantUri>sip:r@x</ParticipantUri>";
    return item + "</Recorders>";
}

// The table is never full, so successive tables build on what is already stored.
std::string RecorderTable(const std::string &items)
{
    return "<RecorderTable><Full>false</Full><Updates>" + items + "</Updates></RecorderTable>";
}

// The store keeps running counts of recorders that are recording and webcasting. Add, replace,
// change and remove must each take the old status out of the counts and put the new one in.
TEST_F(ConfDataStores, RecorderCountersFollowTheStatusFlags)
{
    // The steps run on one store without a clear, so each expected pair is the total so far. After
    // the second step a and b both record, giving 2 and 1; pausing a takes away one of each,
    // giving 1 and 0; replacing b then gives 0 and 0.
    struct Step
    {
        std::string tables;
        ZelUint32 recording, webcasting;
    } steps[] = {
        {RecorderTable(Rec("Add", "a", "1", "Recording WebCasting")), 1, 1},
        {RecorderTable(Rec("Add", "b", "2", "Rec")), 2, 1},
        {RecorderTable(Rec("Change", "a", "1", "Paused")), 1, 0},
        {RecorderTable(Rec("Add", "b", "2", "Webcasting")), 0, 0},  // replaced; the wrong case names no flag
        {RecorderTable(Rec("Remove", "a", "1", nullptr)), 0, 0},
        {RecorderTable(Rec("Add", "c", "3", "WebCasting") + Rec("Add", "d", "4", "Recording Paused")), 1, 1},
    };
    for (const Step &s : steps)
    {
        Notify(s.tables);
        EXPECT_EQ(data_.recorder.recording, s.recording) << s.tables;
        EXPECT_EQ(data_.recorder.webcasting, s.webcasting) << s.tables;
    }
    // Two recorders are still stored here and both counts are 1, so the zeros below come from the
    // clear.
    ZelCsConfDataClear(&data_);
    EXPECT_EQ(data_.recorder.recording, 0u);
    EXPECT_EQ(data_.recorder.webcasting, 0u);
}

TEST_F(ConfDataStores, NotifyChangesOnlyTheStoresItsTablesName)
{
    // Gives the camera store something to lose, so that a Notify wrongly touching it would show in
    // the size.
    Notify(CameraTable(false, Cam("Add", "a", "1")));
    std::string participants = "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add</InfoType>"
                               "<AltId>p</AltId><EndpointId>e</EndpointId><ParticipantUri>sip:p@x</ParticipantUri>"
                               "<ClientType>Guest</ClientType><Clearance>Owner</Clearance><Job>None</Job>"
                               "<VideoBlocked>false</VideoBlocked><AudioBlocked>true</AudioBlocked>"
                               "<ShareBlocked>false</ShareBlocked></Participants></Updates></ParticipantTable>";
    // The participant is reported by its AltId "p" alone, where cameras and recorders show two key
    // parts.
    EXPECT_EQ(Notify(participants), "Participant: Add p\n");
    EXPECT_EQ(Cameras(), 1u);
    EXPECT_EQ(ZelCsConfDataParticipantDataGetSize(&data_.participant), 1u);
}

TEST_F(ConfDataStores, AStoreThatCannotReportLeavesTheOthersApplied)
{
    // The result message already holds a camera table, so the camera store
    // cannot add its own; the recorder table still goes in.
    Parsed message(ConfDataDoc(CameraTable(false, Cam("Add", "a", "1")) +
                               RecorderTable(Rec("Add", "r", "1", "Recording"))));
    ASSERT_NE(message.Get(), nullptr);
    Result result;
    ZelVector_ZelCsConfDataParserCameraType empty;
    ZelVector_ZelCsConfDataParserCameraTypeConstructDefault(&empty, ZelAllocatorGetMalloc());
    // An empty table is enough to occupy the camera slot of the result. The zero marks it as not
    // full, so it shows up in the summary as a bare "Camera:".
    ASSERT_TRUE(ZelCsConfDataMessageAddCameraTable(result.Get(), 0, &empty));
    // The list can go at once; the table already added to the result still appears in the summary
    // further down.
    ZelVector_ZelCsConfDataParserCameraTypeDestruct(&empty);
    ZelBool updated = ZEL_FALSE;
    // The call succeeds although one store failed. A caller learns of the failure from the log and
    // not from the return value.
    EXPECT_TRUE(ZelCsConfDataRecvdNotify(&data_, message.Get(), NULL, NULL, result.Get(), &updated));
    EXPECT_TRUE(updated);
    // The "Camera:" line is the empty table put in above. The added camera a/1 is missing from the
    // report.
    EXPECT_EQ(result.Summary(), "Camera:\nRecorder: Add r/1\n");
    EXPECT_TRUE(Log().Has("ERROR ConfDataCameraDataRecvdNotify: Error adding camera info to resultMessage."));
    EXPECT_TRUE(Log().Has("ERROR ConfDataRecvdNotify: CameraDataRecvdNotify failed."));
    // The camera was stored although it could not be reported, so store and report differ after
    // such a failure.
    EXPECT_EQ(Cameras(), 1u);
    EXPECT_EQ(data_.recorder.recording, 1u);
    // Null arguments are refused before anything changes.
    EXPECT_FALSE(ZelCsConfDataRecvdNotify(&data_, message.Get(), NULL, NULL, NULL, &updated));
    EXPECT_FALSE(ZelCsConfDataRecvdNotify(&data_, message.Get(), NULL, NULL, result.Get(), NULL));
}

TEST_F(ConfDataStores, CascadeEventsKeepEachCascadesOwnEntries)
{
    // This camera belongs to no cascade, so it has to reach a cascade that joins.
    Notify(CameraTable(false, Cam("Add", "d", "0")));
    Parsed fromOne(ConfDataDoc(CameraTable(false, Cam("Add", "a", "1"))));
    Parsed fromTwo(ConfDataDoc(CameraTable(false, Cam("Add", "b", "2"))));
    ConfText f1("f1"), c1("c1"), f2("f2"), c2("c2");
    Result scratch;
    ZelBool updated;
    // The two identifiers serve different calls later: the cascade id decides what CascadeAdded
    // leaves out, and the focusId decides what CascadeLeft removes.
    ASSERT_TRUE(ZelCsConfDataRecvdNotify(&data_, fromOne.Get(), &f1, &c1, scratch.Get(), &updated));
    Result scratch2;
    ASSERT_TRUE(ZelCsConfDataRecvdNotify(&data_, fromTwo.Get(), &f2, &c2, scratch2.Get(), &updated));
    Result added;
    // The new cascade is told of what the others hold, d/0 and b/2, but not of a/1, which came
    // from itself.
    ASSERT_TRUE(ZelCsConfDataCascadeAdded(&data_, &c1, added.Get()));
    std::string summary = added.Summary();
    // The items are searched one by one, so the test does not depend on their order in the report.
    EXPECT_NE(summary.find("Add d/0"), std::string::npos);
    EXPECT_NE(summary.find("Add b/2"), std::string::npos);
    EXPECT_EQ(summary.find("Add a/1"), std::string::npos);
    Result left;
    // Only the entries received under this focus go; a/1 and d/0 are not reported as removed.
    ASSERT_TRUE(ZelCsConfDataCascadeLeft(&data_, &f2, left.Get(), &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ(left.Summary(), "Camera: Remove b/2\n");
    Result all;
    ASSERT_TRUE(ZelCsConfDataEndpointAdded(&data_, all.Get()));
    EXPECT_EQ(SchemaErrors(all.Xml(), "ZelCsConfDataParser.xsd"), "");
    // A joining endpoint gets a full table.
    EXPECT_NE(all.Summary().find("Camera full:"), std::string::npos);
}

// A text is accepted once its first number is read, and numbers that do not follow count as zero.
// An empty part ends the reading, so "3..4" gives 3 alone. Other characters after the digits are
// passed over up to the next dot, so "7x.9" gives 7 and 9. A fifth number is ignored.
TEST(ConfDataVersion, ParseReadsLeadingNumbersUpToFour)
{
    struct Case
    {
        const char *text;
        bool ok;
        ZelUint32 n[4];
    } cases[] = {
        {"1.0.1.0", true, {1, 0, 1, 0}}, {"2", true, {2, 0, 0, 0}},   {".1", false, {0, 0, 0, 0}},
        {"3..4", true, {3, 0, 0, 0}},    {"1.2.", true, {1, 2, 0, 0}}, {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"7x.9", true, {7, 9, 0, 0}},    {"", false, {0, 0, 0, 0}},
    };
    for (const Case &c : cases)
    {
        // Filled with nines so that the zeros expected below, also for refused texts, prove that
        // all four outputs are written.
        ZelUint32 n[4] = {9, 9, 9, 9};
        EXPECT_EQ(ZelCsConfDataVersionParse(c.text, &n[0], &n[1], &n[2], &n[3]) != ZEL_FALSE, c.ok) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(n[i], c.n[i]) << c.text << " number " << i;
    }
    EXPECT_FALSE(ZelCsConfDataVersionParse(NULL, NULL, NULL, NULL, NULL));
}

}  // namespace
