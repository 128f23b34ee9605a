// Built-in simple types and text conversions of the XML binding runtime.
//
// Numbers convert as the peers' 32-bit run-time library did: strtol and
// strtoul with base 0 on a 32-bit long, so a text out of range gives the
// nearest limit rather than whatever a 64-bit long would truncate to.
#include "ZelXsdSchema.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ZelBase64.h"
#include "ZelLog.h"
#include "ZelStr.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelInt32, ZelScalarOps<ZelInt32>)
ZEL_VECTOR_DEFINE_EQUAL(ZelInt32)
ZEL_VECTOR_DEFINE(ZelInt64, ZelScalarOps<ZelInt64>)
ZEL_VECTOR_DEFINE_EQUAL(ZelInt64)
ZEL_VECTOR_DEFINE(ZelBool, ZelScalarOps<ZelBool>)
ZEL_VECTOR_DEFINE_EQUAL(ZelBool)

namespace {

ZelInt32 Category()
{
    return ZelLogCategoryFind("ZelXsdParser");
}

// Up to nine decimal digits without a leading zero, the usual text of a
// protocol number, read without the library's base detection; false for any
// other text, which the library reads.
inline bool ShortDecimal(const char *text, ZelUint32 *value)
{
    if (text[0] < '1' || text[0] > '9')
        return false;
    ZelUint32 v = 0;
    int digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits)
    {
        if (digits == 9)
            return false;
        v = v * 10 + (ZelUint32)(text[digits] - '0');
    }
    if (text[digits] != '\0')
        return false;
    *value = v;
    return true;
}

ZelUint32 Strtoul32(const char *text)
{
    ZelUint32 quick;
    if (ShortDecimal(text, &quick))
        return quick;
    const char *s = text;
    while (isspace((unsigned char)*s))
        ++s;
    bool negative = *s == '-';
    errno = 0;
    unsigned long long v = strtoull(text, NULL, 0);
    if (errno == ERANGE)
        return 0xFFFFFFFFu;
    unsigned long long magnitude = negative ? 0ull - v : v;
    if (magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    return negative ? (ZelUint32)(0u - (ZelUint32)magnitude) : (ZelUint32)magnitude;
}

ZelBool AcceptAll(const ZelXsdFacets *, const void *)
{
    return ZEL_TRUE;
}

ZelBool ValidateBoolean(const ZelXsdFacets *, const void *value)
{
    return *(const ZelUint8 *)value <= 1 ? ZEL_TRUE : ZEL_FALSE;
}

void *ConstructString(void *value, ZelAllocator *allocator)
{
    ZelString *s = ZelStringConstructDefault((ZelString *)value, allocator);
    if (!ZelStringReserve(s, 80))
    {
        ZelStringDestruct(s);
        return NULL;
    }
    return s;
}

void *ConstructDataBuffer(void *value, ZelAllocator *)
{
    memset(value, 0, sizeof(ZelDataBuffer));
    return value;
}

}  // namespace

// Conversions ------------------------------------------------------------------

void ZelStringConvXml2C(ZelString *value, const char *text)
{
    if (ZelStringAssignCStr(value, text) == NULL)
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, Category(), __FILE__, __LINE__, "ZelStringConvXml2C",
                     "Error in data conversion to string.");
}

void ZelBoolConvXml2C(ZelUint8 *value, const char *text)
{
    // XML Schema's boolean has the lexical forms true, false, 1 and 0; the
    // peers also send TRUE and True.
    *value = (ZelStrCaseCmp(text, "true") == 0 || strcmp(text, "1") == 0) ? 1 : 0;
}

void ZelIntConvXml2C(ZelInt32 *value, const char *text)
{
    ZelUint32 quick;
    if (ShortDecimal(text, &quick))
    {
        *value = (ZelInt32)quick;
        return;
    }
    long long v = strtoll(text, NULL, 0);
    if (v > INT32_MAX)
        v = INT32_MAX;
    else if (v < INT32_MIN)
        v = INT32_MIN;
    *value = (ZelInt32)v;
}

void ZelInt64ConvXml2C(ZelInt64 *value, const char *text)
{
    *value = (ZelInt64)strtoll(text, NULL, 10);
}

void ZelUintConvXml2C(ZelUint32 *value, const char *text)
{
    *value = Strtoul32(text);
}

void ZelUint16ConvXml2C(ZelUint16 *value, const char *text)
{
    *value = (ZelUint16)Strtoul32(text);
}

void ZelUint64ConvXml2C(ZelUint64 *value, const char *text)
{
    *value = (ZelUint64)strtoull(text, NULL, 10);
}

void ZelDataBufferConvXml2C(ZelDataBuffer *value, const char *text)
{
    size_t length = strlen(text);
    ZelDataBuffer decoded;
    if (length == 0)
    {
        ZelDataBufferConstruct(&decoded, 0, NULL);
        ZelDataBufferAssign(value, &decoded);
        ZelDataBufferDestruct(&decoded);
        return;
    }
    ZelAllocator *allocator = value->block != NULL ? value->block->allocator : ZelAllocatorGetDefault();
    // Three bytes per group of four characters, and room for the partial
    // group of a text that turns out not to be base64.
    ZelUint64 capacity = (ZelUint64)(length / 4) * 3 + 3;
    ZelUint32 decodedLength = 0;
    if (allocator == NULL || capacity >= 0xFFFFFFFFull / 8 ||
        ZelDataBufferConstruct(&decoded, (ZelUint32)capacity, allocator) == NULL)
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, Category(), __FILE__, __LINE__, "ZelDataBufferConvXml2C",
                     "Error in mem alloc.");
        return;
    }
    if (!ZelBase64Decode(text, ZelDataBufferGetData(&decoded), &decodedLength))
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, Category(), __FILE__, __LINE__, "ZelDataBufferConvXml2C",
                     "Error while decoding base64Binary");
        ZelDataBufferDestruct(&decoded);
        return;
    }
    ZelDataBufferSetLength(&decoded, decodedLength);
    ZelDataBufferAssign(value, &decoded);
    ZelDataBufferDestruct(&decoded);
}

// Members -------------------------------------------------------------------------

void *ZelXsdScalarConstructDefault(void *member, ZelAllocator *)
{
    return member;
}

void *ZelXsdScalarConstructDefaultRef(void *member, ZelAllocator *)
{
    return member;
}

void *ZelXsdScalarDestruct(void *member)
{
    return member;
}

ZelString *ZelXsdStringConstructDefault(ZelString *member, ZelAllocator *allocator)
{
    return ZelStringConstructDefault(member, allocator);
}

// Built-in types -------------------------------------------------------------------

static void ConvertString(void *value, const char *text)
{
    ZelStringConvXml2C((ZelString *)value, text);
}
static void ConvertBool(void *value, const char *text)
{
    ZelBoolConvXml2C((ZelUint8 *)value, text);
}
static void ConvertInt(void *value, const char *text)
{
    ZelIntConvXml2C((ZelInt32 *)value, text);
}
static void ConvertInt64(void *value, const char *text)
{
    ZelInt64ConvXml2C((ZelInt64 *)value, text);
}
static void ConvertUint(void *value, const char *text)
{
    ZelUintConvXml2C((ZelUint32 *)value, text);
}
static void ConvertUint16(void *value, const char *text)
{
    ZelUint16ConvXml2C((ZelUint16 *)value, text);
}
static void ConvertUint64(void *value, const char *text)
{
    ZelUint64ConvXml2C((ZelUint64 *)value, text);
}
static void ConvertBase64(void *value, const char *text)
{
    ZelDataBufferConvXml2C((ZelDataBuffer *)value, text);
}

const ZelXsdSimpleTypeOps ZelXsdStringOps = {"string", AcceptAll, ConvertString, ConstructString};
const ZelXsdSimpleTypeOps ZelXsdBooleanOps = {"boolean", ValidateBoolean, ConvertBool, NULL};
const ZelXsdSimpleTypeOps ZelXsdIntOps = {"signed 32-bit integer", AcceptAll, ConvertInt, NULL};
const ZelXsdSimpleTypeOps ZelXsdInt64Ops = {"signed 64-bit integer", AcceptAll, ConvertInt64, NULL};
const ZelXsdSimpleTypeOps ZelXsdUintOps = {"unsigned 32-bit integer", AcceptAll, ConvertUint, NULL};
const ZelXsdSimpleTypeOps ZelXsdUint16Ops = {"unsigned 16-bit integer", AcceptAll, ConvertUint16, NULL};
const ZelXsdSimpleTypeOps ZelXsdUint64Ops = {"unsigned 64-bit integer", AcceptAll, ConvertUint64, NULL};
const ZelXsdSimpleTypeOps ZelXsdBase64Ops = {"base64 encoded binary data", AcceptAll, ConvertBase64,
                                             ConstructDataBuffer};

#define ZEL_XSD_BUILTIN(variable, text, ops) \
    const ZelXsdType variable = {text, NULL, NULL, NULL, 0, NULL, NULL, NULL, &ops, NULL}

ZEL_XSD_BUILTIN(ZelXsdTypeString, "string", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeNormalizedString, "normalizedString", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeToken, "string", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeAnyUri, "anyURI", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeAnyType, "anyType", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeBoolean, "boolean", ZelXsdBooleanOps);
ZEL_XSD_BUILTIN(ZelXsdTypeDuration, "duration", ZelXsdStringOps);
ZEL_XSD_BUILTIN(ZelXsdTypeInteger, "positiveInteger", ZelXsdIntOps);
ZEL_XSD_BUILTIN(ZelXsdTypeInt, "positiveInteger", ZelXsdIntOps);
ZEL_XSD_BUILTIN(ZelXsdTypeLong, "positiveInteger", ZelXsdInt64Ops);
ZEL_XSD_BUILTIN(ZelXsdTypeUnsignedInt, "positiveInteger", ZelXsdUintOps);
ZEL_XSD_BUILTIN(ZelXsdTypeUnsignedShort, "unsignedShort", ZelXsdUint16Ops);
ZEL_XSD_BUILTIN(ZelXsdTypePositiveInteger, "positiveInteger", ZelXsdUintOps);
ZEL_XSD_BUILTIN(ZelXsdTypeUnsignedLong, "64bit unsigned integer", ZelXsdUint64Ops);
ZEL_XSD_BUILTIN(ZelXsdTypeBase64Binary, "base64 encoded binary data", ZelXsdBase64Ops);
ZEL_XSD_BUILTIN(ZelXsdTypeNmToken, "NM Token", ZelXsdStringOps);
