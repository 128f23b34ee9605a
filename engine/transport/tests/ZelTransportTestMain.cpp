// The transport tests' main: an ordinary GoogleTest run, or, when started
// with ZEL_TRANSPORT_CHILD=<scenario>, one child scenario inside the private
// namespaces it asks for.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ZelTransportTestSupport.h"

namespace zeltransporttest {

namespace {

std::map<std::string, ChildScenarioEntry> &Scenarios()
{
    static std::map<std::string, ChildScenarioEntry> scenarios;
    return scenarios;
}

const int kNoNamespace = 77;

int RunAsChild(const char *name)
{
    const ChildScenarioEntry *entry = FindChildScenario(name);
    if (entry == nullptr)
    {
        fprintf(stderr, "unknown scenario %s\n", name);
        return 2;
    }
    int flags = (entry->networkNamespace ? CLONE_NEWNET : 0) | (entry->mountNamespace ? CLONE_NEWNS : 0);
    if (unshare(flags) != 0)
    {
        fprintf(stderr, "cannot make namespaces: %s\n", strerror(errno));
        return kNoNamespace;
    }
    if (entry->mountNamespace && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        fprintf(stderr, "cannot make mounts private: %s\n", strerror(errno));
        return kNoNamespace;
    }
    // /sys shows the network namespace of whoever mounted it: a fresh mount
    // shows this one's interfaces.
    if (entry->networkNamespace && entry->mountNamespace &&
        mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    {
        fprintf(stderr, "cannot mount sysfs: %s\n", strerror(errno));
        return kNoNamespace;
    }
    int failures = entry->run();
    fflush(stdout);
    fflush(stderr);
    return failures == 0 ? 0 : 1;
}

}  // namespace

ChildScenarioRegistrar::ChildScenarioRegistrar(const char *name, ChildScenario run, bool network, bool mount)
{
    Scenarios()[name] = ChildScenarioEntry{name, run, network, mount};
}

const ChildScenarioEntry *FindChildScenario(const std::string &name)
{
    auto found = Scenarios().find(name);
    return found == Scenarios().end() ? nullptr : &found->second;
}

int RunChildScenario(const char *name, std::string *output)
{
    // The child's environment is built before the fork: until it execs, the
    // child of a threaded process allocates nothing (a lock another thread
    // held at the fork would hang it).
    std::string entry = std::string("ZEL_TRANSPORT_CHILD=") + name;
    std::vector<char *> environment;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "ZEL_TRANSPORT_CHILD=", 20) != 0)
            environment.push_back(*e);
    environment.push_back(entry.data());
    environment.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0)
    {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execle("/proc/self/exe", "engine_transport_tests", (char *)nullptr, environment.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        output->append(buffer, (size_t)n);
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zeltransporttest

int main(int argc, char **argv)
{
    const char *child = getenv("ZEL_TRANSPORT_CHILD");
    if (child != nullptr)
        return zeltransporttest::RunAsChild(child);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
