// The router test peer (router.py) run on a scenario, for C++ tests: the
// scenario goes to a temporary file, the peer's JSON lines are read as they
// come. The test defines QUORVEL_ROUTER_PEER as the script's path. A peer
// not read to its end when the object goes (a test that stopped at a failed
// assertion, say) is killed with what it started rather than waited for: a
// serving step would otherwise hold the test for its whole time-out.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelrouterpeer {

// A UDP port on 127.0.0.1 that was free a moment ago.
inline int FreeUdpPort()
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

// Yields until done() holds; false after 20 s of real time (the peer is
// another process: its pace is not the test clock's).
inline bool WaitUntil(const std::function<bool()> &done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class RouterPeerProcess
{
public:
    explicit RouterPeerProcess(const std::string &scenario)
    {
        char path[] = "/tmp/zelrouterXXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, scenario.data(), scenario.size()), (ssize_t)scenario.size());
        close(fd);
        scenario_ = path;
        // The system's interpreter: a version manager's shim in front of
        // python3 on the PATH costs about a second of processor time a start.
        // The peer leads a process group of its own, so that its far-end
        // programs go with it.
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string script = QUORVEL_ROUTER_PEER;
        char *argv[] = {const_cast<char *>("/usr/bin/python3"), script.data(), scenario_.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv, ::environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        pipe_ = pid_ > 0 ? fdopen(out[0], "r") : nullptr;
        if (pipe_ == nullptr)
            close(out[0]);
        EXPECT_NE(pipe_, nullptr);
        // The first line names the ports: {"listening": {"tcp": N, "udp": M}}.
        std::string first = Line();
        size_t tcp = first.find("\"tcp\":"), udp = first.find("\"udp\":");
        if (tcp != std::string::npos)
            tcpPort = atoi(first.c_str() + tcp + 6);
        if (udp != std::string::npos)
            udpPort = atoi(first.c_str() + udp + 6);
    }
    // The peer's process group (the far ends it starts are in it too).
    pid_t pid() const { return pid_; }
    ~RouterPeerProcess()
    {
        if (pid_ > 0 && !ended_)
            kill(-pid_, SIGKILL);
        if (pipe_ != nullptr)
            fclose(pipe_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        unlink(scenario_.c_str());
    }
    RouterPeerProcess(const RouterPeerProcess &) = delete;
    RouterPeerProcess &operator=(const RouterPeerProcess &) = delete;

    // The next line without its newline, or "" at the end.
    std::string Line()
    {
        char buffer[1 << 16];
        if (pipe_ == nullptr || fgets(buffer, sizeof buffer, pipe_) == nullptr)
        {
            ended_ = true;
            return "";
        }
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    // Reads lines into lines until one holds text (true), or the peer's
    // error line or its end comes first (false).
    bool ReadUntil(const char *text)
    {
        for (std::string l = Line(); !l.empty(); l = Line())
        {
            lines.push_back(l);
            if (l.find("\"done\"") != std::string::npos)
                ended_ = true;
            if (l.find(text) != std::string::npos)
                return true;
            if (l.find("\"error\"") != std::string::npos)
                return false;
        }
        return false;
    }
    // Reads to the end of the scenario into lines: true when every step held.
    bool Done() { return ReadUntil("\"done\""); }
    // Reads into lines until the engine's first packet (on a join, its
    // session request) has reached the peer; false when the peer ends first.
    bool Asked() { return ReadUntil("\"dir\":\"in\""); }

    // Ends a {"serve": true} step: one TCP frame reading "bye" on a
    // connection of its own.
    bool Bye() const { return Tell("bye"); }
    // While serving: the router ends the last session it accepted (as when
    // the manager has it drop the endpoint).
    bool Term() const { return Tell("term"); }
    // One TCP frame holding word, on a connection of its own.
    bool Tell(const std::string &word) const
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(tcpPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0;
        std::string frame = std::string("QZ\0\0", 4);
        const uint32_t length = htonl(static_cast<uint32_t>(word.size()));
        frame.append(reinterpret_cast<const char *>(&length), 4);
        frame += word;
        ok = ok && write(s, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
        close(s);
        return ok;
    }

    int tcpPort = 0;
    int udpPort = 0;
    std::vector<std::string> lines;

private:
    std::string scenario_;
    FILE *pipe_ = nullptr;
    pid_t pid_ = -1;
    // The peer's last line was read: it ends by itself.
    bool ended_ = false;
};

}  // namespace zelrouterpeer
