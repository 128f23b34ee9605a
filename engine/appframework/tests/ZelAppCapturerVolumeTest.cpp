// The microphone's master volume on the audio endpoint stand-in.
#include <gtest/gtest.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelAudioTestSupport.h"
#include "ZelDevicesTestSupport.h"

namespace {

namespace ma = media::audio;
using audiotest::Endpoint;

// Opens a microphone on one audio endpoint that the test describes, with the volume and the
// device's answers set in advance. The endpoint list is reset before and after each test, so no
// test sees another's endpoint.
class AppCapturerVolumeTest : public devtest::DevicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(os_.ok());
        ZelAppFrameworkGetLogCategory();
        ma::ResetForTesting();
        devtest::DevicesTest::SetUp();
    }
    void TearDown() override
    {
        // Destructs the microphone only if its construction succeeded, and does so before the base
        // class and the endpoints are torn down.
        if (open_)
            ZelAudioCapturerDestruct(&mic_);
        devtest::DevicesTest::TearDown();
        ma::ResetForTesting();
    }
    ZelAudioCapturer *Open(ma::EndpointSpec endpoint)
    {
        // The endpoint has to be there before the capturer is constructed, and its id must be the
        // {m1} used below. Tests can still change the description up to this call.
        ma::AddEndpointForTesting(endpoint);
        open_ = ZelAudioCapturerConstruct(&mic_, "Mic", "{m1}", "Maker", nullptr, ZEL_FALSE, ZEL_FALSE,
                                          ZelAllocatorGetDefault()) != nullptr;
        return open_ ? &mic_ : nullptr;
    }
    zeltest::OsScope os_;
    ZelAudioCapturer mic_;
    bool open_ = false;
};

}  // namespace

TEST_F(AppCapturerVolumeTest, ChangedAndRead)
{
    ZelAudioCapturer *mic = Open(Endpoint(ma::eCapture, u"{m1}", u"Mic"));
    ASSERT_NE(nullptr, mic);
    EXPECT_TRUE(ZelAppSetMicrophoneMasterVolume(mic, 40));
    // The application works in percent and the endpoint in a fraction from 0 to 1, so 40 becomes
    // 0.4.
    EXPECT_FLOAT_EQ(0.4f, ma::VolumeForTesting(u"{m1}"));
    EXPECT_EQ(Messages(ZEL_LOG_LEVEL_DEBUG, "Master volume changed for"),
              std::vector<std::string>{"Master volume changed for audio device(Mic) to 40"});
    ZelUint32 volume = 0;
    EXPECT_TRUE(ZelAppGetMicrophoneMasterVolume(mic, &volume));
    EXPECT_EQ(40u, volume);

    EXPECT_FALSE(ZelAppSetMicrophoneMasterVolume(nullptr, 40));
    EXPECT_FALSE(ZelAppGetMicrophoneMasterVolume(nullptr, &volume));
    // Setting and reading with a null capturer log the same text, hence two messages.
    EXPECT_EQ(2u, Messages(ZEL_LOG_LEVEL_WARNING, "Invalid audio capturer - cann't set master volume").size());
}

TEST_F(AppCapturerVolumeTest, RefusedChangesReadTheVolumeBack)
{
    ma::EndpointSpec endpoint = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    // Makes the device refuse volume calls, so both the change and the read fail.
    endpoint.volumeResult = media::E_FAIL;
    ZelAudioCapturer *mic = Open(endpoint);
    ASSERT_NE(nullptr, mic);
    EXPECT_FALSE(ZelAppSetMicrophoneMasterVolume(mic, 40));
    // Starts at 7 to show that a failed read still writes the output, and sets it to 0.
    ZelUint32 volume = 7;
    EXPECT_FALSE(ZelAppGetMicrophoneMasterVolume(mic, &volume));
    EXPECT_EQ(0u, volume);
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Attempt to read master volume failed for audio device(Mic)").empty());
    // Whichever step the device refused, the volume could not be read back.
    EXPECT_FALSE(Messages(ZEL_LOG_LEVEL_INFO, "Reading Master volume is failed for audio device(Mic)").empty());
}

TEST_F(AppCapturerVolumeTest, ZeroVolumeReadsAsZero)
{
    ma::EndpointSpec endpoint = Endpoint(ma::eCapture, u"{m1}", u"Mic");
    endpoint.volume = 0.0f;
    ZelAudioCapturer *mic = Open(endpoint);
    ASSERT_NE(nullptr, mic);
    ZelUint32 volume = 7;
    // Here 0 is a real reading. The output alone looks like that of a failed read; the return
    // value tells them apart.
    EXPECT_TRUE(ZelAppGetMicrophoneMasterVolume(mic, &volume));
    EXPECT_EQ(0u, volume);
}
