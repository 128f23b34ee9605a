// The Boost.Asio peer of the engine's UDP benchmarks: bursts of datagrams
// from one socket to another on loopback, received on an io_context thread,
// each burst waited for in full. Shared by the programs that measure the
// engine's UDP paths against it.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Spins (yielding) until value reaches target: the benchmark thread's wait
// for what another thread receives.
inline void BenchSpinUntil(const std::atomic<size_t> &value, size_t target)
{
    while (value.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

// One iteration sends `datagrams` datagrams of `size` bytes and waits until
// all have arrived. connected: the sending socket is connected and sends
// without a destination; otherwise every send names it.
inline void AsioUdpBurst(benchmark::State &state, int datagrams, size_t size, bool connected)
{
    using boost::asio::ip::udp;
    boost::asio::io_context context;
    udp::socket to(context, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    to.set_option(boost::asio::socket_base::receive_buffer_size(4 << 20));
    udp::socket from(context, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    udp::endpoint target = to.local_endpoint();
    if (connected)
        from.connect(target);
    std::atomic<size_t> received{0};
    std::vector<char> in(65536);
    udp::endpoint source;
    std::function<void()> receive = [&] {
        to.async_receive_from(boost::asio::buffer(in), source, [&](boost::system::error_code error, size_t n) {
            if (error)
                return;
            received.fetch_add(n, std::memory_order_release);
            receive();
        });
    };
    receive();
    std::thread thread([&] { context.run(); });
    std::vector<char> datagram(size, 0);
    size_t expected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < datagrams; i++)
        {
            if (connected)
                from.send(boost::asio::buffer(datagram));
            else
                from.send_to(boost::asio::buffer(datagram), target);
        }
        expected += (size_t)datagrams * size;
        BenchSpinUntil(received, expected);
    }
    state.SetItemsProcessed((int64_t)(expected / size));
    boost::asio::post(context, [&] { to.close(); });
    thread.join();
}
