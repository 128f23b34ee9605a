#include "AppEndpointIdentifier.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win/KnownFolders.h"
#include "win/NetworkAdapters.h"

namespace {

std::mutex g_mutex;
bool g_cached = false;
bool g_fail = false;
char g_identifier[APP_ENDPOINT_IDENTIFIER_MAX + 1];
ZelUint8 g_companion[16];

bool ReadMachineId(std::string *id)
{
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[128];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return false;
    id->assign(buffer, static_cast<size_t>(n));
    while (!id->empty() && (id->back() == '\n' || id->back() == ' ')) id->pop_back();
    return !id->empty();
}

bool PrivateFolder(const std::string &folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Reads the companion file, or makes it when it is missing or not 16 bytes.
bool LoadCompanion(ZelUint8 companion[16])
{
    const std::optional<std::string> data = win::GetKnownFolderPath(win::KnownFolder::LocalAppData);
    if (!data) return false;
    if (mkdir(data->c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string folder = *data + "/quorvel";
    if (!PrivateFolder(folder)) return false;
    const std::string path = folder + "/endpoint-companion";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ZelUint8 buffer[17];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        if (n == 16) {
            memcpy(companion, buffer, 16);
            return true;
        }
    }
    if (RAND_bytes(companion, 16) != 1) return false;
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, companion, 16) == 16;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Two first starts racing each rename their own: use whichever is in
    // place now, so both processes agree with the file.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool again = read(fd, companion, 16) == 16;
    close(fd);
    return again;
}

}  // namespace

ZelBool AppEndpointIdentifierGet(char *identifier, ZelUint8 companion[16])
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_fail) return ZEL_FALSE;
    if (!g_cached) {
        std::string machine;
        if (!ReadMachineId(&machine)) return ZEL_FALSE;
        const std::string input = "quorvel-endpoint:" + machine + ":" + std::to_string(getuid());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1) return ZEL_FALSE;
        if (!LoadCompanion(g_companion)) return ZEL_FALSE;
        // 32 hexadecimal digits: the part of the identifier the cipher uses.
        for (unsigned int i = 0; i < 16; ++i) snprintf(g_identifier + 2 * i, 3, "%02X", digest[i]);
        g_cached = true;
    }
    memcpy(identifier, g_identifier, sizeof g_identifier);
    memcpy(companion, g_companion, 16);
    return ZEL_TRUE;
}

ZelBool AppEndpointIdentifierGetMacText(char *text)
{
    std::vector<win::NetworkAdapter> adapters;
    if (!win::ListNetworkAdapters(&adapters)) return ZEL_FALSE;
    for (const win::NetworkAdapter &adapter : adapters) {
        if (adapter.loopback || adapter.hardwareAddress.empty() || adapter.hardwareAddress.size() > 8) continue;
        size_t at = 0;
        for (size_t i = 0; i < adapter.hardwareAddress.size(); ++i)
            at += static_cast<size_t>(snprintf(text + at, 4, i ? "-%02X" : "%02X", adapter.hardwareAddress[i]));
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

void AppEndpointIdentifierSetFailForTest(ZelBool fail)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_fail = fail != ZEL_FALSE;
}

void AppEndpointIdentifierResetForTest(void)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_cached = false;
}

void AppEndpointIdentifierSetForTest(const char *identifier, const ZelUint8 companion[16])
{
    std::lock_guard<std::mutex> guard(g_mutex);
    memset(g_identifier, 0, sizeof g_identifier);
    strncpy(g_identifier, identifier, APP_ENDPOINT_IDENTIFIER_MAX);
    memcpy(g_companion, companion, 16);
    g_cached = true;
}
