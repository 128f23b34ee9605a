/*
** The "mobile" FTS5 tokenizer, made for contact-like rows.
**
** Characters above ASCII are classed, case-folded and stripped of
** diacritics exactly as unicode61 does (the tokenizer embeds a unicode61
** object and uses its tables), but each one is a token of its own. Columns
** named by the "fields_explain" option get special treatment in documents:
**   name    Chinese characters also yield their pinyin, every prefix of each
**           reading, and the full/initial combinations of runs of up to
**           five characters (张三 → zhangsan, zhs, zs, ...);
**   number  the digits, and every trailing run of four or more of them;
**   one     the whole value, ASCII letters lower-cased, as one token;
**   none    nothing.
** Queries keep ASCII runs whole, blanks and punctuation included.
*/
#define QV_MOBILE_MAX_COLUMNS 2000
#define QV_MOBILE_MAX_RUN 64
#define QV_MOBILE_MAX_WINDOW 5

typedef struct MobileTokenizer MobileTokenizer;
struct MobileTokenizer {
  Unicode61Tokenizer u;         /* Must be first: classes, folding, buffer */
  unsigned char aName[QV_MOBILE_MAX_COLUMNS];
  unsigned char aOne[QV_MOBILE_MAX_COLUMNS];
  unsigned char aNone[QV_MOBILE_MAX_COLUMNS];
  unsigned char aNumber[QV_MOBILE_MAX_COLUMNS];
};

typedef int (*QvTokenFn)(void*, int, const char*, int, int, int);

static void MobileTokenizerDelete(Fts5Tokenizer *pTok){
  fts5UnicodeDelete(pTok);
}

static void ParseFieldsExplain(MobileTokenizer *p, const char *zVal){
  int iCol = 0;
  const char *z = zVal;
  while( iCol<QV_MOBILE_MAX_COLUMNS ){
    if( strncmp(z, "name", 4)==0 ) p->aName[iCol] = 1;
    else if( strncmp(z, "number", 6)==0 ) p->aNumber[iCol] = 1;
    else if( strncmp(z, "one", 3)==0 ) p->aOne[iCol] = 1;
    else if( strncmp(z, "none", 4)==0 ) p->aNone[iCol] = 1;
    z = strchr(z, ',');
    if( z==0 ) break;
    z++;
    iCol++;
  }
}

static int MobileTokenizerCreate(void *pCtx, const char **azArg, int nArg,
                                 Fts5Tokenizer **ppOut){
  MobileTokenizer *p;
  int rc = SQLITE_OK;
  int i;
  (void)pCtx;
  *ppOut = 0;
  if( nArg%2 ) return SQLITE_ERROR;
  p = (MobileTokenizer*)sqlite3MallocZero(sizeof(MobileTokenizer));
  if( p==0 ) return SQLITE_NOMEM;
  p->u.eRemoveDiacritic = FTS5_REMOVE_DIACRITICS_SIMPLE;
  p->u.nFold = 64;
  p->u.aFold = (char*)sqlite3_malloc64(p->u.nFold);
  if( p->u.aFold==0 ){
    fts5UnicodeDelete((Fts5Tokenizer*)p);
    return SQLITE_NOMEM;
  }
  rc = unicodeSetCategories(&p->u, "L* N* Co");
  p->u.aTokenChar['_'] = 1;
  for(i=0; rc==SQLITE_OK && i<nArg; i+=2){
    const char *zName = azArg[i];
    const char *zVal = azArg[i+1];
    if( zName==0 || zVal==0 ){
      rc = SQLITE_ERROR;
    }else if( sqlite3_stricmp(zName, "remove_diacritics")==0 ){
      if( (zVal[0]!='0' && zVal[0]!='1') || zVal[1] ){
        rc = SQLITE_ERROR;
      }else{
        p->u.eRemoveDiacritic = zVal[0]-'0';
      }
    }else if( sqlite3_stricmp(zName, "tokenchars")==0 ){
      rc = fts5UnicodeAddExceptions(&p->u, zVal, 1);
    }else if( sqlite3_stricmp(zName, "separators")==0 ){
      rc = fts5UnicodeAddExceptions(&p->u, zVal, 0);
    }else if( sqlite3_stricmp(zName, "fields_explain")==0 ){
      ParseFieldsExplain(p, zVal);
    }else{
      rc = SQLITE_ERROR;
    }
  }
  if( rc!=SQLITE_OK ){
    fts5UnicodeDelete((Fts5Tokenizer*)p);
    return rc;
  }
  *ppOut = (Fts5Tokenizer*)p;
  return SQLITE_OK;
}

/* Makes room for at least nNeed more bytes after nUsed in the token
** buffer, doubling it while a token would come within 6 bytes of its end. */
static int qvMobileReserve(MobileTokenizer *p, int nUsed, int nNeed){
  while( nUsed + nNeed > p->u.nFold - 6 ){
    int nNew = p->u.nFold*2;
    char *aNew = (char*)sqlite3_realloc64(p->u.aFold, nNew);
    if( aNew==0 ) return SQLITE_NOMEM;
    p->u.aFold = aNew;
    p->u.nFold = nNew;
  }
  return SQLITE_OK;
}

static const char *qvPinyinEntry(u32 iCode){
  return &qvPinyinData[qvPinyinOffset[iCode - QV_PINYIN_FIRST]];
}

const char *sqlite3_qv_pinyin(unsigned int iCode){
  if( iCode<QV_PINYIN_FIRST || iCode>QV_PINYIN_LAST ) return 0;
  return qvPinyinEntry(iCode);
}

/* Emits every combination string of the window of nLeft characters that
** starts at run index iChar: each character contributes one of its
** readings, whole, as its first two letters when the second is 'h', or as
** its first letter. */
static int EmitPinyinCombinations(void *pCtx, const char **azRun, int nRun, int iChar,
                                  QvTokenFn xToken, char *zBuf, int nBuf, int nLeft){
  const char *zEntry;
  int rc = SQLITE_OK;
  if( nLeft==0 ){
    return xToken(pCtx, FTS5_TOKEN_COLOCATED, zBuf, nBuf, 0, 0);
  }
  if( iChar>=nRun ) return SQLITE_OK;
  zEntry = azRun[iChar];
  while( rc==SQLITE_OK && *zEntry ){
    int nReading = 0;
    int aLen[3], nForm = 0, f;
    while( zEntry[nReading] && zEntry[nReading]!='#' ) nReading++;
    aLen[nForm++] = nReading;
    if( nReading>2 && zEntry[1]=='h' ) aLen[nForm++] = 2;
    if( nReading>1 ) aLen[nForm++] = 1;
    for(f=0; rc==SQLITE_OK && f<nForm; f++){
      memcpy(&zBuf[nBuf], zEntry, aLen[f]);
      rc = EmitPinyinCombinations(pCtx, azRun, nRun, iChar+1, xToken, zBuf,
                                  nBuf+aLen[f], nLeft-1);
    }
    zEntry += nReading;
    if( *zEntry=='#' ) zEntry++;
  }
  return rc;
}

static int qvEmitRunCombinations(void *pCtx, const char **azRun, int nRun, QvTokenFn xToken){
  char zBuf[QV_MOBILE_MAX_WINDOW*10 + 1];
  int l, m, rc = SQLITE_OK;
  if( nRun<1 || nRun>QV_MOBILE_MAX_RUN ) return SQLITE_OK;
  for(l=2; rc==SQLITE_OK && l<=QV_MOBILE_MAX_WINDOW && l<=nRun; l++){
    for(m=0; rc==SQLITE_OK && m<=nRun-l; m++){
      rc = EmitPinyinCombinations(pCtx, azRun, m+l, m, xToken, zBuf, 0, l);
    }
  }
  return rc;
}

/* Each reading of a character with all its prefixes, shortest first. */
static int qvEmitPinyinPrefixes(void *pCtx, const char *zEntry, int iStart, int iEnd,
                                QvTokenFn xToken){
  int rc = SQLITE_OK;
  while( rc==SQLITE_OK && *zEntry ){
    int nReading = 0, n;
    while( zEntry[nReading] && zEntry[nReading]!='#' ) nReading++;
    for(n=1; rc==SQLITE_OK && n<=nReading; n++){
      rc = xToken(pCtx, FTS5_TOKEN_COLOCATED, zEntry, n, iStart, iEnd);
    }
    zEntry += nReading;
    if( *zEntry=='#' ) zEntry++;
  }
  return rc;
}

static int qvMobileNumber(MobileTokenizer *p, void *pCtx, const char *pText, int nText,
                          QvTokenFn xToken){
  int i, j = 0, l, rc;
  if( nText>p->u.nFold ) return SQLITE_OK;
  for(i=0; i<nText; i++){
    if( pText[i]>='0' && pText[i]<='9' ) p->u.aFold[j++] = pText[i];
  }
  rc = xToken(pCtx, 0, p->u.aFold, j, 0, j);
  for(l=1; rc==SQLITE_OK && l<j-3; l++){
    rc = xToken(pCtx, FTS5_TOKEN_COLOCATED, &p->u.aFold[l], j-l, l, j);
  }
  return rc;
}

static int qvMobileOne(void *pCtx, const char *pText, int nText, QvTokenFn xToken){
  char *z = (char*)sqlite3_malloc64(nText>0 ? nText : 1);
  int i, rc;
  if( z==0 ) return SQLITE_NOMEM;
  for(i=0; i<nText; i++){
    char c = pText[i];
    z[i] = (c>='A' && c<='Z') ? (char)(c + 'a' - 'A') : c;
  }
  rc = xToken(pCtx, 0, z, nText, 0, nText);
  sqlite3_free(z);
  return rc;
}

/* Folds one non-ASCII token character into the token buffer and emits it. */
static int qvMobileEmitChar(MobileTokenizer *p, void *pCtx, u32 iCode, int iStart,
                            int iEnd, QvTokenFn xToken){
  int iFold = sqlite3Fts5UnicodeFold((int)iCode, p->u.eRemoveDiacritic);
  unsigned char *zOut;
  int rc = qvMobileReserve(p, 0, 4);
  if( rc!=SQLITE_OK ) return rc;
  zOut = (unsigned char*)p->u.aFold;
  /* A character that folds to nothing gives an empty token, as in unicode61. */
  if( iFold ) WRITE_UTF8(zOut, (u32)iFold);
  return xToken(pCtx, 0, p->u.aFold, (int)(zOut - (unsigned char*)p->u.aFold), iStart, iEnd);
}

static int MobileTokenizerTokenize(Fts5Tokenizer *pTok, void *pCtx, int flags,
                                   const char *pText, int nText, QvTokenFn xToken){
  MobileTokenizer *p = (MobileTokenizer*)pTok;
  const unsigned char *z = (const unsigned char*)pText;
  const unsigned char *zTerm = z + (nText>0 ? nText : 0);
  const unsigned char *zCsr = z;
  const char *azRun[QV_MOBILE_MAX_RUN];
  int nRun = 0;
  int bName = 0;
  int rc = SQLITE_OK;

  if( flags==FTS5_TOKENIZE_DOCUMENT ){
    int iCol = sqlite3QvFts5DocColumn;
    if( iCol<0 ) iCol = -1 - iCol;
    if( iCol<QV_MOBILE_MAX_COLUMNS ){
      if( p->aNumber[iCol] ){
        rc = qvMobileNumber(p, pCtx, pText, nText, xToken);
        return rc==SQLITE_DONE ? SQLITE_OK : rc;
      }
      if( p->aOne[iCol] ){
        rc = qvMobileOne(pCtx, pText, nText, xToken);
        return rc==SQLITE_DONE ? SQLITE_OK : rc;
      }
      if( p->aNone[iCol] ) return SQLITE_OK;
      bName = p->aName[iCol];
    }
  }

  while( rc==SQLITE_OK && zCsr<zTerm ){
    if( *zCsr<0x80 ){
      const unsigned char *zStart = zCsr;
      int n = 0;
      rc = qvEmitRunCombinations(pCtx, azRun, nRun, xToken);
      nRun = 0;
      if( rc!=SQLITE_OK ) break;
      if( flags==FTS5_TOKENIZE_QUERY ){
        /* Queries keep the whole ASCII stretch, separators and all. */
        while( rc==SQLITE_OK && zCsr<zTerm && *zCsr<0x80 ){
          rc = qvMobileReserve(p, n, 1);
          if( rc==SQLITE_OK ){
            unsigned char c = *zCsr++;
            p->u.aFold[n++] = (char)((c>='A' && c<='Z') ? c + 'a' - 'A' : c);
          }
        }
        if( rc==SQLITE_OK ){
          rc = xToken(pCtx, 0, p->u.aFold, n, 0, (int)(zCsr - z));
        }
      }else if( p->u.aTokenChar[*zCsr] ){
        while( rc==SQLITE_OK && zCsr<zTerm && *zCsr<0x80 && p->u.aTokenChar[*zCsr] ){
          rc = qvMobileReserve(p, n, 1);
          if( rc==SQLITE_OK ){
            unsigned char c = *zCsr++;
            p->u.aFold[n++] = (char)((c>='A' && c<='Z') ? c + 'a' - 'A' : c);
          }
        }
        if( rc==SQLITE_OK ){
          rc = xToken(pCtx, 0, p->u.aFold, n, (int)(zStart - z), (int)(zCsr - z));
        }
      }else{
        zCsr++;
      }
    }else{
      int iStart = (int)(zCsr - z);
      u32 iCode;
      READ_UTF8(zCsr, zTerm, iCode);
      if( fts5UnicodeIsAlnum(&p->u, (int)iCode) ){
        int iEnd = (int)(zCsr - z);
        rc = qvMobileEmitChar(p, pCtx, iCode, iStart, iEnd, xToken);
        if( rc==SQLITE_OK && bName && iCode>=QV_PINYIN_FIRST && iCode<=QV_PINYIN_LAST ){
          const char *zEntry = qvPinyinEntry(iCode);
          rc = qvEmitPinyinPrefixes(pCtx, zEntry, iStart, iEnd, xToken);
          if( nRun<QV_MOBILE_MAX_RUN ) azRun[nRun] = zEntry;
          nRun++;
        }
      }else{
        rc = qvEmitRunCombinations(pCtx, azRun, nRun, xToken);
        nRun = 0;
      }
    }
  }
  if( rc==SQLITE_OK ){
    rc = qvEmitRunCombinations(pCtx, azRun, nRun, xToken);
  }
  return rc==SQLITE_DONE ? SQLITE_OK : rc;
}

/* FTS5's API object of db, or 0. It is taken from the registration of the
** fts5() function, which touches no file: the tokenizer is registered as a
** connection opens, before any key is attached, and a read of a keyed
** database without its key could recover its write-ahead log as empty.
** Should that ever fail, "SELECT fts5(?1)" with a bound pointer asks FTS5
** itself. */
static fts5_api *GetFts5Api(sqlite3 *db){
  fts5_api *pApi = 0;
  FuncDef *pDef;
  sqlite3_mutex_enter(db->mutex);
  pDef = sqlite3FindFunction(db, "fts5", 1, SQLITE_UTF8, 0);
  if( pDef && pDef->xSFunc==fts5Fts5Func ) pApi = (fts5_api*)pDef->pUserData;
  sqlite3_mutex_leave(db->mutex);
  if( pApi==0 ){
    sqlite3_stmt *pStmt = 0;
    if( sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &pStmt, 0)==SQLITE_OK ){
      sqlite3_bind_pointer(pStmt, 1, (void*)&pApi, "fts5_api_ptr", 0);
      sqlite3_step(pStmt);
    }
    sqlite3_finalize(pStmt);
  }
  return pApi;
}

int RegisterMobileTokenizer(sqlite3 *db){
  static fts5_tokenizer sMobile = {
    MobileTokenizerCreate, MobileTokenizerDelete, MobileTokenizerTokenize
  };
  fts5_api *pApi = GetFts5Api(db);
  void *pUser = 0;
  fts5_tokenizer sFound;
  if( pApi==0 ) return 1;
  /* Keying calls register again; one registration per connection is enough. */
  if( pApi->xFindTokenizer(pApi, "mobile", &pUser, &sFound)==SQLITE_OK
   && sFound.xCreate==MobileTokenizerCreate ){
    return SQLITE_OK;
  }
  return pApi->xCreateTokenizer(pApi, "mobile", (void*)pApi, &sMobile, 0);
}

/* Auto-extension: every new connection gets the tokenizer (a failure fails
** the open) and the key of a "hexkey" URI parameter. */
static int qvConnectionInit(sqlite3 *db, char **pzErr, const sqlite3_api_routines *pApi){
  int rc;
  (void)pApi;
  qvApplyUriKey(db);
  rc = RegisterMobileTokenizer(db);
  if( rc!=SQLITE_OK && pzErr ){
    *pzErr = sqlite3_mprintf("cannot register the mobile tokenizer");
  }
  return rc;
}
