// Runs the current test again in a child process of this test program inside
// fresh network, mount and host-name namespaces (unshare(1), as root), so a
// test can bind privileged ports on its own loopback, point the resolver at
// its own name server and set its own host name without touching the host.
//
//   TEST_F(Suite, Name)
//   {
//       if (!AppTestInNamespace())
//       {
//           AppTestExpectPassInNamespace({"SSL_CERT_FILE=..."});
//           return;
//       }
//       ... the test itself, inside the namespaces ...
//   }
#ifndef APP_TEST_NAMESPACE_H
#define APP_TEST_NAMESPACE_H

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace apptest {

inline const char *kNamespaceVariable = "ZEL_APP_TEST_IN_NAMESPACE";

inline std::string CurrentTestName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// True in the child that runs this very test inside the namespaces.
inline bool AppTestInNamespace()
{
    const char *value = getenv(kNamespaceVariable);
    return value != nullptr && CurrentTestName() == value;
}

// Runs this test in the child with the extra environment entries; its exit
// status (or -1) and everything it printed.
inline int AppTestRunInNamespace(const std::vector<std::string> &environment, std::string *output)
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = '\0';
    // A private process namespace too: when the test's process ends, every
    // peer it started ends with it, so none can hold the output pipe open.
    std::vector<std::string> args = {"/usr/bin/unshare", "--net",
                                     "--mount", "--uts", "--pid", "--fork", "--kill-child",
                                     "--propagation", "private",
                                     "/usr/bin/env",  std::string(kNamespaceVariable) + "=" + CurrentTestName()};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), {self, "--gtest_filter=" + CurrentTestName(), "--gtest_brief=1"});
    // Built before the fork: the child of a threaded process allocates
    // nothing until it execs (a lock held at the fork would hang it).
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        output->append(buffer, (size_t)n);
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void AppTestExpectPassInNamespace(const std::vector<std::string> &environment = {})
{
    std::string output;
    int status = AppTestRunInNamespace(environment, &output);
    EXPECT_EQ(status, 0) << output;
    // The child ran the test rather than finding nothing to run.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Inside the namespaces: the loopback interface starts down.
inline bool AppTestLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    struct ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// Inside the namespaces: /etc/resolv.conf shows the given text (a file in
// folder bind-mounted over it, seen by this mount namespace only).
inline bool AppTestResolverConfiguration(const std::string &folder, const std::string &text)
{
    std::string path = folder + "/resolv.conf";
    std::ofstream(path) << text;
    return mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace apptest

#endif  // APP_TEST_NAMESPACE_H
