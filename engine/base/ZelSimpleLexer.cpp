// The in-place tokenizer.
#include "ZelSimpleLexer.h"

#include <string.h>

namespace {

// strchr also finds the set's own terminator, so without the first test the end of the text would
// count as a delimiter.
inline bool IsDelimiter(const char *delimiters, char c)
{
    return c != '\0' && strchr(delimiters, c) != NULL;
}

}  // namespace

ZelSimpleLexer *ZelSimpleLexerConstruct(ZelSimpleLexer *lexer, char *buffer)
{
    lexer->cursor = buffer;
    return lexer;
}

void ZelSimpleLexerDestruct(ZelSimpleLexer *lexer)
{
    (void)lexer;
}

// For "a,,b" and "," the tokens are "a", "", "b" without skip and "a", "b" with it.
char *ZelSimpleLexerNextToken(ZelSimpleLexer *lexer, const char *delimiters, ZelBool skip, ZelBool escape)
{
    char *at = lexer->cursor;
    if (at == NULL)
        return NULL;
    if (skip)
    {
        while (IsDelimiter(delimiters, *at))
            ++at;
        if (*at == '\0')
        {
            lexer->cursor = NULL;
            return NULL;
        }
    }
    char *token = at;
    for (;;)
    {
        char c = *at;
        if (c == '\0')
        {
            // The null cursor makes the next call return null instead of the same end again.
            lexer->cursor = NULL;
            return token;
        }
        // Tested before the delimiters, so with escape set "a\,b,c" gives "a,b" and then "c".
        if (escape && c == '\\')
        {
            // Drop the backslash; the character that followed it now stands
            // here and is taken as it is (a trailing backslash just vanishes).
            memmove(at, at + 1, strlen(at + 1) + 1);
            if (*at == '\0')
            {
                lexer->cursor = NULL;
                return token;
            }
            // Steps over the escaped character without testing it.
            ++at;
            continue;
        }
        if (IsDelimiter(delimiters, c))
        {
            *at = '\0';
            lexer->cursor = at + 1;
            return token;
        }
        ++at;
    }
}
