// Shared pieces of the generated XML bindings (bindgen/): the parse hooks of
// built-in values, the writers of attributes and lists, the string types
// whose conversion reports a failure, and the parse entry that gives a
// document back only when every value of it was stored.
//
// Storing a value while parsing can fail for want of memory in places where
// the binding runtime does not look at the result (committing a value into
// its parent, appending an item to a list). The hooks raise a per-thread
// fault flag there; ZelBindingParse clears it before the parse and, when it
// was raised, frees the document and returns null, so that a document with
// silently missing parts is never taken as read.
//
// Threads: the fault flag is per thread; everything else keeps no state.
#ifndef ZEL_BINDING_SUPPORT_H
#define ZEL_BINDING_SUPPORT_H

#include <string.h>

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"
#include "ZelVector.h"
#include "ZelXsdSchema.h"

// The calling thread's fault flag.
void ZelBindingFaultClear(void);
void ZelBindingFaultRaise(void);
ZelBool ZelBindingFaultRaised(void);

// String types of generated elements and attributes: as the runtime's, but a
// text that cannot be stored fails the element ("Validation failure").
extern const ZelXsdType ZelBindingTypeString;            // "string"
extern const ZelXsdType ZelBindingTypeNormalizedString;  // "normalizedString"
extern const ZelXsdType ZelBindingTypeAnyUri;            // "anyURI"
// base64 data whose text must decode: a text that does not fails the element.
extern const ZelXsdType ZelBindingTypeBase64BinaryStrict;

// Validation that accepts every value (enumerations, restrictions).
ZelBool ZelBindingAcceptAll(const ZelXsdFacets *facets, const void *value);

// Parse hooks of built-in values: allocate and construct, destruct and free.
// Scalars start at 0, enumerations at 0xFFFFFFFF (no listed value).
void *ZelBindingCreateString(ZelAllocator *allocator);
void ZelBindingDestroyString(void *value, ZelAllocator *allocator);
void *ZelBindingCreateInt32(ZelAllocator *allocator);
void ZelBindingDestroyInt32(void *value, ZelAllocator *allocator);
void *ZelBindingCreateUint32(ZelAllocator *allocator);
void ZelBindingDestroyUint32(void *value, ZelAllocator *allocator);
void *ZelBindingCreateInt64(ZelAllocator *allocator);
void ZelBindingDestroyInt64(void *value, ZelAllocator *allocator);
void *ZelBindingCreateEnum(ZelAllocator *allocator);
void *ZelBindingCreateBool(ZelAllocator *allocator);
void ZelBindingDestroyBool(void *value, ZelAllocator *allocator);
// base64 data: an empty buffer (no block) that the conversion fills.
void *ZelBindingCreateDataBuffer(ZelAllocator *allocator);
void ZelBindingDestroyDataBuffer(void *value, ZelAllocator *allocator);
// Lists of built-in values: the vector, and an append that raises the fault
// flag when the vector cannot grow.
void *ZelBindingStringListCreate(ZelAllocator *allocator);
void ZelBindingStringListDestroy(void *value, ZelAllocator *allocator);
ZelBool ZelBindingStringListAppend(void *list, const void *item);
void *ZelBindingUint32ListCreate(ZelAllocator *allocator);
void ZelBindingUint32ListDestroy(void *value, ZelAllocator *allocator);
ZelBool ZelBindingUint32ListAppend(void *list, const void *item);
void *ZelBindingInt32ListCreate(ZelAllocator *allocator);
void ZelBindingInt32ListDestroy(void *value, ZelAllocator *allocator);
ZelBool ZelBindingInt32ListAppend(void *list, const void *item);

// Attribute writers: a blank, the name, '="', the value, '"'. Strings are
// escaped (ZelXsdWriteEscapedText). ZEL_FALSE when an append failed.
ZelBool ZelBindingWriteAttrString(const char *name, const ZelString *value, ZelString *output);
ZelBool ZelBindingWriteAttrText(const char *name, const char *value, ZelString *output);
ZelBool ZelBindingWriteAttrInt(const char *name, ZelInt32 value, ZelString *output);
ZelBool ZelBindingWriteAttrUint(const char *name, ZelUint32 value, ZelString *output);
ZelBool ZelBindingWriteAttrBool(const char *name, ZelUint8 value, ZelString *output);

// Start tag, the escaped text, end tag (only the text for an empty name).
ZelBool ZelBindingWriteTextElement(const char *text, const char *name, const char *prefix, const char *nameSpace,
                                   ZelString *output);
// Kept XML texts one after another, unchanged.
ZelBool ZelBindingWriteRawList(const ZelVector_ZelString *texts, ZelString *output);
// One element per item. Every item is tried; ZEL_FALSE when one failed.
ZelBool ZelBindingWriteStringList(const ZelVector_ZelString *items, const char *name, ZelString *output);
ZelBool ZelBindingWriteUintList(const ZelVector_ZelUint32 *items, const char *name, ZelString *output);
ZelBool ZelBindingWriteIntList(const ZelVector_ZelInt32 *items, const char *name, ZelString *output);

// Exchanges the size bytes at a and b (a parsed value and the member it
// moves into). Done in words: the three block copies of a swap through a
// buffer start up slowly for the few hundred bytes of a record or choice.
static inline void ZelBindingSwapBytes(void *a, void *b, size_t size)
{
    unsigned char *x = (unsigned char *)a;
    unsigned char *y = (unsigned char *)b;
    size_t i = 0;
    for (; i + sizeof(ZelUint64) <= size; i += sizeof(ZelUint64))
    {
        ZelUint64 u;
        ZelUint64 v;
        memcpy(&u, x + i, sizeof u);
        memcpy(&v, y + i, sizeof v);
        memcpy(x + i, &v, sizeof v);
        memcpy(y + i, &u, sizeof u);
    }
    for (; i < size; ++i)
    {
        unsigned char t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// ZelXsdParseBuffer over the schema, null when the fault flag was raised
// meanwhile (the document is then freed with the root row's destroy hook).
void *ZelBindingParse(const char *text, ZelUint32 length, const ZelXsdParticle *const *schema,
                      ZelAllocator *allocator);
// As ZelBindingParse, with the parser's ZELXSD_PARSE_* options.
void *ZelBindingParseWithOptions(const char *text, ZelUint32 length, const ZelXsdParticle *const *schema,
                                 ZelAllocator *allocator, ZelUint32 options);

#endif  // ZEL_BINDING_SUPPORT_H
