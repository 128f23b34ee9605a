// The store's page cipher under the fixed-key scheme: a key text only
// switches the cipher on, and every page is enciphered with the one AES-128
// key of the StoreCipherKey setting. These are thin names over the private
// SQLite build's key, rekey and attach entry points; each first puts the
// connection in the fixed-key scheme. Called on the thread that owns the
// connection.
#pragma once

#include "quorvel_sqlite.h"

namespace PageCodec {

// Keys the main database: SQLITE_OK, also for an empty key (the database
// stays plain), else SQLite's code of the failure.
int SetKey(sqlite3* db, const void* key, int length);

// Rewrites every page in one transaction, enciphered for a non-empty key,
// plain for an empty one (the cipher is then removed). SQLite's code of the
// rewrite; SQLITE_OK when the database is neither keyed nor given a key.
int Rekey(sqlite3* db, const void* key, int length);

// Keys attached database index. An empty key leaves it plain, except while
// the main database is keyed: then SQLITE_ERROR.
int Attach(sqlite3* db, int index, const void* key, int length);

}  // namespace PageCodec
