/*
** Page cipher.
**
** Every byte of a keyed database file is AES-128 ciphertext, cut into
** 16-byte blocks that are each enciphered alone with the same key (ECB, no
** IV, no page-number tweak, no reserved bytes). Because a block's cipher
** does not depend on where it sits, the cipher works at the file level: a
** VFS over "unix" enciphers whatever SQLite writes and deciphers whatever it
** reads. Pages of the main file are multiples of 16 bytes at multiples of
** 16, so the main file's bytes are exactly those of a page-level codec. In
** the write-ahead log only the page images of its frames are enciphered,
** in blocks counted from each page's start; its header and frame headers
** stay plain, so no block is ever shared by two frames (readers of other
** connections read committed frames while the writer appends). The
** rollback journal, which only its one writer or a hot rollback reads, is
** enciphered as a whole file in 16-byte blocks; its records do not fall on
** block boundaries, so writes that cut a block are read-modify-write.
**
** SQLite computes the log's frame checksums over the plain pages, so a
** connection must have its key before it first reads: one that recovered
** the log without the key would find no valid frame. Nothing here reads a
** database before the key is attached.
**
** A codec context belongs to the main file of a pager; the pager's WAL and
** journal files find it through the database name that SQLite gives them
** (it points into the same allocation as the main file's name).
**
** Keys: reads of the main file use the read key, writes the write key. They
** only differ while a re-key runs; then the pages already rewritten under the
** new key are remembered, so that reads of those pages use it too. The WAL
** holds only pages written under the write key (a re-key empties it first);
** the rollback journal holds original pages and keeps the read key, so that
** a hot journal left by a crash mid-re-key rolls back under the old key.
*/
#include <openssl/evp.h>
#include <pthread.h>

#define QV_PAGE_BUFFER 65536

/* One direction of a key. With the processor's AES instructions the
** round keys are expanded here and the blocks ciphered inline: OpenSSL's
** first cipher in a process costs some milliseconds of provider and
** configuration set-up (allocations, heap growth, page faults), several
** times what deciphering a whole store takes, and a keyed store's first
** open would pay it. Without those instructions OpenSSL does the work. The
** two give the same bytes (AES-128, ECB, no padding); tests compare them. */
typedef struct QvDir QvDir;
struct QvDir {
  unsigned char aRound[11*16];  /* round keys, in the order they are used */
  int bHw;                      /* aRound in use, else pCtx */
  int bEncrypt;
  EVP_CIPHER_CTX *pCtx;
};

typedef struct QvKey QvKey;
struct QvKey {
  QvDir enc;
  QvDir dec;
};

/* Paths the cipher may take: bit 0 allows the AES instructions, bit 1 their
** 512-bit forms. Tests and benchmarks clear bits to force the others. */
static int qvCipherMask = 3;

int sqlite3_qv_cipher_set_mask(int mask){
  int old = qvCipherMask;
  qvCipherMask = mask;
  return old;
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QV_AES_TARGET __attribute__((target("aes,sse2")))
#define QV_VAES_TARGET __attribute__((target("aes,sse2,avx512f,vaes")))

/* VAES from CPUID leaf 7 (ECX bit 9): not every compiler's
** __builtin_cpu_supports knows the name. Whether the system saves the
** 512-bit registers comes with the avx512f check. */
static int qvHaveVaes(void){
  unsigned int a, b, c, d;
  if( !__get_cpuid_count(7, 0, &a, &b, &c, &d) ) return 0;
  return (c>>9) & 1;
}

/* 0: no AES instructions; 1: AES-NI; 2: also the 512-bit forms (VAES),
** four blocks per instruction. */
static int qvAesLevel(void){
  static int iLevel = -1;
  if( iLevel<0 ){
    __builtin_cpu_init();
    iLevel = !__builtin_cpu_supports("aes") ? 0
           : (qvHaveVaes() && __builtin_cpu_supports("avx512f")) ? 2 : 1;
  }
  return iLevel;
}

static int qvHaveAes(void){
  return qvAesLevel()>0;
}

/* The 512-bit forms: sixteen blocks a step (four registers of four), then
** what is left to the 128-bit loop. Returns the bytes done. */
QV_VAES_TARGET static int qvVaesBlocks(const QvDir *d, unsigned char *a, int n){
  __m512i r[11];
  int i, j;
  for(j=0; j<11; j++){
    r[j] = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i*)(d->aRound + 16*j)));
  }
  for(i=0; i+256<=n; i+=256){
    __m512i b0 = _mm512_xor_si512(_mm512_loadu_si512(a+i), r[0]);
    __m512i b1 = _mm512_xor_si512(_mm512_loadu_si512(a+i+64), r[0]);
    __m512i b2 = _mm512_xor_si512(_mm512_loadu_si512(a+i+128), r[0]);
    __m512i b3 = _mm512_xor_si512(_mm512_loadu_si512(a+i+192), r[0]);
    if( d->bEncrypt ){
      for(j=1; j<10; j++){
        b0 = _mm512_aesenc_epi128(b0, r[j]); b1 = _mm512_aesenc_epi128(b1, r[j]);
        b2 = _mm512_aesenc_epi128(b2, r[j]); b3 = _mm512_aesenc_epi128(b3, r[j]);
      }
      b0 = _mm512_aesenclast_epi128(b0, r[10]); b1 = _mm512_aesenclast_epi128(b1, r[10]);
      b2 = _mm512_aesenclast_epi128(b2, r[10]); b3 = _mm512_aesenclast_epi128(b3, r[10]);
    }else{
      for(j=1; j<10; j++){
        b0 = _mm512_aesdec_epi128(b0, r[j]); b1 = _mm512_aesdec_epi128(b1, r[j]);
        b2 = _mm512_aesdec_epi128(b2, r[j]); b3 = _mm512_aesdec_epi128(b3, r[j]);
      }
      b0 = _mm512_aesdeclast_epi128(b0, r[10]); b1 = _mm512_aesdeclast_epi128(b1, r[10]);
      b2 = _mm512_aesdeclast_epi128(b2, r[10]); b3 = _mm512_aesdeclast_epi128(b3, r[10]);
    }
    _mm512_storeu_si512(a+i, b0);
    _mm512_storeu_si512(a+i+64, b1);
    _mm512_storeu_si512(a+i+128, b2);
    _mm512_storeu_si512(a+i+192, b3);
  }
  for(j=0; j<11; j++) r[j] = _mm512_setzero_si512();
  return i;
}

QV_AES_TARGET static __m128i qvExpandStep(__m128i k, __m128i g){
  g = _mm_shuffle_epi32(g, 0xff);
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, g);
}

/* FIPS-197 key expansion for AES-128 (section 5.2), and the equivalent
** inverse cipher's round keys (section 5.3.5) for deciphering. */
QV_AES_TARGET static void qvAesExpand(const unsigned char aKey[16], QvDir *pEnc, QvDir *pDec){
  __m128i k[11];
  int i;
  k[0] = _mm_loadu_si128((const __m128i*)aKey);
#define QV_STEP(i, rcon) k[i] = qvExpandStep(k[i-1], _mm_aeskeygenassist_si128(k[i-1], rcon))
  QV_STEP(1, 0x01); QV_STEP(2, 0x02); QV_STEP(3, 0x04); QV_STEP(4, 0x08);
  QV_STEP(5, 0x10); QV_STEP(6, 0x20); QV_STEP(7, 0x40); QV_STEP(8, 0x80);
  QV_STEP(9, 0x1b); QV_STEP(10, 0x36);
#undef QV_STEP
  for(i=0; i<11; i++){
    _mm_storeu_si128((__m128i*)(pEnc->aRound + 16*i), k[i]);
  }
  _mm_storeu_si128((__m128i*)pDec->aRound, k[10]);
  for(i=1; i<10; i++){
    _mm_storeu_si128((__m128i*)(pDec->aRound + 16*i), _mm_aesimc_si128(k[10-i]));
  }
  _mm_storeu_si128((__m128i*)(pDec->aRound + 160), k[0]);
  for(i=0; i<11; i++) k[i] = _mm_setzero_si128();
}

/* Four blocks at a time keep the AES unit's pipeline full. */
QV_AES_TARGET static void qvAesBlocks(const QvDir *d, unsigned char *a, int n){
  __m128i r[11];
  int i, j;
  if( qvAesLevel()>1 && (qvCipherMask & 2) ){
    int done = qvVaesBlocks(d, a, n);
    a += done;
    n -= done;
  }
  for(i=0; i<11; i++) r[i] = _mm_loadu_si128((const __m128i*)(d->aRound + 16*i));
  if( d->bEncrypt ){
    for(i=0; i+64<=n; i+=64){
      __m128i b0 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i)), r[0]);
      __m128i b1 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+16)), r[0]);
      __m128i b2 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+32)), r[0]);
      __m128i b3 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+48)), r[0]);
      for(j=1; j<10; j++){
        b0 = _mm_aesenc_si128(b0, r[j]); b1 = _mm_aesenc_si128(b1, r[j]);
        b2 = _mm_aesenc_si128(b2, r[j]); b3 = _mm_aesenc_si128(b3, r[j]);
      }
      _mm_storeu_si128((__m128i*)(a+i), _mm_aesenclast_si128(b0, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+16), _mm_aesenclast_si128(b1, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+32), _mm_aesenclast_si128(b2, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+48), _mm_aesenclast_si128(b3, r[10]));
    }
    for(; i<n; i+=16){
      __m128i b = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i)), r[0]);
      for(j=1; j<10; j++) b = _mm_aesenc_si128(b, r[j]);
      _mm_storeu_si128((__m128i*)(a+i), _mm_aesenclast_si128(b, r[10]));
    }
  }else{
    for(i=0; i+64<=n; i+=64){
      __m128i b0 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i)), r[0]);
      __m128i b1 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+16)), r[0]);
      __m128i b2 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+32)), r[0]);
      __m128i b3 = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i+48)), r[0]);
      for(j=1; j<10; j++){
        b0 = _mm_aesdec_si128(b0, r[j]); b1 = _mm_aesdec_si128(b1, r[j]);
        b2 = _mm_aesdec_si128(b2, r[j]); b3 = _mm_aesdec_si128(b3, r[j]);
      }
      _mm_storeu_si128((__m128i*)(a+i), _mm_aesdeclast_si128(b0, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+16), _mm_aesdeclast_si128(b1, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+32), _mm_aesdeclast_si128(b2, r[10]));
      _mm_storeu_si128((__m128i*)(a+i+48), _mm_aesdeclast_si128(b3, r[10]));
    }
    for(; i<n; i+=16){
      __m128i b = _mm_xor_si128(_mm_loadu_si128((__m128i*)(a+i)), r[0]);
      for(j=1; j<10; j++) b = _mm_aesdec_si128(b, r[j]);
      _mm_storeu_si128((__m128i*)(a+i), _mm_aesdeclast_si128(b, r[10]));
    }
  }
  for(i=0; i<11; i++) r[i] = _mm_setzero_si128();
}
#else
static int qvHaveAes(void){ return 0; }
static void qvAesExpand(const unsigned char aKey[16], QvDir *pEnc, QvDir *pDec){
  (void)aKey; (void)pEnc; (void)pDec;
}
static void qvAesBlocks(const QvDir *d, unsigned char *a, int n){
  (void)d; (void)a; (void)n;
}
#endif

typedef struct QvCodec QvCodec;
struct QvCodec {
  int bActive;
  QvKey *pRead;                 /* Read key, or 0 (pages read plain) */
  QvKey *pWrite;                /* Write key, or 0 (pages written plain) */
  Bitvec *pRewritten;           /* During a re-key: pages written since */
  u32 szRekeyPage;              /* Page size while pRewritten is set */
  unsigned char *aBuf;          /* QV_PAGE_BUFFER bytes for enciphered copies */
};

/* State shared by a main file and its WAL and journal files. */
typedef struct QvShared QvShared;
struct QvShared {
  int nRef;
  QvCodec *pCodec;
};

#define QV_FILE_OTHER   0
#define QV_FILE_MAIN    1
#define QV_FILE_WAL     2
#define QV_FILE_JOURNAL 3

typedef struct QvFile QvFile;
struct QvFile {
  sqlite3_file base;
  int eKind;
  QvShared *pShared;            /* 0 for files that are never enciphered */
  const char *zDbName;          /* Main files: the pager's name pointer */
  QvFile *pNextMain;            /* Main files: registry link */
  u32 szWalPage;                /* WAL files: page size from the log header */
  sqlite3_file *pReal;          /* The "unix" file, right after this struct */
};

#define QV_WAL_HDR 32
#define QV_WAL_FRAME_HDR 24

static sqlite3_vfs *qvRealVfs = 0;
static pthread_mutex_t qvRegistryMutex = PTHREAD_MUTEX_INITIALIZER;
static QvFile *qvMainFiles = 0;

/* ---------------------------------------------------------------- keys --- */

/* The 16-byte AES key: the key's first 16 bytes, a shorter key filled up
** with the filler byte. (The key material is the first 44 bytes so filled,
** of which AES-128 uses the first 16.) */
static void qvFormKey(const void *pKey, int nKey, unsigned char aOut[16]){
  int i;
  for(i=0; i<16; i++){
    aOut[i] = i<nKey ? ((const unsigned char*)pKey)[i] : SQLITE_QV_KEY_FILLER;
  }
}

/* The fixed-key scheme's key, set once by the program before it keys a
** connection under that scheme. */
static pthread_mutex_t qvFixedKeyMutex = PTHREAD_MUTEX_INITIALIZER;
static unsigned char qvFixedKey[16];
static int qvFixedKeySet = 0;

void sqlite3_qv_set_fixed_key(const unsigned char aKey[16]){
  pthread_mutex_lock(&qvFixedKeyMutex);
  memcpy(qvFixedKey, aKey, 16);
  qvFixedKeySet = 1;
  pthread_mutex_unlock(&qvFixedKeyMutex);
}

void sqlite3_qv_set_fixed_key_scheme(sqlite3 *db, int bFixed){
  sqlite3_mutex_enter(db->mutex);
  if( bFixed ) db->qvFlags |= SQLITE_QV_FLAG_FIXED_KEY;
  else db->qvFlags &= ~SQLITE_QV_FLAG_FIXED_KEY;
  sqlite3_mutex_leave(db->mutex);
}

int sqlite3_qv_fixed_key_scheme(sqlite3 *db){
  return (db->qvFlags & SQLITE_QV_FLAG_FIXED_KEY)!=0;
}

static void qvKeyFree(QvKey *p){
  if( p ){
    EVP_CIPHER_CTX_free(p->enc.pCtx);
    EVP_CIPHER_CTX_free(p->dec.pCtx);
    OPENSSL_cleanse(p, sizeof(*p));
    sqlite3_free(p);
  }
}

static QvKey *qvKeyNew(const void *pKey, int nKey){
  unsigned char aKey[16];
  QvKey *p = (QvKey*)sqlite3_malloc(sizeof(QvKey));
  if( p==0 ) return 0;
  memset(p, 0, sizeof(*p));
  p->enc.bEncrypt = 1;
  qvFormKey(pKey, nKey, aKey);
  if( (qvCipherMask & 1) && qvHaveAes() ){
    qvAesExpand(aKey, &p->enc, &p->dec);
    p->enc.bHw = p->dec.bHw = 1;
  }else{
    p->enc.pCtx = EVP_CIPHER_CTX_new();
    p->dec.pCtx = EVP_CIPHER_CTX_new();
    if( p->enc.pCtx==0 || p->dec.pCtx==0
     || EVP_EncryptInit_ex(p->enc.pCtx, EVP_aes_128_ecb(), 0, aKey, 0)!=1
     || EVP_DecryptInit_ex(p->dec.pCtx, EVP_aes_128_ecb(), 0, aKey, 0)!=1
     || EVP_CIPHER_CTX_set_padding(p->enc.pCtx, 0)!=1
     || EVP_CIPHER_CTX_set_padding(p->dec.pCtx, 0)!=1
    ){
      qvKeyFree(p);
      p = 0;
    }
  }
  OPENSSL_cleanse(aKey, sizeof(aKey));
  return p;
}

/* The key of a non-empty key text under db's scheme: formed from the text,
** or, under the fixed-key scheme, the fixed key whatever the text. Sets
** *pRc to SQLITE_NOMEM or SQLITE_MISUSE when it returns 0. */
static QvKey *qvKeyOf(sqlite3 *db, const void *pKey, int nKey, int *pRc){
  QvKey *k;
  if( db->qvFlags & SQLITE_QV_FLAG_FIXED_KEY ){
    unsigned char aKey[16];
    int bSet;
    pthread_mutex_lock(&qvFixedKeyMutex);
    bSet = qvFixedKeySet;
    memcpy(aKey, qvFixedKey, 16);
    pthread_mutex_unlock(&qvFixedKeyMutex);
    if( !bSet ){
      *pRc = SQLITE_MISUSE;
      return 0;
    }
    k = qvKeyNew(aKey, 16);
    OPENSSL_cleanse(aKey, sizeof(aKey));
  }else{
    k = qvKeyNew(pKey, nKey);
  }
  if( k==0 ) *pRc = SQLITE_NOMEM;
  return k;
}

/* Enciphers or deciphers n bytes (a multiple of 16) in place. */
static void qvCipher(QvDir *d, unsigned char *a, int n){
  int nOut = 0;
  if( d==0 || n<=0 ) return;
  if( d->bHw ){
    qvAesBlocks(d, a, n);
  }else if( d->pCtx ){
    EVP_CipherUpdate(d->pCtx, a, &nOut, a, n);
  }
}

int sqlite3_qv_cipher_blocks(const void *pKey, int nKey, int bEncrypt,
                             unsigned char *a, int n){
  QvKey *k;
  if( n<0 || (n&15)!=0 ) return SQLITE_MISUSE;
  k = qvKeyNew(pKey, nKey);
  if( k==0 ) return SQLITE_NOMEM;
  qvCipher(bEncrypt ? &k->enc : &k->dec, a, n);
  qvKeyFree(k);
  return SQLITE_OK;
}

static void qvCodecFree(QvCodec *p){
  if( p ){
    if( p->pRead!=p->pWrite ) qvKeyFree(p->pRead);
    qvKeyFree(p->pWrite);
    sqlite3BitvecDestroy(p->pRewritten);
    sqlite3_free(p->aBuf);
    sqlite3_free(p);
  }
}

static QvCodec *qvCodecNew(void){
  QvCodec *p = (QvCodec*)sqlite3MallocZero(sizeof(QvCodec));
  if( p ){
    p->aBuf = (unsigned char*)sqlite3_malloc(QV_PAGE_BUFFER);
    if( p->aBuf==0 ){
      sqlite3_free(p);
      p = 0;
    }else{
      p->bActive = 1;
    }
  }
  return p;
}

static QvCodec *qvFileCodec(QvFile *p){
  QvCodec *c = p->pShared ? p->pShared->pCodec : 0;
  return (c && c->bActive) ? c : 0;
}

/* The key that deciphers (bWrite==0) or enciphers (bWrite!=0) the block at
** iOfst of file p, or 0 when the block is plain. */
static QvDir *qvKeyFor(QvFile *p, QvCodec *c, int bWrite, i64 iOfst){
  QvKey *k;
  switch( p->eKind ){
    case QV_FILE_WAL:
      k = c->pWrite;
      break;
    case QV_FILE_JOURNAL:
      k = c->pRead;
      break;
    default:
      if( bWrite ){
        k = c->pWrite;
      }else if( c->pRewritten
             && sqlite3BitvecTest(c->pRewritten, (u32)(iOfst/c->szRekeyPage)+1) ){
        k = c->pWrite;
      }else{
        k = c->pRead;
      }
      break;
  }
  if( k==0 ) return 0;
  return bWrite ? &k->enc : &k->dec;
}

/* Ciphers n bytes at a (file offset iOfst; both multiples of 16), in runs of
** blocks that share a key. */
static void qvCipherRange(QvFile *p, QvCodec *c, int bWrite,
                          unsigned char *a, int n, i64 iOfst){
  if( c->pRewritten==0 || p->eKind!=QV_FILE_MAIN || bWrite ){
    qvCipher(qvKeyFor(p, c, bWrite, iOfst), a, n);
  }else{
    int i = 0;
    while( i<n ){
      i64 iPageEnd = ((iOfst+i)/c->szRekeyPage + 1)*(i64)c->szRekeyPage;
      int nRun = (int)MIN((i64)(n-i), iPageEnd-(iOfst+i));
      qvCipher(qvKeyFor(p, c, 0, iOfst+i), a+i, nRun);
      i += nRun;
    }
  }
}

/* ------------------------------------------------------------ file I/O --- */

/* Reads n bytes at iOfst (both multiples of 16) and deciphers them. Blocks
** past the end of the file stay zero, as SQLite expects of a short read. */
static int qvReadAligned(QvFile *p, QvCodec *c, unsigned char *a, int n, i64 iOfst){
  int rc = p->pReal->pMethods->xRead(p->pReal, a, n, iOfst);
  int nValid = n;
  if( rc==SQLITE_IOERR_SHORT_READ ){
    sqlite3_int64 sz = 0;
    if( p->pReal->pMethods->xFileSize(p->pReal, &sz)!=SQLITE_OK ) sz = 0;
    nValid = sz<=iOfst ? 0 : (int)MIN((i64)n, (sz-iOfst) & ~(i64)15);
  }else if( rc!=SQLITE_OK ){
    return rc;
  }
  qvCipherRange(p, c, 0, a, nValid, iOfst);
  return rc;
}

/* The log's page size: from its header, read when not yet known. 0 while
** the log has no header (and so no frames). */
static u32 qvWalPageSize(QvFile *p){
  if( p->szWalPage==0 ){
    unsigned char aHdr[QV_WAL_HDR];
    if( p->pReal->pMethods->xRead(p->pReal, aHdr, QV_WAL_HDR, 0)==SQLITE_OK ){
      u32 sz = ((u32)aHdr[8]<<24) | ((u32)aHdr[9]<<16) | ((u32)aHdr[10]<<8) | aHdr[11];
      if( sz>=512 && sz<=65536 && (sz & (sz-1))==0 ) p->szWalPage = sz;
    }
  }
  return p->szWalPage;
}

/* The page image of log frame k starts here. */
static i64 qvWalPageStart(u32 szPage, i64 k){
  return QV_WAL_HDR + k*(i64)(szPage + QV_WAL_FRAME_HDR) + QV_WAL_FRAME_HDR;
}

/* First frame whose page image may end after iOfst. */
static i64 qvWalFirstFrame(u32 szPage, i64 iOfst){
  return iOfst<=QV_WAL_HDR ? 0 : (iOfst - QV_WAL_HDR)/(i64)(szPage + QV_WAL_FRAME_HDR);
}

/* Deciphers, in a (the log's bytes [iOfst, iOfst+n) as read), the parts that
** are page images. A part that does not cover whole blocks of its page (no
** caller of SQLite's does that) is deciphered from a widened read. */
static int qvWalDecipher(QvFile *p, QvCodec *c, unsigned char *a, int n, i64 iOfst){
  u32 szPage = qvWalPageSize(p);
  QvDir *pKey = qvKeyFor(p, c, 0, iOfst);
  i64 k, iEnd = iOfst + n;
  if( szPage==0 || pKey==0 ) return SQLITE_OK;
  for(k=qvWalFirstFrame(szPage, iOfst); ; k++){
    i64 iPage = qvWalPageStart(szPage, k);
    i64 a0 = MAX(iPage, iOfst), a1 = MIN(iPage + szPage, iEnd), b0, b1;
    if( iPage>=iEnd ) break;
    if( a0>=a1 ) continue;
    b0 = iPage + ((a0 - iPage) & ~(i64)15);
    b1 = iPage + ((a1 - iPage + 15) & ~(i64)15);
    if( b0==a0 && b1==a1 ){
      qvCipher(pKey, a + (a0 - iOfst), (int)(a1 - a0));
    }else{
      unsigned char *aTmp = (unsigned char*)sqlite3_malloc64(b1 - b0);
      int rc;
      if( aTmp==0 ) return SQLITE_IOERR_NOMEM;
      rc = p->pReal->pMethods->xRead(p->pReal, aTmp, (int)(b1 - b0), b0);
      if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
        qvCipher(pKey, aTmp, (int)(b1 - b0));
        memcpy(a + (a0 - iOfst), aTmp + (a0 - b0), (size_t)(a1 - a0));
        rc = SQLITE_OK;
      }
      sqlite3_free(aTmp);
      if( rc!=SQLITE_OK ) return rc;
    }
  }
  return SQLITE_OK;
}

/* Fills aTmp (the log's bytes [w0, w1)) outside [iOfst, iEnd) with the
** plain bytes the file holds there. */
static int qvReadEdges(QvFile *p, QvCodec *c, unsigned char *aTmp, i64 w0, i64 w1,
                       i64 iOfst, i64 iEnd){
  int rc = SQLITE_OK;
  if( w0<iOfst ){
    rc = p->pReal->pMethods->xRead(p->pReal, aTmp, (int)(iOfst - w0), w0);
    if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
      rc = qvWalDecipher(p, c, aTmp, (int)(iOfst - w0), w0);
    }
  }
  if( rc==SQLITE_OK && w1>iEnd ){
    unsigned char *aTail = aTmp + (iEnd - w0);
    rc = p->pReal->pMethods->xRead(p->pReal, aTail, (int)(w1 - iEnd), iEnd);
    if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
      rc = qvWalDecipher(p, c, aTail, (int)(w1 - iEnd), iEnd);
    }
  }
  return rc;
}

/* Writes the log's bytes [iOfst, iOfst+n) with their page-image parts
** enciphered. A part that cuts a block of its page is widened to whole
** blocks with the page's current bytes (read-modify-write). */
static int qvWalWrite(QvFile *p, QvCodec *c, const unsigned char *zBuf, int n, i64 iOfst){
  u32 szPage;
  QvDir *pKey = qvKeyFor(p, c, 1, iOfst);
  i64 iEnd = iOfst + n, w0 = iOfst, w1 = iEnd, k;
  unsigned char *aTmp;
  int rc = SQLITE_OK;

  if( iOfst<12 && iEnd>=12 ){
    /* A new log header: its page size may have changed with it. */
    const unsigned char *h = zBuf + (8 - iOfst);
    u32 sz = ((u32)h[0]<<24) | ((u32)h[1]<<16) | ((u32)h[2]<<8) | h[3];
    p->szWalPage = (sz>=512 && sz<=65536 && (sz & (sz-1))==0) ? sz : 0;
  }
  szPage = qvWalPageSize(p);
  if( szPage==0 || pKey==0 || iEnd<=QV_WAL_HDR + QV_WAL_FRAME_HDR ){
    return p->pReal->pMethods->xWrite(p->pReal, zBuf, n, iOfst);
  }
  /* Widen to whole blocks of the first and last page touched. */
  for(k=qvWalFirstFrame(szPage, iOfst); ; k++){
    i64 iPage = qvWalPageStart(szPage, k);
    i64 a0 = MAX(iPage, iOfst), a1 = MIN(iPage + szPage, iEnd);
    if( iPage>=iEnd ) break;
    if( a0>=a1 ) continue;
    w0 = MIN(w0, iPage + ((a0 - iPage) & ~(i64)15));
    w1 = MAX(w1, iPage + ((a1 - iPage + 15) & ~(i64)15));
  }
  if( w1 - w0 <= QV_PAGE_BUFFER ){
    aTmp = c->aBuf;
  }else{
    aTmp = (unsigned char*)sqlite3_malloc64(w1 - w0);
    if( aTmp==0 ) return SQLITE_IOERR_NOMEM;
  }
  if( w0<iOfst || w1>iEnd ){
    /* The widened edges hold page bytes: read them as plain. */
    rc = qvReadEdges(p, c, aTmp, w0, w1, iOfst, iEnd);
  }
  if( rc==SQLITE_OK ){
    memcpy(aTmp + (iOfst - w0), zBuf, n);
    for(k=qvWalFirstFrame(szPage, w0); ; k++){
      i64 iPage = qvWalPageStart(szPage, k);
      i64 a0 = MAX(iPage, w0), a1 = MIN(iPage + szPage, w1);
      if( iPage>=w1 ) break;
      if( a0<a1 ) qvCipher(pKey, aTmp + (a0 - w0), (int)(a1 - a0));
    }
    rc = p->pReal->pMethods->xWrite(p->pReal, aTmp, (int)(w1 - w0), w0);
  }
  if( aTmp!=c->aBuf ) sqlite3_free(aTmp);
  return rc;
}

static int qvRead(sqlite3_file *pFile, void *zBuf, int iAmt, sqlite3_int64 iOfst){
  QvFile *p = (QvFile*)pFile;
  QvCodec *c = qvFileCodec(p);
  i64 iStart, iEnd;
  unsigned char aSmall[64];
  unsigned char *aTmp;
  int rc;

  if( c==0 ) return p->pReal->pMethods->xRead(p->pReal, zBuf, iAmt, iOfst);
  if( p->eKind==QV_FILE_WAL ){
    rc = p->pReal->pMethods->xRead(p->pReal, zBuf, iAmt, iOfst);
    if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
      int rc2 = qvWalDecipher(p, c, (unsigned char*)zBuf, iAmt, iOfst);
      if( rc2!=SQLITE_OK ) rc = rc2;
    }
    return rc;
  }
  if( (iOfst&15)==0 && (iAmt&15)==0 ){
    return qvReadAligned(p, c, (unsigned char*)zBuf, iAmt, iOfst);
  }
  /* Headers and journal records: widen to whole blocks. */
  iStart = iOfst & ~(i64)15;
  iEnd = (iOfst + iAmt + 15) & ~(i64)15;
  aTmp = (iEnd-iStart)<=(i64)sizeof(aSmall) ? aSmall
                                             : (unsigned char*)sqlite3_malloc64(iEnd-iStart);
  if( aTmp==0 ) return SQLITE_IOERR_NOMEM;
  rc = qvReadAligned(p, c, aTmp, (int)(iEnd-iStart), iStart);
  if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
    memcpy(zBuf, aTmp + (iOfst-iStart), iAmt);
    if( rc==SQLITE_IOERR_SHORT_READ ){
      sqlite3_int64 sz = 0;
      p->pReal->pMethods->xFileSize(p->pReal, &sz);
      rc = (sz>=iOfst+iAmt) ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
    }
  }
  if( aTmp!=aSmall ) sqlite3_free(aTmp);
  return rc;
}

/* Enciphers and writes n bytes at iOfst (multiples of 16). a is changed
** when bInPlace, else copied through the context's page buffer. */
static int qvWriteAligned(QvFile *p, QvCodec *c, unsigned char *a, int n, i64 iOfst,
                          int bInPlace){
  int rc = SQLITE_OK;
  if( p->eKind==QV_FILE_MAIN && c->pRewritten ){
    i64 iPg;
    for(iPg=iOfst/c->szRekeyPage; iPg*c->szRekeyPage<iOfst+n; iPg++){
      if( sqlite3BitvecSet(c->pRewritten, (u32)iPg+1) ) return SQLITE_IOERR_NOMEM;
    }
  }
  if( bInPlace ){
    qvCipherRange(p, c, 1, a, n, iOfst);
    return p->pReal->pMethods->xWrite(p->pReal, a, n, iOfst);
  }
  while( rc==SQLITE_OK && n>0 ){
    int nChunk = MIN(n, QV_PAGE_BUFFER);
    memcpy(c->aBuf, a, nChunk);
    qvCipherRange(p, c, 1, c->aBuf, nChunk, iOfst);
    rc = p->pReal->pMethods->xWrite(p->pReal, c->aBuf, nChunk, iOfst);
    a += nChunk;
    n -= nChunk;
    iOfst += nChunk;
  }
  return rc;
}

static int qvWrite(sqlite3_file *pFile, const void *zBuf, int iAmt, sqlite3_int64 iOfst){
  QvFile *p = (QvFile*)pFile;
  QvCodec *c = qvFileCodec(p);
  i64 iStart, iEnd;
  int n, rc;
  unsigned char aSmall[64];
  unsigned char *aTmp;

  if( c==0 ) return p->pReal->pMethods->xWrite(p->pReal, zBuf, iAmt, iOfst);
  if( p->eKind==QV_FILE_WAL ){
    return qvWalWrite(p, c, (const unsigned char*)zBuf, iAmt, iOfst);
  }
  if( (iOfst&15)==0 && (iAmt&15)==0 ){
    return qvWriteAligned(p, c, (unsigned char*)zBuf, iAmt, iOfst, 0);
  }
  /* A write that cuts a block: read the cut blocks, lay the new bytes over
  ** them, write the whole blocks. */
  iStart = iOfst & ~(i64)15;
  iEnd = (iOfst + iAmt + 15) & ~(i64)15;
  n = (int)(iEnd - iStart);
  aTmp = n<=(int)sizeof(aSmall) ? aSmall : (unsigned char*)sqlite3_malloc(n);
  if( aTmp==0 ) return SQLITE_IOERR_NOMEM;
  rc = SQLITE_OK;
  if( iStart<iOfst ){
    rc = qvReadAligned(p, c, aTmp, 16, iStart);
  }
  if( (rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ)
   && iEnd>iOfst+iAmt && (n>16 || iStart==iOfst)
  ){
    rc = qvReadAligned(p, c, aTmp+n-16, 16, iEnd-16);
  }
  if( rc==SQLITE_OK || rc==SQLITE_IOERR_SHORT_READ ){
    memcpy(aTmp + (iOfst-iStart), zBuf, iAmt);
    rc = qvWriteAligned(p, c, aTmp, n, iStart, 1);
  }
  if( aTmp!=aSmall ) sqlite3_free(aTmp);
  return rc;
}

static int qvTruncate(sqlite3_file *pFile, sqlite3_int64 size){
  QvFile *p = (QvFile*)pFile;
  /* Never cut an enciphered journal block in two. */
  if( p->eKind==QV_FILE_JOURNAL && qvFileCodec(p) ) size = (size + 15) & ~(sqlite3_int64)15;
  return p->pReal->pMethods->xTruncate(p->pReal, size);
}

static void qvSharedRelease(QvShared *s){
  if( s && --s->nRef==0 ){
    qvCodecFree(s->pCodec);
    sqlite3_free(s);
  }
}

static int qvClose(sqlite3_file *pFile){
  QvFile *p = (QvFile*)pFile;
  int rc;
  pthread_mutex_lock(&qvRegistryMutex);
  if( p->eKind==QV_FILE_MAIN ){
    QvFile **pp;
    for(pp=&qvMainFiles; *pp; pp=&(*pp)->pNextMain){
      if( *pp==p ){ *pp = p->pNextMain; break; }
    }
  }
  qvSharedRelease(p->pShared);
  p->pShared = 0;
  pthread_mutex_unlock(&qvRegistryMutex);
  rc = p->pReal->pMethods->xClose(p->pReal);
  return rc;
}

static int qvSync(sqlite3_file *f, int flags){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xSync(p->pReal, flags);
}
static int qvFileSize(sqlite3_file *f, sqlite3_int64 *pSize){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xFileSize(p->pReal, pSize);
}
static int qvLock(sqlite3_file *f, int e){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xLock(p->pReal, e);
}
static int qvUnlock(sqlite3_file *f, int e){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xUnlock(p->pReal, e);
}
static int qvCheckReservedLock(sqlite3_file *f, int *pOut){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xCheckReservedLock(p->pReal, pOut);
}
static int qvFileControl(sqlite3_file *f, int op, void *pArg){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xFileControl(p->pReal, op, pArg);
}
static int qvSectorSize(sqlite3_file *f){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xSectorSize(p->pReal);
}
static int qvDeviceCharacteristics(sqlite3_file *f){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xDeviceCharacteristics(p->pReal);
}
static int qvShmMap(sqlite3_file *f, int iPg, int pgsz, int bExtend, void volatile **pp){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xShmMap(p->pReal, iPg, pgsz, bExtend, pp);
}
static int qvShmLock(sqlite3_file *f, int offset, int n, int flags){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xShmLock(p->pReal, offset, n, flags);
}
static void qvShmBarrier(sqlite3_file *f){
  QvFile *p = (QvFile*)f; p->pReal->pMethods->xShmBarrier(p->pReal);
}
static int qvShmUnmap(sqlite3_file *f, int deleteFlag){
  QvFile *p = (QvFile*)f; return p->pReal->pMethods->xShmUnmap(p->pReal, deleteFlag);
}

/* Version 2: no memory-mapped fetches, whose pages would bypass the cipher. */
static const sqlite3_io_methods qvIoMethods = {
  2,
  qvClose, qvRead, qvWrite, qvTruncate, qvSync, qvFileSize,
  qvLock, qvUnlock, qvCheckReservedLock, qvFileControl,
  qvSectorSize, qvDeviceCharacteristics,
  qvShmMap, qvShmLock, qvShmBarrier, qvShmUnmap,
  0, 0
};

/* ------------------------------------------------------------------ VFS --- */

static int qvOpen(sqlite3_vfs *pVfs, sqlite3_filename zName, sqlite3_file *pFile,
                  int flags, int *pOutFlags){
  QvFile *p = (QvFile*)pFile;
  int rc;
  (void)pVfs;
  memset(p, 0, sizeof(QvFile));
  p->pReal = (sqlite3_file*)&p[1];
  rc = qvRealVfs->xOpen(qvRealVfs, zName, p->pReal, flags, pOutFlags);
  if( p->pReal->pMethods==0 ){
    pFile->pMethods = 0;
    return rc;
  }
  pFile->pMethods = &qvIoMethods;
  if( rc!=SQLITE_OK || zName==0 ) return rc;

  pthread_mutex_lock(&qvRegistryMutex);
  if( flags & SQLITE_OPEN_MAIN_DB ){
    p->pShared = (QvShared*)sqlite3MallocZero(sizeof(QvShared));
    if( p->pShared==0 ){
      rc = SQLITE_NOMEM;
    }else{
      p->pShared->nRef = 1;
      p->eKind = QV_FILE_MAIN;
      p->zDbName = zName;
      p->pNextMain = qvMainFiles;
      qvMainFiles = p;
    }
  }else if( flags & (SQLITE_OPEN_WAL|SQLITE_OPEN_MAIN_JOURNAL) ){
    const char *zDb = sqlite3_filename_database(zName);
    QvFile *pMain;
    for(pMain=qvMainFiles; pMain; pMain=pMain->pNextMain){
      if( pMain->zDbName==zDb ) break;
    }
    if( pMain ){
      p->eKind = (flags & SQLITE_OPEN_WAL) ? QV_FILE_WAL : QV_FILE_JOURNAL;
      p->pShared = pMain->pShared;
      p->pShared->nRef++;
    }
  }
  pthread_mutex_unlock(&qvRegistryMutex);
  if( rc!=SQLITE_OK ){
    p->pReal->pMethods->xClose(p->pReal);
    pFile->pMethods = 0;
  }
  return rc;
}

static int qvDelete(sqlite3_vfs *v, const char *z, int syncDir){
  (void)v; return qvRealVfs->xDelete(qvRealVfs, z, syncDir);
}
static int qvAccess(sqlite3_vfs *v, const char *z, int flags, int *pOut){
  (void)v; return qvRealVfs->xAccess(qvRealVfs, z, flags, pOut);
}
static int qvFullPathname(sqlite3_vfs *v, const char *z, int n, char *zOut){
  (void)v; return qvRealVfs->xFullPathname(qvRealVfs, z, n, zOut);
}
static void *qvDlOpen(sqlite3_vfs *v, const char *z){
  (void)v; return qvRealVfs->xDlOpen(qvRealVfs, z);
}
static void qvDlError(sqlite3_vfs *v, int n, char *z){
  (void)v; qvRealVfs->xDlError(qvRealVfs, n, z);
}
static void (*qvDlSym(sqlite3_vfs *v, void *h, const char *z))(void){
  (void)v; return qvRealVfs->xDlSym(qvRealVfs, h, z);
}
static void qvDlClose(sqlite3_vfs *v, void *h){
  (void)v; qvRealVfs->xDlClose(qvRealVfs, h);
}
static int qvRandomness(sqlite3_vfs *v, int n, char *z){
  (void)v; return qvRealVfs->xRandomness(qvRealVfs, n, z);
}
static int qvSleep(sqlite3_vfs *v, int us){
  (void)v; return qvRealVfs->xSleep(qvRealVfs, us);
}
static int qvCurrentTime(sqlite3_vfs *v, double *p){
  (void)v; return qvRealVfs->xCurrentTime(qvRealVfs, p);
}
static int qvGetLastError(sqlite3_vfs *v, int n, char *z){
  (void)v; return qvRealVfs->xGetLastError(qvRealVfs, n, z);
}
static int qvCurrentTimeInt64(sqlite3_vfs *v, sqlite3_int64 *p){
  (void)v; return qvRealVfs->xCurrentTimeInt64(qvRealVfs, p);
}

static sqlite3_vfs qvVfs = {
  2, 0, 0, 0, "quorvel", 0,
  qvOpen, qvDelete, qvAccess, qvFullPathname,
  qvDlOpen, qvDlError, qvDlSym, qvDlClose,
  qvRandomness, qvSleep, qvCurrentTime, qvGetLastError,
  qvCurrentTimeInt64, 0, 0, 0
};

/* Makes the cipher VFS the default, over "unix". */
static int qvCodecRegisterVfs(void){
  if( qvRealVfs ) return SQLITE_OK;
  qvRealVfs = sqlite3_vfs_find("unix");
  if( qvRealVfs==0 ) return SQLITE_ERROR;
  qvVfs.szOsFile = (int)((sizeof(QvFile) + 7) & ~(size_t)7) + qvRealVfs->szOsFile;
  qvVfs.mxPathname = qvRealVfs->mxPathname;
  return sqlite3_vfs_register(&qvVfs, 1);
}

/* --------------------------------------------------------------- keying --- */

/* The main file of database iDb of db when it goes through the cipher VFS. */
static QvFile *qvMainFileOf(sqlite3 *db, int iDb){
  Btree *pBt;
  sqlite3_file *fd;
  if( iDb<0 || iDb>=db->nDb ) return 0;
  pBt = db->aDb[iDb].pBt;
  if( pBt==0 ) return 0;
  fd = sqlite3PagerFile(sqlite3BtreePager(pBt));
  if( fd==0 || fd->pMethods!=&qvIoMethods ) return 0;
  return ((QvFile*)fd)->eKind==QV_FILE_MAIN ? (QvFile*)fd : 0;
}

/* Puts codec c (or none) on the main file, releasing the one it replaces. */
static void qvInstallCodec(QvFile *pMain, QvCodec *c){
  QvCodec *pOld;
  pthread_mutex_lock(&qvRegistryMutex);
  pOld = pMain->pShared->pCodec;
  pMain->pShared->pCodec = c;
  pthread_mutex_unlock(&qvRegistryMutex);
  if( pOld!=c ) qvCodecFree(pOld);
}

/* Under the fixed-key scheme a keyed main database admits no plain
** attached one: its pages would leave the cipher by way of the attachment. */
static int qvRefusesPlainAttach(sqlite3 *db){
  QvFile *pMain;
  QvCodec *c;
  if( !(db->qvFlags & SQLITE_QV_FLAG_FIXED_KEY) ) return 0;
  pMain = qvMainFileOf(db, 0);
  c = pMain ? qvFileCodec(pMain) : 0;
  return c && c->pRead;
}

int sqlite3CodecAttach(sqlite3 *db, int iDb, const void *pKey, int nKey){
  QvFile *pMain;
  QvCodec *c;
  int rc;
  if( pKey==0 || nKey<=0 ){
    return (iDb!=0 && qvRefusesPlainAttach(db)) ? SQLITE_ERROR : SQLITE_OK;
  }
  rc = sqlite3_initialize();
  if( rc!=SQLITE_OK ) return rc;
  sqlite3_mutex_enter(db->mutex);
  pMain = qvMainFileOf(db, iDb);
  if( pMain ){
    c = qvCodecNew();
    rc = SQLITE_NOMEM;
    if( c ) c->pRead = qvKeyOf(db, pKey, nKey, &rc);
    if( c && c->pRead ){
      c->pWrite = c->pRead;
      qvInstallCodec(pMain, c);
      rc = SQLITE_OK;
    }else{
      qvCodecFree(c);
    }
  }
  /* An in-memory database has no file to cipher: its pages stay plain. */
  sqlite3_mutex_leave(db->mutex);
  RegisterMobileTokenizer(db);
  return rc;
}

/* Rewrites every page of database iDb under a new key (see sqlite3_rekey). */
static int qvRekey(sqlite3 *db, int iDb, const void *pKey, int nKey){
  QvFile *pMain = qvMainFileOf(db, iDb);
  Btree *pBt;
  Pager *pPager;
  QvCodec *c;
  QvKey *pSaved = 0, *pNew = 0;
  int rc = SQLITE_OK;
  Pgno nPage = 0, pgno, iLockPage;
  u32 szPage;

  if( pKey==0 || nKey<0 ) nKey = 0;
  if( pMain==0 ) return SQLITE_OK;
  c = pMain->pShared->pCodec;
  if( nKey==0 && (c==0 || !c->bActive) ) return SQLITE_OK;
  /* The re-key commits a transaction of its own. */
  if( db->autoCommit==0 ) return SQLITE_LOCKED;

  pBt = db->aDb[iDb].pBt;
  pPager = sqlite3BtreePager(pBt);

  /* Open the WAL if the file is in WAL mode, and fold it into the main file
  ** so that every frame the re-key writes is under the new key. */
  sqlite3BtreeEnter(pBt);
  rc = sqlite3BtreeBeginTrans(pBt, 0, 0);
  if( rc==SQLITE_OK ) rc = sqlite3BtreeCommit(pBt);
  sqlite3BtreeLeave(pBt);
  if( rc!=SQLITE_OK ) return rc;
  if( sqlite3PagerGetJournalMode(pPager)==PAGER_JOURNALMODE_WAL ){
    int nLog = 0, nCkpt = 0;
    rc = sqlite3Checkpoint(db, iDb, SQLITE_CHECKPOINT_TRUNCATE, &nLog, &nCkpt);
    if( rc!=SQLITE_OK ) return rc;
  }

  if( nKey>0 ){
    pNew = qvKeyOf(db, pKey, nKey, &rc);
    if( pNew==0 ) return rc;
  }
  if( c && c->bActive ){
    pSaved = c->pWrite;
    c->pWrite = pNew;
  }else{
    c = qvCodecNew();
    if( c==0 ){
      qvKeyFree(pNew);
      return SQLITE_NOMEM;
    }
    c->pWrite = pNew;
    qvInstallCodec(pMain, c);
  }

  sqlite3BtreeEnter(pBt);
  szPage = (u32)sqlite3BtreeGetPageSize(pBt);
  rc = sqlite3BtreeBeginTrans(pBt, 1, 0);
  if( rc==SQLITE_OK ){
    sqlite3PagerPagecount(pPager, (int*)&nPage);
    c->szRekeyPage = szPage;
    c->pRewritten = sqlite3BitvecCreate(nPage ? nPage : 1);
    if( c->pRewritten==0 ) rc = SQLITE_NOMEM;
  }
  iLockPage = (Pgno)(PENDING_BYTE/szPage) + 1;
  for(pgno=1; rc==SQLITE_OK && pgno<=nPage; pgno++){
    DbPage *pPage = 0;
    if( pgno==iLockPage ) continue;
    rc = sqlite3PagerGet(pPager, pgno, &pPage, 0);
    if( rc==SQLITE_OK ){
      rc = sqlite3PagerWrite(pPage);
      sqlite3PagerUnref(pPage);
    }
  }
  if( rc==SQLITE_OK ){
    rc = sqlite3BtreeCommitPhaseOne(pBt, 0);
    if( rc==SQLITE_OK ) rc = sqlite3BtreeCommitPhaseTwo(pBt, 0);
  }
  if( rc==SQLITE_OK ){
    if( pSaved && pSaved!=c->pRead ) qvKeyFree(pSaved);
    qvKeyFree(c->pRead);
    c->pRead = c->pWrite;
    if( c->pWrite==0 ) c->bActive = 0;
  }else{
    /* Put the old key back before the rollback writes original pages. */
    c->pWrite = c->pRead ? pSaved : 0;
    qvKeyFree(pNew);
    sqlite3BtreeRollback(pBt, SQLITE_OK, 0);
    if( c->pRead==0 ) c->bActive = 0;
  }
  sqlite3BitvecDestroy(c->pRewritten);
  c->pRewritten = 0;
  sqlite3BtreeLeave(pBt);

  if( rc==SQLITE_OK && sqlite3PagerGetJournalMode(pPager)==PAGER_JOURNALMODE_WAL ){
    int nLog = 0, nCkpt = 0;
    sqlite3Checkpoint(db, iDb, SQLITE_CHECKPOINT_PASSIVE, &nLog, &nCkpt);
  }
  if( !c->bActive ) qvInstallCodec(pMain, 0);
  return rc;
}

int sqlite3_rekey(sqlite3 *db, const void *pKey, int nKey){
  int rc;
  rc = sqlite3_initialize();
  if( rc!=SQLITE_OK ) return rc;
  sqlite3_mutex_enter(db->mutex);
  rc = qvRekey(db, 0, pKey, nKey);
  sqlite3_mutex_leave(db->mutex);
  RegisterMobileTokenizer(db);
  return rc;
}

/* Hex digits to bytes, at most nMax bytes, stopping at the first non-digit. */
static int qvHexToBytes(const char *z, unsigned char *aOut, int nMax){
  int i, n = 0;
  u8 iByte = 0;
  for(i=0; z[i] && sqlite3Isxdigit(z[i]) && i<nMax*2; i++){
    iByte = (u8)((iByte<<4) + sqlite3HexToInt(z[i]));
    if( i&1 ) aOut[n++] = iByte;
  }
  return n;
}

/* PRAGMA key / hexkey / rekey / hexrekey. SQLITE_NOTFOUND for other names. */
static int sqlite3QvKeyPragma(sqlite3 *db, int iDb, const char *zLeft,
                              const char *zRight, char **pzMsg){
  int bHex, bRekey, n, rc;
  unsigned char aHex[64];
  const void *pKey;
  if( sqlite3StrICmp(zLeft, "key")==0 ){ bHex = 0; bRekey = 0; }
  else if( sqlite3StrICmp(zLeft, "hexkey")==0 ){ bHex = 1; bRekey = 0; }
  else if( sqlite3StrICmp(zLeft, "rekey")==0 ){ bHex = 0; bRekey = 1; }
  else if( sqlite3StrICmp(zLeft, "hexrekey")==0 ){ bHex = 1; bRekey = 1; }
  else return SQLITE_NOTFOUND;
  if( zRight==0 ) return SQLITE_OK;
  if( bHex ){
    n = qvHexToBytes(zRight, aHex, (int)sizeof(aHex));
    pKey = aHex;
  }else{
    n = sqlite3Strlen30(zRight);
    pKey = zRight;
  }
  if( bRekey ){
    rc = qvRekey(db, iDb, pKey, n);
    RegisterMobileTokenizer(db);
  }else{
    rc = sqlite3CodecAttach(db, iDb, pKey, n);
  }
  if( rc==SQLITE_OK && n!=0 ) *pzMsg = sqlite3_mprintf("ok");
  memset(aHex, 0, sizeof(aHex));
  return rc;
}

/* The KEY clause of ATTACH: NULL attaches nothing; numbers are refused. */
static int sqlite3QvAttachKeyClause(sqlite3 *db, int iDb, sqlite3_value *pKey,
                                    char **pzErr){
  int eType = sqlite3_value_type(pKey);
  if( (eType==SQLITE_NULL
       || ((eType==SQLITE_TEXT || eType==SQLITE_BLOB) && sqlite3_value_bytes(pKey)==0))
   && qvRefusesPlainAttach(db)
  ){
    *pzErr = sqlite3DbStrDup(db, "attached database needs a key while the main database is keyed");
    return SQLITE_ERROR;
  }
  switch( eType ){
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      *pzErr = sqlite3DbStrDup(db, "Invalid key value");
      return SQLITE_ERROR;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return sqlite3CodecAttach(db, iDb, sqlite3_value_blob(pKey),
                                sqlite3_value_bytes(pKey));
    default:
      return SQLITE_OK;
  }
}

/* The "hexkey" parameter of a database URI, applied when a connection opens. */
static void qvApplyUriKey(sqlite3 *db){
  const char *zHex = sqlite3_uri_parameter(sqlite3_db_filename(db, "main"), "hexkey");
  if( zHex ){
    unsigned char aKey[64];
    int n = qvHexToBytes(zHex, aKey, (int)sizeof(aKey));
    sqlite3CodecAttach(db, 0, aKey, n);
    memset(aKey, 0, sizeof(aKey));
  }
}
