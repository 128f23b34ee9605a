#include "ZelBindingSupport.h"

#include <string.h>

#include "ZelBase64.h"
#include "ZelLog.h"
#include "ZelXsdParser.h"
#include "ZelXsdWriter.h"

namespace {

thread_local bool tFault = false;
// Whether the last string conversion on this thread failed: the runtime
// validates each element right after converting it, on the same thread.
thread_local bool tConversionFailed = false;

void ConvertString(void *value, const char *text)
{
    tConversionFailed = ZelStringAssignCStr((ZelString *)value, text) == NULL;
    if (tConversionFailed)
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, ZelLogCategoryFind("ZelXsdParser"), __FILE__, __LINE__,
                     "ZelStringConvXml2C", "Error in data conversion to string.");
}

ZelBool ValidateConverted(const ZelXsdFacets *, const void *)
{
    return tConversionFailed ? ZEL_FALSE : ZEL_TRUE;
}

const ZelXsdSimpleTypeOps kStringOps = {"string", ValidateConverted, ConvertString, NULL};

// Strict base64: a text that does not decode fails the element instead of
// leaving the buffer as it was.
void ConvertBase64Strict(void *value, const char *text)
{
    ZelDataBuffer *buffer = (ZelDataBuffer *)value;
    size_t length = strlen(text);
    // Three bytes per group of four characters, and room for a partial group.
    ZelUint64 capacity = (ZelUint64)(length / 4) * 3 + 3;
    ZelAllocator *allocator = buffer->block != NULL ? buffer->block->allocator : ZelAllocatorGetDefault();
    ZelDataBuffer decoded;
    ZelUint32 decodedLength = 0;
    tConversionFailed = true;
    if (allocator == NULL || capacity >= 0xFFFFFFFFull / 8 ||
        ZelDataBufferConstruct(&decoded, (ZelUint32)capacity, allocator) == NULL)
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, ZelLogCategoryFind("ZelXsdParser"), __FILE__, __LINE__,
                     "ZelDataBufferConvXml2C", "Error in mem alloc.");
        return;
    }
    if (length == 0 || ZelBase64Decode(text, ZelDataBufferGetData(&decoded), &decodedLength))
    {
        ZelDataBufferSetLength(&decoded, length == 0 ? 0 : decodedLength);
        tConversionFailed = ZelDataBufferAssign(buffer, &decoded) == NULL;
    }
    else
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, ZelLogCategoryFind("ZelXsdParser"), __FILE__, __LINE__,
                     "ZelDataBufferConvXml2C", "Error while decoding base64Binary");
    }
    ZelDataBufferDestruct(&decoded);
}

const ZelXsdSimpleTypeOps kBase64StrictOps = {"base64 encoded binary data", ValidateConverted,
                                              ConvertBase64Strict, NULL};

// The values of leaf elements live only from an element's start tag to its
// commit: the parser makes one per element and frees it again. While a
// document decodes on this thread, a freed block is kept for the next
// element of its size instead of going back to the allocator, and what is
// kept goes back when the decode ends, so the allocator sees every block
// returned by then. Outside a decode (a stream parser's documents) the
// hooks allocate and free as always.
struct KeptBlocks
{
    bool active;
    ZelAllocator *allocator;
    void *byte;    // a 1-byte block
    void *word;    // a 4-byte block
    void *string;  // a ZelString's block
};

thread_local KeptBlocks tKept = {false, NULL, NULL, NULL, NULL};

void **KeptSlot(size_t size)
{
    switch (size)
    {
    case 1:
        return &tKept.byte;
    case 4:
        return &tKept.word;
    case sizeof(ZelString):
        return &tKept.string;
    default:
        return NULL;
    }
}

void *TakeBlock(ZelAllocator *allocator, size_t size)
{
    void **slot = KeptSlot(size);
    if (tKept.active && allocator == tKept.allocator && slot != NULL && *slot != NULL)
    {
        void *block = *slot;
        *slot = NULL;
        return block;
    }
    return ZelAllocatorAllocate(allocator, (ZelUint32)size);
}

void GiveBlock(ZelAllocator *allocator, void *block, size_t size)
{
    void **slot = KeptSlot(size);
    if (tKept.active && allocator == tKept.allocator && slot != NULL && *slot == NULL && block != NULL)
    {
        *slot = block;
        return;
    }
    ZelAllocatorDeallocate(allocator, block, (ZelUint32)size);
}

// Returns every kept block to the decode's allocator.
void ReleaseKeptBlocks(void)
{
    const size_t sizes[] = {1, 4, sizeof(ZelString)};
    for (size_t size : sizes)
    {
        void **slot = KeptSlot(size);
        if (*slot != NULL)
        {
            ZelAllocatorDeallocate(tKept.allocator, *slot, (ZelUint32)size);
            *slot = NULL;
        }
    }
    tKept.active = false;
    tKept.allocator = NULL;
}

template <class T>
void *CreateScalar(ZelAllocator *allocator, T initial)
{
    T *v = (T *)TakeBlock(allocator, sizeof(T));
    if (v != NULL)
        *v = initial;
    return v;
}

template <class T>
void DestroyScalar(void *value, ZelAllocator *allocator)
{
    GiveBlock(allocator, value, sizeof(T));
}

bool Append(ZelString *output, const char *text)
{
    return ZelStringAppendCStr(output, text) != NULL;
}

}  // namespace

void ZelBindingFaultClear(void)
{
    tFault = false;
}

void ZelBindingFaultRaise(void)
{
    tFault = true;
}

ZelBool ZelBindingFaultRaised(void)
{
    return tFault ? ZEL_TRUE : ZEL_FALSE;
}

const ZelXsdType ZelBindingTypeString = {"string", NULL, NULL, NULL, 0, NULL, NULL, NULL, &kStringOps, NULL};
const ZelXsdType ZelBindingTypeNormalizedString = {"normalizedString", NULL, NULL, NULL, 0, NULL,
                                                   NULL, NULL, &kStringOps, NULL};
const ZelXsdType ZelBindingTypeAnyUri = {"anyURI", NULL, NULL, NULL, 0, NULL, NULL, NULL, &kStringOps, NULL};
const ZelXsdType ZelBindingTypeBase64BinaryStrict = {"base64 encoded binary data", NULL, NULL, NULL, 0, NULL,
                                                     NULL, NULL, &kBase64StrictOps, NULL};

ZelBool ZelBindingAcceptAll(const ZelXsdFacets *, const void *)
{
    return ZEL_TRUE;
}

void *ZelBindingCreateString(ZelAllocator *allocator)
{
    ZelString *s = (ZelString *)TakeBlock(allocator, sizeof(ZelString));
    return s != NULL ? ZelStringConstructDefault(s, allocator) : NULL;
}

void ZelBindingDestroyString(void *value, ZelAllocator *allocator)
{
    ZelStringDestruct((ZelString *)value);
    GiveBlock(allocator, value, sizeof(ZelString));
}

void *ZelBindingCreateInt32(ZelAllocator *allocator)
{
    return CreateScalar<ZelInt32>(allocator, 0);
}

void ZelBindingDestroyInt32(void *value, ZelAllocator *allocator)
{
    DestroyScalar<ZelInt32>(value, allocator);
}

void *ZelBindingCreateUint32(ZelAllocator *allocator)
{
    return CreateScalar<ZelUint32>(allocator, 0);
}

void ZelBindingDestroyUint32(void *value, ZelAllocator *allocator)
{
    DestroyScalar<ZelUint32>(value, allocator);
}

void *ZelBindingCreateInt64(ZelAllocator *allocator)
{
    return CreateScalar<ZelInt64>(allocator, 0);
}

void ZelBindingDestroyInt64(void *value, ZelAllocator *allocator)
{
    DestroyScalar<ZelInt64>(value, allocator);
}

void *ZelBindingCreateEnum(ZelAllocator *allocator)
{
    return CreateScalar<ZelUint32>(allocator, 0xFFFFFFFFu);
}

void *ZelBindingCreateBool(ZelAllocator *allocator)
{
    return CreateScalar<ZelUint8>(allocator, 0);
}

void ZelBindingDestroyBool(void *value, ZelAllocator *allocator)
{
    DestroyScalar<ZelUint8>(value, allocator);
}

void *ZelBindingCreateDataBuffer(ZelAllocator *allocator)
{
    ZelDataBuffer *b = (ZelDataBuffer *)ZelAllocatorAllocate(allocator, sizeof(ZelDataBuffer));
    return b != NULL ? ZelDataBufferConstruct(b, 0, allocator) : NULL;
}

void ZelBindingDestroyDataBuffer(void *value, ZelAllocator *allocator)
{
    ZelDataBufferDestruct((ZelDataBuffer *)value);
    ZelAllocatorDeallocate(allocator, value, sizeof(ZelDataBuffer));
}

#define ZEL_BINDING_LIST(Name, T)                                                                 \
    void *ZelBinding##Name##ListCreate(ZelAllocator *allocator)                                   \
    {                                                                                             \
        ZelVector_##T *v = (ZelVector_##T *)ZelAllocatorAllocate(allocator, sizeof(ZelVector_##T)); \
        return v != NULL ? ZelVector_##T##ConstructDefault(v, allocator) : NULL;                  \
    }                                                                                             \
    void ZelBinding##Name##ListDestroy(void *value, ZelAllocator *allocator)                      \
    {                                                                                             \
        ZelVector_##T##Destruct((ZelVector_##T *)value);                                          \
        ZelAllocatorDeallocate(allocator, value, sizeof(ZelVector_##T));                          \
    }                                                                                             \
    ZelBool ZelBinding##Name##ListAppend(void *list, const void *item)                            \
    {                                                                                             \
        if (!ZelVector_##T##PushBack((ZelVector_##T *)list, (const T *)item))                     \
            ZelBindingFaultRaise();                                                               \
        return ZEL_TRUE;                                                                          \
    }

ZEL_BINDING_LIST(String, ZelString)
ZEL_BINDING_LIST(Uint32, ZelUint32)
ZEL_BINDING_LIST(Int32, ZelInt32)

ZelBool ZelBindingWriteAttrString(const char *name, const ZelString *value, ZelString *output)
{
    return ZelStringAppendChar(output, ' ') != NULL && Append(output, name) &&
                   ZelStringAppendCStrLen(output, "=\"", 2) != NULL && ZelXsdWriteEscapedText(value, output) &&
                   ZelStringAppendChar(output, '"') != NULL
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelBindingWriteAttrText(const char *name, const char *value, ZelString *output)
{
    ZelString text;
    ZelStringConstructInBuffer(&text, (char *)value, (ZelUint32)strlen(value), (ZelUint32)strlen(value) + 1, NULL);
    ZelBool ok = ZelBindingWriteAttrString(name, &text, output);
    return ok;
}

ZelBool ZelBindingWriteAttrInt(const char *name, ZelInt32 value, ZelString *output)
{
    return ZelStringAppendFormatted(output, " %s=\"%d\"", name, (int)value) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelBindingWriteAttrUint(const char *name, ZelUint32 value, ZelString *output)
{
    return ZelStringAppendFormatted(output, " %s=\"%u\"", name, (unsigned)value) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelBindingWriteAttrBool(const char *name, ZelUint8 value, ZelString *output)
{
    return ZelStringAppendFormatted(output, " %s=\"%s\"", name, value ? "true" : "false") != NULL ? ZEL_TRUE
                                                                                                  : ZEL_FALSE;
}

ZelBool ZelBindingWriteTextElement(const char *text, const char *name, const char *prefix, const char *nameSpace,
                                   ZelString *output)
{
    ZelString value;
    ZelStringConstructInBuffer(&value, (char *)text, (ZelUint32)strlen(text), (ZelUint32)strlen(text) + 1, NULL);
    return ZelXsdWriteStringElement(&value, name, prefix, nameSpace, ZEL_FALSE, output);
}

ZelBool ZelBindingWriteRawList(const ZelVector_ZelString *texts, ZelString *output)
{
    for (const ZelString *s = texts->begin; s != texts->end; ++s)
    {
        if (ZelStringAppend(output, s) == NULL)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelBindingWriteStringList(const ZelVector_ZelString *items, const char *name, ZelString *output)
{
    for (const ZelString *s = items->begin; s != items->end; ++s)
    {
        if (!ZelXsdWriteStringElement(s, name, "", "", ZEL_FALSE, output))
            return ZEL_FALSE;  // nothing may follow an element that could not be written
    }
    return ZEL_TRUE;
}

ZelBool ZelBindingWriteUintList(const ZelVector_ZelUint32 *items, const char *name, ZelString *output)
{
    for (const ZelUint32 *v = items->begin; v != items->end; ++v)
    {
        if (!ZelXsdWriteUintElement(v, name, "", "", ZEL_FALSE, output))
            return ZEL_FALSE;  // nothing may follow an element that could not be written
    }
    return ZEL_TRUE;
}

ZelBool ZelBindingWriteIntList(const ZelVector_ZelInt32 *items, const char *name, ZelString *output)
{
    for (const ZelInt32 *v = items->begin; v != items->end; ++v)
    {
        if (!ZelXsdWriteIntElement(v, name, "", "", ZEL_FALSE, output))
            return ZEL_FALSE;  // nothing may follow an element that could not be written
    }
    return ZEL_TRUE;
}

void *ZelBindingParse(const char *text, ZelUint32 length, const ZelXsdParticle *const *schema,
                      ZelAllocator *allocator)
{
    return ZelBindingParseWithOptions(text, length, schema, allocator, 0);
}

void *ZelBindingParseWithOptions(const char *text, ZelUint32 length, const ZelXsdParticle *const *schema,
                                 ZelAllocator *allocator, ZelUint32 options)
{
    if (text == NULL || allocator == NULL)
        return NULL;
    ZelBindingFaultClear();
    // The outermost decode on this thread keeps freed leaf blocks for reuse.
    bool keeps = !tKept.active;
    if (keeps)
    {
        tKept.active = true;
        tKept.allocator = allocator;
    }
    void *root = ZelXsdParseBufferWithOptions(text, length, schema, allocator, options);
    if (root != NULL && ZelBindingFaultRaised())
    {
        schema[0]->destroy(root, allocator);
        root = NULL;
    }
    if (keeps)
        ReleaseKeptBlocks();
    ZelBindingFaultClear();
    return root;
}
