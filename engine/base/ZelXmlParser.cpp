// The streaming XML tokenizer.
//
// States (the byte classes are listed with kByteClass below):
//   0 content            1 after "&"             2 entity name
//   3 after "&#"         4 after "<"             5 processing instruction
//   6 "?" inside a PI    7 after "<!"            8 CDATA keyword
//   9 CDATA body        10 "]" in CDATA         11 "]]" in CDATA
//  12 "<!-"             13 comment body         14 "-" in a comment
//  15 "--" in a comment 16 after "</"           17 end-tag name
//  18 after end-tag name 19 start-tag name      20 after "/" of an empty tag
//  21 inside a start tag 22 attribute name      23 after attribute name
//  24 after "="         25 attribute value      26 "&" in a value
//  27 entity name in a value                    28 "&#" in a value
// Every (state, class) pair maps to one action and one next state
// (kTransitions); an action that fails moves to ZEL_XML_STATE_ENDED with the
// error text appended. Transitions, actions and limits reproduce the
// protocol peers' expectations byte for byte, including the odd corners
// (two dashes inside a comment are text, "<" is allowed in attribute values,
// whitespace after "<" is skipped).
//
// Well-formedness: every byte of the input also passes a UTF-8 decoder
// (RFC 3629 section 4: the second byte's range depends on the lead, which
// leaves out overlong forms, encoded surrogates and code points above
// U+10FFFF) and the test of XML 1.0's Char production; the decoder's state
// outlives a parse call, so a character may be split between chunks. The
// attribute names of a start tag go into a small hash table, emptied by a
// generation count, to refuse a name given twice.
//
// Speed: the per-byte work is one class lookup, one table lookup and one
// switch. When the reader is a ZelXmlBufferReader the bytes are taken
// straight from its buffer, and runs of plain content and attribute-value
// bytes are copied in one go; the result is identical to the byte-by-byte
// path (tests feed documents both ways).
#include "ZelXmlParser.h"

#include <string.h>

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelXsdParser.h"

namespace {

// Byte classes ----------------------------------------------------------------

enum ByteClass : ZelUint8
{
    kAmp,       // &
    kSlash,     // /
    kSemi,      // ;
    kBang,      // !
    kDash,      // -
    kEquals,    // =
    kQuestion,  // ?
    kHash,      // #
    kColon,     // :
    kDot,       // .
    kApos,      // '
    kQuot,      // "
    kLess,      // <
    kGreater,   // >
    kLBracket,  // [
    kRBracket,  // ]
    kSpace,     // tab, line feed, carriage return, space
    kDigit,     // 0-9
    kLetter,    // A-Z a-z _
    kOther,     // everything else, every byte of 128 or more included
    kClassCount
};

struct ClassTable
{
    ZelUint8 c[256];
    constexpr ClassTable() : c()
    {
        for (int i = 0; i < 256; ++i)
            c[i] = kOther;
        c[(unsigned char)'&'] = kAmp;
        c[(unsigned char)'/'] = kSlash;
        c[(unsigned char)';'] = kSemi;
        c[(unsigned char)'!'] = kBang;
        c[(unsigned char)'-'] = kDash;
        c[(unsigned char)'='] = kEquals;
        c[(unsigned char)'?'] = kQuestion;
        c[(unsigned char)'#'] = kHash;
        c[(unsigned char)':'] = kColon;
        c[(unsigned char)'.'] = kDot;
        c[(unsigned char)'\''] = kApos;
        c[(unsigned char)'"'] = kQuot;
        c[(unsigned char)'<'] = kLess;
        c[(unsigned char)'>'] = kGreater;
        c[(unsigned char)'['] = kLBracket;
        c[(unsigned char)']'] = kRBracket;
        c[(unsigned char)'\t'] = kSpace;
        c[(unsigned char)'\n'] = kSpace;
        c[(unsigned char)'\r'] = kSpace;
        c[(unsigned char)' '] = kSpace;
        for (int i = '0'; i <= '9'; ++i)
            c[i] = kDigit;
        for (int i = 'A'; i <= 'Z'; ++i)
            c[i] = kLetter;
        for (int i = 'a'; i <= 'z'; ++i)
            c[i] = kLetter;
        c[(unsigned char)'_'] = kLetter;
    }
};

constexpr ClassTable kByteClass;

// Characters ------------------------------------------------------------------

// What a byte is to the well-formedness check when no sequence is open: a
// character a document may hold, a control character XML 1.0 leaves out, a
// byte that cannot start a UTF-8 sequence (continuation bytes, 0xC0, 0xC1,
// 0xF5 and above), or the lead of a sequence of 2, 3 or 4 bytes.
enum CharKind : ZelUint8
{
    kAllowed,
    kControl,
    kNotUtf8,
    kLead2,
    kLead3,
    kLead4,
};

struct CharTable
{
    ZelUint8 k[256];
    constexpr CharTable() : k()
    {
        for (int i = 0; i < 256; ++i)
            k[i] = i < 0x20 ? kControl : i < 0x80 ? kAllowed : i < 0xC2 ? kNotUtf8 : i < 0xE0 ? kLead2 : i < 0xF0 ? kLead3
                                                                                              : i < 0xF5 ? kLead4
                                                                                                         : kNotUtf8;
        k[(unsigned char)'\t'] = k[(unsigned char)'\n'] = k[(unsigned char)'\r'] = kAllowed;
    }
};

constexpr CharTable kChars;

const char kInvalidUtf8[] = "Invalid UTF-8";
const char kInvalidCharacter[] = "Invalid character";

// One byte through the decoder: null when it fits, else the message.
inline const char *Utf8Step(ZelXmlUtf8State *u, ZelUint8 byte)
{
    if (u->pending != 0)
    {
        if (byte < u->low || byte > u->high)
            return kInvalidUtf8;
        u->code = (u->code << 6) | (byte & 0x3Fu);
        u->low = 0x80;
        u->high = 0xBF;
        if (--u->pending == 0 && (u->code == 0xFFFE || u->code == 0xFFFF))
            return kInvalidCharacter;
        return NULL;
    }
    switch (kChars.k[byte])
    {
    case kAllowed:
        return NULL;
    case kControl:
        return kInvalidCharacter;
    case kNotUtf8:
        return kInvalidUtf8;
    case kLead2:
        u->pending = 1;
        u->code = byte & 0x1Fu;
        break;
    case kLead3:
        u->pending = 2;
        u->code = byte & 0x0Fu;
        break;
    default:
        u->pending = 3;
        u->code = byte & 0x07u;
        break;
    }
    // The leads whose second byte has a narrower range than 0x80-0xBF.
    u->low = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
    u->high = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
    return NULL;
}

// The length of the valid sequence of an allowed character that starts at
// at and ends before limit; 0 when it is faulty or cut short, for the
// byte-by-byte path to read (and report at the right byte).
inline ZelUint32 WholeCharacter(const ZelUint8 *at, const ZelUint8 *limit)
{
    ZelXmlUtf8State u = {0, 0, 0, 0};
    const ZelUint8 *q = at;
    do
    {
        if (q == limit || Utf8Step(&u, *q) != NULL)
            return 0;
        ++q;
    } while (u.pending != 0);
    return (ZelUint32)(q - at);
}

// Actions ---------------------------------------------------------------------

enum Action : ZelUint8
{
    aGoto,           // nothing to do
    aSyntaxError,    // "Syntax error"
    aText,           // append the byte to the text (limit message per state)
    aName,           // append the byte to the name
    aNameFirst,      // the name becomes the byte
    aRef,            // append the byte to the reference name
    aDeliverText,    // character data callback, empty the text
    aEntityContent,  // resolve an entity into the content
    aEntityValue,    // resolve an entity into an attribute value
    aCharRefContent, // resolve a character reference into the content
    aCharRefValue,   // resolve a character reference into an attribute value
    aPiQuestion,     // append "?"
    aPiQuestionByte, // append "?" and the byte
    aPiEnd,          // complete the processing instruction
    aCdataKeyword,   // the name must be CDATA
    aBracketByte,    // append "]" and the byte
    aBracket,        // append "]"
    aBracketsByte,   // append "]]" and the byte
    aDashByte,       // append "-" and the byte
    aDash,           // append "-"
    aDashesByte,     // append "--" and the byte
    aCommentEnd,     // comment callback, empty the text
    aCloseElement,   // end tag complete
    aOpen,           // start tag name complete, attributes may follow
    aOpenEmpty,      // start tag name complete, "/" follows
    aOpenEnd,        // start tag name complete, ">" follows
    aEmptyTop,       // "/" after attributes
    aStartTagEndTop, // ">" after attributes
    aQuote,          // remember the quote of an attribute value
    aValueQuote,     // a quote inside a value: the closing one, or text
    aAttributeName,  // attribute name complete: refuse a second one
};

struct Transition
{
    ZelUint8 action;
    ZelUint8 next;
};

constexpr ZelUint8 kStates = 29;

struct TransitionTable
{
    Transition t[kStates][kClassCount];

    constexpr void All(ZelUint8 state, Action action, ZelUint8 next)
    {
        for (int c = 0; c < kClassCount; ++c)
            t[state][c] = Transition{(ZelUint8)action, next};
    }
    constexpr void On(ZelUint8 state, ByteClass c, Action action, ZelUint8 next)
    {
        t[state][c] = Transition{(ZelUint8)action, next};
    }
    constexpr void NameChars(ZelUint8 state, Action action, ZelUint8 next)
    {
        On(state, kDash, action, next);
        On(state, kColon, action, next);
        On(state, kDot, action, next);
        On(state, kDigit, action, next);
        On(state, kLetter, action, next);
    }

    constexpr TransitionTable() : t()
    {
        const ZelUint8 E = ZEL_XML_STATE_ENDED;
        for (ZelUint8 s = 0; s < kStates; ++s)
            All(s, aSyntaxError, E);

        All(0, aText, 0);
        On(0, kAmp, aDeliverText, 1);
        On(0, kLess, aDeliverText, 4);

        On(1, kHash, aGoto, 3);
        On(1, kLetter, aRef, 2);

        On(2, kSemi, aEntityContent, 0);
        On(2, kDigit, aRef, 2);
        On(2, kLetter, aRef, 2);

        On(3, kSemi, aCharRefContent, 0);
        On(3, kDigit, aRef, 3);
        On(3, kLetter, aRef, 3);

        On(4, kSlash, aGoto, 16);
        On(4, kBang, aGoto, 7);
        On(4, kQuestion, aGoto, 5);
        On(4, kSpace, aGoto, 4);
        On(4, kLetter, aNameFirst, 19);

        All(5, aText, 5);
        On(5, kQuestion, aGoto, 6);

        All(6, aPiQuestionByte, 5);
        On(6, kQuestion, aPiQuestion, 6);
        On(6, kGreater, aPiEnd, 0);

        On(7, kDash, aGoto, 12);
        On(7, kLBracket, aGoto, 8);
        On(7, kSpace, aGoto, 7);

        On(8, kLetter, aName, 8);
        On(8, kLBracket, aCdataKeyword, 9);

        All(9, aText, 9);
        On(9, kRBracket, aGoto, 10);

        All(10, aBracketByte, 9);
        On(10, kRBracket, aGoto, 11);

        All(11, aBracketsByte, 9);
        On(11, kGreater, aDeliverText, 0);
        On(11, kRBracket, aBracket, 11);

        On(12, kDash, aGoto, 13);

        All(13, aText, 13);
        On(13, kDash, aGoto, 14);

        All(14, aDashByte, 13);
        On(14, kDash, aGoto, 15);

        All(15, aDashesByte, 13);
        On(15, kGreater, aCommentEnd, 0);
        On(15, kDash, aDash, 15);

        On(16, kSpace, aGoto, 16);
        On(16, kLetter, aName, 17);

        NameChars(17, aName, 17);
        On(17, kSpace, aGoto, 18);
        On(17, kGreater, aCloseElement, 0);

        On(18, kSpace, aGoto, 18);
        On(18, kGreater, aCloseElement, 0);

        NameChars(19, aName, 19);
        On(19, kSpace, aOpen, 21);
        On(19, kSlash, aOpenEmpty, 20);
        On(19, kGreater, aOpenEnd, 0);

        On(20, kSpace, aGoto, 20);
        On(20, kGreater, aGoto, 0);

        On(21, kSpace, aGoto, 21);
        On(21, kLetter, aName, 22);
        On(21, kSlash, aEmptyTop, 20);
        On(21, kGreater, aStartTagEndTop, 0);

        NameChars(22, aName, 22);
        On(22, kSpace, aAttributeName, 23);
        On(22, kEquals, aAttributeName, 24);

        On(23, kSpace, aGoto, 23);
        On(23, kEquals, aGoto, 24);

        On(24, kSpace, aGoto, 24);
        On(24, kApos, aQuote, 25);
        On(24, kQuot, aQuote, 25);

        All(25, aText, 25);
        On(25, kAmp, aGoto, 26);
        On(25, kApos, aValueQuote, 25);
        On(25, kQuot, aValueQuote, 25);

        On(26, kHash, aGoto, 28);
        On(26, kLetter, aRef, 27);

        On(27, kSemi, aEntityValue, 25);
        On(27, kDigit, aRef, 27);
        On(27, kLetter, aRef, 27);

        On(28, kSemi, aCharRefValue, 25);
        On(28, kDigit, aRef, 28);
        On(28, kLetter, aRef, 28);
    }
};

constexpr TransitionTable kTransitions;

// Messages ----------------------------------------------------------------------

const char kSyntaxError[] = "Syntax error";
const char kContentLimit[] = "Maximum content length exceeded";
const char kPiLimit[] = "Maximum processing instruction length exceeded";
const char kCommentLimit[] = "Maximum comment length exceeded";
const char kValueLimit[] = "Maximum attribute value length exceeded";
const char kAttributeLimit[] = "Maximum attribute length exceeded";
const char kNameLimit[] = "Maximum name length exceeded";
const char kReferenceLimit[] = "Maximum reference name length exceeded";

// The limit message of the text buffer in each state that appends to it.
const char *TextLimitMessage(ZelUint8 state)
{
    switch (state)
    {
    case 5:
    case 6:
        return kPiLimit;
    case 13:
    case 14:
    case 15:
        return kCommentLimit;
    case 25:
        return kValueLimit;
    default:
        return kContentLimit;
    }
}

ZelInt32 gCategory = ZEL_LOG_CATEGORY_INVALID;

// Buffers -------------------------------------------------------------------------

// Appends one byte when the string is below limit; false at the limit or when
// the string cannot grow.
inline bool PushByte(ZelString *s, char c, ZelUint32 limit)
{
    if (s->length >= limit)
        return false;
    if (s->length < s->capacity && s->data != NULL)
    {
        s->data[s->length++] = c;
        s->data[s->length] = '\0';
        return true;
    }
    return ZelStringAppendChar(s, c) != NULL;
}

// Appends n bytes when they fit under limit.
inline bool PushBytes(ZelString *s, const char *bytes, ZelUint32 n, ZelUint32 limit)
{
    if (n > limit || s->length > limit - n)
        return false;
    if (s->capacity - s->length >= n && s->data != NULL && s->capacity > 0)
    {
        memcpy(s->data + s->length, bytes, n);
        s->length += n;
        s->data[s->length] = '\0';
        return true;
    }
    return ZelStringAppendCStrLen(s, bytes, n) != NULL;
}

inline void Empty(ZelString *s)
{
    if (s->length != 0)
    {
        s->length = 0;
        s->data[0] = '\0';
    }
}

inline void AppendError(ZelXmlParser *p, const char *message)
{
    ZelStringAppendCStrLen(&p->error, "XML: ", 5);
    ZelStringAppendCStr(&p->error, message);
}

inline ZelUint8 Fail(ZelXmlParser *p, const char *message)
{
    AppendError(p, message);
    return ZEL_XML_STATE_ENDED;
}

// A refused callback: "Semantic error", unless a message is already there.
inline ZelUint8 Refused(ZelXmlParser *p)
{
    if (p->error.length == 0)
        AppendError(p, "Semantic error");
    return ZEL_XML_STATE_ENDED;
}

inline const ZelString *Top(const ZelXmlParser *p)
{
    return p->elementStack.begin + (p->depth - 1);
}

// Whether the n bytes at name are the name of the innermost open element.
inline bool MatchesTop(const ZelXmlParser *p, const ZelUint8 *name, ZelUint32 n)
{
    const ZelString *top = Top(p);
    if (top->length != n)
        return false;
    for (ZelUint32 i = 0; i < n; ++i)
    {
        if ((ZelUint8)top->data[i] != name[i])
            return false;
    }
    return true;
}

// Whether two of the parser's names hold the same bytes (both have buffers:
// the name is reserved at construction, stack entries are copies of it).
inline bool SameText(const ZelString *a, const ZelString *b)
{
    if (a->length != b->length)
        return false;
    for (ZelUint32 i = 0; i < a->length; ++i)
    {
        if (a->data[i] != b->data[i])
            return false;
    }
    return true;
}

// Element stack -------------------------------------------------------------------

// Pushes the name as a new open element and calls start element.
ZelUint8 OpenElement(ZelXmlParser *p)
{
    if (p->depth >= ZEL_XML_MAX_DEPTH)
        return Fail(p, "Maximum stack depth exceeded");
    ZelUint32 size = ZelVectorSize(ZelString)(&p->elementStack);
    if (p->depth < size)
    {
        // A kept entry usually has room for the name already.
        ZelString *entry = p->elementStack.begin + p->depth;
        if (entry->capacity >= p->name.length && entry->data != NULL && entry->capacity > 0)
        {
            memcpy(entry->data, p->name.data, p->name.length + 1);
            entry->length = p->name.length;
        }
        else if (ZelStringAssign(entry, &p->name) == NULL)
        {
            return Fail(p, kNameLimit);
        }
    }
    else if (!ZelVectorPushBack(ZelString)(&p->elementStack, &p->name))
    {
        return Fail(p, kNameLimit);
    }
    ++p->depth;
    if (p->startElement != NULL && !p->startElement(p, &p->name))
        return Refused(p);
    return 0;
}

ZelUint8 CloseElement(ZelXmlParser *p)
{
    if (p->depth == 0)
    {
        AppendError(p, "No End-Tag expected, but found End-Tag ");
        ZelStringAppend(&p->error, &p->name);
        return ZEL_XML_STATE_ENDED;
    }
    const ZelString *top = Top(p);
    if (!SameText(top, &p->name))
    {
        AppendError(p, "Expecting End-Tag ");
        ZelStringAppend(&p->error, top);
        ZelStringAppendCStr(&p->error, ", but found End-Tag ");
        ZelStringAppend(&p->error, &p->name);
        return ZEL_XML_STATE_ENDED;
    }
    if (p->endElement != NULL && !p->endElement(p, &p->name))
        return Refused(p);
    --p->depth;
    Empty(&p->name);
    return 0;
}

// Attributes ------------------------------------------------------------------------

// Twice the largest number of attributes, so the table stays at most half
// full and a probe ends soon.
const ZelUint32 kAttributeSlots = 2 * ZEL_XML_MAX_ATTRIBUTES;

// A start tag with attributes begins: the names of the last one are
// forgotten.
void StartAttributes(ZelXmlParser *p)
{
    Empty(&p->attributeNames);
    p->attributeCount = 0;
    if (++p->attributeGeneration == 0)
    {
        // After 2^32 tags a slot could carry the new generation from long
        // ago; clear them all once.
        if (p->attributeSlots != NULL)
            memset(p->attributeSlots, 0, kAttributeSlots * sizeof(ZelXmlAttributeSlot));
        p->attributeGeneration = 1;
    }
}

// The name is an attribute's name in the current start tag: refused when the
// tag named it already or holds the most attributes a tag may, else noted.
// Kept out of line: inside the per-byte step it would cost every byte the
// registers it needs.
__attribute__((noinline)) ZelUint8 RecordAttribute(ZelXmlParser *p)
{
    if (p->attributeCount >= ZEL_XML_MAX_ATTRIBUTES)
        return Fail(p, "Maximum attribute count exceeded");
    if (p->attributeSlots == NULL)
    {
        p->attributeSlots = (ZelXmlAttributeSlot *)ZelAllocatorAllocate(
            p->name.allocator, kAttributeSlots * (ZelUint32)sizeof(ZelXmlAttributeSlot));
        if (p->attributeSlots == NULL)
            return Fail(p, kNameLimit);
        memset(p->attributeSlots, 0, kAttributeSlots * sizeof(ZelXmlAttributeSlot));
    }
    const ZelUint8 *name = (const ZelUint8 *)p->name.data;
    const ZelUint32 n = p->name.length;
    ZelUint32 hash = 2166136261u;  // FNV-1a
    for (ZelUint32 i = 0; i < n; ++i)
        hash = (hash ^ name[i]) * 16777619u;
    ZelUint32 at = hash & (kAttributeSlots - 1);
    for (;; at = (at + 1) & (kAttributeSlots - 1))
    {
        const ZelXmlAttributeSlot *slot = p->attributeSlots + at;
        if (slot->generation != p->attributeGeneration)
            break;
        const ZelUint8 *seen = (const ZelUint8 *)p->attributeNames.data + slot->offset;
        if (seen[0] == n && memcmp(seen + 1, name, n) == 0)
        {
            AppendError(p, "Duplicate attribute ");
            ZelStringAppend(&p->error, &p->name);
            return ZEL_XML_STATE_ENDED;
        }
    }
    const ZelUint32 offset = p->attributeNames.length;
    if (ZelStringAppendChar(&p->attributeNames, (char)n) == NULL ||
        ZelStringAppendCStrLen(&p->attributeNames, p->name.data, n) == NULL)
        return Fail(p, kNameLimit);
    p->attributeSlots[at].offset = offset;
    p->attributeSlots[at].generation = p->attributeGeneration;
    ++p->attributeCount;
    return 0;
}

// References ------------------------------------------------------------------------

// The five predefined entities; 0 for any other name.
char PredefinedEntity(const ZelString *name)
{
    const char *n = name->data;
    switch (name->length)
    {
    case 2:
        if (n[0] == 'l' && n[1] == 't')
            return '<';
        if (n[0] == 'g' && n[1] == 't')
            return '>';
        return 0;
    case 3:
        return memcmp(n, "amp", 3) == 0 ? '&' : 0;
    case 4:
        if (memcmp(n, "apos", 4) == 0)
            return '\'';
        if (memcmp(n, "quot", 4) == 0)
            return '"';
        return 0;
    default:
        return 0;
    }
}

ZelUint8 ResolveEntity(ZelXmlParser *p, const char *limitMessage)
{
    char c = PredefinedEntity(&p->referenceName);
    if (c == 0)
    {
        const char *replacement = NULL;
        if (p->entity != NULL && p->entity(p, &p->referenceName, &replacement))
            return Fail(p, "Entity reference replacement not supported");
        AppendError(p, "Unknown entity reference ");
        ZelStringAppend(&p->error, &p->referenceName);
        return ZEL_XML_STATE_ENDED;
    }
    Empty(&p->referenceName);
    if (!PushByte(&p->text, c, ZEL_XML_MAX_TEXT))
        return Fail(p, limitMessage);
    return 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The reference name is the text between "&#" and ";": hexadecimal digits
// after a lower-case "x", else decimal digits; no digits at all is the code
// point 0, which adds nothing.
ZelUint8 ResolveCharacterReference(ZelXmlParser *p, const char *limitMessage)
{
    // The ";" counts towards the reference name's limit.
    if (p->referenceName.length >= ZEL_XML_MAX_REFERENCE_NAME)
        return Fail(p, kReferenceLimit);
    const char *n = ZelStringCStr(&p->referenceName);
    ZelUint32 length = p->referenceName.length;
    ZelUint32 i = 0;
    ZelUint32 base = 10;
    if (length > 0 && n[0] == 'x')
    {
        base = 16;
        i = 1;
    }
    ZelUint32 value = 0;
    for (; i < length; ++i)
    {
        int digit = base == 16 ? HexDigit(n[i]) : (n[i] >= '0' && n[i] <= '9' ? n[i] - '0' : -1);
        if (digit < 0)
            return Fail(p, "Invalid Character Reference");
        value = value * base + (ZelUint32)digit;
        if (value > 0x10FFFF)
            return Fail(p, "Invalid Character Reference");
    }
    Empty(&p->referenceName);
    char bytes[4];
    ZelUint32 count;
    if (value == 0)
        return 0;
    if (value < 0x80)
    {
        bytes[0] = (char)value;
        count = 1;
    }
    else if (value < 0x800)
    {
        bytes[0] = (char)(0xC0 | (value >> 6));
        bytes[1] = (char)(0x80 | (value & 0x3F));
        count = 2;
    }
    else if (value <= 0xFFFF)
    {
        bytes[0] = (char)(0xE0 | (value >> 12));
        bytes[1] = (char)(0x80 | ((value >> 6) & 0x3F));
        bytes[2] = (char)(0x80 | (value & 0x3F));
        count = 3;
    }
    else
    {
        bytes[0] = (char)(0xF0 | (value >> 18));
        bytes[1] = (char)(0x80 | ((value >> 12) & 0x3F));
        bytes[2] = (char)(0x80 | ((value >> 6) & 0x3F));
        bytes[3] = (char)(0x80 | (value & 0x3F));
        count = 4;
    }
    if (!PushBytes(&p->text, bytes, count, ZEL_XML_MAX_TEXT))
        return Fail(p, limitMessage);
    return 0;
}

// Splits the text at its first space, tab or line feed into target and data.
ZelUint8 CompleteProcessingInstruction(ZelXmlParser *p)
{
    const char *t = ZelStringCStr(&p->text);
    ZelUint32 split = 0;
    while (split < p->text.length && t[split] != ' ' && t[split] != '\t' && t[split] != '\n')
        ++split;
    if (split == p->text.length)
        return Fail(p, "Invalid Processing Instruction");
    if (!(split == 3 && memcmp(t, "xml", 3) == 0))
    {
        if (ZelStringAssignCStrLen(&p->name, t, split) == NULL ||
            ZelStringErase(&p->text, 0, split + 1) == NULL)
            return Fail(p, "Invalid Processing Instruction");
        if (p->processingInstruction != NULL && !p->processingInstruction(p, &p->name, &p->text))
            return Fail(p, "Invalid Processing Instruction");
    }
    Empty(&p->name);
    Empty(&p->text);
    return 0;
}

// One byte ----------------------------------------------------------------------

inline ZelUint8 Step(ZelXmlParser *p, ZelUint8 state, ZelUint8 byte)
{
    const Transition t = kTransitions.t[state][kByteClass.c[byte]];
    const char c = (char)byte;
    switch (t.action)
    {
    case aGoto:
        return t.next;
    case aSyntaxError:
        return Fail(p, kSyntaxError);
    case aText:
        if (!PushByte(&p->text, c, ZEL_XML_MAX_TEXT))
            return Fail(p, TextLimitMessage(state));
        return t.next;
    case aName:
        if (!PushByte(&p->name, c, ZEL_XML_MAX_NAME))
            return Fail(p, kNameLimit);
        return t.next;
    case aNameFirst:
        Empty(&p->name);
        if (!PushByte(&p->name, c, ZEL_XML_MAX_NAME))
            return Fail(p, kNameLimit);
        return t.next;
    case aRef:
        if (!PushByte(&p->referenceName, c, ZEL_XML_MAX_REFERENCE_NAME))
            return Fail(p, kReferenceLimit);
        return t.next;
    case aDeliverText:
        if (p->characterData != NULL && !p->characterData(p, &p->text))
            return Refused(p);
        Empty(&p->text);
        return t.next;
    case aEntityContent:
        return ResolveEntity(p, kContentLimit) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aEntityValue:
        return ResolveEntity(p, kAttributeLimit) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aCharRefContent:
        return ResolveCharacterReference(p, kContentLimit) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aCharRefValue:
        return ResolveCharacterReference(p, kValueLimit) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aPiQuestion:
        if (!PushByte(&p->text, '?', ZEL_XML_MAX_TEXT))
            return Fail(p, kPiLimit);
        return t.next;
    case aPiQuestionByte:
    {
        const char two[2] = {'?', c};
        if (!PushBytes(&p->text, two, 2, ZEL_XML_MAX_TEXT))
            return Fail(p, kPiLimit);
        return t.next;
    }
    case aPiEnd:
        return CompleteProcessingInstruction(p) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aCdataKeyword:
        if (!ZelStringEqualCStrLen(&p->name, "CDATA", 5))
            return Fail(p, "Syntax Error");
        Empty(&p->name);
        return t.next;
    case aBracketByte:
    {
        const char two[2] = {']', c};
        if (!PushBytes(&p->text, two, 2, ZEL_XML_MAX_TEXT))
            return Fail(p, kContentLimit);
        return t.next;
    }
    case aBracket:
        if (!PushByte(&p->text, ']', ZEL_XML_MAX_TEXT))
            return Fail(p, kContentLimit);
        return t.next;
    case aBracketsByte:
    {
        const char three[3] = {']', ']', c};
        if (!PushBytes(&p->text, three, 3, ZEL_XML_MAX_TEXT))
            return Fail(p, kContentLimit);
        return t.next;
    }
    case aDashByte:
    {
        const char two[2] = {'-', c};
        if (!PushBytes(&p->text, two, 2, ZEL_XML_MAX_TEXT))
            return Fail(p, kCommentLimit);
        return t.next;
    }
    case aDash:
        if (!PushByte(&p->text, '-', ZEL_XML_MAX_TEXT))
            return Fail(p, kCommentLimit);
        return t.next;
    case aDashesByte:
    {
        const char three[3] = {'-', '-', c};
        if (!PushBytes(&p->text, three, 3, ZEL_XML_MAX_TEXT))
            return Fail(p, kCommentLimit);
        return t.next;
    }
    case aCommentEnd:
        if (p->comment != NULL && !p->comment(p, &p->text))
            return Refused(p);
        Empty(&p->text);
        return t.next;
    case aCloseElement:
        return CloseElement(p) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aOpen:
        if (OpenElement(p) != 0)
            return ZEL_XML_STATE_ENDED;
        Empty(&p->name);
        StartAttributes(p);
        return t.next;
    case aOpenEmpty:
        if (OpenElement(p) != 0)
            return ZEL_XML_STATE_ENDED;
        if (p->startTagEnd != NULL && !p->startTagEnd(p, &p->name))
            return Refused(p);
        if (p->endElement != NULL && !p->endElement(p, &p->name))
            return Refused(p);
        --p->depth;
        Empty(&p->name);
        return t.next;
    case aOpenEnd:
        if (OpenElement(p) != 0)
            return ZEL_XML_STATE_ENDED;
        // The one refusal that adds no text of its own.
        if (p->startTagEnd != NULL && !p->startTagEnd(p, &p->name))
            return ZEL_XML_STATE_ENDED;
        Empty(&p->name);
        return t.next;
    case aEmptyTop:
        if (p->startTagEnd != NULL && !p->startTagEnd(p, Top(p)))
            return Refused(p);
        if (p->endElement != NULL && !p->endElement(p, Top(p)))
            return Refused(p);
        --p->depth;
        return t.next;
    case aStartTagEndTop:
        if (p->startTagEnd != NULL && !p->startTagEnd(p, Top(p)))
            return Refused(p);
        return t.next;
    case aQuote:
        p->quote = c;
        return t.next;
    case aAttributeName:
        return RecordAttribute(p) == 0 ? t.next : ZEL_XML_STATE_ENDED;
    case aValueQuote:
        if (c == p->quote)
        {
            if (p->attribute != NULL && !p->attribute(p, &p->name, &p->text))
                return Refused(p);
            Empty(&p->name);
            Empty(&p->text);
            return 21;
        }
        if (!PushByte(&p->text, c, ZEL_XML_MAX_TEXT))
            return Fail(p, kValueLimit);
        return t.next;
    default:
        return Fail(p, kSyntaxError);
    }
}

inline void Advance(ZelXmlParser *p, ZelUint8 byte)
{
    if (byte == '\n')
    {
        ++p->line;
        p->column = 1;
    }
    else if (byte == '\t')
    {
        p->column += p->tabWidth;
    }
    else
    {
        ++p->column;
    }
}

// Checks a byte the tables do not take as plain, and every byte inside a
// UTF-8 sequence; false with the error appended.
__attribute__((noinline)) bool CheckCharacterFully(ZelXmlParser *p, ZelUint8 byte)
{
    const char *fault = Utf8Step(&p->utf8, byte);
    if (fault == NULL)
        return true;
    AppendError(p, fault);
    return false;
}

// Plain ASCII outside a sequence, the common case, costs one test.
inline bool CheckCharacter(ZelXmlParser *p, ZelUint8 byte)
{
    static_assert(kAllowed == 0, "the test below takes kAllowed for 0");
    return (kChars.k[byte] | p->utf8.pending) == 0 || CheckCharacterFully(p, byte);
}

ZelBool EndOfInput(ZelXmlParser *p)
{
    p->state = ZEL_XML_STATE_ENDED;
    if (p->utf8.pending != 0)
    {
        AppendError(p, kInvalidUtf8);
        return ZEL_FALSE;
    }
    if (p->depth != 0)
    {
        AppendError(p, "Missing end-tag(s)");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Runs: in the states that only append plain bytes to one buffer (content,
// attribute values, comment, processing-instruction and CDATA bodies, and
// names), whole runs of such bytes are copied at once. A stop table marks
// the bytes that end a run (1: markup, and the control characters XML
// leaves out), the bytes that move the position other than by one column
// (2), and the bytes that begin a UTF-8 sequence or are faulty (3: the run
// takes a whole valid character, else stops); every other byte is appended.
struct RunTable
{
    ZelUint8 stopContent[256];
    ZelUint8 stopValue[256];
    ZelUint8 stopComment[256];
    ZelUint8 stopPi[256];
    ZelUint8 stopCdata[256];
    ZelUint8 stopName[256];
    constexpr RunTable() : stopContent(), stopValue(), stopComment(), stopPi(), stopCdata(), stopName()
    {
        for (int i = 0; i < 256; ++i)
        {
            bool spacing = i == '\n' || i == '\t';
            ZelUint8 stop = spacing ? 2 : kChars.k[i] == kAllowed ? 0 : kChars.k[i] == kControl ? 1 : 3;
            stopContent[i] = stopValue[i] = stopComment[i] = stopPi[i] = stopCdata[i] = stop;
            bool nameByte = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || (i >= '0' && i <= '9') || i == '_' ||
                            i == '-' || i == ':' || i == '.';
            stopName[i] = nameByte ? 0 : 1;
        }
        stopContent[(unsigned char)'&'] = stopContent[(unsigned char)'<'] = 1;
        stopValue[(unsigned char)'&'] = stopValue[(unsigned char)'\''] = stopValue[(unsigned char)'"'] = 1;
        stopComment[(unsigned char)'-'] = 1;
        stopPi[(unsigned char)'?'] = 1;
        stopCdata[(unsigned char)']'] = 1;
    }
};

constexpr RunTable kRuns;

// The run each state copies, if any: its stop table and whether it goes to
// the name (else the text).
struct RunState
{
    const ZelUint8 *stop;
    bool name;
};

inline RunState RunFor(ZelUint8 state)
{
    switch (state)
    {
    case 0:
        return {kRuns.stopContent, false};
    case 5:
        return {kRuns.stopPi, false};
    case 9:
        return {kRuns.stopCdata, false};
    case 13:
        return {kRuns.stopComment, false};
    case 17:
    case 19:
    case 22:
        return {kRuns.stopName, true};
    case 25:
        return {kRuns.stopValue, false};
    default:
        return {NULL, false};
    }
}

// Copies the run of plain bytes that starts at *next into the buffer,
// moving the position over each byte as the byte-by-byte path would. The
// run stops before a byte that ends it and before the byte that would not
// fit under the buffer's limit; that byte then takes the byte-by-byte path,
// which reports the limit at the right position. False only when the buffer
// cannot grow.
inline bool CopyRun(ZelXmlParser *p, const ZelUint8 **next, const ZelUint8 *end, const ZelUint8 *stop,
                    ZelString *buffer, ZelUint32 maximum)
{
    const ZelUint8 *start = *next;
    ZelUint32 room = buffer->length < maximum ? maximum - buffer->length : 0;
    const ZelUint8 *limit = (ZelUint32)(end - start) > room ? start + room : end;
    const ZelUint8 *at = start;
    ZelUint32 column = p->column;
    while (at < limit)
    {
        // Plain bytes move one column each, counted once per stretch.
        const ZelUint8 *plain = at;
        while (at < limit && stop[*at] == 0)
            ++at;
        column += (ZelUint32)(at - plain);
        if (at == limit)
            break;
        const ZelUint8 kind = stop[*at];
        if (kind == 1)
            break;
        if (kind == 3)
        {
            ZelUint32 n = WholeCharacter(at, limit);
            if (n == 0)
                break;
            at += n;
            column += n;
            continue;
        }
        if (*at == '\n')
        {
            ++p->line;
            column = 1;
        }
        else
        {
            column += p->tabWidth;
        }
        ++at;
    }
    p->column = column;
    *next = at;
    ZelUint32 run = (ZelUint32)(at - start);
    return run == 0 || PushBytes(buffer, (const char *)start, run, maximum);
}

// Start and end tags without attributes ("<name>" after "<", "</name>"
// after "</") are the bulk of a protocol document. In buffer mode such a tag
// is taken in one go when the whole of it is in the buffer and its name
// fits: the name is stored, the position moves over it and the ">", and the
// callbacks run exactly as the byte-by-byte path would run them. Anything
// else (attributes, spaces, "/>", a name at or over the limit, a tag cut by
// the end of the buffer) is left to that path: false, nothing changed.
inline bool TakeSimpleTag(ZelXmlParser *p, ZelUint8 *state, const ZelUint8 **next, const ZelUint8 *end)
{
    const ZelUint8 *at = *next;
    if (kByteClass.c[*at] != kLetter || (*state == 16 && p->name.length != 0))
        return false;
    const ZelUint8 *q = at + 1;
    while (q < end && kRuns.stopName[*q] == 0)
        ++q;
    ZelUint32 n = (ZelUint32)(q - at);
    if (q == end || *q != '>' || n > ZEL_XML_MAX_NAME)
        return false;
    if (*state == 16 && p->depth != 0 && MatchesTop(p, at, n))
    {
        // The end tag of the open element: the name is the stack's top
        // already, which the callback gets instead of a copy of it.
        p->column += n + 1;
        *next = q + 1;
        if (p->endElement != NULL && !p->endElement(p, Top(p)))
        {
            *state = Refused(p);
            return true;
        }
        --p->depth;
        *state = 0;
        return true;
    }
    if (*state == 4 && p->depth < ZEL_XML_MAX_DEPTH && p->depth < ZelVectorSize(ZelString)(&p->elementStack))
    {
        ZelString *entry = p->elementStack.begin + p->depth;
        if (entry->capacity >= n && entry->data != NULL && entry->capacity > 0)
        {
            // A kept stack entry with room takes the name straight from the
            // buffer, and the callbacks get the entry: the same bytes that
            // OpenElement would have copied there from the name.
            memcpy(entry->data, at, n);
            entry->data[n] = '\0';
            entry->length = n;
            Empty(&p->name);
            p->column += n + 1;
            *next = q + 1;
            ++p->depth;
            if (p->startElement != NULL && !p->startElement(p, entry))
            {
                *state = Refused(p);
                return true;
            }
            // As for ">" after a start-tag name: the one refusal without a text.
            if (p->startTagEnd != NULL && !p->startTagEnd(p, entry))
            {
                *state = ZEL_XML_STATE_ENDED;
                return true;
            }
            *state = 0;
            return true;
        }
    }
    if (*state == 4)
        Empty(&p->name);
    if (!PushBytes(&p->name, (const char *)at, n, ZEL_XML_MAX_NAME))
        return false;
    p->column += n + 1;
    *next = q + 1;
    if (*state == 16)
    {
        *state = CloseElement(p) == 0 ? 0 : ZEL_XML_STATE_ENDED;
        return true;
    }
    if (OpenElement(p) != 0)
    {
        *state = ZEL_XML_STATE_ENDED;
        return true;
    }
    // As for ">" after a start-tag name: the one refusal without a text.
    if (p->startTagEnd != NULL && !p->startTagEnd(p, &p->name))
    {
        *state = ZEL_XML_STATE_ENDED;
        return true;
    }
    Empty(&p->name);
    *state = 0;
    return true;
}

}  // namespace

ZelUint32 ZelXmlCharacterLength(const char *at, const char *limit)
{
    return at < limit ? WholeCharacter((const ZelUint8 *)at, (const ZelUint8 *)limit) : 0;
}

// Readers -------------------------------------------------------------------------

ZelXmlReader *ZelXmlReaderConstruct(ZelXmlReader *reader, ZelXmlReadFunc read, void *data)
{
    reader->read = read;
    reader->data = data;
    return reader;
}

ZelInt32 ZelXmlReaderRead(ZelXmlReader *reader, ZelUint8 *byte)
{
    return reader->read(reader, byte);
}

static ZelInt32 BufferReaderRead(ZelXmlReader *reader, ZelUint8 *byte)
{
    ZelXmlBufferReader *b = (ZelXmlBufferReader *)reader;
    if (b->next < b->end)
    {
        *byte = *b->next++;
        return ZEL_XML_READ_BYTE;
    }
    return b->final ? ZEL_XML_READ_END : ZEL_XML_READ_AGAIN;
}

ZelXmlReader *ZelXmlBufferReaderConstruct(ZelXmlBufferReader *reader, const void *bytes, ZelUint32 length,
                                          ZelBool final)
{
    ZelXmlReaderConstruct(&reader->reader, BufferReaderRead, reader);
    ZelXmlBufferReaderSetBytes(reader, bytes, length, final);
    return &reader->reader;
}

void ZelXmlBufferReaderSetBytes(ZelXmlBufferReader *reader, const void *bytes, ZelUint32 length, ZelBool final)
{
    reader->next = (const ZelUint8 *)bytes;
    reader->end = reader->next + (bytes != NULL ? length : 0);
    reader->final = final;
}

ZelUint32 ZelXmlBufferReaderRemaining(const ZelXmlBufferReader *reader)
{
    return (ZelUint32)(reader->end - reader->next);
}

// Parser --------------------------------------------------------------------------

ZelXmlParser *ZelXmlParserConstruct(ZelXmlParser *parser, ZelUint32 tabWidth, void *userData,
                                    ZelAllocator *allocator)
{
    memset(parser, 0, sizeof(*parser));
    parser->tabWidth = tabWidth;
    parser->line = 1;
    parser->column = 1;
    parser->state = 0;
    parser->userData = userData;
    ZelStringConstructDefault(&parser->error, allocator);
    ZelStringConstructDefault(&parser->referenceName, allocator);
    ZelStringConstructDefault(&parser->name, allocator);
    ZelStringConstructDefault(&parser->text, allocator);
    ZelStringConstructDefault(&parser->attributeNames, allocator);
    parser->attributeGeneration = 1;
    ZelVectorConstructDefault(ZelString)(&parser->elementStack, allocator);
    if (!ZelStringReserve(&parser->error, 80) || !ZelStringReserve(&parser->referenceName, 16) ||
        !ZelStringReserve(&parser->name, 32) || !ZelStringReserve(&parser->text, 256) ||
        !ZelVectorReserve(ZelString)(&parser->elementStack, 16))
    {
        ZelXmlParserDestruct(parser);
        return NULL;
    }
    return parser;
}

void ZelXmlParserDestruct(ZelXmlParser *parser)
{
    ZelVectorDestruct(ZelString)(&parser->elementStack);
    if (parser->attributeSlots != NULL)
        ZelAllocatorDeallocate(parser->name.allocator, parser->attributeSlots,
                               kAttributeSlots * (ZelUint32)sizeof(ZelXmlAttributeSlot));
    parser->attributeSlots = NULL;
    ZelStringDestruct(&parser->attributeNames);
    ZelStringDestruct(&parser->text);
    ZelStringDestruct(&parser->name);
    ZelStringDestruct(&parser->referenceName);
    ZelStringDestruct(&parser->error);
    parser->depth = 0;
    parser->state = ZEL_XML_STATE_ENDED;
}

void ZelXmlParserReset(ZelXmlParser *parser)
{
    parser->line = 1;
    parser->column = 1;
    parser->state = 0;
    Empty(&parser->referenceName);
    Empty(&parser->name);
    Empty(&parser->text);
    parser->depth = 0;
    parser->utf8.pending = 0;
}

ZelBool ZelXmlParserParse(ZelXmlParser *parser, ZelXmlReader *reader)
{
    if (parser->state == ZEL_XML_STATE_ENDED)
        ZelXmlParserReset(parser);
    ZelUint8 state = parser->state;

    if (reader->read == BufferReaderRead)
    {
        ZelXmlBufferReader *buffer = (ZelXmlBufferReader *)reader;
        const ZelUint8 *next = buffer->next;
        const ZelUint8 *end = buffer->end;
        while (next < end)
        {
            if ((state == 4 || state == 16) && TakeSimpleTag(parser, &state, &next, end))
            {
                if (state == ZEL_XML_STATE_ENDED)
                {
                    buffer->next = next;
                    parser->state = state;
                    return ZEL_FALSE;
                }
                continue;
            }
            // A run cannot judge the rest of a character split by a chunk's
            // end; the byte-by-byte path finishes it.
            RunState run = RunFor(state);
            if (run.stop != NULL && parser->utf8.pending == 0)
            {
                bool copied = run.name ? CopyRun(parser, &next, end, run.stop, &parser->name, ZEL_XML_MAX_NAME)
                                       : CopyRun(parser, &next, end, run.stop, &parser->text, ZEL_XML_MAX_TEXT);
                if (!copied)
                {
                    buffer->next = next;
                    parser->state = ZEL_XML_STATE_ENDED;
                    AppendError(parser, run.name ? kNameLimit : TextLimitMessage(state));
                    return ZEL_FALSE;
                }
                if (next == end)
                    break;
            }
            ZelUint8 byte = *next++;
            Advance(parser, byte);
            if (!CheckCharacter(parser, byte))
            {
                buffer->next = next;
                parser->state = ZEL_XML_STATE_ENDED;
                return ZEL_FALSE;
            }
            if (state == 0 && byte == '<')
            {
                // The "<" that ends content, and the "/" of an end tag after
                // it, as the table would take them (deliver the text, then
                // the states after "<" and "</"), without its dispatch.
                if (parser->characterData != NULL && !parser->characterData(parser, &parser->text))
                {
                    buffer->next = next;
                    parser->state = Refused(parser);
                    return ZEL_FALSE;
                }
                Empty(&parser->text);
                state = 4;
                if (next < end && *next == '/')
                {
                    ++next;
                    ++parser->column;
                    state = 16;
                }
                continue;
            }
            state = Step(parser, state, byte);
            if (state == ZEL_XML_STATE_ENDED)
            {
                buffer->next = next;
                parser->state = state;
                return ZEL_FALSE;
            }
        }
        buffer->next = next;
        parser->state = state;
        if (buffer->final)
            return EndOfInput(parser);
        return ZEL_TRUE;
    }

    for (;;)
    {
        ZelUint8 byte;
        ZelInt32 result = reader->read(reader, &byte);
        if (result != ZEL_XML_READ_BYTE)
        {
            parser->state = state;
            if (result == ZEL_XML_READ_END)
                return EndOfInput(parser);
            return ZEL_TRUE;
        }
        Advance(parser, byte);
        state = CheckCharacter(parser, byte) ? Step(parser, state, byte) : ZEL_XML_STATE_ENDED;
        if (state == ZEL_XML_STATE_ENDED)
        {
            parser->state = state;
            return ZEL_FALSE;
        }
    }
}

const ZelString *ZelXmlParserGetError(const ZelXmlParser *parser)
{
    return &parser->error;
}

void ZelXmlParserSetError(ZelXmlParser *parser, const char *text)
{
    ZelStringAssignCStr(&parser->error, text);
}

ZelXmlStartElementCallback ZelXmlParserSetStartElementCallback(ZelXmlParser *parser,
                                                               ZelXmlStartElementCallback callback)
{
    ZelXmlStartElementCallback previous = parser->startElement;
    parser->startElement = callback;
    return previous;
}

ZelXmlStartTagEndCallback ZelXmlParserSetStartTagEndCallback(ZelXmlParser *parser,
                                                             ZelXmlStartTagEndCallback callback)
{
    ZelXmlStartTagEndCallback previous = parser->startTagEnd;
    parser->startTagEnd = callback;
    return previous;
}

ZelXmlEndElementCallback ZelXmlParserSetEndElementCallback(ZelXmlParser *parser, ZelXmlEndElementCallback callback)
{
    ZelXmlEndElementCallback previous = parser->endElement;
    parser->endElement = callback;
    return previous;
}

ZelXmlAttributeCallback ZelXmlParserSetAttributeCallback(ZelXmlParser *parser, ZelXmlAttributeCallback callback)
{
    ZelXmlAttributeCallback previous = parser->attribute;
    parser->attribute = callback;
    return previous;
}

ZelXmlCharacterDataCallback ZelXmlParserSetCharacterDataCallback(ZelXmlParser *parser,
                                                                 ZelXmlCharacterDataCallback callback)
{
    ZelXmlCharacterDataCallback previous = parser->characterData;
    parser->characterData = callback;
    return previous;
}

ZelXmlEntityCallback ZelXmlParserSetEntityCallback(ZelXmlParser *parser, ZelXmlEntityCallback callback)
{
    ZelXmlEntityCallback previous = parser->entity;
    parser->entity = callback;
    return previous;
}

ZelXmlCommentCallback ZelXmlParserSetCommentCallback(ZelXmlParser *parser, ZelXmlCommentCallback callback)
{
    ZelXmlCommentCallback previous = parser->comment;
    parser->comment = callback;
    return previous;
}

ZelXmlProcessingInstructionCallback ZelXmlParserSetProcessingInstructionCallback(
    ZelXmlParser *parser, ZelXmlProcessingInstructionCallback callback)
{
    ZelXmlProcessingInstructionCallback previous = parser->processingInstruction;
    parser->processingInstruction = callback;
    return previous;
}

// Module ----------------------------------------------------------------------------

static ZelBool RegisterCategory(void)
{
    gCategory = ZelLogRegisterCategory("ZelXmlParser", "XML Parser");
    return gCategory != ZEL_LOG_CATEGORY_INVALID ? ZEL_TRUE : ZEL_FALSE;
}

static const ZelInitTablePair kInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterCategory, NULL},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
};

static ZelInt32 gInitCount = 0;

ZelBool ZelXmlParserInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelXmlParserUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}
