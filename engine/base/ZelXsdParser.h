// ZelXsdParser: binds XML documents to the plain value records of a
// generated schema (ZelXsdSchema.h) without per-message parsing code.
//
// The parser runs the tokenizer (ZelXmlParser.h) and, as elements,
// attributes and text arrive, matches each element against the schema's
// content model, creates a value for every element and group that has one,
// converts simple content and attribute values, commits each completed value
// into its parent and hands over the completed root. Two ways of use:
//   - one document in a buffer: ZelXsdParseBuffer returns the root or null;
//   - a stream of documents on one connection: a long-lived parser with a
//     packet callback, fed chunk by chunk; every completed root goes to the
//     callback and the parser starts over for the next document.
//
// Ownership: the parser owns its contexts and the values being built; a root
// value belongs to the packet callback only during the call, and to the
// caller of ZelXsdParseBuffer once returned (destroyed with the root
// particle's destroy function).
//
// Threads: one thread at a time. The schema tables may be shared.
//
// Failures are logged in the category "ZelXsdParser"; the messages that
// explain a refused document also become the tokenizer's error text, which
// callers read with the line and column after a failed parse.
#ifndef ZEL_XSD_PARSER_H
#define ZEL_XSD_PARSER_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelXmlParser.h"
#include "ZelXsdSchema.h"

typedef struct ZelXsdParser ZelXsdParser;
typedef struct ZelXsdContext ZelXsdContext;

// Receives one completed root value; ZEL_FALSE is logged ("In packet
// callback.") and the stream goes on with the next document.
typedef ZelBool (*ZelXsdPacketCallback)(ZelXsdParser *parser, void *root, void *userData);

// Parser states.
#define ZELXSD_STATE_READY 0u
#define ZELXSD_STATE_FAILED 1u
#define ZELXSD_STATE_RESETTING 2u

// Contexts the parser holds at once. Every open element takes one, and so do
// the groups and bases between an element and its children; a document that
// would need more is refused.
#define ZELXSD_MAX_CONTEXTS 100u

struct ZelXsdParser
{
    ZelUint32 state;
    ZelXsdContext *contexts[ZELXSD_MAX_CONTEXTS];  // contexts[0..depth) are in use; the rest are kept for reuse
    ZelUint32 depth;
    ZelXmlParser tokenizer;
    ZelAllocator *allocator;
    void *result;  // the root of the last document completed without a packet callback
    ZelXsdPacketCallback packetCallback;
    void *packetUserData;
    const ZelXsdParticle *const *schemaRoot;
    ZelUint32 options;  // ZELXSD_PARSE_* bits, 0 after construction
    ZelUint8 rawMode;    // inside an element of type anyType
    ZelUint32 rawDepth;  // elements open inside it
    // Tokenizer depths of elements still open in the document whose records
    // were left so that a catch-all around them could take a child they do
    // not declare; their end tags close nothing.
    ZelUint32 leftOpen[ZELXSD_MAX_CONTEXTS];
    ZelUint32 leftOpenCount;
    // A required element passed over while matching the current start tag;
    // reported when the start tag is refused.
    const ZelXsdParticle *missing;
    // Elements and attributes counted for the trace numbers but not yet
    // added to the shared counters (see ZelXsdParser.cpp).
    ZelUint32 pendingStarts;
    ZelUint32 pendingEnds;
    ZelUint32 pendingAttributes;
    // Whether the per-element traces (info) and per-attribute and text
    // traces (debug) are on, read when a parse call starts.
    ZelUint8 traceElements;
    ZelUint8 traceDetails;
};

// Returns the parser, or null after logging "No root element found in
// schema." when the root context cannot be made.
ZelXsdParser *ZelXsdParserConstruct(ZelXsdParser *parser, const ZelXsdParticle *const *schemaRoot,
                                    ZelAllocator *allocator);
// Destroys the tokenizer, every value still being built and a root value not
// taken.
void ZelXsdParserDestruct(ZelXsdParser *parser);
// Drops the document in progress and makes the parser ready for the next.
void ZelXsdParserReset(ZelXsdParser *parser);
void ZelXsdParserSetPacketCallback(ZelXsdParser *parser, ZelXsdPacketCallback callback, void *userData);
// Feeds what the reader has; false when the document failed (the tokenizer's
// line, column and error text tell where and why). A failed parser starts
// over at the next call.
ZelBool ZelXsdParserParse(ZelXsdParser *parser, ZelXmlReader *reader);

// One document from a buffer: the root value, or null when the document
// failed or ended before its root was complete. The caller owns the result.
// Parse option: inside an element taken below a choice, a required child
// passed over by a later one fails the document as it does outside a choice.
// Without it everything below a choice may be passed over.
#define ZELXSD_PARSE_CHOICE_CONTENT_KEEPS_MINIMUMS 0x1u
// Parse option: the character data of an anyType element is kept as text,
// references resolved; only the child elements inside it are kept as XML.
// Without it the whole content is kept as XML (the text escaped).
#define ZELXSD_PARSE_ANYTYPE_TEXT_RESOLVED 0x2u
// Parse option: when an element of a complex type ends, every required
// particle of its content must have occurred, also those after the last
// child and in an element with no child at all. Without it a required child
// is missed only when a later sibling passes over it.
#define ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS 0x4u
// Parse option: an element that the open element's content does not take is
// offered to the records around it, and the nearest whose wildcard is next
// in line keeps it (with the rest of the open element's content, whose own
// record ends there with what it has). Without it such an element fails the
// document.
#define ZELXSD_PARSE_UNDECLARED_GOES_TO_ENCLOSING_WILDCARD 0x10u
// Parse option: markup kept as text (a wildcard element, the children of an
// anyType element) keeps its namespace declarations, so that a kept element
// written back still declares its prefixes. Without it they are dropped.
#define ZELXSD_PARSE_RAW_KEEPS_NAMESPACE_DECLARATIONS 0x8u

void *ZelXsdParseBuffer(const char *text, ZelUint32 length, const ZelXsdParticle *const *schemaRoot,
                        ZelAllocator *allocator);
// As ZelXsdParseBuffer, with ZELXSD_PARSE_* options.
void *ZelXsdParseBufferWithOptions(const char *text, ZelUint32 length, const ZelXsdParticle *const *schemaRoot,
                                   ZelAllocator *allocator, ZelUint32 options);
// ZelXsdParseBuffer over a terminated text.
void *ZelXsdParseCStr(const char *text, const ZelXsdParticle *const *schemaRoot, ZelAllocator *allocator);

// Module start and stop: registers the category "ZelXsdParser".
ZelBool ZelXsdParserInitialize(void);
void ZelXsdParserUninitialize(void);
// The binding runtime's pair, as the modules built on the bindings list it.
static inline ZelBool ZelXsdInitialize(void)
{
    return ZelXsdParserInitialize();
}
static inline void ZelXsdUninitialize(void)
{
    ZelXsdParserUninitialize();
}

#endif  // ZEL_XSD_PARSER_H
