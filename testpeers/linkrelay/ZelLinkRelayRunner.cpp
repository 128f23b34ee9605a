#include "ZelLinkRelayRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace zellinkrelay {

LinkRelay::LinkRelay(const std::string &program, const std::vector<std::string> &args)
{
    // Made before the fork: the child of a process with threads may not
    // allocate before it executes (another thread may hold the allocator's
    // lock).
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Close-on-exec, so that only the relay's own stdin holds the pipe and
    // closing ours stops it.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid_ < 0)
    {
        close(in[1]);
        close(out[0]);
        return;
    }
    stdin_ = in[1];
    output_ = fdopen(out[0], "r");
    char line[256];
    if (output_ != nullptr && fgets(line, sizeof line, output_) != nullptr && strncmp(line, "ports", 5) == 0)
    {
        std::istringstream words(line + 5);
        for (unsigned port; words >> port;)
            ports.push_back((std::uint16_t)port);
    }
}

void LinkRelay::Stop()
{
    if (stdin_ >= 0)
        close(stdin_);
    stdin_ = -1;
    char line[256];
    while (output_ != nullptr && fgets(line, sizeof line, output_) != nullptr)
    {
        char direction[16] = {};
        unsigned long long datagrams = 0, bytes = 0, drops = 0, lost = 0;
        if (sscanf(line, "%15s datagrams %llu bytes %llu queue_drops %llu lost %llu", direction, &datagrams, &bytes,
                   &drops, &lost) == 5)
            (strcmp(direction, "forward") == 0 ? lostForward : lostReverse) = (std::uint32_t)(lost + drops);
    }
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (output_ != nullptr)
        fclose(output_);
    output_ = nullptr;
}

}  // namespace zellinkrelay
