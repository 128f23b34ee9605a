/*
** The project's private SQLite: the pinned amalgamation with its patches,
** and, in the same translation unit so that they reach SQLite's internals,
** the page cipher, the "mobile" tokenizer and the asynchronous FTS5 path.
*/
/* Values the patched amalgamation refers to (quorvel_sqlite.h has them too). */
#define SQLITE_QV_DEFERRED 102
#define SQLITE_QV_FLAG_FTS5_ASYNC 0x01

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wcast-function-type"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include "sqlite3.c"
#pragma GCC diagnostic pop

#include "quorvel_sqlite.h"

#include "pinyin_table.c"
#include "codec.inc.c"
#include "async.inc.c"
#include "mobile.inc.c"

/* Runs at the end of sqlite3_initialize(). */
int sqlite3QvExtraInit(const char *zUnused){
  int rc;
  (void)zUnused;
  rc = qvCodecRegisterVfs();
  if( rc==SQLITE_OK ){
    rc = sqlite3_auto_extension((void(*)(void))qvConnectionInit);
  }
  return rc;
}
