// The configuration record over the device-selection manager the engine
// registers at start: the lists the get fills are the manager's, the
// selections the set makes reach it, and the echo-coupling pair follows a
// changed microphone.
#include "AppLogicAudio.h"
#include "AppLogicCommandAnswers.h"
#include "AppLogicConfiguration.h"
#include "DeviceDetail.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "LogicDeviceSupport.h"

#include <algorithm>

namespace {

using namespace logicdevicetest;
using Record = std::vector<unsigned char>;

// Puts test devices in place and then starts the engine, so that the manager it registers has them
// to list. The tests change a selection through the configuration record and check it against the
// manager's own answers.
class LogicConfigurationDevices : public LogicDevicesTest
{
  protected:
    void SetUp() override
    {
        LogicDevicesTest::SetUp();
        AddCameras();
        ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m1}", u"Desk Mic"), false);
        ma::AddEndpointForTesting(Endpoint(ma::eCapture, u"{m2}", u"Head Mic"), false);
        ma::AddEndpointForTesting(Endpoint(ma::eRender, u"{s1}", u"Desk Speakers"), false);
        StartEngine();
    }
    // Called from SetUp and not from a constructor, so a derived fixture's override decides which
    // cameras exist before the engine starts.
    virtual void AddCameras()
    {
        media::AddCameraForTesting(Camera(u"Front", u"usb#front"), false);
        media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    }
    Record Get()
    {
        // The 0xEE filling makes a field that the request leaves unwritten stand out, where a
        // zeroed record would pass for an empty name or a count of 0. The check below is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        Record record(SARVO_CLIENT_CONFIGURATION_SIZE, 0xEE);
        EXPECT_EQ(0u, SarvoClientSendRequest(100100, record.data(), record.size()));
        return record;
    }
    // Takes the record by value, so the request works on a copy and the caller's record stays as
    // it was. The answer is 0 or the error code of the selection that was refused.
    ZelUint32 Set(Record record) { return SarvoClientSendRequest(100101, record.data(), record.size()); }
    static void Put(Record &record, ZelUint32 offset, ZelUint32 value) { memcpy(&record[offset], &value, 4); }
    static std::string Name(ZelUint32 type, ZelUint32 index)
    {
        // A null name becomes a visible text, since a std::string must not be built from a null
        // pointer.
        const char *name = DeviceSelectionManagerGetDeviceNameAtIndex(type, index);
        return name != nullptr ? name : "<none>";
    }
};

// Ties a device type to the offsets of its name slots, count and selected index in the record, so
// that one loop can check all three lists.
struct ListFields
{
    ZelUint32 type, names, count, selected;
};
constexpr ListFields kLists[] = {
    {kMicrophone, SARVO_CLIENT_CONFIGURATION_MIC_NAMES, SARVO_CLIENT_CONFIGURATION_MIC_COUNT,
     SARVO_CLIENT_CONFIGURATION_MIC_SELECTED},
    {kSpeaker, SARVO_CLIENT_CONFIGURATION_SPEAKER_NAMES, SARVO_CLIENT_CONFIGURATION_SPEAKER_COUNT,
     SARVO_CLIENT_CONFIGURATION_SPEAKER_SELECTED},
    {kCamera, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES, SARVO_CLIENT_CONFIGURATION_CAMERA_COUNT,
     SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED},
};

TEST_F(LogicConfigurationDevices, TheRecordShowsTheManagersListsAndSelections)
{
    const Record record = Get();
    for (const ListFields &list : kLists) {
        const ZelUint32 count = DeviceSelectionManagerGetNumDevices(list.type);
        // Two entries at least, so that the slot arithmetic below is also tried for an index other
        // than 0.
        ASSERT_GE(count, 2u) << list.type;
        EXPECT_EQ(count, Word(record, list.count)) << list.type;
        EXPECT_EQ(static_cast<ZelUint32>(DeviceSelectionManagerGetSelectedDeviceIndex(list.type)),
                  Word(record, list.selected))
            << list.type;
        for (ZelUint32 i = 0; i < count; ++i)
            EXPECT_EQ(Name(list.type, i), Text(record, list.names + i * SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                                               SARVO_CLIENT_CONFIGURATION_NAME_SIZE))
                << list.type << " " << i;
        // The first slot after the list must be an empty text: with two cameras that is slot 2, at
        // names + 2 * SARVO_CLIENT_CONFIGURATION_NAME_SIZE.
        EXPECT_EQ(0, record[list.names + count * SARVO_CLIENT_CONFIGURATION_NAME_SIZE]) << "slots past the count";
    }
    // The loop only compares the record with the manager; this fixes the second camera to the one
    // the fixture added second.
    EXPECT_EQ("Back", Text(record, SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES + SARVO_CLIENT_CONFIGURATION_NAME_SIZE,
                           SARVO_CLIENT_CONFIGURATION_NAME_SIZE));
}

TEST_F(LogicConfigurationDevices, SelectionsReachTheManager)
{
    struct Case
    {
        ZelUint32 type;
        ZelInt32 index;
        ZelUint32 result;
    };
    // Asked of the manager instead of assumed, so that the cases hit the last valid index,
    // microphones - 1, and the first invalid one.
    const ZelUint32 microphones = DeviceSelectionManagerGetNumDevices(kMicrophone);
    // The order matters, as each case starts from the selection the one before it left. The
    // refused camera 2 comes after the deselection, so nothing must still be selected afterwards.
    const Case cases[] = {
        {kCamera, 1, 0},
        {kCamera, 0, 0},
        {kCamera, -1, 0},  // deselects
        {kCamera, 2, SARVO_CLIENT_ERROR_WRONG_CAMERA_NUM},
        {kMicrophone, static_cast<ZelInt32>(microphones - 1), 0},
        {kMicrophone, static_cast<ZelInt32>(microphones), SARVO_CLIENT_ERROR_WRONG_MIC_NUM},
        {kSpeaker, 0, 0},
    };
    for (const Case &c : cases) {
        const ListFields &list = *std::find_if(std::begin(kLists), std::end(kLists),
                                               [&](const ListFields &l) { return l.type == c.type; });
        const ZelInt32 before = DeviceSelectionManagerGetSelectedDeviceIndex(c.type);
        // Starting from the current record and changing one word keeps the other settings as they
        // are.
        Record record = Get();
        const ZelUint32 shownBefore = Word(record, list.selected);  // -1 for none
        Put(record, list.selected, static_cast<ZelUint32>(c.index));
        EXPECT_EQ(c.result, Set(record)) << c.type << " " << c.index;
        // A refused selection leaves the old one. No selection has two forms: for index -1 the
        // manager reports kNone, while the record read back shows 0xFFFFFFFF.
        const ZelInt32 expected = c.result != 0 ? before : c.index < 0 ? static_cast<ZelInt32>(kNone) : c.index;
        EXPECT_EQ(expected, DeviceSelectionManagerGetSelectedDeviceIndex(c.type)) << c.type << " " << c.index;
        EXPECT_EQ(c.result != 0 ? shownBefore : static_cast<ZelUint32>(c.index), Word(Get(), list.selected))
            << c.type << " " << c.index;
    }
}

TEST_F(LogicConfigurationDevices, AChangedMicrophoneMovesTheEchoCouplingPair)
{
    Record record = Get();
    Put(record, SARVO_CLIENT_CONFIGURATION_ECHO_CANCELLATION, 1);
    EXPECT_EQ(0u, Set(record));
    ASSERT_TRUE(AudioEchoCouplingDataStart(&appLogic));
    const ZelInt32 before = DeviceSelectionManagerGetSelectedDeviceIndex(kMicrophone);
    // Makes sure the pair starts on the selected microphone, so that the later difference comes
    // from the set.
    ASSERT_EQ(Name(kMicrophone, before), AudioEchoCouplingGetState(&appLogic).microphone);

    // Always differs from the current index: 0 gives 1, 1 gives 2 and 2 gives 1.
    const ZelUint32 other = before == 1 ? 2 : 1;
    // Read again so that the microphone is the only thing this set changes.
    record = Get();
    Put(record, SARVO_CLIENT_CONFIGURATION_MIC_SELECTED, other);
    EXPECT_EQ(0u, Set(record));
    const AppLogicEchoCouplingState state = AudioEchoCouplingGetState(&appLogic);
    EXPECT_EQ(Name(kMicrophone, other), state.microphone);
    // The count is back at 0 for the new pair.
    EXPECT_EQ(0u, state.count);
    AudioEchoCouplingDataDestruct(&appLogic);
}

TEST_F(LogicConfigurationDevices, RecommendationIsAskedOfTheManagersList)
{
    struct Case
    {
        ZelUint32 type, index, size, result;
        int recommended;  // -1: as the manager answers for the device's name
    };
    // The block is 12 bytes, with the type at 0, the index at 4 and the answer in byte 8. Sizes 11
    // and 16 are both refused, so the size must match exactly.
    const Case cases[] = {
        {kCamera, 0, 12, 0, -1},
        {kCamera, 1, 12, 0, -1},
        {kMicrophone, 1, 12, 0, -1},
        {kSpeaker, 0, 12, 0, -1},
        {kCamera, 2, 12, 0, 0},  // past the list
        {4, 0, 12, 0, 0},        // not a device type
        {0, 0, 12, 0, 0},
        {kCamera, 0, 11, 2, 0},
        {kCamera, 0, 16, 2, 0},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> block(c.size + 1, 0xA5);
        memcpy(block.data(), &c.type, 4);
        memcpy(block.data() + 4, &c.index, 4);
        EXPECT_EQ(c.result, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_CHECK_RECOMMENDED, block.data(), c.size))
            << c.type << " " << c.index << " " << c.size;
        EXPECT_EQ(0xA5, block[c.size]);
        // A refused block holds no answer to compare.
        if (c.result != 0) continue;
        // Where the index or type names no device the expected answer is 0. As byte 8 held 0xA5
        // before, this also shows that the request wrote it.
        const int expected = c.recommended >= 0
                                 ? c.recommended
                                 : DeviceSelectionManagerIsRecommendedDevice(c.type, Name(c.type, c.index).c_str()) ? 1 : 0;
        EXPECT_EQ(expected, block[8]) << c.type << " " << c.index;
    }
}

// Two cameras whose names contain one another, and a third.
class LogicConfigurationCameraNames : public LogicConfigurationDevices
{
  protected:
    void AddCameras() override
    {
        media::AddCameraForTesting(Camera(u"USB Camera", u"usb#one"), false);
        media::AddCameraForTesting(Camera(u"USB Camera 2", u"usb#two"), false);
        media::AddCameraForTesting(Camera(u"Back", u"usb#back"), false);
    }
};

// A host whose list is older than the manager's names the camera it means:
// that name picks the camera unless it could mean more than one.
TEST_F(LogicConfigurationCameraNames, AStaleListSelectsByAnUnambiguousName)
{
    ASSERT_EQ("USB Camera", Name(kCamera, 0));
    ASSERT_EQ("USB Camera 2", Name(kCamera, 1));
    ASSERT_EQ("Back", Name(kCamera, 2));
    // The selection starts at from; then the record asks for index, with asked written into that
    // slot. In the first case slot 1 says "Back" while the manager has "USB Camera 2" there, so
    // the name wins and camera 2 is selected. In the last case slot and manager agree, so index 1
    // is taken although the name alone would be ambiguous.
    struct Case
    {
        ZelUint32 from;
        ZelInt32 index;
        const char *asked;
        ZelUint32 result;
        ZelInt32 after;
    } cases[] = {
        {0, 1, "Back", 0, 2},                                // by name
        {2, 0, "Back", 0, 2},                                // already selected
        {2, 0, "USB Camera 2", SARVO_CLIENT_ERROR_SET_CAMERA, 2},  // contains "USB Camera"
        {2, 1, "Gone", SARVO_CLIENT_ERROR_SET_CAMERA, 2},
        {2, 1, "USB Camera 2", 0, 1},                        // the list is current
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.asked);
        // Set at the manager itself, so each case has a known start whatever the previous one did.
        DeviceSelectionManagerSetSelectedDevice(kCamera, c.from, ZEL_FALSE);
        ASSERT_EQ(static_cast<ZelInt32>(c.from), DeviceSelectionManagerGetSelectedDeviceIndex(kCamera));
        Record record = Get();
        const ZelUint32 slot = SARVO_CLIENT_CONFIGURATION_CAMERA_NAMES +
                               static_cast<ZelUint32>(c.index) * SARVO_CLIENT_CONFIGURATION_NAME_SIZE;
        // Cleared first because the copy brings no NUL: "Back" over "USB Camera 2" would otherwise
        // read "BackCamera 2".
        memset(&record[slot], 0, SARVO_CLIENT_CONFIGURATION_NAME_SIZE);
        memcpy(&record[slot], c.asked, strlen(c.asked));
        Put(record, SARVO_CLIENT_CONFIGURATION_CAMERA_SELECTED, static_cast<ZelUint32>(c.index));
        EXPECT_EQ(c.result, Set(record));
        EXPECT_EQ(c.after, DeviceSelectionManagerGetSelectedDeviceIndex(kCamera));
    }
}

TEST(LogicDeviceNames, AmbiguousWhenMoreThanOneEntryMatches)
{
    SdkDeviceList list = {};
    const char *const names[] = {"USB Camera", "USB Camera 2", "Back", "Front Cam"};
    for (ZelUint32 i = 0; i < 4; ++i) snprintf(list.entries[i].name, sizeof list.entries[i].name, "%s", names[i]);
    list.count = 4;
    // A match is containment in either direction, with case respected. "USB Camera 2" matches
    // itself and the shorter "USB Camera", so it is ambiguous; "Cam" is found in three entries;
    // "Front Camera" contains only "Front Cam", a single match. An empty name or a null list is
    // not ambiguous.
    struct Case
    {
        const SdkDeviceList *list;
        const char *name;
        ZelBool ambiguous;
    } cases[] = {
        {&list, "USB Camera", ZEL_TRUE},  {&list, "USB Camera 2", ZEL_TRUE}, {&list, "Back", ZEL_FALSE},
        {&list, "Cam", ZEL_TRUE},         {&list, "usb camera", ZEL_FALSE},  {&list, "", ZEL_FALSE},
        {nullptr, "USB Camera", ZEL_FALSE}, {&list, "Front Camera", ZEL_FALSE},
    };
    for (const Case &c : cases) EXPECT_EQ(c.ambiguous, LogicIsDeviceNameAmbiguous(c.list, c.name)) << c.name;
    // The other names are still in the array, so this shows that count and not the contents ends
    // the search.
    list.count = 1;  // only the first entry counts
    EXPECT_FALSE(LogicIsDeviceNameAmbiguous(&list, "USB Camera 2"));
    list.count = 0;
    EXPECT_FALSE(LogicIsDeviceNameAmbiguous(&list, "Back"));
}

}  // namespace
