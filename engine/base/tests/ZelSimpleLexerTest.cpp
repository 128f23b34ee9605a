#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelSimpleLexer.h"

namespace {

std::vector<std::string> Tokens(std::string text, const char *delimiters, bool skip, bool escape)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ZelSimpleLexer lexer;
    ZelSimpleLexerConstruct(&lexer, buffer.data());
    std::vector<std::string> out;
    while (const char *token = ZelSimpleLexerNextToken(&lexer, delimiters, skip, escape))
        out.push_back(token);
    EXPECT_EQ(nullptr, ZelSimpleLexerNextToken(&lexer, delimiters, skip, escape)) << "stays used up";
    ZelSimpleLexerDestruct(&lexer);
    return out;
}

TEST(ZelSimpleLexerTest, SplitsWithAndWithoutSkipping)
{
    typedef std::vector<std::string> V;
    EXPECT_EQ((V{"a", "", "b"}), Tokens("a;;b", ";", false, false));
    EXPECT_EQ((V{"a", "b"}), Tokens("a;;b", ";", true, false));
    EXPECT_EQ((V{"", "a", ""}), Tokens(";a;", ";", false, false));
    EXPECT_EQ((V{"a"}), Tokens(";a;", ";", true, false));
    EXPECT_EQ((V{}), Tokens(";;", ";", true, false));
    EXPECT_EQ((V{""}), Tokens("", ";", false, false));
    EXPECT_EQ((V{}), Tokens("", ";", true, false));
    EXPECT_EQ((V{"x", "y", "z"}), Tokens("x_y$z", "_$ ", false, false));
}

TEST(ZelSimpleLexerTest, EscapeKeepsDelimitersAndDropsBackslash)
{
    typedef std::vector<std::string> V;
    EXPECT_EQ((V{"a;b", "c"}), Tokens("a\\;b;c", ";", false, true));
    EXPECT_EQ((V{"a\\", "b"}), Tokens("a\\\\;b", ";", false, true));
    EXPECT_EQ((V{"a"}), Tokens("a\\", ";", false, true));
    EXPECT_EQ((V{"a\\", "b"}), Tokens("a\\;b", ";", false, false));
}

}  // namespace
