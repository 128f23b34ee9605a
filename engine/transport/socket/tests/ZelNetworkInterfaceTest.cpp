// Network interface records, the change classification, the transport
// addresses built from interfaces, and the manager on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "Os/ZelOsClock.h"
#include "ZelCoreTestSupport.h"
#include "ZelNetworkInterfaceManager.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::Eventually;
using zeltransporttest::ModuleScope;

// Checks interface records from the bottom up: how one record is built and compared, how two lists
// differ, which transport addresses a list yields, and when managers call back. The list tests
// build their input from literal rows through one helper, so they do not depend on the host's
// adapters. The manager tests run against the live monitor thread, whose callbacks bump atomic
// counters that the test thread polls. Objects are constructed and destructed by explicit calls,
// so the order of those calls matters, above all around the virtual clock and the callbacks.
struct Rec
{
    const char *name;
    // Read only for a row with an address; an address-less record is built without this value, so
    // setting it true there has no effect.
    bool up;
    int type;
    const char *address;  // null: address-less
};

// Turns literal rows into a constructed vector in the same order. The caller owns the result and
// must end it with ZelVectorDestruct.
ZelVector_ZelNetworkInterface MakeList(std::initializer_list<Rec> records)
{
    ZelVector_ZelNetworkInterface v;
    ZelVectorConstructDefault(ZelNetworkInterface)(&v, ZelAllocatorGetDefault());
    // All records share one hardware address, so two lists can differ only in what their rows say.
    const ZelUint8 mac[6] = {2, 0, 0, 0, 0, 1};
    for (const Rec &r : records)
    {
        ZelNetworkInterface record;
        if (r.address == nullptr)
        {
            ZelNetworkInterfaceConstructNoAddress(&record, r.name, r.type, mac, 6, ZelAllocatorGetDefault());
        }
        else
        {
            ZelIpAddress ip;
            EXPECT_NE(ZelIpAddressConstructFromCStr(&ip, r.address), nullptr) << r.address;
            ZelSocketAddress sa;
            // The port has to be 0, because the record constructor refuses an address that carries
            // a port.
            ZelSocketAddressConstruct(&sa, &ip, 0);
            EXPECT_NE(ZelNetworkInterfaceConstruct(&record, r.name, r.up, r.type, &sa, mac, 6,
                                                   ZelAllocatorGetDefault()),
                      nullptr);
        }
        ZelVectorPushBack(ZelNetworkInterface)(&v, &record);
        // The list is read long after this local record is gone, so the pushed element has to
        // stand on its own.
        ZelNetworkInterfaceDestruct(&record);
    }
    return v;
}

class ZelNetworkInterfaceTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a working
    // module.
    void SetUp() override { ASSERT_TRUE(module.ok()); }
    ModuleScope module;
};

TEST_F(ZelNetworkInterfaceTest, RecordsRefusePortsAndTurnAnyIntoAddressless)
{
    ZelNetworkInterface record;
    ZelSocketAddress sa;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("192.0.2.1:1", &sa));
    // A refused construct returns null, and the same storage is then constructed again without a
    // destruct in between.
    EXPECT_EQ(ZelNetworkInterfaceConstruct(&record, "eth0", ZEL_TRUE, 1, &sa, nullptr, 0, ZelAllocatorGetDefault()),
              nullptr);
    // The any address with port 0 passes the port rule but names no real address. The record is
    // therefore accepted as address-less, and it reads as down although ZEL_TRUE is passed for up.
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("[::]:0", &sa));
    const ZelUint8 longMac[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_NE(ZelNetworkInterfaceConstruct(&record, "wlan0", ZEL_TRUE, 2, &sa, longMac, 20, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_FALSE(record.up);
    EXPECT_EQ(record.address.family, 2u);
    // Of the 20 bytes offered only the first 8 are kept, so the last stored byte, index 7, is the
    // 8 from longMac.
    EXPECT_EQ(record.physicalAddressLength, 8);
    EXPECT_EQ(record.physicalAddress[7], 8);
    ZelNetworkInterface copy;
    ASSERT_NE(ZelNetworkInterfaceConstructCopy(&copy, &record), nullptr);
    EXPECT_TRUE(ZelNetworkInterfaceEqual(&copy, &record));
    // Less is a strict order: a record and its equal copy must not sort before one another.
    EXPECT_FALSE(ZelNetworkInterfaceLess(&copy, &record));
    // Only the length changes, from 8 to 6, while the stored bytes stay the same; equality must
    // take the length into account.
    copy.physicalAddressLength = 6;
    EXPECT_FALSE(ZelNetworkInterfaceEqual(&copy, &record));
    ZelNetworkInterfaceDestruct(&copy);
    ZelNetworkInterfaceDestruct(&record);
}

TEST_F(ZelNetworkInterfaceTest, ClassifiesChangesOnHandMadeLists)
{
    struct Case
    {
        const char *what;
        // Both lists belong to the row and are destructed at the end of its round in the loop
        // below.
        ZelVector_ZelNetworkInterface before, after;
        bool changed, nonTrivial, nonLinkLocal, nonLinkLocalNonTrivial;
    };
    Case cases[] = {
        {"nothing changed", MakeList({{"eth0", true, 1, "192.0.2.1"}}), MakeList({{"eth0", true, 1, "192.0.2.1"}}),
         false, false, false, false},
        {"second IPv4 address", MakeList({{"eth0", true, 1, "192.0.2.1"}}),
         MakeList({{"eth0", true, 1, "192.0.2.1"}, {"eth0", true, 1, "192.0.2.2"}}), true, true, true, true},
        {"link-local address only", MakeList({{"eth0", true, 1, "192.0.2.1"}, {"eth0", true, 1, "fe80::1"}}),
         MakeList({{"eth0", true, 1, "192.0.2.1"}, {"eth0", true, 1, "fe80::2"}}), true, true, false, false},
        {"cable unplugged", MakeList({{"eth0", true, 1, "192.0.2.1"}}), MakeList({{"eth0", false, 1, nullptr}}), true,
         true, true, true},
        {"loopback only", MakeList({{"lo", true, 4, "127.0.0.1"}}), MakeList({{"lo", true, 4, "127.0.0.2"}}), true,
         false, true, false},
        {"down adapter renamed", MakeList({{"wlan0", false, 2, nullptr}}), MakeList({{"wlan1", false, 2, nullptr}}),
         true, false, true, false},
    };
    for (Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelNetworkInterfaceChange change;
        ZelNetworkInterfaceClassifyChange(&c.before, &c.after, &change);
        // The double negation brings the library's flag to 0 or 1 before it is compared with a C++
        // bool. The checks are non-fatal, so the round still reaches the destructs below.
        EXPECT_EQ(!!change.changed, c.changed);
        EXPECT_EQ(!!change.nonTrivial, c.nonTrivial);
        EXPECT_EQ(!!change.nonLinkLocal, c.nonLinkLocal);
        EXPECT_EQ(!!change.nonLinkLocalNonTrivial, c.nonLinkLocalNonTrivial);
        ZelVectorDestruct(ZelNetworkInterface)(&c.before);
        ZelVectorDestruct(ZelNetworkInterface)(&c.after);
    }
}

// The leading entries are null, so the test passes only while building addresses needs none of
// them.
const ZelTransportPlugIn kPlainTable = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, "TEST", 0,       1,       1};
ZelTransport gPlain = {&kPlainTable};

TEST_F(ZelNetworkInterfaceTest, BuildsAddressesFromUpNonLoopbackRecords)
{
    ZelVector_ZelTransportAddress addresses;
    ZelVectorConstructDefault(ZelTransportAddress)(&addresses, ZelAllocatorGetDefault());
    ZelVector_ZelNetworkInterface loopbackOnly = MakeList({{"lo", true, 4, "127.0.0.1"}, {"lo", true, 4, "::1"}});
    // Finding no usable interface counts as success with an empty result, not as a failure.
    EXPECT_TRUE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &loopbackOnly, &gPlain));
    EXPECT_EQ(ZelVectorSize(ZelTransportAddress)(&addresses), 0u);
    // Four records give two addresses: lo is loopback and eth1 is down without an address, so both
    // are skipped. The two eth0 records remain, in list order.
    ZelVector_ZelNetworkInterface mixed = MakeList({{"lo", true, 4, "127.0.0.1"},
                                                    {"eth0", true, 1, "198.51.100.7"},
                                                    {"eth1", false, 1, nullptr},
                                                    {"eth0", true, 1, "2001:db8::7"}});
    ASSERT_TRUE(ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &mixed, &gPlain));
    // Fatal on purpose, since the lines below index the first two elements directly.
    ASSERT_EQ(ZelVectorSize(ZelTransportAddress)(&addresses), 2u);
    char text[64];
    ZelTransportAddressGetAddressAsStr(&addresses.begin[0], text, sizeof(text));
    EXPECT_STREQ(text, "198.51.100.7:0");
    ZelTransportAddressGetAddressAsStr(&addresses.begin[1], text, sizeof(text));
    EXPECT_STREQ(text, "[2001:db8::7]:0");
    ZelVectorDestruct(ZelTransportAddress)(&addresses);
    ZelVectorDestruct(ZelNetworkInterface)(&loopbackOnly);
    ZelVectorDestruct(ZelNetworkInterface)(&mixed);
}

struct Calls
{
    // Atomic because the monitor thread increments it while the test thread polls it.
    std::atomic<int> count{0};
};

void CountCall(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *userData)
{
    static_cast<Calls *>(userData)->count++;
}

// A manager that joins a running monitor is called at the monitor's next
// check, which on the virtual clock comes when the clock moves by the poll
// period; the real time from the move to the call stays well below the
// one-second period a real-time wait would take (loaded sanitizer runs take
// over 100 ms).
TEST_F(ZelNetworkInterfaceTest, JoiningManagerIsCalledWhenVirtualTimeReachesThePollPeriod)
{
    // Installed before any manager starts, so that the monitor's waits run on virtual time from
    // the beginning.
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    ZelNetworkInterfaceManager first, second;
    Calls firstCalls, secondCalls;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&first, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&second, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&first, CountCall, &firstCalls));
    // Waiting for the first call makes sure the monitor is already running when the second manager
    // joins it.
    ASSERT_TRUE(Eventually([&] { return firstCalls.count.load() == 1; }));
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&second, CountCall, &secondCalls));
    // The clock may move only once a thread waits on it; moved earlier, the monitor could start
    // its wait from the later time and sleep past the advance.
    ASSERT_TRUE(Eventually([] { return ZelOsClockGetWaiterCount() >= 1; }));
    EXPECT_EQ(secondCalls.count.load(), 0);
    auto moved = std::chrono::steady_clock::now();
    ZelTimeVirtualClockAdvance(ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(Eventually([&] { return secondCalls.count.load() == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - moved, std::chrono::milliseconds(900));
    // The check that serves the second manager must not call the first one again.
    EXPECT_EQ(firstCalls.count.load(), 1);

    ZelVector_ZelNetworkInterface copy;
    ZelVectorConstructDefault(ZelNetworkInterface)(&copy, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelNetworkInterfaceManagerGetInterfaces(&second, &copy));
    ZelNetworkInterfaceManagerStop(&second);
    // A stopped manager refuses both the list and a check, though it is still constructed and
    // still needs its destruct.
    EXPECT_FALSE(ZelNetworkInterfaceManagerGetInterfaces(&second, &copy));
    EXPECT_FALSE(ZelNetworkInterfaceManagerCheckNow(&second));
    ZelVectorDestruct(ZelNetworkInterface)(&copy);
    ZelNetworkInterfaceManagerDestruct(&second);
    ZelNetworkInterfaceManagerDestruct(&first);
    // The clock goes last, after both managers are destructed, because the monitor thread waits on
    // it.
    ZelTimeVirtualClockUninstall();
}

struct SelfDestroying
{
    ZelNetworkInterfaceManager manager;
    std::atomic<bool> destroyed{false};
};

void DestroyFromCallback(ZelNetworkInterfaceManager *manager, const ZelVector_ZelNetworkInterface *, void *userData)
{
    ZelNetworkInterfaceManagerDestruct(manager);
    // The flag is set after the destruct, as the very last access. The test thread moves on as
    // soon as it reads true, and the flag lies outside the destroyed manager, so writing it here
    // is still valid.
    static_cast<SelfDestroying *>(userData)->destroyed = true;
}

// Two managers share one monitor thread; stopping both ends it and a new
// start makes a new one; a manager destroyed inside its own callback
// neither joins the monitor thread on itself nor destroys the monitor there.
TEST_F(ZelNetworkInterfaceTest, SharedMonitorLifecycle)
{
    ZelNetworkInterfaceManager a, b;
    Calls aCalls, bCalls;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&a, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&b, ZelAllocatorGetDefault()), nullptr);
    // The monitor is shared from construction on, before either manager has started.
    EXPECT_EQ(a.monitor, b.monitor);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&a, CountCall, &aCalls));
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&b, CountCall, &bCalls));
    // This test runs on real time, so asking for a check spares it the wait for the next poll.
    ASSERT_TRUE(ZelNetworkInterfaceManagerCheckNow(&b));
    ASSERT_TRUE(Eventually([&] { return aCalls.count.load() >= 1 && bCalls.count.load() >= 1; }));
    ZelNetworkInterfaceManagerStop(&a);
    EXPECT_FALSE(ZelNetworkInterfaceManagerCheckNow(&a));
    // The counter carries over the stop and restart, so the later wait compares against this value
    // instead of expecting a fixed count.
    int before = bCalls.count.load();
    ZelNetworkInterfaceManagerSetNonTrivialOnly(&b, ZEL_FALSE);
    EXPECT_FALSE(ZelNetworkInterfaceManagerGetNonTrivialOnly(&b));
    // The other manager is already stopped, so this stop ends the monitor thread and the start
    // below needs a new one.
    ZelNetworkInterfaceManagerStop(&b);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&b, CountCall, &bCalls));
    ASSERT_TRUE(Eventually([&] { return bCalls.count.load() > before; }));
    ZelNetworkInterfaceManagerDestruct(&a);
    ZelNetworkInterfaceManagerDestruct(&b);

    // No destruct follows for this manager, because its callback has already done it; a second one
    // would destroy it twice. The struct must stay in scope until the flag is seen.
    SelfDestroying self;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&self.manager, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&self.manager, DestroyFromCallback, &self));
    ASSERT_TRUE(Eventually([&] { return self.destroyed.load(); }));
    // The parked monitor is released by the next manager's start on this thread.
    ZelNetworkInterfaceManager next;
    Calls nextCalls;
    ASSERT_NE(ZelNetworkInterfaceManagerConstruct(&next, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelNetworkInterfaceManagerStart(&next, CountCall, &nextCalls));
    ASSERT_TRUE(Eventually([&] { return nextCalls.count.load() == 1; }));
    ZelNetworkInterfaceManagerDestruct(&next);
}

}  // namespace
