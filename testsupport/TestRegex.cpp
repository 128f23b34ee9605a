/*
 * Runs each call on the one std::regex the constructor compiled, and hands results back as copied
 * strings.
 */
#include "TestRegex.h"

#include <regex>

namespace quorveltest {

struct Regex::Compiled
{
    std::regex expression;
};

namespace {

// Copies the text, since an smatch holds only iterators into the searched string; "(a)|(b)" on "b"
// gives "b", "", "b".
std::vector<std::string> Groups(const std::smatch &m)
{
    std::vector<std::string> groups;
    groups.reserve(m.size());
    for (size_t i = 0; i < m.size(); ++i)
        groups.push_back(m[i].str());
    return groups;
}

}  // namespace

Regex::Regex(const std::string &expression) : compiled_(new Compiled{std::regex(expression)}) {}

// Defaulted here because unique_ptr can delete Compiled only where that type is complete.
Regex::~Regex() = default;

bool Regex::Match(const std::string &text, std::vector<std::string> *groups) const
{
    std::smatch m;
    if (!std::regex_match(text, m, compiled_->expression))
        return false;
    // A failed match has returned by now, leaving the caller's groups untouched.
    if (groups != nullptr)
        *groups = Groups(m);
    return true;
}

bool Regex::Search(const std::string &text, std::vector<std::string> *groups) const
{
    std::smatch m;
    if (!std::regex_search(text, m, compiled_->expression))
        return false;
    if (groups != nullptr)
        *groups = Groups(m);
    return true;
}

std::vector<std::vector<std::string>> Regex::FindAll(const std::string &text) const
{
    std::vector<std::vector<std::string>> all;
    for (std::sregex_iterator it(text.begin(), text.end(), compiled_->expression), end; it != end; ++it)
        all.push_back(Groups(*it));
    return all;
}

std::string Regex::Replace(const std::string &text, const std::string &format) const
{
    // Text between matches is kept, so without a match the result equals text.
    return std::regex_replace(text, compiled_->expression, format);
}

}  // namespace quorveltest
