// GUIDs as the Windows-facing code compares and passes them: the four
// fields in the system's layout, compared byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace win {

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

}  // namespace win
