// Helpers of the transport tests: the module started for one scope, waiting
// on a condition without sleeping, and scenarios run in a child process
// inside private network or mount namespaces.
#ifndef ZEL_TRANSPORT_TEST_SUPPORT_H
#define ZEL_TRANSPORT_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "ZelTransport.h"

namespace zeltransporttest {

// A folder that goes, with what it holds, when the scope ends. A file
// bind-mounted from it stays in place at its mount point.
class RemovedFolder
{
public:
    explicit RemovedFolder(std::string path) : path_(std::move(path)) {}
    ~RemovedFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RemovedFolder(const RemovedFolder &) = delete;
    RemovedFolder &operator=(const RemovedFolder &) = delete;

private:
    std::string path_;
};

class ModuleScope
{
public:
    ModuleScope() { ok_ = ZelTransportInitialize(); }
    ~ModuleScope()
    {
        if (ok_)
            ZelTransportUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Spins (yielding) until predicate holds; false after a generous deadline.
template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A short yield first; then a poll that leaves the processor to the
    // threads being waited for, which matters on a small, busy machine.
    for (int polls = 0; !predicate(); polls++)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (polls < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The receive memory the kernel has charged to a socket's queue: it only
// grows while nobody reads the socket.
inline unsigned QueuedMemory(int handle)
{
    __u32 info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(info);
    if (getsockopt(handle, SOL_SOCKET, SO_MEMINFO, info, &length) != 0)
        return 0;
    return info[SK_MEMINFO_RMEM_ALLOC];
}

// Runs send, which sends one datagram to the socket handle nobody reads,
// and waits until the datagram sits in that socket's queue: a loopback
// datagram may still be on its way when the send returns.
template <class Send>
bool SendQueued(int handle, Send send)
{
    unsigned before = QueuedMemory(handle);
    return send() && Eventually([&] { return QueuedMemory(handle) > before; });
}

// This process's UDP socket bound to port on IPv4, or -1.
inline int UdpHandleOfPort(unsigned short port)
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int found = -1;
    while (struct dirent *entry = readdir(fds))
    {
        int handle = atoi(entry->d_name);
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (entry->d_name[0] != '.' && handle != dirfd(fds) &&
            getsockname(handle, (sockaddr *)&address, &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port && getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
            type == SOCK_DGRAM)
        {
            found = handle;
            break;
        }
    }
    closedir(fds);
    return found;
}

// Child scenarios: each runs in a fresh process (this test binary started
// again) after it made its namespaces; it prints failures and returns the
// number of failed checks.
typedef int (*ChildScenario)();
struct ChildScenarioEntry
{
    const char *name;
    ChildScenario run;
    bool networkNamespace;
    bool mountNamespace;
};
const ChildScenarioEntry *FindChildScenario(const std::string &name);

// Runs the named scenario in a child; the exit code, or 77 when the
// namespaces could not be made. output gets what the child printed.
int RunChildScenario(const char *name, std::string *output);

// Registers a scenario (at static initialisation).
struct ChildScenarioRegistrar
{
    ChildScenarioRegistrar(const char *name, ChildScenario run, bool network, bool mount);
};

}  // namespace zeltransporttest

// A check inside a child scenario: prints and counts a failure.
#define ZEL_CHILD_CHECK(failures, condition)                                                        \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
            (failures)++;                                                                          \
        }                                                                                          \
    } while (0)

#endif  // ZEL_TRANSPORT_TEST_SUPPORT_H
