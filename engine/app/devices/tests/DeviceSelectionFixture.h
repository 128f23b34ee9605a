// The device-selection manager over a private configuration, with a
// stand-in for the operating system's default devices and helpers that build
// engine lists.
#ifndef DEVICE_SELECTION_FIXTURE_H
#define DEVICE_SELECTION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../config/tests/ConfigTestSupport.h"
#include "SarvoClientDeviceSelectionDB.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "DeviceTestSupport.h"
#include "SarvoClientDefaultSystemDevice.h"

namespace devseltest {

constexpr ZelUint32 kSpeaker = SARVO_CLIENT_DEVICE_TYPE_SPEAKER;
constexpr ZelUint32 kMicrophone = SARVO_CLIENT_DEVICE_TYPE_MICROPHONE;
constexpr ZelUint32 kCamera = SARVO_CLIENT_DEVICE_TYPE_CAMERA;
constexpr ZelUint32 kNone = DEVICE_SELECTION_NO_DEVICE;

// The operating system's defaults as the stand-in reports them; an empty
// name means no default.
inline DeviceDetail gDefaultMicrophone, gDefaultSpeaker;

inline ZelBool FakeDefault(ZelUint32 type, void *, std::string *name, std::string *id, ZelBool)
{
    const DeviceDetail &d = type == kMicrophone ? gDefaultMicrophone : gDefaultSpeaker;
    if (d.name.empty()) return ZEL_FALSE;
    *name = d.name;
    *id = d.id;
    return ZEL_TRUE;
}

inline std::string SelectedName(ZelUint32 type)
{
    std::string name;
    return DeviceSelectionManagerGetSelectedDeviceName(type, &name) ? name : "-";
}

class DeviceSelectionFixture : public ConfigFolders
{
  protected:
    void SetUp() override
    {
        ConfigFolders::SetUp();
        Start();
        allocator_ = ZelAllocatorGetDefault();
        DeviceSelectionManagerUninitialize(allocator_);
        gDefaultMicrophone = DeviceDetail();
        gDefaultSpeaker = DeviceDetail();
        SarvoClientSetOsDefaultDeviceQuery(FakeDefault);
        const ZelInt32 on[2] = {1, 1};
        SarvoClientPrivateSetDeviceSelectionPreference(on);
    }
    void TearDown() override
    {
        DeviceSelectionManagerUninitialize(allocator_);
        SarvoClientSetOsDefaultDeviceQuery(nullptr);
        ConfigFolders::TearDown();
    }
    // Starts with empty lists ready to take engine lists.
    void Ready() { ASSERT_TRUE(DeviceSelectionManagerInitialize(allocator_, ZEL_TRUE)); }
    bool Take(const SdkDeviceList &record, bool retain = false, bool force = false, bool useRecord = false)
    {
        return DeviceSelectionManagerSetNewDeviceList(allocator_, &record, useRecord, ZEL_FALSE, retain, ZEL_FALSE,
                                                      force, nullptr);
    }
    ZelAllocator *allocator_ = nullptr;
};

}  // namespace devseltest

#endif  // DEVICE_SELECTION_FIXTURE_H
