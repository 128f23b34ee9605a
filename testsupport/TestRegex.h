// Regular expressions for test programs. <regex> is among the costliest
// headers to instantiate, above all under the sanitizers; behind this class
// it is compiled once, in the library every test program links, rather than
// once in every test source that matches a line of output.
#ifndef QUORVEL_TEST_REGEX_H
#define QUORVEL_TEST_REGEX_H

#include <memory>
#include <string>
#include <vector>

namespace quorveltest {

// An ECMAScript regular expression. Groups come back as a vector whose
// element 0 is the whole match and element i the i-th group (empty when the
// group took no part).
class Regex
{
public:
    explicit Regex(const std::string &expression);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    // Whether the whole of text matches.
    bool Match(const std::string &text, std::vector<std::string> *groups = nullptr) const;
    // Whether some part of text matches; groups of the first match.
    bool Search(const std::string &text, std::vector<std::string> *groups = nullptr) const;
    // The groups of every match, left to right, as std::sregex_iterator finds them.
    std::vector<std::vector<std::string>> FindAll(const std::string &text) const;
    // text with every match replaced by format ($1 and the like name groups).
    std::string Replace(const std::string &text, const std::string &format) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace quorveltest

#endif
