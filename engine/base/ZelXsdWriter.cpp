// XML writing functions of the binding runtime.
#include "ZelXsdWriter.h"

#include <string.h>

#include "ZelBase64.h"
#include "ZelXmlParser.h"

namespace {

inline bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

// Appends a run of bytes that need no escaping.
inline bool AppendRange(ZelString *output, const char *first, const char *last)
{
    return first == last || ZelStringAppendCStrLen(output, first, (ZelUint32)(last - first)) != NULL;
}

// True when the output ends with "]]", so that a ">" now would close a
// CDATA section that XML text must not contain.
inline bool EndsWithBrackets(const ZelString *output)
{
    ZelUint32 n = ZelStringLength(output);
    const char *d = ZelStringCStr(output);
    return n >= 2 && d[n - 1] == ']' && d[n - 2] == ']';
}

template <class T, class Write>
ZelBool WriteElement(const T *value, const char *name, const char *prefix, const char *nameSpace, ZelString *output,
                     Write write)
{
    if (!ZelXsdWriteStartTag(name, prefix, nameSpace, output))
        return ZEL_FALSE;
    if (!write(value, output))
        return ZEL_FALSE;
    return ZelXsdWriteEndTag(name, prefix, output);
}

bool WriteEscaped(const ZelString *value, ZelString *output)
{
    return ZelXsdWriteEscapedText(value, output) != ZEL_FALSE;
}

bool WriteRaw(const ZelString *value, ZelString *output)
{
    return ZelStringAppend(output, value) != NULL;
}

bool WriteBool(ZelUint32 value, ZelString *output)
{
    return value != 0 ? ZelStringAppendCStrLen(output, "true", 4) != NULL
                      : ZelStringAppendCStrLen(output, "false", 5) != NULL;
}

template <class V, class T, class Single>
ZelBool WriteList(const V *values, const char *name, const char *prefix, const char *nameSpace, ZelBool compact,
                  ZelString *output, Single single)
{
    for (const T *at = values->begin; at != values->end; ++at)
        single(at, name, prefix, nameSpace, compact, output);
    return ZEL_TRUE;
}

}  // namespace

ZelBool ZelXsdWriteStartTagBegin(const char *name, const char *prefix, const char *nameSpace, ZelString *output)
{
    if (Empty(name))
        return ZEL_TRUE;
    if (ZelStringAppendChar(output, '<') == NULL)
        return ZEL_FALSE;
    // The prefix goes wherever it is given, so that the start tag always
    // names the element as ZelXsdWriteEndTag closes it.
    if (!Empty(prefix) && (ZelStringAppendCStr(output, prefix) == NULL || ZelStringAppendChar(output, ':') == NULL))
        return ZEL_FALSE;
    if (ZelStringAppendCStr(output, name) == NULL)
        return ZEL_FALSE;
    if (!Empty(prefix) && !Empty(nameSpace))
    {
        if (ZelStringAppendCStrLen(output, " xmlns:", 7) == NULL || ZelStringAppendCStr(output, prefix) == NULL ||
            ZelStringAppendCStrLen(output, "=\"", 2) == NULL || ZelStringAppendCStr(output, nameSpace) == NULL ||
            ZelStringAppendChar(output, '"') == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelXsdWriteStartTag(const char *name, const char *prefix, const char *nameSpace, ZelString *output)
{
    if (Empty(name))
        return ZEL_TRUE;
    if (!ZelXsdWriteStartTagBegin(name, prefix, nameSpace, output))
        return ZEL_FALSE;
    return ZelStringAppendChar(output, '>') != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelXsdWriteEndTag(const char *name, const char *prefix, ZelString *output)
{
    if (Empty(name))
        return ZEL_TRUE;
    if (ZelStringAppendCStrLen(output, "</", 2) == NULL)
        return ZEL_FALSE;
    if (!Empty(prefix) && (ZelStringAppendCStr(output, prefix) == NULL || ZelStringAppendChar(output, ':') == NULL))
        return ZEL_FALSE;
    if (ZelStringAppendCStr(output, name) == NULL || ZelStringAppendChar(output, '>') == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelXsdWriteEscapedText(const ZelString *text, ZelString *output)
{
    const char *at = ZelStringCStr(text);
    const char *end = at + ZelStringLength(text);
    const char *run = at;
    for (; at != end; ++at)
    {
        const char *entity;
        ZelUint32 length;
        switch (*at)
        {
        case '"':
            entity = "&quot;";
            length = 6;
            break;
        case '&':
            entity = "&amp;";
            length = 5;
            break;
        case '<':
            entity = "&lt;";
            length = 4;
            break;
        case '>':
            if (!AppendRange(output, run, at))
                return ZEL_FALSE;
            run = at;
            if (!EndsWithBrackets(output))
                continue;
            entity = "&gt;";
            length = 4;
            break;
        default:
            if ((unsigned char)*at >= 0x20 && (unsigned char)*at < 0x80)
                continue;
            if ((unsigned char)*at >= 0x80)
            {
                // A byte that is not part of a character the reader takes
                // (faulty UTF-8, U+FFFE, U+FFFF) becomes U+FFFD, the
                // replacement character: the document stays readable.
                const ZelUint32 whole = ZelXmlCharacterLength(at, end);
                if (whole != 0)
                {
                    at += whole - 1;
                    continue;
                }
                entity = "\xEF\xBF\xBD";
                length = 3;
                break;
            }
            // XML 1.0 cannot carry the control characters other than tab,
            // line feed and carriage return, not even as references: a
            // document holding one is not well formed. They become blanks.
            if (*at == '\t' || *at == '\n' || *at == '\r')
                continue;
            entity = " ";
            length = 1;
            break;
        }
        if (!AppendRange(output, run, at) || ZelStringAppendCStrLen(output, entity, length) == NULL)
            return ZEL_FALSE;
        run = at + 1;
    }
    return AppendRange(output, run, end) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelXsdWriteRawElement(const ZelString *value, const char *name, const char *prefix, const char *nameSpace,
                              ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, WriteRaw);
}

ZelBool ZelXsdWriteStringElement(const ZelString *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, WriteEscaped);
}

ZelBool ZelXsdWriteIntElement(const ZelInt32 *value, const char *name, const char *prefix, const char *nameSpace,
                              ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, [](const ZelInt32 *v, ZelString *o) {
        return ZelStringAppendFormatted(o, "%d", (int)*v) != NULL;
    });
}

ZelBool ZelXsdWriteUintElement(const ZelUint32 *value, const char *name, const char *prefix, const char *nameSpace,
                               ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, [](const ZelUint32 *v, ZelString *o) {
        return ZelStringAppendFormatted(o, "%u", (unsigned)*v) != NULL;
    });
}

ZelBool ZelXsdWriteUint16Element(const ZelUint16 *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, [](const ZelUint16 *v, ZelString *o) {
        return ZelStringAppendFormatted(o, "%u", (unsigned)*v) != NULL;
    });
}

ZelBool ZelXsdWriteInt64Element(const ZelInt64 *value, const char *name, const char *prefix, const char *nameSpace,
                                ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, [](const ZelInt64 *v, ZelString *o) {
        return ZelStringAppendFormatted(o, "%lld", (long long)*v) != NULL;
    });
}

ZelBool ZelXsdWriteUint64Element(const ZelUint64 *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output, [](const ZelUint64 *v, ZelString *o) {
        return ZelStringAppendFormatted(o, "%llu", (unsigned long long)*v) != NULL;
    });
}

ZelBool ZelXsdWriteBoolElement(const ZelUint8 *value, const char *name, const char *prefix, const char *nameSpace,
                               ZelBool, ZelString *output)
{
    return WriteElement(value, name, prefix, nameSpace, output,
                        [](const ZelUint8 *v, ZelString *o) { return WriteBool(*v, o); });
}

ZelBool ZelXsdWriteBase64Element(const ZelDataBuffer *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool, ZelString *output)
{
    ZelUint32 length = ZelDataBufferGetLength(value);
    ZelUint64 size = ((ZelUint64)length + 2) / 3 * 4 + 1;
    ZelAllocator *allocator = ZelStringGetAllocator(output);
    if (allocator == NULL || size > ZelAllocatorGetMaxSize(allocator))
        return ZEL_FALSE;
    char *scratch = (char *)ZelAllocatorAllocate(allocator, (ZelUint32)size);
    if (scratch == NULL)
        return ZEL_FALSE;
    ZelBase64Encode(ZelDataBufferGetDataConst(value), length, scratch);
    ZelBool ok = ZelXsdWriteStartTag(name, prefix, nameSpace, output) &&
                 ZelStringAppendCStrLen(output, scratch, (ZelUint32)(size - 1)) != NULL;
    ZelAllocatorDeallocate(allocator, scratch, (ZelUint32)size);
    if (!ok)
        return ZEL_FALSE;
    return ZelXsdWriteEndTag(name, prefix, output);
}

ZelBool ZelXsdWriteRawElementList(const ZelVector_ZelString *values, const char *name, const char *prefix,
                                  const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelString, ZelString>(values, name, prefix, nameSpace, compact, output,
                                                     ZelXsdWriteRawElement);
}

ZelBool ZelXsdWriteStringElementList(const ZelVector_ZelString *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelString, ZelString>(values, name, prefix, nameSpace, compact, output,
                                                     ZelXsdWriteStringElement);
}

ZelBool ZelXsdWriteIntElementList(const ZelVector_ZelInt32 *values, const char *name, const char *prefix,
                                  const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelInt32, ZelInt32>(values, name, prefix, nameSpace, compact, output,
                                                   ZelXsdWriteIntElement);
}

ZelBool ZelXsdWriteUintElementList(const ZelVector_ZelUint32 *values, const char *name, const char *prefix,
                                   const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelUint32, ZelUint32>(values, name, prefix, nameSpace, compact, output,
                                                     ZelXsdWriteUintElement);
}

ZelBool ZelXsdWriteUint16ElementList(const ZelVector_ZelUint16 *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelUint16, ZelUint16>(values, name, prefix, nameSpace, compact, output,
                                                     ZelXsdWriteUint16Element);
}

ZelBool ZelXsdWriteInt64ElementList(const ZelVector_ZelInt64 *values, const char *name, const char *prefix,
                                    const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelInt64, ZelInt64>(values, name, prefix, nameSpace, compact, output,
                                                   ZelXsdWriteInt64Element);
}

ZelBool ZelXsdWriteUint64ElementList(const ZelVector_ZelUint64 *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelUint64, ZelUint64>(values, name, prefix, nameSpace, compact, output,
                                                     ZelXsdWriteUint64Element);
}

ZelBool ZelXsdWriteBoolElementList(const ZelVector_ZelBool *values, const char *name, const char *prefix,
                                   const char *nameSpace, ZelBool compact, ZelString *output)
{
    return WriteList<ZelVector_ZelBool, ZelBool>(
        values, name, prefix, nameSpace, compact, output,
        [](const ZelBool *v, const char *n, const char *p, const char *ns, ZelBool, ZelString *o) {
            return WriteElement(v, n, p, ns, o, [](const ZelBool *b, ZelString *out) { return WriteBool(*b != 0, out); });
        });
}
