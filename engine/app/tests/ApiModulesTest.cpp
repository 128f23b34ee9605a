// The engine's modules as a started engine sees them: the application
// framework's network loop, its shared transports handed to the logic's
// conference transports, and the web-proxy discovery client serving the
// host's in-memory credentials.
#include <dirent.h>
#include <string.h>

#include <fstream>
#include <string>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicTransports.h"
#include "AppLogicWebProxy.h"
#include "AppWpad.h"
#include "ZelAppFramework.h"
#include "ZelTransportManager.h"

namespace {

using ApiModules = EngineFolders;

// Threads of this process whose name is name (the kernel keeps 15 bytes).
int ThreadsNamed(const std::string &name)
{
    const std::string shortName = name.substr(0, 15);
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == shortName) count++;
    }
    closedir(tasks);
    return count;
}

ZelTransport *Registered(const char *name)
{
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    return manager != nullptr ? ZelTransportManagerGetTransport(manager, name) : nullptr;
}

// The framework is one module of the engine's table: its loop thread and
// shared transports exist from the start until the library is undone, and
// a stopped engine that is started again finds them still there.
TEST_F(ApiModules, FrameworkLoopRunsFromStartUntilTheLibraryIsUndone)
{
    const char kLoop[] = "Socket/Timer loop";
    ASSERT_EQ(0, ThreadsNamed(kLoop));
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    EXPECT_EQ(1, ZelAppFrameworkGetRefCount());
    ASSERT_NE(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    EXPECT_EQ(1, ThreadsNamed(kLoop));
    ASSERT_NE(nullptr, ZelAppGetTcpTransport());
    EXPECT_EQ(ZelAppGetTcpTransport(), Registered("TCP"));
    EXPECT_EQ(ZelAppGetUdpTransport(), Registered("UDP"));

    ASSERT_TRUE(SarvoClientStop());
    EXPECT_EQ(1, ThreadsNamed(kLoop)) << "a stop keeps the library initialised";
    ASSERT_TRUE(Start(&out));
    EXPECT_EQ(1, ZelAppFrameworkGetRefCount()) << "a second start does not run the table again";
    ASSERT_TRUE(SarvoClientStop());
    SarvoClientUninitialize();
    EXPECT_EQ(0, ZelAppFrameworkGetRefCount());
    EXPECT_EQ(nullptr, ZelAppFrameworkGetSocketTimerLoop());
    EXPECT_EQ(0, ThreadsNamed(kLoop));
}

// The conference's media stack takes the framework's "UDP" name while it is
// up and gives it back when it goes; this works only because the engine
// told the logic which transports are the framework's.
TEST_F(ApiModules, ConferenceTransportsStandInForTheFrameworkOnes)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    ZelTransport *frameworkUdp = ZelAppGetUdpTransport();
    ASSERT_NE(nullptr, frameworkUdp);
    AppLogic logic{};
    logic.allocator = ZelAllocatorGetDefault();
    AppLogicConnectivity *state = AppLogicGetConnectivity(&logic);
    state->viaSarvoProxy.store(0);
    AppLogicTransportInputs inputs = {"", "4443", "", "", "", "", ZEL_FALSE};
    ASSERT_TRUE(CreateCsMediaTransport(&logic, &inputs));
    ASSERT_NE(nullptr, state->mediaTransport);
    EXPECT_NE(frameworkUdp, state->mediaTransport);
    EXPECT_EQ(state->mediaTransport, Registered("UDP"));
    DestroyCsMediaTransport(&logic);
    EXPECT_EQ(frameworkUdp, Registered("UDP"));
}

// Request 101402 with save 0 reaches the discovery client of a running
// engine, which keeps the pair in memory only.
TEST_F(ApiModules, InMemoryWebProxyCredentialsReachTheDiscoveryClient)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    SarvoClientRequestWebProxyCredentials block;
    memset(&block, 0, sizeof block);
    block.save = 0;
    strncpy(block.user, "mem-user", sizeof block.user);
    strncpy(block.password, "mem-secret", sizeof block.password);
    ASSERT_EQ(static_cast<ZelUint32>(SARVO_CLIENT_REQUEST_OK),
              SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &block, sizeof block));
    AppWpadResult inMemory{};
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&inMemory));
    EXPECT_STREQ("mem-user", inMemory.user);
    EXPECT_STREQ("mem-secret", inMemory.password);
    EXPECT_STREQ("", AppConfigurationGetWebProxyUsername(&appConfig)) << "nothing is stored";
}

}  // namespace
