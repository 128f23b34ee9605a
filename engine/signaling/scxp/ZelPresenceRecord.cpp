// Presence records. Assignments build the new value aside and swap it in, so
// that a failed copy leaves the target as it was.
#include "ZelPresenceRecord.h"

#include "ZelInitTable.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelVectorImpl.h"

namespace {

template <class T, T *(*Copy)(T *, const T *), T *(*AssignF)(T *, const T *), void (*Destroy)(T *),
          ZelBool (*Eq)(const T *, const T *)>
struct RecordOps
{
    static constexpr bool kPlain = false;
    static T *CopyConstruct(T *d, const T *s) { return Copy(d, s); }
    static T *Assign(T *d, const T *s) { return AssignF(d, s); }
    static void Destruct(T *e) { Destroy(e); }
    static ZelBool Equal(const T *a, const T *b) { return Eq(a, b); }
    static ZelBool LessThan(const T *, const T *) { return ZEL_FALSE; }
};

typedef RecordOps<ZelPresenceRecordNote, ZelPresenceRecordNoteConstructCopy, ZelPresenceRecordNoteAssign,
                  ZelPresenceRecordNoteDestruct, ZelPresenceRecordNoteEqual>
    NoteOps;
typedef RecordOps<ZelPresenceRecordTuple, ZelPresenceRecordTupleConstructCopy, ZelPresenceRecordTupleAssign,
                  ZelPresenceRecordTupleDestruct, ZelPresenceRecordTupleEqual>
    TupleOps;

// Replaces *target by a copy of source made with target's allocator.
bool AssignString(ZelString *target, const ZelString *source)
{
    return ZelStringAssign(target, source) != NULL;
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelPresenceRecordNote, NoteOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelPresenceRecordNote)
ZEL_VECTOR_DEFINE_LESS(ZelPresenceRecordNote)
ZEL_VECTOR_DEFINE(ZelPresenceRecordTuple, TupleOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelPresenceRecordTuple)
ZEL_VECTOR_DEFINE_LESS(ZelPresenceRecordTuple)

// Contacts ------------------------------------------------------------------------

ZelPresenceRecordContact *ZelPresenceRecordContactConstruct(ZelPresenceRecordContact *contact, const char *address,
                                                            ZelUint32 priority, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&contact->address, address != NULL ? address : "", allocator) == NULL)
        return NULL;
    contact->priority = priority;
    return contact;
}

ZelPresenceRecordContact *ZelPresenceRecordContactConstructCopy(ZelPresenceRecordContact *contact,
                                                                const ZelPresenceRecordContact *source)
{
    if (ZelStringConstructCopy(&contact->address, &source->address) == NULL)
        return NULL;
    contact->priority = source->priority;
    return contact;
}

ZelPresenceRecordContact *ZelPresenceRecordContactAssign(ZelPresenceRecordContact *contact,
                                                         const ZelPresenceRecordContact *source)
{
    if (!AssignString(&contact->address, &source->address))
        return NULL;
    contact->priority = source->priority;
    return contact;
}

void ZelPresenceRecordContactDestruct(ZelPresenceRecordContact *contact)
{
    ZelStringDestruct(&contact->address);
}

ZelBool ZelPresenceRecordContactEqual(const ZelPresenceRecordContact *a, const ZelPresenceRecordContact *b)
{
    return ZelStringEqual(&a->address, &b->address) && a->priority == b->priority ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelPresenceRecordContactLessThan(const ZelPresenceRecordContact *, const ZelPresenceRecordContact *)
{
    return ZEL_FALSE;
}

// Notes ---------------------------------------------------------------------------

ZelPresenceRecordNote *ZelPresenceRecordNoteConstruct(ZelPresenceRecordNote *note, const char *text,
                                                      ZelUint32 english, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&note->text, text != NULL ? text : "", allocator) == NULL)
        return NULL;
    note->english = english;
    return note;
}

ZelPresenceRecordNote *ZelPresenceRecordNoteConstructCopy(ZelPresenceRecordNote *note,
                                                          const ZelPresenceRecordNote *source)
{
    if (ZelStringConstructCopy(&note->text, &source->text) == NULL)
        return NULL;
    note->english = source->english;
    return note;
}

ZelPresenceRecordNote *ZelPresenceRecordNoteAssign(ZelPresenceRecordNote *note, const ZelPresenceRecordNote *source)
{
    if (!AssignString(&note->text, &source->text))
        return NULL;
    note->english = source->english;
    return note;
}

void ZelPresenceRecordNoteDestruct(ZelPresenceRecordNote *note)
{
    ZelStringDestruct(&note->text);
}

ZelBool ZelPresenceRecordNoteEqual(const ZelPresenceRecordNote *a, const ZelPresenceRecordNote *b)
{
    return ZelStringEqual(&a->text, &b->text) && a->english == b->english ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelPresenceRecordNoteLessThan(const ZelPresenceRecordNote *, const ZelPresenceRecordNote *)
{
    return ZEL_FALSE;
}

// Tuples --------------------------------------------------------------------------

ZelPresenceRecordTuple *ZelPresenceRecordTupleConstruct(ZelPresenceRecordTuple *tuple, ZelUint8 open,
                                                        const ZelPresenceRecordContact *contact,
                                                        const ZelVector_ZelPresenceRecordNote *notes, const char *id,
                                                        const char *timestamp, ZelAllocator *allocator)
{
    tuple->open = open;
    if (ZelPresenceRecordContactConstruct(&tuple->contact, ZelStringCStr(&contact->address), contact->priority,
                                          allocator) == NULL)
        return NULL;
    ZelVector_ZelPresenceRecordNoteConstructDefault(&tuple->notes, allocator);
    ZelStringConstructDefault(&tuple->timestamp, allocator);
    ZelStringConstructDefault(&tuple->id, allocator);
    if ((notes != NULL && ZelVector_ZelPresenceRecordNoteAssign(&tuple->notes, notes) == NULL) ||
        ZelStringAssignCStr(&tuple->timestamp, timestamp != NULL ? timestamp : "") == NULL ||
        ZelStringAssignCStr(&tuple->id, id != NULL ? id : "") == NULL)
    {
        ZelPresenceRecordTupleDestruct(tuple);
        return NULL;
    }
    return tuple;
}

ZelPresenceRecordTuple *ZelPresenceRecordTupleConstructCopy(ZelPresenceRecordTuple *tuple,
                                                            const ZelPresenceRecordTuple *source)
{
    return ZelPresenceRecordTupleConstruct(tuple, source->open, &source->contact, &source->notes,
                                           ZelStringCStr(&source->id), ZelStringCStr(&source->timestamp),
                                           ZelStringGetAllocator(&source->id));
}

ZelPresenceRecordTuple *ZelPresenceRecordTupleAssign(ZelPresenceRecordTuple *tuple,
                                                     const ZelPresenceRecordTuple *source)
{
    if (tuple == source)
        return tuple;
    ZelPresenceRecordTuple copy;
    if (ZelPresenceRecordTupleConstruct(&copy, source->open, &source->contact, &source->notes,
                                        ZelStringCStr(&source->id), ZelStringCStr(&source->timestamp),
                                        ZelStringGetAllocator(&tuple->id)) == NULL)
        return NULL;
    ZelPresenceRecordTuple old = *tuple;
    *tuple = copy;
    ZelPresenceRecordTupleDestruct(&old);
    return tuple;
}

void ZelPresenceRecordTupleDestruct(ZelPresenceRecordTuple *tuple)
{
    ZelPresenceRecordContactDestruct(&tuple->contact);
    ZelVector_ZelPresenceRecordNoteDestruct(&tuple->notes);
    ZelStringDestruct(&tuple->timestamp);
    ZelStringDestruct(&tuple->id);
}

ZelBool ZelPresenceRecordTupleEqual(const ZelPresenceRecordTuple *a, const ZelPresenceRecordTuple *b)
{
    return ZelPresenceRecordContactEqual(&a->contact, &b->contact) &&
                   ZelVector_ZelPresenceRecordNoteEqual(&a->notes, &b->notes) && ZelStringEqual(&a->id, &b->id) &&
                   ZelStringEqual(&a->timestamp, &b->timestamp) && (a->open != 0) == (b->open != 0)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelPresenceRecordTupleLessThan(const ZelPresenceRecordTuple *, const ZelPresenceRecordTuple *)
{
    return ZEL_FALSE;
}

ZelBool ZelPresenceRecordTupleSetTimestamp(ZelPresenceRecordTuple *tuple, const char *text)
{
    return ZelStringAssignCStr(&tuple->timestamp, text != NULL ? text : "") != NULL ? ZEL_TRUE : ZEL_FALSE;
}

// Records -------------------------------------------------------------------------

ZelPresenceRecord *ZelPresenceRecordConstruct(ZelPresenceRecord *record, ZelAllocator *allocator)
{
    ZelVector_ZelPresenceRecordTupleConstructDefault(&record->tuples, allocator);
    ZelVector_ZelPresenceRecordNoteConstructDefault(&record->notes, allocator);
    ZelStringConstructDefault(&record->entity, allocator);
    record->allocator = allocator;
    return record;
}

ZelPresenceRecord *ZelPresenceRecordConstructFromUri(ZelPresenceRecord *record, const ZelUri *uri,
                                                     ZelAllocator *allocator)
{
    ZelPresenceRecordConstruct(record, allocator);
    if (!ZelUriToString(uri, &record->entity))
    {
        ZelPresenceRecordDestruct(record);
        return NULL;
    }
    return record;
}

ZelPresenceRecord *ZelPresenceRecordConstructCopy(ZelPresenceRecord *record, const ZelPresenceRecord *source)
{
    ZelPresenceRecordConstruct(record, source->allocator);
    if (ZelPresenceRecordAssign(record, source) == NULL)
    {
        ZelPresenceRecordDestruct(record);
        return NULL;
    }
    return record;
}

ZelPresenceRecord *ZelPresenceRecordAssign(ZelPresenceRecord *record, const ZelPresenceRecord *source)
{
    if (record == source)
        return record;
    ZelPresenceRecord copy;
    ZelPresenceRecordConstruct(&copy, record->allocator);
    if (ZelVector_ZelPresenceRecordTupleAssign(&copy.tuples, &source->tuples) == NULL ||
        ZelVector_ZelPresenceRecordNoteAssign(&copy.notes, &source->notes) == NULL ||
        ZelStringAssign(&copy.entity, &source->entity) == NULL)
    {
        ZelPresenceRecordDestruct(&copy);
        return NULL;
    }
    ZelVector_ZelPresenceRecordTupleSwap(&record->tuples, &copy.tuples);
    ZelVector_ZelPresenceRecordNoteSwap(&record->notes, &copy.notes);
    ZelStringSwap(&record->entity, &copy.entity);
    ZelPresenceRecordDestruct(&copy);
    return record;
}

void ZelPresenceRecordDestruct(ZelPresenceRecord *record)
{
    ZelVector_ZelPresenceRecordTupleDestruct(&record->tuples);
    ZelVector_ZelPresenceRecordNoteDestruct(&record->notes);
    ZelStringDestruct(&record->entity);
}

ZelBool ZelPresenceRecordEqual(const ZelPresenceRecord *a, const ZelPresenceRecord *b)
{
    return ZelVector_ZelPresenceRecordTupleEqual(&a->tuples, &b->tuples) &&
                   ZelVector_ZelPresenceRecordNoteEqual(&a->notes, &b->notes) &&
                   ZelStringEqual(&a->entity, &b->entity) && a->allocator == b->allocator
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelPresenceRecordLessThan(const ZelPresenceRecord *, const ZelPresenceRecord *)
{
    return ZEL_FALSE;
}

ZelPresenceRecord *ZelPresenceRecordAddNote(ZelPresenceRecord *record, const ZelString *text, ZelUint32 english)
{
    return ZelPresenceRecordAddNoteCStr(record, ZelStringCStr(text), english);
}

ZelPresenceRecord *ZelPresenceRecordAddNoteCStr(ZelPresenceRecord *record, const char *text, ZelUint32 english)
{
    ZelPresenceRecordNote note;
    if (ZelPresenceRecordNoteConstruct(&note, text, english, record->allocator) == NULL)
        return NULL;
    ZelBool ok = ZelVector_ZelPresenceRecordNotePushBack(&record->notes, &note);
    ZelPresenceRecordNoteDestruct(&note);
    return ok ? record : NULL;
}

ZelPresenceRecord *ZelPresenceRecordSetNotes(ZelPresenceRecord *record, const ZelVector_ZelString *texts,
                                             ZelUint32 english)
{
    ZelVector_ZelPresenceRecordNote notes;
    ZelVector_ZelPresenceRecordNoteConstructDefault(&notes, record->allocator);
    bool ok = texts == NULL || ZelVector_ZelPresenceRecordNoteReserve(&notes, ZelVector_ZelStringSize(texts));
    for (const ZelString *t = texts != NULL ? texts->begin : NULL; ok && t != texts->end; ++t)
    {
        ZelPresenceRecordNote note;
        ok = ZelPresenceRecordNoteConstruct(&note, ZelStringCStr(t), english, record->allocator) != NULL;
        if (ok)
        {
            ok = ZelVector_ZelPresenceRecordNotePushBack(&notes, &note) != ZEL_FALSE;
            ZelPresenceRecordNoteDestruct(&note);
        }
    }
    if (ok)
        ZelVector_ZelPresenceRecordNoteSwap(&record->notes, &notes);
    ZelVector_ZelPresenceRecordNoteDestruct(&notes);
    return ok ? record : NULL;
}

// Module ------------------------------------------------------------------------------

static const ZelInitTablePair kInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
};

static ZelInt32 gInitCount = 0;

ZelBool ZelPresenceRecordInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelPresenceRecordUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}
