// The HTTP stack tests' main: the whole program runs in a network namespace
// of its own (as root), with only its loopback interface up, so the portal,
// proxies and s_server it starts listen on fixed ports that nothing else
// can hold, port 443 included, and nothing leaves the machine. The personal
// certificate store is a private folder (XDG_CONFIG_HOME).
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "TestPulseRuntime.h"
#include "ZelCoreTestSupport.h"

namespace {

bool LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return up;
}

}  // namespace

int main(int argc, char **argv)
{
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
    {
        fprintf(stderr, "the HTTP stack tests need root for a private network namespace: %s\n", strerror(errno));
        return 1;
    }
    char pattern[] = "/tmp/zel-http-config-XXXXXX";
    const char *config = mkdtemp(pattern);
    if (config == nullptr || setenv("XDG_CONFIG_HOME", config, 1) != 0)
        return 1;
    // The environment's proxy must never be taken: it is set here to a
    // port nothing listens on.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result;
    {
        zeltest::OsScope os;
        if (!os.ok())
            return 1;
        result = RUN_ALL_TESTS();
    }
    quorveltest::RemovePulseRuntimeFolders(config);
    system((std::string("rm -rf '") + config + "'").c_str());
    return result;
}
