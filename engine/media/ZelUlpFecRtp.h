// ULP FEC (RFC 5109, level 0) building blocks. For now the XOR kernel that
// the FEC packets are made of: a plain byte loop as the reference form and an
// SSE2 form beside it in one dispatch, chosen at the media module's start by
// the processor's features.
//
// Threads: the dispatch is filled once at start-up; the kernels are pure.
#ifndef ZEL_ULP_FEC_RTP_H
#define ZEL_ULP_FEC_RTP_H

#include "ZelTypes.h"

// Feature bits for ZelMemXorInitialize; 0 keeps the plain form.
#define ZEL_MEM_XOR_FEATURE_SSE2 0x1u
#define ZEL_MEM_XOR_ALL_FEATURES 0xFFFFFFFFu

// destination[i] ^= source[i] for i < length; the ranges must not overlap.
typedef void (*ZelMemXorFunc)(void *destination, const void *source, ZelUint32 length);

void ZelMemXorPlain(void *destination, const void *source, ZelUint32 length);
// Byte-wise until the destination is 16-byte aligned, then 16 bytes at a
// time, then the tail byte-wise. Only callable on processors with SSE2.
void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length);

// Fills the dispatch: the plain form, then SSE2 when featureMask allows it and
// the processor has it. Before any call the plain form is used.
void ZelMemXorInitialize(ZelUint32 featureMask);
// The form ZelMemXor calls now.
ZelMemXorFunc ZelMemXorGetFunction(void);
// Through the dispatch.
void ZelMemXor(void *destination, const void *source, ZelUint32 length);

#endif  // ZEL_ULP_FEC_RTP_H
