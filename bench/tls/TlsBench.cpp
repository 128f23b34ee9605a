// One-way TLS throughput of 1 MiB messages on loopback: the engine's TLS
// transport (client and server, each on its own socket/timer loop) against
// two Boost.Asio ssl::streams, both on TLS 1.3 with TLS_AES_256_GCM_SHA384
// (the engine negotiates it by OpenSSL's default preference; the Asio side
// is pinned to it). The engine's plain TCP transport runs the same exchange
// as the floor the TLS layer adds to. Certificates are made at start in a
// temporary folder.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "ZelCsTlsTransport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"

namespace {

const ZelUint32 kMessage = 1 << 20;
std::string g_dir;

std::string PathOf(const char *name)
{
    return g_dir + "/" + name;
}

bool MakeCertificates()
{
    char pattern[] = "/tmp/zel-tls-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    g_dir = pattern;
    std::string commands =
        "cd " + g_dir +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Bench CA'"
        " -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1"
        " && printf 'subjectAltName=DNS:tls.test\\n' > ext"
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=tls.test"
        " -keyout server.key -out server.csr >/dev/null 2>&1"
        " && openssl x509 -req -days 2 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile ext"
        " -out server.pem >/dev/null 2>&1";
    return system(commands.c_str()) == 0;
}

void SpinUntil(const std::atomic<size_t> &value, size_t target)
{
    while (value.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

// Engine side ------------------------------------------------------------------------

struct Sink
{
    ZelTransportReceiver base;
    std::atomic<size_t> bytes{0};
    std::atomic<int> completed{0};
};

void *OnNew(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *, ZelTransport *)
{
    return r;
}
void OnComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success)
{
    reinterpret_cast<Sink *>(r)->completed.store(success ? 1 : -1);
}
void OnClosed(ZelTransportReceiver *, ZelTransportConnection *, void *) {}
void OnData(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *, ZelUint32 length, ZelUint32,
            ZelUint32)
{
    reinterpret_cast<Sink *>(r)->bytes.fetch_add(length, std::memory_order_release);
}

const ZelTransportReceiverPlugIn *Table()
{
    static ZelTransportReceiverPlugIn table;
    ZelTransportReceiverPlugInConstruct(&table, OnNew, OnComplete, OnClosed, OnData, nullptr);
    return &table;
}

struct Str
{
    explicit Str(const std::string &text) { ZelStringConstructCStr(&s, text.c_str(), ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
    ZelString s;
};

ZelTransportAddress AddressOf(ZelTransport *t, const char *text)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, t, text, (ZelUint32)strlen(text));
    return a;
}

// The same exchange over the engine's TCP transports alone (tls false): the
// floor the TLS layer stands on.
void EngineBulk(benchmark::State &state, bool tls)
{
    ZelCsTlsInitialize();
    ZelSocketTimerLoop loops[2];
    ZelSocketTimerLoopConstruct(&loops[0], "Socket/Timer loop", 0, ZelAllocatorGetDefault());
    ZelSocketTimerLoopConstruct(&loops[1], "Sig Socket/Timer loop", 0, ZelAllocatorGetDefault());
    ZelTcpTransport tcp[2];
    ZelCsTlsTransport secure[2];
    ZelTransport *transports[2];
    for (int i = 0; i < 2; i++)
    {
        ZelTcpTransportConstruct(&tcp[i], ZelSocketTimerLoopGetSocketEngine(&loops[i]), ZelAllocatorGetDefault());
        transports[i] = &tcp[i].base;
        if (tls)
        {
            ZelCsTlsTransportConstruct(&secure[i], nullptr, &tcp[i].base, ZelSocketTimerLoopGetTimerManager(&loops[i]),
                                       ZelAllocatorGetDefault());
            transports[i] = &secure[i].base;
        }
    }
    Sink server, client;
    server.base.plugIn = client.base.plugIn = Table();
    ZelTransportAddress local = AddressOf(transports[0], "127.0.0.1:0");
    Str cert(PathOf("server.pem")), key(PathOf("server.key")), ca(PathOf("ca.pem")), host("tls.test");
    if (tls)
        ZelCsTlsTransportAddressSetTlsInfo(&local, &cert.s, &key.s, nullptr, &ca.s, 0, 1);
    ZelTransportSocket *listener = ZelTransportCreateSocket(transports[0], &local);
    ZelTransportSocketStart(listener, &server.base);
    ZelTransportAddress bound;
    ZelTransportSocketGetLocalAddress(listener, &bound);
    char text[64];
    ZelTransportAddressGetAddressAsStr(&bound, text, sizeof(text));
    ZelTransportAddress remote = AddressOf(transports[1], text);
    ZelTransportAddress none = AddressOf(transports[1], "");
    if (tls)
    {
        ZelCsTlsTransportAddressSetHostName(&remote, &host.s);
        ZelCsTlsTransportAddressSetTlsInfo(&none, nullptr, nullptr, nullptr, &ca.s, 0, 1);
    }
    ZelTransportSocket *active = ZelTransportCreateSocket(transports[1], &none);
    ZelTransportSocketStart(active, &client.base);
    ZelInt32 connectState;
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(active, &remote, &client, &connectState);
    while (client.completed.load() == 0)
        std::this_thread::yield();
    if (client.completed.load() != 1)
        state.SkipWithError("the connection failed");
    std::string message(kMessage, 'm');
    size_t expected = 0;
    for (auto _ : state)
    {
        if (!ZelTransportConnectionSend(c, message.data(), kMessage))
        {
            state.SkipWithError("send failed");
            break;
        }
        expected += kMessage;
        SpinUntil(server.bytes, expected);
    }
    state.SetBytesProcessed((int64_t)expected);
    ZelTransportSocketDestroyConnection(active, c);
    ZelTransportSocketStop(active);
    ZelTransportDestroySocket(transports[1], active);
    ZelSocketTimerLoopStop(&loops[0]);
    ZelSocketTimerLoopStop(&loops[1]);
    ZelTransportSocketStop(listener);
    ZelTransportDestroySocket(transports[0], listener);
    for (ZelTransportAddress *a : {&local, &bound, &remote, &none})
        ZelTransportAddressDestruct(a);
    for (int i = 0; i < 2; i++)
    {
        if (tls)
            ZelCsTlsTransportDestruct(&secure[i]);
        ZelTcpTransportDestruct(&tcp[i]);
        ZelSocketTimerLoopDestruct(&loops[i]);
    }
    ZelCsTlsUninitialize();
}

void BM_EngineTlsBulk(benchmark::State &state)
{
    EngineBulk(state, true);
}

void BM_EngineTcpBulk(benchmark::State &state)
{
    EngineBulk(state, false);
}

// Boost.Asio side ----------------------------------------------------------------------

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

void PinTls13(ssl::context &context)
{
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context.native_handle(), "TLS_AES_256_GCM_SHA384");
}

// The server's side of an Asio run: reads until the stream ends, counting.
template <class Stream>
void ReadAll(Stream &stream, std::vector<char> &inbound, std::atomic<size_t> &received)
{
    stream.async_read_some(asio::buffer(inbound), [&stream, &inbound, &received](boost::system::error_code error,
                                                                                 size_t n) {
        if (error)
            return;
        received.fetch_add(n, std::memory_order_release);
        ReadAll(stream, inbound, received);
    });
}

// The client's side: one message per iteration, each waited for at the server.
template <class Stream>
void WriteMessages(benchmark::State &state, Stream &client, const std::atomic<size_t> &received)
{
    std::string message(kMessage, 'm');
    size_t expected = 0;
    for (auto _ : state)
    {
        asio::write(client, asio::buffer(message));
        expected += kMessage;
        SpinUntil(received, expected);
    }
    state.SetBytesProcessed((int64_t)expected);
}

void BM_AsioTlsBulk(benchmark::State &state)
{
    ssl::context serverTls(ssl::context::tls_server), clientTls(ssl::context::tls_client);
    PinTls13(serverTls);
    PinTls13(clientTls);
    serverTls.use_certificate_chain_file(PathOf("server.pem"));
    serverTls.use_private_key_file(PathOf("server.key"), ssl::context::pem);
    clientTls.load_verify_file(PathOf("ca.pem"));
    clientTls.set_verify_mode(ssl::verify_peer);
    asio::io_context serverContext, clientContext;
    tcp::acceptor acceptor(serverContext, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::unique_ptr<ssl::stream<tcp::socket>> serverStream;
    std::atomic<size_t> received{0};
    std::vector<char> inbound(65536);
    acceptor.async_accept([&](boost::system::error_code, tcp::socket s) {
        s.set_option(tcp::no_delay(true));
        serverStream = std::make_unique<ssl::stream<tcp::socket>>(std::move(s), serverTls);
        serverStream->async_handshake(ssl::stream_base::server, [&](boost::system::error_code error) {
            if (!error)
                ReadAll(*serverStream, inbound, received);
        });
    });
    std::thread serverThread([&] { serverContext.run(); });
    ssl::stream<tcp::socket> client(clientContext, clientTls);
    SSL_set_tlsext_host_name(client.native_handle(), "tls.test");
    client.set_verify_callback(ssl::host_name_verification("tls.test"));
    client.lowest_layer().connect(acceptor.local_endpoint());
    client.lowest_layer().set_option(tcp::no_delay(true));
    client.handshake(ssl::stream_base::client);
    WriteMessages(state, client, received);
    boost::system::error_code ignored;
    client.lowest_layer().close(ignored);
    asio::post(serverContext, [&] {
        acceptor.close();
        if (serverStream)
            serverStream->lowest_layer().close();
    });
    serverThread.join();
}

// The peer's own floor: the same exchange over plain Asio sockets, so that
// what TLS adds over TCP can be set beside the engine's.
void BM_AsioTcpBulk(benchmark::State &state)
{
    asio::io_context serverContext, clientContext;
    tcp::acceptor acceptor(serverContext, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::unique_ptr<tcp::socket> serverSocket;
    std::atomic<size_t> received{0};
    std::vector<char> inbound(65536);
    acceptor.async_accept([&](boost::system::error_code error, tcp::socket s) {
        if (error)
            return;
        s.set_option(tcp::no_delay(true));
        serverSocket = std::make_unique<tcp::socket>(std::move(s));
        ReadAll(*serverSocket, inbound, received);
    });
    std::thread serverThread([&] { serverContext.run(); });
    tcp::socket client(clientContext);
    client.connect(acceptor.local_endpoint());
    client.set_option(tcp::no_delay(true));
    WriteMessages(state, client, received);
    boost::system::error_code ignored;
    client.close(ignored);
    asio::post(serverContext, [&] {
        acceptor.close();
        if (serverSocket)
            serverSocket->close();
    });
    serverThread.join();
}

BENCHMARK(BM_EngineTlsBulk)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AsioTlsBulk)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EngineTcpBulk)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AsioTcpBulk)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char **argv)
{
    if (!MakeCertificates())
    {
        fprintf(stderr, "could not make the test certificates with the openssl command\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineTlsBulk", "BM_AsioTlsBulk", "TLS bulk 1 MiB (goal <= 1.15)");
    // How much of the engine's time the TCP transport under it takes, beside
    // the same figure for the peer: the goal is that TLS adds no more over
    // the engine's TCP than it adds over Asio's.
    reporter.PrintRatio("BM_EngineTlsBulk", "BM_EngineTcpBulk", "engine TLS over its own TCP, 1 MiB");
    reporter.PrintRatio("BM_AsioTlsBulk", "BM_AsioTcpBulk", "Asio+OpenSSL TLS over Asio TCP, 1 MiB");
    const std::map<std::string, double> &times = reporter.Times();
    auto at = [&](const char *name) {
        auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    };
    const double engineTcp = at("BM_EngineTcpBulk"), asioTls = at("BM_AsioTlsBulk"), asioTcp = at("BM_AsioTcpBulk");
    if (engineTcp > 0 && asioTls > 0 && asioTcp > 0)
        RatioReporter::PrintRatioLine("TLS over TCP, engine / Asio (goal <= 1.3)", at("BM_EngineTlsBulk") / engineTcp,
                                      asioTls / asioTcp);
    benchmark::Shutdown();
    std::string cleanup = "rm -rf '" + g_dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
