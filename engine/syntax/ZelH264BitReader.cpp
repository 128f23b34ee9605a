/*
 * Sets up and clears the position record over a caller's buffer; both entry points share one reset
 * and differ in the valid length, and neither touches the buffer's bytes.
 */
#include "ZelH264BitReader.h"

static void ResetPosition(ZelH264BitReader *reader)
{
    reader->bitPosition = 0;
    reader->byteIndex = 0;
    reader->bitInByte = 0;
    reader->zeroRun = 0;
    reader->lastByte = 0;
    reader->scannedUpTo = 0;
}

void ZelH264BitReaderConstruct(ZelH264BitReader *reader, ZelUint8 *data, ZelUint32 capacity)
{
    reader->data = data;
    reader->capacity = capacity;
    reader->length = capacity;
    ResetPosition(reader);
}

void ZelH264BitReaderDestruct(ZelH264BitReader *reader)
{
    reader->length = 0;
    ResetPosition(reader);
}
