/*
** Asynchronous FTS5 writes.
**
** A connection in asynchronous mode does not index FTS5 writes: each one is
** recorded in sql_tbl_delta_v1 as a statement that a backend replays later
** against the real table, and the update reports SQLITE_QV_DEFERRED, which
** the statement engine takes as success without counting a change or
** setting the last-insert rowid. Deltas that the backend has long passed
** are pruned after every 50th asynchronous update of the process.
**
** The replay statements quote every name with %w and every value the way
** SQLite's quote() does (reals exactly, text escaped and whole), and record
** deletes too, so that the backend's table ends up as the writer meant.
*/
#include <time.h>

struct QvBackendDesc {
  int nRef;                     /* Connections that point here */
  QvBackendDesc *pNext;         /* Process-wide list */
  sqlite3 *db2;                 /* Connection to the backend database, or 0 */
  char *zPath;                  /* Backend database file (UTF-8) */
  unsigned char *aKey;          /* Key of db2, or 0 */
  int nKey;
  int nWaitMs;                  /* Longest wait for the backend's end */
  int eState;                   /* Set by the backend; 2 = stopped */
  int bAbandoned;               /* The last close stopped waiting for it */
  pthread_mutex_t mu;           /* Guards eState */
  pthread_cond_t cond;          /* Signalled when eState changes */
};

static pthread_mutex_t qvBackendListMutex = PTHREAD_MUTEX_INITIALIZER;
static QvBackendDesc *qvBackendList = 0;
static int qvAsyncUpdateCount = 0;     /* Shared by all threads; atomic */

#define QV_PRUNE_EVERY 50
#define QV_PRUNE_KEEP 10
#define QV_PRUNE_SLACK 9999

/* Copies the open name into the connection (block of its length plus 32). */
static int sqlite3QvConnectionOpened(sqlite3 *db, const char *zFilename){
  size_t n;
  if( zFilename==0 ) zFilename = "";
  n = strlen(zFilename);
  db->zQvFilename = (char*)sqlite3_malloc64(n + 32);
  if( db->zQvFilename==0 ) return SQLITE_NOMEM;
  memcpy(db->zQvFilename, zFilename, n + 1);
  db->qvFlags = 0;
  db->pQvBackend = 0;
  return SQLITE_OK;
}

const char *sqlite3_qv_open_filename(sqlite3 *db){
  return db ? db->zQvFilename : 0;
}

void sqlite3_qv_set_fts5_async(sqlite3 *db, int bOn){
  sqlite3_mutex_enter(db->mutex);
  if( bOn ) db->qvFlags |= SQLITE_QV_FLAG_FTS5_ASYNC;
  else db->qvFlags &= ~SQLITE_QV_FLAG_FTS5_ASYNC;
  sqlite3_mutex_leave(db->mutex);
}

int sqlite3_qv_fts5_async(sqlite3 *db){
  return (db->qvFlags & SQLITE_QV_FLAG_FTS5_ASYNC)!=0;
}

static void qvBackendFree(QvBackendDesc *p){
  if( p->aKey ) memset(p->aKey, 0, p->nKey);
  sqlite3_free(p->aKey);
  sqlite3_free(p->zPath);
  pthread_cond_destroy(&p->cond);
  pthread_mutex_destroy(&p->mu);
  sqlite3_free(p);
}

int sqlite3_qv_backend_attach(sqlite3 *db, const char *zPath, const void *pKey,
                              int nKey, int nWaitMs, QvBackendDesc **ppDesc){
  QvBackendDesc *p;
  int rc = SQLITE_OK;
  if( ppDesc ) *ppDesc = 0;
  if( db==0 || zPath==0 ) return SQLITE_MISUSE;
  sqlite3_mutex_enter(db->mutex);
  if( db->pQvBackend ){
    sqlite3_mutex_leave(db->mutex);
    return SQLITE_MISUSE;
  }
  pthread_mutex_lock(&qvBackendListMutex);
  for(p=qvBackendList; p; p=p->pNext){
    if( strcmp(p->zPath, zPath)==0 ) break;
  }
  if( p ){
    p->nRef++;
  }else{
    p = (QvBackendDesc*)sqlite3MallocZero(sizeof(QvBackendDesc));
    if( p ){
      pthread_condattr_t attr;
      pthread_mutex_init(&p->mu, 0);
      pthread_condattr_init(&attr);
      pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
      pthread_cond_init(&p->cond, &attr);
      pthread_condattr_destroy(&attr);
      p->nRef = 1;
      p->nWaitMs = nWaitMs;
      p->zPath = sqlite3_mprintf("%s", zPath);
      if( pKey && nKey>0 ){
        p->aKey = (unsigned char*)sqlite3_malloc(nKey);
        if( p->aKey ){
          memcpy(p->aKey, pKey, nKey);
          p->nKey = nKey;
        }
      }
      if( p->zPath==0 || (pKey && nKey>0 && p->aKey==0) ){
        qvBackendFree(p);
        p = 0;
      }else{
        p->pNext = qvBackendList;
        qvBackendList = p;
      }
    }
    if( p==0 ) rc = SQLITE_NOMEM;
  }
  pthread_mutex_unlock(&qvBackendListMutex);
  db->pQvBackend = p;
  sqlite3_mutex_leave(db->mutex);
  if( ppDesc ) *ppDesc = p;
  return rc;
}

/* Reporting state 2 is the backend's last use of the descriptor: a
** descriptor whose last connection closed without waiting for that is
** released here. */
void sqlite3_qv_backend_set_state(QvBackendDesc *p, int eState){
  int bFree;
  pthread_mutex_lock(&p->mu);
  p->eState = eState;
  bFree = p->bAbandoned && eState==SQLITE_QV_BACKEND_STOPPED;
  pthread_cond_broadcast(&p->cond);
  pthread_mutex_unlock(&p->mu);
  if( bFree ) qvBackendFree(p);
}

/* Waits for the backend to report its end, at most p->nWaitMs. */
static int qvBackendWaitStopped(QvBackendDesc *p){
  struct timespec deadline;
  int bStopped;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += p->nWaitMs / 1000;
  deadline.tv_nsec += (long)(p->nWaitMs % 1000) * 1000000L;
  if( deadline.tv_nsec>=1000000000L ){
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&p->mu);
  while( p->eState!=SQLITE_QV_BACKEND_STOPPED ){
    if( pthread_cond_timedwait(&p->cond, &p->mu, &deadline)!=0 ) break;
  }
  bStopped = p->eState==SQLITE_QV_BACKEND_STOPPED;
  if( !bStopped ) p->bAbandoned = 1;
  pthread_mutex_unlock(&p->mu);
  return bStopped;
}

/* Called at a connection's final release, just before its memory goes. */
static void sqlite3QvReleaseBackendDescriptor(sqlite3 *db){
  QvBackendDesc *p = db->pQvBackend;
  if( p ){
    int bLast = 0;
    pthread_mutex_lock(&qvBackendListMutex);
    if( p->nRef==1 ){
      QvBackendDesc **pp;
      for(pp=&qvBackendList; *pp && *pp!=p; pp=&(*pp)->pNext){}
      if( *pp ){
        *pp = p->pNext;
      }else{
        sqlite3_log(1, "close db failed, cause of backend desc list broken");
      }
      p->nRef = 0;
      bLast = 1;
    }else{
      p->nRef--;
    }
    pthread_mutex_unlock(&qvBackendListMutex);
    db->pQvBackend = 0;
    if( bLast ){
      if( p->db2 ){
        sqlite3_close(p->db2);
        p->db2 = 0;
      }
      /* The backend may still read the descriptor until it reports its end;
      ** one that is late frees it when it does, rather than have it freed
      ** under it here. */
      int nWaitMs = p->nWaitMs;
      if( qvBackendWaitStopped(p) ){
        qvBackendFree(p);
      }else{
        /* From here on the backend owns p: do not touch it. */
        sqlite3_log(SQLITE_BUSY, "backend did not stop within %d ms", nWaitMs);
      }
    }
  }
  sqlite3_free(db->zQvFilename);
  db->zQvFilename = 0;
}

int PruneDeltaTable(sqlite3 *db){
  static const char zRange[] = "select min(rowid), max(rowid) from sql_tbl_delta_v1;";
  static const char zPos[] = "select nextDeltaSyncRowID from sql_tbl_pos_v1 where rowid=1;";
  sqlite3_stmt *pStmt = 0;
  QvBackendDesc *pDesc;
  i64 iMin, iNext;
  int rc, bHave;
  char *zDel;

  rc = sqlite3_prepare_v2(db, zRange, -1, &pStmt, 0);
  if( rc==SQLITE_OK ) rc = sqlite3_step(pStmt);
  if( rc!=SQLITE_OK && rc!=SQLITE_ROW && rc!=SQLITE_DONE ){
    sqlite3_log(rc, "clear delta task err when exec %s, cause of %s", zRange,
                sqlite3_errmsg(db));
    sqlite3_finalize(pStmt);
    return rc;
  }
  bHave = rc==SQLITE_ROW && sqlite3_column_type(pStmt, 0)!=SQLITE_NULL;
  iMin = bHave ? sqlite3_column_int64(pStmt, 0) : 0;
  sqlite3_finalize(pStmt);
  if( !bHave ) return SQLITE_OK;

  pDesc = db->pQvBackend;
  if( pDesc==0 ) return SQLITE_OK;
  if( pDesc->db2==0 ){
    rc = sqlite3_open_v2(pDesc->zPath, &pDesc->db2,
                         SQLITE_OPEN_READWRITE|SQLITE_OPEN_CREATE, 0);
    if( rc!=SQLITE_OK && rc!=SQLITE_DONE ){
      sqlite3_log(rc, "clear delta task err when open db2 %s", pDesc->zPath);
      sqlite3_close(pDesc->db2);
      pDesc->db2 = 0;
      return rc;
    }
    if( pDesc->nKey>0 ){
      rc = sqlite3CodecAttach(pDesc->db2, 0, pDesc->aKey, pDesc->nKey);
      if( rc!=SQLITE_OK ){
        sqlite3_close(pDesc->db2);
        pDesc->db2 = 0;
        return rc;
      }
    }
  }

  pStmt = 0;
  rc = sqlite3_prepare_v2(pDesc->db2, zPos, -1, &pStmt, 0);
  if( rc==SQLITE_OK ) rc = sqlite3_step(pStmt);
  bHave = rc==SQLITE_ROW;
  iNext = bHave ? sqlite3_column_int64(pStmt, 0) : 0;
  sqlite3_finalize(pStmt);
  if( !bHave ) return SQLITE_OK;

  if( iNext - iMin > QV_PRUNE_SLACK ){
    zDel = sqlite3_mprintf("delete from sql_tbl_delta_v1 where rowid>=%lld and rowid<%lld;",
                           iMin, iNext - QV_PRUNE_KEEP);
    if( zDel==0 ) return SQLITE_NOMEM;
    rc = sqlite3_exec(db, zDel, 0, 0, 0);
    sqlite3_free(zDel);
    return rc;
  }
  return SQLITE_OK;
}

/* Appends a value as an SQL literal, exactly as quote() writes it. */
static void qvAppendLiteral(sqlite3_str *pOut, sqlite3_value *pVal){
  StrAccum acc;
  sqlite3StrAccumInit(&acc, 0, 0, 0, SQLITE_MAX_LENGTH);
  sqlite3QuoteValue(&acc, pVal, 0);
  if( acc.accError ){
    pOut->accError = acc.accError;
  }else{
    sqlite3_str_append(pOut, acc.zText ? acc.zText : "", (int)acc.nChar);
  }
  sqlite3_str_reset(&acc);
}

/* "replace into main."t"(rowid, "c1", …) values(<rowid>, <values>);" */
static void qvAppendReplace(sqlite3_str *pOut, Fts5Config *pConfig,
                            sqlite3_value **apVal){
  int i;
  sqlite3_str_appendf(pOut, "replace into main.\"%w\"(rowid", pConfig->zName);
  for(i=0; i<pConfig->nCol; i++){
    sqlite3_str_appendf(pOut, ", \"%w\"", pConfig->azCol[i]);
  }
  sqlite3_str_appendall(pOut, ") values(");
  for(i=0; i<=pConfig->nCol; i++){
    if( i ) sqlite3_str_appendchar(pOut, 1, ',');
    qvAppendLiteral(pOut, apVal[1+i]);
  }
  sqlite3_str_appendall(pOut, ");");
}

/* Records one replay statement for table zTab and row iRowid. */
static int qvRecordDelta(sqlite3 *db, const char *zTab, sqlite3_str *pReplay, i64 iRowid){
  char *zReplay, *zSql, *zErr = 0;
  int rc = sqlite3_str_errcode(pReplay);
  zReplay = sqlite3_str_finish(pReplay);
  if( rc!=SQLITE_OK || zReplay==0 ){
    rc = rc ? rc : SQLITE_NOMEM;
    sqlite3_log(rc, "fts5UpdateMethod_async malloc pRplc_Task error %d", rc);
    sqlite3_free(zReplay);
    return rc;
  }
  zSql = sqlite3_mprintf("insert into sql_tbl_delta_v1 values(%Q, %Q, %lld);",
                         zTab, zReplay, iRowid);
  sqlite3_free(zReplay);
  if( zSql==0 ){
    sqlite3_log(SQLITE_NOMEM, "fts5UpdateMethod_async malloc pRplc_Task error %d", SQLITE_NOMEM);
    return SQLITE_NOMEM;
  }
  rc = sqlite3_exec(db, zSql, 0, 0, &zErr);
  sqlite3_free(zSql);
  if( rc!=SQLITE_OK && rc!=SQLITE_DONE ){
    sqlite3_log(rc, "fts5UpdateMethod_async exec pRplc_Task error: %s", zErr ? zErr : "");
  }else{
    rc = SQLITE_OK;
  }
  sqlite3_free(zErr);
  return rc;
}

/* Counts one asynchronous update; true for the one that should prune. */
static int qvCountAsyncUpdate(void){
  int iOld = __atomic_load_n(&qvAsyncUpdateCount, __ATOMIC_RELAXED);
  int iNew;
  do{
    iNew = iOld + 1 >= QV_PRUNE_EVERY ? 0 : iOld + 1;
  }while( !__atomic_compare_exchange_n(&qvAsyncUpdateCount, &iOld, iNew, 0,
                                       __ATOMIC_RELAXED, __ATOMIC_RELAXED) );
  return iNew==0;
}

static int Fts5AsyncUpdate(sqlite3_vtab *pVtab, int nArg, sqlite3_value **apVal,
                           sqlite_int64 *pRowid){
  Fts5FullTable *pTab = (Fts5FullTable*)pVtab;
  Fts5Config *pConfig = pTab->p.pConfig;
  sqlite3 *db = pConfig->db;
  int eType0 = sqlite3_value_type(apVal[0]);
  int rc = SQLITE_OK;
  int bRefused = 0;
  sqlite3_str *pReplay = 0;
  i64 iRowid = 0;

  pConfig->pzErrmsg = &pTab->p.base.zErrMsg;
  fts5TripCursors(pTab);

  if( eType0==SQLITE_NULL && nArg>1
   && sqlite3_value_type(apVal[2+pConfig->nCol])!=SQLITE_NULL
  ){
    /* A special command. Only "delete" on a table whose content lives
    ** elsewhere is a change of the index; it is replayed as given. */
    const char *z = (const char*)sqlite3_value_text(apVal[2+pConfig->nCol]);
    if( pConfig->eContent!=FTS5_CONTENT_NORMAL && z && sqlite3_stricmp("delete", z)==0 ){
      int i;
      pReplay = sqlite3_str_new(db);
      sqlite3_str_appendf(pReplay, "insert into main.\"%w\"(\"%w\", rowid",
                          pConfig->zName, pConfig->zName);
      for(i=0; i<pConfig->nCol; i++){
        sqlite3_str_appendf(pReplay, ", \"%w\"", pConfig->azCol[i]);
      }
      sqlite3_str_appendall(pReplay, ") values('delete'");
      for(i=0; i<=pConfig->nCol; i++){
        sqlite3_str_appendchar(pReplay, 1, ',');
        qvAppendLiteral(pReplay, apVal[1+i]);
      }
      sqlite3_str_appendall(pReplay, ");");
      iRowid = sqlite3_value_int64(apVal[1]);
    }else{
      sqlite3_log(0x1C000000, "fts5SpecialInsert_async currently not support!");
    }
  }else if( eType0==SQLITE_INTEGER && pConfig->eContent==FTS5_CONTENT_NONE
         && pConfig->bContentlessDelete==0 ){
    fts5SetVtabError(pTab, "cannot %s contentless fts5 table: %s",
                     nArg<2 ? "DELETE from" : "UPDATE", pConfig->zName);
    bRefused = 1;
  }else if( nArg==1 ){
    iRowid = sqlite3_value_int64(apVal[0]);
    pReplay = sqlite3_str_new(db);
    sqlite3_str_appendf(pReplay, "delete from main.\"%w\" where rowid=%lld;",
                        pConfig->zName, iRowid);
  }else{
    /* Insert, or update recorded as a replace of the new row (after a
    ** delete of the old one when the rowid changes). An update that leaves
    ** columns unchanged passes them as "no change" values, not their
    ** contents; it is recorded as an update of the changed columns, since a
    ** replace would empty the others. */
    int i, bNoChange = 0;
    for(i=0; i<pConfig->nCol; i++){
      if( sqlite3_value_nochange(apVal[2+i]) ) bNoChange = 1;
    }
    pReplay = sqlite3_str_new(db);
    if( eType0==SQLITE_INTEGER && bNoChange ){
      sqlite3_str_appendf(pReplay, "update main.\"%w\" set rowid=", pConfig->zName);
      qvAppendLiteral(pReplay, apVal[1]);
      for(i=0; i<pConfig->nCol; i++){
        if( sqlite3_value_nochange(apVal[2+i]) ) continue;
        sqlite3_str_appendf(pReplay, ", \"%w\"=", pConfig->azCol[i]);
        qvAppendLiteral(pReplay, apVal[2+i]);
      }
      sqlite3_str_appendf(pReplay, " where rowid=%lld;", sqlite3_value_int64(apVal[0]));
    }else{
      if( eType0==SQLITE_INTEGER
       && (sqlite3_value_type(apVal[1])!=SQLITE_INTEGER
           || sqlite3_value_int64(apVal[1])!=sqlite3_value_int64(apVal[0]))
      ){
        sqlite3_str_appendf(pReplay, "delete from main.\"%w\" where rowid=%lld;",
                            pConfig->zName, sqlite3_value_int64(apVal[0]));
      }
      qvAppendReplace(pReplay, pConfig, apVal);
    }
    iRowid = sqlite3_value_int64(apVal[1]);
  }

  if( pReplay ){
    rc = qvRecordDelta(db, pConfig->zName, pReplay, iRowid);
  }
  if( rc==SQLITE_OK && qvCountAsyncUpdate() ){
    PruneDeltaTable(db);
  }
  pConfig->pzErrmsg = 0;
  *pRowid = 0;
  if( rc!=SQLITE_OK ) return rc;
  return bRefused ? SQLITE_ERROR : SQLITE_QV_DEFERRED;
}

static int sqlite3QvFts5UpdateDispatch(sqlite3_vtab *pVtab, int nArg,
                                       sqlite3_value **apVal, sqlite_int64 *pRowid){
  Fts5FullTable *pTab = (Fts5FullTable*)pVtab;
  if( pTab->p.pConfig->db->qvFlags & SQLITE_QV_FLAG_FTS5_ASYNC ){
    return Fts5AsyncUpdate(pVtab, nArg, apVal, pRowid);
  }
  return fts5UpdateMethod(pVtab, nArg, apVal, pRowid);
}
