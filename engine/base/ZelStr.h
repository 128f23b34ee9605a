// Terminated-text and byte functions the engine uses instead of the C
// library's: bounded copy and append that report the full length, ASCII-only
// case folding (independent of the locale), and byte-sequence search.
// No state; safe from any thread.
#ifndef ZEL_STR_H
#define ZEL_STR_H

#include "ZelTypes.h"

// Copies at most size - 1 bytes and terminates when size > 0. Returns the
// source's length: a result >= size means the copy was cut.
ZelUint32 ZelStrLCpy(char *destination, const char *source, ZelUint32 size);

// Appends source after the text in destination, within size bytes in all.
// Returns the length the whole text needed: the destination's length + the
// source's; when destination holds no terminator within size bytes nothing
// is written and the result is size + the source's length.
ZelUint32 ZelStrLCat(char *destination, const char *source, ZelUint32 size);

// Case-insensitive comparison folding only A-Z: the folded byte of a minus
// that of b at the first difference (bytes as unsigned), 0 when equal.
int ZelStrCaseCmp(const char *a, const char *b);

// A-Z to a-z; every other byte unchanged.
char ZelCharToLower(char c);

// The last occurrence of c in text (the terminator when c is 0), or null.
char *ZelStrRChr(const char *text, int c);

// The first occurrence of the n pattern bytes in the length bytes of buffer,
// or null; an empty pattern matches at the buffer's start.
void *ZelMemMem(const void *buffer, ZelUint32 length, const void *pattern, ZelUint32 n);

#endif  // ZEL_STR_H
