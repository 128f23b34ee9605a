// The client's cost of one 200-byte datagram on a proxied UDP socket: the
// UDP-data command built, framed as a QZ packet and written through the
// engine's TLS transport, against a Boost.Asio ssl::stream writing the same
// framed bytes. Both talk to one in-process TLS sink that plays the proxy
// (it answers Create UDP, pings and Replace UDP and discards the rest).
// Times are real time: the engine may hand a write to its loop thread, so
// the sender's CPU time alone would flatter it. Every 512 datagrams both
// wait, without spinning, until the sink has read what they sent, so that
// neither builds up a backlog. Certificates are made at start by the openssl command.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "ZelCsSarvoProxyUdpTransport.h"
#include "ZelCsTlsTestPki.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

const ZelUint32 kDatagram = 200;
const char kDestination[] = "127.0.0.1:9";
const int kBatch = 512;

zeltlstest::TestPki *g_pki = nullptr;

std::string Frame(ZelUint32 type, ZelUint32 parameter, const std::string &body)
{
    std::string packet(16, '\0');
    ZelUint32 words[2] = {type, parameter};
    for (int w = 0; w < 2; w++)
        for (int i = 0; i < 4; i++)
            packet[w * 4 + i] = (char)(words[w] >> (24 - 8 * i));
    packet += body;
    ZelUint32 n = (ZelUint32)packet.size();
    std::string header = {'Q', 'Z', 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return header + packet;
}

ZelUint32 Word(const unsigned char *p)
{
    return (ZelUint32)p[0] << 24 | (ZelUint32)p[1] << 16 | (ZelUint32)p[2] << 8 | p[3];
}

// The TLS proxy stand-in: a thread per connection reading whole packets.
class Sink
{
public:
    Sink() : tls_(ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        tls_.use_certificate_chain_file(g_pki->Path("proxy.pem"));
        tls_.use_private_key_file(g_pki->Path("proxy.key"), ssl::context::pem);
        acceptThread_ = std::thread([this] { Accept(); });
    }
    ~Sink()
    {
        stop_ = true;
        boost::system::error_code ignored;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        acceptThread_.join();
        for (auto &s : sockets_)
            s->shutdown(tcp::socket::shutdown_both, ignored);
        for (std::thread &t : connections_)
            t.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    size_t Received() { return received_.load(std::memory_order_acquire); }
    // Waits until the sink has read at least total bytes.
    void WaitFor(size_t total)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return received_.load() >= total; });
    }

private:
    void Accept()
    {
        while (!stop_)
        {
            tcp::socket s(io_);
            boost::system::error_code error;
            acceptor_.accept(s, error);
            if (error || stop_)
                return;
            s.set_option(tcp::no_delay(true));
            auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(s), tls_);
            sockets_.push_back(&stream->next_layer());
            connections_.emplace_back([this, stream] { Serve(*stream); });
        }
    }
    void Serve(ssl::stream<tcp::socket> &stream)
    {
        boost::system::error_code error;
        stream.handshake(ssl::stream_base::server, error);
        std::vector<unsigned char> packet;
        while (!error)
        {
            unsigned char header[8];
            asio::read(stream, asio::buffer(header), error);
            if (error)
                break;
            packet.resize(Word(header + 4));
            asio::read(stream, asio::buffer(packet), error);
            if (error || packet.size() < 16)
                break;
            ZelUint32 type = Word(packet.data()), parameter = Word(packet.data() + 4);
            std::string answer;
            if (type == SARVO_PROXY_CREATE_UDP)
                answer = Frame(SARVO_PROXY_CREATE_UDP_OK, 0, "127.0.0.1:40000");
            else if (type == SARVO_PROXY_PING)
                answer = Frame(SARVO_PROXY_PING_RESPONSE, parameter, "");
            else if (type == SARVO_PROXY_REPLACE_UDP)
                answer = Frame(SARVO_PROXY_REPLACE_UDP_OK, parameter, "");
            if (!answer.empty())
                asio::write(stream, asio::buffer(answer), error);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.fetch_add(8 + packet.size(), std::memory_order_release);
            }
            done_.notify_all();
        }
    }

    asio::io_context io_;
    ssl::context tls_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
    std::vector<tcp::socket *> sockets_;
    std::atomic<size_t> received_{0};
    std::mutex mutex_;
    std::condition_variable done_;
};

// The framed bytes of one datagram to kDestination.
size_t FramedSize() { return 8 + 16 + strlen(kDestination) + kDatagram; }

void BM_EngineProxiedDatagram(benchmark::State &state)
{
    Sink sink;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcpTransport;
    ZelCsSarvoProxyUdpTransport proxy;
    ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, ZelAllocatorGetMalloc());
    ZelTcpTransportConstruct(&tcpTransport, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetMalloc());
    ZelString address, ca;
    std::string proxyText = "127.0.0.1:" + std::to_string(sink.port());
    ZelStringConstructCStr(&address, proxyText.c_str(), ZelAllocatorGetMalloc());
    ZelStringConstructCStr(&ca, g_pki->Path("ca.pem").c_str(), ZelAllocatorGetMalloc());
    ZelCsSarvoProxyUdpTransportConstruct(&proxy, nullptr, ZelTcpTransportGetTransport(&tcpTransport), 1, &ca, &address,
                                         ZelSocketTimerLoopGetTimerManager(&loop), ZelAllocatorGetMalloc());
    ZelTransport *transport = ZelCsSarvoProxyUdpTransportGetTransport(&proxy);
    ZelTransportAddress local, remote;
    ZelTransportAddressConstructFromString(&local, transport, "0.0.0.0:0", 9);
    ZelTransportAddressConstructFromString(&remote, transport, kDestination, (ZelUint32)strlen(kDestination));
    ZelTransportSocket *socket = ZelTransportCreateSocket(transport, &local);
    ZelTransportConnection *connection = nullptr;
    if (socket == nullptr)
        state.SkipWithError("the proxied socket could not be created");
    else
    {
        ZelInt32 connectState;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &connectState);
        std::string datagram(kDatagram, 'd');
        size_t base = sink.Received(), sent = 0;
        int inBatch = 0;
        for (auto _ : state)
        {
            if (!ZelTransportConnectionSend(connection, datagram.data(), kDatagram))
            {
                state.SkipWithError("a send failed");
                break;
            }
            sent += FramedSize();
            if (++inBatch == kBatch)
            {
                inBatch = 0;
                sink.WaitFor(base + sent);
            }
        }
        ZelTransportSocketDestroyConnection(socket, connection);
        ZelTransportDestroySocket(transport, socket);
    }
    ZelSocketTimerLoopStop(&loop);
    ZelTransportAddressDestruct(&local);
    ZelTransportAddressDestruct(&remote);
    ZelCsSarvoProxyUdpTransportDestruct(&proxy);
    ZelTcpTransportDestruct(&tcpTransport);
    ZelSocketTimerLoopDestruct(&loop);
    ZelStringDestruct(&address);
    ZelStringDestruct(&ca);
}

void BM_AsioFramedDatagram(benchmark::State &state)
{
    Sink sink;
    asio::io_context io;
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(g_pki->Path("ca.pem"));
    tls.set_verify_mode(ssl::verify_peer);
    ssl::stream<tcp::socket> client(io, tls);
    client.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), (unsigned short)sink.port()));
    client.lowest_layer().set_option(tcp::no_delay(true));
    client.handshake(ssl::stream_base::client);
    std::string framed = Frame(SARVO_PROXY_UDP_DATA, (ZelUint32)strlen(kDestination),
                               std::string(kDestination) + std::string(kDatagram, 'd'));
    size_t base = sink.Received(), sent = 0;
    int inBatch = 0;
    for (auto _ : state)
    {
        asio::write(client, asio::buffer(framed));
        sent += framed.size();
        if (++inBatch == kBatch)
        {
            inBatch = 0;
            sink.WaitFor(base + sent);
        }
    }
    boost::system::error_code ignored;
    client.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    client.lowest_layer().close(ignored);
}

BENCHMARK(BM_EngineProxiedDatagram)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AsioFramedDatagram)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char **argv)
{
    if (!ZelCsSarvoProxyInitialize())
        return 1;
    zeltlstest::TestPki pki;
    g_pki = &pki;
    if (!pki.ok() || !pki.MakeCa("ca") || !pki.MakeLeaf("proxy", "ca", "/CN=proxy.test", "IP:127.0.0.1"))
    {
        fprintf(stderr, "could not make the test certificates with the openssl command\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_EngineProxiedDatagram", "BM_AsioFramedDatagram",
                        "proxied 200-byte datagram over TLS (goal <= 1.3)");
    benchmark::Shutdown();
    ZelCsSarvoProxyUninitialize();
    return 0;
}
