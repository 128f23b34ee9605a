// The edge filters of the deblocking process (clause 8.7.2.3 and 8.7.2.4) as
// the plain forms of the codec kernel slots 18 to 21.
//
// A luma call filters the four edges of one macroblock in one direction
// (at 0, 4, 8 and 12 samples), a chroma call the two edges of one 8x8
// chroma block (at 0 and 4). strengths[16] is edge-major: entries 4e..4e+3
// are the four segments of luma edge e; chroma edge 0 reads entries 0..3 and
// chroma edge 1 entries 8..11. alpha[0] and beta[0] serve the outer edge,
// alpha[1] and beta[1] the inner ones. tc0 has one entry per filtered
// segment, edge-major (16 for luma, 8 for chroma). A strength of 4 occurs
// only on the outer edge. Pure functions of their arguments.
#ifndef ZEL_H264_DEBLOCK_FILTERS_H
#define ZEL_H264_DEBLOCK_FILTERS_H

#include "ZelTypes.h"

void ZelH264DeblockLumaVerticalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                     const ZelUint8 beta[2], const ZelUint8 tc0[16],
                                     const ZelUint8 strengths[16]);
void ZelH264DeblockLumaHorizontalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 tc0[16],
                                       const ZelUint8 strengths[16]);
void ZelH264DeblockChromaVerticalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 tc0[8],
                                       const ZelUint8 strengths[16]);
void ZelH264DeblockChromaHorizontalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                         const ZelUint8 beta[2], const ZelUint8 tc0[8],
                                         const ZelUint8 strengths[16]);

// One line of samples across an edge: p0 at line[-step], q0 at line[0].
// bS 1 to 4; tc0 unused for bS 4. Exposed for the tests against clause 8.7.2.
void ZelH264DeblockFilterLine(ZelUint8 *line, ZelInt32 step, ZelBool chroma, ZelUint32 bS, ZelInt32 alpha,
                              ZelInt32 beta, ZelInt32 tc0);

#endif
