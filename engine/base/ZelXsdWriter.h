// XML writing functions of the binding runtime.
//
// The generated serialisers write each value object back to XML by
// appending to a ZelString through these functions: tags, escaped text and
// the built-in value types. The XML is compact (no declaration, indentation
// or line breaks) and reads back through ZelXsdParser.
//
// Element functions take the value, the element name, an optional namespace
// prefix and namespace (null or empty when unused), a compact flag they
// ignore (generated writers pass it on to their children) and the output. An
// empty name writes only the value. Every function returns ZEL_TRUE when all
// its appends succeeded; the output keeps what was appended before a
// failure. Nothing here logs or keeps state; any thread may call.
#ifndef ZEL_XSD_WRITER_H
#define ZEL_XSD_WRITER_H

#include "ZelDataBuffer.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"
#include "ZelXsdSchema.h"

// "<", "prefix:" when the prefix is not empty, the name, and
// ' xmlns:prefix="namespace"' when both prefix and namespace are not empty;
// no ">" (attributes may follow).
ZelBool ZelXsdWriteStartTagBegin(const char *name, const char *prefix, const char *nameSpace, ZelString *output);
// ZelXsdWriteStartTagBegin, then ">".
ZelBool ZelXsdWriteStartTag(const char *name, const char *prefix, const char *nameSpace, ZelString *output);
// "</", "prefix:" when the prefix is not empty, the name, ">".
ZelBool ZelXsdWriteEndTag(const char *name, const char *prefix, ZelString *output);
// The text with '"' as "&quot;", '&' as "&amp;" and '<' as "&lt;"; every
// other byte unchanged, except a ">" that would close "]]>" (not allowed in
// XML text), which is written as "&gt;", and a byte below 0x20 other than
// tab, line feed and carriage return (XML 1.0 cannot carry it), which is
// written as a blank.
ZelBool ZelXsdWriteEscapedText(const ZelString *text, ZelString *output);

// Start tag, value, end tag.
ZelBool ZelXsdWriteRawElement(const ZelString *value, const char *name, const char *prefix, const char *nameSpace,
                              ZelBool compact, ZelString *output);  // the value is already XML
ZelBool ZelXsdWriteStringElement(const ZelString *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteIntElement(const ZelInt32 *value, const char *name, const char *prefix, const char *nameSpace,
                              ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUintElement(const ZelUint32 *value, const char *name, const char *prefix, const char *nameSpace,
                               ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUint16Element(const ZelUint16 *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteInt64Element(const ZelInt64 *value, const char *name, const char *prefix, const char *nameSpace,
                                ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUint64Element(const ZelUint64 *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool compact, ZelString *output);
// "true" for any non-zero byte, else "false".
ZelBool ZelXsdWriteBoolElement(const ZelUint8 *value, const char *name, const char *prefix, const char *nameSpace,
                               ZelBool compact, ZelString *output);
// The bytes in standard base64.
ZelBool ZelXsdWriteBase64Element(const ZelDataBuffer *value, const char *name, const char *prefix,
                                 const char *nameSpace, ZelBool compact, ZelString *output);

// One element per entry, each as the single function; an entry that cannot
// be written is skipped. Always ZEL_TRUE.
ZelBool ZelXsdWriteRawElementList(const ZelVector_ZelString *values, const char *name, const char *prefix,
                                  const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteStringElementList(const ZelVector_ZelString *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteIntElementList(const ZelVector_ZelInt32 *values, const char *name, const char *prefix,
                                  const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUintElementList(const ZelVector_ZelUint32 *values, const char *name, const char *prefix,
                                   const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUint16ElementList(const ZelVector_ZelUint16 *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteInt64ElementList(const ZelVector_ZelInt64 *values, const char *name, const char *prefix,
                                    const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteUint64ElementList(const ZelVector_ZelUint64 *values, const char *name, const char *prefix,
                                     const char *nameSpace, ZelBool compact, ZelString *output);
ZelBool ZelXsdWriteBoolElementList(const ZelVector_ZelBool *values, const char *name, const char *prefix,
                                   const char *nameSpace, ZelBool compact, ZelString *output);

#endif  // ZEL_XSD_WRITER_H
