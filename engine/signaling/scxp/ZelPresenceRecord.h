// ZelPresenceRecord: the engine's in-memory form of a presence publication,
// what a publisher publishes and a publication listener receives: tuples
// (open flag, contact, notes, timestamp, id), notes of the whole record and
// the entity it describes. Independent of XML; ZelPresencePackage.h converts
// it to and from the presence document.
//
// Every string and list is deep-copied with the record's allocator. A record
// is used by one thread at a time.
#ifndef ZEL_PRESENCE_RECORD_H
#define ZEL_PRESENCE_RECORD_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"
#include "ZelUri.h"
#include "ZelVector.h"

typedef struct ZelPresenceRecordContact
{
    ZelString address;
    ZelUint32 priority;
} ZelPresenceRecordContact;

typedef struct ZelPresenceRecordNote
{
    ZelString text;
    ZelUint32 english;  // 1 when the note is in English
} ZelPresenceRecordNote;

ZEL_VECTOR_DECLARE(ZelPresenceRecordNote)
ZEL_VECTOR_DECLARE_EQUAL(ZelPresenceRecordNote)
ZEL_VECTOR_DECLARE_LESS(ZelPresenceRecordNote)

typedef struct ZelPresenceRecordTuple
{
    ZelUint8 open;
    ZelPresenceRecordContact contact;
    ZelVector_ZelPresenceRecordNote notes;
    ZelString timestamp;  // empty until the publisher stamps it
    ZelString id;
} ZelPresenceRecordTuple;

ZEL_VECTOR_DECLARE(ZelPresenceRecordTuple)
ZEL_VECTOR_DECLARE_EQUAL(ZelPresenceRecordTuple)
ZEL_VECTOR_DECLARE_LESS(ZelPresenceRecordTuple)

typedef struct ZelPresenceRecord
{
    ZelVector_ZelPresenceRecordTuple tuples;
    ZelVector_ZelPresenceRecordNote notes;
    ZelString entity;  // the presentity's URI text
    ZelAllocator *allocator;
} ZelPresenceRecord;

// Contacts. Constructors and Assign return null on failure (Assign then
// leaves the target as it was); the ordering always answers false.
ZelPresenceRecordContact *ZelPresenceRecordContactConstruct(ZelPresenceRecordContact *contact, const char *address,
                                                            ZelUint32 priority, ZelAllocator *allocator);
ZelPresenceRecordContact *ZelPresenceRecordContactConstructCopy(ZelPresenceRecordContact *contact,
                                                                const ZelPresenceRecordContact *source);
ZelPresenceRecordContact *ZelPresenceRecordContactAssign(ZelPresenceRecordContact *contact,
                                                         const ZelPresenceRecordContact *source);
void ZelPresenceRecordContactDestruct(ZelPresenceRecordContact *contact);
ZelBool ZelPresenceRecordContactEqual(const ZelPresenceRecordContact *a, const ZelPresenceRecordContact *b);
ZelBool ZelPresenceRecordContactLessThan(const ZelPresenceRecordContact *a, const ZelPresenceRecordContact *b);

// Notes, as contacts.
ZelPresenceRecordNote *ZelPresenceRecordNoteConstruct(ZelPresenceRecordNote *note, const char *text,
                                                      ZelUint32 english, ZelAllocator *allocator);
ZelPresenceRecordNote *ZelPresenceRecordNoteConstructCopy(ZelPresenceRecordNote *note,
                                                          const ZelPresenceRecordNote *source);
ZelPresenceRecordNote *ZelPresenceRecordNoteAssign(ZelPresenceRecordNote *note, const ZelPresenceRecordNote *source);
void ZelPresenceRecordNoteDestruct(ZelPresenceRecordNote *note);
ZelBool ZelPresenceRecordNoteEqual(const ZelPresenceRecordNote *a, const ZelPresenceRecordNote *b);
ZelBool ZelPresenceRecordNoteLessThan(const ZelPresenceRecordNote *a, const ZelPresenceRecordNote *b);

// Tuples: copies of the contact and the notes; a null timestamp gives an
// empty one.
ZelPresenceRecordTuple *ZelPresenceRecordTupleConstruct(ZelPresenceRecordTuple *tuple, ZelUint8 open,
                                                        const ZelPresenceRecordContact *contact,
                                                        const ZelVector_ZelPresenceRecordNote *notes, const char *id,
                                                        const char *timestamp, ZelAllocator *allocator);
ZelPresenceRecordTuple *ZelPresenceRecordTupleConstructCopy(ZelPresenceRecordTuple *tuple,
                                                            const ZelPresenceRecordTuple *source);
ZelPresenceRecordTuple *ZelPresenceRecordTupleAssign(ZelPresenceRecordTuple *tuple,
                                                     const ZelPresenceRecordTuple *source);
void ZelPresenceRecordTupleDestruct(ZelPresenceRecordTuple *tuple);
ZelBool ZelPresenceRecordTupleEqual(const ZelPresenceRecordTuple *a, const ZelPresenceRecordTuple *b);
ZelBool ZelPresenceRecordTupleLessThan(const ZelPresenceRecordTuple *a, const ZelPresenceRecordTuple *b);
// Replaces the timestamp; false (timestamp unchanged) when memory ran out.
ZelBool ZelPresenceRecordTupleSetTimestamp(ZelPresenceRecordTuple *tuple, const char *text);

// Records: empty lists and entity; never fails.
ZelPresenceRecord *ZelPresenceRecordConstruct(ZelPresenceRecord *record, ZelAllocator *allocator);
// The entity is the URI's text; null on failure.
ZelPresenceRecord *ZelPresenceRecordConstructFromUri(ZelPresenceRecord *record, const ZelUri *uri,
                                                     ZelAllocator *allocator);
ZelPresenceRecord *ZelPresenceRecordConstructCopy(ZelPresenceRecord *record, const ZelPresenceRecord *source);
ZelPresenceRecord *ZelPresenceRecordAssign(ZelPresenceRecord *record, const ZelPresenceRecord *source);
void ZelPresenceRecordDestruct(ZelPresenceRecord *record);
// Same tuples, notes and entity, and the same allocator object.
ZelBool ZelPresenceRecordEqual(const ZelPresenceRecord *a, const ZelPresenceRecord *b);
ZelBool ZelPresenceRecordLessThan(const ZelPresenceRecord *a, const ZelPresenceRecord *b);

// Append one note; the record, or null (record unchanged) on failure.
ZelPresenceRecord *ZelPresenceRecordAddNote(ZelPresenceRecord *record, const ZelString *text, ZelUint32 english);
ZelPresenceRecord *ZelPresenceRecordAddNoteCStr(ZelPresenceRecord *record, const char *text, ZelUint32 english);
// Replaces the notes by one per text, all with the flag; null with the old
// notes kept on failure.
ZelPresenceRecord *ZelPresenceRecordSetNotes(ZelPresenceRecord *record, const ZelVector_ZelString *texts,
                                             ZelUint32 english);

// Module start and stop, reference-counted: the base utilities and the
// operating-system layer.
ZelBool ZelPresenceRecordInitialize(void);
void ZelPresenceRecordUninitialize(void);

#endif  // ZEL_PRESENCE_RECORD_H
