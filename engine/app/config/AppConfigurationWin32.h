// The registry layer of the configuration store: the value primitives that
// turn the store's kinds into registry data and back, under a root and key
// path, under the settings key or below it (AppConfigurationWin32.cpp).
#ifndef APP_CONFIGURATION_WIN32_H
#define APP_CONFIGURATION_WIN32_H

#include <string>

#include "ZelAllocator.h"
#include "ZelTypes.h"

// Kind codes of the registry primitives.
#define APP_CONFIG_TYPE_LIST 0u
#define APP_CONFIG_TYPE_STRING 1u
#define APP_CONFIG_TYPE_UNSIGNED 2u
#define APP_CONFIG_TYPE_BOOLEAN 3u
#define APP_CONFIG_TYPE_BINARY 4u

// Root codes of the registry primitives; any other code is HKEY_CURRENT_USER.
#define APP_CONFIG_ROOT_CLASSES 0
#define APP_CONFIG_ROOT_CURRENT_USER 1
#define APP_CONFIG_ROOT_LOCAL_MACHINE 2
#define APP_CONFIG_ROOT_USERS 3

// Primitives. member: type 0 std::vector<std::string>*, 1 std::string*, 2 ZelUint32*, 3 ZelUint8*.

ZelBool AppConfigurationSetValueWithPath(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                         const void *member, ZelAllocator *allocator);
ZelBool AppConfigurationQueryValueWithPath(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                           void *member, ZelAllocator *allocator);
ZelBool AppConfigurationSetValueWithPath_(ZelInt32 root, const char *keyPath, const char *valueName, ZelUint32 type,
                                          const void *member, ZelAllocator *allocator);
ZelBool AppConfigurationQueryValueWithPath_(ZelInt32 root, const char *keyPath, const char *valueName,
                                            ZelUint32 type, void *member, ZelAllocator *allocator);
ZelBool AppConfigurationSetValue_(const char *valueName, ZelUint32 type, const void *member, ZelAllocator *allocator);
ZelBool AppConfigurationQueryValue_(const char *valueName, ZelUint32 type, void *member, ZelAllocator *allocator);
ZelBool AppConfigurationSetValueWithSubPath_(const char *subPath, const char *valueName, ZelUint32 type,
                                             const void *member, ZelAllocator *allocator);
ZelBool AppConfigurationQueryValueWithSubPath_(const char *subPath, const char *valueName, ZelUint32 type,
                                               void *member, ZelAllocator *allocator);
ZelBool AppConfigurationSetValueWithLength_(const char *valueName, ZelUint32 type, const ZelUint8 *bytes,
                                            ZelUint32 length, ZelAllocator *allocator);
// Reads the value when its stored size is at most *length; *length is always
// set to the stored size (0 when absent).
ZelBool AppConfigurationQueryValueWithLength_(const char *valueName, ZelUint32 type, ZelUint8 *buffer,
                                              ZelUint32 *length, ZelAllocator *allocator);
// The settings key path: the product key path followed directly by "2.0".
std::string AppConfigurationSettingsKeyPath(void);

#endif  // APP_CONFIGURATION_WIN32_H
