// ZelSimpleLexer: an in-place tokenizer over a caller's writable,
// zero-terminated buffer (URIs, version tags, filter texts, device names).
// Tokens are pointers into that buffer: the lexer writes a terminator over
// each delimiter it stops at and, with escapes, removes backslashes by moving
// the rest of the text. The buffer must outlive the tokens. No state beyond
// the cursor; one thread at a time.
#ifndef ZEL_SIMPLE_LEXER_H
#define ZEL_SIMPLE_LEXER_H

#include "ZelTypes.h"

typedef struct ZelSimpleLexer
{
    char *cursor;  // the rest of the text, or null once it is used up
} ZelSimpleLexer;

ZelSimpleLexer *ZelSimpleLexerConstruct(ZelSimpleLexer *lexer, char *buffer);
void ZelSimpleLexerDestruct(ZelSimpleLexer *lexer);

// The next token, zero-terminated in place, or null when none is left.
// delimiters is a terminated set of characters. With skip set, runs of
// delimiters are passed over first (so no token is empty); without it,
// adjacent delimiters give empty tokens. With escape set, a backslash makes
// the following character ordinary (even a delimiter) and is removed.
char *ZelSimpleLexerNextToken(ZelSimpleLexer *lexer, const char *delimiters, ZelBool skip, ZelBool escape);

#endif  // ZEL_SIMPLE_LEXER_H
