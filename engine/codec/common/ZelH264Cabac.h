// The CABAC context store and its initialisation at the start of every
// CABAC-coded slice (clause 9.3.1.1; G.9.3.1 for the SVC flags).
//
// The store holds one context per ctxIdx 0..459 (the frame-coded contexts
// of every syntax element, the 8x8 ones included) at index ctxIdx, then the
// SVC contexts 1024..1030 at 460..466. The CABAC engines of the encoder and
// the slice parser index it the same way. A store belongs to the working
// context of one thread.
#ifndef ZEL_H264_CABAC_H
#define ZEL_H264_CABAC_H

#include "ZelH264Error.h"
#include "ZelTypes.h"

#define ZEL_H264_CABAC_STANDARD_CONTEXTS 460u
#define ZEL_H264_CABAC_SVC_FIRST 1024u
#define ZEL_H264_CABAC_SVC_CONTEXTS 7u
#define ZEL_H264_CABAC_CONTEXT_COUNT (ZEL_H264_CABAC_STANDARD_CONTEXTS + ZEL_H264_CABAC_SVC_CONTEXTS)
// The terminate context (end_of_slice_flag, the I_PCM bin).
#define ZEL_H264_CABAC_TERMINATE 276u

typedef struct ZelH264CabacContext
{
    ZelUint16 pStateIdx;  // 0..62; 63 only in the terminate context
    ZelUint16 valMPS;     // 0 or 1
} ZelH264CabacContext;

// Store index of a ctxIdx: itself below 460, 460 + (ctxIdx - 1024) for the
// SVC flags.
static inline ZelUint32 ZelH264CabacStoreIndex(ZelUint32 ctxIdx)
{
    return ctxIdx < ZEL_H264_CABAC_SVC_FIRST ? ctxIdx
                                             : ZEL_H264_CABAC_STANDARD_CONTEXTS + (ctxIdx - ZEL_H264_CABAC_SVC_FIRST);
}

// preCtxState = Clip3(1, 126, ((m x sliceQp) >> 4) + n) and the state and
// most probable symbol it gives.
void ZelH264CabacInitContext(ZelH264CabacContext *context, ZelInt32 m, ZelInt32 n, ZelInt32 sliceQp);

// Initialises every context of store[ZEL_H264_CABAC_CONTEXT_COUNT].
// sliceClass is the slice type as the slice header keeps it (0 P, 2 I, 10 EP,
// 12 EI): 2 and 12 take the I column, every other value the column of
// cabacInitIdc, which above 2 counts as 2. Always ZEL_H264_OK.
ZelH264Result ZelH264CabacInitContexts(ZelH264CabacContext *store, ZelUint32 sliceClass, ZelInt32 sliceQp,
                                       ZelUint32 cabacInitIdc);

#endif
