// Building device records in tests.
#ifndef DEVICE_TEST_SUPPORT_H
#define DEVICE_TEST_SUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "DeviceDetail.h"
#include "SarvoClientDeviceSelectionManager.h"

// Builds device data for tests in layers: Make turns a type, name and id into a device, Known
// marks such a device as recommended, and Record packs devices into the SDK's list form.
inline DeviceDetail Make(ZelUint32 type, const std::string &name, const std::string &id)
{
    DeviceDetail d;
    d.name = name;
    d.id = id;
    d.properties = DeviceDetailTypeBits(type);
    return d;
}

inline DeviceDetail Known(ZelUint32 type, const std::string &name, const std::string &id)
{
    DeviceDetail d = Make(type, name, id);
    d.properties |= DEVICE_PROPERTY_RECOMMENDED;
    return d;
}

inline SdkDeviceList Record(ZelUint32 type, const std::vector<DeviceDetail> &devices, ZelInt32 selected = -1)
{
    SdkDeviceList record;
    // Clearing gives the loop a count of 0 to start from. The caller must pass no more devices
    // than entries can hold.
    memset(&record, 0, sizeof record);
    record.type = type;
    for (const DeviceDetail &d : devices) SdkDeviceListSetEntry(&record.entries[record.count++], &d);
    record.selectedIndex = selected;
    return record;
}

#endif  // DEVICE_TEST_SUPPORT_H
