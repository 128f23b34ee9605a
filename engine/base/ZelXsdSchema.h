// Schema tables of the XML binding runtime, and its built-in simple types.
//
// Each protocol binding is generated from an XML schema into constant tables
// of the records below (particles, types, attributes, simple-type operations,
// facets) plus small functions that create, fill, commit and destroy the
// generated value objects. ZelXsdParser (ZelXsdParser.h) walks the tables
// while the tokenizer reports a document; the writers (ZelXsdWriter.h) serve
// the generated serialisers.
//
// Ownership: the tables are read-only data shared by every parser and
// thread. Values made by the callbacks belong to the parser until committed
// into their parent; a document's root value belongs to whoever receives it.
// The parser destroys a value right after committing it (an item right after
// appending it), so a commit or append may take the value's content, leaving
// it anything its destroy function accepts.
//
// Threads: the tables and built-ins carry no state; any thread may use them.
#ifndef ZEL_XSD_SCHEMA_H
#define ZEL_XSD_SCHEMA_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelXsdParticle ZelXsdParticle;
typedef struct ZelXsdType ZelXsdType;
typedef struct ZelXsdAttribute ZelXsdAttribute;
typedef struct ZelXsdSimpleTypeOps ZelXsdSimpleTypeOps;
typedef struct ZelXsdFacets ZelXsdFacets;

// Particle kinds.
#define ZELXSD_KIND_ALL 1u       // a sequence with a value object of its own
#define ZELXSD_KIND_CHOICE 2u
#define ZELXSD_KIND_SEQUENCE 3u  // a sequence that shares its enclosing value
#define ZELXSD_KIND_BASE 4u      // the base-type part of a derived type
#define ZELXSD_KIND_ELEMENT 5u

// maxOccurs of an unbounded particle.
#define ZELXSD_UNBOUNDED 0x1FFFFFFFu

// Attribute uses.
#define ZELXSD_USE_REQUIRED 1u
#define ZELXSD_USE_OPTIONAL 3u
#define ZELXSD_USE_ANY 4u  // "unparsedAttr": takes every attribute the type does not declare

// Callbacks of the generated value objects.
typedef void *(*ZelXsdCreateFunc)(ZelAllocator *allocator);
// Copies value into the parent's member for the particle; the result is not read.
typedef ZelBool (*ZelXsdCommitFunc)(void *parent, const void *value);
typedef void (*ZelXsdDestroyFunc)(void *value, ZelAllocator *allocator);
// Appends a copy of item to the list value; the result is not read.
typedef ZelBool (*ZelXsdAppendFunc)(void *list, const void *item);

struct ZelXsdParticle
{
    ZelUint32 kind;
    const char *name;  // "" for groups and bases
    ZelUint32 minOccurs;
    ZelUint32 maxOccurs;
    ZelUint32 number;  // the generator's, not read by the runtime
    ZelUint8 raw;      // a wildcard element ("unparsed") that takes any name
    const ZelXsdType *type;
    const ZelXsdParticle *reference;  // an element whose name and type stand for this one
    const char *const *alternateNames;  // first entry: the short name, accepted for the name
    ZelUint32 childCount;
    const ZelXsdParticle *const *children;
    ZelXsdCreateFunc create;
    ZelXsdCommitFunc commit;
    ZelXsdCreateFunc createItem;
    ZelXsdDestroyFunc destroy;
    ZelXsdAppendFunc append;
    ZelXsdDestroyFunc destroyItem;
};

// Stores an attribute's value text into the target object; true when stored.
typedef ZelBool (*ZelXsdAttributeSetFunc)(void *target, const char *value, ZelAllocator *allocator);

struct ZelXsdAttribute
{
    const char *name;
    const ZelXsdType *type;
    ZelUint32 use;
    ZelUint32 hasDefault;
    const char *defaultText;  // schema information only
    ZelUint32 number;
    ZelXsdAttributeSetFunc set;
};

// Checks a converted value against the facets; true when valid.
typedef ZelBool (*ZelXsdValidateFunc)(const ZelXsdFacets *facets, const void *value);
// Converts an element's text into the value; reports nothing.
typedef void (*ZelXsdConvertFunc)(void *value, const char *text);
// Constructs an empty value; returns it.
typedef void *(*ZelXsdConstructFunc)(void *value, ZelAllocator *allocator);

struct ZelXsdSimpleTypeOps
{
    const char *description;  // not read by the runtime
    ZelXsdValidateFunc validate;
    ZelXsdConvertFunc convert;
    ZelXsdConstructFunc construct;  // null for scalars
};

struct ZelXsdFacets
{
    const char *const *enumeration;  // null-terminated value names, or null
    ZelUint32 reserved1;
    ZelUint32 reserved2;
    const void *minimum;
    const void *maximum;
};

struct ZelXsdType
{
    const char *name;
    const ZelXsdParticle *base;             // kind ZELXSD_KIND_BASE, when the type extends another
    const ZelXsdParticle *choiceContent;    // the content when it is a choice
    const ZelXsdParticle *sequenceContent;  // the content otherwise
    ZelUint32 attributeCount;
    const ZelXsdAttribute *const *attributes;
    const ZelXsdFacets *facets;
    const ZelXsdType *restrictionBase;
    const ZelXsdSimpleTypeOps *ops;
    // When set, the element's value holds a pointer to an object of this type,
    // and attributes, children and text act on that object.
    const ZelXsdType *indirectType;
};

// Names used by some bindings for the same records.
typedef ZelXsdParticle ZelXsdElem;
typedef ZelXsdAttribute ZelXsdAttr;
typedef ZelXsdSimpleTypeOps ZelXsdValueOps;
typedef ZelXsdSimpleTypeOps ZelXsdConverter;

// Built-in simple types ---------------------------------------------------------
// Every one has only a name and operations. Values: ZelString for the text
// types, ZelUint8 (0 or 1) for boolean, ZelInt32, ZelInt64, ZelUint32,
// ZelUint16, ZelUint64 for the numbers, ZelDataBuffer for base64 data.

extern const ZelXsdType ZelXsdTypeString;            // "string"
extern const ZelXsdType ZelXsdTypeNormalizedString;  // "normalizedString"
extern const ZelXsdType ZelXsdTypeToken;             // "string" (a second descriptor)
extern const ZelXsdType ZelXsdTypeAnyUri;            // "anyURI"
extern const ZelXsdType ZelXsdTypeAnyType;           // "anyType": an element of it is kept as raw XML
extern const ZelXsdType ZelXsdTypeBoolean;           // "boolean"
extern const ZelXsdType ZelXsdTypeDuration;          // "duration"
extern const ZelXsdType ZelXsdTypeInteger;           // "positiveInteger", signed 32-bit
extern const ZelXsdType ZelXsdTypeInt;               // "positiveInteger", signed 32-bit
extern const ZelXsdType ZelXsdTypeLong;              // "positiveInteger", signed 64-bit
extern const ZelXsdType ZelXsdTypeUnsignedInt;       // "positiveInteger", unsigned 32-bit
extern const ZelXsdType ZelXsdTypeUnsignedShort;     // "unsignedShort"
extern const ZelXsdType ZelXsdTypePositiveInteger;   // "positiveInteger", unsigned 32-bit
extern const ZelXsdType ZelXsdTypeUnsignedLong;      // "64bit unsigned integer"
extern const ZelXsdType ZelXsdTypeBase64Binary;      // "base64 encoded binary data"
extern const ZelXsdType ZelXsdTypeNmToken;           // "NM Token"

// The operations behind them, for generated types that restrict them.
extern const ZelXsdSimpleTypeOps ZelXsdStringOps;
extern const ZelXsdSimpleTypeOps ZelXsdBooleanOps;
extern const ZelXsdSimpleTypeOps ZelXsdIntOps;
extern const ZelXsdSimpleTypeOps ZelXsdInt64Ops;
extern const ZelXsdSimpleTypeOps ZelXsdUintOps;
extern const ZelXsdSimpleTypeOps ZelXsdUint16Ops;
extern const ZelXsdSimpleTypeOps ZelXsdUint64Ops;
extern const ZelXsdSimpleTypeOps ZelXsdBase64Ops;

// Conversions of text into values ------------------------------------------------

// Assigns the text; logs "Error in data conversion to string." when it cannot.
void ZelStringConvXml2C(ZelString *value, const char *text);
// 1 for "true" in any ASCII case and for "1", else 0.
void ZelBoolConvXml2C(ZelUint8 *value, const char *text);
// strtol with base 0 ("0x" hexadecimal, leading "0" octal), as on a 32-bit
// long: out-of-range texts give the nearest limit.
void ZelIntConvXml2C(ZelInt32 *value, const char *text);
// Base 10, out-of-range texts give the nearest limit.
void ZelInt64ConvXml2C(ZelInt64 *value, const char *text);
// strtoul with base 0 on a 32-bit long: out of range gives 0xFFFFFFFF; a
// leading "-" negates.
void ZelUintConvXml2C(ZelUint32 *value, const char *text);
// As ZelUintConvXml2C, keeping the low 16 bits.
void ZelUint16ConvXml2C(ZelUint16 *value, const char *text);
// Base 10 unsigned 64-bit.
void ZelUint64ConvXml2C(ZelUint64 *value, const char *text);
// Base64-decodes the text into a new block; logs "Error while decoding
// base64Binary" and leaves the value as it was when the text is not base64.
void ZelDataBufferConvXml2C(ZelDataBuffer *value, const char *text);

// Members of generated values ------------------------------------------------------

// Do nothing; return the member.
void *ZelXsdScalarConstructDefault(void *member, ZelAllocator *allocator);
void *ZelXsdScalarConstructDefaultRef(void *member, ZelAllocator *allocator);
void *ZelXsdScalarDestruct(void *member);
// An empty string member (allocates nothing); returns it.
ZelString *ZelXsdStringConstructDefault(ZelString *member, ZelAllocator *allocator);

// Vectors of built-in values that the base runtime does not generate
// elsewhere. ZelVector_ZelBool holds ZelBool values.
ZEL_VECTOR_DECLARE(ZelInt32)
ZEL_VECTOR_DECLARE_EQUAL(ZelInt32)
ZEL_VECTOR_DECLARE(ZelInt64)
ZEL_VECTOR_DECLARE_EQUAL(ZelInt64)
ZEL_VECTOR_DECLARE(ZelBool)
ZEL_VECTOR_DECLARE_EQUAL(ZelBool)

#endif  // ZEL_XSD_SCHEMA_H
