// Interfaces, the interface manager and host resolution inside private
// namespaces: a network namespace with a veth pair and loopback, and a mount
// namespace whose /etc/hosts and /etc/nsswitch.conf are the test's own.
// Documentation addresses only.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "ZelHost.h"
#include "ZelNetworkInterfaceManager.h"
#include "ZelSemaphore.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"

namespace {

using zeltransporttest::ChildScenarioRegistrar;
using zeltransporttest::Eventually;

int Shell(const char *command)
{
    std::string full = std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin; ") + command;
    int rc = system(full.c_str());
    if (rc != 0)
        fprintf(stderr, "command failed (%d): %s\n", rc, command);
    return rc;
}

bool WriteFile(const char *path, const char *text)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr)
        return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

std::string Text(const ZelSocketAddress &sa)
{
    ZelIpAddress ip;
    char text[64];
    ZelSocketAddressGetIpAddress(&sa, &ip);
    ZelIpAddressFormat(&ip, text, sizeof(text));
    return text;
}

const ZelNetworkInterface *FindRecord(const ZelVector_ZelNetworkInterface &list, const char *name,
                                      const char *address)
{
    for (const ZelNetworkInterface *r = list.begin; r != list.end; ++r)
        if (ZelStringEqualCStr(&r->name, name) && (address == nullptr ? !r->up : Text(r->address) == address))
            return r;
    return nullptr;
}

struct Counter
{
    std::atomic<int> calls{0};
};

void Count(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *userData)
{
    static_cast<Counter *>(userData)->calls++;
}

int InterfacesScenario()
{
    int failures = 0;
    // No generated link-local addresses and no duplicate detection, so that
    // the only IPv6 changes are the test's own.
    WriteFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
    WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    if (Shell("ip link set lo up && ip link add veth0 type veth peer name veth1 && "
              "ip addr add 198.51.100.10/24 dev veth0 && ip -6 addr add fe80::a/64 dev veth0 nodad && "
              "ip link set veth0 up && ip link set veth1 up") != 0)
        return 1;
    ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
    zeltransporttest::ModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok());
    ZelVector_ZelNetworkInterface list;
    ZelVectorConstructDefault(ZelNetworkInterface)(&list, ZelAllocatorGetDefault());
    // The kernel reports the link operational shortly after both ends are up.
    bool veth = Eventually([&] {
        return ZelNetworkInterfaceGetInterfaces(&list, ZelAllocatorGetDefault()) &&
               FindRecord(list, "veth0", "198.51.100.10") != nullptr &&
               FindRecord(list, "veth0", "198.51.100.10")->up;
    });
    ZEL_CHILD_CHECK(failures, veth);
    const ZelNetworkInterface *eth = FindRecord(list, "veth0", "198.51.100.10");
    if (eth != nullptr)
    {
        ZEL_CHILD_CHECK(failures, eth->type == ZEL_NETWORK_INTERFACE_TYPE_ETHERNET);
        ZEL_CHILD_CHECK(failures, eth->physicalAddressLength == 6);
        ZEL_CHILD_CHECK(failures, eth->address.port == 0);
    }
    ZEL_CHILD_CHECK(failures, FindRecord(list, "veth0", "fe80::a") != nullptr);
    const ZelNetworkInterface *bare = FindRecord(list, "veth1", nullptr);
    ZEL_CHILD_CHECK(failures, bare != nullptr && bare->type == ZEL_NETWORK_INTERFACE_TYPE_ETHERNET);
    const ZelNetworkInterface *lo4 = FindRecord(list, "lo", "127.0.0.1");
    const ZelNetworkInterface *lo6 = FindRecord(list, "lo", "::1");
    ZEL_CHILD_CHECK(failures, lo4 != nullptr && lo4->type == ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK && lo4->up);
    ZEL_CHILD_CHECK(failures, lo6 != nullptr && lo6->type == ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK && lo6->up);

    // Addresses built from the loopback records alone: none, and success.
    ZelVector_ZelNetworkInterface loopback;
    ZelVectorConstructDefault(ZelNetworkInterface)(&loopback, ZelAllocatorGetDefault());
    for (const ZelNetworkInterface *r = list.begin; r != list.end; ++r)
        if (ZelStringEqualCStr(&r->name, "lo"))
            ZelVectorPushBack(ZelNetworkInterface)(&loopback, r);
    static const ZelTransportPlugIn table = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, "UDP",   0,       1,       1};
    ZelTransport transport = {&table};
    ZelVector_ZelTransportAddress addresses;
    ZelVectorConstructDefault(ZelTransportAddress)(&addresses, ZelAllocatorGetDefault());
    ZEL_CHILD_CHECK(failures, ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &loopback, &transport));
    ZEL_CHILD_CHECK(failures, ZelVectorSize(ZelTransportAddress)(&addresses) == 0);
    ZelVectorDestruct(ZelTransportAddress)(&addresses);
    ZelVectorDestruct(ZelNetworkInterface)(&loopback);
    ZelVectorDestruct(ZelNetworkInterface)(&list);

    // Two managers: "filtered" with both filters (the default), "all" with
    // none. On the virtual clock only CheckNow makes checks.
    ZelNetworkInterfaceManager filtered, all;
    Counter filteredCalls, allCalls;
    ZelNetworkInterfaceManagerConstruct(&filtered, ZelAllocatorGetDefault());
    ZelNetworkInterfaceManagerConstruct(&all, ZelAllocatorGetDefault());
    ZelNetworkInterfaceManagerSetNonTrivialOnly(&all, ZEL_FALSE);
    ZelNetworkInterfaceManagerSetNonLinkLocalOnly(&all, ZEL_FALSE);
    ZEL_CHILD_CHECK(failures, ZelNetworkInterfaceManagerStart(&filtered, Count, &filteredCalls));
    ZEL_CHILD_CHECK(failures, ZelNetworkInterfaceManagerStart(&all, Count, &allCalls));
    ZelNetworkInterfaceManagerCheckNow(&all);
    ZEL_CHILD_CHECK(failures, Eventually([&] { return filteredCalls.calls == 1 && allCalls.calls == 1; }));

    // A second IPv4 address reaches the filtered manager at the next check.
    Shell("ip addr add 198.51.100.11/24 dev veth0");
    ZelNetworkInterfaceManagerCheckNow(&filtered);
    ZEL_CHILD_CHECK(failures, Eventually([&] { return filteredCalls.calls == 2 && allCalls.calls == 2; }));

    // A change of only the link-local address reaches it one check later.
    Shell("ip -6 addr add fe80::b/64 dev veth0 nodad && ip -6 addr del fe80::a/64 dev veth0");
    ZelNetworkInterfaceManagerCheckNow(&filtered);
    ZEL_CHILD_CHECK(failures, Eventually([&] { return allCalls.calls == 3; }));
    ZEL_CHILD_CHECK(failures, filteredCalls.calls == 2);
    ZelNetworkInterfaceManagerCheckNow(&filtered);
    ZEL_CHILD_CHECK(failures, Eventually([&] { return filteredCalls.calls == 3; }));
    ZEL_CHILD_CHECK(failures, allCalls.calls == 3);

    ZelNetworkInterfaceManagerDestruct(&filtered);
    ZelNetworkInterfaceManagerDestruct(&all);
    ZelTimeVirtualClockUninstall();
    return failures;
}

struct Outcome
{
    ZelSemaphore done;
    std::atomic<int> calls{0};
    std::atomic<int> status{-1};
    std::atomic<bool> hadResults{false};
};

void Record(ZelHostRequest *, void *userData, ZelInt32 status, const ZelHost *results, ZelUint32)
{
    Outcome *o = static_cast<Outcome *>(userData);
    o->status = status;
    o->hadResults = results != nullptr;
    o->calls++;
    ZelSemaphoreRelease(&o->done);
}

struct Blocker
{
    ZelSemaphore entered;
    ZelSemaphore release;
};

void Block(ZelHostRequest *, void *userData, ZelInt32, const ZelHost *, ZelUint32)
{
    Blocker *b = static_cast<Blocker *>(userData);
    ZelSemaphoreRelease(&b->entered);
    ZelSemaphoreWait(&b->release);
}

int ResolverScenario()
{
    int failures = 0;
    char dir[] = "/tmp/zel-resolver-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    zeltransporttest::RemovedFolder removed(dir);
    std::string hosts = std::string(dir) + "/hosts", nss = std::string(dir) + "/nsswitch.conf";
    WriteFile(hosts.c_str(),
              "127.0.0.1 localhost\n"
              "64:ff9b::c000:aa ipv4only.arpa ipv4only.arpa.\n"
              "64:ff9b::c000:ab ipv4only.arpa ipv4only.arpa.\n");
    WriteFile(nss.c_str(), "hosts: files\n");
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    {
        perror("bind mount");
        return 77;
    }
    zeltransporttest::ModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok());

    // RFC 7050 discovery over the NAT64 answers of the hosts file.
    for (const char *name : {"ipv4only.arpa", "ipv4only.arpa."})
    {
        ZelHost host;
        ZelInt32 status = -1;
        ZEL_CHILD_CHECK(failures, ZelHostConstruct(&host, name, 0, ZEL_IPADDRESSFAMILY_IPV6, ZelAllocatorGetDefault(),
                                                   &status) != nullptr);
        if (status != 0)
            continue;
        ZEL_CHILD_CHECK(failures, ZelVectorSize(ZelSocketAddress)(&host) == 2);
        ZelVector_ZelIpPrefix prefixes;
        ZelVectorConstructDefault(ZelIpPrefix)(&prefixes, ZelAllocatorGetDefault());
        ZEL_CHILD_CHECK(failures, ZelHostFindNat64Prefixes(&host, &prefixes));
        ZEL_CHILD_CHECK(failures, ZelVectorSize(ZelIpPrefix)(&prefixes) == 1);
        if (ZelVectorSize(ZelIpPrefix)(&prefixes) == 1)
        {
            ZelIpAddress wellKnown;
            ZelIpPrefix expected;
            ZelIpAddressConstructFromCStr(&wellKnown, "64:ff9b::");
            ZelIpPrefixConstruct(&expected, &wellKnown, 96);
            ZEL_CHILD_CHECK(failures, ZelIpPrefixEqual(prefixes.begin, &expected));
        }
        ZelVectorDestruct(ZelIpPrefix)(&prefixes);
        ZelHostDestruct(&host);
    }

    ZelHostService *service = ZelHostServiceGetDefault();
    ZEL_CHILD_CHECK(failures, service != nullptr);
    if (service == nullptr)
        return failures;

    // A numeric name completes at creation, without a callback.
    Outcome immediate;
    ZelSemaphoreConstruct(&immediate.done, 0);
    const ZelHost *result = nullptr;
    ZelHostRequest *request = ZelHostServiceCreateRequestCStr(service, "[::1]:5060", Record, &immediate, &result);
    ZEL_CHILD_CHECK(failures, request != nullptr && result != nullptr);
    if (result != nullptr)
    {
        ZEL_CHILD_CHECK(failures, ZelVectorSize(ZelSocketAddress)(result) == 1);
        ZEL_CHILD_CHECK(failures, result->begin->port == 5060 && Text(*result->begin) == "::1");
    }
    ZEL_CHILD_CHECK(failures, !ZelHostRequestIsInitiateRequired(request, result));
    ZEL_CHILD_CHECK(failures, ZelHostRequestGetState(request) == ZEL_HOST_REQUEST_COMPLETE);
    ZelBool callbackDone = ZEL_TRUE;
    ZEL_CHILD_CHECK(failures, ZelHostRequestCancel(request, &callbackDone));
    ZEL_CHILD_CHECK(failures, !callbackDone);
    ZelHostRequestRelease(request);
    ZEL_CHILD_CHECK(failures, immediate.calls == 0);

    // An unknown name calls back with status 7 and no results.
    Outcome unknown;
    ZelSemaphoreConstruct(&unknown.done, 0);
    request = ZelHostServiceCreateRequestCStr(service, "nonexistent.invalid:5060", Record, &unknown, &result);
    ZEL_CHILD_CHECK(failures, request != nullptr && result == nullptr);
    ZEL_CHILD_CHECK(failures, ZelHostRequestIsInitiateRequired(request, result));
    ZEL_CHILD_CHECK(failures, ZelHostRequestInitiate(request));
    ZelSemaphoreWait(&unknown.done);
    ZEL_CHILD_CHECK(failures, unknown.status == ZEL_HOST_STATUS_UNKNOWN_HOST && !unknown.hadResults);
    ZEL_CHILD_CHECK(failures, strcmp(ZelHostStatusGetName(unknown.status), "UnknownHost") == 0);
    // Cancelling after the callback ran reports it.
    ZEL_CHILD_CHECK(failures, ZelHostRequestCancel(request, &callbackDone));
    ZEL_CHILD_CHECK(failures, callbackDone);
    ZelHostRequestRelease(request);

    // A cancel before the worker starts: the callback never runs. One worker,
    // held inside the first request's callback, keeps the second queued.
    ZelHostService own;
    ZEL_CHILD_CHECK(failures, ZelHostServiceConstruct(&own, 1, ZelAllocatorGetDefault()) != nullptr);
    ZEL_CHILD_CHECK(failures, ZelHostServiceStart(&own));
    Blocker blocker;
    ZelSemaphoreConstruct(&blocker.entered, 0);
    ZelSemaphoreConstruct(&blocker.release, 0);
    ZelHostRequest *first = ZelHostServiceCreateRequest(&own, "localhost", 80, 0, Block, &blocker, &result);
    ZEL_CHILD_CHECK(failures, ZelHostRequestInitiate(first));
    ZelSemaphoreWait(&blocker.entered);
    Outcome never;
    ZelSemaphoreConstruct(&never.done, 0);
    ZelHostRequest *second = ZelHostServiceCreateRequest(&own, "localhost", 80, 0, Record, &never, &result);
    ZEL_CHILD_CHECK(failures, ZelHostRequestInitiate(second));
    ZEL_CHILD_CHECK(failures, ZelHostRequestCancel(second, &callbackDone));
    ZEL_CHILD_CHECK(failures, !callbackDone);
    ZEL_CHILD_CHECK(failures, !ZelHostRequestCancel(second, &callbackDone));
    ZelSemaphoreRelease(&blocker.release);
    ZEL_CHILD_CHECK(failures, ZelHostServiceStop(&own));
    ZEL_CHILD_CHECK(failures, never.calls == 0);
    // A stopped service takes no new requests.
    Outcome late;
    ZelHostRequest *third = ZelHostServiceCreateRequest(&own, "localhost", 80, 0, Record, &late, &result);
    ZEL_CHILD_CHECK(failures, !ZelHostRequestInitiate(third));
    ZelHostRequestRelease(third);
    ZelHostRequestRelease(first);
    ZelHostRequestRelease(second);
    ZelHostServiceDestruct(&own);
    ZelSemaphoreDestruct(&blocker.entered);
    ZelSemaphoreDestruct(&blocker.release);
    ZelSemaphoreDestruct(&never.done);
    ZelSemaphoreDestruct(&unknown.done);
    ZelSemaphoreDestruct(&immediate.done);
    return failures;
}

// A name server on 127.0.0.1 that answers only when told: a cancel made while
// the worker waits on it returns at once, the answer that comes afterwards
// reaches no callback, and the service still stops.
int SilentServerScenario()
{
    int failures = 0;
    char dir[] = "/tmp/zel-resolver-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    zeltransporttest::RemovedFolder removed(dir);
    std::string hosts = std::string(dir) + "/hosts", nss = std::string(dir) + "/nsswitch.conf",
                resolv = std::string(dir) + "/resolv.conf";
    WriteFile(hosts.c_str(), "127.0.0.1 localhost\n");
    WriteFile(nss.c_str(), "hosts: files dns\n");
    // One try with the longest time-out the resolver takes.
    WriteFile(resolv.c_str(), "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    if (Shell("ip link set lo up") != 0)
        return 1;
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    {
        perror("bind mount");
        return 77;
    }
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ZEL_CHILD_CHECK(failures, bind(server, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0);
    zeltransporttest::ModuleScope module;
    ZEL_CHILD_CHECK(failures, module.ok());

    ZelHostService own;
    ZEL_CHILD_CHECK(failures, ZelHostServiceConstruct(&own, 1, ZelAllocatorGetDefault()) != nullptr);
    ZEL_CHILD_CHECK(failures, ZelHostServiceStart(&own));
    Outcome never;
    ZelSemaphoreConstruct(&never.done, 0);
    const ZelHost *result = nullptr;
    ZelHostRequest *request =
        ZelHostServiceCreateRequest(&own, "silent.example", 80, ZEL_IPADDRESSFAMILY_IPV4, Record, &never, &result);
    ZEL_CHILD_CHECK(failures, request != nullptr && ZelHostRequestInitiate(request));
    // The query has arrived: the worker is inside the resolver.
    pollfd ready = {server, POLLIN, 0};
    ZEL_CHILD_CHECK(failures, poll(&ready, 1, 20000) == 1);
    const auto before = std::chrono::steady_clock::now();
    ZelBool callbackDone = ZEL_TRUE;
    ZEL_CHILD_CHECK(failures, ZelHostRequestCancel(request, &callbackDone));
    ZEL_CHILD_CHECK(failures, !callbackDone);
    // Well inside the resolver's 30 s: the cancel did not wait for it.
    ZEL_CHILD_CHECK(failures, std::chrono::steady_clock::now() - before < std::chrono::seconds(15));
    ZEL_CHILD_CHECK(failures, ZelHostRequestGetState(request) == ZEL_HOST_REQUEST_COMPLETE);
    // Now the name server answers "no such name" to what it was asked, and
    // the stop waits for the worker to come back from the resolver.
    unsigned char query[512];
    sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    const ssize_t n =
        recvfrom(server, query, sizeof(query), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    ZEL_CHILD_CHECK(failures, n >= 12);
    if (n >= 12)
    {
        query[2] |= 0x80;  // a response
        query[3] = 0x83;   // recursion available, NXDOMAIN
        memset(query + 6, 0, 6);
        sendto(server, query, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
    ZEL_CHILD_CHECK(failures, ZelHostServiceStop(&own));
    ZEL_CHILD_CHECK(failures, never.calls == 0);
    ZelHostRequestRelease(request);
    ZelHostServiceDestruct(&own);
    ZelSemaphoreDestruct(&never.done);
    close(server);
    return failures;
}

ChildScenarioRegistrar interfacesScenario("interfaces", InterfacesScenario, true, true);
ChildScenarioRegistrar resolverScenario("resolver", ResolverScenario, false, true);
ChildScenarioRegistrar silentServerScenario("silent-server", SilentServerScenario, true, true);

void RunScenario(const char *name)
{
    std::string output;
    int rc = zeltransporttest::RunChildScenario(name, &output);
    ASSERT_NE(rc, 77) << "no private namespace could be made here (the tests run as root): " << output;
    EXPECT_EQ(rc, 0) << output;
}

TEST(ZelTransportNamespace, InterfacesOfAVethPairAndLoopbackAndTheirChanges)
{
    RunScenario("interfaces");
}

TEST(ZelTransportNamespace, ResolutionServiceAndNat64DiscoveryOverAPrivateHostsFile)
{
    RunScenario("resolver");
}

TEST(ZelTransportNamespace, ACancelDoesNotWaitForANameServerThatHasNotAnswered)
{
    RunScenario("silent-server");
}

}  // namespace
