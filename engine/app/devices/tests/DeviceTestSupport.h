// Building device records in tests.
#ifndef DEVICE_TEST_SUPPORT_H
#define DEVICE_TEST_SUPPORT_H

#include <string>

#include "DeviceDetail.h"

inline DeviceDetail Make(ZelUint32 type, const std::string &name, const std::string &id)
{
    DeviceDetail d;
    d.name = name;
    d.id = id;
    d.properties = DeviceDetailTypeBits(type);
    return d;
}

#endif  // DEVICE_TEST_SUPPORT_H
