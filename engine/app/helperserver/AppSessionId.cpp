/*
 * Makes the identifier from random bytes, publishes it in memory and then copies it to two files.
 * The text sits in one static buffer guarded by an atomic flag: generation lowers the flag,
 * rewrites the buffer and raises the flag again, and the comparison looks at the buffer once it
 * has seen the flag up. The local file is written before the roaming path is even resolved, so an
 * unknown roaming folder still leaves a usable identifier in memory.
 */
#include "AppSessionId.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "ZelRandom.h"
#include "win/Guid.h"
#include "win/KnownFolders.h"

namespace {

// Written whole before the flag is raised; read only after it is seen.
char s_sessionGuid[APP_SESSION_ID_LENGTH + 3];
std::atomic<bool> s_haveSessionGuid{false};

// A path of 512 characters or more counts as unresolved, just like an unknown folder.
constexpr size_t kPathMax = 512;

std::string FolderPath(win::KnownFolder folder, const char *tail)
{
    const std::optional<std::string> base = win::GetKnownFolderPath(folder);
    if (!base) return std::string();
    std::string path = *base + tail;
    if (path.size() >= kPathMax) return std::string();
    return path;
}

void FormatGuid(const win::GUID &g, char *text, size_t size)
{
    // The text is 38 characters, so with its terminator it fits the 41-byte buffer.
    snprintf(text, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
             g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// Writes the identifier to a private temporary file beside path and renames
// it over path: the result is 0600 whatever was there, and a link planted at
// path is replaced rather than followed.
void WriteIdentifierFile(const std::string &path, const char *text)
{
    if (path.empty()) return;
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    const size_t length = strlen(text);
    // The mode is set before the text goes in, and a short write counts as a failure, which
    // removes the temporary file.
    const bool written = fchmod(fd, 0600) == 0 && write(fd, text, length) == static_cast<ssize_t>(length);
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

}  // namespace

std::string AppSessionIdLocalPath(void) { return FolderPath(win::KnownFolder::LocalAppData, "/Sarvo/Data/session.guid"); }

std::string AppSessionIdRoamingPath(void)
{
    return FolderPath(win::KnownFolder::RoamingAppData, "/Sarvo/Sarvo Desktop/session.guid");
}

ZelBool AppSessionIdGenerate(void)
{
    const std::string local = AppSessionIdLocalPath();
    if (local.empty()) return ZEL_FALSE;
    win::GUID guid;
    if (!ZelRandomGetBytes(&guid, sizeof(guid))) return ZEL_FALSE;
    // A version-4 (random) GUID.
    guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);
    // The two top bits become 10, for example 0xFF turns into 0xBF.
    guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
    s_haveSessionGuid.store(false);
    FormatGuid(guid, s_sessionGuid, sizeof(s_sessionGuid));
    s_haveSessionGuid.store(true);
    WriteIdentifierFile(local, s_sessionGuid);
    const std::string roaming = AppSessionIdRoamingPath();
    if (roaming.empty()) return ZEL_FALSE;
    WriteIdentifierFile(roaming, s_sessionGuid);
    return ZEL_TRUE;
}

ZelBool AppSessionIdEquals(const char *text, ZelUint32 length)
{
    if (text == nullptr || !s_haveSessionGuid.load() || length != APP_SESSION_ID_LENGTH) return ZEL_FALSE;
    unsigned char difference = 0;
    // There is no early exit: differences are gathered over the whole length, so the time taken
    // does not tell where the first mismatch lies.
    for (ZelUint32 i = 0; i < APP_SESSION_ID_LENGTH; ++i)
        difference |= static_cast<unsigned char>(text[i] ^ s_sessionGuid[i]);
    return difference == 0 ? ZEL_TRUE : ZEL_FALSE;
}

void AppSessionIdSetForTest(const char *text)
{
    s_haveSessionGuid.store(false);
    if (text == nullptr || strlen(text) != APP_SESSION_ID_LENGTH) return;
    snprintf(s_sessionGuid, sizeof(s_sessionGuid), "%s", text);
    s_haveSessionGuid.store(true);
}
