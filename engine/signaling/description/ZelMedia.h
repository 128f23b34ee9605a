// The smallest value types of the session description: ZelProperty (a name
// and value pair), ZelFeedbackMessage (one RTCP feedback capability with its
// attributes) and ZelMedia (one payload format: an RTP payload type bound to
// an encoding), with their list instances.
//
// Ownership: every record owns its strings and lists; copies take the
// source's allocator. No lock: one thread at a time (signalling builds the
// records, the media connection reads its copies).
#ifndef ZEL_MEDIA_H
#define ZEL_MEDIA_H

#include "ZelAllocator.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Property --------------------------------------------------------------------

typedef struct ZelProperty
{
    ZelString name;
    ZelString value;
} ZelProperty;

// Both strings from the texts of name and value with the name's allocator;
// null when a copy fails.
ZelProperty *ZelPropertyConstruct(ZelProperty *p, const ZelString *name, const ZelString *value);
// Both strings from texts; null (nothing left allocated) when a copy fails.
ZelProperty *ZelPropertyConstructCStr(ZelProperty *p, const char *name, const char *value, ZelAllocator *allocator);
// A copy of both strings, each with its source string's allocator; null on failure.
ZelProperty *ZelPropertyConstructCopy(ZelProperty *p, const ZelProperty *source);
// p becomes a copy of source; null (p unchanged) on failure.
ZelProperty *ZelPropertyAssign(ZelProperty *p, const ZelProperty *source);
void ZelPropertyDestruct(ZelProperty *p);
// Names and values byte for byte equal.
ZelBool ZelPropertyEqual(const ZelProperty *a, const ZelProperty *b);

ZEL_VECTOR_DECLARE(ZelProperty)
ZEL_VECTOR_DECLARE_EQUAL(ZelProperty)

// Feedback message ------------------------------------------------------------

typedef struct ZelFeedbackMessage
{
    ZelString name;                   // "nack", "ccm fir", "abafb", "albr", ...
    ZelVector_ZelProperty attributes; // in order
    ZelAllocator *allocator;
} ZelFeedbackMessage;

ZEL_VECTOR_DECLARE(ZelFeedbackMessage)
ZEL_VECTOR_DECLARE_EQUAL(ZelFeedbackMessage)

// The name and an empty attribute list; null when the name cannot be stored.
ZelFeedbackMessage *ZelFeedbackMessageConstructCStr(ZelFeedbackMessage *m, const char *name, ZelAllocator *allocator);
// Name, then attributes, then the allocator; null (nothing left) on failure.
ZelFeedbackMessage *ZelFeedbackMessageConstructCopy(ZelFeedbackMessage *m, const ZelFeedbackMessage *source);
// m becomes a copy of source with its allocator; null (m unchanged) on failure.
ZelFeedbackMessage *ZelFeedbackMessageAssign(ZelFeedbackMessage *m, const ZelFeedbackMessage *source);
void ZelFeedbackMessageDestruct(ZelFeedbackMessage *m);
// Assigns the attribute list; false on failure.
ZelBool ZelFeedbackMessageSetAttributes(ZelFeedbackMessage *m, const ZelVector_ZelProperty *attributes);
// Always false: feedback messages are not comparable, so two lists are equal
// only when both are empty.
ZelBool ZelFeedbackMessageEqual(const ZelFeedbackMessage *a, const ZelFeedbackMessage *b);
// True when the list holds an entry of the message's name, ASCII case ignored.
ZelBool ZelFeedbackMessageListContainsName(const ZelVector_ZelFeedbackMessage *list, const ZelFeedbackMessage *m);
// Erases in place, order kept, every entry whose name the reference lacks.
void ZelFeedbackMessageListRetain(ZelVector_ZelFeedbackMessage *list, const ZelVector_ZelFeedbackMessage *reference);

// Payload format ----------------------------------------------------------------

typedef struct ZelMedia
{
    ZelUint32 payloadType;  // below 128 for anything put on the wire
    ZelUint32 apt;          // the format an "rtx" format retransmits; valid when aptPresent
    ZelString name;         // encoding name
    ZelUint32 clockRate;    // Hz; 0 when not given
    ZelUint32 channels;     // 1 by default
    ZelVector_ZelUint32 bindings;  // payload types of the same list; valid when bindingsPresent
    ZelVector_ZelFeedbackMessage feedbackMessages;
    ZelVector_ZelProperty parameters;
    ZelUint8 bindingsPresent;
    ZelUint8 aptPresent;
    // Set by the media session for a format it must not retransmit; never
    // written to or read from a description.
    ZelUint8 noRetransmission;
    ZelAllocator *allocator;
} ZelMedia;

ZEL_VECTOR_DECLARE(ZelMedia)
ZEL_VECTOR_DECLARE_EQUAL(ZelMedia)

// Payload type and name; clock rate 0, one channel, no apt, empty lists.
// Null when the name cannot be stored.
ZelMedia *ZelMediaConstruct(ZelMedia *m, ZelUint32 payloadType, const char *name, ZelAllocator *allocator);
void ZelMediaDestruct(ZelMedia *m);
// Deep copy with the source's allocator; null (nothing left) on failure.
ZelMedia *ZelMediaConstructCopy(ZelMedia *m, const ZelMedia *source);
// Name, numbers, apt and allocator of source; the lists empty, bindings absent.
ZelMedia *ZelMediaConstructCopyWithoutLists(ZelMedia *m, const ZelMedia *source);
// m becomes a deep copy of source; null (m unchanged) on failure.
ZelMedia *ZelMediaAssign(ZelMedia *m, const ZelMedia *source);
static inline ZelUint32 ZelMediaGetPayloadType(const ZelMedia *m) { return m->payloadType; }
// Same encoding name (byte for byte), clock rate and channel count.
ZelBool ZelMediaIsSameFormat(const ZelMedia *a, const ZelMedia *b);
// By name (bytes, then the shorter first), then by clock rate.
ZelBool ZelMediaLess(const ZelMedia *a, const ZelMedia *b);
ZelUint32 ZelMediaHash(const ZelMedia *m);
// False without bindings; else whether the bindings hold value.
ZelBool ZelMediaHasBinding(const ZelMedia *m, ZelUint32 value);
typedef ZelBool (*ZelMediaPredicate)(const ZelMedia *m, const void *argument);
// True for the first entry on which the predicate holds.
ZelBool ZelMediaListContainsMatch(const ZelVector_ZelMedia *list, const void *argument, ZelMediaPredicate predicate);
// Exactly "ulpfec" (case-sensitive).
ZelBool ZelMediaIsUlpfec(const ZelMedia *m);
ZelMedia *ZelMediaConstructUlpfec(ZelMedia *m, ZelUint32 payloadType, ZelUint32 clockRate, ZelAllocator *allocator);
ZelMedia *ZelMediaConstructRtx(ZelMedia *m, ZelUint32 payloadType, ZelUint32 clockRate, ZelUint32 apt,
                               ZelAllocator *allocator);
// True for the first "ulpfec" entry; copies it into out when out is given
// (true even when that copy fails; out is then not constructed).
ZelBool ZelMediaListFindUlpfec(const ZelVector_ZelMedia *list, ZelMedia *out);
// True for the first "rtx" entry whose apt is present and equals apt.
ZelBool ZelMediaListFindRtx(const ZelVector_ZelMedia *list, ZelUint32 apt, ZelMedia *out);
// Erase "ulpfec" and "rtx" entries (ASCII case ignored), order kept.
void ZelMediaListRemoveUlpfecAndRtx(ZelVector_ZelMedia *list);
void ZelMediaListRemoveRtx(ZelVector_ZelMedia *list);
// Appends copies to the lists given (never clears them): first-list entries
// with a same-format entry in the second to inBoth, the others to onlyInFirst;
// second-list entries without one in the first to onlyInSecond. An entry
// that cannot be appended is skipped.
void ZelMediaListCompare(const ZelVector_ZelMedia *first, const ZelVector_ZelMedia *second,
                         ZelVector_ZelMedia *onlyInSecond, ZelVector_ZelMedia *onlyInFirst,
                         ZelVector_ZelMedia *inBoth);

#include "ZelPropertyInline.h"

#endif  // ZEL_MEDIA_H
