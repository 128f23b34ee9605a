// ZelXmlParser: the streaming XML tokenizer under every protocol binding.
//
// A table-driven state machine that pulls one byte at a time from a reader
// and reports elements, attributes, character data, comments and processing
// instructions through callbacks, keeping no document tree. It can be fed in
// pieces: when the reader has no byte for now, ZelXmlParserParse returns and
// the next call continues where the last one stopped. After a document ends
// (end of input or an error) the next parse starts a new one, so documents
// may follow each other on one stream.
//
// The dialect is small: elements, attributes in single or double quotes,
// character data, CDATA sections, comments, processing instructions, the
// five predefined entities and numeric character references. Document type
// declarations and every other "<!" construct are syntax errors; names are
// ASCII. Buffers are bounded: names 64 bytes, reference names 32 bytes,
// texts 10240 bytes, 128 open elements, 256 attributes in a start tag.
//
// Every protocol binding reads through this tokenizer, so it holds the one
// well-formedness rule of XML 1.0 they share: the input is UTF-8 (RFC 3629:
// no overlong forms, no encoded surrogates, nothing above U+10FFFF) of
// characters XML allows (no control characters but tab, line feed and
// carriage return, no U+FFFE or U+FFFF), and no start tag names an attribute
// twice. Character references are resolved as they stand, surrogates
// included.
//
// Ownership: the parser owns its buffers (from the allocator given at
// construction). Names, texts and values handed to callbacks are valid only
// during the call.
//
// Threads: one thread at a time; no locks.
#ifndef ZEL_XML_PARSER_H
#define ZEL_XML_PARSER_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"

// Reader --------------------------------------------------------------------

typedef struct ZelXmlReader ZelXmlReader;

// Results of a read function.
#define ZEL_XML_READ_BYTE 0   // a byte was delivered
#define ZEL_XML_READ_AGAIN 1  // no byte for now; the document continues later (any value but 0 and 2)
#define ZEL_XML_READ_END 2    // end of the input

// Delivers one byte into *byte; returns one of the results above.
typedef ZelInt32 (*ZelXmlReadFunc)(ZelXmlReader *reader, ZelUint8 *byte);

struct ZelXmlReader
{
    ZelXmlReadFunc read;
    void *data;
};

// Fills the reader; returns it.
ZelXmlReader *ZelXmlReaderConstruct(ZelXmlReader *reader, ZelXmlReadFunc read, void *data);
// Calls the reader's read function.
ZelInt32 ZelXmlReaderRead(ZelXmlReader *reader, ZelUint8 *byte);

// A reader over a caller's bytes. At the end of the bytes it answers
// ZEL_XML_READ_END when constructed as final, else ZEL_XML_READ_AGAIN (a
// chunk of a stream; ZelXmlBufferReaderSetBytes then gives the next chunk).
// The bytes must stay valid while the reader is used. The tokenizer reads
// such a reader's bytes directly instead of calling it per byte.
typedef struct ZelXmlBufferReader
{
    ZelXmlReader reader;  // first, so that the buffer reader is a reader
    const ZelUint8 *next;
    const ZelUint8 *end;
    ZelBool final;
} ZelXmlBufferReader;

// Returns the buffer reader's embedded reader, to be passed to parse calls.
ZelXmlReader *ZelXmlBufferReaderConstruct(ZelXmlBufferReader *reader, const void *bytes, ZelUint32 length,
                                          ZelBool final);
// Points the reader at the next chunk.
void ZelXmlBufferReaderSetBytes(ZelXmlBufferReader *reader, const void *bytes, ZelUint32 length, ZelBool final);
// Bytes not read yet.
ZelUint32 ZelXmlBufferReaderRemaining(const ZelXmlBufferReader *reader);

// Parser --------------------------------------------------------------------

typedef struct ZelXmlParser ZelXmlParser;

// Every callback returns ZEL_FALSE to stop the parse with an error.
typedef ZelBool (*ZelXmlStartElementCallback)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlStartTagEndCallback)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlEndElementCallback)(ZelXmlParser *parser, const ZelString *name);
typedef ZelBool (*ZelXmlAttributeCallback)(ZelXmlParser *parser, const ZelString *name, const ZelString *value);
typedef ZelBool (*ZelXmlCharacterDataCallback)(ZelXmlParser *parser, const ZelString *text);
// An entity name other than the five predefined ones; the tokenizer reads
// nothing back through replacement.
typedef ZelBool (*ZelXmlEntityCallback)(ZelXmlParser *parser, const ZelString *name, const char **replacement);
typedef ZelBool (*ZelXmlCommentCallback)(ZelXmlParser *parser, const ZelString *text);
typedef ZelBool (*ZelXmlProcessingInstructionCallback)(ZelXmlParser *parser, const ZelString *target,
                                                       const ZelString *data);

// The state after an error or the end of a document.
#define ZEL_XML_STATE_ENDED 255u

// Limits of the dialect.
#define ZEL_XML_MAX_NAME 64u
#define ZEL_XML_MAX_REFERENCE_NAME 32u
#define ZEL_XML_MAX_TEXT 10240u
#define ZEL_XML_MAX_DEPTH 128u
#define ZEL_XML_MAX_ATTRIBUTES 256u

// A UTF-8 sequence partly read: continuation bytes still expected, the range
// the next one must lie in, and the code point so far.
typedef struct ZelXmlUtf8State
{
    ZelUint8 pending;
    ZelUint8 low;
    ZelUint8 high;
    ZelUint32 code;
} ZelXmlUtf8State;

// A slot of the duplicate-attribute table: where a name lies in the names
// buffer, and the start tag it belongs to.
typedef struct ZelXmlAttributeSlot
{
    ZelUint32 offset;
    ZelUint32 generation;
} ZelXmlAttributeSlot;

struct ZelXmlParser
{
    ZelUint32 tabWidth;  // column increment of a tab
    ZelUint32 line;      // from 1
    ZelUint32 column;    // from 1; after an error, the column after the failing byte
    ZelUint8 state;      // 0 to 28, or ZEL_XML_STATE_ENDED
    ZelString error;     // "XML: ..." texts, appended; survives resets
    ZelString referenceName;
    ZelString name;
    ZelString text;
    // Names of the open elements are the first depth entries; entries past
    // them are kept so that their buffers are reused by later elements.
    ZelVector_ZelString elementStack;
    ZelUint32 depth;
    char quote;  // the quote that opened the current attribute value
    // The UTF-8 sequence being read, whose bytes may come in separate parse
    // calls.
    ZelXmlUtf8State utf8;
    // The current start tag's attribute names, each after its length byte,
    // and a table of their offsets hashed by name (allocated at the first
    // attribute). A slot is in use when it carries the tag's generation, so
    // a new tag empties the table by counting on.
    ZelString attributeNames;
    ZelXmlAttributeSlot *attributeSlots;
    ZelUint32 attributeCount;
    ZelUint32 attributeGeneration;
    void *userData;
    ZelXmlStartElementCallback startElement;
    ZelXmlStartTagEndCallback startTagEnd;
    ZelXmlEndElementCallback endElement;
    ZelXmlAttributeCallback attribute;
    ZelXmlCharacterDataCallback characterData;
    ZelXmlEntityCallback entity;
    ZelXmlCommentCallback comment;
    ZelXmlProcessingInstructionCallback processingInstruction;
};

// Line and column 1, state 0, no callbacks; null when a buffer cannot be
// allocated (nothing is left allocated then).
ZelXmlParser *ZelXmlParserConstruct(ZelXmlParser *parser, ZelUint32 tabWidth, void *userData,
                                    ZelAllocator *allocator);
// Frees the buffers and the element stack.
void ZelXmlParserDestruct(ZelXmlParser *parser);
// Starts a new document: position 1:1, state 0, buffers and element stack
// emptied. The error text stays.
void ZelXmlParserReset(ZelXmlParser *parser);

// Reads from the reader until it pauses (true, the document goes on in the
// next call), the input ends (true when no element is left open, else false
// with "Missing end-tag(s)"), or an error (false, the error text appended).
// A parser whose last document ended starts a new one first.
ZelBool ZelXmlParserParse(ZelXmlParser *parser, ZelXmlReader *reader);

// The error text.
const ZelString *ZelXmlParserGetError(const ZelXmlParser *parser);
// Replaces the error text (for the binding runtime's own messages).
void ZelXmlParserSetError(ZelXmlParser *parser, const char *text);

static inline void *ZelXmlParserGetUserData(const ZelXmlParser *parser)
{
    return parser->userData;
}

// Each setter returns the previous function.
ZelXmlStartElementCallback ZelXmlParserSetStartElementCallback(ZelXmlParser *parser,
                                                               ZelXmlStartElementCallback callback);
ZelXmlStartTagEndCallback ZelXmlParserSetStartTagEndCallback(ZelXmlParser *parser,
                                                             ZelXmlStartTagEndCallback callback);
ZelXmlEndElementCallback ZelXmlParserSetEndElementCallback(ZelXmlParser *parser, ZelXmlEndElementCallback callback);
ZelXmlAttributeCallback ZelXmlParserSetAttributeCallback(ZelXmlParser *parser, ZelXmlAttributeCallback callback);
ZelXmlCharacterDataCallback ZelXmlParserSetCharacterDataCallback(ZelXmlParser *parser,
                                                                 ZelXmlCharacterDataCallback callback);
ZelXmlEntityCallback ZelXmlParserSetEntityCallback(ZelXmlParser *parser, ZelXmlEntityCallback callback);
ZelXmlCommentCallback ZelXmlParserSetCommentCallback(ZelXmlParser *parser, ZelXmlCommentCallback callback);
ZelXmlProcessingInstructionCallback ZelXmlParserSetProcessingInstructionCallback(
    ZelXmlParser *parser, ZelXmlProcessingInstructionCallback callback);

// The length of the character that starts at at and ends before limit when
// a document may hold it: a whole, valid UTF-8 sequence (RFC 3629) of an
// XML 1.0 character. 0 when the tokenizer refuses it (a faulty or cut-short
// sequence, a control character other than tab, line feed and carriage
// return, U+FFFE or U+FFFF). Writers use it so that they write only what is
// read back.
ZelUint32 ZelXmlCharacterLength(const char *at, const char *limit);

// Module start and stop: the utilities and OS layer, the category
// "ZelXmlParser", and the XSD parser module.
ZelBool ZelXmlParserInitialize(void);
void ZelXmlParserUninitialize(void);

#endif  // ZEL_XML_PARSER_H
