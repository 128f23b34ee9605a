// Emulation prevention as the tests write it, apart from the encoder's own:
// a 3 after two zeros before a byte of 0 to 3. No test framework here, so
// that a generator tool can use it too.
#ifndef ZEL_H264_ESCAPE_TEST_SUPPORT_H
#define ZEL_H264_ESCAPE_TEST_SUPPORT_H

#include <vector>

namespace zelh264test {

// Appends the RBSP to out with its emulation prevention bytes.
inline void AppendEscaped(std::vector<unsigned char> *out, const std::vector<unsigned char> &rbsp)
{
    int zeros = 0;
    for (unsigned char b : rbsp)
    {
        if (zeros >= 2 && b <= 3)
        {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

}  // namespace zelh264test

#endif  // ZEL_H264_ESCAPE_TEST_SUPPORT_H
