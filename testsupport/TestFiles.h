// Whole files read the way a test wants them: in one read of the file's
// size, never a byte at a time through stream iterators (which cost a
// function call per byte in an unoptimised sanitizer build).
#ifndef QUORVEL_TEST_FILES_H
#define QUORVEL_TEST_FILES_H

#include <string>
#include <vector>

namespace quorveltest {

// The file's bytes; empty when it cannot be opened or read.
std::string ReadFileText(const std::string &path);
std::vector<unsigned char> ReadFileBytes(const std::string &path);

}  // namespace quorveltest

#endif
