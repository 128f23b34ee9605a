// The OUT events the engine sends to its host, as data: each id with its
// name, the size of its record and the record's layout.
//
// Records are little-endian with 32-bit integers and NUL-terminated texts
// in fixed arrays; every record is zero-filled before it is filled in, so no
// byte that a field does not cover carries anything. A layout names each
// field as "type name@offset" (types u8, u32, i32, ptr, char[n], u32[n], or
// {...}[n] for an array of small records); an empty layout means the unit
// that sends the event owns the record's inner layout.
#ifndef APP_LOGIC_OUT_EVENTS_H
#define APP_LOGIC_OUT_EVENTS_H

#include "ZelTypes.h"

// Records whose size each send gives (frames, URI texts, per-request answers).
#define APP_OUT_EVENT_SIZE_VARIABLE 0xFFFFFFFFu

typedef struct AppOutEventRow
{
    ZelUint32 id;
    const char *name;
    ZelUint32 size;  // 0: no record (null pointer, size 0)
    const char *layout;
} AppOutEventRow;

// Rows in ascending id order.
const AppOutEventRow *AppOutEventTable(ZelUint32 *count);
// The row of id, or null for an id the engine does not send.
const AppOutEventRow *AppOutEventFind(ZelUint32 id);
// True when a record of size bytes (param null exactly when size is 0) is
// what id carries.
ZelBool AppOutEventRecordIsValid(ZelUint32 id, const void *param, ZelUint32 size);

#endif  // APP_LOGIC_OUT_EVENTS_H
