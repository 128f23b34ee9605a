// The selection databases over a private configuration store: recording,
// subsets and unions, trimming, loading stored texts and proposing devices.
#include <gtest/gtest.h>

#include "../../config/tests/ConfigTestSupport.h"
#include "SarvoClientDeviceSelectionDB.h"
#include "DeviceTestSupport.h"
#include "ZelAllocator.h"
#include "ZelCoreTestSupport.h"

namespace {

// One letter gives both texts, so A is stored as Cam A:DevId=cA:DevType=V and an expected entry
// can be read off the test.
DeviceDetail Cam(const std::string &n) { return Make(SARVO_CLIENT_DEVICE_TYPE_CAMERA, "Cam " + n, "c" + n); }
DeviceDetail Spk(const std::string &n) { return Make(SARVO_CLIENT_DEVICE_TYPE_SPEAKER, "Spk " + n, "s" + n); }
// The extra bits are the echo cancellation and gain control bits that a recording keeps for the
// selected microphone.
DeviceDetail Mic(const std::string &n, ZelUint32 extra = 0)
{
    DeviceDetail d = Make(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, "Mic " + n, "m" + n);
    d.properties |= extra;
    return d;
}

// Reads the setting in the configuration and not the database in memory, so a test sees what was
// really written, in stored order. Any type other than video reads the audio setting.
std::vector<std::string> StoredEntries(ZelUint32 type)
{
    std::vector<std::string> out;
    const bool video = type == DEVICE_SELECTION_DB_VIDEO;
    const ZelUint32 n = video ? AppConfigurationGetNumOfVideoDeviceSelectionDb(&appConfig)
                              : AppConfigurationGetNumOfAudioDeviceSelectionDb(&appConfig);
    for (ZelUint32 i = 0; i < n; ++i)
        out.push_back(video ? AppConfigurationGetVideoDeviceSelectionDbAt(&appConfig, i)
                            : AppConfigurationGetAudioDeviceSelectionDbAt(&appConfig, i));
    return out;
}

// Writes the texts straight into the setting, past the database and its checks, which is how a
// test plants malformed or old entries. They take effect only when the databases are loaded
// afterwards.
void PutEntries(ZelUint32 type, const std::vector<std::string> &entries)
{
    for (const std::string &e : entries)
        ASSERT_TRUE(type == DEVICE_SELECTION_DB_VIDEO ? AppConfigurationAddToVideoDeviceSelectionDb(&appConfig, e.c_str())
                                                      : AppConfigurationAddToAudioDeviceSelectionDb(&appConfig, e.c_str()));
}

class DeviceSelectionDBTest : public ConfigFolders
{
  protected:
    void SetUp() override
    {
        ConfigFolders::SetUp();
        Start();
        allocator_ = ZelAllocatorGetDefault();
    }
    // The databases are reached by type alone and outlive the fixture object, so they are released
    // here, while the base class still has the configuration open; otherwise the next test would
    // start with these maps.
    void TearDown() override
    {
        DeviceSelectionDBUninitialize(allocator_);
        ConfigFolders::TearDown();
    }
    // 30 means no device: a video recording has neither microphone nor speaker.
    bool RecordVideo(const ZelVector_DeviceDetail &devices, ZelUint32 camera)
    {
        return DeviceSelectionManagerUpdateDeviceSetMap(30, 30, camera, allocator_, DEVICE_SELECTION_DB_VIDEO, &devices);
    }
    // Both indexes count within the one combined list of speakers and microphones. The callee
    // wants the microphone first, the reverse of this helper's order.
    bool RecordAudio(const ZelVector_DeviceDetail &devices, ZelUint32 speaker, ZelUint32 microphone)
    {
        return DeviceSelectionManagerUpdateDeviceSetMap(microphone, speaker, 30, allocator_, DEVICE_SELECTION_DB_AUDIO,
                                                        &devices);
    }
    // The answer is an index into the list given here, whatever order the stored map has, or 30
    // when no map applies.
    ZelUint32 ProposeCamera(const ZelVector_DeviceDetail &cameras)
    {
        DeviceDetail chosen;
        return DeviceSelectionDBSelectVideoDevice(&cameras, &chosen);
    }
    // Loads what is stored into fresh databases.
    void Reload()
    {
        // Uninitialising drops only the maps in memory and leaves the setting, which the
        // initialisation then reads.
        DeviceSelectionDBUninitialize(allocator_);
        ASSERT_TRUE(DeviceSelectionDBInitialize(allocator_));
    }
    ZelAllocator *allocator_ = nullptr;
};

TEST_F(DeviceSelectionDBTest, RecordingTheSameSetTwiceWritesOnce)
{
    const ZelVector_DeviceDetail set = {Cam("A"), Cam("B"), Cam("C")};
    ZelBool written = ZEL_FALSE, pending = ZEL_FALSE;
    ZelVector_DeviceDetail subset;
    ZelUint32 c, s, m;
    // The first pass records the set; the second finds the same set with the same selection, so it
    // succeeds without writing. Here the camera index comes first, while
    // DeviceSelectionManagerUpdateDeviceSetMap takes it last.
    for (ZelBool expected : {ZEL_TRUE, ZEL_FALSE}) {
        ASSERT_TRUE(DeviceSelectionDBUpdateDeviceSetMap(allocator_, DEVICE_SELECTION_DB_VIDEO, &set, 1, 30, 30,
                                                        &written, &subset, &pending, &c, &s, &m));
        EXPECT_EQ(written, expected);
        EXPECT_FALSE(pending);
    }
    // One entry is the devices separated by commas, then the indexes of camera, speaker and
    // microphone. Camera 1 is B.
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO),
              std::vector<std::string>{"Cam A:DevId=cA:DevType=V,Cam B:DevId=cB:DevType=V,Cam C:DevId=cC:DevType=V;"
                                       "Selection=1,30,30"});
    // Too few devices: success with nothing recorded.
    const ZelVector_DeviceDetail one = {Cam("A")}, two = {Spk("A"), Mic("A")};
    EXPECT_TRUE(RecordVideo(one, 0));
    EXPECT_TRUE(RecordAudio(two, 0, 1));
    // One speaker with one microphone leaves nothing to choose between. The database is created by
    // the first real recording, so it does not even exist yet.
    EXPECT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_AUDIO), nullptr);
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO).size(), 1u);
}

// The database is one block of the caller's allocator: when the block cannot
// be had the update fails with nothing recorded, and uninitialising gives the
// block back even when the caller passes no allocator.
TEST_F(DeviceSelectionDBTest, TheDatabaseLivesInABlockOfTheCallersAllocator)
{
    const ZelVector_DeviceDetail set = {Cam("A"), Cam("B")};
    struct Case {
        const char *what;
        long failRequest;  // 0: none refused
        bool passAllocatorAtUninitialize;
    };
    const Case cases[] = {
        {"block refused", 1, true},
        {"block given, freed through its own allocator", 0, false},
        {"block given, freed with the caller's allocator", 0, true},
    };
    // Each pass has its own counting allocator, which ends with the pass, so the database must
    // have given its block back by then.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zeltest::CountingAllocator counting;
        // Request 1 is the block for the database itself, so refusing it leaves no place for a
        // map.
        counting.FailRequest(c.failRequest);
        ZelBool written = ZEL_FALSE, pending = ZEL_FALSE;
        ZelVector_DeviceDetail subset;
        ZelUint32 cam, spk, mic;
        const ZelBool ok = DeviceSelectionDBUpdateDeviceSetMap(counting.get(), DEVICE_SELECTION_DB_VIDEO, &set, 1, 30,
                                                               30, &written, &subset, &pending, &cam, &spk, &mic);
        if (c.failRequest) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(written);
            EXPECT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO), nullptr);
            EXPECT_TRUE(StoredEntries(DEVICE_SELECTION_DB_VIDEO).empty());
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(written);
            // The block holds just the list object. Its maps keep their storage elsewhere, as the
            // byte count stays at the object's size with a map recorded.
            EXPECT_EQ(counting.outstandingBlocks(), 1);
            EXPECT_EQ(counting.outstandingBytes(), static_cast<long long>(sizeof(DeviceSelectionList)));
        }
        // With null passed the count must still drop to 0, which works only if the database
        // remembers the allocator it came from.
        EXPECT_TRUE(DeviceSelectionDBUninitialize(c.passAllocatorAtUninitialize ? counting.get() : nullptr));
        EXPECT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO), nullptr);
        EXPECT_EQ(counting.outstandingBlocks(), 0);
        // Uninitialising leaves the stored text in place, so it is cleared to let the next case
        // begin with an empty setting.
        ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&appConfig));
    }
    EXPECT_EQ(DeviceSelectionListConstruct(nullptr, DEVICE_SELECTION_DB_VIDEO), nullptr);
}

TEST_F(DeviceSelectionDBTest, VideoUpdatesKeepThePreviousChoiceForTheSmallerSet)
{
    const DeviceDetail a = Cam("A"), b = Cam("B"), c = Cam("C"), d = Cam("D");
    ASSERT_TRUE(RecordVideo({a, b, c}, 0));
    // The user moves from A to B on the same three cameras. The new map takes the whole set, and
    // the old choice survives for the set without B: {A, C} with A, index 0. The reduced map is
    // stored ahead of the full one.
    ASSERT_TRUE(RecordVideo({a, b, c}, 1));
    const std::vector<std::string> stored = StoredEntries(DEVICE_SELECTION_DB_VIDEO);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], "Cam A:DevId=cA:DevType=V,Cam C:DevId=cC:DevType=V;Selection=0,30,30");
    EXPECT_EQ(stored[1], "Cam A:DevId=cA:DevType=V,Cam B:DevId=cB:DevType=V,Cam C:DevId=cC:DevType=V;"
                         "Selection=1,30,30");
    // A is at 0 in the stored map but at 1 in this list, and the position in this list is
    // returned.
    EXPECT_EQ(ProposeCamera({c, a}), 1u);  // A from {A, C}
    EXPECT_EQ(ProposeCamera({c, b, a}), 1u);
    EXPECT_EQ(ProposeCamera({a, b}), 1u);  // subset of {A, B, C}/B
    // No stored map contains D, so nothing is proposed although A is known.
    EXPECT_EQ(ProposeCamera({a, d}), 30u);

    // Subset with the same selection changes nothing; a superset with it
    // replaces the map.
    DeviceSelectionDBUninitialize(allocator_);
    // The restart reads the configuration again, so the setting is cleared after it; with the
    // database gone as well, the second half begins from nothing.
    Restart();
    ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&appConfig));
    ASSERT_TRUE(RecordVideo({a, b, c}, 0));
    ASSERT_TRUE(RecordVideo({a, b}, 0));
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO).size(), 1u);
    ASSERT_TRUE(RecordVideo({a, b, c, d}, 0));
    ASSERT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO).size(), 1u);
    // One stored entry could still be the old map of three cameras; four devices show that the
    // larger set took its place.
    EXPECT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO)->maps[0].devices.size(), 4u);
}

TEST_F(DeviceSelectionDBTest, SameSelectionOnAnotherSetMergesIntoTheUnion)
{
    ASSERT_TRUE(RecordVideo({Cam("A"), Cam("B")}, 0));
    // Neither set contains the other, but A is chosen in both, so one map of {A, B, D} replaces
    // two maps. The selection is worked out again for the union, where A is at 0.
    ASSERT_TRUE(RecordVideo({Cam("A"), Cam("D")}, 0));
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO),
              std::vector<std::string>{"Cam A:DevId=cA:DevType=V,Cam B:DevId=cB:DevType=V,Cam D:DevId=cD:DevType=V;"
                                       "Selection=0,30,30"});
}

TEST_F(DeviceSelectionDBTest, SixtyFourMapsAreTrimmedToFiftyBeforeAdding)
{
    std::vector<std::string> entries;
    // Counting down puts x63 first and x0 last, and the front of the setting is the newest end. No
    // camera appears in two entries, so no map can merge with another and the number of maps stays
    // exact.
    for (int i = 63; i >= 0; --i) {
        const std::string n = std::to_string(i);
        entries.push_back("Cam x" + n + ":DevId=cx" + n + ":DevType=V,Cam y" + n + ":DevId=cy" + n +
                          ":DevType=V;Selection=0,30,30");
    }
    PutEntries(DEVICE_SELECTION_DB_VIDEO, entries);
    Reload();
    ASSERT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO)->maps.size(), 64u);
    ASSERT_TRUE(RecordVideo({Cam("new1"), Cam("new2")}, 1));
    const std::vector<std::string> stored = StoredEntries(DEVICE_SELECTION_DB_VIDEO);
    // Of the 64 maps, x63 to x14 are the 50 that stay, x13 to x0 are dropped, and the new one in
    // front makes 51. The trimming comes before the adding, hence not 50.
    ASSERT_EQ(stored.size(), 51u);
    EXPECT_EQ(stored[0], "Cam new1:DevId=cnew1:DevType=V,Cam new2:DevId=cnew2:DevType=V;Selection=1,30,30");
    EXPECT_EQ(stored[50].substr(0, 8), "Cam x14:");  // the oldest kept
}

TEST_F(DeviceSelectionDBTest, AudioRecordsTheMicrophoneProperties)
{
    const DeviceDetail s1 = Spk("1"), m1 = Mic("1", DEVICE_PROPERTY_GAIN_CONTROL);
    const DeviceDetail m2 = Mic("2", DEVICE_PROPERTY_ECHO_CANCELLATION);
    // Microphone 2 is selected, so only its properties are stored: the microphone bit 4 and the
    // echo cancellation bit 8 make 12. The gain control bit of microphone 1 is not recorded.
    ASSERT_TRUE(RecordAudio({s1, m1, m2}, 0, 2));
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_AUDIO),
              std::vector<std::string>{"Spk 1:DevId=s1:DevType=S,Mic 1:DevId=m1:DevType=M,Mic 2:DevId=m2:DevType=M;"
                                       "Selection=30,0,2;Dev Properties=12"});
    // Same set and selection with new properties: the map takes them.
    ASSERT_TRUE(RecordAudio({s1, m1, Mic("2", DEVICE_PROPERTY_GAIN_CONTROL)}, 0, 2));
    ASSERT_EQ(StoredEntries(DEVICE_SELECTION_DB_AUDIO).size(), 1u);
    EXPECT_NE(StoredEntries(DEVICE_SELECTION_DB_AUDIO)[0].find(";Dev Properties=20"), std::string::npos);

    ZelUint32 mic = 0, spk = 0;
    DeviceDetail micDetail, spkDetail;
    // The order is reversed against the stored map, so the microphone stored at 2 is found at 0
    // and the speaker stored at 0 is found at 2.
    const ZelVector_DeviceDetail current = {m2, m1, s1};
    ASSERT_TRUE(DeviceSelectionDBSelectAudioDevices(&current, &mic, &spk, &micDetail, &spkDetail));
    EXPECT_EQ(mic, 0u);
    EXPECT_EQ(spk, 2u);
    // The record in the current list has echo cancellation set, but the proposal carries the
    // recorded gain control: the properties of the map win over those of the list.
    EXPECT_EQ(micDetail.properties, DEVICE_PROPERTY_MICROPHONE | DEVICE_PROPERTY_GAIN_CONTROL);
}

TEST_F(DeviceSelectionDBTest, NamesThatWouldBreakTheStoredFormAreRefused)
{
    // These characters separate the parts of a stored entry: a comma ends a device, a semicolon
    // ends the device list, and an equals sign precedes a value. A name containing one could not
    // be read back, so the whole set is refused.
    for (const char *name : {"Cam, front", "Cam;1", "Cam=1"}) {
        DeviceDetail odd = Cam("A");
        odd.name = name;
        EXPECT_FALSE(RecordVideo({odd, Cam("B")}, 0)) << name;
    }
    DeviceDetail longName = Cam("A");
    // One character more than a device text may have in its name, so the entry could be written
    // but not loaded.
    longName.name.assign(128, 'n');
    EXPECT_FALSE(RecordVideo({longName, Cam("B")}, 0));
    EXPECT_TRUE(StoredEntries(DEVICE_SELECTION_DB_VIDEO).empty());
}

TEST_F(DeviceSelectionDBTest, LoadingDropsBadEntriesAndRewritesTheRest)
{
    const std::string ab = "Cam A:DevId=cA:DevType=V,Cam B:DevId=cB:DevType=V";
    struct Case
    {
        // The last case puts one good entry before nine bad ones: too few, empty, too many or no
        // indexes, a trailing semicolon, no selection at all, a number too large, a single camera,
        // and index 2 in a list of two. In the first case 30,30,30 is bad because it selects
        // nothing. Bad entries are dropped one by one and do not stop the load.
        std::vector<std::string> entries;
        size_t maps;
        std::vector<std::string> after;  // the setting after loading
    } cases[] = {
        {{ab + ";Selection=1,30,30", ab + ";Selection=30,30,30"}, 1, {ab + ";Selection=1,30,30"}},
        // No valid map left: the setting stays as it was.
        {{ab + ";Selection=30,30,30"}, 0, {ab + ";Selection=30,30,30"}},
        {{ab + ";Selection=1,30,30", ab + ";Selection=1,30", ab + ";Selection=1,,30", ab + ";Selection=1,30,30,4",
          ab + ";Selection=", ab + ";Selection=1,30,30;", ab, ab + ";Selection=99999999999999999999,30,30",
          "Cam A:DevId=cA:DevType=V;Selection=0,30,30", ab + ";Selection=2,30,30"},
         1,
         {ab + ";Selection=1,30,30"}},
    };
    for (const Case &c : cases) {
        DeviceSelectionDBUninitialize(allocator_);
        ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&appConfig));
        PutEntries(DEVICE_SELECTION_DB_VIDEO, c.entries);
        ASSERT_TRUE(DeviceSelectionDBInitialize(allocator_));
        DeviceSelectionList *db = DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO);
        // The second case loads no map, yet the database exists: having entries to read is enough
        // to create it.
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->maps.size(), c.maps) << c.entries[0];
        EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO), c.after) << c.entries[0];
    }
}

TEST_F(DeviceSelectionDBTest, OldAudioEntriesGainTheDefaultsAndAreRewritten)
{
    // The entry has no properties part. Loading gives the microphone both switches, 4 + 8 + 16 =
    // 28, and writes the entry back at once, without waiting for a recording.
    PutEntries(DEVICE_SELECTION_DB_AUDIO,
        {"Spk 1:DevId=s1:DevType=S,Mic 1:DevId=m1:DevType=M,Mic 2:DevId=m2:DevType=M;Selection=30,0,1"});
    Reload();
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_AUDIO),
              std::vector<std::string>{"Spk 1:DevId=s1:DevType=S,Mic 1:DevId=m1:DevType=M,Mic 2:DevId=m2:DevType=M;"
                                       "Selection=30,0,1;Dev Properties=28"});
}

TEST_F(DeviceSelectionDBTest, StoredTextsReadBackByteForByte)
{
    // The two camera sets share no device and no selection, so they stay two maps. In the audio
    // set the microphone stands between the speakers, which shows that the list order, and with it
    // the indexes 2 and 1, is kept.
    ASSERT_TRUE(RecordVideo({Cam("A"), Cam("B"), Cam("C")}, 2));
    ASSERT_TRUE(RecordVideo({Cam("D"), Cam("E")}, 0));
    ASSERT_TRUE(RecordAudio({Spk("1"), Mic("1", DEVICE_PROPERTY_GAIN_CONTROL), Spk("2")}, 2, 1));
    const std::vector<std::string> video = StoredEntries(DEVICE_SELECTION_DB_VIDEO);
    const std::vector<std::string> audio = StoredEntries(DEVICE_SELECTION_DB_AUDIO);
    Restart();  // read back from the registry
    Reload();
    ASSERT_EQ(DeviceSelectionDBGet(DEVICE_SELECTION_DB_VIDEO)->maps.size(), 2u);
    // Without this second store the comparison would only see the setting untouched since the
    // restart; now the texts come from the maps that were loaded.
    for (ZelUint32 type : {DEVICE_SELECTION_DB_VIDEO, DEVICE_SELECTION_DB_AUDIO})
        ASSERT_TRUE(DeviceSelectionStoreSelectionMapSet(DeviceSelectionDBGet(type)));
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_VIDEO), video);
    EXPECT_EQ(StoredEntries(DEVICE_SELECTION_DB_AUDIO), audio);
}

TEST_F(DeviceSelectionDBTest, NewestEqualSetWins)
{
    ASSERT_TRUE(RecordVideo({Cam("A"), Cam("B")}, 0));
    // Both recordings cover the same two cameras, so only their age can decide: the proposal is B
    // at 1, not A at 0.
    ASSERT_TRUE(RecordVideo({Cam("A"), Cam("B")}, 1));
    EXPECT_EQ(ProposeCamera({Cam("A"), Cam("B")}), 1u);
}

}  // namespace

namespace {

TEST(DeviceSelectionFinalizeTest, MovesTheSelectionOntoOneDevice)
{
    // The case sets the recommended bit directly, so the result does not depend on the table of
    // known names.
    auto dev = [](ZelUint32 type, const char *name, const char *id, bool recommended) {
        DeviceDetail d = Make(type, name, id);
        if (recommended) d.properties |= DEVICE_PROPERTY_RECOMMENDED;
        return d;
    };
    const ZelUint32 M = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, S = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
    // The recommended side stays and the other moves to the device with the same id. From
    // microphone m-a and speaker s-b, a recommended microphone pulls the speaker to s-a at 1,
    // while a recommended speaker pulls the microphone to m-b at 1. Without a selected microphone
    // nothing moves and the result is false.
    struct Case
    {
        bool micRecommended, spkRecommended;
        ZelUint32 mic, spk;  // selected on entry
        bool result;
        ZelUint32 micAfter, spkAfter;
    } cases[] = {
        // microphones {m-a "ID-A", m-b "id-b"}, speakers {s-b "id-b", s-a "id-a"}
        {true, false, 0, 0, true, 0, 1},   // speaker follows the recommended microphone
        {false, true, 0, 0, true, 1, 0},   // microphone follows the recommended speaker
        {false, false, 0, 0, true, 0, 1},  // neither: the speaker moves first
        {true, true, 1, 0, true, 1, 0},    // already one device
        {true, false, 30, 0, false, 30, 0},
    };
    for (const Case &c : cases) {
        // The ids differ in case on purpose: ID-A and id-a must pair up, although the comparison
        // of whole records takes ids exactly.
        const ZelVector_DeviceDetail mics = {dev(M, "m-a", "ID-A", c.micRecommended),
                                             dev(M, "m-b", "id-b", c.micRecommended)};
        const ZelVector_DeviceDetail spks = {dev(S, "s-b", "id-b", c.spkRecommended),
                                             dev(S, "s-a", "id-a", c.spkRecommended)};
        ZelUint32 mic = c.mic, spk = c.spk;
        // Index 30 has no record in the list, so an empty one is passed instead of reading past
        // the end.
        DeviceDetail micDetail = c.mic < 30 ? mics[c.mic] : DeviceDetail(), spkDetail = spks[c.spk];
        EXPECT_EQ(FinalizeAudioDeviceSelection(&mics, &spks, &mic, &spk, &micDetail, &spkDetail) != 0, c.result)
            << c.micRecommended << c.spkRecommended << c.mic;
        EXPECT_EQ(mic, c.micAfter);
        EXPECT_EQ(spk, c.spkAfter);
        if (c.result) {
            // The records must move together with the indexes; a changed index with the old record
            // would leave two different ids here.
            EXPECT_TRUE(DeviceDetailIsSameId(&micDetail, &spkDetail));
        }
    }
    // No device with the other's id: nothing moves.
    const ZelVector_DeviceDetail mics = {dev(M, "m", "1", true)}, spks = {dev(S, "s", "2", true)};
    ZelUint32 mic = 0, spk = 0;
    DeviceDetail micDetail = mics[0], spkDetail = spks[0];
    EXPECT_FALSE(FinalizeAudioDeviceSelection(&mics, &spks, &mic, &spk, &micDetail, &spkDetail));
    EXPECT_EQ(spkDetail.id, "2");
}

}  // namespace
