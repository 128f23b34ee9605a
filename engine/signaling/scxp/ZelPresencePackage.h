// The presence package schema's types (ZelPresencePackageSchema.h, generated)
// and the conversions between a presence document and ZelPresenceRecord,
// used when a publication is sent and when a received one is handed on.
#ifndef ZEL_PRESENCE_PACKAGE_H
#define ZEL_PRESENCE_PACKAGE_H

#include "ZelPresencePackageSchema.h"
#include "ZelPresenceRecord.h"

// Fills presence (constructed empty by the caller) from the record and
// stamps the record's tuples, and the document's, with the current local
// time ("YYYY-MM-DD hh:mm:ss.mmm"). ZEL_FALSE when memory ran out; the
// document is then incomplete and only fit to be destructed.
ZelBool ZelPresencePackagePresenceFromRecord(ZelPresenceRecord *record, ZelPresencePackagePresence *presence);
// Fills the record from a parsed document: entity, notes when the document
// has some, and every tuple that has notes (the others do not reach the
// record). A tuple without contact gets contact "" with priority 0, a contact
// without priority 0, and a status that is not "open" reads as closed.
// ZEL_FALSE, the record unchanged, when memory ran out.
ZelBool ZelPresenceRecordFromPackagePresence(const ZelPresencePackagePresence *presence, ZelPresenceRecord *record);
// Appends one document note per record note ("en" as lang for flag 1).
// ZEL_FALSE, appending nothing, when the record list is empty (the caller then
// leaves the document's notes absent) or memory ran out.
ZelBool ZelPresencePackageNotesFromRecordNotes(const ZelVector_ZelPresenceRecordNote *recordNotes,
                                               ZelVector_ZelPresencePackageNote *presenceNotes,
                                               ZelAllocator *allocator);
// Appends one record note per document note, flag 1 exactly when lang is
// "en". ZEL_FALSE, appending nothing, when memory ran out.
ZelBool ZelPresenceRecordNotesFromPackageNotes(const ZelVector_ZelPresencePackageNote *presenceNotes,
                                               ZelVector_ZelPresenceRecordNote *recordNotes, ZelAllocator *allocator);
// Appends a tuple (empty timestamp) with one note per text, all flagged
// noteFlag; the record, or null with the record unchanged on failure.
ZelPresenceRecord *ZelPresenceRecordAddTuple(ZelPresenceRecord *record, const char *id, ZelUint8 open,
                                             const char *contactAddress, ZelUint32 priority,
                                             const ZelVector_ZelString *noteTexts, ZelUint32 noteFlag);

#endif  // ZEL_PRESENCE_PACKAGE_H
