// The plug-in call wrappers' defaults, the transport manager and the
// module's start and stop.
#include <gtest/gtest.h>

#include "ZelCoreTestSupport.h"
#include "ZelTransportManager.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ModuleScope;

ZelTransportPlugIn MakeTable(const char *name)
{
    ZelTransportPlugIn table;
    ZelTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, name, 1, 0, 0);
    return table;
}

TEST(ZelTransportPlugIn, EmptySlotsGiveTheDefaults)
{
    ZelTransportConnectionPlugIn connectionTable;
    ZelTransportConnectionPlugInConstruct(&connectionTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    ZelTransportConnection connection = {&connectionTable};
    EXPECT_EQ(ZelTransportConnectionGetConnectState(&connection), ZEL_TRANSPORT_CONNECT_CONNECTED);
    ZelBool extra = ZEL_FALSE;
    EXPECT_TRUE(ZelTransportConnectionGetExtraOption(&connection, &extra));
    EXPECT_TRUE(extra);
    EXPECT_TRUE(ZelTransportConnectionSetExtraOption(&connection, ZEL_FALSE));
    ZelInt32 value = 0;
    EXPECT_FALSE(ZelTransportConnectionGetPrecedence(&connection, &value));
    EXPECT_FALSE(ZelTransportConnectionGetLocalAddress(&connection, nullptr));
    ZelTransportConnectionShutDown(&connection);

    ZelTransportSocketPlugIn socketTable;
    ZelTransportSocketPlugInConstruct(&socketTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
    ZelTransportSocket socket = {&socketTable};
    EXPECT_TRUE(ZelTransportSocketIsAddressCompatible(&socket, nullptr));
    EXPECT_FALSE(ZelTransportSocketSetPrecedence(&socket, 46));

    const ZelTransportPlugIn udp = [] {
        ZelTransportPlugIn t = MakeTable("UDP");
        t.reliable = 0;
        t.datagram = 1;
        t.messageOriented = 1;
        return t;
    }();
    ZelTransport transport = {&udp};
    EXPECT_STREQ(ZelTransportGetName(&transport), "UDP");
    EXPECT_FALSE(ZelTransportIsReliable(&transport));
    EXPECT_TRUE(ZelTransportIsDatagram(&transport));
    EXPECT_TRUE(ZelTransportIsMessageOriented(&transport));
    EXPECT_FALSE(ZelTransportCreateSocketPair(&transport, nullptr, nullptr, nullptr, nullptr));
}

TEST(ZelTransportManager, RegistersOneTransportPerName)
{
    ModuleScope module;
    ASSERT_TRUE(module.ok());
    zeltest::CapturingListener log;
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ASSERT_NE(manager, nullptr);
    const ZelTransportPlugIn tcp = MakeTable("TCP");
    ZelTransport first = {&tcp}, second = {&tcp};
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(manager, &first));
    EXPECT_FALSE(ZelTransportManagerRegisterTransport(manager, &second));
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Transport TCP already registered.").empty());
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TCP"), &first);

    ZelTransportManagerUnregisterTransport(manager, &second);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Unregister failed: Not the transport registered for type TCP").empty());
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TCP"), &first);
    ZelTransportManagerUnregisterTransport(manager, &first);
    EXPECT_EQ(ZelTransportManagerGetTransport(manager, "TCP"), nullptr);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "No transport registered for type TCP").empty());
    ZelTransportManagerUnregisterTransport(manager, &first);
    EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_WARNING, "Unregister failed: type TCP not registered").empty());
    for (const auto &record : log.Find(ZEL_LOG_LEVEL_WARNING, "TCP"))
        EXPECT_EQ(record.category, ZelTransportManagerGetLogCategory());
}

TEST(ZelTransportManager, ModuleStartsAreCounted)
{
    ZelInt32 before = ZelTransportWinSockGetStartCount();
    ASSERT_TRUE(ZelTransportInitialize());
    ASSERT_TRUE(ZelTransportInitialize());
    EXPECT_EQ(ZelTransportWinSockGetStartCount(), before + 1);
    EXPECT_NE(ZelTransportManagerGetDefault(), nullptr);
    EXPECT_NE(ZelLogCategoryFind("ZelTransport"), ZEL_LOG_CATEGORY_INVALID);
    EXPECT_NE(ZelLogCategoryFind("ZelSocketEngine"), ZEL_LOG_CATEGORY_INVALID);
    EXPECT_NE(ZelLogCategoryFind("ZelTransportManager"), ZEL_LOG_CATEGORY_INVALID);
    ZelTransportUninitialize();
    EXPECT_EQ(ZelTransportWinSockGetStartCount(), before + 1);
    EXPECT_NE(ZelTransportManagerGetDefault(), nullptr);
    ZelTransportUninitialize();
    EXPECT_EQ(ZelTransportWinSockGetStartCount(), before);
    EXPECT_EQ(ZelTransportManagerGetDefault(), nullptr);
}

}  // namespace
