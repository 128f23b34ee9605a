// The link relay (linkrelay in this folder) run as a child process by the
// tests and programs that put it between two endpoints: its standard input
// held open (closing it stops the relay), its first output line the ports
// to aim at (none when it did not start), its last two what each direction
// lost.
#ifndef ZEL_LINK_RELAY_RUNNER_H
#define ZEL_LINK_RELAY_RUNNER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zellinkrelay {

class LinkRelay
{
public:
    // Starts program with args and reads the ports it bound.
    LinkRelay(const std::string &program, const std::vector<std::string> &args);
    ~LinkRelay() { Stop(); }
    LinkRelay(const LinkRelay &) = delete;
    LinkRelay &operator=(const LinkRelay &) = delete;
    // Stops the relay, waits for it and reads what each direction lost
    // (forward: A to B), random losses and queue drops together.
    void Stop();
    std::vector<std::uint16_t> ports;
    std::uint32_t lostForward = 0, lostReverse = 0;

private:
    int pid_ = -1;
    int stdin_ = -1;
    FILE *output_ = nullptr;
};

}  // namespace zellinkrelay

#endif  // ZEL_LINK_RELAY_RUNNER_H
