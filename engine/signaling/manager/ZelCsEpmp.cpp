#include "ZelCsEpmp.h"

#include <string.h>

#include "ZelAllocator.h"
#include "ZelCsContactMgr.h"
#include "ZelTransport.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelXmlParser.h"

namespace {

const char kVersion[] = "1.6.2";

ZelInt32 s_refCount = 0;
ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;
ZelString s_versionStr;
const char *s_versionText = "";
ZelUint32 s_version[4];
ZelUint32 s_mode = 0;

// The last two pairs are the connection and contact manager modules, which
// the protocol client stands on.
const ZelInitTablePair s_epmpInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelXmlParserInitialize, ZelXmlParserUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
    {ZelCsContactMgrInitialize, ZelCsContactMgrUninitialize},
};
const ZelUint32 kTableSize = sizeof(s_epmpInitTable) / sizeof(s_epmpInitTable[0]);

ZelBool ParseModuleVersion()
{
    return ZelCsEpmpParseVersion(&s_versionStr, &s_version[0], &s_version[1], &s_version[2], &s_version[3]);
}

// Leading decimal digits of text[begin, end), 0 when there are none.
ZelUint32 Field(const char *text, size_t begin, size_t end)
{
    ZelUint32 value = 0;
    for (size_t i = begin; i < end && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + (ZelUint32)(text[i] - '0');
    return value;
}

}  // namespace

ZelBool ZelCsEpmpInitialize(void)
{
    if (!ZelInitTableInitializeRefCounted(s_epmpInitTable, kTableSize, &s_refCount))
        return ZEL_FALSE;
    if (s_refCount != 1)
        return ZEL_TRUE;
    // Registered on every first start: the log forgets categories when it stops.
    s_category = ZelLogRegisterCategory("ZelCsEpmp", "Conference Server EPMP");
    s_versionText = kVersion;
    if (ZelStringConstructCStr(&s_versionStr, kVersion, ZelAllocatorGetDefault()) == NULL)
    {
        ZelInitTableUninitializeRefCounted(s_epmpInitTable, kTableSize, &s_refCount);
        return ZEL_FALSE;
    }
    if (!ParseModuleVersion())
    {
        ZelStringDestruct(&s_versionStr);
        ZelInitTableUninitializeRefCounted(s_epmpInitTable, kTableSize, &s_refCount);
        return ZEL_FALSE;
    }
    s_mode = 0;
    return ZEL_TRUE;
}

void ZelCsEpmpUninitialize(void)
{
    if (s_refCount == 1)
    {
        ZelStringDestruct(&s_versionStr);
        s_versionText = "";
    }
    ZelInitTableUninitializeRefCounted(s_epmpInitTable, kTableSize, &s_refCount);
}

ZelInt32 ZelCsEpmpGetLogCategory(void)
{
    return s_category;
}

const ZelString *ZelCsEpmpGetVersionStr(void)
{
    return &s_versionStr;
}

const char *ZelCsEpmpGetVersionCStr(void)
{
    return s_versionText;
}

void ZelCsEpmpGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth)
{
    ZelUint32 *out[4] = {major, minor, third, fourth};
    for (int i = 0; i < 4; ++i)
        if (out[i] != NULL)
            *out[i] = s_version[i];
}

ZelBool ZelCsEpmpSetCompatibilityMode(ZelUint32 mode)
{
    if (mode == s_mode)
        return ZEL_TRUE;
    const char *text;
    switch (mode)
    {
    case 0:
        text = kVersion;
        break;
    case 204:
        text = "1.05";
        break;
    case 214:
        text = "1.06";
        break;
    default:
        return ZEL_FALSE;
    }
    if (ZelStringAssignCStr(&s_versionStr, text) == NULL)
        return ZEL_FALSE;
    ParseModuleVersion();
    s_mode = mode;
    s_versionText = ZelStringCStr(&s_versionStr);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, s_category, "EPMP compatibility mode set to %u.", mode);
    return ZEL_TRUE;
}

ZelUint32 ZelCsEpmpGetCompatibilityMode(void)
{
    return s_mode;
}

ZelBool ZelCsEpmpOverrideVersionStr(ZelUint32 value)
{
    const char *text;
    if (value == 0)
        text = kVersion;
    else if (value == 214)
        text = "1.06";
    else
        return ZEL_FALSE;
    if (ZelStringAssignCStr(&s_versionStr, text) == NULL)
        return ZEL_FALSE;
    ParseModuleVersion();
    s_versionText = text;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, s_category, "EPMP version string override: %u", value);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpParseVersion(const ZelString *version, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                              ZelUint32 *fourth)
{
    if (version == NULL)
        return ZEL_FALSE;
    ZelUint32 *out[4] = {major, minor, third, fourth};
    for (int i = 0; i < 4; ++i)
        if (out[i] != NULL)
            *out[i] = 0;
    const char *text = ZelStringCStr(version);
    if (text == NULL)
        text = "";
    size_t length = strlen(text);
    size_t begin = 0;
    for (int i = 0; i < 4; ++i)
    {
        const char *dot = strchr(text + begin, '.');
        size_t end = dot != NULL ? (size_t)(dot - text) : length;
        if (end == begin)
            return i == 0 ? ZEL_FALSE : ZEL_TRUE;  // an empty field ends the version
        if (out[i] != NULL)
            *out[i] = Field(text, begin, end);
        if (dot == NULL)
            return ZEL_TRUE;
        begin = end + 1;
    }
    return ZEL_TRUE;  // dots after the fourth field are ignored
}

ZelBool ZelCsEpmpVersionIsCompatible(const ZelString *version)
{
    ZelUint32 major, minor;
    if (!ZelCsEpmpParseVersion(version, &major, &minor, NULL, NULL))
        return ZEL_FALSE;
    return major == s_version[0] && minor == s_version[1] ? ZEL_TRUE : ZEL_FALSE;
}
