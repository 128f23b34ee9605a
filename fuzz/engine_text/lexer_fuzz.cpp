// The lexer cuts URIs, version tags and filter texts in place. The first two
// bytes choose the delimiters and flags; tokens must stay inside the buffer
// and, without escapes, join back into the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelSimpleLexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const char *const kDelimiters[] = {";", "_$ ", " \t,", ":@;=", "\\"};
    const char *delimiters = kDelimiters[data[0] % 5];
    bool skip = data[1] & 1;
    bool escape = data[1] & 2;
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text = text.c_str();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const char *begin = buffer.data();
    const char *end = begin + buffer.size();

    ZelSimpleLexer lexer;
    ZelSimpleLexerConstruct(&lexer, buffer.data());
    std::vector<std::string> tokens;
    while (const char *token = ZelSimpleLexerNextToken(&lexer, delimiters, skip, escape))
    {
        if (token < begin || token >= end || token + strlen(token) >= end)
            abort();
        tokens.push_back(token);
        if (tokens.size() > text.size() + 1)
            abort();
    }
    if (!skip && !escape)
    {
        // Without skipping, the tokens and one delimiter between each pair
        // are the whole text.
        size_t total = tokens.size() - 1;
        for (const std::string &t : tokens)
            total += t.size();
        if (total != text.size())
            abort();
    }
    return 0;
}
