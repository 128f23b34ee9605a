// A busy process for the CPU-usage log's tests: one spinning thread per
// processor, so that it stands well above the log's threshold even on a
// machine that other tests keep busy. It ends with the process that
// started it (whose pid is its one argument).
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
std::atomic<unsigned long> s_turns{0};

void Spin()
{
    for (;;) s_turns.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(atol(argv[1]))) return 1;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<std::thread> threads;
    for (long i = 1; i < processors; ++i) threads.emplace_back(Spin);
    Spin();
}
