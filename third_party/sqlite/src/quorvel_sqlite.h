/*
** The project's additions to its private SQLite build: the page cipher, the
** "mobile" full-text tokenizer and the asynchronous FTS5 write path.
**
** Include this header instead of <sqlite3.h>; it brings the private build's
** own sqlite3.h. Every symbol of the build is hidden, so a program may also
** load the system's libsqlite3 without the two meeting.
**
** Threading: the keying calls run on the thread that owns the connection (or
** under its mutex); the backend calls may run on any thread.
*/
#ifndef QUORVEL_SQLITE_H
#define QUORVEL_SQLITE_H

#include "sqlite3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The result the asynchronous FTS5 path returns for a write it recorded for
** later; the statement engine takes it as success. */
#ifndef SQLITE_QV_DEFERRED
#define SQLITE_QV_DEFERRED 102
#endif

/* Bit of a connection's flag byte that puts FTS5 writes in asynchronous mode. */
#ifndef SQLITE_QV_FLAG_FTS5_ASYNC
#define SQLITE_QV_FLAG_FTS5_ASYNC 0x01
#endif

/* Filler byte that pads a key shorter than 16 bytes (the cipher key is the
** first 16 bytes of the key followed by copies of this byte). */
#define SQLITE_QV_KEY_FILLER 0x20

/* Bit of a connection's flag byte that selects the fixed-key scheme: the
** key text only switches the cipher on, and every page is enciphered with
** the one process-wide key of sqlite3_qv_set_fixed_key(). Without it the
** cipher key is formed from the key text (the default). */
#ifndef SQLITE_QV_FLAG_FIXED_KEY
#define SQLITE_QV_FLAG_FIXED_KEY 0x02
#endif

/* Chooses db's key scheme, before its key call: bFixed selects the
** fixed-key scheme, 0 the key-text scheme. Under the fixed-key scheme an
** ATTACH without a key (or with an empty one) fails while the main
** database is keyed. */
void sqlite3_qv_set_fixed_key_scheme(sqlite3 *db, int bFixed);
int sqlite3_qv_fixed_key_scheme(sqlite3 *db);

/* The fixed-key scheme's 16-byte AES key, for keys made from now on. Until
** it is set, keying a connection under that scheme fails (SQLITE_MISUSE). */
void sqlite3_qv_set_fixed_key(const unsigned char aKey[16]);

/* Installs the page cipher, keyed by pKey/nKey, on database iDb of db. A
** null or empty key attaches nothing (and fails for an attached database
** of a keyed fixed-key connection). Returns SQLITE_OK or an error code. */
int sqlite3CodecAttach(sqlite3 *db, int iDb, const void *pKey, int nKey);

/* Enciphers (bEncrypt) or deciphers n bytes (a multiple of 16) in place,
** block by block, exactly as database pages are under key pKey/nKey.
** Returns SQLITE_OK, SQLITE_MISUSE for a bad length, or SQLITE_NOMEM. */
int sqlite3_qv_cipher_blocks(const void *pKey, int nKey, int bEncrypt,
                             unsigned char *a, int n);

/* The cipher's paths: bit 0 allows the processor's AES instructions for
** keys made from now on, bit 1 their 512-bit forms (both the default, where
** present); 0 leaves all the work to OpenSSL. All give the same bytes.
** Returns the old mask. */
int sqlite3_qv_cipher_set_mask(int mask);

/* Rewrites every page of the main database under a new key, or removes the
** cipher when nKey is 0. Returns SQLITE_OK or the code of the failed step
** (the old key then stays in force). */
int sqlite3_rekey(sqlite3 *db, const void *pKey, int nKey);

/* Registers the "mobile" FTS5 tokenizer on db (done for every connection at
** open). Returns SQLITE_OK, or 1 when FTS5's API cannot be had. */
int RegisterMobileTokenizer(sqlite3 *db);

/* The pinyin table entry of a code point from U+4E00 to U+9FA5 (readings
** joined by "#"), or 0 outside that range. */
const char *sqlite3_qv_pinyin(unsigned int iCode);

/* Sets or clears the asynchronous FTS5 write mode of db. */
void sqlite3_qv_set_fts5_async(sqlite3 *db, int bOn);
int sqlite3_qv_fts5_async(sqlite3 *db);

/* The file name db was opened with, as kept by the build. */
const char *sqlite3_qv_open_filename(sqlite3 *db);

/* A backend that applies recorded FTS5 deltas of one or more connections.
** sqlite3_qv_backend_attach() finds or creates the descriptor for zPath
** (keyed by pKey/nKey for the pruning connection) and points db at it.
** The backend reports its end with sqlite3_qv_backend_set_state(…, 2),
** its last use of the descriptor; the last connection's close waits for
** that, at most nWaitMs, and frees the descriptor, or leaves it to be freed
** by that late report. */
typedef struct QvBackendDesc QvBackendDesc;
int sqlite3_qv_backend_attach(sqlite3 *db, const char *zPath,
                              const void *pKey, int nKey, int nWaitMs,
                              QvBackendDesc **ppDesc);
void sqlite3_qv_backend_set_state(QvBackendDesc *pDesc, int eState);
#define SQLITE_QV_BACKEND_STOPPED 2

/* Runs the pruning of the delta table of db now (it normally runs after
** every 50th asynchronous update of the process). */
int PruneDeltaTable(sqlite3 *db);

#ifdef __cplusplus
}
#endif
#endif /* QUORVEL_SQLITE_H */
