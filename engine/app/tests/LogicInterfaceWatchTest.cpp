// The network interfaces' watch in a private network namespace: the start
// takes the addresses as they are (no report for them), and a new address
// reaches the host once as OUT 2860. The test runs itself again as a child
// process that makes the namespace (root) and does the work there.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ApiTestSupport.h"
#include "AppLogicConnectivity.h"
#include "AppLogicInterfaceWatch.h"

namespace {

constexpr const char *kChildVariable = "QUORVEL_INTERFACE_WATCH_CHILD";

int Shell(const std::string &command)
{
    return system(("PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + command).c_str());
}

template <typename Predicate>
bool Eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class LogicInterfaceWatch : public EngineFolders
{
  protected:
    OutRecorder out_;
};

TEST_F(LogicInterfaceWatch, StartTakesTheAddressesAsTheyAreAndANewOneIsReportedOnce)
{
    if (getenv(kChildVariable) == nullptr) {
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        const std::string command = std::string(kChildVariable) + "=1 '" + self + "' --gtest_filter=" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                                    "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's checks failed (its output is above)";
        return;
    }
    // This thread and the threads it starts from here on see only the
    // namespace's loopback and one veth pair; no IPv6 link-local address is
    // made, so the only change is the test's own.
    ASSERT_EQ(0, unshare(CLONE_NEWNET)) << "a private network namespace needs root";
    ASSERT_EQ(0, Shell("(echo 1 > /proc/sys/net/ipv6/conf/default/addr_gen_mode) 2>/dev/null; ip link set lo up && "
                       "ip link add veth0 type veth peer name veth1 && ip addr add 198.51.100.10/24 dev veth0 && "
                       "ip link set veth0 up && ip link set veth1 up"));
    char address[APP_LOGIC_CHECK_ADDRESS_SIZE] = {};
    ASSERT_TRUE(Eventually([&] { return CheckIPAddr(ZelAllocatorGetDefault(), address); }));
    EXPECT_STREQ("198.51.100.10", address);

    ASSERT_TRUE(Start(&out_));
    EXPECT_EQ(1u, AppLogicGetConnectivity(&appLogic)->count) << "the start stores the usable address";
    ASSERT_TRUE(Eventually([] { return AppLogicInterfaceWatchReportsForTest() >= 1; }));
    ASSERT_EQ(0, Shell("ip addr add 198.51.100.11/24 dev veth0"));
    ASSERT_TRUE(AppLogicInterfaceWatchCheckNowForTest());
    out_.WaitFor(2860, 1);
    // Everything queued before is handled once the host's event is answered.
    ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
    out_.WaitFor(1100, 1);
    const auto reports = out_.WithId(2860);
    ASSERT_EQ(1u, reports.size()) << "the start's own addresses were reported as a change";
    EXPECT_EQ(2u, Word(reports[0].block, 0)) << "the two addresses now usable";
}

}  // namespace
