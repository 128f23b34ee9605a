// The logic's local addresses: which interface addresses media may use, the
// refresh that tells the host about real changes, the media transport
// addresses built from them, the one account without certificate check and
// the secure-connection request.
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "ZelCoreTestSupport.h"
#include "ZelIpAddress.h"

namespace {

struct FakeInterface
{
    const char *name;
    // The text is not owned: the string behind the pointer must live as long as the entry is in
    // the list.
    const char *address;  // socket address text, port included
    bool up;
    ZelInt32 type;
    // Hardware address bytes; an empty list is passed on as a null pointer with length 0, an
    // adapter without one.
    std::vector<ZelUint8> physical = {};
};

// The interface list the logic sees while a test installs it.
struct FakeInterfaces
{
    static ZelBool Source(ZelVector_ZelNetworkInterface *interfaces, ZelAllocator *allocator)
    {
        // Failure of the enumeration is a separate switch. An empty list still succeeds, so a test
        // can tell "nothing found" from "could not ask".
        if (fail) return ZEL_FALSE;
        for (const FakeInterface &entry : list) {
            ZelSocketAddress address;
            EXPECT_TRUE(ZelSocketAddressConstructFromCStr(entry.address, &address)) << entry.address;
            const ZelUint16 port = address.port;
            address.port = 0;  // records carry port 0; the port rides in below
            ZelNetworkInterface record;
            EXPECT_NE(ZelNetworkInterfaceConstruct(&record, entry.name, entry.up, entry.type, &address,
                                                   entry.physical.empty() ? nullptr : entry.physical.data(),
                                                   (ZelInt32)entry.physical.size(), allocator),
                      nullptr);
            // The port is put back after construction, which lets a test present the same host
            // with different ports.
            record.address.port = port;
            ZelVectorPushBack(ZelNetworkInterface)(interfaces, &record);
            ZelNetworkInterfaceDestruct(&record);
        }
        return ZEL_TRUE;
    }
    static inline std::vector<FakeInterface> list;
    static inline bool fail = false;
};

// Gives the host part without port or scope, or an empty string when the address does not convert,
// so comparisons fail visibly instead of stopping.
std::string Text(const ZelSocketAddress &address)
{
    ZelIpAddress ip;
    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT] = "";
    if (ZelSocketAddressGetIpAddress(&address, &ip) != nullptr) ZelIpAddressFormat(&ip, text, sizeof text);
    return text;
}

// A started engine for its log and configuration, and a logic object of the
// test's own that only sends OUT events to a recorder.
class LogicConnectivity : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&engineOut_));
        logic_.allocator = ZelAllocatorGetDefault();
        // The test's own logic object reports to out_ and the engine to engineOut_, so events of
        // the running engine cannot disturb the counts taken from out_.
        logic_.eventCallback = &OutRecorder::Callback;
        logic_.eventCallbackData = &out_;
        state_ = AppLogicGetConnectivity(&logic_);
        // The refresh compares against the stored list, so it starts empty, with the proxy route
        // and the change flag off.
        state_->count = 0;
        state_->viaSarvoProxy.store(0);
        state_->networkChanged.store(0);
        FakeInterfaces::list.clear();
        FakeInterfaces::fail = false;
        // Installed after the engine has started, so the fake list does not take part in its
        // start-up.
        AppLogicSetInterfaceSourceForTest(&FakeInterfaces::Source);
    }
    void TearDown() override
    {
        // The machine's own list is back in place before the engine is stopped.
        AppLogicSetInterfaceSourceForTest(nullptr);
        EngineFolders::TearDown();
    }

    std::vector<std::string> Collect(ZelBool *result = nullptr)
    {
        ZelSocketAddress addresses[APP_LOGIC_MAX_ADDRESSES];
        // 99 is more than the list can hold, so a collection that does not write the count fails
        // the check below.
        ZelUint32 count = 99;
        const ZelBool kept = LogicGetAllValidNetworkInferfaceAddresses(&logic_, &count, logic_.allocator, addresses);
        if (result != nullptr) *result = kept;
        EXPECT_LE(count, APP_LOGIC_MAX_ADDRESSES);
        std::vector<std::string> texts;
        for (ZelUint32 i = 0; i < count; ++i) texts.push_back(Text(addresses[i]));
        return texts;
    }

    OutRecorder engineOut_;
    AppLogic logic_{};
    OutRecorder out_;
    AppLogicConnectivity *state_ = nullptr;
};

TEST_F(LogicConnectivity, CollectionSkipsUnusableAddressesAndListsWirelessLast)
{
    struct Case
    {
        // Wired addresses on top of the fixed 10.0.0.2.
        int moreWired;
        size_t count;
        bool wirelessKept;
        bool maxLogged;
    };
    // The expected count is 1 fixed wired + moreWired + 1 wireless, capped at 16: 13 gives 15 and
    // 14 gives exactly 16. With 17 there are 18 wired addresses, so two of them and the wireless
    // one are left out.
    const Case cases[] = {
        {13, 15, true, false},
        {14, 16, true, false},   // the wireless address takes the last place
        {17, 16, false, true},   // wired addresses fill every place
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.moreWired);
        // The wireless entry stands before every usable wired one, so finding it at the end shows
        // that it was moved and not just kept in order.
        FakeInterfaces::list = {
            {"lo", "127.0.0.1:0", true, ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK},
            {"wlan0", "192.168.1.5:0", true, ZEL_NETWORK_INTERFACE_TYPE_WIFI},
            {"eth1", "10.9.9.9:0", false, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET},
            {"eth0", "[fe80::1]:0", true, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET},
            {"eth0", "10.0.0.2:0", true, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET},
        };
        std::vector<std::string> names;
        // All names are built before any pointer to them is taken below; growing the vector later
        // could move the strings and leave the list with dangling pointers.
        for (int i = 0; i < c.moreWired; ++i) names.push_back("10.1.0." + std::to_string(i + 1) + ":0");
        for (const std::string &name : names)
            FakeInterfaces::list.push_back({"eth2", name.c_str(), true, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET});
        LogRecorder log;
        ZelBool kept = ZEL_FALSE;
        const std::vector<std::string> texts = Collect(&kept);
        EXPECT_TRUE(kept);
        ASSERT_EQ(c.count, texts.size());
        // The first usable wired address leads the result although three unusable entries and the
        // wireless one come before it.
        EXPECT_EQ("10.0.0.2", texts[0]);
        EXPECT_EQ(c.wirelessKept, texts.back() == "192.168.1.5");
        EXPECT_EQ(1u, log.Count("Skipping loopback network interface with IP address 127.0.0.1"));
        EXPECT_EQ(1u, log.Count("Skipping inactive network interface with IP address 10.9.9.9"));
        EXPECT_EQ(1u, log.Count("Skipping IP V6 link local IP address fe80::1"));
        EXPECT_EQ(c.wirelessKept ? 1u : 0u,
                  log.Count("Adding WiFi network interface with IP address to the end of valid interface list 192.168.1.5"));
        // With 17 more wired addresses several do not fit, yet the line is expected once per
        // collection and not once per address.
        EXPECT_EQ(c.maxLogged ? 1u : 0u,
                  log.Count("Skipping network interface address as the number of interface on machine are more than max = 16"));
        // Builds the comma-separated text the log should show, which also pins the order of the
        // whole list.
        std::string joined;
        for (const std::string &text : texts) joined += (joined.empty() ? "" : ",") + text;
        EXPECT_EQ(1u, log.Count("Valid network interface addresses of machine are: " + joined));
    }
}

TEST_F(LogicConnectivity, CollectionFailsWithoutInterfacesOrEnumeration)
{
    LogRecorder log;
    FakeInterfaces::list = {{"lo", "127.0.0.1:0", true, ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK},
                            {"eth0", "[fe80::9]:0", true, ZEL_NETWORK_INTERFACE_TYPE_ETHERNET}};
    // Starts as true, so the false checked below must come from the call.
    ZelBool kept = ZEL_TRUE;
    EXPECT_TRUE(Collect(&kept).empty());
    EXPECT_FALSE(kept);
    FakeInterfaces::fail = true;
    EXPECT_TRUE(Collect(&kept).empty());
    EXPECT_FALSE(kept);
    // The recorder covers both collections, so a count of one shows that a list with no usable
    // entry does not log an enumeration error.
    EXPECT_EQ(1u, log.Count("ZelNetworkInterfaceGetInterfaces() returned error!"));
}

// The machine's own list: every address of an interface that is up, without
// loopback and link-local ones, as the system tool shows them.
TEST_F(LogicConnectivity, MachineListMatchesTheSystemTool)
{
    // Null takes out the fake source installed by SetUp, so the collection asks the machine.
    AppLogicSetInterfaceSourceForTest(nullptr);
    auto run = [](const char *command) {
        std::string output;
        FILE *pipe = popen(command, "r");
        EXPECT_NE(pipe, nullptr);
        // Without a pipe the output stays empty; the expectation above has already marked the test
        // as failed.
        if (pipe == nullptr) return output;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
        return output;
    };
    std::set<std::string> up;
    std::istringstream links(run("ip -o link"));
    for (std::string line; std::getline(links, line);) {
        std::istringstream words(line);
        std::string index, name, flags;
        words >> index >> name >> flags;
        // The name field ends in a colon and may carry a peer after an @: "eth0@if5:" becomes
        // "eth0", the form the address listing uses.
        name = name.substr(0, name.find_first_of(":@"));
        // The flags look like <BROADCAST,UP,LOWER_UP>. Searching with the leading comma or bracket
        // finds UP itself and does not take LOWER_UP for it.
        if (flags.find(",UP") != std::string::npos || flags.find("<UP") != std::string::npos) up.insert(name);
    }
    std::set<std::string> expected;
    std::istringstream addresses(run("ip -o addr"));
    for (std::string line; std::getline(addresses, line);) {
        std::istringstream words(line);
        std::string index, name, family, prefix;
        words >> index >> name >> family >> prefix;
        // Applies the collection's own exclusions to the tool's output: loopback, interfaces that
        // are down and addresses of link scope.
        if (name == "lo" || up.count(name) == 0 || line.find("scope link") != std::string::npos) continue;
        expected.insert(prefix.substr(0, prefix.find('/')));
    }
    // A longer list would be cut by the collection and could not match, so such a machine is
    // reported here with its real cause.
    ASSERT_LE(expected.size(), APP_LOGIC_MAX_ADDRESSES) << "this machine has more addresses than the list holds";
    const std::vector<std::string> texts = Collect();
    // Compared as sets, because the collection moves wireless addresses to the end and the tool
    // does not.
    EXPECT_EQ(expected, std::set<std::string>(texts.begin(), texts.end()));
}

TEST_F(LogicConnectivity, RefreshReportsOnlyRealChanges)
{
    struct Step
    {
        std::vector<FakeInterface> list;
        bool changed;
        ZelUint32 count;  // in the OUT event when changed
    };
    // The steps run in order against one stored list: each compares its interfaces with what the
    // last successful refresh left.
    const Step steps[] = {
        {{{"eth0", "10.0.0.2:0", true, 1}, {"eth0", "[2001:db8::5]:0", true, 1}}, true, 2},
        // another order and other ports: the same hosts
        {{{"eth0", "[2001:db8::5]:7000", true, 1}, {"eth0", "10.0.0.2:5060", true, 1}}, false, 0},
        {{{"eth0", "10.0.0.2:0", true, 1}, {"eth0", "[2001:db8::5]:0", true, 1}, {"eth1", "10.0.0.3:0", true, 1}},
         true, 3},
        // one address swapped for another: same count, still a change
        {{{"eth0", "10.0.0.2:0", true, 1}, {"eth0", "[2001:db8::6]:0", true, 1}, {"eth1", "10.0.0.3:0", true, 1}},
         true, 3},
        // nothing usable left: a failed refresh keeps the stored list
        {{{"lo", "127.0.0.1:0", true, ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK}}, false, 0},
    };
    // Events pile up in out_ over all steps, so the expected total rises with a real change and
    // stays put otherwise.
    size_t sent = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        LogRecorder log;
        // Cleared before every step; a flag left from the step before would hide whether this
        // refresh raised it.
        state_->networkChanged.store(0);
        FakeInterfaces::list = steps[i].list;
        EXPECT_EQ(steps[i].changed, RefreshStoredValidIpAddress(&logic_) != 0);
        EXPECT_EQ(steps[i].changed, state_->networkChanged.load() != 0);
        const auto events = out_.WithId(SARVO_CLIENT_OUT_EVENT_IP_ADDRESS_CHANGED);
        if (steps[i].changed) {
            ASSERT_EQ(++sent, events.size());
            // The event carries the number of addresses as one 32-bit word, not the addresses
            // themselves.
            ASSERT_EQ(4u, events.back().block.size());
            EXPECT_EQ(steps[i].count, Word(events.back().block, 0));
            EXPECT_EQ(steps[i].count, state_->count);
            EXPECT_EQ(1u, log.Count("Stored updated network interface information"));
        } else {
            EXPECT_EQ(sent, events.size());
        }
    }
    // The last step failed, so the three addresses of the step before it are still stored, in the
    // order they were listed.
    EXPECT_EQ(3u, state_->count);
    EXPECT_EQ("2001:db8::6", Text(state_->addresses[1]));
}

TEST_F(LogicConnectivity, MediaAddressesKeepScopeAndPortRange)
{
    // The %12 is the IPv6 scope, which must survive the stored list and reach the transport
    // address.
    FakeInterfaces::list = {{"eth0", "10.0.0.2:0", true, 1}, {"eth0", "[2001:db8::5%12]:0", true, 1}};
    ASSERT_TRUE(RefreshStoredValidIpAddress(&logic_));
    ZelVector_ZelTransportAddress addresses;
    ASSERT_NE(ZelVectorConstructDefault(ZelTransportAddress)(&addresses, logic_.allocator), nullptr);
    {
        LogRecorder log;
        ASSERT_TRUE(LogicCreateMediaTransportAddress(&logic_, &addresses, 50000, 50100));
        // Interfaces are numbered from 0, so the IPv6 entry, second in the list, is interface 1.
        EXPECT_EQ(1u, log.Count("Using scope_id 12 for interface 1"));
        EXPECT_EQ(1u, log.Count("Valid network interface addresses of machine to be used for transport address are: "
                                "10.0.0.2,2001:db8::5"));
    }
    // Guards the access to entry 1 below.
    ASSERT_EQ(2u, ZelVectorSize(ZelTransportAddress)(&addresses));
    const ZelTransportAddress *v6 = ZelVectorAt(ZelTransportAddress)(&addresses, 1);
    EXPECT_EQ(12u, v6->socketAddress.scope);
    // The IPv4 neighbour keeps scope 0, so the 12 is not carried over to other entries.
    EXPECT_EQ(0u, ZelVectorAt(ZelTransportAddress)(&addresses, 0)->socketAddress.scope);
    ZelUint16 low = 0, high = 0;
    EXPECT_TRUE(ZelTransportAddressGetMinPort(v6, &low));
    EXPECT_TRUE(ZelTransportAddressGetMaxPort(v6, &high));
    EXPECT_EQ(50000, low);
    EXPECT_EQ(50100, high);

    // Through SarvoProxy media binds to one any-address whatever the list.
    ZelVectorClear(ZelTransportAddress)(&addresses);
    state_->viaSarvoProxy.store(1);
    // Two addresses are still stored at this point, so the single result comes from the proxy
    // route and not from the list.
    ASSERT_TRUE(LogicCreateMediaTransportAddress(&logic_, &addresses, 50000, 50100));
    ASSERT_EQ(1u, ZelVectorSize(ZelTransportAddress)(&addresses));
    EXPECT_EQ("0.0.0.0", Text(ZelVectorAt(ZelTransportAddress)(&addresses, 0)->socketAddress));
    EXPECT_EQ(2u, ZelVectorAt(ZelTransportAddress)(&addresses, 0)->socketAddress.family);

    // Without a usable address there is nothing to bind media to.
    ZelVectorClear(ZelTransportAddress)(&addresses);
    state_->viaSarvoProxy.store(0);
    // The proxy route has to be off as well as the list empty, because that route yields an
    // address without looking at the list.
    state_->count = 0;
    LogRecorder log;
    EXPECT_FALSE(LogicCreateMediaTransportAddress(&logic_, &addresses, 50000, 50100));
    EXPECT_EQ(0u, ZelVectorSize(ZelTransportAddress)(&addresses));
    EXPECT_EQ(1u, log.Count("The machine has not valid network interface to establish connection"));
    ZelVectorDestruct(ZelTransportAddress)(&addresses);
}

TEST_F(LogicConnectivity, SignalingAddressesTwoDirectOneThroughSarvoProxy)
{
    for (const bool sarvoProxy : {false, true}) {
        SCOPED_TRACE(sarvoProxy);
        state_->viaSarvoProxy.store(sarvoProxy);
        ZelUri uri;
        ZelVector_ZelTransportAddress addresses;
        // Neither object is constructed by the test: the call builds both, and after success the
        // test has to destruct them, as it does at the end of each round.
        ASSERT_TRUE(LogicCreateSignalingTransportAddresses(&uri, "client.test", &addresses, &logic_));
        ASSERT_EQ(sarvoProxy ? 1u : 2u, ZelVectorSize(ZelTransportAddress)(&addresses));
        for (ZelUint32 i = 0; i < ZelVectorSize(ZelTransportAddress)(&addresses); ++i) {
            const ZelTransportAddress *address = ZelVectorAt(ZelTransportAddress)(&addresses, i);
            ZelUint32 mode = 0;
            EXPECT_TRUE(ZelTransportAddressGetConnectionMode(address, &mode));
            EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE, mode);
            // The starting values differ from the expected 0 and 65535, so a getter that leaves
            // them alone is noticed.
            ZelUint16 low = 1, high = 0;
            EXPECT_TRUE(ZelTransportAddressGetMinPort(address, &low));
            EXPECT_TRUE(ZelTransportAddressGetMaxPort(address, &high));
            EXPECT_EQ(0, low);
            // The range 0 to 65535 leaves the local port open, unlike the narrow range media is
            // given.
            EXPECT_EQ(65535, high);
        }
        // The URI names TCP in both rounds, whether there are two addresses or one.
        const ZelString *transport = ZelUriGetParameter(&uri, "transport");
        ASSERT_NE(transport, nullptr);
        EXPECT_STREQ("TCP", ZelStringCStr(transport));
        char text[256] = "";
        ZelUriFormatAddress(&uri, text, sizeof text);
        EXPECT_NE(std::string(text).find("client.test"), std::string::npos) << text;
        ZelVectorDestruct(ZelTransportAddress)(&addresses);
        ZelUriDestruct(&uri);
    }
}

// The room system's address check: real, active adapters only, the first
// IPv4 one winning, else the last IPv6 one.
TEST_F(LogicConnectivity, NetworkCheckFindsARealAdapterAddress)
{
    const ZelInt32 wired = ZEL_NETWORK_INTERFACE_TYPE_ETHERNET, loop = ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK;
    // Ordinary adapter addresses, which the check accepts; the last bytes differ so that the log
    // lines can be told apart.
    const std::vector<ZelUint8> real1 = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, real2 = {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef};
    // Two addresses the check must turn down even on an interface that is up: one is logged as
    // virtual, the other as non-unique.
    const std::vector<ZelUint8> vpn = {0x00, 0xFF, 0x11, 0x22, 0x33, 0x44}, vmnet = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08};
    struct Case
    {
        const char *name;
        std::vector<FakeInterface> list;
        const char *found;  // null: none
        const char *line;   // a debug line expected, or null
    };
    // An IPv6 address is logged as skipped and still returned if no IPv4 address turns up, so
    // "IPv6 only" expects both a result and a skip line.
    const Case cases[] = {
        {"loopback and VPN", {{"lo", "127.0.0.1:0", true, loop}, {"tun0", "10.8.0.2:0", true, wired, vpn}}, nullptr,
         "Skipping virtual network interface physical address 00-ff-11-22-33-44"},
        {"placeholder though up", {{"vmnet8", "192.168.56.1:0", true, wired, vmnet}}, nullptr,
         "Skipping non-unique network interface physical address 00-50-56-c0-00-08"},
        {"inactive", {{"eth0", "10.0.0.2:0", false, wired, real1}}, nullptr,
         "Skipping inactive network interface physical address 52-54-00-12-34-56"},
        {"no hardware address", {{"ppp0", "10.0.0.3:0", true, wired}}, nullptr, nullptr},
        {"IPv6 only", {{"eth0", "[2001:db8::5]:0", true, wired, real1}}, "2001:db8::5",
         "Skipping network interface 52-54-00-12-34-56 associated with IPv6"},
        {"IPv4 wins over an earlier IPv6",
         {{"eth0", "[2001:db8::5]:0", true, wired, real1}, {"eth1", "10.0.0.9:0", true, wired, real2}}, "10.0.0.9",
         nullptr},
        {"first IPv4 wins",
         {{"eth0", "10.0.0.2:0", true, wired, real1}, {"eth1", "10.0.0.9:0", true, wired, real2}}, "10.0.0.2",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zeltest::CapturingListener log;
        FakeInterfaces::list = c.list;
        char text[APP_LOGIC_CHECK_ADDRESS_SIZE];
        // The marker shows that a failed check leaves the caller's text alone.
        strcpy(text, "untouched");
        EXPECT_EQ(c.found != nullptr ? ZEL_TRUE : ZEL_FALSE, CheckIPAddr(ZelAllocatorGetDefault(), text));
        EXPECT_STREQ(c.found != nullptr ? c.found : "untouched", text);
        if (c.line != nullptr) { EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_DEBUG, c.line).empty()); }
        // A null text asks for the yes or no alone and must give the same answer.
        EXPECT_EQ(c.found != nullptr ? ZEL_TRUE : ZEL_FALSE, CheckIPAddr(ZelAllocatorGetDefault(), nullptr));
    }
    // Later adapters are not looked at once an IPv4 address is found.
    zeltest::CapturingListener log;
    // The second adapter is inactive, so looking at it would log a "Skipping inactive" line; its
    // absence shows that the search ended at 10.0.0.2.
    FakeInterfaces::list = {{"eth0", "10.0.0.2:0", true, wired, real1}, {"eth1", "10.0.0.9:0", false, wired, real2}};
    EXPECT_TRUE(CheckIPAddr(ZelAllocatorGetDefault(), nullptr));
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_DEBUG, "Skipping inactive").empty());
    // The usable eth0 is still in the list, so the false below can come from nothing but the
    // failed enumeration.
    FakeInterfaces::fail = true;
    EXPECT_FALSE(CheckIPAddr(ZelAllocatorGetDefault(), nullptr));
    FakeInterfaces::fail = false;
}

TEST_F(LogicConnectivity, InterfaceChangeQueuesOnlyWithALogic)
{
    LogRecorder log;
    // A null logic is logged and ignored.
    OnNetworkInterfaceChangedCb(nullptr);
    EXPECT_EQ(1u, log.Count("Invalid paramter"));
    // A logic that is not running refuses the event.
    OnNetworkInterfaceChangedCb(&logic_);
    EXPECT_EQ(1u, log.Count("OnEvent() APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER returned error!"));
}

// Configuration-backed parts run against a started engine.
class LogicConnectivityStarted : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        // Registers the module's request handling with the engine, which the secure-connection
        // test below calls through.
        AppLogicConnectivityRegister();
    }
    void TearDown() override
    {
        // Takes the request operation out again before the engine is stopped, so it does not stay
        // registered for the next test.
        AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, nullptr);
        EngineFolders::TearDown();
    }
    OutRecorder out_;
};

TEST_F(LogicConnectivityStarted, CertificateExceptionNamesOneAccountOnly)
{
    struct Case
    {
        // The portal's address and the user name, joined by a semicolon.
        const char *setting;
        const char *user;
        const char *portal;
        bool skipped;  // this connection goes unverified
        bool kept;     // the check keeps the setting
    };
    // The portal matches as a bare host, as a full address and with http in place of https. The
    // user name must match exactly, so "Alice" is not "alice".
    const Case cases[] = {
        {"https://p.test/services/;alice", "alice", "p.test", true, true},
        {"https://p.test/services/;alice", "alice", "https://p.test/services/", true, true},
        {"https://p.test/services/;alice", "alice", "http://p.test", true, true},
        {"https://p.test/services/;alice", "bob", "p.test", false, false},
        {"https://p.test/services/;alice", "alice", "q.test", false, false},
        {"https://p.test/services/;alice", "Alice", "p.test", false, false},
        {"p.test/services/;alice", "alice", "p.test", true, true},
        {"https://p.test/services/", "alice", "p.test", false, true},  // no user part: left alone
        {";alice", "alice", "p.test", false, true},
        {"", "alice", "p.test", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.user + "@" + c.portal);
        // Stored anew for every case, because the check in the case before may have emptied it.
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, c.setting));
        // Asked before the check runs, since the check may clear the very setting this answer
        // depends on.
        EXPECT_EQ(c.skipped, AppLogicIsCertificateCheckSkipped(c.user, c.portal) != 0);
        AppLogicCheckCertificateException(c.user, c.portal);
        // A setting that names another user or portal is emptied, while one without a user or
        // without a portal part is left as it was.
        EXPECT_STREQ(c.kept ? c.setting : "", AppConfigurationGetverifyCertPortalAcct(&appConfig));
    }
    ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, "p.test/services/;alice"));
    // With either name missing there is nothing to compare, so the setting must survive both
    // calls.
    AppLogicCheckCertificateException(nullptr, "p.test");
    AppLogicCheckCertificateException("alice", nullptr);
    EXPECT_STREQ("p.test/services/;alice", AppConfigurationGetverifyCertPortalAcct(&appConfig));
    EXPECT_FALSE(AppLogicIsCertificateCheckSkipped(nullptr, "p.test"));
}

TEST_F(LogicConnectivityStarted, SecureConnectionRequest)
{
    SarvoClientRequestSecureConnection block;
    // One byte short is refused as a wrong size before any of the state below is set up.
    EXPECT_EQ(SARVO_CLIENT_REQUEST_WRONG_SIZE, AppLogicOnGuiRequest(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &block,
                                                                    sizeof block - 1, &appLogic));
    const std::string longAccount(500, 'x');
    struct Case
    {
        ZelUint8 epmpSecured;
        bool callActive;
        bool secureSignaling;
        std::string account;
        ZelUint32 secure;
        int roomLink = -1;  // -1 no room-link session, else its secure value
    };
    // The sources rank call, room link, setting. In the last case the setting and the room link
    // both say 0, but the active call signals securely, so the answer is 1. In the second case the
    // secure signalling is ignored because no call is active.
    const Case cases[] = {
        {1, false, false, "https://p.test/services/;alice", 1},
        {0, false, true, "", 0},
        {1, true, false, "", 0},  // a call answers with its own signalling
        {0, true, true, longAccount, 1},
        {1, false, false, "", 0, 0},  // a room link's sign-in answers before the setting
        {0, false, false, "", 1, 1},
        {0, true, true, "", 1, 0},  // and a call before the room link
    };
    AppLogicConnectivity *state = AppLogicGetConnectivity(&appLogic);
    AppLogicManager *manager = AppLogicGetManager(&appLogic);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account.size());
        // The setting is stored even where a call or a room link outranks it, so a wrong ranking
        // gives a wrong answer.
        ASSERT_TRUE(AppConfigurationSetEpmpSecured(&appConfig, c.epmpSecured));
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&appConfig, c.account.c_str()));
        // The call's state and the room link's guest session as the join
        // and the guest sign-in leave them.
        appLogic.callState.store(c.callActive ? APP_STATE_JOINED : APP_STATE_IDLE);
        state->secureSignaling.store(c.secureSignaling);
        manager->guestMode.store(c.roomLink >= 0 ? 1 : 0);
        // Values of 0 and -1 both give 0 here; guestMode above is what separates an insecure room
        // link from none.
        manager->secured = c.roomLink == 1 ? 1 : 0;
        // The block is filled with a pattern, so a field the handler leaves out does not pass for
        // a zero answer.
        memset(&block, 0x5a, sizeof block);
        EXPECT_EQ(SARVO_CLIENT_REQUEST_OK, AppLogicOnGuiRequest(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &block,
                                                                sizeof block, &appLogic));
        EXPECT_EQ(c.secure, block.secure);
        // The length is limited to the field, because an account that fills it may have no NUL at
        // the end.
        const std::string copied(block.accountWithoutCertificate,
                                 strnlen(block.accountWithoutCertificate, sizeof block.accountWithoutCertificate));
        // Up to 384 characters are returned: the 500-character account is cut, and the shorter
        // ones come back whole.
        EXPECT_EQ(c.account.substr(0, 384), copied);
    }
    // These are fields of the running engine, so they are put back before it is stopped.
    appLogic.callState.store(APP_STATE_IDLE);
    state->secureSignaling.store(0);
    manager->guestMode.store(0);
    manager->secured = 0;
}

// Where the SarvoProxy TLS answer comes from: the room link's features in a
// room-link session (no list: off), else the portal's once known, else the
// setting. The lists are stored as the portal request threads store them.
TEST_F(LogicConnectivityStarted, SarvoProxyTlsFollowsTheSignIn)
{
    struct List
    {
        // False means that no list was ever stored, which is not the same as a known but empty
        // list: the first falls back to the setting, the second means off.
        bool known;
        std::vector<std::pair<ZelUint32, ZelUint8>> entries;
    };
    auto store = [](bool guest, const List &l) {
        if (!l.known) return;
        SarvoClientPortalFeatures list{};
        // Entries are appended through the running count, so the list must not have more entries
        // than the features array.
        for (const auto &e : l.entries) list.features[list.count++] = {e.first, e.second, {}};
        if (guest) AppLogicStoreGuestPortalFeatures(&appLogic, &list);
        else AppLogicStoreUserPortalFeatures(&appLogic, &list);
    };
    struct Case
    {
        const char *name;
        bool roomLink;
        List user, room;
        ZelUint8 setting;
        bool enabled;
    };
    // Feature 6 decides, and the other numbers are there to be ignored. {3, 1}, {6, 1} turns it on
    // with the setting off, while {5, 1} alone leaves it off with the setting on.
    const Case cases[] = {
        {"nothing known: the setting", false, {false, {}}, {false, {}}, 1, true},
        {"nothing known, setting off", false, {false, {}}, {false, {}}, 0, false},
        {"portal says on", false, {true, {{3, 1}, {6, 1}}}, {false, {}}, 0, true},
        {"portal says off", false, {true, {{6, 0}}}, {false, {}}, 1, false},
        {"portal list without 6", false, {true, {{5, 1}}}, {false, {}}, 1, false},
        {"portal list empty", false, {true, {}}, {false, {}}, 1, false},
        {"room link on", true, {true, {{6, 0}}}, {true, {{6, 1}}}, 0, true},
        {"room link without a list", true, {true, {{6, 1}}}, {false, {}}, 1, false},
        {"room link without 6", true, {true, {{6, 1}}}, {true, {{2, 1}}}, 1, false},
    };
    AppLogicManager *manager = AppLogicGetManager(&appLogic);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lists left by the case before must go first. "room link without a list" stores no room
        // list and would otherwise find the {6, 1} of "room link on".
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        manager->guestMode.store(c.roomLink ? 1 : 0);
        // The user's list is stored in the room-link cases as well, with the opposite answer, so
        // reading the wrong list is caught.
        store(false, c.user);
        store(true, c.room);
        ASSERT_TRUE(c.setting ? AppConfigurationEnableSarvoProxyTls(&appConfig)
                              : AppConfigurationDisableSarvoProxyTls(&appConfig));
        EXPECT_EQ(c.enabled ? ZEL_TRUE : ZEL_FALSE, IsSarvoProxyTlsEnabled(&appLogic));
    }
    // Ends the planted room-link session, then drops the lists and the setting, so the engine is
    // stopped without them.
    manager->guestMode.store(0);
    AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
    ASSERT_TRUE(AppConfigurationDisableSarvoProxyTls(&appConfig));
}

}  // namespace
