// Presence documents to records and back. Each conversion builds its lists
// aside and stores them only once complete, so memory running out never
// leaves a half-converted list looking whole.
#include "ZelPresencePackage.h"

#include <string.h>

#include "ZelTime.h"

namespace {

// Appends a copy of item, or reports false.
template <class V, class T, ZelBool (*Push)(V *, const T *), void (*Destroy)(T *)>
bool PushAndDrop(V *list, T *item)
{
    bool ok = Push(list, item) != ZEL_FALSE;
    Destroy(item);
    return ok;
}

bool AppendRecordNotes(const ZelVector_ZelPresenceRecordNote *recordNotes, ZelVector_ZelPresencePackageNote *out,
                       ZelAllocator *allocator)
{
    ZelUint32 before = ZelVector_ZelPresencePackageNoteSize(out);
    for (const ZelPresenceRecordNote *n = recordNotes->begin; n != recordNotes->end; ++n)
    {
        ZelPresencePackageNote note;
        bool ok = ZelPresencePackageNoteConstruct(&note, &n->text, allocator) != NULL;
        if (ok && n->english == 1 && ZelPresencePackageNoteSetLangCStr(&note, "en") == NULL)
        {
            ZelPresencePackageNoteDestruct(&note);
            ok = false;
        }
        if (ok)
            ok = PushAndDrop<ZelVector_ZelPresencePackageNote, ZelPresencePackageNote,
                             ZelVector_ZelPresencePackageNotePushBack, ZelPresencePackageNoteDestruct>(out, &note);
        if (!ok)
        {
            ZelVector_ZelPresencePackageNoteEraseRange(out, out->begin + before, out->end);
            return false;
        }
    }
    return true;
}

// The current local time as the publisher stamps tuples.
bool Stamp(char (&buffer)[32])
{
    ZelDateTime now;
    return ZelTimeToLocalSystemTime(&now, ZelTimeGetCurrentWallClockTime()) != NULL &&
           ZelDateTimeFormat(&now, buffer, sizeof buffer) != NULL;
}

}  // namespace

ZelBool ZelPresencePackageNotesFromRecordNotes(const ZelVector_ZelPresenceRecordNote *recordNotes,
                                               ZelVector_ZelPresencePackageNote *presenceNotes,
                                               ZelAllocator *allocator)
{
    if (ZelVector_ZelPresenceRecordNoteSize(recordNotes) == 0)
        return ZEL_FALSE;
    return AppendRecordNotes(recordNotes, presenceNotes, allocator) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelPresenceRecordNotesFromPackageNotes(const ZelVector_ZelPresencePackageNote *presenceNotes,
                                               ZelVector_ZelPresenceRecordNote *recordNotes, ZelAllocator *allocator)
{
    ZelUint32 before = ZelVector_ZelPresenceRecordNoteSize(recordNotes);
    for (const ZelPresencePackageNote *n = presenceNotes->begin; n != presenceNotes->end; ++n)
    {
        const char *lang = ZelPresencePackageNoteGetLangCStr(n);
        ZelUint32 english = lang != NULL && strcmp(lang, "en") == 0 ? 1 : 0;
        ZelPresenceRecordNote note;
        bool ok = ZelPresenceRecordNoteConstruct(&note, ZelStringCStr(&n->value), english, allocator) != NULL &&
                  PushAndDrop<ZelVector_ZelPresenceRecordNote, ZelPresenceRecordNote,
                              ZelVector_ZelPresenceRecordNotePushBack, ZelPresenceRecordNoteDestruct>(recordNotes,
                                                                                                      &note);
        if (!ok)
        {
            ZelVector_ZelPresenceRecordNoteEraseRange(recordNotes, recordNotes->begin + before, recordNotes->end);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelPresencePackagePresenceFromRecord(ZelPresenceRecord *record, ZelPresencePackagePresence *presence)
{
    char stamp[32];
    if (!Stamp(stamp))
        return ZEL_FALSE;
    ZelAllocator *allocator = presence->allocator;
    if (ZelPresencePackagePresenceSetEntityCStr(presence, ZelStringCStr(&record->entity)) == NULL)
        return ZEL_FALSE;
    if (ZelVector_ZelPresenceRecordNoteSize(&record->notes) != 0)
    {
        ZelVector_ZelPresencePackageNote notes;
        ZelVector_ZelPresencePackageNoteConstructDefault(&notes, allocator);
        bool ok = AppendRecordNotes(&record->notes, &notes, allocator) &&
                  ZelPresencePackagePresenceSetNote(presence, &notes) != NULL;
        ZelVector_ZelPresencePackageNoteDestruct(&notes);
        if (!ok)
            return ZEL_FALSE;
    }
    ZelVector_ZelPresencePackageTuple tuples;
    ZelVector_ZelPresencePackageTupleConstructDefault(&tuples, allocator);
    bool ok = true;
    for (ZelPresenceRecordTuple *r = record->tuples.begin; ok && r != record->tuples.end; ++r)
    {
        ok = ZelPresenceRecordTupleSetTimestamp(r, stamp) != ZEL_FALSE;
        ZelPresencePackageStatus status;
        ZelPresencePackageStatusConstructDefault(&status, allocator);
        ZelPresencePackageStatusSetBasic(&status, r->open ? ZELPRESENCEPACKAGEBASIC_open : ZELPRESENCEPACKAGEBASIC_closed);
        ZelPresencePackageTuple tuple;
        if (ok)
            ok = ZelPresencePackageTupleConstruct(&tuple, &status, &r->id, allocator) != NULL;
        ZelPresencePackageStatusDestruct(&status);
        if (!ok)
            break;
        ZelPresencePackageContact contact;
        ok = ZelPresencePackageContactConstruct(&contact, &r->contact.address, allocator) != NULL;
        if (ok)
        {
            ZelPresencePackageContactSetPriority(&contact, r->contact.priority);
            ok = ZelPresencePackageTupleSetContact(&tuple, &contact) != NULL;
            ZelPresencePackageContactDestruct(&contact);
        }
        if (ok && ZelVector_ZelPresenceRecordNoteSize(&r->notes) != 0)
        {
            ZelVector_ZelPresencePackageNote notes;
            ZelVector_ZelPresencePackageNoteConstructDefault(&notes, allocator);
            ok = AppendRecordNotes(&r->notes, &notes, allocator) &&
                 ZelPresencePackageTupleSetNote(&tuple, &notes) != NULL;
            ZelVector_ZelPresencePackageNoteDestruct(&notes);
        }
        ok = ok && ZelPresencePackageTupleSetTimestampCStr(&tuple, stamp) != NULL;
        ok = ok && ZelVector_ZelPresencePackageTuplePushBack(&tuples, &tuple);
        ZelPresencePackageTupleDestruct(&tuple);
    }
    if (ok && ZelVector_ZelPresenceRecordTupleSize(&record->tuples) != 0)
        ok = ZelPresencePackagePresenceSetTuple(presence, &tuples) != NULL;
    ZelVector_ZelPresencePackageTupleDestruct(&tuples);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelPresenceRecordFromPackagePresence(const ZelPresencePackagePresence *presence, ZelPresenceRecord *record)
{
    ZelAllocator *allocator = record->allocator;
    ZelPresenceRecord next;
    ZelPresenceRecordConstruct(&next, allocator);
    bool ok = ZelStringAssign(&next.entity, &presence->attributes.entity) != NULL;
    const ZelVector_ZelPresencePackageNote *docNotes = ZelPresencePackagePresenceGetNote(presence);
    ok = ok && (docNotes != NULL ? ZelPresenceRecordNotesFromPackageNotes(docNotes, &next.notes, allocator) != ZEL_FALSE
                                 : ZelVector_ZelPresenceRecordNoteAssign(&next.notes, &record->notes) != NULL);
    const ZelVector_ZelPresencePackageTuple *docTuples = ZelPresencePackagePresenceGetTuple(presence);
    for (const ZelPresencePackageTuple *t = docTuples != NULL ? docTuples->begin : NULL;
         ok && docTuples != NULL && t != docTuples->end; ++t)
    {
        const ZelVector_ZelPresencePackageNote *tupleNotes = ZelPresencePackageTupleGetNote(t);
        if (tupleNotes == NULL)
            continue;  // only tuples with notes reach the record
        const ZelPresencePackageBasic *basic = ZelPresencePackageStatusGetBasic(&t->status);
        ZelUint8 open = basic != NULL && *basic == ZELPRESENCEPACKAGEBASIC_open ? 1 : 0;
        const ZelPresencePackageContact *docContact = ZelPresencePackageTupleGetContact(t);
        const ZelUint32 *priority = ZelPresencePackageContactGetPriority(docContact);
        ZelPresenceRecordContact contact;
        ZelVector_ZelPresenceRecordNote notes;
        ZelVector_ZelPresenceRecordNoteConstructDefault(&notes, allocator);
        ok = ZelPresenceRecordContactConstruct(&contact, docContact != NULL ? ZelStringCStr(&docContact->value) : "",
                                               priority != NULL ? *priority : 0, allocator) != NULL;
        if (ok)
        {
            ZelPresenceRecordTuple tuple;
            const char *timestamp = ZelPresencePackageTupleGetTimestampCStr(t);
            ok = ZelPresenceRecordNotesFromPackageNotes(tupleNotes, &notes, allocator) &&
                 ZelPresenceRecordTupleConstruct(&tuple, open, &contact, &notes, ZelStringCStr(&t->attributes.id),
                                                 timestamp, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelPresenceRecordTuplePushBack(&next.tuples, &tuple) != ZEL_FALSE;
                ZelPresenceRecordTupleDestruct(&tuple);
            }
            ZelPresenceRecordContactDestruct(&contact);
        }
        ZelVector_ZelPresenceRecordNoteDestruct(&notes);
    }
    if (ok)
    {
        ZelVector_ZelPresenceRecordTupleSwap(&record->tuples, &next.tuples);
        ZelVector_ZelPresenceRecordNoteSwap(&record->notes, &next.notes);
        ZelStringSwap(&record->entity, &next.entity);
    }
    ZelPresenceRecordDestruct(&next);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelPresenceRecord *ZelPresenceRecordAddTuple(ZelPresenceRecord *record, const char *id, ZelUint8 open,
                                             const char *contactAddress, ZelUint32 priority,
                                             const ZelVector_ZelString *noteTexts, ZelUint32 noteFlag)
{
    ZelAllocator *allocator = record->allocator;
    ZelVector_ZelPresenceRecordNote notes;
    ZelVector_ZelPresenceRecordNoteConstructDefault(&notes, allocator);
    bool ok = true;
    for (const ZelString *t = noteTexts != NULL ? noteTexts->begin : NULL; ok && noteTexts != NULL && t != noteTexts->end;
         ++t)
    {
        ZelPresenceRecordNote note;
        ok = ZelPresenceRecordNoteConstruct(&note, ZelStringCStr(t), noteFlag, allocator) != NULL &&
             PushAndDrop<ZelVector_ZelPresenceRecordNote, ZelPresenceRecordNote,
                         ZelVector_ZelPresenceRecordNotePushBack, ZelPresenceRecordNoteDestruct>(&notes, &note);
    }
    ZelPresenceRecordContact contact;
    if (ok)
    {
        ok = ZelPresenceRecordContactConstruct(&contact, contactAddress, priority, allocator) != NULL;
        if (ok)
        {
            ZelPresenceRecordTuple tuple;
            ok = ZelPresenceRecordTupleConstruct(&tuple, open, &contact, &notes, id, NULL, allocator) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelPresenceRecordTuplePushBack(&record->tuples, &tuple) != ZEL_FALSE;
                ZelPresenceRecordTupleDestruct(&tuple);
            }
            ZelPresenceRecordContactDestruct(&contact);
        }
    }
    ZelVector_ZelPresenceRecordNoteDestruct(&notes);
    return ok ? record : NULL;
}
