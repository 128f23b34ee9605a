// A peer program run as a child process for the TLS tests (openssl
// s_server / s_client, tshark): its standard input is a pipe the test
// writes, its output (stdout and stderr together) is collected by a reader
// thread, and Output() takes in whatever the pipe already holds before it
// answers: a line the child wrote before answering the test is always seen
// once the answer has come. The waits sleep until the reader thread has
// taken in more output (or the pipe has ended) rather than polling. The
// child is killed and reaped when the object goes.
#ifndef ZEL_CS_TLS_TEST_PROCESS_H
#define ZEL_CS_TLS_TEST_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelTransportTestSupport.h"

namespace zeltlstest {

class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string> &argv)
    {
        // Everything the child needs is built before the fork: until it
        // execs, the child of a threaded process may only make
        // async-signal-safe calls, and an allocation there can hang for good
        // on a lock another thread held at the fork.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0)
        {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] {
            for (;;)
            {
                pollfd ready = {output_, POLLIN, 0};
                if (poll(&ready, 1, -1) < 0 && errno != EINTR)
                    return;
                std::lock_guard<std::mutex> lock(mutex_);
                const bool more = DrainLocked();
                grown_.notify_all();
                if (!more)
                    return;
            }
        });
    }
    ~ChildProcess()
    {
        Stop(SIGKILL);
        if (reader_.joinable())
            reader_.join();
        if (output_ >= 0)
            close(output_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string Output()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        DrainLocked();
        return text_;
    }
    // Waits until the output holds text.
    bool WaitFor(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return WaitUntil([&](const std::string &out) { return out.find(text) != std::string::npos; }, limit);
    }
    // The number printed right after marker, once its line is complete (a
    // read can end between the marker and its digits); 0 when none came.
    int WaitForNumberAfter(const std::string &marker, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        size_t at = std::string::npos;
        std::string out;
        bool whole = WaitUntil(
            [&](const std::string &text) {
                at = text.find(marker);
                if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                    return false;
                out = text;
                return true;
            },
            limit);
        return whole ? atoi(out.c_str() + at + marker.size()) : 0;
    }
    // Waits until done holds for the output so far; false at the limit, or
    // once the child's output has ended without it.
    bool WaitUntil(const std::function<bool(const std::string &)> &done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            const bool more = DrainLocked();
            if (done(text_))
                return true;
            if (!more || output_ < 0)
                return false;
            if (grown_.wait_until(lock, deadline) == std::cv_status::timeout)
            {
                DrainLocked();
                return done(text_);
            }
        }
    }
    bool Write(const std::string &text) { return input_ >= 0 && write(input_, text.data(), text.size()) == (ssize_t)text.size(); }
    void CloseInput()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Signals the child and reaps it; its exit status (or -1).
    int Stop(int signal)
    {
        CloseInput();
        if (pid_ <= 0)
            return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        return status;
    }

private:
    // Appends what the pipe holds now, reads being made under the mutex so
    // that the text keeps the child's order; false once the pipe has ended.
    bool DrainLocked()
    {
        if (ended_)
            return false;
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = read(output_, buffer, sizeof(buffer));
            if (n > 0)
                text_.append(buffer, (size_t)n);
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && errno == EAGAIN)
                return true;
            else
            {
                ended_ = true;
                return false;
            }
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string text_;
    bool ended_ = false;
};

}  // namespace zeltlstest

#endif  // ZEL_CS_TLS_TEST_PROCESS_H
