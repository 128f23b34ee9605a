// The invitation's source comes from the manager: outside input. Whatever
// it holds, the kind is decided by the prefix alone, and the inviter is the
// rest without its leading blanks, NUL-terminated and cut to the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppLogicCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the buffer's size (1 to 256), the rest is the text.
    const ZelUint32 room = 1u + data[0];
    const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *text = source.c_str();  // ends at the first NUL, as a received string does
    char inviter[257];
    memset(inviter, 0x5A, sizeof inviter);
    ZelUint8 pointToPoint = 7;
    ParseInviteSource(text, &pointToPoint, inviter, room);

    const bool conference = strncmp(text, "Conf:", 5) == 0;
    const bool call = strncmp(text, "Call:", 5) == 0;
    if (pointToPoint != (conference ? 0 : 1)) abort();
    const char *rest = text + (conference || call ? 5 : 0);
    while (*rest == ' ' || *rest == '\t') ++rest;
    const size_t length = strnlen(inviter, room);
    if (length == room) abort();                      // not terminated in its buffer
    if (inviter[room] != 0x5A && room < sizeof inviter) abort();  // wrote past it
    if (std::string(inviter) != std::string(rest).substr(0, room - 1)) abort();
    return 0;
}
