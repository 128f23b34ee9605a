// Device records: identity rules, set comparison, preference and text forms.
#include <gtest/gtest.h>

#include "DeviceDetail.h"

namespace {

// The recommended bit is derived from the name here, so a record built by a test carries the same
// properties as one read from its text: a microphone named Logitech USB Headset gets the
// microphone bit and the recommended bit, which is what DeviceTexts expects back.
DeviceDetail Make(ZelUint32 type, const char *name, const char *id)
{
    DeviceDetail d;
    d.name = name;
    d.id = id;
    d.properties = DeviceDetailTypeBits(type);
    if (DeviceSelectionManagerIsRecommendedDevice(type, name)) d.properties |= DEVICE_PROPERTY_RECOMMENDED;
    return d;
}
DeviceDetail Mic(const char *name, const char *id) { return Make(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, name, id); }
DeviceDetail Spk(const char *name, const char *id) { return Make(SARVO_CLIENT_DEVICE_TYPE_SPEAKER, name, id); }
DeviceDetail Cam(const char *name, const char *id) { return Make(SARVO_CLIENT_DEVICE_TYPE_CAMERA, name, id); }

class DeviceDetailTest : public ::testing::Test
{
  protected:
    // The name rule depends on the current list of the type, so a list left in place would change
    // the results of the next test. By the time this runs, the vectors the test body installed
    // have gone out of scope.
    void TearDown() override
    {
        for (ZelUint32 type = 1; type <= 3; ++type) DeviceSelectionSetCurrentList(type, nullptr);
    }
};

TEST_F(DeviceDetailTest, InstanceTaggedNamesAreOneDeviceOnlyWhileTheModelIsAlone)
{
    const char *two = "Microphone (2- Logitech USB Headset)";
    const char *three = "Microphone (3- Logitech USB Headset)";
    ZelVector_DeviceDetail one = {Mic(two, "a")};
    DeviceSelectionSetCurrentList(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &one);
    // With one headset of this model in the list, the number in front of the name is no
    // distinction: 2- and 3- stand for the same device.
    EXPECT_TRUE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two, three));
    // The instance name is contained in a plain name.
    EXPECT_TRUE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two, "Logitech USB Headset"));
    EXPECT_FALSE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two, "Other Headset"));

    ZelVector_DeviceDetail both = {Mic(two, "a"), Mic(three, "b")};
    DeviceSelectionSetCurrentList(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, &both);
    // With both instances present the number does separate them. The plain name below stops
    // matching too, as it could mean either one.
    EXPECT_FALSE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two, three));
    EXPECT_FALSE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two, "Logitech USB Headset"));
    // Letter case alone never separates names, whatever the list holds.
    EXPECT_TRUE(DeviceSelectionDBIsSameDeviceName(SARVO_CLIENT_DEVICE_TYPE_MICROPHONE, two,
                                                  "MICROPHONE (2- logitech usb headset)"));
}

TEST_F(DeviceDetailTest, InstanceNameFollowsTheDigitOrder)
{
    // The instance name is the text after a digit from 1 to 9, a dash and a blank, up to the
    // closing parenthesis or, as in the Open case, to the end of the text. A 0 is no instance
    // number, and a name without a tag leaves the result empty.
    struct Case
    {
        const char *name;
        bool has;
        const char *instance;
    } cases[] = {
        {"Speakers (2- X Headset)", true, "X Headset"},
        {"A 9- B (1- C)", true, "C"},  // digit 1 is tried before 9
        {"Mic (4- Open", true, "Open"},
        {"Plain name", false, ""},
        {"Mic (0- Zero)", false, ""},
    };
    for (const Case &c : cases) {
        std::string instance;
        EXPECT_EQ(DeviceSelectionDBGetInstanceName(c.name, &instance) != 0, c.has) << c.name;
        EXPECT_EQ(instance, c.instance) << c.name;
    }
    std::string instance;
    // There is no closing parenthesis, so the instance would run for all 200 characters; it is cut
    // to 127, the longest device name.
    ASSERT_TRUE(DeviceSelectionDBGetInstanceName(("(1- " + std::string(200, 'x')).c_str(), &instance));
    EXPECT_EQ(instance.size(), 127u);
}

TEST_F(DeviceDetailTest, RecordIdentity)
{
    // Cameras are matched by name without case and their ids are ignored, so ids 1 and 2 can be
    // one camera while a shared id 1 does not join two names. The two microphones named USB Audio
    // Device are told apart by id. Records of different types are different devices even when name
    // and id agree.
    struct Case
    {
        DeviceDetail a, b;
        bool same;
    } cases[] = {
        {Mic("USB Audio Device", "id-1"), Mic("USB Audio Device", "id-1"), true},
        {Mic("USB Audio Device", "id-1"), Mic("USB Audio Device", "ID-1"), false},  // exact ids for records
        {Mic("USB Audio Device", "id-1"), Mic("USB Audio Device", "id-2"), false},
        {Spk("Headset", "1"), Mic("Headset", "1"), false},
        {Cam("Cam", "1"), Spk("Cam", "1"), false},
        {Cam("Front Camera", "1"), Cam("front camera", "2"), true},
        {Cam("Front Camera", "1"), Cam("Back Camera", "1"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceDetailIsSameDevice(&c.a, &c.b) != 0, c.same) << c.a.name << "/" << c.b.name;

    // By name and id the ids compare without case, and all four texts count.
    const ZelUint32 mic = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    EXPECT_TRUE(DeviceSelectionIsSameDeviceByNameAndId(mic, "USB Audio Device", "id-1", "USB Audio Device", "ID-1"));
    EXPECT_FALSE(DeviceSelectionIsSameDeviceByNameAndId(mic, "USB Audio Device", "id-1", "USB Audio Device", "id-2"));
    EXPECT_TRUE(DeviceSelectionIsSameDeviceByNameAndId(mic, "Headset", "abc", "HEADSET", "ABC"));
    EXPECT_FALSE(DeviceSelectionIsSameDeviceByNameAndId(mic, "Headset", "abc", "Other", "abc"));
    // Two empty ids do not count as equal, although the names are.
    EXPECT_FALSE(DeviceSelectionIsSameDeviceByNameAndId(mic, "Headset", "", "Headset", ""));
}

TEST_F(DeviceDetailTest, SetComparisonAndUnion)
{
    const DeviceDetail a = Cam("Cam A", "1"), b = Cam("Cam B", "2"), c = Cam("Cam C", "3");
    // The result describes the candidate against the existing set: 1 for the same devices in any
    // order, 2 for a part of them, 3 for all of them and more, and 4 when each side has a device
    // the other lacks, as with {A, B} and {A, C}. Two empty sets are equal.
    struct Case
    {
        ZelVector_DeviceDetail existing, candidate;
        ZelUint32 result;
    } cases[] = {
        {{a, b}, {a}, 2}, {{a}, {a, b}, 3}, {{a, b}, {a, c}, 4}, {{a, b}, {b, a}, 1}, {{a}, {b, c}, 4}, {{}, {}, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(DeviceSelectionCompareDeviceSets(&k.existing, &k.candidate), k.result)
            << k.existing.size() << "/" << k.candidate.size();
    // A missing list gives 0, which keeps it apart from the 1 of two empty lists.
    EXPECT_EQ(DeviceSelectionCompareDeviceSets(nullptr, &cases[0].existing), 0u);

    ZelVector_DeviceDetail ab = {a, b}, bc = {b, c}, onlyA = {a}, result;
    // B is in both lists but enters the union once, so 2 + 2 devices give 3. The devices of the
    // first list come first, then the new ones of the second.
    EXPECT_TRUE(CreateVectorUnionSet(&ab, &bc, &result));
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0].name, "Cam A");
    EXPECT_EQ(result[2].name, "Cam C");
    // The union of a list with its own subset adds nothing.
    EXPECT_FALSE(CreateVectorUnionSet(&onlyA, &ab, &result));
    // A false return still fills the result: the three devices of the call before are replaced by
    // two.
    EXPECT_EQ(result.size(), 2u);
}

TEST_F(DeviceDetailTest, MostPreferredDeviceFollowsTheTableOrder)
{
    ZelVector_DeviceDetail audio = {Mic("Plain", "0"), Mic("Mic (Logitech USB Headset)", "1"),
                                    Mic("Mic (Microsoft LifeChat LX-3000)", "2")};
    // The later entry wins, index 2 over index 1, so the rank comes from the table of known models
    // and not from the position in the list.
    EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(&audio, SARVO_CLIENT_DEVICE_TYPE_MICROPHONE), 2u);
    // For audio the recommended bit is needed as well as a known name: once it is cleared, the
    // same three names give 30, no device.
    for (DeviceDetail &d : audio) d.properties &= ~DEVICE_PROPERTY_RECOMMENDED;
    EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(&audio, SARVO_CLIENT_DEVICE_TYPE_MICROPHONE), 30u);
    ZelVector_DeviceDetail cams = {Cam("Generic", "0"), Cam("Logitech Webcam C930e", "1"),
                                   Cam("Microsoft LifeCam Studio", "2")};
    EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(&cams, SARVO_CLIENT_DEVICE_TYPE_CAMERA), 2u);
    ZelVector_DeviceDetail empty;
    EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(&empty, SARVO_CLIENT_DEVICE_TYPE_CAMERA), 30u);
    // The model name is found inside the longer name the system shows for the speaker.
    EXPECT_TRUE(DeviceSelectionIsEchoCancellationHeadset("Speakers (Logitech ClearChat Comfort USB)"));
    EXPECT_FALSE(DeviceSelectionIsEchoCancellationHeadset(""));
}

TEST_F(DeviceDetailTest, DeviceTexts)
{
    // A device text needs a name, an id and exactly one known type letter. A selected-device text
    // needs only the name and the id part, even an empty one, because the caller supplies the
    // type; its letter may be missing or wrong. Without a name or without the id part both forms
    // are refused.
    struct Case
    {
        const char *text;
        bool device;    // parses as a device text
        bool selected;  // parses as a selected-device text
        ZelUint32 properties;
    } cases[] = {
        {"Cam:DevId=123:DevType=V", true, true, 0},
        {"Cam:DevId=123:DevType=X", false, true, 0},
        {"Cam:DevId=123", false, true, 0},
        {"Spk:DevId=9:DevType=S", true, true, DEVICE_PROPERTY_SPEAKER},
        {"Logitech USB Headset:DevId=9:DevType=M", true, true,
         DEVICE_PROPERTY_MICROPHONE | DEVICE_PROPERTY_RECOMMENDED},
        {"Cam:DevId=123:DevType=VV", false, true, 0},
        {"Cam:DevId=:DevType=V", false, true, 0},
        {":DevId=1:DevType=V", false, false, 0},
        {"Cam", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case &c : cases) {
        DeviceDetail d;
        EXPECT_EQ(DeviceSelectionGetDeviceDetailFromText(c.text, &d) != 0, c.device) << c.text;
        // The properties column counts only for texts that parse; the 0 in the refused rows is
        // never compared. For a camera 0 is the real value, since that type has no bit of its own.
        if (c.device) {
            EXPECT_EQ(d.properties, c.properties) << c.text;
        }
        DeviceDetail s;
        EXPECT_EQ(GetUserSelectedDeviceDetailFromText(c.text, &s, SARVO_CLIENT_DEVICE_TYPE_CAMERA) != 0, c.selected)
            << c.text;
    }
    // Both sides of the name limit: 127 characters are accepted, and one more makes the whole text
    // refused instead of cutting the name.
    for (size_t length : {127u, 128u}) {
        const std::string text = std::string(length, 'n') + ":DevId=1:DevType=V";
        DeviceDetail d;
        EXPECT_EQ(DeviceSelectionGetDeviceDetailFromText(text.c_str(), &d) != 0, length == 127) << length;
    }
    // Written texts read back to the same record.
    for (const DeviceDetail &d : {Cam("Cam", "123"), Spk("Speakers (X)", "{0.0.0}"), Mic("Logitech USB Headset", "m")}) {
        std::string text;
        ASSERT_TRUE(DeviceSelectionGetTextFromDeviceDetail(&d, &text));
        DeviceDetail back;
        ASSERT_TRUE(DeviceSelectionGetDeviceDetailFromText(text.c_str(), &back)) << text;
        EXPECT_EQ(back.name, d.name);
        EXPECT_EQ(back.id, d.id);
        // The type letter restores the type bit and the name restores the recommended bit; neither
        // bit is written into the text as a number.
        EXPECT_EQ(back.properties, d.properties);
    }
    // The round trip above would also pass if writer and reader changed together; this fixes the
    // written form itself, with S for a speaker.
    EXPECT_EQ([] {
        std::string t;
        DeviceDetail d = Spk("S", "7");
        DeviceSelectionGetTextFromDeviceDetail(&d, &t);
        return t;
    }(), "S:DevId=7:DevType=S");
}

}  // namespace
